#include "inputs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "file_check.h"

namespace aim::scan {

namespace {

namespace fs = std::filesystem;

using host::reason_of;

std::string lower_case(std::string text)
{
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Input folder_problem(Input::Kind kind, const fs::path &folder, std::string problem)
{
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
        if (i != 0) joined += i + 1 == texts.size() ? " or " : ", ";
        joined += texts[i];
    }
    return joined;
}

} // namespace

std::string extension_suffix(std::string_view extension)
{
    std::string_view bare = extension;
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
    return "." + lower_case(std::string(bare));
}

bool has_extension(std::string_view name, const std::vector<std::string> &suffixes)
{
    for (const auto &suffix : suffixes) {
        if (name.size() <= suffix.size()) continue;
        const std::string_view ending = name.substr(name.size() - suffix.size());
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
        if (file == "-") {
            descriptor_ = 0;
            return;
        }
        // A FIFO is fine here (a list from a process substitution); a folder is not.
        const host::FileCheck check = host::check_file(file, false);
        std::error_code ignored;
        if (check.problem != host::FileProblem::none && !fs::is_fifo(fs::status(file, ignored))) {
            throw InputError(label_ + ": " + check.reason);
        }
#if defined(_WIN32)
        descriptor_ = ::_open(file.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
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
            const std::size_t end = buffer_.find(separator_, start_);
            if (end != std::string::npos) {
                std::string name = buffer_.substr(start_, end - start_);
                start_ = end + 1;
                if (auto kept = take(std::move(name))) return kept;
                continue;
            }
            if (at_end_) {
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
        buffer_.erase(0, start_);
        start_ = 0;
        if (buffer_.size() > kMaxName) {
            if (separator_ == '\n' && buffer_.find('\0') != std::string::npos) {
                throw nul_in_line(line_ + 1);
            }
            throw too_long(line_ + 1);
        }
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
            if (count == 0) {
                buffer_.resize(kept);
                at_end_ = true;
                return;
            }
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
    std::size_t start_ = 0;
    bool at_end_ = false;
    std::size_t line_ = 0; // names and empty lines taken so far
};

InputSource::InputSource(std::vector<std::string> arguments, InputOptions options)
    : arguments_(std::move(arguments)), options_(std::move(options))
{
    for (const auto &extension : options_.extensions) {
        extensions_.push_back(extension_suffix(extension));
    }
}

InputSource::~InputSource() = default;

bool InputSource::wanted(const fs::path &file) const
{
    if (extensions_.empty()) return true;
    return has_extension(file.filename().string(), extensions_);
}

std::optional<Input> InputSource::walk_ended()
{
    std::optional<Input> warning;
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
    walk_root_.clear();
    walk_matched_ = 0;
    walk_left_out_ = 0;
    return warning;
}

std::optional<Input> InputSource::enter(const fs::path &folder)
{
    std::error_code failed;
    fs::path real_path = fs::canonical(folder, failed);
    if (failed) {
        return folder_problem(Input::Kind::unreadable_folder, folder,
                              "cannot read the folder: " + reason_of(failed));
    }
    for (const auto &outer : folders_) {
        if (outer.real_path == real_path) {
            return folder_problem(Input::Kind::folder_loop, folder,
                                  "a link back to a folder that holds it; not followed again");
        }
    }
    fs::directory_iterator entries(folder, failed);
    if (failed) {
        return folder_problem(Input::Kind::unreadable_folder, folder,
                              "cannot read the folder: " + reason_of(failed));
    }
    folders_.push_back(Folder{std::move(entries), std::move(real_path)});
    return std::nullopt;
}

std::optional<Input> InputSource::next_in_folders()
{
    while (!folders_.empty()) {
        Folder &folder = folders_.back();
        if (folder.entries == fs::directory_iterator()) {
            folders_.pop_back();
            if (folders_.empty()) {
                if (auto warning = walk_ended()) return warning;
            }
            continue;
        }
        const fs::directory_entry entry = *folder.entries;
        std::error_code failed;
        folder.entries.increment(failed);
        if (failed) {
            // The rest of this folder cannot be listed; what was listed still counts.
            pending_.push_back(folder_problem(Input::Kind::unreadable_folder,
                                              entry.path().parent_path(),
                                              "cannot read the folder: " + reason_of(failed)));
            folder.entries = fs::directory_iterator();
        }
        std::error_code ignored;
        if (entry.is_directory(ignored)) {
            if (auto problem = enter(entry.path())) return problem;
            continue;
        }
        if (!wanted(entry.path())) {
            ++walk_left_out_;
            continue;
        }
        ++walk_matched_;
        Input input;
        input.name = entry.path().string();
        input.found = true;
        return input;
    }
    return std::nullopt;
}

std::optional<Input> InputSource::next_in_list()
{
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
            if (options_.walk_folders && fs::is_directory(argument, ignored)) {
                if (auto problem = enter(argument)) return problem;
                walk_root_ = argument;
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
