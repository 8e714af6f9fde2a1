/*
 * Gives the package tests a logger that keeps each level and message it receives, and a gtest
 * fixture that creates a uniquely named folder under the temp path. The fixture makes that folder
 * the current directory in SetUp, then restores the old directory and deletes the folder in
 * TearDown. The free helpers work on wide paths: they check whether a path exists or is a folder,
 * and read or write a whole file in binary mode. Tests inspect records or errors() after the code
 * under test has run.
 */
#pragma once
// Shared helpers of the package tests: a logger that keeps what it is given,
// a scratch folder that is the current directory while a test runs, and file
// helpers; package_bytes.h makes archives and package streams.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "logging/logger.h"
#include "package/package_bytes.h"

namespace packagetest {

// Keeps calls in arrival order; log stores only the level and the message, and drops the second
// string argument and the metric.
class RecordingLogger : public common::ILogger {
public:
    RecordingLogger() : common::ILogger("UnattendedUpdater") {}
    common::LogLevel getLevel() override { return common::LogLevel::Trace; }
    void setSinkContext(const std::string&) override {}
    void log(const common::LogLevel& level, const std::string&, const std::string& message,
             common::LogMetric) override {
        records.emplace_back(level, message);
    }
    // Filters the records down to those at Error level, in arrival order; Warning and lower levels
    // are left out.
    std::vector<std::string> errors() const {
        std::vector<std::string> found;
        for (const auto& record : records) {
            if (record.first == common::LogLevel::Error) found.push_back(record.second);
        }
        return found;
    }

    std::vector<std::pair<common::LogLevel, std::string>> records;
};

// A fresh folder below the temp folder, made the current directory for the
// test and removed afterwards.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
        wchar_t previous[MAX_PATH];
        ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, previous), 0u);
        previous_ = previous;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name joins the process id, a per-process counter and the test name, e.g.
        // uu-package-4242-0-Foo then uu-package-4242-1-Bar, so repeated or parallel runs never
        // share a folder; the test name is widened char by char, which suits ASCII names.
        folder_ = std::wstring(temp) + L"uu-package-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                  std::to_wstring(counter_++) + L"-" +
                  std::wstring(info->name(), info->name() + std::char_traits<char>::length(info->name()));
        // CreateDirectoryW fails on a leftover folder of the same name, so the test stops here
        // rather than running in stale content.
        ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr)) << ::GetLastError();
        ASSERT_TRUE(::SetCurrentDirectoryW(folder_.c_str()));
    }
    // Leaves the folder before deleting it, since Windows does not remove a folder that is a
    // process's current directory.
    void TearDown() override {
        ::SetCurrentDirectoryW(previous_.c_str());
        removeTree(folder_);
    }

    const std::wstring& folder() const { return folder_; }

    // Depth first: each subfolder is emptied before RemoveDirectoryW, which removes only empty
    // folders; delete failures are ignored, so a file still held open stays behind.
    static void removeTree(const std::wstring& path) {
        WIN32_FIND_DATAW data;
        HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring child = path + L"\\" + name;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(child);
                else ::DeleteFileW(child.c_str());
            } while (::FindNextFileW(find, &data));
            ::FindClose(find);
        }
        ::RemoveDirectoryW(path.c_str());
    }

private:
    static inline int counter_ = 0;
    std::wstring previous_;
    std::wstring folder_;
};

inline bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline bool isFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

inline std::string readFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates any existing file; binary mode writes newlines unchanged.
inline void writeFile(const std::wstring& path, const std::string& content) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace packagetest
