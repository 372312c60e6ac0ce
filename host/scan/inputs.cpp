#include "inputs.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <system_error>

#include "file_check.h"

namespace aim::scan {

namespace {

namespace fs = std::filesystem;

std::string lower_case(std::string text)
{
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string reason_of(const std::error_code &error)
{
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return "permission denied";
    }
    return error.message();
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

} // namespace

InputSource::InputSource(std::vector<std::string> arguments, InputOptions options)
    : arguments_(std::move(arguments)), options_(std::move(options))
{
    for (const auto &extension : options_.extensions) {
        std::string wanted = lower_case(extension);
        if (wanted.empty() || wanted.front() != '.') wanted.insert(wanted.begin(), '.');
        extensions_.push_back(std::move(wanted));
    }
}

InputSource::~InputSource() = default;

bool InputSource::wanted(const fs::path &file) const
{
    if (extensions_.empty()) return true;
    const std::string extension = lower_case(file.extension().string());
    return std::find(extensions_.begin(), extensions_.end(), extension) != extensions_.end();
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
        if (!wanted(entry.path())) continue;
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
        if (options_.list_file == "-") {
            list_ = &std::cin;
        } else {
            // A FIFO is fine here (a list from a process substitution); a folder is not.
            const host::FileCheck check = host::check_file(options_.list_file, false);
            if (check.problem != host::FileProblem::none &&
                !fs::is_fifo(fs::status(options_.list_file))) {
                throw InputError("--files-from " + options_.list_file + ": " + check.reason);
            }
            list_file_.open(options_.list_file, std::ios::binary);
            if (!list_file_) {
                throw InputError("--files-from " + options_.list_file + ": cannot be opened");
            }
            list_ = &list_file_;
        }
    }
    if (list_ == nullptr) return std::nullopt;
    std::string name;
    while (std::getline(*list_, name, options_.list_separator)) {
        if (options_.list_separator == '\n' && !name.empty() && name.back() == '\r') {
            name.pop_back();
        }
        if (name.empty()) continue;
        Input input;
        input.name = std::move(name);
        input.found = true;
        return input;
    }
    if (list_->bad()) {
        const std::string which = options_.list_file == "-" ? "standard input" : options_.list_file;
        throw InputError("--files-from " + which + ": reading the list failed");
    }
    list_ = nullptr;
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
