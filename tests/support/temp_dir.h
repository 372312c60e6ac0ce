// A temporary folder for a test's fixture files, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace aim::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }

    // Writes `bytes` to a file of that name in the folder (binary, exactly these bytes) and
    // returns its full path as a text.
    std::string write(const std::string &name, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

} // namespace aim::test
