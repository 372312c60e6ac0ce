/*
 * Creates a uniquely named folder under the system temporary folder, writes fixture files into it
 * and deletes it with everything inside when destroyed. One helper builds nested folders so that a
 * file's backslash-written path reaches an exact byte length.
 */
#include "temp_dir.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>

namespace aim::test {

TempDir::TempDir()
{
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    const auto base = std::filesystem::temp_directory_path();
    // Names combine a random value with a process-wide counter. create_directory returns false
    // when the name already exists, so the loop retries up to 100 times before giving up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("aim-test-" + std::to_string(entropy()) + "-" +
                                 std::to_string(counter++));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string &name, std::string_view bytes) const
{
    const std::filesystem::path path = path_ / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The stream state is checked after close(), so a failed final flush also throws.
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path.string();
}

std::string TempDir::write_at_host_path_length(std::size_t length, const std::string &file_name,
                                               std::string_view bytes) const
{
    std::string host_path = path_.string();
    std::filesystem::path native = path_;
    // The fixed part is the folder path, one separator and the file name. For example, a 20-byte
    // folder and a 5-byte name give 26.
    const std::size_t fixed = host_path.size() + 1 + file_name.size();
    if (fixed > length) throw std::runtime_error("the folder's own path is too long");
    std::size_t left = length - fixed;
    for (char letter = 'a'; left > 0; ++letter) {
        // Folder names of at most 200 bytes, none left empty.
        const std::size_t name_length =
            left <= 201 ? left - 1 : std::min<std::size_t>(200, left - 3);
        if (name_length == 0) throw std::runtime_error("no folder name fits");
        const std::string folder(name_length, letter);
        host_path += '\\';
        host_path += folder;
        native /= folder;
        left -= 1 + name_length;
    }
    std::error_code ignored;
    // Errors are ignored here. If the platform refuses the path, the write below fails silently
    // and no file exists.
    std::filesystem::create_directories(native, ignored);
    std::ofstream(native / file_name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return host_path + '\\' + file_name;
}

} // namespace aim::test
