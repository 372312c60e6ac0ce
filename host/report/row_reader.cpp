/*
 * Parses one JSON Lines row into a reused Row with nlohmann's SAX interface, so no JSON tree is
 * built. Handler keeps a stack of Places to know where each event lands: top-level keys are
 * matched to Member values and checked for kind, while variables, warnings, records and their
 * fields are copied into Row's vectors, and unknown members are walked as skipped. Each known
 * member that appears sets a bit in seen. RowReader::read resets the row's counts, runs the parse,
 * and throws RowError with the handler's first failure or with the first member whose bit is
 * missing.
 */
#include "row_reader.h"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive_report.h"

namespace aim::report {

namespace {

using nlohmann::json;

// The members of a row, each once; a bit each in `seen`.
enum Member : unsigned {
    // kOther shares the value kMemberCount and stands for any unlisted key; it is past the end of
    // both name tables, so it must never index them.
    kFile, kCommand, kArgument, kStatus, kError, kResult, kVariables, kMessages, kRecords,
    kErrors, kWarnings, kMemberCount, kOther = kMemberCount
};
// Both tables are indexed by Member, so their order must match the enumerators.
constexpr const char *kMemberNames[] = {"file",      "command",  "argument", "status",
                                        "error",     "result",   "variables", "messages",
                                        "records",   "errors",   "warnings"};
// What each member must be, as the error says it.
constexpr const char *kMemberKinds[] = {"a text",    "a text",   "a text or null", "a text",
                                        "a text or null", "a whole number or null", "an object",
                                        "an array",  "an array", "an array", "an array"};

Member member_of(std::string_view key)
{
    for (unsigned i = 0; i < kMemberCount; ++i) {
        if (key == kMemberNames[i]) return static_cast<Member>(i);
    }
    return kOther;
}

// Where in a row the parser is.
enum class Place { top, variables, texts, records, record, fields, field, skipped };

// Each event returns false to stop the parse at once, with the reason left in failure.
class Handler : public nlohmann::json_sax<json> {
public:
    explicit Handler(Row &row) : row_(row) {}

    std::string failure;
    // Bit i is set once member i has appeared with an acceptable kind.
    unsigned seen = 0;

    bool null() override { return scalar(Kind::null, {}); }
    bool boolean(bool) override { return scalar(Kind::other, {}); }
    bool number_integer(number_integer_t) override { return scalar(Kind::integer, {}); }
    bool number_unsigned(number_unsigned_t) override { return scalar(Kind::integer, {}); }
    bool number_float(number_float_t, const string_t &) override { return scalar(Kind::other, {}); }
    bool string(string_t &text) override { return scalar(Kind::text, text); }
    bool binary(binary_t &) override { return scalar(Kind::other, {}); }

    bool start_object(std::size_t) override
    {
        // The first object opened is the row itself; anything else at the outermost level fails in
        // start_array or scalar.
        if (places_.empty()) return enter(Place::top);
        switch (places_.back()) {
        case Place::top:
            if (member_ == kVariables) return enter(Place::variables);
            return member_ == kOther ? enter(Place::skipped) : wrong_member();
        case Place::records:
            // Row's vectors only grow: slots past the count are reused from earlier rows, so each
            // slot's flags and field_count are reset here rather than relying on construction.
            if (row_.records.size() == row_.record_count) row_.records.emplace_back();
            {
                Row::Record &record = row_.records[row_.record_count++];
                record.has_name = record.has_fields = false;
                record.field_count = 0;
            }
            return enter(Place::record);
        case Place::fields: {
            Row::Record &record = row_.records[row_.record_count - 1];
            if (record.fields.size() == record.field_count) record.fields.emplace_back();
            Row::Field &field = record.fields[record.field_count++];
            field.has_name = field.has_value = false;
            return enter(Place::field);
        }
        case Place::record:
        case Place::field:
            // Inside a record or field, unknown keys may hold any object, but the known keys never
            // may.
            if (key_ == "name" || key_ == "fields" || key_ == "value") return wrong_in_record();
            return enter(Place::skipped);
        case Place::skipped: return enter(Place::skipped);
        case Place::variables:
        case Place::texts: return wrong_element();
        }
        return false;
    }

