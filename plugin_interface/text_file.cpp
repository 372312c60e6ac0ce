#include "text_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace aim {

std::size_t MemorySource::read(char *buffer, std::size_t size)
{
    const std::size_t count = std::min(size, rest_.size());
    if (count == 0) return 0; // an empty view may have no data pointer at all
    std::memcpy(buffer, rest_.data(), count);
    rest_.remove_prefix(count);
    return count;
}

std::string native_path(std::string_view host_path)
{
    std::string path(host_path);
#if !defined(_WIN32)
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
}

namespace {

#if defined(_WIN32)
int open_read_only(const char *path)
{
    return ::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
bool is_regular_file(int descriptor)
{
    struct _stat64 status {};
    return ::_fstat64(descriptor, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}
void close_descriptor(int descriptor) { ::_close(descriptor); }
#else
int open_read_only(const char *path)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused right after.
    int descriptor;
    do {
        descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}
bool is_regular_file(int descriptor)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}
void close_descriptor(int descriptor) { ::close(descriptor); }
#endif

} // namespace

std::optional<InputFile> InputFile::open(const char *path)
{
    if (path == nullptr || *path == '\0') return std::nullopt;
    const int descriptor = open_read_only(native_path(path).c_str());
    if (descriptor < 0) return std::nullopt;
    if (!is_regular_file(descriptor)) {
        close_descriptor(descriptor);
        return std::nullopt;
    }
    return InputFile(descriptor);
}

InputFile::InputFile(InputFile &&other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), failed_(other.failed_)
{
}

InputFile &InputFile::operator=(InputFile &&other) noexcept
{
    if (this != &other) {
        if (descriptor_ >= 0) close_descriptor(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        failed_ = other.failed_;
    }
    return *this;
}

InputFile::~InputFile()
{
    if (descriptor_ >= 0) close_descriptor(descriptor_);
}

std::size_t InputFile::read(char *buffer, std::size_t size)
{
    if (descriptor_ < 0 || failed_) return 0;
#if defined(_WIN32)
    const int count = ::_read(descriptor_, buffer,
                              static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
#else
    ssize_t count;
    do {
        count = ::read(descriptor_, buffer, std::min<std::size_t>(size, SSIZE_MAX));
    } while (count < 0 && errno == EINTR);
#endif
    if (count < 0) {
        failed_ = true;
        return 0;
    }
    return static_cast<std::size_t>(count);
}

TextReader::TextReader(ByteSource &source, std::size_t chunk_size, std::uint64_t byte_budget)
    : source_(source),
      chunk_size_(std::max<std::size_t>(chunk_size, 1)),
      budget_(byte_budget),
      // One byte more than a chunk: a CR held back from the previous chunk.
      buffer_(new char[chunk_size_ + 1]),
      capacity_(chunk_size_ + 1)
{
}

bool TextReader::fill()
{
    if (at_end_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // Never more than one chunk per read, also when the buffer has room for one byte more
    // (that byte is kept for a CR held back from the previous chunk).
    const std::size_t room =
        std::min<std::uint64_t>(std::min(chunk_size_, capacity_ - end_), budget_);
    if (room == 0) {
        at_end_ = true;
        return false;
    }
    char *const fresh = buffer_.get() + end_;
    std::size_t count = source_.read(fresh, room);
    source_failed_ = source_.failed();
    budget_ -= count;
    if (count == 0 || budget_ == 0) at_end_ = true;
    if (const void *eof_mark = std::memchr(fresh, 0x1A, count)) {
        count = static_cast<std::size_t>(static_cast<const char *>(eof_mark) - fresh);
        at_end_ = true;
    }
    // One look per chunk instead of one per line for the callers that cut at a NUL.
    if (!nul_seen_ && count > 0 && std::memchr(fresh, '\0', count) != nullptr) nul_seen_ = true;
    end_ += count;
    return count > 0;
}

const std::string *TextReader::next_spanning_line()
{
    return read_line(spanning_line_) ? &spanning_line_ : nullptr;
}

bool TextReader::append_line(std::string &out, std::size_t keep)
{
    std::size_t kept = 0;
    const auto take = [&](const char *bytes, std::size_t count) {
        const std::size_t wanted = std::min(count, keep - kept);
        out.append(bytes, wanted);
        kept += wanted;
    };

    bool started = false;
    for (;;) {
        if (begin_ == end_ && !fill()) return started;
        started = true;
        const char *const start = buffer_.get() + begin_;
        const std::size_t available = end_ - begin_;
        if (const void *found = std::memchr(start, '\n', available)) {
            const std::size_t length =
                static_cast<std::size_t>(static_cast<const char *>(found) - start);
            const bool pair = length > 0 && start[length - 1] == '\r';
            take(start, pair ? length - 1 : length);
            begin_ += length + 1;
            return true;
        }
        // No LF yet. A CR at the very end may be the first half of a CR LF pair: hold it
        // back until the next byte is known.
        const bool hold_cr = start[available - 1] == '\r' && !at_end_;
        const std::size_t usable = hold_cr ? available - 1 : available;
        take(start, usable);
        begin_ += usable;
        if (!fill()) {
            // The text ends here; a held CR was a lone one and belongs to the line.
            take(buffer_.get() + begin_, end_ - begin_);
            begin_ = end_;
            return true;
        }
    }
}

} // namespace aim
