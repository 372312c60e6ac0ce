/*
 * Tests forward_import_definition, which reads an import definition through aim::TextReader and
 * hands each line that is not a comment to a callback as `set <record> "<line>"`. forward() joins
 * a byte source, a chunk size and a record name into one call and collects the commands together
 * with the outcome. FailingSource gives its bytes and then reports a failure on the next read, so
 * a read error can be shown to stop forwarding while the commands already sent stay. The cases run
 * at several chunk sizes so that lines and CR LF pairs fall across reads.
 */
#include "import_definition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "text_file.h"

namespace {

using lorvanto::ForwardOutcome;

struct Forwarded {
    ForwardOutcome outcome;
    std::vector<std::string> commands;
};

Forwarded forward(aim::ByteSource &source, std::size_t chunk_size, const std::string &record)
{
    aim::TextReader reader(source, chunk_size);
    Forwarded result;
    result.outcome = lorvanto::forward_import_definition(
        reader, record, [&](const std::string &command) { result.commands.push_back(command); });
    return result;
}

// Gives its bytes, then fails the way a file does when the disk does.
class FailingSource final : public aim::ByteSource {
public:
    explicit FailingSource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t read(char *buffer, std::size_t size) override
    {
        // A read after the last byte returns 0 and sets failed_, so the end of the data appears as
        // a failure, not a clean end; with no bytes, the first read already fails.
        if (position_ == bytes_.size()) {
            failed_ = true;
            return 0;
        }
        const std::size_t count = std::min(size, bytes_.size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, count);
        position_ += count;
        return count;
    }
    bool failed() const override { return failed_; }

private:
    std::string bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

struct DefinitionCase {
    const char *name;
    std::string bytes;
    std::vector<std::string> commands;
};

// A line is skipped only when its first byte is #, ; or ,. An LF ends a line and one CR just
// before it is dropped; 0x1A ends the input. A NUL ends the line's text, so "A\0B\"C" sends only
// "A", and "#\0" is still a comment. Empty lines are sent as empty.
TEST(ForwardImportDefinition, SendsEveryLineThatIsNotAComment)
{
    using namespace std::string_literals;
    const std::vector<DefinitionCase> cases = {
        {"empty file", "", {}},
        {"comments of each kind", "# a\n; b\n, c\n#\n;\n,\n", {}},
        {"plain lines",
         "BEZ=$(tmpIMPORT_BEZ)\nDIM=mm\n",
         {"set R \"BEZ=$(tmpIMPORT_BEZ)\"", "set R \"DIM=mm\""}},
        {"comments between lines",
         "A=1\n# skip\nB=2\n;skip\n,skip\nC=3\n",
         {"set R \"A=1\"", "set R \"B=2\"", "set R \"C=3\""}},
        {"only the first byte makes a comment",
         " # x\n\t;y\nA#B\n",
         {"set R \" # x\"", "set R \"\t;y\"", "set R \"A#B\""}},
        {"empty lines", "\n\nA\n\n", {"set R \"\"", "set R \"\"", "set R \"A\"", "set R \"\""}},
        {"double quotes stay unescaped",
         "T=\"a\" \"b\"\n\"\n",
         {"set R \"T=\"a\" \"b\"\"", "set R \"\"\""}},
        {"CR LF", "A\r\nB\r\n\r\n", {"set R \"A\"", "set R \"B\"", "set R \"\""}},
        {"lone CR stays in the line", "A\rB\nC\r", {"set R \"A\rB\"", "set R \"C\r\""}},
        {"CR CR LF keeps one CR", "A\r\r\n", {"set R \"A\r\""}},
        {"0x1A ends the file", "A\nB\x1A\nC\n", {"set R \"A\"", "set R \"B\""}},
        {"0x1A first", "\032A\n", {}},
        {"last line without LF", "A\nB", {"set R \"A\"", "set R \"B\""}},
        {"a NUL byte ends the line", "A\0B\"C\n\0\n#\0\n"s, {"set R \"A\"", "set R \"\""}},
        {"Windows-1252 bytes", "\xF6\xE4\xFC\xDF\n", {"set R \"\xF6\xE4\xFC\xDF\""}},
    };
    // Chunk sizes that split CR LF pairs and lines across reads as well as the real one.
    for (const std::size_t chunk_size :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, lorvanto::kDefinitionChunkSize}) {
        // Each case gets a fresh MemorySource, so no chunk size starts with bytes another run left
        // behind.
        for (const DefinitionCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk_size));
            aim::MemorySource source(c.bytes);
            const Forwarded result = forward(source, chunk_size, "R");
            EXPECT_EQ(result.outcome, ForwardOutcome::complete);
            EXPECT_EQ(result.commands, c.commands);
        }
    }
}

TEST(ForwardImportDefinition, UsesTheRecordNameUnchanged)
{
    // The quote, the tab, the byte 0xF6 and the 10000 further bytes must appear unquoted and
    // unchanged in the command.
    const std::string record = "Rec\"\xF6\t" + std::string(10000, 'r');
    aim::MemorySource source("A\n");
    const Forwarded result = forward(source, lorvanto::kDefinitionChunkSize, record);
    EXPECT_EQ(result.commands, std::vector<std::string>{"set " + record + " \"A\""});
}

TEST(ForwardImportDefinition, SendsAOneMegabyteLineWhole)
{
    // Byte values run from 'A' to 'A' + 49, none of them LF, CR or 0x1A, and every 997th byte is a
    // double quote, which must pass unescaped.
    std::string line(1 << 20, '\0');
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Every byte but LF, CR and 0x1A, so the line stays one line.
        char byte = static_cast<char>('A' + i % 50);
        if (i % 997 == 0) byte = '"';
        line[i] = byte;
    }
    const std::string bytes = line + "\r\nnext";
    aim::MemorySource source(bytes);
    const Forwarded result = forward(source, lorvanto::kDefinitionChunkSize, "R");
    EXPECT_EQ(result.outcome, ForwardOutcome::complete);
    // Asserting the count first keeps commands[1] from being read when fewer commands came back.
    ASSERT_EQ(result.commands.size(), 2u);
    // The bare comparison keeps a failure from printing both megabyte strings, which EXPECT_EQ
    // would do.
    EXPECT_TRUE(result.commands[0] == "set R \"" + line + "\"") << "the long line was altered";
    EXPECT_EQ(result.commands[1], "set R \"next\"");
}

TEST(ForwardImportDefinition, StopsAtAReadErrorKeepingWhatWasSent)
{
    // A failure loses the unfinished line: the "CC" is never sent, and "A\r", still waiting for an
    // LF, sends nothing.
    const std::vector<DefinitionCase> cases = {
        {"error before any byte", "", {}},
        {"error after a whole line", "A\n", {"set R \"A\""}},
        {"error in the middle of a line", "A\n# c\nB\nCC", {"set R \"A\"", "set R \"B\""}},
        {"error after a CR", "A\r", {}},
    };
    for (const std::size_t chunk_size : {std::size_t{1}, lorvanto::kDefinitionChunkSize}) {
        for (const DefinitionCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk_size));
            FailingSource source(c.bytes);
            const Forwarded result = forward(source, chunk_size, "R");
            // Every case must end as read_error, whatever was sent before the failure.
            EXPECT_EQ(result.outcome, ForwardOutcome::read_error);
            EXPECT_EQ(result.commands, c.commands);
        }
    }
}

} // namespace
