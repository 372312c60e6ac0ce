// Where aimhost's names come from and which of them can be handed on: the file list read name by
// name, --ext, and the names the plug-ins would open as another file.
#include "file_names.h"
#include "inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace aim::scan {
namespace {

// Each name is checked for the use it is paired with. A null reason means unusable_name_reason
// must give nullopt; otherwise its reason must begin with the text given. The same name can pass
// as a file and be refused in a record argument, as " x.nc" is.
TEST(UnusableName, NamesThePluginsWouldOpenAsAnotherFile)
{
    struct Case {
        std::string name;
        NameUse use;
        const char *reason; // the start of it; null: the name is handed on as it is
    };
#if defined(_WIN32)
    // With null here, the two backslash cases expect the name to be handed on on Windows.
    // Elsewhere they expect the backslash reason for both uses.
    const char *backslash = nullptr; // the separator here, as the plug-ins take it
#else
    const char *backslash = "the name holds a backslash";
#endif
    // The record-argument cases try each white-space character at the ends of a name (space, tab,
    // line feed, carriage return, vertical tab, form feed), each with its own wording. Only the
    // ends count: the inner tab and space of "a b\tc.nc" pass.
    const Case cases[] = {
        {"w/sub/y.nc", NameUse::file, nullptr},
        {"w/sub/y.nc", NameUse::record_argument, nullptr},
        {"w/sub\\y.nc", NameUse::file, backslash},
        {"w/sub\\y.nc", NameUse::record_argument, backslash},
        // The header reader opens these as they are.
        {"q\"z.nc", NameUse::file, nullptr},
        {" x.nc", NameUse::file, nullptr},
        {"./x.nc ", NameUse::file, nullptr},
        {"a\tb.nc", NameUse::file, nullptr},
        // The record import blanks quotes and trims white space at both ends.
        {"q\"z.nc", NameUse::record_argument, "the name holds a double quote"},
        {"\"x.nc\"", NameUse::record_argument, "the name holds a double quote"},
        {"./x.nc ", NameUse::record_argument, "the name ends in a space"},
        {" x.nc", NameUse::record_argument, "the name begins with a space"},
        {"x.nc\t", NameUse::record_argument, "the name ends in a tab"},
        {"\nx.nc", NameUse::record_argument, "the name begins with a line feed"},
        {"x.nc\r", NameUse::record_argument, "the name ends in a carriage return"},
        {"x.nc\v", NameUse::record_argument, "the name ends in a vertical tab"},
        {"\fx.nc", NameUse::record_argument, "the name begins with a form feed"},
        // Inside the name white space stays.
        {"a b\tc.nc", NameUse::record_argument, nullptr},
        {"Gr\xF6\xDF" "e.nc", NameUse::record_argument, nullptr},
    };
    for (const auto &test : cases) {
        // Several cases share a name, so the trace gives the quoted name and its use to tell them
        // apart when one fails.
        SCOPED_TRACE(testing::PrintToString(test.name) +
                     (test.use == NameUse::file ? " as a file" : " in a record argument"));
        const auto reason = unusable_name_reason(test.name, test.use);
        if (test.reason == nullptr) {
            EXPECT_EQ(reason, std::nullopt);
        } else {
            // ASSERT leaves the test at once on failure, so the dereference below never meets an
            // empty optional.
            ASSERT_TRUE(reason.has_value());
            // rfind with position 0 looks only at the start, so a result of 0 means the reason
            // begins with the expected text. Any detail after it is allowed and is printed if the
            // check fails.
            EXPECT_EQ(reason->rfind(test.reason, 0), 0u) << *reason;
        }
    }
}

// Each spelling must come out as one lower-case suffix with a single leading dot. For example
// "*.nc.bak" gives ".nc.bak" and ".Tar.GZ" gives ".tar.gz".
TEST(Extension, IsWrittenWithOrWithoutDotOrStarAndMayHaveSeveralParts)
{
    struct Case {
        const char *written;
        const char *suffix;
    };
    const Case cases[] = {
        {"nc", ".nc"},           {".nc", ".nc"},        {"*.nc", ".nc"},
        {"NC", ".nc"},           {"nc.bak", ".nc.bak"}, {"*.nc.bak", ".nc.bak"},
        {"tar.gz", ".tar.gz"},   {".Tar.GZ", ".tar.gz"},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(extension_suffix(test.written), test.suffix) << test.written;
    }
    // These must throw InputError: an empty or lone dot or star, a star not followed by a dot and
    // a name ("*nc"), and anything with a glob character or a slash or backslash.
    for (const char *refused : {"", ".", "*", "*.", "*nc", "n?", "a/b", "[n]c", "a\\b"}) {
        EXPECT_THROW(extension_suffix(refused), InputError) << refused;
    }

    const std::vector<std::string> suffixes = {".nc", ".tar.gz"};
    struct Match {
        const char *name;
        bool matches;
    };
    // A match ignores case but needs the whole suffix at the end, after at least one character. So
    // ".nc" alone, "a.ncx" and "a.nc.bak" fail against ".nc", while "b.tar.gz" passes through its
    // two-part suffix.
    const Match matches[] = {
        {"a.nc", true},     {"A.NC", true},   {"b.tar.gz", true}, {"x.y.nc", true},
        {".nc", false},     {"a.ncx", false}, {"anc", false},     {"a.gz", false},
        {"a.nc.bak", false}, {"", false},
    };
    for (const auto &test : matches) {
        EXPECT_EQ(has_extension(test.name, suffixes), test.matches) << test.name;
    }
}

// Every input `source` gives, until its end or its failure; the failure's message, if any.
std::vector<std::string> names_from(InputSource &source, std::string *failure)
{
    std::vector<std::string> names;
    // The names read before a throw stay in the vector, which lets the tests check that every line
    // before a bad one was handed out. Only InputError is caught; `failure` must not be null and
    // is left untouched when the source simply ends.
    try {
        while (auto input = source.next()) names.push_back(input->name);
    } catch (const InputError &error) {
        *failure = error.what();
    }
    return names;
}

// The list is read line by line, dropping a CR before the LF and handing out no name for an empty
// line. A NUL inside a line stops the reading with an error naming that line.
TEST(FileList, ALineWithANulIsAnErrorNamingTheLineAfterEveryNameBefore)
{
    test::TempDir folder;
    struct Case {
        std::string list;
        char separator;
        std::vector<std::string> names;
        std::string failure; // what follows "--files-from LIST: "; empty: none
    };
    // The hint follows "line N" in the message, so it suggests -0 for a list that was probably
    // made with find -print0.
    const std::string hint =
        " holds a NUL byte: is it a list of names that end in NUL bytes (find -print0)? Those "
        "are read with -0";
    const Case cases[] = {
        {"a\r\n\nb\nc", '\n', {"a", "b", "c"}, ""},
        {std::string("a\0b\0", 4), '\n', {}, "line 1" + hint},
        {std::string("a\nb\r\n\nc\0d\ne\n", 12), '\n', {"a", "b"}, "line 4" + hint},
        {std::string("a\nb\0", 4), '\n', {"a"}, "line 2" + hint},
        {std::string("a\0b\nc\0\0", 8), '\0', {"a", "b\nc"}, ""},
        {std::string("a\r\0", 3), '\0', {"a\r"}, ""},
        // Across the boundary of the list's 64 KiB reads: a CR LF cut between two reads, a NUL
        // in the second read of a line that began in the first.
        {std::string(65535, 'a') + "\r\nb\r\n", '\n', {std::string(65535, 'a'), "b"}, ""},
        {std::string(65536, 'a') + "\r\nb", '\n', {std::string(65536, 'a'), "b"}, ""},
        {std::string(65530, 'a') + "\nccccc" + std::string(1, '\0') + "\n", '\n',
         {std::string(65530, 'a')}, "line 2" + hint},
        {std::string(65535, 'a') + std::string(1, '\0') + "b", '\0',
         {std::string(65535, 'a'), "b"}, ""},
    };
    // The boundary cases need exact sizes. With 65535 'a', the CR is the first read's last byte
    // and the LF the second's first, yet the CR is still dropped. With 65530 'a' plus LF plus
    // "ccccc", the NUL is byte 0 of the second read.
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.list));
        // write gives back the path it wrote, which serves both as the list to read and in the
        // expected message. Every case rewrites the same file.
        const std::string list = folder.write("list", test.list);
        InputOptions options;
        options.list_file = list;
        options.list_separator = test.separator;
        // With no arguments, the names come from the list alone.
        InputSource source({}, options);
        std::string failure;
        EXPECT_EQ(names_from(source, &failure), test.names);
        // An empty expected failure means reading must end without error. Otherwise the message is
        // "--files-from", the list's path, ": " and the expected text.
        EXPECT_EQ(failure, test.failure.empty() ? "" : "--files-from " + list + ": " + test.failure);
    }
}

