#pragma once
// The package tests' fixture: a fresh folder that is the current directory
// while a test runs, and what a test asks of the paths in it.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"

namespace packagetest {

class ScratchFolder : public ::testing::Test {
protected:
    const std::wstring& folder() const { return folder_; }

private:
    testing_support::TemporaryFolder temporary_;
    const std::wstring folder_ = temporary_.path().wstring();
    testing_support::CurrentDirectoryGuard entered_{temporary_.path()};
};

inline bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline bool isFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace packagetest
