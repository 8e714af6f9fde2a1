/*
 * Helpers for test files and folders: whole-file reading and writing, the fixed file version of an
 * executable, tree removal, a scratch folder and a current-directory guard. When unixPath gives no
 * host path, removeTree removes the tree with boost::filesystem; otherwise it starts the host's rm
 * and polls until the path is gone. TemporaryFolder's destructor relies on removeTree.
 */
#include "support/files.h"

#include <windows.h>

#include <boost/filesystem/fstream.hpp>
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "support/unix_link.h"

namespace fs = boost::filesystem;

namespace testing_support {

std::string readFile(const fs::path& path) {
    fs::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the stream first, so the check below also sees a failure of the final write.
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string fileVersion(const fs::path& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    // Zero means the file has no version resource or cannot be read.
    if (size == 0) return {};
    std::vector<unsigned char> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) {
        return {};
    }
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

bool removeTree(const fs::path& path) {
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    const std::string hostPath = unixPath(path.wstring());
    if (hostPath.empty()) {
        boost::system::error_code ignored;
        fs::remove_all(path, ignored);
        // symlink_status looks at the path itself and not at a link's target, so a dangling link
        // left behind still counts as present.
        return !fs::exists(fs::symlink_status(path, ignored));
    }
    // The host's rm unlinks a link where Wine would follow it. Wine does not
    // wait for a host program, but rm removes the path itself last: once it is
    // gone, rm is done. (So a path that is not there is never handed to rm,
    // which could then outlive this call and remove what comes next.)
    return startHostProgram(L"Z:\\bin\\rm", {"-rf", hostPath}) && waitForAttributes(path.wstring(), false);
}

TemporaryFolder::TemporaryFolder() : TemporaryFolder(fs::temp_directory_path()) {}

TemporaryFolder::TemporaryFolder(const fs::path& parent)
    : path_(parent / fs::unique_path(L"uu test %%%%-%%%%-%%%%")) {
    // Each % becomes a random hex digit; this overload of create_directories throws when the
    // folder cannot be made.
    fs::create_directories(path_);
}

TemporaryFolder::~TemporaryFolder() { removeTree(path_); }

fs::path currentDirectory() {
    const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring directory(length, L'\0');
    const DWORD written = ::GetCurrentDirectoryW(length, directory.data());
    // The first call returns the length including the terminating null, the second the characters
    // written without it. written < length drops the null; failure, or a directory that grew in
    // between, yields an empty path.
    directory.resize(written < length ? written : 0);
    return directory;
}

CurrentDirectoryGuard::CurrentDirectoryGuard() : previous_(currentDirectory()) {}

// The delegated constructor records the directory to restore first, so the destructor returns
// there even when entering folder fails.
CurrentDirectoryGuard::CurrentDirectoryGuard(const fs::path& folder) : CurrentDirectoryGuard() {
    if (!::SetCurrentDirectoryW(folder.c_str())) {
        ADD_FAILURE() << "cannot enter " << folder << ": error " << ::GetLastError();
    }
}

CurrentDirectoryGuard::~CurrentDirectoryGuard() { ::SetCurrentDirectoryW(previous_.c_str()); }

fs::path testProgramFolder() {
    wchar_t buffer[4096] = {};
    ::GetModuleFileNameW(nullptr, buffer, 4096);
    return fs::path(buffer).parent_path();
}

}  // namespace testing_support