// The limit is 1 << 20 = 1048576 bytes, and a name of exactly that length is still accepted. At
// one byte more, or three times as long, reading stops at it: "a" is handed out, "b" never is.
TEST(FileList, ANameLongerThanAnyFileNameIsAnError)
{
    test::TempDir folder;
    constexpr std::size_t kLimit = std::size_t(1) << 20;
    for (const std::size_t length : {kLimit, kLimit + 1, 3 * kLimit}) {
        for (const char separator : {'\n', '\0'}) {
            SCOPED_TRACE(std::to_string(length) + (separator == '\0' ? " with -0" : ""));
            const std::string name(length, 'x');
            // The long name sits between two short ones, so it is number 2 and the test sees the
            // reader stop rather than skip on to "b".
            const std::string list =
                folder.write("list", "a" + std::string(1, separator) + name + separator + "b");
            InputOptions options;
            options.list_file = list;
            options.list_separator = separator;
            InputSource source({}, options);
            std::string failure;
            const auto names = names_from(source, &failure);
            // Compared without printing a megabyte when they differ.
            if (length <= kLimit) {
                ASSERT_EQ(names.size(), 3u);
                EXPECT_TRUE(names[0] == "a" && names[1] == name && names[2] == "b");
                EXPECT_EQ(failure, "");
            } else {
                ASSERT_EQ(names.size(), 1u);
                EXPECT_EQ(names[0], "a");
                EXPECT_EQ(failure, "--files-from " + list + ": " +
                                       (separator == '\n' ? "line" : "name") +
                                       " 2 is longer than 1048576 bytes, which no file name is");
            }
        }
    }
}

