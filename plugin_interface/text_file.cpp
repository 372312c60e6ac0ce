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

// A host path as the platform's file functions take it, without a heap allocation for the
// paths a drawing archive holds: one without a backslash is used as it stands, one with
// backslashes is rewritten on the stack when it fits there.
class NativePath {
public:
    explicit NativePath(const char *host_path)
    {
#if defined(_WIN32)
        path_ = host_path;
#else
        const std::size_t length = std::strlen(host_path);
        if (std::memchr(host_path, '\\', length) == nullptr) {
            path_ = host_path;
        } else if (length < sizeof room_) {
            std::replace_copy(host_path, host_path + length + 1, room_, '\\', '/');
            path_ = room_;
        } else {
            long_path_ = native_path(host_path);
            path_ = long_path_.c_str();
        }
#endif
    }
    NativePath(const NativePath &) = delete;
    NativePath &operator=(const NativePath &) = delete;

    const char *c_str() const { return path_; }

private:
    const char *path_ = nullptr;
#if !defined(_WIN32)
    char room_[512];
    std::string long_path_;
#endif
};

} // namespace

std::optional<InputFile> InputFile::open(const char *path)
{
    if (path == nullptr || *path == '\0') return std::nullopt;
    const int descriptor = open_read_only(NativePath(path).c_str());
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
    : TextReader(source, nullptr, std::max<std::size_t>(chunk_size, 1), byte_budget)
{
}

TextReader::TextReader(ByteSource &source, char *buffer, std::size_t chunk_size,
                       std::uint64_t byte_budget)
    : source_(source),
      chunk_size_(chunk_size),
      budget_(byte_budget),
      own_buffer_(buffer == nullptr ? new char[chunk_size + 1] : nullptr),
      buffer_(buffer != nullptr ? buffer : own_buffer_.get()),
      capacity_(chunk_size + 1)
{
}

bool TextReader::fill()
{
    if (at_end_) return false;
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    // Never more than a chunk a read; the byte beyond it is for what a long line keeps.
    const std::size_t room =
        std::min<std::uint64_t>(std::min(chunk_size_, capacity_ - end_), budget_);
    std::size_t count = room == 0 ? 0 : source_.read(buffer_ + end_, room);
    source_failed_ = source_.failed();
    budget_ -= count;
    char *const fresh = buffer_ + end_;
    if (const void *mark = std::memchr(fresh, 0x1A, count)) {
        count = static_cast<std::size_t>(static_cast<const char *>(mark) - fresh);
        at_end_ = true;
    } else if (count == 0) {
        at_end_ = true;
    } else if (budget_ == 0) {
        // The text ends at the budget. Whether that cuts it, or the source ends there too, is
        // told by one byte more, which is not part of the text.
        char next = 0;
        cut_ = source_.read(&next, 1) == 1 ? next != 0x1A : source_.failed();
        source_failed_ = source_.failed();
        at_end_ = true;
    }
    if (std::memchr(fresh, '\0', count) != nullptr) nul_seen_ = true;
    end_ += count;
    return count > 0;
}

bool TextReader::next_line_slow(std::string_view &line, std::size_t keep)
{
    std::size_t searched = end_ - begin_; // bytes of the line known to hold no LF
    for (;;) {
        if (begin_ == 0 && end_ == capacity_) {
            // A line longer than the buffer: all of it but its last byte, which may be the CR
            // of a CR LF pair, is set aside (as much as is kept).
            if (!set_aside_) long_line_.clear();
            set_aside_ = true;
            long_line_.append(buffer_, std::min(end_ - 1, keep - long_line_.size()));
            begin_ = end_ - 1;
            searched = 1;
        }
        if (!fill()) break;
        if (const void *found = std::memchr(buffer_ + searched, '\n', end_ - searched)) {
            const auto length = static_cast<std::size_t>(static_cast<const char *>(found) - buffer_);
            begin_ = length + 1;
            unterminated_ = false;
            line = whole_line(buffer_, length, keep);
            return true;
        }
        searched = end_;
    }
    // The text has ended: the last line has no line end, and a CR at its end is a lone one.
    if (begin_ == end_ && !set_aside_) return false;
    const char *const start = buffer_ + begin_;
    const std::size_t length = end_ - begin_;
    begin_ = end_;
    unterminated_ = true;
    line = line_of(start, length, keep);
    return true;
}

std::string_view TextReader::long_line_of(const char *start, std::size_t length, std::size_t keep)
{
    set_aside_ = false;
    long_line_.append(start, std::min(length, keep - long_line_.size()));
    return long_line_;
}

} // namespace aim
