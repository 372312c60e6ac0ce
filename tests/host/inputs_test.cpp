// Where aimhost's names come from and which of them can be handed on: the file list read name by
// name, --ext, and the names the plug-ins would open as another file.
#include "file_names.h"
#include "inputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace aim::scan {
namespace {

TEST(UnusableName, NamesThePluginsWouldOpenAsAnotherFile)
{
    struct Case {
        std::string name;
        NameUse use;
        const char *reason; // the start of it; null: the name is handed on as it is
    };
#if defined(_WIN32)
    const char *backslash = nullptr; // the separator here, as the plug-ins take it
#else
    const char *backslash = "the name holds a backslash";
#endif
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
        SCOPED_TRACE(testing::PrintToString(test.name) +
                     (test.use == NameUse::file ? " as a file" : " in a record argument"));
        const auto reason = unusable_name_reason(test.name, test.use);
        if (test.reason == nullptr) {
            EXPECT_EQ(reason, std::nullopt);
        } else {
            ASSERT_TRUE(reason.has_value());
            EXPECT_EQ(reason->rfind(test.reason, 0), 0u) << *reason;
        }
    }
}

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
    for (const char *refused : {"", ".", "*", "*.", "*nc", "n?", "a/b", "[n]c", "a\\b"}) {
        EXPECT_THROW(extension_suffix(refused), InputError) << refused;
    }

    const std::vector<std::string> suffixes = {".nc", ".tar.gz"};
    struct Match {
        const char *name;
        bool matches;
    };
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
    try {
        while (auto input = source.next()) names.push_back(input->name);
    } catch (const InputError &error) {
        *failure = error.what();
    }
    return names;
}

TEST(FileList, ALineWithANulIsAnErrorNamingTheLineAfterEveryNameBefore)
{
    test::TempDir folder;
    struct Case {
        std::string list;
        char separator;
        std::vector<std::string> names;
        std::string failure; // what follows "--files-from LIST: "; empty: none
    };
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
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.list));
        const std::string list = folder.write("list", test.list);
        InputOptions options;
        options.list_file = list;
        options.list_separator = test.separator;
        InputSource source({}, options);
        std::string failure;
        EXPECT_EQ(names_from(source, &failure), test.names);
        EXPECT_EQ(failure, test.failure.empty() ? "" : "--files-from " + list + ": " + test.failure);
    }
}

TEST(FileList, ANameLongerThanAnyFileNameIsAnError)
{
    test::TempDir folder;
    constexpr std::size_t kLimit = std::size_t(1) << 20;
    for (const std::size_t length : {kLimit, kLimit + 1, 3 * kLimit}) {
        for (const char separator : {'\n', '\0'}) {
            SCOPED_TRACE(std::to_string(length) + (separator == '\0' ? " with -0" : ""));
            const std::string name(length, 'x');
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
    std::filesystem::create_directories(folder.path() / "w" / "sub");
    folder.write("w/a.nc", "");
    folder.write("w/sub/b.nc.bak", "");
    folder.write("w/c.tar.gz", "");
    const std::string walked = folder.file("w");
    struct Case {
        std::vector<std::string> extensions;
        std::size_t files;
        std::string warning; // empty: none
    };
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
        // The folder twice: each walk is judged on its own.
        InputSource source({walked, walked}, options);
        std::size_t files = 0;
        std::vector<std::string> warnings;
        while (auto input = source.next()) {
            if (input->kind == Input::Kind::file) ++files;
            if (input->kind == Input::Kind::nothing_matched) {
                EXPECT_EQ(input->name, walked);
                warnings.push_back(input->problem);
            }
        }
        EXPECT_EQ(files, 2 * test.files);
        if (test.warning.empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_EQ(warnings, (std::vector<std::string>{test.warning, test.warning}));
        }
    }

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

} // namespace
} // namespace aim::scan
