#pragma once
// How a parameter's text is read as a number or a flag: the way a
// default-state input string stream extracts a T (decimal, leading blanks
// skipped, no "true"/"false" words), so "2" is true and "12abc" is 12. The
// parsed result is returned even when the stream reports a failure.
//
// Plain C++: the host packaging tool reads "Offline" the way the updater does.

#include <sstream>
#include <string>

namespace common {

template <typename T>
T readTextAs(const std::string& text) {
    std::istringstream stream(text);
    T value{};
    stream >> value;
    return value;
}

}  // namespace common
