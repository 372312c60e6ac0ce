/*
 * Turns the command line's arguments and an optional list file into a stream of inputs, one for
 * each next() call. Folder arguments are walked depth first with the system's own listing calls. A
 * stack of open folders records path lengths, so path_, native_ and relative_ can be cut back on
 * the way out, and folder identities in walked_ stop loops and repeats. Files are filtered by
 * --ext suffixes and --exclude globs, and warnings travel as inputs of their own through pending_.
 * NameList reads the list file last and lazily.
 */
#include "inputs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <cwctype>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "file_check.h"

namespace aim::scan {

namespace {

namespace fs = std::filesystem;

using host::reason_of;

std::string lower_case(std::string text)
{
    // Each char is cast to unsigned char first, because std::tolower takes only values an unsigned
    // char can hold.
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Input folder_problem(Input::Kind kind, const fs::path &folder, std::string problem)
{
    // Builds a folder's warning or failure as an Input marked found, so that it travels in the
    // same stream as the files.
    Input input;
    input.kind = kind;
    input.name = folder.string();
    input.found = true;
    input.problem = std::move(problem);
    return input;
}

std::string or_list(const std::vector<std::string> &texts)
{
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Commas go between all but the last pair, so {".nc", ".bak", ".x"} gives ".nc, .bak or
        // .x".
        if (i != 0) joined += i + 1 == texts.size() ? " or " : ", ";
        joined += texts[i];
    }
    return joined;
}

} // namespace

std::string extension_suffix(std::string_view extension)
{
    std::string_view bare = extension;
    // Only one leading "*." or "." is stripped. "*.NC" gives ".nc" and "nc.bak" gives ".nc.bak",
    // while "**.nc" keeps a '*' and is refused below.
    if (bare.substr(0, 2) == "*.") {
        bare.remove_prefix(2);
    } else if (bare.substr(0, 1) == ".") {
        bare.remove_prefix(1);
    }
    const auto refused = [&](const std::string &why) {
        return InputError("--ext '" + std::string(extension) + "': " + why);
    };
    if (bare.empty()) throw refused("no extension; give one such as nc, .nc, *.nc or nc.bak");
    if (bare.find_first_of("*?[") != std::string_view::npos) {
        throw refused("only a leading *. is understood, no other wildcard");
    }
    if (bare.find_first_of("/\\") != std::string_view::npos) {
        throw refused("an extension holds no path separator");
    }
    // The suffix is lower-cased so that has_extension can compare the name's lowered bytes against
    // it directly.
    return "." + lower_case(std::string(bare));
}

bool has_extension(std::string_view name, const std::vector<std::string> &suffixes)
{
    for (const auto &suffix : suffixes) {
        // The name must be longer than the suffix, so a file named just ".nc" does not count as
        // having that extension.
        if (name.size() <= suffix.size()) continue;
        const std::string_view ending = name.substr(name.size() - suffix.size());
        // Only the name's side is lowered, because the suffix is already lower case; "A.NC"
        // therefore matches ".nc".
        if (std::equal(ending.begin(), ending.end(), suffix.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
            return true;
        }
    }
    return false;
}

// A list of names, read with the system's own read() rather than a stream: a stream on
// standard input takes a failed read (a folder given as standard input, a closed descriptor,
// an I/O error) for the end of the list, and a list must never look shorter than it is.
class NameList {
public:
    // The limit on one name: far above any a file system takes, and it bounds the memory a
    // list without a single separator can take.
    static constexpr std::size_t kMaxName = std::size_t(1) << 20;

    NameList(const std::string &file, char separator)
        : separator_(separator), label_("--files-from " + (file == "-" ? "standard input" : file))
    {
        // Standard input is used as descriptor 0 and is not owned, so the destructor leaves it
        // open.
        if (file == "-") {
            descriptor_ = 0;
            return;
        }
        // A FIFO is fine here (a list from a process substitution); a folder is not.
        const host::FileCheck check = host::check_file(file, false);
        std::error_code ignored;
        // A problem from check_file is overlooked only for a FIFO. Any other problem, such as the
        // name being a folder, refuses the list before it is opened.
        if (check.problem != host::FileProblem::none && !fs::is_fifo(fs::status(file, ignored))) {
            throw InputError(label_ + ": " + check.reason);
        }
#if defined(_WIN32)
        descriptor_ = ::_open(file.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
        // open() is retried when a signal interrupts it, so EINTR alone never fails the list.
        do {
            descriptor_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        } while (descriptor_ < 0 && errno == EINTR);
#endif
        if (descriptor_ < 0) {
            throw InputError(label_ + ": cannot be opened: " +
                             reason_of(std::error_code(errno, std::generic_category())));
        }
        owned_ = true;
    }

    ~NameList()
    {
        if (!owned_) return;
#if defined(_WIN32)
        ::_close(descriptor_);
#else
        ::close(descriptor_);
#endif
    }

    NameList(const NameList &) = delete;
    NameList &operator=(const NameList &) = delete;

    // The next name that is not empty, or nothing at the end of the list.
    std::optional<std::string> next()
    {
        for (;;) {
            // Names are cut from buffer_ starting at start_. More is read only when no separator
            // is left, so a name split across two reads is joined first.
            const std::size_t end = buffer_.find(separator_, start_);
            if (end != std::string::npos) {
                std::string name = buffer_.substr(start_, end - start_);
                start_ = end + 1;
                if (auto kept = take(std::move(name))) return kept;
                continue;
            }
            if (at_end_) {
                // If nothing follows the last separator, the list is over.
                if (start_ == buffer_.size()) return std::nullopt;
                // The last name needs no separator after it.
                std::string name = buffer_.substr(start_);
                start_ = buffer_.size();
                if (auto kept = take(std::move(name))) return kept;
                return std::nullopt;
            }
            read_more();
        }
    }

private:
    // A name as read: counted, then checked; empty lines are skipped.
    std::optional<std::string> take(std::string name)
    {
        ++line_;
        // Only lists of lines strip a CR, so CRLF lists work, and only they refuse a NUL byte.
        // Empty pieces still count in line_, so a message names the same line a text editor shows.
        if (separator_ == '\n') {
            if (!name.empty() && name.back() == '\r') name.pop_back();
            if (name.find('\0') != std::string::npos) throw nul_in_line(line_);
        }
        if (name.size() > kMaxName) throw too_long(line_);
        if (name.empty()) return std::nullopt;
        return name;
    }

    InputError too_long(std::size_t line) const
    {
        return InputError(label_ + ": " + (separator_ == '\n' ? "line " : "name ") +
                          std::to_string(line) + " is longer than " + std::to_string(kMaxName) +
                          " bytes, which no file name is");
    }

    // Where in the list reading stands, for a message.
    std::string where() const
    {
        if (line_ == 0) return "at its start";
        return std::string("after ") + (separator_ == '\n' ? "line " : "name ") +
               std::to_string(line_);
    }

    InputError nul_in_line(std::size_t line) const
    {
        return InputError(label_ + ": line " + std::to_string(line) +
                          " holds a NUL byte: is it a list of names that end in NUL bytes " +
                          "(find -print0)? Those are read with -0");
    }

    void read_more()
    {
        // Drops the names already taken, so the buffer holds only the unfinished one. If that
        // alone passes kMaxName, the name under way (line_ + 1) is too long. A NUL byte in it
        // points instead to a list that should be read with -0.
        buffer_.erase(0, start_);
        start_ = 0;
        if (buffer_.size() > kMaxName) {
            if (separator_ == '\n' && buffer_.find('\0') != std::string::npos) {
                throw nul_in_line(line_ + 1);
            }
            throw too_long(line_ + 1);
        }
        // Reads at most 64 KiB per call. buffer_ is grown first and then shrunk to what arrived,
        // so its size always equals the bytes it holds.
        constexpr std::size_t kChunk = 64 * 1024;
        const std::size_t kept = buffer_.size();
        buffer_.resize(kept + kChunk);
        for (;;) {
#if defined(_WIN32)
            const int count = ::_read(descriptor_, &buffer_[kept], static_cast<unsigned>(kChunk));
#else
            const ssize_t count = ::read(descriptor_, &buffer_[kept], kChunk);
#endif
            if (count > 0) {
                buffer_.resize(kept + static_cast<std::size_t>(count));
                return;
            }
            // A read of 0 bytes is the end of the list. Only then is at_end_ set, so a failed read
            // never passes for the end.
            if (count == 0) {
                buffer_.resize(kept);
                at_end_ = true;
                return;
            }
            // Interrupted reads are retried. Any other failure keeps its errno for the message,
            // which says where in the list reading stood.
            if (errno == EINTR) continue;
            const int failure = errno;
            buffer_.resize(kept);
            throw InputError(label_ + ": reading the list failed " + where() + ": " +
                             reason_of(std::error_code(failure, std::generic_category())));
        }
    }

    const char separator_;
    const std::string label_;
    int descriptor_ = -1;
    bool owned_ = false;
    std::string buffer_;
    // start_ is where the next unread name begins in buffer_.
    std::size_t start_ = 0;
    bool at_end_ = false;
    std::size_t line_ = 0; // names and empty lines taken so far
};

// --exclude patterns.

namespace {

// One character of a pattern at `at` against `c`: a literal (after `\`), `?` or a set.
// Returns the position after it, or npos when `c` does not match.
std::size_t match_one(std::string_view pattern, std::size_t at, unsigned char c)
{
    const char p = pattern[at];
    // '?' stands for any one character except '/', so it never crosses from one folder into
    // another.
    if (p == '?') return c == '/' ? std::string_view::npos : at + 1;
    if (p == '\\' && at + 1 < pattern.size()) {
        return static_cast<unsigned char>(pattern[at + 1]) == c ? at + 2 : std::string_view::npos;
    }
    if (p == '[') {
        std::size_t i = at + 1;
        // In a set, '!' or '^' first negates it, a ']' first is a member, "a-z" is a range, and
        // '\' makes the next character literal, also at a range's end. For example, "[!a-c]"
        // matches 'd' but not 'b'.
        const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
        if (negated) ++i;
        bool in = false;
        bool first = true;
        while (i < pattern.size() && (first || pattern[i] != ']')) {
            first = false;
            unsigned char low = static_cast<unsigned char>(pattern[i]);
            if (low == '\\' && i + 1 < pattern.size()) low = static_cast<unsigned char>(pattern[++i]);
            unsigned char high = low;
            // A '-' just before the closing ']' makes no range: in "[a-]" both 'a' and '-' are
            // members.
            if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
                high = static_cast<unsigned char>(pattern[i + 2]);
                if (high == '\\' && i + 3 < pattern.size()) {
                    high = static_cast<unsigned char>(pattern[i + 3]);
                    ++i;
                }
                i += 2;
            }
            if (low <= c && c <= high) in = true;
            ++i;
        }
        // ExcludePattern refuses an unclosed set; here it is taken as a literal `[`.
        if (i >= pattern.size()) return c == '[' ? at + 1 : std::string_view::npos;
        // A set never matches '/', whether it is negated or not.
        return (in != negated && c != '/') ? i + 1 : std::string_view::npos;
    }
    return static_cast<unsigned char>(p) == c ? at + 1 : std::string_view::npos;
}

} // namespace

bool glob_matches(std::string_view pattern, std::string_view text)
{
    // matched[j]: the pattern up to where it stands matches the first j characters of the
    // text. One pass over the pattern, each step over the whole text: no backtracking, so
    // no pattern takes longer than its length times the text's.
    std::vector<char> matched(text.size() + 1, 0);
    std::vector<char> following(text.size() + 1, 0);
    matched[0] = 1;
    std::size_t at = 0;
    while (at < pattern.size()) {
        std::fill(following.begin(), following.end(), 0);
        if (pattern[at] == '*') {
            const bool across = at + 1 < pattern.size() && pattern[at + 1] == '*';
            std::size_t after = at + (across ? 2 : 1);
            while (after < pattern.size() && pattern[after] == '*') ++after;
            const bool whole_folders = across && after < pattern.size() && pattern[after] == '/' &&
                                       (at == 0 || pattern[at - 1] == '/');
            if (whole_folders) {
                // `**/`: nothing, or any path that ends with a `/`.
                ++after;
                bool any = false;
                for (std::size_t j = 0; j <= text.size(); ++j) {
                    following[j] = matched[j] || (any && text[j - 1] == '/');
                    if (matched[j]) any = true;
                }
            } else {
                for (std::size_t j = 0; j <= text.size(); ++j) {
                    // A star carries each reached position to the right one character at a time.
                    // It stops at a '/' unless it is a "**".
                    following[j] = matched[j] ||
                                   (j > 0 && following[j - 1] && (across || text[j - 1] != '/'));
                }
            }
            at = after;
        } else {
            std::size_t after = std::string_view::npos;
            // Only positions below the text's size are tried, because a pattern character needs a
            // text character. match_one returns the same next pattern place for every j, so
            // keeping the last one is enough.
            for (std::size_t j = 0; j < text.size(); ++j) {
                if (!matched[j]) continue;
                const std::size_t next = match_one(pattern, at, static_cast<unsigned char>(text[j]));
                if (next != std::string_view::npos) {
                    following[j + 1] = 1;
                    after = next;
                }
            }
            // No reached position could take this character, so nothing further can match. This
            // also makes an empty text fail against any pattern that is not all stars.
            if (after == std::string_view::npos) return false;
            at = after;
        }
        matched.swap(following);
    }
    return matched[text.size()] != 0;
}

ExcludePattern::ExcludePattern(std::string_view pattern)
{
    const auto refused = [&](const std::string &why) {
        return InputError("--exclude '" + std::string(pattern) + "': " + why);
    };
    std::string_view bare = pattern;
    // A trailing '/' limits the pattern to folders. A leading '/' or any '/' inside anchors it to
    // the path relative to the walked folder; otherwise only the entry's own name is compared.
    if (!bare.empty() && bare.back() == '/') {
        folders_only_ = true;
        bare.remove_suffix(1);
    }
    if (!bare.empty() && bare.front() == '/') {
        anchored_ = true;
        bare.remove_prefix(1);
    }
    if (bare.empty()) throw refused("an empty pattern; give a name such as build or *.bak");
    if (bare.find('/') != std::string_view::npos) anchored_ = true;
    // Refuses an unclosed set, reading sets the same way match_one does: escapes are skipped, and
    // a ']' right after "[" or "[!" is a member. So "[]]" is accepted and "[]" is refused.
    for (std::size_t i = 0; i < bare.size(); ++i) {
        if (bare[i] == '\\') {
            ++i;
        } else if (bare[i] == '[') {
            std::size_t j = i + 1;
            if (j < bare.size() && (bare[j] == '!' || bare[j] == '^')) ++j;
            if (j < bare.size() && bare[j] == ']') ++j;
            while (j < bare.size() && bare[j] != ']') j += bare[j] == '\\' ? 2 : 1;
            if (j >= bare.size()) throw refused("a [ without its ]; write \\[ for the character");
            i = j;
        }
    }
    pattern_ = std::string(bare);
}

bool ExcludePattern::matches(std::string_view name, std::string_view relative, bool folder) const
{
    if (folders_only_ && !folder) return false;
    return glob_matches(pattern_, anchored_ ? relative : name);
}

// The walk's system calls.

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

#if defined(_WIN32)

std::string narrow(const std::wstring &wide)
{
    return fs::path(wide).string();
}

// The system's own words for a failure, as the walk reports it.
std::string windows_reason(DWORD error)
{
    // Access denied gets a fixed wording. Other codes take the system's English message, which
    // loses its trailing line ends, spaces and full stop. Its first letter is lowered only when
    // the second letter is lower case, so an all-capital first word is kept.
    if (error == ERROR_ACCESS_DENIED) return "permission denied";
    wchar_t *text = nullptr;
    // FormatMessageW allocates the text itself; it is freed with LocalFree whether or not a length
    // came back.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    if (message.empty()) return "system error " + std::to_string(error);
    if (message.size() > 1 && iswupper(message[0]) && iswlower(message[1])) {
        message[0] = static_cast<wchar_t>(towlower(message[0]));
    }
    return narrow(message);
}

// The \\?\ form of a folder named on the command line: absolute, backslashes, no `.` or
// `..`, and exempt from the 260-character limit.
std::wstring extended_path(const std::string &folder)
{
    std::error_code failed;
    // If absolute() fails, the name is kept as given. "C:\scans\" becomes "\\?\C:\scans" and
    // "\\srv\d" becomes "\\?\UNC\srv\d". A root such as "C:\" keeps its backslash, because
    // trimming stops at three characters.
    std::wstring path = fs::absolute(fs::path(folder), failed).native();
    if (failed) path = fs::path(folder).native();
    if (path.rfind(L"\\\\?\\", 0) == 0) return path;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

// The identity of what `path` names, links followed; the reason when there is none.
std::optional<std::string> identity(const std::wstring &path, std::uint64_t &device,
                                    std::uint64_t &index, bool *is_folder = nullptr)
{
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder. Without
    // FILE_FLAG_OPEN_REPARSE_POINT, links are followed to their target.
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return windows_reason(::GetLastError());
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = ::GetFileInformationByHandle(file, &information) != 0;
    // The error is taken before CloseHandle, which could set another one.
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!known) return windows_reason(error);
    device = information.dwVolumeSerialNumber;
    // The volume serial number and the 64-bit file index together name one file or folder, as
    // st_dev and st_ino do on POSIX.
    index = (std::uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    if (is_folder != nullptr) {
        *is_folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    return std::nullopt;
}

#endif

} // namespace

InputSource::InputSource(std::vector<std::string> arguments, InputOptions options)
    : arguments_(std::move(arguments)), options_(std::move(options))
{
    // A bad --ext or --exclude throws InputError here, before any input is produced.
    for (const auto &extension : options_.extensions) {
        extensions_.push_back(extension_suffix(extension));
    }
    for (const auto &pattern : options_.excludes) {
        excludes_.emplace_back(pattern);
        // excluded() builds the relative path only when some pattern asks for it.
        if (excludes_.back().needs_path()) excludes_need_path_ = true;
    }
}

InputSource::~InputSource() = default;

bool InputSource::wanted(const std::string &file) const
{
    if (extensions_.empty()) return true;
    return has_extension(file, extensions_);
}

bool InputSource::excluded(const Entry &entry) const
{
    if (excludes_.empty()) return false;
    std::string relative;
    if (excludes_need_path_) {
        // relative_ is the current folder below the walk root, and is empty at the root. "sub" and
        // "y.nc" give "sub/y.nc".
        relative = relative_;
        if (!relative.empty()) relative += '/';
        relative += entry.name;
    }
    for (const auto &pattern : excludes_) {
        if (pattern.matches(entry.name, relative, entry.folder)) return true;
    }
    return false;
}

std::optional<Input> InputSource::walk_ended()
{
    std::optional<Input> warning;
    // Only with --ext is a walk that matched no file reported, together with how many files the
    // extension left out; excluded entries are not counted. A count of 3 gives "; 3 other files
    // were left out".
    if (!extensions_.empty() && walk_matched_ == 0) {
        warning = folder_problem(
            Input::Kind::nothing_matched, walk_root_,
            "no file in this folder or below has the extension " + or_list(extensions_) +
                " (--ext)" +
                (walk_left_out_ == 0 ? std::string("; it holds no file at all")
                                     : "; " + std::to_string(walk_left_out_) +
                                           (walk_left_out_ == 1 ? " other file was"
                                                                : " other files were") +
                                           " left out"));
    }
    // The counters belong to one walked argument and are reset for the next one.
    walk_root_.clear();
    walk_matched_ = 0;
    walk_left_out_ = 0;
    return warning;
}

void InputSource::cut_back()
{
    // The innermost open folder's recorded lengths are those of path_, native_ and relative_ when
    // they named it. Cutting back to them drops any deeper name appended after it. With no folder
    // open, all three are cleared.
    if (folders_.empty()) {
        path_.clear();
        native_.clear();
        relative_.clear();
        return;
    }
    const Folder &folder = folders_.back();
    path_.resize(folder.path_length);
    native_.resize(folder.native_length);
    relative_.resize(folder.relative_length);
}

std::optional<Input> InputSource::enter()
{
    // On any failure, the folder's name, which the caller already appended, is cut off again
    // before returning.
    const auto unreadable = [&](const std::string &reason) {
        Input problem = folder_problem(Input::Kind::unreadable_folder, path_,
                                       "cannot read the folder: " + reason);
        cut_back();
        return problem;
    };
    Folder folder;
    std::vector<Entry> &entries = folder.entries;
#if defined(_WIN32)
    if (auto reason = identity(native_, folder.id.device, folder.id.index)) {
        return unreadable(*reason);
    }
#else
    DIR *listing = nullptr;
    // opendir is retried on EINTR. The identity then comes from fstat on the opened listing, so it
    // belongs to the folder that is actually read.
    do {
        listing = ::opendir(native_.c_str());
    } while (listing == nullptr && errno == EINTR);
    if (listing == nullptr) {
        return unreadable(reason_of(std::error_code(errno, std::generic_category())));
    }
    struct stat status {};
    if (::fstat(::dirfd(listing), &status) != 0) {
        const int failure = errno;
        ::closedir(listing);
        return unreadable(reason_of(std::error_code(failure, std::generic_category())));
    }
    folder.id.device = static_cast<std::uint64_t>(status.st_dev);
    folder.id.index = static_cast<std::uint64_t>(status.st_ino);
#endif
    // Each folder is walked only once per scan, as told by its device and index. If the id is on
    // the open stack, the walk has come back into an ancestor; otherwise the folder was walked
    // before by another path.
    if (!walked_.insert(folder.id).second) {
#if !defined(_WIN32)
        ::closedir(listing);
#endif
        Input warning;
        const auto ancestor = std::find_if(folders_.begin(), folders_.end(),
                                           [&](const Folder &outer) { return outer.id == folder.id; });
        if (ancestor != folders_.end()) {
            warning = folder_problem(Input::Kind::folder_loop, path_,
                                     "leads back to " + path_.substr(0, ancestor->path_length) +
                                         ", a folder that holds it (a loop through a link or a "
                                         "mount); not walked again");
        } else {
            warning = folder_problem(Input::Kind::repeated_folder, path_,
                                     "the same folder as one already walked in this scan, "
                                     "reached another way (a link, a mount or a folder named "
                                     "twice); not walked again");
        }
        cut_back();
        return warning;
    }

#if defined(_WIN32)
    // A \\?\ path is taken as it is: no doubled backslash (a drive's root ends in one).
    const std::wstring pattern = native_ + (native_.back() == L'\\' ? L"*" : L"\\*");
    WIN32_FIND_DATAW found{};
    const HANDLE listing = ::FindFirstFileW(pattern.c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // ERROR_FILE_NOT_FOUND means there is nothing to list, so the folder is kept with no
        // entries.
        if (error != ERROR_FILE_NOT_FOUND) return unreadable(windows_reason(error));
    } else {
        for (;;) {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") {
                Entry entry;
                entry.native_name = name;
                entry.folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                bool keep = true;
                // Symbolic links and junctions; other reparse points (files kept in the
                // cloud, deduplicated files) are the files and folders they stand for.
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                    (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                     found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
                    keep = options_.follow_links;
                    if (keep) {
                        std::uint64_t device = 0;
                        std::uint64_t index = 0;
                        bool is_folder = false;
                        // A link that leads nowhere is handed on as a file: its run says so.
                        const std::wstring target =
                            native_ + (native_.back() == L'\\' ? L"" : L"\\") + name;
                        entry.folder = !identity(target, device, index, &is_folder) && is_folder;
                    }
                }
                if (keep) {
                    entry.name = narrow(name);
                    entries.push_back(std::move(entry));
                }
            }
            // Any failure other than the end stops the listing. The entries read so far are kept,
            // and the failure is reported when the folder is left.
            if (!::FindNextFileW(listing, &found)) {
                const DWORD error = ::GetLastError();
                if (error != ERROR_NO_MORE_FILES) folder.read_problem = windows_reason(error);
                break;
            }
        }
        ::FindClose(listing);
    }
#else
    const int descriptor = ::dirfd(listing);
    for (;;) {
        // errno is cleared before each readdir, because a null return means either the end or a
        // failure, and only errno tells them apart.
        errno = 0;
        const dirent *found = ::readdir(listing);
        if (found == nullptr) {
            if (errno != 0) {
                folder.read_problem =
                    reason_of(std::error_code(errno, std::generic_category()));
            }
            break;
        }
        const char *name = found->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        Entry entry;
        entry.name = name;
        unsigned char type = found->d_type;
        // When the listing gives no type, fstatat fills it in without following links. If that
        // fails too, the entry is taken for a file.
        if (type == DT_UNKNOWN) {
            struct stat look {};
            if (::fstatat(descriptor, name, &look, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISDIR(look.st_mode) ? DT_DIR : S_ISLNK(look.st_mode) ? DT_LNK : DT_REG;
            }
        }
        // Links are left out unless they are followed. A followed link is a folder only if its
        // target is one, which fstatat finds when called without AT_SYMLINK_NOFOLLOW.
        if (type == DT_LNK) {
            if (!options_.follow_links) continue;
            // A link that leads nowhere is handed on as a file: its run says so.
            struct stat look {};
            entry.folder = ::fstatat(descriptor, name, &look, 0) == 0 && S_ISDIR(look.st_mode);
        } else {
            entry.folder = type == DT_DIR;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(listing);
#endif

    if (options_.sort) {
        // Byte order of the whole paths: a folder's name sorts as if followed by the
        // separator, so that "a.nc" comes before the files of "a".
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
            const std::size_t common = std::min(a.name.size(), b.name.size());
            const int compared = std::memcmp(a.name.data(), b.name.data(), common);
            if (compared != 0) return compared < 0;
            const auto after = [&](const Entry &entry) -> int {
                if (entry.name.size() > common) return static_cast<unsigned char>(entry.name[common]);
                // On POSIX, folder "a" gives '/' (47) after the common part, file "a.nc" gives '.'
                // (46) and file "a" gives -1. The order is therefore file "a", then "a.nc", then
                // folder "a".
                return entry.folder ? static_cast<unsigned char>(kSeparator) : -1;
            };
            return after(a) < after(b);
        });
    }
    // The lengths are recorded while the strings name this folder, so cut_back can return to them.
    folder.path_length = path_.size();
    folder.native_length = native_.size();
    folder.relative_length = relative_.size();
    folders_.push_back(std::move(folder));
    return std::nullopt;
}

std::optional<Input> InputSource::next_in_folders()
{
    while (!folders_.empty()) {
        Folder &folder = folders_.back();
        // When a folder is finished, its read failure, if any, is returned first. Popping it and
        // cutting back returns the paths to the outer folder. When the stack empties, the root's
        // walk_ended warning goes to pending_, and returning nullopt lets next() deliver it.
        if (folder.next == folder.entries.size()) {
            std::optional<Input> problem;
            if (!folder.read_problem.empty()) {
                // The rest of this folder could not be listed; what was listed still counts.
                problem = folder_problem(Input::Kind::unreadable_folder, path_,
                                         "cannot read the folder: " + folder.read_problem);
            }
            folders_.pop_back();
            cut_back();
            if (folders_.empty()) {
                if (auto warning = walk_ended()) pending_.push_back(std::move(*warning));
            }
            if (problem) return problem;
            if (!pending_.empty()) return std::nullopt;
            continue;
        }
        Entry &entry = folder.entries[folder.next++];
        // depth counts the open folders, the root being 1. With max_depth 1, only the root's own
        // files are taken and no subfolder; max_depth 0 sets no limit.
        const std::size_t depth = folders_.size();
        if (excluded(entry)) continue;
        if (entry.folder) {
            if (options_.max_depth != 0 && depth >= options_.max_depth) continue;
            // No separator is added after one that is already there. On Windows, none is added
            // after '/' or a drive's ':' either.
            if (!path_.empty() && path_.back() != kSeparator
#if defined(_WIN32)
                && path_.back() != '/' && path_.back() != ':'
#endif
            ) {
                path_ += kSeparator;
            }
            path_ += entry.name;
#if defined(_WIN32)
            if (native_.back() != L'\\') native_ += L'\\';
            native_ += entry.native_name;
#else
            if (!native_.empty() && native_.back() != '/') native_ += '/';
            native_ += entry.name;
#endif
            if (!relative_.empty()) relative_ += '/';
            relative_ += entry.name;
            // The name is released now, because the entries vector lives on until the whole folder
            // is done.
            std::string().swap(entry.name); // handed out: no longer needed
            if (auto problem = enter()) return problem;
            continue;
        }
        if (!wanted(entry.name)) {
            // Files that --ext leaves out are counted, so walk_ended can say how many there were.
            ++walk_left_out_;
            continue;
        }
        ++walk_matched_;
        Input input;
        input.name = path_;
        if (!input.name.empty() && input.name.back() != kSeparator
#if defined(_WIN32)
            && input.name.back() != '/' && input.name.back() != ':'
#endif
        ) {
            input.name += kSeparator;
        }
        input.name += entry.name;
        input.found = true;
        std::string().swap(entry.name);
        return input;
    }
    return std::nullopt;
}

std::optional<Input> InputSource::next_in_list()
{
    // The list is opened on first use, and only once. After its end, list_ is reset, which closes
    // the file, and every later call gives nothing.
    if (!list_opened_) {
        list_opened_ = true;
        if (options_.list_file.empty()) return std::nullopt;
        list_ = std::make_unique<NameList>(options_.list_file, options_.list_separator);
    }
    if (!list_) return std::nullopt;
    if (auto name = list_->next()) {
        Input input;
        input.name = std::move(*name);
        input.found = true;
        return input;
    }
    list_.reset();
    return std::nullopt;
}

std::optional<Input> InputSource::next()
{
    for (;;) {
        // Inputs come in this order: queued warnings, then the walk under way, then the next
        // argument. The list is read only after every argument is used.
        if (!pending_.empty()) {
            Input input = std::move(pending_.front());
            pending_.pop_front();
            return input;
        }
        if (auto found = next_in_folders()) return found;
        if (!pending_.empty()) continue;
        if (next_argument_ < arguments_.size()) {
            const std::string &argument = arguments_[next_argument_++];
            std::error_code ignored;
            // An argument that is not a folder, or whose status cannot be read, is handed on as it
            // is, without setting found.
            if (options_.walk_folders && fs::is_directory(argument, ignored)) {
                walk_root_ = argument;
                path_ = argument;
#if defined(_WIN32)
                native_ = extended_path(argument);
#else
                native_ = argument;
#endif
                relative_.clear();
                // A root that cannot be entered, or was walked already, gives its problem at once.
                // walk_root_ is cleared because no walk was started.
                if (auto problem = enter()) {
                    walk_root_.clear();
                    return problem;
                }
                continue;
            }
            Input input;
            input.name = argument;
            return input;
        }
        return next_in_list();
    }
}

} // namespace aim::scan
