/*
 * Moves report rows in and the finished HTML out. read_rows splits a file or standard input into
 * lines and hands each to an ArchiveReport, turning a bad row into a ReportInputError, except an
 * unfinished last line, which only warns. report_from_files runs read_rows over every input into
 * one shared report, then renders the HTML once with a list of sources and a UTC stamp, and sends
 * it to a stream or, through write_report_file, to a file. LiveReport instead receives rows one at
 * a time during a scan and writes its file at finish.
 */
#include "report_files.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <system_error>

#include "printers.h"
#include "text_format.h"

namespace aim::report {

// A live report is fed aimhost's own rows: it must know every status they can have, in the
// summary's order (the status words are checked one by one in the tests).
static_assert(kStatusWords.size() == scan::kStatusCount,
              "the report's statuses are aimhost's");

namespace {

// A line longer than this is no row of aimhost's: reading stops there rather than holding it.
constexpr std::size_t kLineLimit = 256 * 1024 * 1024;

std::string reason_of(int error)
{
    // A zero errno, which a failed call need not set, becomes EIO so the message never reads as
    // success.
    return std::error_code(error != 0 ? error : EIO, std::generic_category()).message();
}

std::string shown_name(const std::string &file)
{
    if (file == "-") return "standard input";
    // As in every message to a person: control characters escaped, Windows paths as they are.
    std::string scratch;
    std::string shown;
    scan::append_escaped(shown, scan::utf8_of(file, scan::Encoding::name, scratch), false);
    return shown;
}

struct FileCloser {
    void operator()(std::FILE *file) const
    {
        // Standard input was not opened here, so only files this code opened are closed.
        if (file != stdin) std::fclose(file);
    }
};

} // namespace

void read_rows(const std::string &file, ArchiveReport &report, const WarningSink &warn)
{
    const std::string name = shown_name(file);
    // Cleared so the reason comes from this fopen and not from an earlier call.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> stream(file == "-" ? stdin : std::fopen(file.c_str(), "rb"));
    if (!stream) throw ReportInputError("cannot open " + name + ": " + reason_of(errno));

    std::size_t number = 0;
    const auto take = [&](std::string_view line, bool ended) {
        ++number;
        // Only one CR right before the LF is dropped, so CRLF files read like LF files.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        try {
            report.add_row(line);
        } catch (const RowError &failure) {
            // Only the final unterminated line reaches here with ended false; losing it is a
            // warning, while any other bad line ends the read.
            if (!ended) {
                warn(name + ": warning: line " + std::to_string(number) +
                     " has no line end and is no whole row (the scan was cut off?); left out");
                return;
            }
            throw ReportInputError(name + ": line " + std::to_string(number) +
                                   " is not a row of aimhost's JSON output: " + failure.what());
        }
    };

    std::string pending;
    std::string chunk(64 * 1024, '\0');
    for (;;) {
        errno = 0;
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), stream.get());
        // Zero bytes means end of file or a read error; ferror tells them apart.
        if (got == 0) {
            if (std::ferror(stream.get())) {
                throw ReportInputError("cannot read " + name + ": " + reason_of(errno));
            }
            break;
        }
        std::string_view data(chunk.data(), got);
        while (!data.empty()) {
            const auto end = data.find('\n');
            // The rest of the chunk has no newline, so it waits in pending: a chunk ending in
            // "abc" followed by one starting "def\n" yields the line "abcdef".
            if (end == std::string_view::npos) {
                pending.append(data);
                if (pending.size() > kLineLimit) {
                    throw ReportInputError(name + ": line " + std::to_string(number + 1) +
                                           " is longer than any row of aimhost's JSON output");
                }
                break;
            }
            if (pending.empty()) {
                take(data.substr(0, end), true);
            } else {
                pending.append(data.substr(0, end));
                take(pending, true);
                pending.clear();
            }
            data.remove_prefix(end + 1);
        }
    }
    if (!pending.empty()) take(pending, false);
}

void write_report_file(const std::string &path, std::string_view html)
{
    const std::string name = shown_name(path);
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw ReportOutputError("cannot write the report " + name + ": " + reason_of(errno));
    errno = 0;
    const std::size_t written = std::fwrite(html.data(), 1, html.size(), file);
    // A short write or stream error takes errno, or EIO when none was set; fclose still runs to
    // release the handle, and its own failure counts only when the write had none.
    int error = written != html.size() || std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    errno = 0;
    if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0) throw ReportOutputError("cannot write the report " + name + ": " + reason_of(error));
}

std::string utc_time_stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return std::string(text, length);
}

void report_from_files(const std::vector<std::string> &files, const std::string &path,
                       scan::Output &out)
{
    ArchiveReport report;
    std::string source;
    for (const auto &file : files) {
        read_rows(file, report,
                  [](const std::string &warning) { scan::write_error_line("aimhost: " + warning); });
        if (!source.empty()) source += ", ";
        std::string scratch;
        // Unlike shown_name, the names in the source are converted to UTF-8 but not escaped.
        source += file == "-" ? std::string("standard input")
                              : std::string(scan::utf8_of(file, scan::Encoding::name, scratch));
    }
    const std::string html = report.html(source, utc_time_stamp());
    // An empty path sends the HTML to out, flushed before returning.
    if (path.empty()) {
        out.write(html);
        out.flush();
    } else {
        write_report_file(path, html);
    }
}

std::string scan_source(std::string_view command, const std::vector<std::string> &arguments,
                        const std::string &files_from)
{
    std::string scratch;
    std::string source = "a scan of " + std::string(scan::utf8_of(command, scan::Encoding::windows1252, scratch));
    std::string joined;
    for (const auto &argument : arguments) {
        if (!joined.empty()) joined += ' ';
        joined += argument;
        // The report shows the start of it only.
        if (joined.size() > ArchiveReport::kTextLimit) break;
    }
    if (!joined.empty()) source += " over " + std::string(scan::utf8_of(joined, scan::Encoding::name, scratch));
    if (!files_from.empty()) {
        source += " and the files named in " +
                  std::string(scan::utf8_of(files_from, scan::Encoding::name, scratch));
    }
    return source;
}

void LiveReport::add_row(std::string_view row)
{
    if (row.empty()) return;
    // The trailing LF is removed so the report gets the row in the form read_rows passes, though a
    // CR is not stripped here.
    if (row.back() == '\n') row.remove_suffix(1);
    report_.add_row(row);
}

void LiveReport::finish(std::string_view source)
{
    write_report_file(path_, report_.html(source, utc_time_stamp()));
}

} // namespace aim::report
