// Where the names aimhost runs a command on come from: the arguments, the folders among them
// walked recursively, and a list of names in a file or on standard input. Names are handed out
// one at a time as they are found, never gathered, so that memory stays the same whatever the
// number of files.
//
// The walk holds one folder open at a time: a folder's entries are read whole and the folder
// closed before any of its subfolders is opened, so the open handles do not grow with the
// depth, and the path being walked is one text cut back as the walk comes up. Folders are
// known by their identity (device and inode; on Windows volume serial number and file index),
// so a folder reached a second way in a scan, through a link, a junction or a bind mount, is
// not listed again. On Windows the walk goes through \\?\-prefixed wide paths, which the
// 260-character limit does not apply to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace aim::scan {

// One name to run the command on, or a folder the walk could not go into.
struct Input {
    enum class Kind {
        file,              // a name to run the command on
        unreadable_folder, // a folder whose files could not be listed: a failure
        folder_loop,       // a way back to a folder being walked (a link or a mount), not
                           // followed: a warning
        repeated_folder,   // a folder already walked in this scan, reached another way, not
                           // walked again: a warning
        nothing_matched,   // a folder walked with --ext in which no file had the extension:
                           // a warning
    };
    Kind kind = Kind::file;
    std::string name;    // as given, or as found: the folder's name joined with the entry's
    bool found = false;  // found in a folder or read from a list, rather than typed
    std::string problem; // for a folder: what went wrong
};

// The file list could not be read (it is missing, a directory, or a read failed), a line of
// it holds a NUL byte, an --ext names no extension, or an --exclude pattern is malformed.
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
    bool follow_links = false;           // the walk follows symbolic links (and junctions);
                                         // a folder among the arguments is followed always
    bool sort = false;                   // each folder's entries in byte order of the names
    std::vector<std::string> excludes;   // patterns of names the walk leaves out (see
                                         // ExcludePattern); an excluded folder is not entered
    std::size_t max_depth = 0;           // 0: no limit; 1: only the files of the folder
                                         // itself, 2: those of its subfolders too, ...
};

// A pattern of --exclude, with the rules of fd and .gitignore: `*` and `?` match within one
// name, `[abc]`, `[a-z]` and `[!a]` one character of a set, `**` any number of folders and `\`
// takes the next character as it is. A pattern without `/` is matched against the name of a
// file or folder, one with `/` against its path relative to the folder the walk started from
// (a leading `/` only says so); a trailing `/` matches folders only.
class ExcludePattern {
public:
    // Throws InputError for an empty pattern or an unclosed `[`.
    explicit ExcludePattern(std::string_view pattern);

    // `name` is an entry's name, `relative` its path below the walked folder, `/` between
    // its parts.
    bool matches(std::string_view name, std::string_view relative, bool folder) const;
    bool needs_path() const { return anchored_; }

private:
    std::string pattern_; // without the leading and trailing `/`
    bool anchored_ = false;
    bool folders_only_ = false;
};

// Whether `text` matches the glob `pattern` (the rules of ExcludePattern, `/` in the text
// matched only by a `/` or a `**`).
bool glob_matches(std::string_view pattern, std::string_view text);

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

    // What identifies a folder whichever way it is reached.
    struct FolderId {
        std::uint64_t device = 0; // device; on Windows the volume serial number
        std::uint64_t index = 0;  // inode; on Windows the file index
        bool operator==(const FolderId &other) const
        {
            return device == other.device && index == other.index;
        }
    };
    struct FolderIdHash {
        std::size_t operator()(const FolderId &id) const
        {
            return std::hash<std::uint64_t>()(id.index * 0x9E3779B97F4A7C15ull ^ id.device);
        }
    };
#if defined(_WIN32)
    using NativePath = std::wstring; // \\?\-prefixed, absolute, backslashes
#else
    using NativePath = std::string;
#endif
    struct Entry {
        std::string name;
#if defined(_WIN32)
        std::wstring native_name;
#endif
        bool folder = false; // a folder the walk goes into
    };

private:
    // A folder being walked: its entries not yet handed out, and where its path ends in the
    // texts of the path being walked.
    struct Folder {
        std::vector<Entry> entries;
        std::size_t next = 0;
        std::size_t path_length = 0;
        std::size_t native_length = 0;
        std::size_t relative_length = 0;
        FolderId id;
        std::string read_problem; // the listing broke off: why
    };

    std::optional<Input> next_in_folders();
    std::optional<Input> next_in_list();
    // Opens the folder whose paths are now in path_, native_ and relative_, known by its
    // identity, and reads its entries; what stands in the way when it cannot, or when it was
    // walked before.
    std::optional<Input> enter();
    // Cuts the path texts back to those of the innermost folder being walked.
    void cut_back();
    bool wanted(const std::string &file) const;
    bool excluded(const Entry &entry) const;
    // At the end of the walk of a folder among the arguments: the warning when --ext let
    // no file of it through.
    std::optional<Input> walk_ended();

    std::vector<std::string> arguments_;
    std::size_t next_argument_ = 0;
    InputOptions options_;
    std::vector<std::string> extensions_; // lower case, each with its leading dot
    std::vector<ExcludePattern> excludes_;
    bool excludes_need_path_ = false;
    std::vector<Folder> folders_;         // the folders being walked, outermost first
    std::string path_;                    // the innermost one's path as handed out
    NativePath native_;                   // ... as the system is given it
    std::string relative_;                // ... below the walk's folder, for --exclude
    std::unordered_set<FolderId, FolderIdHash> walked_; // every folder entered in this scan
    std::string walk_root_;               // the folder among the arguments being walked
    std::size_t walk_matched_ = 0;        // its files that --ext let through
    std::size_t walk_left_out_ = 0;       // and those it did not
    std::deque<Input> pending_;
    std::unique_ptr<NameList> list_;
    bool list_opened_ = false;
};

} // namespace aim::scan
