// The line reader shared by the plug-ins: text-mode rules, chunk boundaries, keep limits and the
// byte budget, on bytes held in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "text_file.h"

namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// Every line the reader yields until it reports the end.
Lines read_all(aim::TextReader &reader)
{
    Lines lines;
    // Each view is copied into an owned string before the next call, so the collected lines do not
    // depend on what the view points at afterwards.
    std::string_view line;
    while (reader.next_line(line)) lines.emplace_back(line);
    return lines;
}

// Joins two line lists, for expected results such as one line followed by 300 empty ones.
Lines operator+(Lines first, const Lines &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct LineCase {
    const char *name;
    std::string bytes;
    Lines expected;
    // SIZE_MAX passes the largest possible limit, so keep cuts no line. A smaller value hands out
    // at most that many bytes of a line and skips the rest, as in "keep cuts the line, the rest is
    // skipped".
    std::size_t keep = SIZE_MAX;
    // The cases show that bytes past the budget count as absent: no lines, no 0x1A and no NUL from
    // them.
    std::uint64_t budget = aim::TextReader::kUnlimited;
    // Only the last line may be reported cut; expect_lines requires false for every earlier one.
    bool last_cut = false; // line_cut() after the last line
};

// The line cases, each read at every chunk size, with a buffer of the reader's own and with
// one lent by the caller. A NUL byte is seen (nul_seen()) exactly when a line holds one, and
// no later than that line is handed out.
const std::vector<LineCase> &line_cases()
{
    // In these cases last_cut is set only where the budget ends the text while more bytes follow;
    // a cut by keep alone leaves line_cut() false. Budget 8 over "line1\nline2\n" covers
    // "line1\nli", so the second line is "li" and is cut. Budget 7 takes all of "abc\ndef", so
    // "def" is not cut. With "abc\ndefg" the 'g' lies past the budget, so "def" is cut.
    static const std::vector<LineCase> cases = {
        {"LF", "one\ntwo\n", {"one", "two"}},
        {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
        {"mixed LF and CR LF", "one\r\ntwo\nthree\r\n", {"one", "two", "three"}},
        {"lone CR stays in the line", "a\rb\n", {"a\rb"}},
        {"CR CR LF keeps the first CR", "a\r\r\nb\n", {"a\r", "b"}},
        {"CR at the very end stays", "a\r", {"a\r"}},
        {"CR LF at a chunk edge", "ab\r\ncd\r\nef\r\n", {"ab", "cd", "ef"}},
        {"LF CR is a line end and a CR", "a\n\rb\n", {"a", "\rb"}},
        {"0x1A mid-line ends the text", "ab\x1A" "cd\nef\n", {"ab"}},
        {"0x1A at the start gives no line", "\x1A" "abc\n", {}},
        {"0x1A after a LF", "a\n\x1A" "b\n", {"a"}},
        {"0x1A between CR and LF", "a\r\x1A\n", {"a\r"}},
        {"last line without LF", "a\nbc", {"a", "bc"}},
        {"empty text", "", {}},
        {"a single LF is one empty line", "\n", {""}},
        {"blank lines", "\n\r\n\nx", {"", "", "", "x"}},
        {"NUL and high bytes pass", "a\0b\xF6\xFF\n\0\n"s, {"a\0b\xF6\xFF"s, "\0"s}},
        {"NUL as the last byte", "ab\n\0"s, {"ab", "\0"s}},
        {"NUL in the first of many lines", "a\0b\n"s + std::string(300, '\n'),
         Lines{"a\0b"s} + Lines(300, "")},
        {"NUL after 0x1A is not in the text", "ab\n\x1A\0\n"s, {"ab"}},
        {"NUL beyond the budget is not in the text", "ab\n\0\n"s, {"ab"}, SIZE_MAX, 3},
        {"a line longer than a chunk", std::string(5000, 'y') + "\r\nz\n",
         {std::string(5000, 'y'), "z"}},
        {"a line of the buffer's size ending in CR LF", std::string(4096, 'y') + "\r\nz",
         {std::string(4096, 'y'), "z"}},
        {"a long line's lone CR where a chunk ends", std::string(4095, 'y') + "\ry\n",
         {std::string(4095, 'y') + "\ry"}},
        {"a long last line without LF", std::string(9000, 'y'), {std::string(9000, 'y')}},
        {"keep cuts the line, the rest is skipped", "abcdef\ngh\n", {"abc", "gh"}, 3},
        {"keep of exactly the line", "abc\r\nd\n", {"abc", "d"}, 3},
        {"keep counts a lone CR", "ab\r\r\ncd\n", {"ab\r", "cd"}, 3},
        {"keep zero empties every line", "abc\nd\n", {"", ""}, 0},
        {"keep within a long line", std::string(98, 'k') + std::string(9000, 'y') + "\r\nz\n",
         {std::string(98, 'k'), "z"}, 98},
        {"keep of a long line's CR", std::string(97, 'k') + "\r" + std::string(9000, 'y') + "\n",
         {std::string(97, 'k') + "\r"}, 98},
        {"budget ends the text mid-line", "line1\nline2\n", {"line1", "li"}, SIZE_MAX, 8, true},
        {"budget ends the text after a LF", "ab\ncd\n", {"ab"}, SIZE_MAX, 3},
        {"budget ends between CR and LF", "ab\r\ncd\n", {"ab\r"}, SIZE_MAX, 3, true},
        {"budget of zero gives no line", "ab\n", {}, SIZE_MAX, 0},
        {"budget larger than the text", "ab\n", {"ab"}, SIZE_MAX, 1000},
        {"the text ends at the budget", "abc\ndef", {"abc", "def"}, SIZE_MAX, 7},
        {"the text goes on past the budget", "abc\ndefg", {"abc", "def"}, SIZE_MAX, 7, true},
        {"only the LF lies past the budget", "abc\ndef\n", {"abc", "def"}, SIZE_MAX, 7, true},
        {"0x1A right after the budget ends the text there", "abc\ndef\x1A" "gh",
         {"abc", "def"}, SIZE_MAX, 7},
        {"0x1A within the budget ends the text there", "abc\nd\x1A" "efgh", {"abc", "d"},
         SIZE_MAX, 7},
        {"a LF as the last byte of the budget", "abc\ndefgh", {"abc"}, SIZE_MAX, 4},
        {"a long line cut by the budget", std::string(9000, 'y'), {std::string(99, 'y')}, 99,
         5000, true},
    };
    // Built once on first use, so the returned reference stays valid for every test.
    return cases;
}

// Reads every line of `test` with `reader`, checking line_cut() and nul_seen() on the way, and
// that the end is final.
void expect_lines(aim::TextReader &reader, const LineCase &test)
{
    Lines lines;
    std::vector<bool> cut;
    bool nul_in_lines = false;
    std::string_view line;
    // The keep limit goes to every call, so each line is already cut when it is handed out.
    while (reader.next_line(line, test.keep)) {
        lines.emplace_back(line);
        // Queried right after each line, since line_cut() describes the line just handed out.
        cut.push_back(reader.line_cut());
        if (line.find('\0') != std::string_view::npos) {
            nul_in_lines = true;
            // A line holding a NUL must not come out before nul_seen() turns true.
            EXPECT_TRUE(reader.nul_seen()) << "a line with a NUL came before nul_seen()";
        }
    }
    // The end must be final: a further call still yields no line.
    EXPECT_FALSE(reader.next_line(line, test.keep));
    EXPECT_EQ(lines, test.expected);
    // All false except the last, which takes last_cut; an empty expectation gives an empty vector.
    std::vector<bool> expected_cut(test.expected.size(), false);
    if (!expected_cut.empty()) expected_cut.back() = test.last_cut;
    EXPECT_EQ(cut, expected_cut);
    // nul_seen() must end up true exactly when a handed-out line held a NUL, so a NUL after 0x1A
    // or past the budget must leave it false.
    EXPECT_EQ(reader.nul_seen(), nul_in_lines);
    EXPECT_FALSE(reader.failed());
}

// The size is a template argument because ReadBuffer takes its size at compile time; the same
// number goes at run time to the reader with its own buffer.
template <std::size_t ChunkSize>
void expect_lines_at_chunk_size(const LineCase &test)
{
    SCOPED_TRACE(std::string(test.name) + ", chunk size " + std::to_string(ChunkSize));
    {
        SCOPED_TRACE("the reader's own buffer");
        // Each reader gets a fresh source, because reading uses the bytes up.
        aim::MemorySource source(test.bytes);
        aim::TextReader reader(source, ChunkSize, test.budget);
        expect_lines(reader, test);
    }
    {
        SCOPED_TRACE("a buffer lent by the caller");
        aim::MemorySource source(test.bytes);
        aim::ReadBuffer<ChunkSize> buffer;
        aim::TextReader reader(source, buffer, test.budget);
        expect_lines(reader, test);
    }
}

// Chunk sizes that put every CR LF pair, 0x1A and budget end on a chunk boundary somewhere,
// and the size the header read uses.
TEST(TextReaderLines, FollowTextModeRulesAtEveryChunkSizeAndBuffer)
{
    for (const LineCase &test : line_cases()) {
        expect_lines_at_chunk_size<1>(test);
        expect_lines_at_chunk_size<2>(test);
        expect_lines_at_chunk_size<3>(test);
        // At 4096, the case "a line of the buffer's size ending in CR LF" fills the whole buffer
        // with 'y' before the CR arrives.
        expect_lines_at_chunk_size<4096>(test);
    }
}

// Endless bytes, none of them a line end; records every read request.
class EndlessSource final : public aim::ByteSource {
public:
    // Always fills the whole request and never returns 0, so only the budget can end the text.
    std::size_t read(char *buffer, std::size_t size) override
    {
        requests.push_back(size);
        std::fill(buffer, buffer + size, 'x');
        delivered += size;
        return size;
    }
    std::vector<std::size_t> requests;
    std::uint64_t delivered = 0;
};

TEST(TextReaderBudget, ALineThatNeverEndsCostsTheBudgetAndNoMore)
{
    struct BudgetCase {
        std::size_t chunk;
        std::uint64_t budget;
    };
    // Budget 7 is below the keep of 99, so the line is just 7 bytes. With budget 5000 and chunk
    // 4096, the budget ends in the middle of the second chunk.
    const std::vector<BudgetCase> cases = {{4096, 64 * 1024}, {3, 100}, {1, 7}, {4096, 5000}};
    for (const BudgetCase &test : cases) {
        SCOPED_TRACE("chunk " + std::to_string(test.chunk) + ", budget " +
                     std::to_string(test.budget));
        EndlessSource source;
        aim::TextReader reader(source, test.chunk, test.budget);
        std::string_view line;
        ASSERT_TRUE(reader.next_line(line, 99));
        // The line is the smaller of keep and budget: chunk 3 with budget 100 gives 99 x's, and
        // chunk 1 with budget 7 gives 7.
        EXPECT_EQ(line, std::string(std::min<std::uint64_t>(99, test.budget), 'x'));
        EXPECT_TRUE(reader.line_cut());
        EXPECT_FALSE(reader.next_line(line));
        // The budget, and one byte more to see that the text goes on.
        EXPECT_EQ(source.delivered, test.budget + 1);
        // No request asks for more than one chunk.
        for (const std::size_t request : source.requests) EXPECT_LE(request, test.chunk);
    }
}

TEST(TextReaderBudget, AShortTextIsOneRead)
{
    // A header-sized text with a 4 KiB chunk: one read brings it all, one more sees the end.
    class CountingSource final : public aim::ByteSource {
    public:
        explicit CountingSource(std::string_view bytes) : inner_(bytes) {}
        std::size_t read(char *buffer, std::size_t size) override
        {
            requests.push_back(size);
            return inner_.read(buffer, size);
        }
        std::vector<std::size_t> requests;

    private:
        aim::MemorySource inner_;
    };
    CountingSource source("first\nsecond\n");
    aim::TextReader reader(source, 4096, 64 * 1024);
    EXPECT_EQ(read_all(reader), (Lines{"first", "second"}));
    // The 13 bytes fit in the first request, and the second returns 0, which ends the text. Both
    // requests ask for a full chunk.
    EXPECT_EQ(source.requests, (std::vector<std::size_t>{4096, 4096}));
}

// Yields its bytes, then fails.
class FailingSource final : public aim::ByteSource {
public:
    // The first call hands out up to 7 bytes, "ok\npart", clipped to the request size. Every later
    // call returns 0 and marks the failure, so failed() turns true only once the reader has asked
    // again.
    std::size_t read(char *buffer, std::size_t size) override
    {
        if (!sent_) {
            sent_ = true;
            const std::string_view bytes = "ok\npart";
            const std::size_t count = std::min(size, bytes.size());
            std::copy_n(bytes.data(), count, buffer);
            return count;
        }
        failed_ = true;
        return 0;
    }
    bool failed() const override { return failed_; }

private:
    bool sent_ = false;
    bool failed_ = false;
};

TEST(TextReaderErrors, AReadErrorEndsTheTextAndIsReported)
{
    FailingSource source;
    aim::TextReader reader(source, 4096);
    EXPECT_FALSE(reader.failed());
    // "part" still comes out though no LF ends it: the failing read ends the text the way an end
    // of file would.
    EXPECT_EQ(read_all(reader), (Lines{"ok", "part"}));
    EXPECT_TRUE(reader.failed());
}

TEST(TextReaderNextLine, ReportsAReadErrorWithTheLineItCut)
{
    FailingSource source;
    aim::TextReader reader(source, 4096);
    std::string_view line;
    ASSERT_TRUE(reader.next_line(line));
    EXPECT_EQ(line, "ok");
    // Still false: the first read has not failed, and "ok" ended at its LF without another read.
    EXPECT_FALSE(reader.failed());
    ASSERT_TRUE(reader.next_line(line));
    EXPECT_EQ(line, "part");
    // Finding where "part" ends took the read that failed, so the failure is visible along with
    // this line.
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.next_line(line));
}

TEST(TextReaderErrors, AChunkSizeOfZeroIsTakenAsOne)
{
    aim::MemorySource source("a\r\nb");
    // A chunk size of 0 would read nothing; the reader treats it as 1, so the CR LF split across
    // one-byte reads still ends the first line.
    aim::TextReader reader(source, 0);
    EXPECT_EQ(read_all(reader), (Lines{"a", "b"}));
}

} // namespace