TEST(FolderWalk, WarnsWhenExtensionsLetNoFileThrough)
{
    test::TempDir folder;
    // Both trees hold a.nc at the top, sub/b.nc.bak one level down, and c.tar.gz. So ".nc" lets
    // only a.nc through, since b.nc.bak does not end in ".nc", and no --ext lets all three
    // through.
    for (const char *w : {"w", "v"}) {
        std::filesystem::create_directories(folder.path() / w / "sub");
        folder.write(std::string(w) + "/a.nc", "");
        folder.write(std::string(w) + "/sub/b.nc.bak", "");
        folder.write(std::string(w) + "/c.tar.gz", "");
    }
    const std::string walked = folder.file("w");
    const std::string walked_too = folder.file("v");
    struct Case {
        std::vector<std::string> extensions;
        std::size_t files;
        std::string warning; // empty: none
    };
    // The warning lists the refused extensions joined by commas, with "or" before the last. It
    // also counts the files left out: 3 in each tree here.
    const Case cases[] = {
        {{"*.nc"}, 1, ""},
        {{"nc.bak"}, 1, ""},
        {{".tar.gz", "nc"}, 2, ""},
        {{}, 3, ""},
        {{"zip"}, 0,
         "no file in this folder or below has the extension .zip (--ext); 3 other files were "
         "left out"},
        {{"zip", "7z", "rar"}, 0,
         "no file in this folder or below has the extension .zip, .7z or .rar (--ext); 3 other "
         "files were left out"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.extensions));
        InputOptions options;
        options.extensions = test.extensions;
        // Two folders alike: each walk is judged on its own.
        InputSource source({walked, walked_too}, options);
        std::size_t files = 0;
        std::vector<std::string> warnings;
        std::vector<std::string> warned;
        while (auto input = source.next()) {
            if (input->kind == Input::Kind::file) ++files;
            // A folder where nothing matched comes out as an input of its own, with the folder as
            // its name and the text in problem; it is not counted as a file.
            if (input->kind == Input::Kind::nothing_matched) {
                warned.push_back(input->name);
                warnings.push_back(input->problem);
            }
        }
        if (!test.warning.empty()) {
            // One warning is expected for each folder named, in the order the folders were given.
            EXPECT_EQ(warned, (std::vector<std::string>{walked, walked_too}));
        }
        // Both trees are alike, so every count is doubled.
        EXPECT_EQ(files, 2 * test.files);
        if (test.warning.empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_EQ(warnings, (std::vector<std::string>{test.warning, test.warning}));
        }
    }

    // A folder with no file at all gets its own ending instead of a count. That one warning is the
    // whole output, after which next() has nothing more.
    test::TempDir empty;
    InputOptions options;
    options.extensions = {"nc"};
    InputSource source({empty.path().string()}, options);
    const auto input = source.next();
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->kind, Input::Kind::nothing_matched);
    EXPECT_EQ(input->problem, "no file in this folder or below has the extension .nc (--ext); it "
                              "holds no file at all");
    EXPECT_FALSE(source.next().has_value());
}

