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
// byte for a CR held back until the byte after it is known.
template <std::size_t ChunkSize>
struct ReadBuffer {
    std::array<char, ChunkSize + 1> bytes;
};

// Reads lines from a ByteSource under the text-mode rules above, pulling `chunk_size` bytes at
// a time and never more than `byte_budget` bytes in all (the text ends there).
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

    // Appends the next line, without its terminator, to `out`: at most `keep` bytes of it; the
    // rest of the line is read and dropped. Returns false, appending nothing, when no line is
    // left. `Text` is anything with append(const char *, std::size_t): a std::string, or an
    // aim::FixedText whose capacity is `keep`.
    template <typename Text>
    bool append_line(Text &out, std::size_t keep = SIZE_MAX);

    // The same into an emptied `line`.
    bool read_line(std::string &line, std::size_t keep = SIZE_MAX)
    {
        line.clear();
        return append_line(line, keep);
    }

    // The next line without its terminator, as a view that stays valid until the next call
    // on this reader. A line that is whole in the buffer is not copied; one that spans reads
    // is moved to the front of the buffer and completed there, and only one longer than the
    // buffer is gathered in a text of the reader's own. False when no line is left. The fast
    // path is inline: a definition file of a hundred thousand lines comes through here line
    // by line.
    bool next_line(std::string_view &line)
    {
        if (begin_ != checked_) {
            const char *const start = buffer_ + begin_;
            if (const void *found = std::memchr(start, '\n', checked_ - begin_)) {
                std::size_t length =
                    static_cast<std::size_t>(static_cast<const char *>(found) - start);
                begin_ += length + 1;
                if (length > 0 && start[length - 1] == '\r') --length;
                line = std::string_view(start, length);
                return true;
            }
        }
        // Returned rather than stored through `line`, so that the caller's view can stay in
        // registers; a null data pointer means that no line is left.
        const std::string_view spanning = next_spanning_line();
        if (spanning.data() == nullptr) return false;
        line = spanning;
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
    // caller that must cut lines at a NUL (the host reads C texts) need not look for it line
    // by line. The bytes are looked at when this is asked, a step of lines at a time; a
    // caller that never asks pays nothing for it.
    bool nul_seen()
    {
        if (!nul_seen_ && nul_checked_ != checked_) look_for_nul(checked_);
        return nul_seen_;
    }

private:
    TextReader(ByteSource &source, char *buffer, std::size_t chunk_size,
               std::uint64_t byte_budget);

    // next_line() for a line that is not whole in the buffer: the line, or a view without
    // data at the end.
    std::string_view next_spanning_line();

    // Reads more bytes into the buffer, keeping the unread ones. False when none came.
    bool fill();

    // Looks at the bytes from checked_ up to `limit` for 0x1A, which ends the text.
    void check_through(std::size_t limit);

    // Looks at the bytes from nul_checked_ up to `limit` for a NUL.
    void look_for_nul(std::size_t limit);

    // Makes more checked bytes available, reading when all are checked. False at the end of
    // the text.
    bool more();

    bool text_ended() const { return at_end_ && checked_ == end_; }

    ByteSource &source_;
    std::size_t chunk_size_;
    std::uint64_t budget_;
    std::unique_ptr<char[]> own_buffer_; // empty when the caller lent the buffer
    char *buffer_;
    std::size_t capacity_;
    // 0x1A and NUL are looked for as lines are taken, in steps of this size: a header read
    // that takes a few hundred bytes of a 4 KiB chunk looks at no more than those.
    std::size_t check_step_;
    std::size_t begin_ = 0;   // first unread byte
    std::size_t checked_ = 0; // one past the last byte looked at; lines are taken from below it
    std::size_t nul_checked_ = 0; // one past the last byte looked at for a NUL
    std::size_t end_ = 0;     // one past the last byte read
    bool at_end_ = false;   // the source has nothing more (end, error, 0x1A or budget)
    bool cut_ = false;      // the budget ended the text and the source had more
    bool unterminated_ = false;  // the last line handed out ended at the end of the text
    bool source_failed_ = false; // the source's failed(), asked after every read
    bool nul_seen_ = false;      // a NUL byte is among the bytes looked at for one
    std::string spanning_line_;  // where next_line() gathers a line longer than the buffer
};

template <typename Text>
bool TextReader::append_line(Text &out, std::size_t keep)
{
    std::size_t kept = 0;
    const auto take = [&](const char *bytes, std::size_t count) {
        const std::size_t wanted = std::min(count, keep - kept);
        out.append(bytes, wanted);
        kept += wanted;
    };

    bool started = false;
    for (;;) {
        if (begin_ == checked_ && !more()) {
            if (started) unterminated_ = true;
            return started;
        }
        started = true;
        const char *const start = buffer_ + begin_;
        const std::size_t available = checked_ - begin_;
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
        const bool hold_cr = start[available - 1] == '\r' && !text_ended();
        const std::size_t usable = hold_cr ? available - 1 : available;
        take(start, usable);
        begin_ += usable;
        if (!more()) {
            // The text ends here; a held CR was a lone one and belongs to the line.
            take(buffer_ + begin_, checked_ - begin_);
            begin_ = checked_;
            unterminated_ = true;
            return true;
        }
    }
}

} // namespace aim
