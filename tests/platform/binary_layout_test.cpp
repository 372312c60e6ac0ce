// The built plug-ins against the host application's fixed binary layout. The host context here
// is a row of raw bytes with the callbacks stored at the byte offsets the host uses, not this
// project's struct, and the command tables are read back byte by byte: a header that drifted
// from the host's layout would pass every test that shares the header, but not these.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_interface.h"
#include "plugin_library.h"
#include "recording_host.h"
#include "temp_dir.h"

namespace {

using aim::test::env;
using aim::test::HostCall;

// The host's byte offsets for the pointer width of this build.
struct HostLayout {
    std::size_t pointer;         // one slot
    std::size_t handle;          // slot 2
    std::size_t execute;         // slot 3
    std::size_t read_variable;   // slot 9
    std::size_t context_size;    // ten slots
    std::size_t descriptor_size; // five fields: size, name, description, extra, reserved
};
constexpr HostLayout kLayout = sizeof(void *) == 4 ? HostLayout{4, 8, 12, 36, 40, 20}
                                                   : HostLayout{8, 16, 24, 72, 80, 40};
constexpr unsigned char kHostByte = 0xA5; // fills every byte the host keeps for itself

// A host whose context is nothing but bytes; its callbacks record what they get.
class RawHost {
public:
    RawHost()
    {
        std::memset(bytes_, kHostByte, sizeof bytes_);
        void *const handle = this;
        const AimExecuteFn execute_callback = &RawHost::execute;
        const AimReadVariableFn read_callback = &RawHost::read_variable;
        std::memcpy(bytes_ + kLayout.handle, &handle, kLayout.pointer);
        std::memcpy(bytes_ + kLayout.execute, &execute_callback, kLayout.pointer);
        std::memcpy(bytes_ + kLayout.read_variable, &read_callback, kLayout.pointer);
        std::memcpy(expected_, bytes_, sizeof bytes_);
    }
    RawHost(const RawHost &) = delete;
    RawHost &operator=(const RawHost &) = delete;

    AimHostContext *context() { return reinterpret_cast<AimHostContext *>(bytes_); }
    // No byte of the context changed, the three slots the plug-ins use included.
    bool context_untouched() const { return std::memcmp(bytes_, expected_, sizeof bytes_) == 0; }

    std::vector<HostCall> calls;
    std::string variable_value; // what a variable read writes

private:
    static RawHost *self(AimHostHandle handle)
    {
        return handle == current ? static_cast<RawHost *>(handle) : nullptr;
    }
    static int32_t AIM_CALL execute(AimHostHandle handle, const char *target, const char *text,
                                    const char *options)
    {
        RawHost *const host = self(handle);
        if (host == nullptr) {
            wrong_handle = true;
            return 0;
        }
        host->calls.push_back(HostCall{target, text, options});
        return 0;
    }
    static int32_t AIM_CALL read_variable(AimHostHandle handle, char *buffer, const char *name)
    {
        RawHost *const host = self(handle);
        if (host == nullptr) {
            wrong_handle = true;
            return 0;
        }
        host->calls.push_back(aim::test::read_var(name));
        std::memcpy(buffer, host->variable_value.c_str(), host->variable_value.size() + 1);
        return 0;
    }

public:
    // The one host of a test, and whether a callback got any other handle.
    static inline RawHost *current = nullptr;
    static inline bool wrong_handle = false;

private:
    alignas(void *) unsigned char bytes_[80];
    unsigned char expected_[80];
};
static_assert(sizeof(void *) == 4 || sizeof(void *) == 8, "a 32-bit or 64-bit build");

class BinaryLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        RawHost::current = &host;
        RawHost::wrong_handle = false;
    }
    void TearDown() override
    {
        EXPECT_FALSE(RawHost::wrong_handle) << "a callback got another handle than slot 2's";
        EXPECT_TRUE(host.context_untouched());
        RawHost::current = nullptr;
    }
    RawHost host;
};

