/*
 * Folds scan rows into the bounded aggregates of an ArchiveReport. add_row parses a line through
 * the report's RowReader and checks its status against kStatusWords. It then updates the status
 * counts, the named commands, the failure reasons and folders, and the warning tallies. For ok
 * rows only, it also updates header values, years and record-field tallies. Every stored text
 * first passes through cut_text, so no kept string is longer than kTextLimit bytes plus the
 * appended mark.
 */
#include "archive_report.h"

#include <algorithm>


namespace aim::report {

namespace {

// Both slash kinds split the path. "a/b/c" gives "a/b", and "/c" gives "/" so the root keeps a
// name. A bare name gives ".".
std::string folder_of(std::string_view file)
{
    const auto slash = file.find_last_of("/\\");
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return std::string(file.substr(0, 1));
    return std::string(file.substr(0, slash));
}

void tally_year(ArchiveReport::YearTally &tally, const std::string *value)
{
    // A missing variable and an empty value are both counted as empty.
    if (value == nullptr || value->empty()) {
        ++tally.empty;
        return;
    }
    if (value->size() != 8 ||
        !std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        ++tally.other;
        return;
    }
    // Only the first four digits are used: "12345678" counts in year 1234. Four digits keep the
    // index within the 10000 slots of by_year.
    const int year = ((*value)[0] - '0') * 1000 + ((*value)[1] - '0') * 100 +
                     ((*value)[2] - '0') * 10 + ((*value)[3] - '0');
    ++tally.by_year[static_cast<std::size_t>(year)];
    ++tally.dated;
}

} // namespace

WarningKind warning_kind(std::string_view warning)
{
    // rfind at position 0 tests for a prefix. The tests run in this order and the first match
    // wins, so a warning that fits several patterns gets the earliest kind.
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

// Each TopCounts gets its capacity from the class constants. Memory therefore stays bounded
// however many distinct texts arrive.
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
    const Row &row = reader_.read(line);
    const auto word = std::find(kStatusWords.begin(), kStatusWords.end(), row.status);
    // The status is checked before any counter changes. A line refused here leaves every tally as
    // it was.
    if (word == kStatusWords.end()) throw RowError("\"status\" is no status of aimhost's");

    ++rows_;
    const auto status_index = static_cast<std::size_t>(word - kStatusWords.begin());
    ++by_status_[status_index];
    // Distinct command texts are kept up to kCommandsNamed. Any further new one only sets
    // more_commands_.
    if (std::find(commands_.begin(), commands_.end(), row.command) == commands_.end()) {
        if (commands_.size() < kCommandsNamed) {
            commands_.push_back(cut_text(row.command, kTextLimit));
        } else {
            more_commands_ = true;
        }
    }

    // Index 0 of kStatusWords is "ok", and every other status counts as a failure.
    const bool ok = status_index == 0;
    if (!ok) {
        // The reason key joins status and error with a tab. The HTML writer splits on that tab to
        // show them in two columns.
        reasons_.add(row.status + '\t' + cut_text(row.error, kTextLimit));
        failing_folders_.add(cut_text(folder_of(row.file), kTextLimit));
        if (failures_.size() < kFailuresListed) {
            failures_.push_back(Failure{cut_text(row.file, kTextLimit), row.status,
                                        cut_text(row.error, kTextLimit)});
        } else {
            ++failures_not_listed_;
        }
    }

    if (row.warning_count != 0) ++runs_with_warnings_;
    // Per-row flags make tally.runs grow once per row, however many warnings of that kind the row
    // carries. For example, three set-twice warnings in one row add 3 to count and 1 to runs.
    std::array<bool, kWarningKindCount> kinds_seen{};
    for (std::size_t i = 0; i < row.warning_count; ++i) {
        const std::string &text = row.warnings[i];
        const auto kind = static_cast<std::size_t>(warning_kind(text));
        WarningTally &tally = warning_kinds_[kind];
        ++tally.count;
        if (!kinds_seen[kind]) ++tally.runs;
        kinds_seen[kind] = true;
        if (tally.examples.size() < kExamplesPerWarningKind) {
            tally.examples.push_back(Example{cut_text(row.file, kTextLimit), cut_text(text, kTextLimit)});
        }
        ++warnings_;
    }

    if (!ok) return;
    // Header tallies require tmpIMPORT_FORMAT. The other variables, when absent, are tallied as an
    // empty value.
    const std::string *format = row.variable("tmpIMPORT_FORMAT");
    if (format != nullptr) {
        ++headers_;
        const auto tally = [&](TopCounts &counts, const std::string *value) {
            counts.add(value == nullptr ? std::string_view() : cut_text(*value, kTextLimit));
        };
        tally(formats_, format);
        tally(dimensions_, row.variable("tmpIMPORT_DIM"));
        tally(versions_, row.variable("tmpIMPORT_VERSION"));
        tally_year(created_, row.variable("tmpIMPORT_CREATED"));
        tally_year(modified_, row.variable("tmpIMPORT_MODID"));
    }
    if (row.record_count != 0) {
        ++record_runs_;
        std::string key;
        for (std::size_t r = 0; r < row.record_count; ++r) {
            const Row::Record &record = row.records[r];
            for (std::size_t f = 0; f < record.field_count; ++f) {
                const Row::Field &field = record.fields[f];
                key = cut_text(record.name + "." + field.name, kTextLimit);
                auto found = fields_.find(key);
                if (found == fields_.end()) {
                    // Once kFieldsCounted keys exist, a new key is only counted in
                    // fields_not_told_apart_. Keys already present keep counting.
                    if (fields_.size() >= kFieldsCounted) {
                        ++fields_not_told_apart_;
                        continue;
                    }
                    found = fields_.emplace(key, FieldTally{}).first;
                }
                ++found->second.present;
                if (field.value.empty()) ++found->second.empty;
            }
        }
    }
}

} // namespace aim::report
