/*
 * Serves one example drawing, embedded as bytes at build time. It can be returned raw, split into
 * lines, rejoined with any line ending or cut to its header, and the expected header values are
 * listed by hand beside it. The split is made and checked once, on first use, so the other
 * functions can rely on its shape.
 */
#include "typical_drawing.h"

#include <stdexcept>

namespace aim::test {

namespace {

// Generated from examples/welle.nc when the build is configured.
constexpr unsigned char kBytes[] = {
#include "typical_drawing_bytes.inc"
};

std::string joined(const std::vector<std::string> &lines, std::size_t count,
                   std::string_view line_end)
{
    std::string bytes;
    for (std::size_t index = 0; index < count; ++index) {
        bytes += lines[index];
        bytes += line_end;
    }
    return bytes;
}

} // namespace

std::string_view typical_drawing()
{
    // The view spans the static array, so it stays valid for the whole program.
    return std::string_view(reinterpret_cast<const char *>(kBytes), sizeof kBytes);
}

const std::vector<std::string> &typical_drawing_lines()
{
    static const std::vector<std::string> lines = [] {
        const std::string_view bytes = typical_drawing();
        // Requiring LF-only endings and a final LF guarantees that every find('\n') in the loop
        // below succeeds, so end is never npos.
        if (bytes.empty() || bytes.back() != '\n' || bytes.find('\r') != bytes.npos) {
            throw std::logic_error("examples/welle.nc must end every line with LF alone");
        }
        std::vector<std::string> split;
        for (std::size_t start = 0; start < bytes.size();) {
            const std::size_t end = bytes.find('\n', start);
            // For example, "a\nb\n" splits into "a" and "b", with no empty line after the last LF.
            split.emplace_back(bytes.substr(start, end - start));
            start = end + 1;
        }
        if (split.size() <= kHeaderLineCount) {
            throw std::logic_error("examples/welle.nc must hold geometry after its header");
        }
        return split;
    }();
    return lines;
}

std::string typical_drawing(std::string_view line_end)
{
    const auto &lines = typical_drawing_lines();
    return joined(lines, lines.size(), line_end);
}

std::string typical_header(std::string_view line_end)
{
    return joined(typical_drawing_lines(), kHeaderLineCount, line_end);
}

const std::vector<std::string> &typical_header_values()
{
    static const std::vector<std::string> values = {
        "3.2", "A3", "mm", "Welle \xF6lgeschmiert 40x120",
        "19980307", "20041115", "123.456001", "0.100000",
    };
    return values;
}

std::vector<std::string> typical_header_values_up_to(std::size_t line_count)
{
    const std::vector<std::string> &all = typical_header_values();
    std::vector<std::string> values(all.size());
    for (std::size_t line = 2; line <= line_count && line <= kHeaderLineCount; ++line) {
        values[line - 2] = all[line - 2];
    }
    // Once the whole header is included, the last value is set regardless of how far the loop
    // above reached.
    if (line_count >= kHeaderLineCount) values.back() = all.back();
    return values;
}

} // namespace aim::test
