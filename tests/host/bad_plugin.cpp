// Faulty plug-ins the host must refuse. Each build defines one AIMTEST_FAULT_* and gets a
// plug-in that is sound apart from that one fault.
#include <cstdint>

#include "host_interface.h"
#include "identification.h"

namespace {

#if defined(AIMTEST_FAULT_WRONG_VERSION)
// A version other than the host's, written over the one identify fills in.
constexpr int32_t kReportedVersion = 399;
#else
// Every other build reports the host's version, so only that fault fails the version check.
constexpr int32_t kReportedVersion = AIM_INTERFACE_VERSION;
#endif
#if defined(AIMTEST_FAULT_IDENTIFY_FAILS)
// Only this build makes AIM_Identify return 0; every other build returns 1.
constexpr int32_t kIdentifyResult = 0;
#else
constexpr int32_t kIdentifyResult = 1;
#endif

// The sound command, matching the aimtest_bad_command function exported below.
constexpr AimCommandDescriptor kGood = aim::describe_command("aimtest_bad_command", "a command");

#if defined(AIMTEST_FAULT_WRONG_VERSION) || defined(AIMTEST_FAULT_IDENTIFY_FAILS)
// These two faults lie outside the table, so they use a sound one: a command, the sentinel, then a
// null.
const AimCommandDescriptor *const kTable[] = {&kGood, &aim::kSentinelDescriptor, nullptr};
#elif defined(AIMTEST_FAULT_NULL_TABLE)
// No table at all.
const AimCommandDescriptor *const *const kTable = nullptr;
#elif defined(AIMTEST_FAULT_NULL_ENTRY)
// A null row before the sentinel.
const AimCommandDescriptor *const kTable[] = {&kGood, nullptr, &aim::kSentinelDescriptor, nullptr};
#elif defined(AIMTEST_FAULT_BAD_SIZE)
// The descriptor size of the other pointer width: a plug-in built for the wrong platform.
constexpr int32_t kOtherWidthSize = sizeof(AimCommandDescriptor) == 20 ? 40 : 20;
// Built by hand so that its size member can hold the other width's size.
constexpr AimCommandDescriptor kBadSize{kOtherWidthSize, "aimtest_bad_command", "a command",
                                        "test", 0};
const AimCommandDescriptor *const kTable[] = {&kBadSize, &aim::kSentinelDescriptor, nullptr};
#elif defined(AIMTEST_FAULT_NULL_NAME)
// A sound row comes first, so the fault is met at the second row.
constexpr AimCommandDescriptor kNullName = aim::describe_command(nullptr, "a command");
const AimCommandDescriptor *const kTable[] = {&kGood, &kNullName, &aim::kSentinelDescriptor,
                                              nullptr};
#elif defined(AIMTEST_FAULT_EMPTY_NAME)
constexpr AimCommandDescriptor kEmptyName = aim::describe_command("", "a command");
const AimCommandDescriptor *const kTable[] = {&kEmptyName, &aim::kSentinelDescriptor, nullptr};
#elif defined(AIMTEST_FAULT_LONG_NAME)
// 300 bytes: longer than any name the host reads.
#define AIMTEST_TEN "aimtest_10"
// Ten ten-byte pieces make a hundred bytes, and three hundreds make the 300.
#define AIMTEST_HUNDRED                                                                       \
    AIMTEST_TEN AIMTEST_TEN AIMTEST_TEN AIMTEST_TEN AIMTEST_TEN AIMTEST_TEN AIMTEST_TEN         \
        AIMTEST_TEN AIMTEST_TEN AIMTEST_TEN
constexpr AimCommandDescriptor kLongName =
    aim::describe_command(AIMTEST_HUNDRED AIMTEST_HUNDRED AIMTEST_HUNDRED, "a command");
const AimCommandDescriptor *const kTable[] = {&kLongName, &aim::kSentinelDescriptor, nullptr};
#elif defined(AIMTEST_FAULT_NULL_DESCRIPTION)
constexpr AimCommandDescriptor kNullDescription =
    aim::describe_command("aimtest_bad_command", nullptr);
const AimCommandDescriptor *const kTable[] = {&kNullDescription, &aim::kSentinelDescriptor,
                                              nullptr};
#elif defined(AIMTEST_FAULT_NO_SENTINEL)
// Far more rows than the host reads, none of them the sentinel.
struct EndlessTable {
    // Every slot points to kGood, so there is neither a sentinel nor a null.
    const AimCommandDescriptor *rows[2000];
    // rows() gives every slot a value before the loop, as a constexpr constructor needs.
    constexpr EndlessTable() : rows()
    {
        for (auto &row : rows) row = &kGood;
    }
};
constexpr EndlessTable kEndless{};
// The table points at the 2000 rows, so a host that stops at its own bound never meets the
// sentinel.
const AimCommandDescriptor *const *const kTable = kEndless.rows;
#elif defined(AIMTEST_FAULT_SENTINEL_NOT_LAST)
// A sound row after the sentinel.
const AimCommandDescriptor *const kTable[] = {&kGood, &aim::kSentinelDescriptor, &kGood, nullptr};
#elif defined(AIMTEST_FAULT_NOT_EXPORTED)
// Named in the table, but no function of that name is exported here.
constexpr AimCommandDescriptor kMissing = aim::describe_command("aimtest_missing", "a command");
const AimCommandDescriptor *const kTable[] = {&kGood, &kMissing, &aim::kSentinelDescriptor,
                                              nullptr};
#elif defined(AIMTEST_FAULT_DUPLICATE_NAME)
// The same descriptor twice, so one name comes twice.
const AimCommandDescriptor *const kTable[] = {&kGood, &kGood, &aim::kSentinelDescriptor, nullptr};
#elif defined(AIMTEST_FAULT_CLASH)
// Sound in itself, but offers a command the echo plug-in offers as well.
constexpr AimCommandDescriptor kClash = aim::describe_command("aimtest_shell", "a second one");
const AimCommandDescriptor *const kTable[] = {&kGood, &kClash, &aim::kSentinelDescriptor, nullptr};
// Exported so that the clash is the only fault.
extern "C" AIM_EXPORT int32_t AIM_CALL aimtest_shell(AimHostContext *, const char *) { return 0; }
#elif defined(AIMTEST_FAULT_RESERVED_NAME)
// Offers a command under the name AIM_TARGET_SHELL stands for, and exports ___Shell beside it.
constexpr AimCommandDescriptor kReserved = aim::describe_command(AIM_TARGET_SHELL, "a command");
const AimCommandDescriptor *const kTable[] = {&kReserved, &aim::kSentinelDescriptor, nullptr};
extern "C" AIM_EXPORT int32_t AIM_CALL ___Shell(AimHostContext *, const char *) { return 0; }
#elif defined(AIMTEST_FAULT_NO_IDENTIFY)
#else
#error "bad_plugin.cpp: define one AIMTEST_FAULT_*"
#endif

} // namespace

extern "C" {

// Exported in every build and returns 0 without using its arguments.
AIM_EXPORT int32_t AIM_CALL aimtest_bad_command(AimHostContext *, const char *) { return 0; }

#if !defined(AIMTEST_FAULT_NO_IDENTIFY)
// Left out in the NO_IDENTIFY build, so that plug-in has no identify entry point.
AIM_EXPORT int32_t AIM_CALL AIM_Identify(AimCommandTable *table, int32_t *version,
                                         const char **interface_name, const char **copyright)
{
    // identify fills the out-parameters from whichever table this build defined, with the
    // plug-in's name and note.
    aim::identify({kTable, "AIM test plug-in (faulty)", "for tests only"}, table, version,
                  interface_name, copyright);
    // Written after identify so that this build's version wins, and only when the host passes a
    // place for it.
    if (version != nullptr) *version = kReportedVersion;
    return kIdentifyResult;
}
#endif

} // extern "C"
