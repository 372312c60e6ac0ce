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
Lines read_all(aim::TextReader &reader, std::size_t keep = SIZE_MAX)
{
    Lines lines;
    std::string line;
    while (reader.read_line(line, keep)) lines.push_back(line);
    // The end is final: asking again yields nothing and leaves the output empty.
    line = "untouched";
    EXPECT_FALSE(reader.read_line(line, keep));
    EXPECT_EQ(line, "");
    return lines;
}

struct LineCase {
    const char *name;
    std::string bytes;
    Lines expected;
    std::size_t keep = SIZE_MAX;
    std::uint64_t budget = aim::TextReader::kUnlimited;
};

// Chunk sizes that put every CR LF pair, 0x1A and budget end on a chunk boundary somewhere,
// and the size the plug-ins use.
constexpr std::size_t kChunkSizes[] = {1, 2, 3, 4096};

TEST(TextReaderLines, FollowTextModeRulesAtEveryChunkSize)
{
    const std::vector<LineCase> cases = {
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
        {"blank lines", "\n\r\n\n", {"", "", ""}},
        {"NUL and high bytes pass", "a\0b\xF6\xFF\n"s, {"a\0b\xF6\xFF"s}},
        {"keep cuts the line, the rest is skipped", "abcdef\ngh\n", {"abc", "gh"}, 3},
        {"keep of exactly the line", "abc\r\nd\n", {"abc", "d"}, 3},
        {"keep counts a lone CR", "ab\r\r\ncd\n", {"ab\r", "cd"}, 3},
        {"keep zero empties every line", "abc\nd\n", {"", ""}, 0},
        {"budget ends the text mid-line", "line1\nline2\n", {"line1", "li"}, SIZE_MAX, 8},
        {"budget ends the text after a LF", "ab\ncd\n", {"ab"}, SIZE_MAX, 3},
        {"budget ends between CR and LF", "ab\r\ncd\n", {"ab\r"}, SIZE_MAX, 3},
        {"budget of zero gives no line", "ab\n", {}, SIZE_MAX, 0},
        {"budget larger than the text", "ab\n", {"ab"}, SIZE_MAX, 1000},
    };
    for (const LineCase &test : cases) {
        for (const std::size_t chunk : kChunkSizes) {
            SCOPED_TRACE(std::string(test.name) + ", chunk size " + std::to_string(chunk));
            aim::MemorySource source(test.bytes);
            aim::TextReader reader(source, chunk, test.budget);
            EXPECT_EQ(read_all(reader, test.keep), test.expected);
            EXPECT_FALSE(reader.failed());
        }
    }
}

TEST(TextReaderLines, AppendLineKeepsWhatTheOutputHeld)
{
    aim::MemorySource source("abcdef\nxyz\n");
    aim::TextReader reader(source, 2);
    std::string out = "pre:";
    ASSERT_TRUE(reader.append_line(out, 4));
    EXPECT_EQ(out, "pre:abcd");
    ASSERT_TRUE(reader.append_line(out));
    EXPECT_EQ(out, "pre:abcdxyz");
    EXPECT_FALSE(reader.append_line(out));
    EXPECT_EQ(out, "pre:abcdxyz");
}

// Endless bytes, none of them a line end; records every read request.
class EndlessSource final : public aim::ByteSource {
public:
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
    const std::vector<BudgetCase> cases = {{4096, 64 * 1024}, {3, 100}, {1, 7}, {4096, 5000}};
    for (const BudgetCase &test : cases) {
        SCOPED_TRACE("chunk " + std::to_string(test.chunk) + ", budget " +
                     std::to_string(test.budget));
        EndlessSource source;
        aim::TextReader reader(source, test.chunk, test.budget);
        std::string line;
        ASSERT_TRUE(reader.read_line(line, 99));
        EXPECT_EQ(line, std::string(std::min<std::uint64_t>(99, test.budget), 'x'));
        EXPECT_TRUE(reader.line_cut());
        EXPECT_FALSE(reader.read_line(line));
        // The budget, and one byte more to see that the text goes on.
        EXPECT_EQ(source.delivered, test.budget + 1);
        // No request asks for more than one chunk.
        for (const std::size_t request : source.requests) EXPECT_LE(request, test.chunk);
    }
}

