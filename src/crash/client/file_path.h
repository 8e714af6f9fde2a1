#pragma once
// The small path type the crash-reporting client layer takes: an owned wide
// path with the operations the set-up code needs.

#include <string>
#include <utility>

namespace base {

class FilePath {
public:
    using StringType = std::wstring;

    FilePath() = default;
    explicit FilePath(StringType path) : path_(std::move(path)) {}

    const StringType& value() const { return path_; }
    bool empty() const { return path_.empty(); }

    // Joins with exactly one separator between the two parts.
    FilePath Append(const StringType& component) const {
        if (path_.empty()) return FilePath(component);
        const wchar_t last = path_.back();
        if (last == L'\\' || last == L'/') return FilePath(path_ + component);
        return FilePath(path_ + L'\\' + component);
    }

private:
    StringType path_;
};

}  // namespace base
