// read_kalvor_attribs fed arbitrary drawing file contents.
//
// Every input is written to a file and read by the exported command, named the host's way with
// a backslash; the same bytes also go through the core from memory in one-byte chunks and in
// chunks of the real size. All three must agree, and the result must be what the header format
// says, checked against a reading of the lines worked out here independently:
//  - result 0 exactly when line 1 holds the marker within its first 99 bytes, else result 1;
//  - result 1 sends nothing; result 0 sends exactly eight assignments, in order, each with
//    the options NORECINFO and nothing else;
//  - a text value is its own line's first 98 bytes up to any NUL; a date is empty or eight
//    digits; a coordinate is empty or digits, a full stop and six digits, and Y only with X.
// The 64 KiB read budget lies beyond any input the fuzzer makes, so the core is also run with
// a budget that ends inside the input (placed by its last byte): the line the budget cuts, and
// every line after it, give empty values, and the chunking still does not matter.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drawing_header.h"
#include "fuzz_support.h"
#include "host_interface.h"
#include "plugin_exports.h"
#include "recording_host.h"
#include "temp_dir.h"
#include "text_file.h"

namespace {

using aim::fuzz::check;

constexpr const char *kNames[] = {"tmpIMPORT_VERSION", "tmpIMPORT_FORMAT", "tmpIMPORT_DIM",
                                  "tmpIMPORT_BEZ",     "tmpIMPORT_CREATED", "tmpIMPORT_MODID",
                                  "tmpIMPORT_ZEROX",   "tmpIMPORT_ZEROY"};

bool all_digits(std::string_view text)
{
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_date_value(std::string_view value)
{
    return value.empty() || (value.size() == 8 && all_digits(value));
}

bool is_coordinate_value(std::string_view value)
{
    if (value.empty()) return true;
    if (value.front() == '-') value.remove_prefix(1);
    const std::size_t point = value.find('.');
    return point != std::string_view::npos && point > 0 && all_digits(value.substr(0, point)) &&
           value.size() - point - 1 == 6 && all_digits(value.substr(point + 1));
}

// The assignments the core builds from `bytes` read in chunks of `chunk_size` within
// `budget`; nullopt when it finds no drawing.
std::optional<std::vector<std::string>> core_assignments(
    std::string_view bytes, std::size_t chunk_size,
    std::uint64_t budget = kalvor::kHeaderByteBudget)
{
    aim::MemorySource source(bytes);
    aim::TextReader reader(source, chunk_size, budget);
    const std::optional<kalvor::DrawingHeader> header = kalvor::read_drawing_header(reader);
    if (!header) return std::nullopt;
    std::vector<std::string> assignments;
    for (const kalvor::Assignment &assignment : kalvor::header_assignments(*header)) {
        assignments.emplace_back(assignment.view());
    }
    return assignments;
}

// The value of assignment `index`: the text after its name and '='.
std::string_view value_of(const std::vector<std::string> &assignments, std::size_t index)
{
    const std::size_t name_length = std::string_view(kNames[index]).size();
    return std::string_view(assignments[index]).substr(name_length + 1);
}

// The core with a budget that ends inside the input, so that the file goes on past it.
void check_cut_by_budget(std::string_view bytes)
{
    if (bytes.empty()) return;
    const std::size_t budget =
        bytes.size() - 1 - static_cast<unsigned char>(bytes.back()) % bytes.size();
    const std::string_view read = bytes.substr(0, budget);
    const std::vector<std::string> lines = aim::fuzz::text_lines(read);
    // The last line read is cut when its end was not seen: no LF closes it and no 0x1A ends
    // the text within the budget or right at it.
    const bool cut = !read.empty() && read.back() != '\n' &&
                     read.find('\x1A') == std::string_view::npos && bytes[budget] != '\x1A';
    const std::size_t whole_lines = lines.size() - (cut && !lines.empty() ? 1 : 0);
    const bool is_drawing =
        !lines.empty() && lines[0].substr(0, kalvor::kMarkerWindow).find("Kalvor Drawing") !=
                              std::string::npos;

    const auto sent = core_assignments(bytes, kalvor::kHeaderChunkSize, budget);
    check(sent == core_assignments(bytes, 1, budget),
          "a header cut by the budget reads differently in one-byte chunks");
    check(sent.has_value() == is_drawing, "the marker is found where it is not, or missed");
    if (!sent) return;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string line = i + 1 < whole_lines ? lines[i + 1] : std::string();
        check(value_of(*sent, i) == aim::fuzz::as_c_text(line.substr(0, kalvor::kTextValueLimit)),
              "a text value is not the first 98 bytes of its own whole line");
    }
    // Line 6 gives the creation date, line 7 the second date, line 8 the zero point.
    for (const std::size_t i : {4, 5, 6, 7}) {
        const std::size_t line = i < 6 ? i + 1 : 7;
        if (line >= whole_lines) check(value_of(*sent, i).empty(), "a value from a cut line");
    }
}

aim::test::TempDir &scratch()
{
    static aim::test::TempDir folder;
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);

    // The lines as the format defines them, within the part of the file that is read at all.
    const std::vector<std::string> lines =
        aim::fuzz::text_lines(bytes.substr(0, kalvor::kHeaderByteBudget));
    const bool is_drawing =
        !lines.empty() && lines[0].substr(0, kalvor::kMarkerWindow).find("Kalvor Drawing") !=
                              std::string::npos;

    // The core from memory: the chunking must not matter.
    const auto whole = core_assignments(bytes, kalvor::kHeaderChunkSize);
    check(whole == core_assignments(bytes, 1), "the header reads differently in one-byte chunks");
    check(whole.has_value() == is_drawing, "the marker is found where it is not, or missed");

    const std::vector<std::string> sent = whole ? *whole : std::vector<std::string>();
    check_cut_by_budget(bytes);

    // The exported command on a real file: the same result and exactly the same assignments.
    scratch().write("drawing.nc", bytes);
    const std::string host_path = scratch().path().string() + "\\drawing.nc";
    aim::test::RecordingHost host;
    const int32_t result = read_kalvor_attribs(host.context(), host_path.c_str());
    check(host.host_slots_untouched(), "a host slot was written");
    check(result == (is_drawing ? 0 : 1), "the result is not 0 with the marker, 1 without");
    check(host.calls().size() == sent.size(), "the command sends other assignments");
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const aim::test::HostCall &call = host.calls()[i];
        check(call.target == AIM_TARGET_ENVIRONMENT, "assignment to another target");
        check(call.options == "NORECINFO", "assignment without NORECINFO");
        check(call.text == sent[i], "the command sends another assignment");
    }

    if (!is_drawing) return 0;
    check(sent.size() == 8, "a header read must send exactly eight assignments");
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::string prefix = std::string(kNames[i]) + "=";
        check(sent[i].compare(0, prefix.size(), prefix) == 0,
              "assignments out of order or misnamed");
        check(sent[i].find('\0') == std::string::npos, "an assignment holds a NUL");
    }
    const auto value = [&](std::size_t i) { return value_of(sent, i); };
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string line = i + 1 < lines.size() ? lines[i + 1] : std::string();
        check(value(i) == aim::fuzz::as_c_text(line.substr(0, kalvor::kTextValueLimit)),
              "a text value is not the first 98 bytes of its own line");
    }
    check(is_date_value(value(4)) && is_date_value(value(5)), "malformed date value");
    check(is_coordinate_value(value(6)) && is_coordinate_value(value(7)),
          "malformed coordinate value");
    check(value(7).empty() || !value(6).empty(), "Y published without X");
    return 0;
}
