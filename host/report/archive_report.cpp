#include "archive_report.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace aim::report {

namespace {

using nlohmann::json;

constexpr std::string_view kHeaderPrefix = "tmpIMPORT_";

const json *member(const json &row, const char *name)
{
    const auto found = row.find(name);
    return found == row.end() ? nullptr : &*found;
}

// The member `name` of `row`, which must be of the kind `is` tells.
const json &required(const json &row, const char *name, bool (json::*is)() const noexcept,
                     const char *kind, bool null_allowed = false)
{
    const json *value = member(row, name);
    if (value == nullptr) throw RowError(std::string("no \"") + name + "\" member");
    if (!((*value).*is)() && !(null_allowed && value->is_null())) {
        throw RowError(std::string("\"") + name + "\" is not " + kind);
    }
    return *value;
}

std::string folder_of(std::string_view file)
{
    const auto slash = file.find_last_of("/\\");
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return std::string(file.substr(0, 1));
    return std::string(file.substr(0, slash));
}

const std::string *string_member(const json &object, const std::string &name)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string *>();
}

void tally_year(ArchiveReport::YearTally &tally, const std::string *value)
{
    if (value == nullptr || value->empty()) {
        ++tally.empty;
        return;
    }
    if (value->size() != 8 ||
        !std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        ++tally.other;
        return;
    }
    const int year = ((*value)[0] - '0') * 1000 + ((*value)[1] - '0') * 100 +
                     ((*value)[2] - '0') * 10 + ((*value)[3] - '0');
    ++tally.by_year[static_cast<std::size_t>(year)];
    ++tally.dated;
}

} // namespace

WarningKind warning_kind(std::string_view warning)
{
    if (warning.rfind("implausible header: ", 0) == 0) return WarningKind::implausible_header;
    if (warning.rfind("$(", 0) == 0 &&
        warning.find(" names no host or environment variable") != std::string_view::npos) {
        return WarningKind::unresolved_reference;
    }
    if (warning.find(" is set twice in this run") != std::string_view::npos) {
        return WarningKind::set_twice;
    }
    if (warning.find(": a line that is not FIELD=VALUE") != std::string_view::npos) {
        return WarningKind::not_an_assignment;
    }
    return WarningKind::other;
}

std::string_view warning_kind_title(WarningKind kind)
{
    switch (kind) {
    case WarningKind::unresolved_reference: return "A $(NAME) that names no variable";
    case WarningKind::implausible_header: return "Implausible headers";
    case WarningKind::set_twice: return "A variable or field set twice";
    case WarningKind::not_an_assignment: return "A record line that is not FIELD=VALUE";
    case WarningKind::other: return "Other warnings";
    }
    return "Other warnings";
}

std::string cut_text(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) return std::string(text);
    std::size_t end = limit;
    // Back to the start of a UTF-8 character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "\xE2\x80\xA6";
}

ArchiveReport::ArchiveReport()
    : reasons_(kReasonsCounted), failing_folders_(kFoldersCounted), formats_(kValuesCounted),
      dimensions_(kValuesCounted), versions_(kValuesCounted)
{
}

std::size_t ArchiveReport::count_of(std::string_view status) const
{
    for (std::size_t i = 0; i < kStatusWords.size(); ++i) {
        if (kStatusWords[i] == status) return by_status_[i];
    }
    return 0;
}

