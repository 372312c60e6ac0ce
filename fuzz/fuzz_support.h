// What the fuzz targets share: a scratch folder on tmpfs for the files the commands open, an
// independent reading of text-mode lines to check the plug-ins against, and a check that stops
// the run with a message libFuzzer keeps next to the input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A folder of this process's own on /dev/shm (tmpfs, so a file write per input stays cheap),
// removed at exit.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        pattern += "/aim-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create the scratch folder");
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        for (const std::string &file : files_) ::unlink(file.c_str());
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
            ::rmdir(folder->c_str());
        }
        ::rmdir(path_.c_str());
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::string &path() const { return path_; }

    // Makes `name` (one level) inside the folder; returns its path.
    std::string folder(const std::string &name)
    {
        const std::string full = path_ + "/" + name;
        ::mkdir(full.c_str(), 0700);
        folders_.push_back(full);
        return full;
    }

    // Writes exactly `bytes` to `relative` (its folder must exist); returns its path.
    std::string write(const std::string &relative, std::string_view bytes)
    {
        const std::string full = path_ + "/" + relative;
        std::FILE *file = std::fopen(full.c_str(), "wb");
        if (file == nullptr) fail("cannot create a scratch file");
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
            fail("cannot write a scratch file");
        }
        if (std::fclose(file) != 0) fail("cannot write a scratch file");
        if (std::find(files_.begin(), files_.end(), full) == files_.end()) files_.push_back(full);
        return full;
    }

private:
    std::string path_;
    std::vector<std::string> files_;
    std::vector<std::string> folders_;
};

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