// The walk's inputs as lines "file NAME" or "KIND NAME: PROBLEM", NAME below `root` with `/`
// between its parts.
std::vector<std::string> walk(const std::vector<std::string> &arguments, InputOptions options,
                              const std::string &root)
{
    std::vector<std::string> lines;
    InputSource source(arguments, std::move(options));
    while (auto input = source.next()) {
        std::string name = input->name;
        // Both the root and the separator after it are removed. std::min keeps substr in range
        // when the name is the root itself, which then becomes "", as in the final "repeated "
        // line of the test that walks one folder several times.
        if (name.rfind(root, 0) == 0) name = name.substr(std::min(name.size(), root.size() + 1));
        // Backslashes become slashes so the same expected lines hold on Windows.
        std::replace(name.begin(), name.end(), '\\', '/');
        // Lines keep the order next() gives; callers sort them themselves where that order is not
        // fixed.
        switch (input->kind) {
        case Input::Kind::file: lines.push_back("file " + name); break;
        case Input::Kind::unreadable_folder: lines.push_back("unreadable " + name); break;
        case Input::Kind::folder_loop: lines.push_back("loop " + name); break;
        case Input::Kind::repeated_folder: lines.push_back("repeated " + name); break;
        case Input::Kind::nothing_matched: lines.push_back("nothing " + name); break;
        }
    }
    return lines;
}

// An empty file at `name` below the folder, its folders made.
void put(const test::TempDir &folder, const std::string &name)
{
    // The parent folders are made first, so a nested name such as "r/a/b/low.nc" can be written in
    // one call.
    std::filesystem::create_directories((folder.path() / name).parent_path());
    folder.write(name, "");
}

std::vector<std::string> sorted(std::vector<std::string> lines)
{
    // Sorted bytewise by std::string's operator<, for walks whose order is not fixed by
    // options.sort.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A symbolic link to a folder, or the reason this system does not make one.
std::optional<std::string> link_folder(const std::filesystem::path &target,
                                       const std::filesystem::path &link)
{
#if defined(_WIN32)
    // As mklink /d makes them; the C++ library here makes none.
    constexpr DWORD kUnprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // When the link cannot be made, the error code goes into the returned reason, which callers
    // use to skip the test.
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged)) {
        return "symbolic links to folders cannot be made here: CreateSymbolicLinkW failed with "
               "error " + std::to_string(::GetLastError());
    }
    // wine 8 makes the link but neither lists it nor opens it.
    const HANDLE opened = ::CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A link that exists but cannot be opened is removed again, so the walk never meets it, and a
    // reason is returned as for a link that was never made.
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ::RemoveDirectoryW(link.c_str());
        return "a symbolic link made with CreateSymbolicLinkW cannot be opened here (error " +
               std::to_string(error) + "): this system (wine?) does not follow such links";
    }
    ::CloseHandle(opened);
