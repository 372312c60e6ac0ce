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
      // One byte more than a chunk: a CR held back from the previous chunk.
      capacity_(chunk_size + 1),
      check_step_(std::max<std::size_t>(chunk_size / 8, 1))
{
}

bool TextReader::fill()
{
    if (at_end_) return false;
    if (begin_ > 0) {
        // What is dropped has been handed out: it counts for nul_seen() however late asked.
        if (!nul_seen_ && nul_checked_ < begin_) look_for_nul(begin_);
        std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
        nul_checked_ = nul_checked_ > begin_ ? nul_checked_ - begin_ : 0;
        checked_ -= begin_;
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
    const std::size_t count = source_.read(buffer_ + end_, room);
    source_failed_ = source_.failed();
    budget_ -= count;
    end_ += count;
    if (count == 0) {
        at_end_ = true;
    } else if (budget_ == 0) {
        // The text ends at the budget. Whether that cuts it, or the source ends there too, is
        // told by one byte more, which is not part of the text.
        char next = 0;
        cut_ = source_.read(&next, 1) == 1 ? next != 0x1A : source_.failed();
        at_end_ = true;
    }
    return count > 0;
}

void TextReader::check_through(std::size_t limit)
{
    const char *const from = buffer_ + checked_;
    std::size_t count = limit - checked_;
    if (const void *eof_mark = std::memchr(from, 0x1A, count)) {
        count = static_cast<std::size_t>(static_cast<const char *>(eof_mark) - from);
        end_ = checked_ + count;
        at_end_ = true;
        cut_ = false; // the text ends at the mark, before the budget
    }
    checked_ += count;
}

void TextReader::look_for_nul(std::size_t limit)
{
    if (std::memchr(buffer_ + nul_checked_, '\0', limit - nul_checked_) != nullptr) {
        nul_seen_ = true;
    }
    nul_checked_ = limit;
}

bool TextReader::more()
{
    if (checked_ == end_ && !fill()) return false;
    const std::size_t before = checked_;
    check_through(std::min(end_, checked_ + check_step_));
    return checked_ > before;
}

std::string_view TextReader::next_spanning_line()
{
    // The checked part of the line at hand holds no LF (next_line() looked). More of it is
    // checked, and read behind it after moving it to the front, for as long as the buffer has
    // room.
    while (!(checked_ == end_ && begin_ == 0 && end_ == capacity_)) {
        const std::size_t searched = checked_ - begin_;
        if (!more()) break;
        const char *const start = buffer_ + begin_;
        if (const void *found = std::memchr(start + searched, '\n', checked_ - begin_ - searched)) {
            std::size_t length =
                static_cast<std::size_t>(static_cast<const char *>(found) - start);
            begin_ += length + 1;
            if (length > 0 && start[length - 1] == '\r') --length;
            return std::string_view(start, length);
        }
    }
    if (text_ended()) {
        if (begin_ == end_) return {};
        // The last line, without a line end; a CR at its end is a lone one.
        const std::string_view line(buffer_ + begin_, end_ - begin_);
        begin_ = end_;
        unterminated_ = true;
        return line;
    }
    // A line longer than the buffer. A CR at the end of the buffer stays there: it may be the
    // first half of a CR LF pair, which append_line() then sees whole.
    const std::size_t held = buffer_[end_ - 1] == '\r' ? 1 : 0;
    spanning_line_.assign(buffer_ + begin_, end_ - begin_ - held);
    begin_ = end_ - held;
    append_line(spanning_line_);
    return spanning_line_;
}

} // namespace aim
