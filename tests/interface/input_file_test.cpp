// Read-only file access: which names open, which are refused without blocking, and that the
// bytes come through untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include "temp_dir.h"
#include "text_file.h"

namespace {

using namespace std::string_literals;

// All bytes of an opened file, read in small pieces.
std::string read_everything(aim::InputFile &file)
{
    std::string bytes;
    char piece[7];
    while (const std::size_t count = file.read(piece, sizeof piece)) bytes.append(piece, count);
    return bytes;
}

// A host writes backslashes; on this platform they name the same folders as slashes.
std::string host_style(const std::filesystem::path &path)
{
    std::string text = path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

class InputFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(dir.path() / "sub");
        regular = dir.write("sub/drawing.txt", "line\r\n\xF6\0\x1A tail"s);
    }
    aim::test::TempDir dir;
    std::string regular;
};

TEST_F(InputFileTest, OpensRegularFilesAndReadsTheirBytesUntouched)
{
    struct OpenCase {
        const char *name;
        std::string path;
    };
#if !defined(_WIN32)
    // Windows grants symbolic links only to privileged or developer accounts: POSIX only.
    std::filesystem::create_symlink(regular, dir.path() / "link.txt");
#endif
    const std::vector<OpenCase> cases = {
        {"plain path", regular},
        {"backslash separators", host_style(dir.path() / "sub" / "drawing.txt")},
        {"mixed separators", (dir.path() / "sub").string() + "\\drawing.txt"},
#if !defined(_WIN32)
        {"symbolic link to a regular file", (dir.path() / "link.txt").string()},
#endif
    };
    for (const OpenCase &test : cases) {
        SCOPED_TRACE(test.name);
        std::optional<aim::InputFile> file = aim::InputFile::open(test.path.c_str());
        ASSERT_TRUE(file.has_value()) << test.path;
        EXPECT_EQ(read_everything(*file), "line\r\n\xF6\0\x1A tail"s);
        EXPECT_FALSE(file->failed());
    }
}

TEST_F(InputFileTest, RefusesWhatIsNotARegularFileWithoutBlocking)
{
#if !defined(_WIN32)
    std::filesystem::create_directory_symlink(dir.path() / "sub", dir.path() / "dirlink");
    const std::filesystem::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif

    struct RefusedCase {
        const char *name;
        std::optional<std::string> path; // nullopt: a null pointer
    };
    const std::vector<RefusedCase> cases = {
        {"null name", std::nullopt},
        {"empty name", ""s},
        {"missing file", (dir.path() / "missing.txt").string()},
        {"missing folder", (dir.path() / "nowhere" / "drawing.txt").string()},
        {"directory", (dir.path() / "sub").string()},
        {"directory in host style", host_style(dir.path() / "sub")},
#if !defined(_WIN32)
        {"symbolic link to a directory", (dir.path() / "dirlink").string()},
        // Opening a FIFO without a writer would wait for ever were it not refused at once.
        {"FIFO without a writer", fifo.string()},
        {"character device", "/dev/zero"s},
#else
        // The Windows counterpart of a device file: it opens, but it is no regular file.
        {"device NUL", "NUL"s},
#endif
    };
    for (const RefusedCase &test : cases) {
        SCOPED_TRACE(test.name);
        const char *const name = test.path ? test.path->c_str() : nullptr;
        EXPECT_FALSE(aim::InputFile::open(name).has_value());
    }
}

TEST_F(InputFileTest, MovingHandsOverTheOpenFile)
{
    std::optional<aim::InputFile> first = aim::InputFile::open(regular.c_str());
    ASSERT_TRUE(first.has_value());
    aim::InputFile moved = std::move(*first);
    char byte = 0;
    EXPECT_EQ(first->read(&byte, 1), 0u); // the moved-from object has no file any more
    EXPECT_EQ(moved.read(&byte, 1), 1u);
    EXPECT_EQ(byte, 'l');

    const std::string other_path = dir.write("other.txt", "Z");
    std::optional<aim::InputFile> other = aim::InputFile::open(other_path.c_str());
    ASSERT_TRUE(other.has_value());
    moved = std::move(*other);
    EXPECT_EQ(read_everything(moved), "Z");
}

// Elsewhere a backslash becomes a slash; Windows takes backslashes and slashes alike, so the
// host's text goes through untouched there.
TEST(NativePath, TurnsBackslashesIntoSlashesExceptOnWindows)
{
    struct Case {
        const char *host_path;
        const char *elsewhere;
    };
    const Case cases[] = {
        {"C:\\Plaene\\w 1.nc", "C:/Plaene/w 1.nc"},
        {"/tmp/a\\b/c", "/tmp/a/b/c"},
        {"", ""},
        {"\xF6\\x", "\xF6/x"},
    };
    for (const Case &c : cases) {
#if defined(_WIN32)
        EXPECT_EQ(aim::native_path(c.host_path), c.host_path);
#else
        EXPECT_EQ(aim::native_path(c.host_path), c.elsewhere);
#endif
    }
}

TEST(TextReaderOnFile, ReadsLinesOfARealFile)
{
    aim::test::TempDir dir;
    const std::string path = dir.write("lines.txt", "first\r\nsecond\rstill\nlast\x1A" "gone\n");
    std::optional<aim::InputFile> file = aim::InputFile::open(path.c_str());
    ASSERT_TRUE(file.has_value());
    aim::TextReader reader(*file, 4);
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.next_line(line)) lines.emplace_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second\rstill", "last"}));
    EXPECT_FALSE(reader.failed());
}

} // namespace