#else
    std::error_code failed;
    std::filesystem::create_directory_symlink(target, link, failed);
    // The error_code overload reports failure instead of throwing; its message becomes the reason
    // for skipping.
    if (failed) return "symbolic links to folders cannot be made here: " + failed.message();
#endif
    // nullopt means the link now exists. Callers skip on the first refusal and assert on later
    // ones.
    return std::nullopt;
}

TEST(FolderWalk, ADeepChainIsWalkedToItsEnd)
{
    test::TempDir folder;
#if defined(_WIN32)
    const std::size_t depth = 200; // past 260 characters, reached through \\?\ paths
    std::wstring native = L"\\\\?\\" + std::filesystem::absolute(folder.path()).native();
    std::replace(native.begin(), native.end(), L'/', L'\\');
    for (std::size_t i = 0; i < depth; ++i) {
        // Each level adds two wide characters, "\d", which the cleanup at the end removes one
        // level at a time.
        native += L"\\d";
        ASSERT_TRUE(::CreateDirectoryW(native.c_str(), nullptr)) << "level " << i;
    }
    const HANDLE made = ::CreateFileW((native + L"\\x.nc").c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    ::CloseHandle(made);
#else
    const std::size_t depth = 2000; // as deep as a path of 4,096 bytes lets a name "d" go
    // Made level by level from the one above, as no single path to it could be given
    // to the system.
    int above = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(above, 0);
    // Each new folder is opened relative to the one above, and the descriptor above is then
    // closed, so no more than two stay open at once.
    for (std::size_t i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(above, "d", 0755), 0) << "level " << i;
        const int level = ::openat(above, "d", O_RDONLY | O_DIRECTORY);
        ::close(above);
        above = level;
        ASSERT_GE(above, 0);
    }
    const int file = ::openat(above, "x.nc", O_WRONLY | O_CREAT, 0644);
    EXPECT_GE(file, 0);
    ::close(file);
    ::close(above);
#endif
    // One "d/" per level, so a depth of 2 would give "file d/d/x.nc".
    std::string expected = "file ";
    for (std::size_t i = 0; i < depth; ++i) expected += "d/";
    expected += "x.nc";
    const std::string root = folder.path().string();
    EXPECT_EQ(walk({root}, {}, root), std::vector<std::string>{expected});
    // The default options are expected to impose no depth limit, since the first walk reaches the
    // file.
    InputOptions shallow;
    shallow.max_depth = depth; // the file is one deeper
    EXPECT_EQ(walk({root}, shallow, root), std::vector<std::string>{});
#if defined(_WIN32)
    // Removed from the bottom up, through the same paths.
    ::DeleteFileW((native + L"\\x.nc").c_str());
    // Each pass removes the deepest folder, then drops its "\d" from the path so the next pass
    // reaches the one above.
    for (std::size_t i = 0; i < depth; ++i) {
        ::RemoveDirectoryW(native.c_str());
        native.resize(native.size() - 2);
    }
#endif
}

