#pragma once
// Names the rows of a parameterised test after the row's own `name`, so that a
// failure says which row broke:
//
//   INSTANTIATE_TEST_SUITE_P(Rows, SomeTest, ::testing::ValuesIn(kCases), testing_support::CaseName());

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testing_support {

// GoogleTest takes letters, digits and "_" only: every other character of the
// name becomes "_".
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    }
};

}  // namespace testing_support
