// A temporary folder for the fixture files of a test or a benchmark, removed with everything
// in it at the end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace aim::test {

class TempDir {
public:
    // Creates a fresh folder under the system's temporary folder; throws std::runtime_error
    // when it cannot.
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }

    // The full path of the file `name` in the folder, as a text; nothing is created.
    std::string file(const std::string &name) const { return (path_ / name).string(); }

    // Writes `bytes` to a file of that name in the folder (binary, exactly these bytes) and
    // returns its full path as a text; throws std::runtime_error when it cannot.
    std::string write(const std::string &name, std::string_view bytes) const;

    // Writes `bytes` to a file `file_name` in folders made so that its path, as the host writes
    // it (with backslashes), is exactly `length` bytes long, and returns that path. A platform
    // that refuses so long a path gets no file.
    std::string write_at_host_path_length(std::size_t length, const std::string &file_name,
                                          std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

} // namespace aim::test