void ArchiveReport::add_row(std::string_view line)
{
    json row;
    try {
        row = json::parse(line.begin(), line.end());
    } catch (const json::parse_error &failure) {
        std::string why = failure.what();
        const auto bracket = why.find("] ");
        if (why.rfind("[json.exception", 0) == 0 && bracket != std::string::npos) {
            why.erase(0, bracket + 2);
        }
        throw RowError("not JSON: " + why);
    }
    if (!row.is_object()) throw RowError("not a JSON object");

    // Everything is checked before anything is counted.
    const auto &file = required(row, "file", &json::is_string, "a text").get_ref<const std::string &>();
    const auto &command =
        required(row, "command", &json::is_string, "a text").get_ref<const std::string &>();
    required(row, "argument", &json::is_string, "a text", true);
    const auto &status =
        required(row, "status", &json::is_string, "a text").get_ref<const std::string &>();
    const auto word = std::find(kStatusWords.begin(), kStatusWords.end(), status);
    if (word == kStatusWords.end()) throw RowError("\"status\" is no status of aimhost's");
    const json &error = required(row, "error", &json::is_string, "a text or null", true);
    required(row, "result", &json::is_number_integer, "a whole number or null", true);
    const json &variables = required(row, "variables", &json::is_object, "an object");
    for (const auto &value : variables) {
        if (!value.is_string()) throw RowError("a variable's value is not a text");
    }
    required(row, "messages", &json::is_array, "an array");
    const json &records = required(row, "records", &json::is_array, "an array");
    for (const auto &record : records) {
        if (!record.is_object() || !record.contains("name") || !record["name"].is_string() ||
            !record.contains("fields") || !record["fields"].is_array()) {
            throw RowError("a record is not an object with \"name\" and \"fields\"");
        }
        for (const auto &field : record["fields"]) {
            if (!field.is_object() || !field.contains("name") || !field["name"].is_string() ||
                !field.contains("value") || !field["value"].is_string()) {
                throw RowError("a record field is not an object with \"name\" and \"value\"");
            }
        }
    }
    required(row, "errors", &json::is_array, "an array");
    const json &warnings = required(row, "warnings", &json::is_array, "an array");
    for (const auto &warning : warnings) {
        if (!warning.is_string()) throw RowError("a warning is not a text");
    }

    ++rows_;
    const auto status_index = static_cast<std::size_t>(word - kStatusWords.begin());
    ++by_status_[status_index];
    if (std::find(commands_.begin(), commands_.end(), command) == commands_.end()) {
        if (commands_.size() < kCommandsNamed) {
            commands_.push_back(cut_text(command, kTextLimit));
        } else {
            more_commands_ = true;
        }
    }

    const bool ok = status_index == 0;
    if (!ok) {
        const std::string reason = error.is_string() ? error.get<std::string>() : std::string();
        reasons_.add(status + '\t' + cut_text(reason, kTextLimit));
        failing_folders_.add(cut_text(folder_of(file), kTextLimit));
        if (failures_.size() < kFailuresListed) {
            failures_.push_back(
                Failure{cut_text(file, kTextLimit), status, cut_text(reason, kTextLimit)});
        } else {
            ++failures_not_listed_;
        }
    }

    if (!warnings.empty()) ++runs_with_warnings_;
    std::array<bool, kWarningKindCount> kinds_seen{};
    for (const auto &warning : warnings) {
        const auto &text = warning.get_ref<const std::string &>();
        const auto kind = static_cast<std::size_t>(warning_kind(text));
        WarningTally &tally = warning_kinds_[kind];
        ++tally.count;
        if (!kinds_seen[kind]) ++tally.runs;
        kinds_seen[kind] = true;
        if (tally.examples.size() < kExamplesPerWarningKind) {
            tally.examples.push_back(Example{cut_text(file, kTextLimit), cut_text(text, kTextLimit)});
        }
        ++warnings_;
    }

    if (!ok) return;
    const std::string *format = string_member(variables, std::string(kHeaderPrefix) + "FORMAT");
    if (format != nullptr) {
        ++headers_;
        const auto value_of = [&](const char *name) {
            return string_member(variables, std::string(kHeaderPrefix) + name);
        };
        const auto tally = [&](TopCounts &counts, const std::string *value) {
            counts.add(value == nullptr ? std::string_view() : cut_text(*value, kTextLimit));
        };
        tally(formats_, format);
        tally(dimensions_, value_of("DIM"));
        tally(versions_, value_of("VERSION"));
        tally_year(created_, value_of("CREATED"));
        tally_year(modified_, value_of("MODID"));
    }
    if (!records.empty()) {
        ++record_runs_;
        for (const auto &record : records) {
            const auto &name = record["name"].get_ref<const std::string &>();
            for (const auto &field : record["fields"]) {
                const std::string key =
                    cut_text(name + "." + field["name"].get<std::string>(), kTextLimit);
                auto found = fields_.find(key);
                if (found == fields_.end()) {
                    if (fields_.size() >= kFieldsCounted) {
                        ++fields_not_told_apart_;
                        continue;
                    }
                    found = fields_.emplace(key, FieldTally{}).first;
                }
                ++found->second.present;
                if (field["value"].get_ref<const std::string &>().empty()) ++found->second.empty;
            }
        }
    }
}

} // namespace aim::report