    bool end_object() override { return leave(); }

    bool start_array(std::size_t) override
    {
        if (places_.empty()) return fail("not a JSON object");
        switch (places_.back()) {
        case Place::top:
            // texts_ remembers which of the three text arrays is open, for its error message and
            // so that only warnings are kept.
            if (member_ == kMessages || member_ == kErrors || member_ == kWarnings) {
                texts_ = member_;
                return enter(Place::texts);
            }
            if (member_ == kRecords) return enter(Place::records);
            return member_ == kOther ? enter(Place::skipped) : wrong_member();
        case Place::record:
            if (key_ == "fields") {
                row_.records[row_.record_count - 1].has_fields = true;
                return enter(Place::fields);
            }
            if (key_ == "name") return wrong_in_record();
            return enter(Place::skipped); // "ignored", and whatever a later aimhost adds
        case Place::field:
            if (key_ == "name" || key_ == "value") return wrong_in_record();
            return enter(Place::skipped);
        case Place::skipped: return enter(Place::skipped);
        case Place::records:
        case Place::fields: return wrong_in_record();
        case Place::variables:
        case Place::texts: return wrong_element();
        }
        return false;
    }

    bool end_array() override { return leave(); }

    bool key(string_t &name) override
    {
        // Keys of the row pick member_; keys at any deeper level, skipped ones included, overwrite
        // key_, which the next scalar or container consults.
        if (places_.back() == Place::top) {
            member_ = member_of(name);
        } else {
            key_.assign(name);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) override
    {
        std::string why = error.what();
        const auto bracket = why.find("] ");
        // nlohmann's messages begin with a bracketed exception id followed by a space; it is cut
        // so only the description remains.
        if (why.rfind("[json.exception", 0) == 0 && bracket != std::string::npos) {
            why.erase(0, bracket + 2);
        }
        return fail("not JSON: " + why);
    }

private:
    enum class Kind { null, integer, text, other };

    bool scalar(Kind kind, std::string_view text)
    {
        if (places_.empty()) return fail("not a JSON object");
        switch (places_.back()) {
        case Place::top: return top_member(kind, text);
        case Place::variables:
            if (kind != Kind::text) return fail("a variable's value is not a text");
            // Variables are stored in order, duplicates included.
            if (row_.variables.size() == row_.variable_count) row_.variables.emplace_back();
            row_.variables[row_.variable_count].name.assign(key_);
            row_.variables[row_.variable_count++].value.assign(text);
            return true;
        case Place::texts:
            if (kind != Kind::text) return wrong_element();
            // Messages and errors are checked to be texts but not kept.
            if (texts_ == kWarnings) {
                if (row_.warnings.size() == row_.warning_count) row_.warnings.emplace_back();
                row_.warnings[row_.warning_count++].assign(text);
            }
            return true;
        case Place::record: {
            Row::Record &record = row_.records[row_.record_count - 1];
            if (key_ == "name") {
                if (kind != Kind::text) return wrong_in_record();
                record.name.assign(text);
                record.has_name = true;
            } else if (key_ == "fields") {
                return wrong_in_record();
            }
            return true;
        }
        case Place::field: {
            Row::Field &field = row_.records[row_.record_count - 1].fields
                                    [row_.records[row_.record_count - 1].field_count - 1];
            if (key_ == "name" || key_ == "value") {
                if (kind != Kind::text) return wrong_in_record();
                (key_ == "name" ? field.name : field.value).assign(text);
                (key_ == "name" ? field.has_name : field.has_value) = true;
            }
            return true;
        }
        case Place::records:
        case Place::fields: return wrong_in_record();
        case Place::skipped: return true;
        }
        return false;
    }

    bool top_member(Kind kind, std::string_view text)
    {
        if (member_ == kOther) return true;
        bool fits = false;
        switch (member_) {
        // Only file, command, status and error are stored; argument and result are checked for
        // kind and dropped.
        case kFile: fits = kind == Kind::text; if (fits) row_.file.assign(text); break;
        case kCommand: fits = kind == Kind::text; if (fits) row_.command.assign(text); break;
        case kStatus: fits = kind == Kind::text; if (fits) row_.status.assign(text); break;
        case kArgument: fits = kind == Kind::text || kind == Kind::null; break;
        case kError:
            fits = kind == Kind::text || kind == Kind::null;
            // A null error gives the empty view, so row_.error ends empty.
            row_.error.assign(text);
            break;
        case kResult: fits = kind == Kind::integer || kind == Kind::null; break;
        // Members that need an object or array land here when given a scalar, leaving fits false.
        default: break;
        }
        if (!fits) return wrong_member();
        seen |= 1u << member_;
        return true;
    }

    bool enter(Place place)
    {
        // A known member's object or array counts as present as soon as it opens; its contents are
        // checked as they arrive.
        if (!places_.empty() && places_.back() == Place::top && member_ != kOther) {
            seen |= 1u << member_;
        }
        places_.push_back(place);
        return true;
    }

    bool leave()
    {
        const Place left = places_.back();
        places_.pop_back();
        // The record or field just closed must have had its required keys: {"name":"a"} inside
        // records fails here because has_fields stayed false.
        if (left == Place::record) {
            const Row::Record &record = row_.records[row_.record_count - 1];
            if (!record.has_name || !record.has_fields) {
                return fail("a record is not an object with \"name\" and \"fields\"");
            }
        } else if (left == Place::field) {
            const Row::Record &record = row_.records[row_.record_count - 1];
            const Row::Field &field = record.fields[record.field_count - 1];
            // After the pop the back is fields, so wrong_in_record gives the field message.
            if (!field.has_name || !field.has_value) return wrong_in_record();
        }
        return true;
    }

    bool wrong_member()
    {
        return fail(std::string("\"") + kMemberNames[member_] + "\" is not " + kMemberKinds[member_]);
    }
    bool wrong_element()
    {
        if (places_.back() == Place::variables) return fail("a variable's value is not a text");
        if (texts_ == kWarnings) return fail("a warning is not a text");
        return fail(std::string("\"") + kMemberNames[texts_] + "\" holds something else than texts");
    }
    bool wrong_in_record()
    {
        if (places_.back() == Place::records || places_.back() == Place::record) {
            return fail("a record is not an object with \"name\" and \"fields\"");
        }
        return fail("a record field is not an object with \"name\" and \"value\"");
    }
    bool fail(std::string why)
    {
        // Later failures do not overwrite the first, which is the one read reports.
        if (failure.empty()) failure = std::move(why);
        return false;
    }

    Row &row_;
    std::vector<Place> places_;
    Member member_ = kOther; // the member of the row whose value comes next
    Member texts_ = kOther;  // the member whose array of texts is being read
    std::string key_;        // the key in a record, a field or the variables
};

} // namespace

const std::string *Row::variable(std::string_view name) const
{
    // Searched from the last stored variable back, so of two with one name the later wins; null
    // when none matches.
    for (std::size_t i = variable_count; i-- > 0;) {
        if (variables[i].name == name) return &variables[i].value;
    }
    return nullptr;
}

const Row &RowReader::read(std::string_view line)
{
    // Counts, not vectors, are reset, so storage from the previous row is reused; file, command
    // and status need no reset since a row lacking any of them throws below.
    row_.error.clear();
    row_.variable_count = row_.record_count = row_.warning_count = 0;
    Handler handler(row_);
    const bool parsed = json::sax_parse(line.begin(), line.end(), &handler);
    // If the handler gave no reason, the row is reported as plain "not JSON".
    if (!parsed) throw RowError(handler.failure.empty() ? "not JSON" : handler.failure);
    // Checked in Member order, so the first missing member is named: a row without "status" throws
    // no "status" member.
    for (unsigned i = 0; i < kMemberCount; ++i) {
        if ((handler.seen & (1u << i)) == 0) {
            throw RowError(std::string("no \"") + kMemberNames[i] + "\" member");
        }
    }
    // The reference stays valid, but its contents change at the next read.
    return row_;
}

} // namespace aim::report
