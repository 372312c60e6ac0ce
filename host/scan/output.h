// aimhost's two streams. Standard output carries the data and every write to it is checked: a
// full disk, a closed descriptor or a reader that went away ends the program with an error
// instead of losing output silently. Standard error carries what is meant for the person.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace aim::scan {

// Standard output could not be written; what() holds the system's reason.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes sure standard input, output and error are open descriptors before anything else opens
// a file: a file opened on the number of a closed standard output would otherwise receive the
// output. A closed one is held by a descriptor that cannot be used (standard input cannot be
// read, the others cannot be written), so that using it fails as it would have. Does nothing where the platform has no such descriptors.
void hold_closed_standard_streams();

// Buffered standard output. Texts are gathered in `buffer()` and written in large pieces.
class Output {
public:
    explicit Output(std::FILE *stream = stdout);
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Appending here directly saves a copy; write_if_full() then passes it on.
    std::string &buffer() { return buffer_; }
    void write(std::string_view text)
    {
        buffer_.append(text);
        write_if_full();
    }
    // Passes the gathered text on once there is enough of it, or at once on a terminal, where
    // a person watches it come.
    void write_if_full()
    {
        if (buffer_.size() >= kFlushSize || (terminal_ && !buffer_.empty())) flush();
    }
    bool is_terminal() const { return terminal_; }
    // Writes everything gathered; throws OutputError when the system refuses it.
    void flush();

private:
    static constexpr std::size_t kFlushSize = 64 * 1024;
    std::FILE *stream_;
    bool terminal_;
    std::string buffer_;
};

// Writes one line to standard error at once (it is unbuffered); a failure there has nowhere to
// be reported and is ignored.
void write_error_line(std::string_view line);

// Whether standard error is a terminal, where a progress line may be shown.
bool standard_error_is_terminal();

// Whether `stream` is a terminal.
bool is_terminal(std::FILE *stream);

} // namespace aim::scan
