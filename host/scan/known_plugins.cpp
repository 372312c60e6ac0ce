/*
 * Gives meaning to the header reader's results and lists the CSV columns a known command sets,
 * including the fields a definition file names for a --record scan's record. header_reader_verdict
 * looks at the file itself to tell an empty file, an unreadable file and a plain failure apart.
 * one_time_setup builds the set-up run's argument. definition_columns then reads the file that run
 * set, line by line.
 */
#include "known_plugins.h"

#include <algorithm>
#include <fstream>

#include "expansion.h"
#include "file_check.h"
#include "runner.h"

namespace aim::scan::known {

namespace {

// The header reader's result for a file without its marker in line 1.
constexpr int32_t kNoMarker = 1;
constexpr std::string_view kHeaderPrefix = "tmpIMPORT_";
constexpr const char *kHeaderFields[] = {"VERSION", "FORMAT", "DIM",   "BEZ",
                                         "CREATED", "MODID",  "ZEROX", "ZEROY"};

// Each of the eight fields becomes the variable tmpIMPORT_FIELD; with_prefix only picks the title,
// e.g. VERSION or tmpIMPORT_VERSION.
std::vector<Column> header_columns(bool with_prefix)
{
    std::vector<Column> columns;
    for (const char *field : kHeaderFields) {
        const std::string variable = std::string(kHeaderPrefix) + field;
        columns.push_back(Column{with_prefix ? variable : std::string(field), "", variable});
    }
    return columns;
}

// Title and name are the same string, and the empty record marks a variable column.
std::vector<Column> variable_columns(std::initializer_list<const char *> names)
{
    std::vector<Column> columns;
    for (const char *name : names) columns.push_back(Column{name, "", name});
    return columns;
}

} // namespace

std::optional<Verdict> header_reader_verdict(const std::string &file, int32_t result)
{
    if (result == 0) return std::nullopt;
    if (result == kNoMarker) {
        // The empty-file wording is used only when the check finds no problem and size zero; a
        // failed check keeps the plain reason.
        const host::FileCheck check = host::check_file(file, false);
        if (check.problem == host::FileProblem::none && check.size == 0) {
            return Verdict{Status::not_a_drawing,
                           "an empty file, so no \"Kalvor Drawing\" marker in line 1"};
        }
        return Verdict{Status::not_a_drawing, "no \"Kalvor Drawing\" marker in line 1"};
    }
    // For any other nonzero result, a problem the host finds is the reason given. Only a file that
    // looks fine is reported as a failed command, e.g. "read_kalvor_attribs returned 3: the file
    // cannot be read".
    const host::FileCheck check = host::check_file(file);
    if (check.problem != host::FileProblem::none) {
        return Verdict{status_of(check.problem), check.reason};
    }
    return Verdict{Status::command_failed, std::string(kHeaderReader) + " returned " +
                                               std::to_string(result) +
                                               ": the file cannot be read"};
}

std::optional<std::vector<Column>> documented_columns(std::string_view command)
{
    // The header reader's columns go without their common prefix, as they always have.
    if (command == kHeaderReader) return header_columns(false);
    // The command's own two variables come first, then the eight header variables with their
    // prefix: ten columns.
    if (command == kRecordCommand) {
        auto columns = variable_columns({"ImportFile", "ImportName"});
        const auto header = header_columns(true);
        columns.insert(columns.end(), header.begin(), header.end());
        return columns;
    }
    if (command == "zezu_get_znr") return variable_columns({"tmp_ZNUMMER", "tmp_ZINDEX"});
    if (command == "rev_get_filename") return variable_columns({"tmp_result"});
    return std::nullopt;
}

std::optional<OneTimeSetup> one_time_setup(std::string_view command, const std::string &record)
{
    // The argument is the record and a space, so the file name part is empty.
    if (command != kRecordCommand || record.empty()) return std::nullopt;
    return OneTimeSetup{record + ' ', "IMPORTFILE", "the definition file of " +
                                                        std::string(kRecordCommand)};
}

std::vector<Column> definition_columns(std::string_view file, const std::string &record)
{
    std::string path(file);
#if !defined(_WIN32)
    // The plug-in reads a path written with backslashes as one with slashes.
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    std::vector<Column> columns;
    const host::FileCheck check = host::check_file(path);
    if (check.problem != host::FileProblem::none) return columns;
    std::ifstream in(path, std::ios::binary);
    // The record is the first word; with no space, find gives npos and substr keeps the whole
    // string, e.g. "PART x.dat" gives PART.
    const std::string name = record.substr(0, record.find(' '));
    // Line by line, so that a definition file of any size costs the memory of its longest line.
    for (std::string text; std::getline(in, text);) {
        const auto end_of_file = text.find('\x1A');
        if (end_of_file != std::string::npos) text.resize(end_of_file);
        std::string_view line(text);
        // A trailing CR is dropped only from a line that ended in LF. It stays when 0x1A cut the
        // line, or on a last line without LF, where getline sets eof.
        if (!line.empty() && line.back() == '\r' && end_of_file == std::string::npos &&
            !in.eof()) {
            line.remove_suffix(1);
        }
        // Empty and comment lines are skipped, but a 0x1A in them still ends the loop below.
        if (!line.empty() && line[0] != '#' && line[0] != ';' && line[0] != ',') {
            if (const auto field = host::split_assignment(line)) {
                const std::string field_name(field->name);
                // A field named twice keeps only its first column, since each column here holds
                // the bare field name.
                const bool known =
                    std::any_of(columns.begin(), columns.end(),
                                [&](const Column &column) { return column.name == field_name; });
                if (!known) columns.push_back(Column{name + "." + field_name, name, field_name});
            }
        }
        if (end_of_file != std::string::npos) break;
    }
    return columns;
}

} // namespace aim::scan::known
