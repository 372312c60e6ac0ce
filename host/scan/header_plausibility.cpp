/*
 * Checks the header values that the header reader left in a run's log, and adds warnings for
 * values that cannot be right. add_header_warnings first makes sure the reader ran with success,
 * either by itself or nested in another command. It then takes the last value of each tmpIMPORT_
 * variable and passes the eight views to implausible_header. That function parses the two dates,
 * checks them against the calendar, against each other and against today, and returns the warnings
 * in that order.
 */
#include "header_plausibility.h"

#include <ctime>

namespace aim::scan {

namespace {

constexpr std::string_view kHeaderReader = "read_kalvor_attribs";
constexpr const char *kHeaderNames[] = {"VERSION", "FORMAT", "DIM",   "BEZ",
                                        "CREATED", "MODID",  "ZEROX", "ZEROY"};
// These are the places of CREATED and MODID in kHeaderNames and HeaderValues. valid[] in
// implausible_header is indexed by i - kCreated, so kModified must stay kCreated + 1.
constexpr std::size_t kCreated = 4;
constexpr std::size_t kModified = 5;

constexpr const char *kMonthNames[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, because kDays has no other places; impossible_date checks the
    // month before calling this.
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// A date value as the reader formats it: exactly eight digits. Anything else is left alone
// (an empty value is a line that did not scan, which the reader documents).
bool read_date(std::string_view text, int &year, int &month, int &day)
{
    if (text.size() != 8) return false;
    int digits[8];
    for (std::size_t i = 0; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        digits[i] = text[i] - '0';
    }
    // Each field is read from fixed places, so "20240229" gives year 2024, month 2 and day 29.
    // Month and day are not range-checked here: a month 00 or 13 is left for impossible_date to
    // report.
    year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    month = digits[4] * 10 + digits[5];
    day = digits[6] * 10 + digits[7];
    return true;
}

// The warning about a date no calendar has, or nothing.
std::string impossible_date(const char *name, std::string_view text, int year, int month,
                            int day)
{
    const std::string prefix = std::string(kImplausibleHeader) + name + " " + std::string(text);
    if (month < 1 || month > 12) return prefix + " has no month " + std::to_string(month);
    const int last = days_in_month(year, month);
    if (day >= 1 && day <= last) return {};
    std::string why;
    // Examples: "20230229" gives "has no day 29 (2023 is no leap year)", "20240431" gives "(April
    // has 30 days)", "20240100" gives "(days count from 1)", and "20241301" gives "has no month
    // 13".
    if (month == 2 && day == 29) {
        why = std::to_string(year) + " is no leap year";
    } else if (day == 0) {
        why = "days count from 1";
    } else {
        why = std::string(kMonthNames[month - 1]) + " has " + std::to_string(last) + " days";
    }
    return prefix + " has no day " + std::to_string(day) + " (" + why + ")";
}

const std::string *last_value(const host::RunLog &log, std::string_view name)
{
    // Searches from the back, so a variable set more than once yields its last value.
    for (auto it = log.variables.rbegin(); it != log.variables.rend(); ++it) {
        if (it->name == name) return &it->value;
    }
    return nullptr;
}

bool header_was_read(const host::RunLog &log)
{
    // Only a run of the reader that ended with result 0 counts, whether it is the command itself
    // or one it nested. Without one, no header was read and nothing is checked.
    if (log.command == kHeaderReader && log.result == 0) return true;
    for (const auto &nested : log.nested) {
        if (nested.command == kHeaderReader && nested.result == 0) return true;
    }
    return false;
}

} // namespace

std::vector<std::string> implausible_header(const HeaderValues &values, int today)
{
    std::vector<std::string> warnings;
    bool all_empty = true;
    for (const auto value : values) all_empty = all_empty && value.empty();
    // An all-empty header gives this one warning and no other, since there are no dates left to
    // check.
    if (all_empty) {
        warnings.push_back(std::string(kImplausibleHeader) +
                           "all eight values are empty although line 1 holds the \"Kalvor "
                           "Drawing\" marker (line ends of CR alone? a first line too long?)");
        return warnings;
    }

    // A date that can be right, as yyyymmdd; 0 for none.
    int valid[2] = {0, 0};
    for (std::size_t i : {kCreated, kModified}) {
        int year = 0, month = 0, day = 0;
        if (!read_date(values[i], year, month, day)) continue;
        auto impossible = impossible_date(kHeaderNames[i], values[i], year, month, day);
        if (!impossible.empty()) {
            warnings.push_back(std::move(impossible));
            continue;
        }
        valid[i - kCreated] = year * 10000 + month * 100 + day;
    }
    // Dates as yyyymmdd integers sort like the dates themselves, because every field has fixed
    // places. 20240510 > 20240301 means May lies after March. Both dates must exist; a 0 leaves
    // this check out.
    if (valid[0] != 0 && valid[1] != 0 && valid[0] > valid[1]) {
        warnings.push_back(std::string(kImplausibleHeader) + "CREATED " +
                           std::string(values[kCreated]) + " lies after MODID " +
                           std::string(values[kModified]));
    }
    for (std::size_t i : {kCreated, kModified}) {
        // A 0 (no valid date) never exceeds a real today, so only dates that parsed and exist are
        // compared.
        if (valid[i - kCreated] > today) {
            warnings.push_back(std::string(kImplausibleHeader) + kHeaderNames[i] + " " +
                               std::string(values[i]) + " lies in the future");
        }
    }
    return warnings;
}

int local_today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections: 13 December 2026 gives
    // 20261213.
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

void add_header_warnings(RunResult &run)
{
    // The date is computed on the first call and kept, so every later run of this process compares
    // with that same day, even after midnight.
    static const int today = local_today();
    const host::RunLog &log = run.log;
    if (!header_was_read(log)) return;
    HeaderValues values;
    // A missing variable reads as an empty value. The empty string is static, so the view stays
    // valid after the loop.
    static const std::string kNone;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string *value = last_value(log, std::string("tmpIMPORT_") + kHeaderNames[i]);
        values[i] = value != nullptr ? std::string_view(*value) : std::string_view(kNone);
    }
    for (auto &warning : implausible_header(values, today)) run.warnings.push_back(std::move(warning));
}

} // namespace aim::scan