TEST(FolderWalk, LinksAreLeftOutUnlessFollowedAndALoopIsWarnedOfOnce)
{
    test::TempDir folder;
    const std::filesystem::path root = folder.path() / "r";
    std::filesystem::create_directories(root / "a" / "b");
    put(folder, "r/top.nc");
    put(folder, "r/a/b/low.nc");
    put(folder, "elsewhere/far.nc");
    // "up" points back at r, making a loop. If the system makes no folder links, the test is
    // skipped; once one is made, the second must work.
    if (auto refused = link_folder(root, root / "a" / "b" / "up")) GTEST_SKIP() << *refused;
    ASSERT_FALSE(link_folder(folder.path() / "elsewhere", root / "a" / "out"));
    std::error_code failed;
    // File links may be refused where folder links were allowed, so the lines for them are
    // expected only if they were made.
    std::filesystem::create_symlink(root / "top.nc", root / "a" / "same.nc", failed);
    const bool file_link = !failed;
    std::filesystem::create_symlink(root / "gone.nc", root / "a" / "dangling.nc", failed);
    const bool dangling = !failed;

    const std::string walked = root.string();
    // Without follow_links, links to folders and files alike are left out, dangling ones included,
    // leaving only the two real files.
    EXPECT_EQ(sorted(walk({walked}, {}, walked)),
              (std::vector<std::string>{"file a/b/low.nc", "file top.nc"}));

    InputOptions follow;
    follow.follow_links = true;
    follow.sort = true;
    // The expected lines are in byte order ("a/b/up" < "a/dangling.nc" < "a/out/far.nc" <
    // "a/same.nc" < "top.nc"), and the loop is reported once.
    std::vector<std::string> expected = {"file a/b/low.nc", "loop a/b/up"};
    if (dangling) expected.push_back("file a/dangling.nc"); // its run says the file is missing
    expected.push_back("file a/out/far.nc");
    if (file_link) expected.push_back("file a/same.nc");
    expected.push_back("file top.nc");
    EXPECT_EQ(walk({walked}, follow, walked), expected);

    // A second walk reads the loop's problem text, which names the root as the folder it leads
    // back to.
    InputSource source({walked}, follow);
    std::string warning;
    while (auto input = source.next()) {
        if (input->kind == Input::Kind::folder_loop) warning = input->problem;
    }
    EXPECT_EQ(warning, "leads back to " + walked +
                           ", a folder that holds it (a loop through a link or a mount); not "
                           "walked again");
}

TEST(FolderWalk, EachFolderIsListedOnceHoweverManyWaysLeadToIt)
{
    // Twelve levels, each with its next level and two links to it: followed naively, the
    // file at the bottom would be run 3^12 times.
    test::TempDir folder;
    const std::filesystem::path root = folder.path() / "r";
    std::filesystem::path level = root;
    std::vector<std::string> expected;
    std::string relative;
    for (int i = 0; i < 12; ++i) {
        std::filesystem::create_directories(level / "n");
        // p and q both point at n, which is also a real folder of the same level.
        if (auto refused = link_folder(level / "n", level / "p")) GTEST_SKIP() << *refused;
        ASSERT_FALSE(link_folder(level / "n", level / "q"));
        // put takes a name below the temporary folder, so the file's path is made relative to it
        // first.
        put(folder, std::filesystem::relative(level / "f.nc", folder.path()).string());
        expected.push_back("file " + relative + "f.nc");
        expected.push_back("repeated " + relative + "p");
        expected.push_back("repeated " + relative + "q");
        relative += "n/";
        level /= "n";
    }
    // In byte order "f.nc" < "n/" < "p" < "q": each level's file, then the next level, then
    // the two links to it, met on the way back up.
    std::vector<std::string> in_order;
    // The sorted walk gives f.nc before descending into n/, so all twelve files come first, top to
    // bottom.
    for (int i = 0; i < 12; ++i) in_order.push_back(expected[3 * i]);
    // p and q sort after n/, where they find n already walked. Each level's pair therefore comes
    // out on the way back up, deepest first.
    for (int i = 11; i >= 0; --i) {
        in_order.push_back(expected[3 * i + 1]);
        in_order.push_back(expected[3 * i + 2]);
    }
    InputOptions follow;
    follow.follow_links = true;
    follow.sort = true;
    const std::string walked = root.string();
    EXPECT_EQ(walk({walked}, follow, walked), in_order);
    follow.sort = false;
    // Unsorted, the order is not fixed, but the count is: 12 files and 24 repeated links, not 3^12
    // runs of the file at the bottom.
    EXPECT_EQ(walk({walked}, follow, walked).size(), 36u);

    // A folder named twice, or inside one named before, is not walked again either.
    const std::string inner = (root / "n" / "n").string();
    // r/n/n is walked first, giving its ten files from n/n/f.nc down. r then gives f.nc and
    // n/f.nc, meets n/n as repeated, and is itself repeated the second time; its name equals the
    // root, so it strips to "". p and q are absent because links are not followed.
    EXPECT_EQ(walk({inner, walked, walked}, {}, walked),
              (std::vector<std::string>{"file n/n/f.nc", "file n/n/n/f.nc", "file n/n/n/n/f.nc",
                                        "file n/n/n/n/n/f.nc", "file n/n/n/n/n/n/f.nc",
                                        "file n/n/n/n/n/n/n/f.nc", "file n/n/n/n/n/n/n/n/f.nc",
                                        "file n/n/n/n/n/n/n/n/n/f.nc",
                                        "file n/n/n/n/n/n/n/n/n/n/f.nc",
                                        "file n/n/n/n/n/n/n/n/n/n/n/f.nc", "file f.nc",
                                        "file n/f.nc", "repeated n/n", "repeated "}));
}

