#pragma once
// A uniquely named folder below the temporary folder, removed with everything
// in it when the test ends. The name has blanks so that every test also
// covers paths that need quoting.

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>

#include <iterator>
#include <string>

namespace testing_support {

class TempFolder {
public:
    TempFolder()
        : path_(boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path(L"uu test %%%%-%%%%-%%%%")) {
        boost::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const boost::filesystem::path& path() const { return path_; }

private:
    boost::filesystem::path path_;
};

inline void writeFile(const boost::filesystem::path& path, const std::string& content) {
    boost::filesystem::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string readFile(const boost::filesystem::path& path) {
    boost::filesystem::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testing_support
