// What the fuzz targets share: an independent reading of text-mode lines to check the plug-ins
// against, and a check that stops the run with a message libFuzzer keeps next to the input.
// The files the commands open go to a TempDir of the tests' support (fuzz/run points TMPDIR at
// tmpfs, so a file write per input stays cheap).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "recording_host.h"

namespace aim::fuzz {

// Stops the run: a property did not hold for this input.
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char *what)
{
    if (!holds) fail(what);
}

// The lines of `bytes` under the text-mode rules, worked out on the whole text at once rather
// than chunk by chunk as the plug-ins read it: 0x1A ends the text, a line ends at LF and loses
// a CR right before it, and a last line without LF counts when it holds a byte.
inline std::vector<std::string> text_lines(std::string_view bytes)
{
    bytes = bytes.substr(0, bytes.find('\x1A'));
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

// What the host sees of a text handed to it as a C text: everything before the first NUL.
inline std::string as_c_text(std::string_view text)
{
    return std::string(text.substr(0, text.find('\0')));
}

} // namespace aim::fuzz
