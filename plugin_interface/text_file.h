// The text-file layer shared by the plug-ins: read-only file access and a line reader with the
// text-mode rules of the host's platform, applied identically everywhere:
//  - a CR LF pair reads as LF; a CR not followed by LF is an ordinary byte of the line;
//  - the byte 0x1A (Ctrl-Z) ends the text;
//  - a line ends at LF; the last line may end at the end of the text without one.
#pragma once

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

// Reads lines from a ByteSource under the text-mode rules above, pulling `chunk_size` bytes at
// a time and never more than `byte_budget` bytes in all (the text ends there).
class TextReader {
public:
    static constexpr std::uint64_t kUnlimited = UINT64_MAX;

    TextReader(ByteSource &source, std::size_t chunk_size, std::uint64_t byte_budget = kUnlimited);

    // Appends the next line, without its terminator, to `out`: at most `keep` bytes of it; the
    // rest of the line is read and dropped. Returns false, appending nothing, when no line is
    // left.
    bool append_line(std::string &out, std::size_t keep = SIZE_MAX);

    // The same into an emptied `line`.
    bool read_line(std::string &line, std::size_t keep = SIZE_MAX)
    {
        line.clear();
        return append_line(line, keep);
    }

    // The next line without its terminator, as a view that stays valid until the next call
    // on this reader. A line that lies whole in the buffer is not copied; one that spans reads
    // is gathered in a text of the reader's own, so memory grows with the longest line only.
    // False when no line is left. The fast path is inline: a definition file of a hundred
    // thousand lines comes through here line by line.
    bool next_line(std::string_view &line)
    {
        if (begin_ != end_) {
            const char *const start = buffer_.get() + begin_;
            if (const void *found = std::memchr(start, '\n', end_ - begin_)) {
                std::size_t length =
                    static_cast<std::size_t>(static_cast<const char *>(found) - start);
                begin_ += length + 1;
                if (length > 0 && start[length - 1] == '\r') --length;
                line = std::string_view(start, length);
                return true;
            }
        }
        // Returned rather than stored through `line`, so that the caller's view can stay in
        // registers.
        const std::string *const spanning = next_spanning_line();
        if (spanning == nullptr) return false;
        line = *spanning;
        return true;
    }

    // True once the source reported a read error.
    bool failed() const { return source_failed_; }

    // True once a NUL byte has come into the text (0x1A and what follows it never do). Until
    // then no line holds one, so a caller that must cut lines at a NUL (the host reads C
    // texts) need not look for it line by line.
    bool nul_seen() const { return nul_seen_; }

private:
    // next_line() for a line that is not whole in the buffer: the line, or null at the end.
    const std::string *next_spanning_line();

    // Reads more bytes into the buffer, keeping the unread ones. False when none came.
    bool fill();

    ByteSource &source_;
    std::size_t chunk_size_;
    std::uint64_t budget_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t begin_ = 0; // first unread byte
    std::size_t end_ = 0;   // one past the last byte read
    bool at_end_ = false;   // the source has nothing more (end, error, 0x1A or budget)
    bool source_failed_ = false; // the source's failed(), asked after every read
    bool nul_seen_ = false;      // a NUL byte is among the bytes read so far
    std::string spanning_line_;  // where next_line() gathers a line that spans reads
};

} // namespace aim
