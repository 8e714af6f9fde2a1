#pragma once
// Small file and folder helpers shared by the crash tests.

#include <boost/filesystem.hpp>

#include <string>

namespace crash_test {

// A fresh, empty folder beside the test program, removed by the destructor as
// far as it can be (a running handler keeps its program file). Beside the
// program, on the same volume as its "appdata" folder, so that a test can
// hard-link between them (the machine's own folders may be another volume).
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& name);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const boost::filesystem::path& path() const { return path_; }

private:
    boost::filesystem::path path_;
};

std::wstring currentDirectory();
std::string readFile(const boost::filesystem::path& path);
void writeFile(const boost::filesystem::path& path, const std::string& content);

// The folder of the test program, where the build puts the stand-in handler.
boost::filesystem::path testProgramFolder();

}  // namespace crash_test
