// The version resources of the shipped Windows files, read back from the built DLLs and
// program with the functions Explorer's property page uses (GetFileVersionInfoA,
// VerQueryValueA): the numeric version and every text field must show the project's version
// and names, and a plug-in's LegalCopyright must be the line its AIM_Identify hands out.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "plugin_library.h"

namespace {

struct ShippedFile {
    const char *path;
    const char *original_filename;
    const char *internal_name;
    const char *description;
    DWORD file_type;                // VFT_DLL or VFT_APP
    const char *expected_copyright; // null: the one AIM_Identify hands out
};

// GoogleTest calls this to print a parameter in failure messages, so a failing case shows the file
// name instead of the struct's raw bytes.
void PrintTo(const ShippedFile &file, std::ostream *out) { *out << file.original_filename; }

const ShippedFile kShippedFiles[] = {
    {KALVOR_PLUGIN_PATH, "kalvor.dll", "kalvor", KALVOR_DESCRIPTION, VFT_DLL, nullptr},
    {LORVANTO_PLUGIN_PATH, "lorvanto.dll", "lorvanto", LORVANTO_DESCRIPTION, VFT_DLL, nullptr},
    {AIMHOST_PATH, "aimhost.exe", "aimhost", AIMHOST_DESCRIPTION, VFT_APP,
     AIMTEST_PROJECT_COPYRIGHT},
};

// A file's version resource, as the Windows version API hands it out.
class VersionInfo {
public:
    // If the size query returns 0 or the read fails, data_ stays empty and found() reports false.
    // The tests assert found() before they call any other member.
    explicit VersionInfo(const char *path)
    {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
        if (size == 0) return;
        data_.resize(size);
        if (!GetFileVersionInfoA(path, 0, size, data_.data())) data_.clear();
    }

    bool found() const { return !data_.empty(); }

    // The root query "\\" yields the fixed block. It is copied out only when the reported length
    // covers a whole VS_FIXEDFILEINFO, so a short block gives nullopt.
    std::optional<VS_FIXEDFILEINFO> fixed() const
    {
        void *block = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(data_.data(), "\\", &block, &length) ||
            length < sizeof(VS_FIXEDFILEINFO)) {
            return std::nullopt;
        }
        return *static_cast<const VS_FIXEDFILEINFO *>(block);
    }

    // The languages and code pages the string tables are written for.
    std::vector<std::pair<WORD, WORD>> translations() const
    {
        void *block = nullptr;
        UINT length = 0;
        std::vector<std::pair<WORD, WORD>> result;
        if (!VerQueryValueA(data_.data(), "\\VarFileInfo\\Translation", &block, &length)) {
            return result;
        }
        const WORD *words = static_cast<const WORD *>(block);
        // Each translation is a language word followed by a code-page word. An odd trailing word
        // is dropped. For example, a length of 6 bytes gives 3 words, which is one pair.
        for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) {
            result.emplace_back(words[i], words[i + 1]);
        }
        return result;
    }

    // A text of the string table of one translation, or nothing if it has none.
    std::optional<std::string> text(std::pair<WORD, WORD> translation, const char *field) const
    {
        // Each number is printed as four lowercase hex digits. For example, the pair (0x0409,
        // 0x04b0) and "FileVersion" give "\\StringFileInfo\\040904b0\\FileVersion", which stays
        // far below 64 bytes for the field names used here.
        char query[64];
        std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation.first,
                      translation.second, field);
        void *block = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(data_.data(), query, &block, &length) || block == nullptr) {
            return std::nullopt;
        }
        // The text is taken up to its first NUL, as the ANSI query returns it.
        return std::string(static_cast<const char *>(block));
    }

private:
    std::vector<char> data_;
};

class VersionResourceTest : public ::testing::TestWithParam<ShippedFile> {};

TEST_P(VersionResourceTest, NumbersNameTheProjectVersion)
{
    const ShippedFile &file = GetParam();
    const VersionInfo info(file.path);
    ASSERT_TRUE(info.found()) << file.path << " has no version resource";
    const std::optional<VS_FIXEDFILEINFO> fixed = info.fixed();
    ASSERT_TRUE(fixed.has_value());
    // Every VS_FIXEDFILEINFO carries this signature, so a mismatch means the fixed block was not
    // read as one.
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MAKELONG puts its second argument in the high word. For version 2.5.3 this gives MS
    // 0x00020005 and LS 0x00030000, because the fourth part must be 0.
    const DWORD high = MAKELONG(AIMTEST_VERSION_MINOR, AIMTEST_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, AIMTEST_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, file.file_type);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    // Only flag bits that the mask declares valid count. Any valid flag that is set, such as a
    // debug or pre-release flag, fails the test.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "no debug or pre-release flag";
}

TEST_P(VersionResourceTest, TextsNameTheFileAndTheProject)
{
    const ShippedFile &file = GetParam();
    const VersionInfo info(file.path);
    ASSERT_TRUE(info.found()) << file.path << " has no version resource";
    const auto translations = info.translations();
    // All texts below are read from this single translation.
    ASSERT_EQ(translations.size(), 1u) << "one string table, announced in VarFileInfo";

    std::string copyright;
    if (file.expected_copyright != nullptr) {
        copyright = file.expected_copyright;
    } else {
        // The plug-in is loaded as a host loads it, so the resource's LegalCopyright must equal
        // the line the running code returns.
        const aim::test::PluginLibrary library(file.path);
        ASSERT_TRUE(library.loaded());
        const aim::test::Identification id = library.identify_plugin();
        ASSERT_EQ(id.result, 1);
        ASSERT_NE(id.copyright, nullptr);
        copyright = id.copyright;
    }

    const std::pair<const char *, std::string> expected_fields[] = {
        {"FileVersion", AIMTEST_PROJECT_VERSION},
        {"ProductVersion", AIMTEST_PROJECT_VERSION},
        {"ProductName", AIMTEST_PRODUCT_NAME},
        {"CompanyName", AIMTEST_COMPANY_NAME},
        {"FileDescription", file.description},
        {"LegalCopyright", copyright},
        {"OriginalFilename", file.original_filename},
        {"InternalName", file.internal_name},
    };
    for (const auto &[field, expected] : expected_fields) {
        // Both sides are optionals, so a missing field shows up as nullopt against the expected
        // text. The field name is streamed into the failure message.
        EXPECT_EQ(info.text(translations.front(), field), std::optional<std::string>(expected))
            << field;
    }
    // Texts Explorer shows in one line each.
    EXPECT_EQ(std::string(file.description).find_first_of("\r\n"), std::string::npos);
    // An empty description would also pass the newline check above, so it is rejected separately.
    EXPECT_FALSE(std::string(file.description).empty());
}

INSTANTIATE_TEST_SUITE_P(ShippedFiles, VersionResourceTest, ::testing::ValuesIn(kShippedFiles),
                         [](const ::testing::TestParamInfo<ShippedFile> &info) {
                             // Test names end in the internal name, for example
                             // ShippedFiles/VersionResourceTest.NumbersNameTheProjectVersion/kalvor.
                             // These names must stay letters, digits or underscores.
                             return std::string(info.param.internal_name);
                         });

} // namespace
