// Where the names aimhost runs a command on come from: the arguments, the folders among them
// walked recursively, and a list of names in a file or on standard input. Names are handed out
// one at a time as they are found, never gathered, so that memory stays the same whatever the
// number of files.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace aim::scan {

// One name to run the command on, or a folder the walk could not go into.
struct Input {
    enum class Kind {
        file,              // a name to run the command on
        unreadable_folder, // a folder whose files could not be listed: a failure
        folder_loop,       // a link back to a folder being walked, not followed: a warning
        nothing_matched,   // a folder walked with --ext in which no file had the extension:
                           // a warning
    };
    Kind kind = Kind::file;
    std::string name;    // as given, or as found: the folder's name joined with the entry's
    bool found = false;  // found in a folder or read from a list, rather than typed
    std::string problem; // for a folder: what went wrong
};

// The file list could not be read (it is missing, a directory, or a read failed), a line of
// it holds a NUL byte, or an --ext names no extension.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct InputOptions {
    bool walk_folders = true;            // a folder among the arguments is walked recursively
    std::vector<std::string> extensions; // only files found in folders whose name ends in one
                                         // of these (see extension_suffix)
    std::string list_file;               // a file of names, "-" for standard input, or empty
    char list_separator = '\n';          // '\n' (a CR before it is dropped) or '\0'
};

// The ending a file name must have for `--ext EXT`: EXT in lower case after a dot. EXT may be
// written "nc", ".nc" or "*.nc", and may have several parts ("nc.bak", "tar.gz"). Throws
// InputError for one that names no extension ("", "*", "a/b", "n?").
std::string extension_suffix(std::string_view extension);

// Whether the file name `name` (no folder) ends in one of `suffixes` (from extension_suffix),
// case ignored, with something before it.
bool has_extension(std::string_view name, const std::vector<std::string> &suffixes);

class NameList;

class InputSource {
public:
    InputSource(std::vector<std::string> arguments, InputOptions options);
    ~InputSource();
    InputSource(const InputSource &) = delete;
    InputSource &operator=(const InputSource &) = delete;

    // The next input, or nothing at the end. Throws InputError when the file list fails; every
    // name read whole before the failure has been handed out.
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
    // At the end of the walk of a folder among the arguments: the warning when --ext let
    // no file of it through.
    std::optional<Input> walk_ended();

    std::vector<std::string> arguments_;
    std::size_t next_argument_ = 0;
    InputOptions options_;
    std::vector<std::string> extensions_; // lower case, each with its leading dot
    std::vector<Folder> folders_;         // the folders being walked, outermost first
    std::string walk_root_;               // the folder among the arguments being walked
    std::size_t walk_matched_ = 0;        // its files that --ext let through
    std::size_t walk_left_out_ = 0;       // and those it did not
    std::deque<Input> pending_;
    std::unique_ptr<NameList> list_;
    bool list_opened_ = false;
};

} // namespace aim::scan
