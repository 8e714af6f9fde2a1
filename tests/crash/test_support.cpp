/*
 * Gives the crash tests their file helpers. TemporaryFolder names a folder beside the test
 * program, empties and creates it when built, and removes it on destruction without throwing. The
 * other functions read or write whole files in binary, or return the current or program folder.
 */
#include "test_support.h"

#include <windows.h>

#include <boost/filesystem/fstream.hpp>

#include <iterator>

namespace fs = boost::filesystem;

namespace crash_test {

namespace {

// Each folder gets a name of its own: a handler started from an earlier one
// may still hold its program file.
std::string uniqueSuffix() {
    // The counter is shared by the whole process, so two folders with the same name still differ:
    // process 1234 gets "1234-1", then "1234-2".
    static int created = 0;
    return std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++created);
}

}  // namespace

TemporaryFolder::TemporaryFolder(const std::string& name)
    : path_(testProgramFolder() / ("uu-crash-" + name + "-" + uniqueSuffix())) {
    // Clearing first leaves an empty folder even if a leftover of that name exists.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TemporaryFolder::~TemporaryFolder() {
    // Errors are ignored so that a file still held inside cannot make the destructor throw.
    boost::system::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::wstring currentDirectory() {
    wchar_t buffer[4096] = {};
    ::GetCurrentDirectoryW(4096, buffer);
    return buffer;
}

std::string readFile(const fs::path& path) {
    fs::ifstream in(path, std::ios::binary);
    // Reads to the end of the stream; a file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

fs::path testProgramFolder() {
    wchar_t buffer[4096] = {};
    ::GetModuleFileNameW(nullptr, buffer, 4096);
    return fs::path(buffer).parent_path();
}

}  // namespace crash_test