#if !defined(_WIN32)
TEST(FolderWalk, ABindMountOfAFolderIntoItselfIsALoop)
{
    // The test is skipped without root, or where the mount is refused.
    if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    test::TempDir folder;
    const std::filesystem::path root = folder.path() / "r";
    std::filesystem::create_directories(root / "a" / "self");
    put(folder, "r/a/x.nc");
    // r is bound onto r/a/self, so the walk reaches r again through self. The shell's error output
    // is discarded.
    const std::string mount = "mount --bind '" + root.string() + "' '" +
                              (root / "a" / "self").string() + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "mount --bind is not allowed here";
    const std::string walked = root.string();
    const auto lines = walk({walked}, {}, walked);
    // The walk's result is kept before the unmount, and the unmount runs before any check, so the
    // mount is always undone.
    const std::string unmount = "umount '" + (root / "a" / "self").string() + "'";
    EXPECT_EQ(std::system(unmount.c_str()), 0);
    // The loop is reported without follow_links, because a bind mount is not a link; the walk
    // still enters it and recognizes a folder that holds it.
    EXPECT_EQ(sorted(lines), (std::vector<std::string>{"file a/x.nc", "loop a/self"}));
}
#endif

TEST(FolderWalk, SortGivesTheNamesInByteOrder)
{
    test::TempDir folder;
    const std::vector<std::string> files = {"b.nc", "a.nc",  "a/z.nc", "Z.nc",  "a-b.nc",
                                            "a0/x.nc", "a/b/c.nc", "ab.nc", "~.nc"};
    for (const auto &file : files) put(folder, "r/" + file);
    const std::string walked = (folder.path() / "r").string();
    InputOptions options;
    options.sort = true;
    const auto lines = walk({walked}, options, walked);
#if defined(_WIN32)
    // The names are joined with backslashes, which sort after the letters in capitals.
    const std::vector<std::string> expected = {"Z.nc", "a-b.nc", "a.nc", "a0/x.nc", "a/b/c.nc",
                                               "a/z.nc", "ab.nc", "b.nc", "~.nc"};
#else
    // In bytes, 'Z' < 'a', '-' < '.' < '/' < '0', and '~' comes last. So "a.nc" precedes "a/..."
    // and "a/..." precedes "a0/...". On Windows '\\' sorts after '0', which moves a0/x.nc ahead.
    const std::vector<std::string> expected = {"Z.nc", "a-b.nc", "a.nc", "a/b/c.nc", "a/z.nc",
                                               "a0/x.nc", "ab.nc", "b.nc", "~.nc"};
#endif
    std::vector<std::string> wanted;
    for (const auto &file : expected) wanted.push_back("file " + file);
    EXPECT_EQ(lines, wanted);
}

