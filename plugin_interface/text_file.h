// The text-file layer shared by the plug-ins: read-only file access and a line reader with the
// text-mode rules of the host's platform, applied identically everywhere:
//  - a CR LF pair reads as LF; a CR not followed by LF is an ordinary byte of the line;
//  - the byte 0x1A (Ctrl-Z) ends the text;
//  - a line ends at LF; the last line may end at the end of the text without one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace aim {

// Where a TextReader gets its bytes from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes into `buffer`; returns how many, 0 at the end or after an error.
    virtual std::size_t read(char *buffer, std::size_t size) = 0;
    // True once a read has failed (as opposed to reaching the end).
    virtual bool failed() const { return false; }
};

// Bytes held in memory: for the cores' tests and for callers that already have the text.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) noexcept : rest_(bytes) {}
    std::size_t read(char *buffer, std::size_t size) override;

private:
    std::string_view rest_;
};

// A file opened for reading only. Only regular files open: a directory, a FIFO or a device is
// refused, and opening never blocks. The descriptor is closed when the object goes.
class InputFile final : public ByteSource {
public:
    // The host hands Windows-style paths: a backslash separates directories on every platform.
    static std::optional<InputFile> open(const char *path);

    InputFile(InputFile &&other) noexcept;
    InputFile &operator=(InputFile &&other) noexcept;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    ~InputFile() override;

    std::size_t read(char *buffer, std::size_t size) override;
    bool failed() const override { return failed_; }

private:
    explicit InputFile(int descriptor) noexcept : descriptor_(descriptor) {}
    int descriptor_ = -1;
    bool failed_ = false;
};

// Turns a path as the host writes it into one the platform's file functions take.
std::string native_path(std::string_view host_path);

// Room for a TextReader's buffer where the caller wants it (on its stack): a chunk, and one
// byte kept from the chunk before (the last byte of a line that is longer than the buffer).
template <std::size_t ChunkSize>
struct ReadBuffer {
    std::array<char, ChunkSize + 1> bytes;
};

// Reads lines from a ByteSource under the text-mode rules above, pulling `chunk_size` bytes at
// a time and never more than `byte_budget` bytes in all (the text ends there). Each chunk is
// searched for 0x1A and NUL once, as it comes in.
class TextReader {
public:
    static constexpr std::uint64_t kUnlimited = UINT64_MAX;

    // A reader with a buffer of its own.
    TextReader(ByteSource &source, std::size_t chunk_size, std::uint64_t byte_budget = kUnlimited);

    // A reader that works in the caller's buffer and allocates nothing for lines that fit it.
    template <std::size_t ChunkSize>
    TextReader(ByteSource &source, ReadBuffer<ChunkSize> &buffer,
               std::uint64_t byte_budget = kUnlimited)
        : TextReader(source, buffer.bytes.data(), ChunkSize, byte_budget)
    {
    }

    TextReader(const TextReader &) = delete;
    TextReader &operator=(const TextReader &) = delete;

    // The next line without its terminator, at most `keep` bytes of it (the rest of the line
    // is read and dropped), as a view valid until the next call on this reader. A line whole
    // in the buffer is not copied; only one longer than the buffer is gathered in a text of
    // the reader's own. False when no line is left. The common case is inline: a definition
    // file of a hundred thousand lines comes through here line by line.
    bool next_line(std::string_view &line, std::size_t keep = SIZE_MAX)
    {
        const char *const start = buffer_ + begin_;
        const void *found = std::memchr(start, '\n', end_ - begin_);
        if (found == nullptr) return next_line_slow(line, keep);
        const auto length = static_cast<std::size_t>(static_cast<const char *>(found) - start);
        begin_ += length + 1;
        unterminated_ = false;
        line = whole_line(start, length, keep);
        return true;
    }

    // True when the line just handed out is the last of the text, had no line end, and the
    // byte budget cut the text there while the source went on: the line's end was never seen,
    // so what was read of it is not the line. A text that ends exactly at the budget is not
    // cut (the reader reads one byte past the budget to tell).
    bool line_cut() const { return unterminated_ && cut_; }

    // True once the source reported a read error.
    bool failed() const { return source_failed_; }

    // True once a NUL byte has come into the text (0x1A and what follows it never do), no
    // later than the line that holds it is handed out. Until then no line holds one, so a
    // caller that must cut lines at a NUL need not look for it line by line.
    bool nul_seen() const { return nul_seen_; }

private:
    TextReader(ByteSource &source, char *buffer, std::size_t chunk_size,
               std::uint64_t byte_budget);

    // A line of `length` bytes at `start` that ended at a LF: a CR before the LF is part of
    // the terminator. At most `keep` bytes of it, after what a long line set aside.
    std::string_view whole_line(const char *start, std::size_t length, std::size_t keep)
    {
        if (length > 0 && start[length - 1] == '\r') --length;
        return line_of(start, length, keep);
    }
    std::string_view line_of(const char *start, std::size_t length, std::size_t keep)
    {
        if (!set_aside_) return {start, std::min(length, keep)};
        return long_line_of(start, length, keep);
    }
    std::string_view long_line_of(const char *start, std::size_t length, std::size_t keep);

    // next_line() for a line that is not whole in the buffer.
    bool next_line_slow(std::string_view &line, std::size_t keep);

    // Reads more bytes behind the unread ones, which move to the front. False when none came.
    bool fill();

    ByteSource &source_;
    std::size_t chunk_size_;
    std::uint64_t budget_;
    std::unique_ptr<char[]> own_buffer_; // empty when the caller lent the buffer
    char *buffer_;
    std::size_t capacity_;   // a chunk and one byte
    std::size_t begin_ = 0;  // first unread byte
    std::size_t end_ = 0;    // one past the last byte of the text read so far
    bool at_end_ = false;    // the source has nothing more (end, error, 0x1A or budget)
    bool cut_ = false;       // the budget ended the text and the source had more
    bool unterminated_ = false;  // the last line handed out ended at the end of the text
    bool source_failed_ = false; // the source's failed(), asked after every read
    bool nul_seen_ = false;      // a NUL byte is among the bytes read
    bool set_aside_ = false;     // the line at hand began in long_line_
    std::string long_line_;      // the start of a line longer than the buffer
};

} // namespace aim
