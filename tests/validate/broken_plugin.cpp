// Plug-ins the validator must fail, each sound apart from one fault. Each build defines one
// AIMTEST_BROKEN_* and gets one command, aimtest_command, with that fault:
//   CRASH         reads through a null pointer when its argument has a byte of 0x80 or more
//   HANG          never returns for an argument longer than 50,000 bytes
//   EXTRA_EXPORT  exports a helper function its table does not list
//   SLOT_WRITE    given a null argument, stores into a slot of the host context
//   SLOT_CALL     given a text longer than 50,000 bytes, calls through slot 4, the host's own
//   NULL_OUTPUTS  AIM_Identify writes the version even when its pointer is null
//   NOT_REENTRANT refuses a call while another one runs: a flag, not the caller's stack
//   LEAKS_FILE    opens what it is given and never closes it
//   STDCALL       32-bit x86: every entry point removes its own arguments (stdcall)
// and SOUND, which has no fault: every check passes on it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "host_interface.h"
#include "identification.h"

#if defined(AIMTEST_BROKEN_STDCALL)
#define AIMTEST_CALL __attribute__((stdcall))
#else
#define AIMTEST_CALL AIM_CALL
#endif

namespace {

constexpr AimCommandDescriptor kCommand =
    aim::describe_command("aimtest_command", "aimtest_command TEXT (sets tmp_result)");
const AimCommandDescriptor *const kTable[] = {&kCommand, &aim::kSentinelDescriptor, nullptr};

int32_t set_result(AimHostContext *context, const char *text)
{
    std::string assignment = "tmp_result=";
    assignment += text;
    return context->execute(context->host, AIM_TARGET_ENVIRONMENT, assignment.c_str(), "");
}

#if defined(AIMTEST_BROKEN_NOT_REENTRANT)
std::atomic<bool> g_busy{false};
#endif

} // namespace

extern "C" {

AIM_EXPORT int32_t AIMTEST_CALL AIM_Identify(AimCommandTable *table, int32_t *version,
                                             const char **interface_name,
                                             const char **copyright)
{
#if defined(AIMTEST_BROKEN_NULL_OUTPUTS)
    *version = AIM_INTERFACE_VERSION;
#endif
    return aim::identify({kTable, "AIM test plug-in (broken)", "for tests only"}, table, version,
                         interface_name, copyright);
}

AIM_EXPORT int32_t AIMTEST_CALL aimtest_command(AimHostContext *context, const char *argument)
{
    const char *text = argument != nullptr ? argument : "";
#if defined(AIMTEST_BROKEN_CRASH)
    for (const char *byte = text; *byte != '\0'; ++byte) {
        if (static_cast<unsigned char>(*byte) >= 0x80) {
            volatile int *nowhere = nullptr;
            return *nowhere;
        }
    }
#elif defined(AIMTEST_BROKEN_HANG)
    if (std::strlen(text) > 50000) {
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
#elif defined(AIMTEST_BROKEN_SLOT_WRITE)
    if (argument == nullptr) context->host_slot6 = context;
#elif defined(AIMTEST_BROKEN_SLOT_CALL)
    if (std::strlen(text) > 50000) {
        using Callback = int32_t(AIM_CALL *)(AimHostHandle);
        return reinterpret_cast<Callback>(context->host_slot4)(context->host);
    }
#elif defined(AIMTEST_BROKEN_NOT_REENTRANT)
    if (g_busy.exchange(true)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_busy = false;
#elif defined(AIMTEST_BROKEN_LEAKS_FILE)
    // Opened and dropped: the descriptor stays open after the plug-in is unloaded.
    static std::FILE *volatile last_opened;
    if (std::FILE *file = std::fopen(text, "rb")) last_opened = file;
    (void)last_opened;
#endif
    return set_result(context, std::strlen(text) > 20 ? "long" : text);
}

#if defined(AIMTEST_BROKEN_EXTRA_EXPORT)
AIM_EXPORT int32_t AIM_CALL aimtest_helper(int32_t value) { return value + 1; }
#endif

} // extern "C"
