// What aimhost knows of the two plug-ins it is made for, kalvor (the drawing header reader) and
// lorvanto (the record import), beyond what any plug-in says of itself: the plug-ins loaded by
// default, the command --record runs, what the header reader's results mean, which variables
// the commands set (the CSV output's columns), and lorvanto's one-time set-up. Everything else
// in aimhost treats a plug-in as any plug-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"
#include "run_result.h"

namespace aim::scan::known {

// The plug-ins loaded when none are named: those built next to aimhost.
inline constexpr const char *kDefaultPlugins[] = {"kalvor", "lorvanto"};
// What --record runs unless a command is named; its argument is "RECORD FILE".
inline constexpr std::string_view kRecordCommand = "KLV_ReadFileAttributes";
// kalvor's header reader, which the record import has the host run for it.
inline constexpr std::string_view kHeaderReader = "read_kalvor_attribs";

struct Verdict {
    Status status;
    std::string reason; // UTF-8
};

// What the header reader's `result` for `file` means, from its documented results and the
// host's own look at the file; nothing for a result that is no failure.
std::optional<Verdict> header_reader_verdict(const std::string &file, int32_t result);

// A column of the CSV output: a variable (record empty) or a record's field.
struct Column {
    std::string title;  // as the header line gives it (Windows-1252, as the names are)
    std::string record; // empty for a variable
    std::string name;   // the variable's or the field's
};

// The variables `command` is documented to set, as CSV columns, in the order it sets them;
// nothing for a command the host knows nothing of.
std::optional<std::vector<Column>> documented_columns(std::string_view command);

// A plug-in's set-up that only its first run does, and the run that does it before a scan so
// that no row of the scan depends on which file came first.
struct OneTimeSetup {
    std::string argument;        // what the set-up run is given
    std::string shown_variable;  // what it sets that the scan shows once, not in a row
    std::string shown_as;        // how that is named to the person
};

// lorvanto looks its definition file up once per process, on its first run, and only that run
// sets IMPORTFILE; afterwards every run reads the file it found. For a --record scan with its
// command, the set-up run is one with an empty file name: it finds the definition file (and
// then fails, as there is no drawing to read).
std::optional<OneTimeSetup> one_time_setup(std::string_view command, const std::string &record);

// The fields the definition file `file` (the value the set-up run set, a path as the plug-in
// reads it) gives the record of --record `record`, as CSV columns RECORD.FIELD, each once, in
// the order of the file. The file is read as lorvanto reads it: lines end in LF or CR LF, a
// byte 0x1A ends the file, a line beginning with '#', ';' or ',' is a comment, and a field is
// named before the first '='. Nothing when it cannot be read (every run then fails the same
// way, and says why).
std::vector<Column> definition_columns(std::string_view file, const std::string &record);

} // namespace aim::scan::known
