/*
 * check_file sorts a path into one of the FileProblem outcomes by asking std::filesystem for the
 * file's type, following symbolic links, and, only for a regular file, optionally opening it to
 * prove it can be read. reason_of turns the error codes of either step into text a user acts on.
 * The problem helper builds each failed FileCheck, leaving its size at zero.
 */
#include "file_check.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <cstdio>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace aim::host {

namespace {

namespace fs = std::filesystem;

FileCheck problem(FileProblem kind, std::string reason)
{
    FileCheck check;
    check.problem = kind;
    check.reason = std::move(reason);
    return check;
}

// Opens the regular file for reading and closes it again; the error when that fails.
std::error_code open_for_reading(const std::string &path)
{
#if defined(_WIN32)
    std::FILE *file = std::fopen(path.c_str(), "rb");
    // fopen reports failure through errno, which is wrapped in the generic category so reason_of
    // can compare it with std::errc values.
    if (file == nullptr) return std::error_code(errno, std::generic_category());
    std::fclose(file);
#else
    // Without blocking: the path may have been replaced by a FIFO since it was looked at.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return std::error_code(errno, std::generic_category());
    ::close(descriptor);
#endif
    return {};
}

} // namespace

std::string reason_of(const std::error_code &error)
{
    // Comparing with std::errc goes through the category's equivalence test, not the raw error
    // number.
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return "permission denied";
    }
    return error.message();
}

FileCheck check_file(const std::string &path, bool try_open)
{
    if (path.empty()) return problem(FileProblem::missing, "no file name");
    std::error_code failed;
    const fs::file_status status = fs::status(path, failed);
    // Tested before `failed`, so a missing path is reported as missing whatever the error code
    // holds; symlink_status then tells a dangling link from an absent path.
    if (status.type() == fs::file_type::not_found) {
        std::error_code ignored;
        if (fs::is_symlink(fs::symlink_status(path, ignored))) {
            return problem(FileProblem::missing, "a symbolic link to a file that does not exist");
        }
        return problem(FileProblem::missing, "no such file");
    }
    // Any other failure to get the status leaves the type unknown, so the file counts as
    // unreadable rather than missing.
    if (failed) return problem(FileProblem::unreadable, reason_of(failed));
    switch (status.type()) {
    case fs::file_type::regular:
        break;
    case fs::file_type::directory:
        return problem(FileProblem::not_a_file, "a directory, not a file");
    case fs::file_type::fifo:
        return problem(FileProblem::not_a_file, "a FIFO, not a file");
    case fs::file_type::block:
    case fs::file_type::character:
        return problem(FileProblem::not_a_file, "a device, not a file");
    case fs::file_type::socket:
        return problem(FileProblem::not_a_file, "a socket, not a file");
    default:
        return problem(FileProblem::not_a_file, "not a regular file");
    }
    FileCheck check;
    check.size = fs::file_size(path, failed);
    if (try_open) {
        // With try_open false a regular file without read permission is reported as having no
        // problem.
        if (const std::error_code refused = open_for_reading(path)) {
            return problem(FileProblem::unreadable, reason_of(refused));
        }
    }
    return check;
}

} // namespace aim::host
