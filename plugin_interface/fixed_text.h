// A text held in place, for values whose length their format bounds: a header value, a
// formatted number, an assignment built from them. It never touches the heap, so a command
// that works in such texts makes no allocation at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string_view>

namespace aim {

template <std::size_t Capacity>
class FixedText {
public:
    static constexpr std::size_t kCapacity = Capacity;

    FixedText() noexcept { bytes_[0] = '\0'; }
    // Implicit, so that a value can be given as a text: `header.version = "V3.2"`.
    FixedText(std::string_view text) noexcept : FixedText() { append(text.data(), text.size()); }
    FixedText &operator=(std::string_view text) noexcept
    {
        clear();
        append(text.data(), text.size());
        return *this;
    }

    // Appends `count` bytes. The callers never offer more than there is room for (they read
    // with the capacity as their limit); a longer offer keeps what fits, so that a mistake
    // cannot write past the end.
    void append(const char *bytes, std::size_t count) noexcept
    {
        if (count > Capacity - size_) count = Capacity - size_;
        if (count > 0) std::memcpy(bytes_.data() + size_, bytes, count);
        size_ += count;
        bytes_[size_] = '\0';
    }
    void append(std::string_view text) noexcept { append(text.data(), text.size()); }

    void clear() noexcept
    {
        size_ = 0;
        bytes_[0] = '\0';
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {bytes_.data(), size_}; }
    // The text followed by a NUL, as the host takes it.
    const char *c_str() const noexcept { return bytes_.data(); }

    friend bool operator==(const FixedText &text, std::string_view other) noexcept
    {
        return text.view() == other;
    }
    friend bool operator!=(const FixedText &text, std::string_view other) noexcept
    {
        return !(text == other);
    }
    friend std::ostream &operator<<(std::ostream &out, const FixedText &text)
    {
        return out << text.view();
    }

private:
    std::array<char, Capacity + 1> bytes_; // the text and its NUL; the rest is never read
    std::size_t size_ = 0;
};

} // namespace aim
