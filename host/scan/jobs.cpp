/*
 * Decides how many runs go at once: a fixed larger count when any input place is on a network file
 * system, otherwise the core count. On Linux the file system's type number is compared with a
 * short list. On Windows it checks the UNC form and the drive type. On other platforms the answer
 * is always false.
 */
#include "jobs.h"

#include <algorithm>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sys/vfs.h>
#endif

namespace aim::scan {

namespace {

#if defined(__linux__)
// From the kernel's magic.h; not all of them have names in every C library's headers.
constexpr unsigned long kNfsMagic = 0x6969;
constexpr unsigned long kSmbMagic = 0x517B;
constexpr unsigned long kCifsMagic = 0xFF534D42;
constexpr unsigned long kSmb2Magic = 0xFE534D42;
constexpr unsigned long kFuseMagic = 0x65735546;
#endif

} // namespace

bool on_file_server(const std::string &path)
{
#if defined(_WIN32)
    // Two equal leading separators (two backslashes or two slashes) count as UNC without asking
    // the system.
    if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && path[0] == path[1]) {
        return true; // \\server\share
    }
    char full[MAX_PATH];
    const DWORD length = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    // Zero is failure, and MAX_PATH or more is the size the name needed; either way the answer is
    // not remote.
    if (length == 0 || length >= MAX_PATH) return false;
    if (full[0] == '\\' && full[1] == '\\') return true;
    const char root[] = {full[0], ':', '\\', '\0'};
    return ::GetDriveTypeA(root) == DRIVE_REMOTE;
#elif defined(__linux__)
    struct statfs about {};
    if (::statfs(path.c_str(), &about) != 0) return false;
    // Keeps the low 32 bits, so a type number with its top bit set still matches where f_type is
    // signed and sign-extends.
    const auto magic = static_cast<unsigned long>(about.f_type) & 0xFFFFFFFFul;
    return magic == kNfsMagic || magic == kSmbMagic || magic == kCifsMagic ||
           magic == kSmb2Magic || magic == kFuseMagic;
#else
    (void)path;
    return false;
#endif
}

unsigned default_jobs(const std::vector<std::string> &places)
{
    if (std::any_of(places.begin(), places.end(), on_file_server)) return kFileServerJobs;
    // hardware_concurrency may give 0 when unknown; the clamp makes that 1.
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobs);
}

} // namespace aim::scan
