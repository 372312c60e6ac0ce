#include "output.h"

#include <cerrno>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace aim::scan {

void hold_closed_standard_streams()
{
#if !defined(_WIN32)
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one; opened the other way round,
        // so that using it fails with EBADF: a closed standard input is not an empty one.
        const int held = ::open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
        if (held != descriptor && held >= 0) ::close(held);
    }
#endif
}

Output::Output(std::FILE *stream) : stream_(stream), terminal_(scan::is_terminal(stream))
{
    // Our own buffer is the only one: each flush is one write to the system, checked at once.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    buffer_.reserve(kFlushSize + kFlushSize / 2);
}

void Output::flush()
{
    std::size_t done = 0;
    while (done < buffer_.size()) {
        errno = 0;
        done += std::fwrite(buffer_.data() + done, 1, buffer_.size() - done, stream_);
        if (done == buffer_.size() && !std::ferror(stream_)) break;
        // A signal that came in the middle of a write is no failure: the rest is written, so
        // that no row is cut.
        if (errno == EINTR) {
            std::clearerr(stream_);
            continue;
        }
        const int reason = errno != 0 ? errno : EIO;
        buffer_.clear();
        throw OutputError(std::error_code(reason, std::generic_category()).message());
    }
    buffer_.clear();
}

void write_error_line(std::string_view line)
{
    std::string whole(line);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stderr);
}

bool is_terminal(std::FILE *stream)
{
#if defined(_WIN32)
    return ::_isatty(_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) != 0;
#endif
}

bool standard_error_is_terminal() { return is_terminal(stderr); }

} // namespace aim::scan
