// One line of aimhost's JSON Lines output read back: the members a report needs, checked to be
// of the kinds aimhost writes. The parser is nlohmann's, driven event by event (SAX), so a row
// costs no tree of its own: the texts land in buffers that are reused from row to row.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace aim::report {

struct Row {
    struct Field {
        std::string name;
        std::string value;
        bool has_name = false;
        bool has_value = false;
    };
    struct Record {
        std::string name;
        bool has_name = false;
        bool has_fields = false;
        std::vector<Field> fields; // the first `field_count` are this row's
        std::size_t field_count = 0;
    };
    struct Variable {
        std::string name;
        std::string value;
    };

    std::string file;
    std::string command;
    std::string status;
    std::string error;   // empty when null
    std::vector<Variable> variables; // the first `variable_count` are this row's
    std::size_t variable_count = 0;
    std::vector<Record> records;     // the first `record_count` are this row's
    std::size_t record_count = 0;
    std::vector<std::string> warnings; // the first `warning_count` are this row's
    std::size_t warning_count = 0;

    // The value of the variable `name` (the last one given), or null.
    const std::string *variable(std::string_view name) const;
};

class RowReader {
public:
    // Reads `line` into the row returned, valid until the next call. Throws RowError (see
    // archive_report.h) when the line is not a row of aimhost's JSON output.
    const Row &read(std::string_view line);

private:
    Row row_;
};

} // namespace aim::report