// A line whose end lies beyond the budget, in a text that goes on, is cut; a text that ends
// exactly at the budget, or at a 0x1A within it, is not.
TEST(TextReaderBudget, TellsACutLineFromOneThatEndsAtTheBudget)
{
    struct CutCase {
        const char *name;
        std::string bytes;
        std::uint64_t budget;
        Lines expected;
        bool last_cut;
    };
    const std::vector<CutCase> cases = {
        {"the text ends at the budget", "abc\ndef", 7, {"abc", "def"}, false},
        {"the text goes on past the budget", "abc\ndefg", 7, {"abc", "def"}, true},
        {"only the LF lies past the budget", "abc\ndef\n", 7, {"abc", "def"}, true},
        {"a CR LF pair across the budget", "abc\nde\r\n", 7, {"abc", "de\r"}, true},
        {"0x1A right after the budget ends the text there", "abc\ndef\x1A" "gh", 7,
         {"abc", "def"}, false},
        {"0x1A within the budget ends the text there", "abc\nd\x1A" "efgh", 7, {"abc", "d"},
         false},
        {"a LF as the last byte of the budget", "abc\ndefgh", 4, {"abc"}, false},
        {"no budget", "abc\ndef", aim::TextReader::kUnlimited, {"abc", "def"}, false},
    };
    for (const CutCase &test : cases) {
        for (const std::size_t chunk : kChunkSizes) {
            SCOPED_TRACE(std::string(test.name) + ", chunk size " + std::to_string(chunk));
            for (const bool views : {false, true}) {
                aim::MemorySource source(test.bytes);
                aim::TextReader reader(source, chunk, test.budget);
                Lines lines;
                std::vector<bool> cut;
                std::string text;
                std::string_view view;
                while (views ? reader.next_line(view) : reader.read_line(text)) {
                    lines.push_back(views ? std::string(view) : text);
                    cut.push_back(reader.line_cut());
                }
                EXPECT_EQ(lines, test.expected) << (views ? "next_line" : "read_line");
                std::vector<bool> expected_cut(test.expected.size(), false);
                expected_cut.back() = test.last_cut;
                EXPECT_EQ(cut, expected_cut) << (views ? "next_line" : "read_line");
            }
        }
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
    EXPECT_EQ(source.requests, (std::vector<std::size_t>{4096, 4096}));
}

// Yields its bytes, then fails.
class FailingSource final : public aim::ByteSource {
public:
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
    EXPECT_EQ(read_all(reader), (Lines{"ok", "part"}));
    EXPECT_TRUE(reader.failed());
}

// next_line() hands out views: into the reader's buffer for a line that lies whole in it, into
// a text of the reader's own for one that spans reads. Either way the lines are those that
// read_line() gives, and each view holds its line until the next call.
TEST(TextReaderNextLine, YieldsTheLinesOfReadLineAtEveryChunkSize)
{
    const std::vector<LineCase> cases = {
        {"LF and CR LF", "one\r\ntwo\nthree\r\n", {"one", "two", "three"}},
        {"lone CRs", "a\rb\nc\r\r\nd\r", {"a\rb", "c\r", "d\r"}},
        {"blank lines", "\n\r\n\nx", {"", "", "", "x"}},
        {"0x1A ends the text", "ab\ncd\x1A" "ef\n", {"ab", "cd"}},
        {"NUL and high bytes pass", "a\0b\xF6\n\0\n"s, {"a\0b\xF6"s, "\0"s}},
        {"a line longer than a chunk", std::string(5000, 'y') + "\r\nz\n",
         {std::string(5000, 'y'), "z"}},
        {"budget ends the text mid-line", "line1\nline2\n", {"line1", "li"}, SIZE_MAX, 8},
    };
    for (const LineCase &test : cases) {
        for (const std::size_t chunk : kChunkSizes) {
            SCOPED_TRACE(std::string(test.name) + ", chunk size " + std::to_string(chunk));
            aim::MemorySource source(test.bytes);
            aim::TextReader reader(source, chunk, test.budget);
            Lines lines;
            std::string_view line;
            while (reader.next_line(line)) lines.emplace_back(line);
            EXPECT_FALSE(reader.next_line(line));
            EXPECT_EQ(lines, test.expected);
        }
    }
}

TEST(TextReaderNextLine, ReportsAReadErrorWithTheLineItCut)
{
    FailingSource source;
    aim::TextReader reader(source, 4096);
    std::string_view line;
    ASSERT_TRUE(reader.next_line(line));
    EXPECT_EQ(line, "ok");
    EXPECT_FALSE(reader.failed());
    ASSERT_TRUE(reader.next_line(line));
    EXPECT_EQ(line, "part");
    EXPECT_TRUE(reader.failed());
    std::string rest = "untouched";
    EXPECT_FALSE(reader.read_line(rest));
    EXPECT_FALSE(reader.next_line(line));
}

// nul_seen() turns true no later than the first line that holds a NUL is handed out, and never
// for a NUL the text does not reach (after 0x1A or beyond the budget).
TEST(TextReaderNextLine, NulSeenCoversEveryLineThatHoldsANul)
{
    struct NulCase {
        const char *name;
        std::string bytes;
        std::uint64_t budget;
        bool seen_at_end;
    };
    const std::vector<NulCase> cases = {
        {"no NUL", "ab\ncd\n", aim::TextReader::kUnlimited, false},
        {"NUL in the second line", "ab\ncd\0e\nfg\n"s, aim::TextReader::kUnlimited, true},
        {"NUL as the last byte", "ab\n\0"s, aim::TextReader::kUnlimited, true},
        {"NUL after 0x1A", "ab\n\x1A\0\n"s, aim::TextReader::kUnlimited, false},
        {"NUL beyond the budget", "ab\n\0\n"s, 3, false},
        {"NUL in the first of many lines", "a\0b\n"s + std::string(300, '\n'),
         aim::TextReader::kUnlimited, true},
    };
    for (const NulCase &test : cases) {
        for (const std::size_t chunk : kChunkSizes) {
            SCOPED_TRACE(std::string(test.name) + ", chunk size " + std::to_string(chunk));
            // Asked line by line, or only at the end (the reader looks when asked).
            for (const bool ask_every_line : {true, false}) {
                aim::MemorySource source(test.bytes);
                aim::TextReader reader(source, chunk, test.budget);
                EXPECT_FALSE(reader.nul_seen());
                std::string_view line;
                while (reader.next_line(line)) {
                    if (ask_every_line && line.find('\0') != std::string_view::npos) {
                        EXPECT_TRUE(reader.nul_seen());
                    }
                }
                EXPECT_EQ(reader.nul_seen(), test.seen_at_end);
            }
        }
    }
}

TEST(TextReaderErrors, AChunkSizeOfZeroIsTakenAsOne)
{
    aim::MemorySource source("a\r\nb");
    aim::TextReader reader(source, 0);
    EXPECT_EQ(read_all(reader), (Lines{"a", "b"}));
}

} // namespace