TEST_F(BinaryLayout, KalvorCallsTheExecuteCallbackOfSlot3WithTheHandleOfSlot2)
{
    aim::test::PluginLibrary kalvor(KALVOR_PLUGIN_PATH);
    const AimCommandFn split = kalvor.command("zezu_get_znr");
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split(host.context(), "4711/08/15 B"), 0);
    EXPECT_EQ(host.calls, (std::vector<HostCall>{env("tmp_ZNUMMER=4711-08-15"),
                                                 env("tmp_ZINDEX=B")}));
}

TEST_F(BinaryLayout, LorvantoReadsBackThroughTheCallbackOfSlot9)
{
    aim::test::TempDir folder;
    host.variable_value = folder.write("kalvor.imp", "A=$(tmpIMPORT_BEZ)\r\n# comment\r\n");
    aim::test::PluginLibrary lorvanto(LORVANTO_PLUGIN_PATH);
    const AimCommandFn import = lorvanto.command("KLV_ReadFileAttributes");
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import(host.context(), "Zeichnung C:\\Plaene\\w1.nc"), 0);
    EXPECT_EQ(host.calls, (std::vector<HostCall>{
                              env("ImportFile=C:\\Plaene\\w1.nc"),
                              env("ImportName=C:\\Plaene\\w1.nc"),
                              env("IMPORTFILE=$(QVLPATH:|+)Kalvor\\kalvor.imp"),
                              aim::test::read_var("IMPORTFILE"),
                              {"read_kalvor_attribs", "C:\\Plaene\\w1.nc", ""},
                              aim::test::record("set Zeichnung \"A=$(tmpIMPORT_BEZ)\""),
                          }));
}

// Every row of each plug-in's table read as raw bytes at the host's offsets gives what this
// project's struct view gives (the identity test checks the expected names and texts).
TEST(CommandTableBytes, MatchTheHostsDescriptorLayout)
{
    for (const char *path : {KALVOR_PLUGIN_PATH, LORVANTO_PLUGIN_PATH}) {
        SCOPED_TRACE(path);
        aim::test::PluginLibrary library(path);
        const aim::test::Identification id = library.identify_plugin();
        ASSERT_EQ(id.result, 1);
        const AimCommandTable table = id.table;
        ASSERT_NE(table, nullptr);

        // The table is a row of pointers; each points at descriptor_size bytes.
        const auto *const rows = reinterpret_cast<const unsigned char *const *>(table);
        const std::vector<unsigned char> zero(kLayout.descriptor_size, 0);
        std::size_t row = 0;
        for (;; ++row) {
            ASSERT_LT(row, 1024u) << "no all-zero descriptor";
            const unsigned char *const bytes = rows[row];
            ASSERT_NE(bytes, nullptr) << "row " << row;
            if (std::memcmp(bytes, zero.data(), zero.size()) == 0) break;

            const AimCommandDescriptor &view = *table[row];
            int32_t size = 0;
            std::memcpy(&size, bytes, sizeof size);
            EXPECT_EQ(static_cast<std::size_t>(size), kLayout.descriptor_size);
            EXPECT_EQ(size, view.size);
            const char *const view_texts[3] = {view.name, view.description, view.extra};
            for (std::size_t field = 0; field < 3; ++field) {
                const char *text = nullptr;
                std::memcpy(&text, bytes + (field + 1) * kLayout.pointer, kLayout.pointer);
                ASSERT_NE(text, nullptr) << "row " << row << " field " << field + 1;
                EXPECT_EQ(text, view_texts[field]) << "row " << row << " field " << field + 1;
            }
            const std::vector<unsigned char> reserved(bytes + 4 * kLayout.pointer,
                                                      bytes + 5 * kLayout.pointer);
            EXPECT_EQ(reserved, std::vector<unsigned char>(kLayout.pointer, 0));
        }
        EXPECT_EQ(table[row]->name, nullptr) << "the view sees the same sentinel";
        EXPECT_EQ(rows[row + 1], nullptr) << "the all-zero descriptor is followed by null";
        EXPECT_GT(row, 0u) << "a table without commands";
    }
}

} // namespace
