#pragma once
// Files and folders for tests: whole-file reading and writing, scratch folders
// that are fresh for every run, and the current directory. Nothing here uses
// the updater's own code beyond its handle owners, so the end-to-end tests,
// which check the machine from outside, may use it too.

#include <boost/filesystem.hpp>

#include <string>

namespace testing_support {

// The whole file, byte for byte; empty when it cannot be read.
std::string readFile(const boost::filesystem::path& path);

// Replaces the file with `content`, byte for byte; a file that cannot be
// written fails the running test.
void writeFile(const boost::filesystem::path& path, const std::string& content);

// The fixed file version of an executable as "a.b.c.d", empty when it has
// none or cannot be read.
std::string fileVersion(const boost::filesystem::path& path);

// Removes the folder or file and everything in it. A link inside (a Unix
// symbolic link under Wine, which Wine cannot remove) goes itself: what it
// leads to is never followed. Whether the path is gone afterwards.
bool removeTree(const boost::filesystem::path& path);

// A uniquely named folder made empty for the test and removed with everything
// in it (removeTree) when the owner goes. By default it lies below the
// temporary folder, which is inside the test's own Wine prefix and so fresh
// for every run. The name has blanks so that every test also covers paths
// that need quoting.
class TemporaryFolder {
public:
    TemporaryFolder();
    // Below `parent` instead, for a test that needs the folder on the volume
    // of another one (a hard link cannot cross volumes).
    explicit TemporaryFolder(const boost::filesystem::path& parent);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const boost::filesystem::path& path() const { return path_; }

private:
    boost::filesystem::path path_;
};

boost::filesystem::path currentDirectory();

// Makes the current directory of its construction current again when the
// owner goes; given a folder, it makes that one current meanwhile.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard();
    explicit CurrentDirectoryGuard(const boost::filesystem::path& folder);
    ~CurrentDirectoryGuard();
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

private:
    boost::filesystem::path previous_;
};

// The folder of the running test program, where the build puts what the test
// runs beside it.
boost::filesystem::path testProgramFolder();

}  // namespace testing_support
