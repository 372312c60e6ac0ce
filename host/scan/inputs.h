// Where the names aimhost runs a command on come from: the arguments, the folders among them
// walked recursively, and a list of names in a file or on standard input. Names are handed out
// one at a time as they are found, never gathered, so that memory stays the same whatever the
// number of files.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace aim::scan {

// One name to run the command on, or a folder the walk could not go into.
struct Input {
    enum class Kind {
        file,              // a name to run the command on
        unreadable_folder, // a folder whose files could not be listed: a failure
        folder_loop,       // a link back to a folder being walked, not followed: a warning
    };
    Kind kind = Kind::file;
    std::string name;    // as given, or as found: the folder's name joined with the entry's
    bool found = false;  // found in a folder or read from a list, rather than typed
    std::string problem; // for a folder: what went wrong
};

// The file list could not be read (it is missing, a directory, or a read failed).
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct InputOptions {
    bool walk_folders = true;            // a folder among the arguments is walked recursively
    std::vector<std::string> extensions; // only files found in folders whose extension is one
                                         // of these (case ignored, with or without the dot)
    std::string list_file;               // a file of names, "-" for standard input, or empty
    char list_separator = '\n';          // '\n' (a CR before it is dropped) or '\0'
};

class InputSource {
public:
    InputSource(std::vector<std::string> arguments, InputOptions options);
    ~InputSource();
    InputSource(const InputSource &) = delete;
    InputSource &operator=(const InputSource &) = delete;

    // The next input, or nothing at the end. Throws InputError when the file list fails.
    std::optional<Input> next();

private:
    struct Folder {
        std::filesystem::directory_iterator entries;
        std::filesystem::path real_path; // links resolved: what a loop leads back to
    };

    std::optional<Input> next_in_folders();
    std::optional<Input> next_in_list();
    // Starts walking `folder`; what stands in the way when it cannot.
    std::optional<Input> enter(const std::filesystem::path &folder);
    bool wanted(const std::filesystem::path &file) const;

    std::vector<std::string> arguments_;
    std::size_t next_argument_ = 0;
    InputOptions options_;
    std::vector<std::string> extensions_; // lower case, each with its leading dot
    std::vector<Folder> folders_;         // the folders being walked, outermost first
    std::deque<Input> pending_;
    std::ifstream list_file_;
    std::istream *list_ = nullptr;
    bool list_opened_ = false;
};

} // namespace aim::scan
