/*
 * Interposes read(): reads of the file chosen by fail_reads_of pass through until g_after of its
 * bytes are delivered, then fail with EIO; stop_failing_reads clears the path, so every read
 * passes on again.
 */
#include "failing_read.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>

#include <dlfcn.h>
#include <unistd.h>

namespace {

std::string g_path;            // empty: every read is passed on
std::size_t g_after = 0;       // bytes of g_path that are read before reads fail
std::size_t g_delivered = 0;   // bytes of g_path read so far

using ReadFn = ssize_t (*)(int, void *, std::size_t);

ReadFn next_read()
{
    // Looked up once, as the next definition of read after this one in the search order.
    static const ReadFn next = reinterpret_cast<ReadFn>(::dlsym(RTLD_NEXT, "read"));
    return next;
}

bool is_chosen_file(int descriptor)
{
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    return length > 0 && std::string(target, static_cast<std::size_t>(length)) == g_path;
}

} // namespace

extern "C" ssize_t read(int descriptor, void *buffer, std::size_t size)
{
    if (g_path.empty() || !is_chosen_file(descriptor)) {
        return next_read()(descriptor, buffer, size);
    }
    if (g_delivered >= g_after) {
        errno = EIO;
        return -1;
    }
    // Cut so that no read crosses the mark: with after 100 and 60 delivered, a read of 4096 asks
    // for 40.
    const ssize_t count = next_read()(descriptor, buffer, std::min(size, g_after - g_delivered));
    if (count > 0) g_delivered += static_cast<std::size_t>(count);
    return count;
}

namespace aim::test {

void fail_reads_of(const std::string &path, std::size_t after)
{
    // Canonical, to match the resolved paths in /proc/self/fd; throws if the file does not exist.
    g_path = std::filesystem::canonical(path).string();
    g_after = after;
    g_delivered = 0;
}

void stop_failing_reads() { g_path.clear(); }

} // namespace aim::test