TEST(FolderWalk, ExcludeAndMaxDepthLeaveOutFilesAndFolders)
{
    test::TempDir folder;
    for (const char *file : {"a.nc", "b.bak", "build/c.nc", "src/build/d.nc", "src/e.nc",
                             "src/sub/f.nc", "keep/build.nc", "keep/build"}) {
        put(folder, std::string("r/") + file);
    }
    const std::string walked = (folder.path() / "r").string();
    struct Case {
        std::vector<std::string> excludes;
        // 0 leaves the depth unlimited; 1 keeps only the root's own files; 2 adds the files one
        // folder down.
        std::size_t max_depth;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {{}, 0, {"a.nc", "b.bak", "build/c.nc", "keep/build", "keep/build.nc", "src/build/d.nc",
                 "src/e.nc", "src/sub/f.nc"}},
        {{"build"}, 0, {"a.nc", "b.bak", "keep/build.nc", "src/e.nc", "src/sub/f.nc"}},
        {{"build/"}, 0, {"a.nc", "b.bak", "keep/build", "keep/build.nc", "src/e.nc",
                         "src/sub/f.nc"}},
        {{"src/build"}, 0, {"a.nc", "b.bak", "build/c.nc", "keep/build", "keep/build.nc",
                            "src/e.nc", "src/sub/f.nc"}},
        {{"/build"}, 0, {"a.nc", "b.bak", "keep/build", "keep/build.nc", "src/build/d.nc",
                         "src/e.nc", "src/sub/f.nc"}},
        {{"**/build"}, 0, {"a.nc", "b.bak", "keep/build.nc", "src/e.nc", "src/sub/f.nc"}},
        {{"src/*"}, 0, {"a.nc", "b.bak", "build/c.nc", "keep/build", "keep/build.nc"}},
        {{"*.nc", "*.bak"}, 0, {"keep/build"}},
        {{"[ab].*", "s?b"}, 0, {"build/c.nc", "keep/build", "keep/build.nc", "src/build/d.nc",
                                "src/e.nc"}},
        {{}, 1, {"a.nc", "b.bak"}},
        {{}, 2, {"a.nc", "b.bak", "build/c.nc", "keep/build", "keep/build.nc", "src/e.nc"}},
        {{"keep"}, 2, {"a.nc", "b.bak", "build/c.nc", "src/e.nc"}},
    };
    // Each case sets its own excludes and depth limit. The results are sorted on both sides, so
    // only the set of files counts.
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.excludes) + " --max-depth " +
                     std::to_string(test.max_depth));
        InputOptions options;
        options.excludes = test.excludes;
        options.max_depth = test.max_depth;
        options.sort = true;
        std::vector<std::string> wanted;
        for (const auto &file : test.files) wanted.push_back("file " + file);
        EXPECT_EQ(sorted(walk({walked}, options, walked)), sorted(wanted));
    }
}

TEST(Glob, MatchesAsFdAndGitignoreDo)
{
    struct Case {
        const char *pattern;
        const char *text;
        bool matches;
    };
    const Case cases[] = {
        {"*.nc", "a.nc", true},         {"*.nc", "a.NC", false},
        {"*.nc", "d/a.nc", false},      {"*", "", true},
        {"a*b*c", "aXbYbZc", true},     {"a*b*c", "aXbYbZ", false},
        {"?.nc", "a.nc", true},         {"?.nc", "ab.nc", false},
        {"a?b", "a/b", false},          {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "bx", false},       {"[]]", "]", true},
        {"\\*.nc", "*.nc", true},       {"\\*.nc", "a.nc", false},
        {"**/b", "b", true},            {"**/b", "a/x/b", true},
        {"**/b", "ab", false},          {"a/**", "a/x/y", true},
        {"a/**/b", "a/b", true},        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "a/xb", false},      {"src/*", "src/x/y", false},
        {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"G\xF6\xDF*", "G\xF6\xDF" "e.nc", true},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(std::string(test.pattern) + " against " + test.text);
        EXPECT_EQ(glob_matches(test.pattern, test.text), test.matches);
    }
    // An empty pattern, one of slashes only, or an unclosed bracket must be refused with
    // InputError when the pattern is built.
    for (const char *bad : {"", "/", "//", "[ab", "x[!"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ExcludePattern{bad}, InputError);
    }
}

} // namespace
} // namespace aim::scan
