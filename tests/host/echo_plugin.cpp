// aimtest_echo: a plug-in whose commands exercise every callback of the host context, so that
// the host can be tested without the real plug-ins. Each command touches the context directly:
// how the host copes with a plug-in that misbehaves is part of what is tested.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host_interface.h"
#include "identification.h"

namespace {

constexpr AimCommandDescriptor kAssign =
    aim::describe_command("aimtest_assign", "aimtest_assign LINES (each with NORECINFO)");
constexpr AimCommandDescriptor kShell =
    aim::describe_command("aimtest_shell", "aimtest_shell MESSAGE");
constexpr AimCommandDescriptor kRecord =
    aim::describe_command("aimtest_record", "aimtest_record LINES (each to the record buffer)");
constexpr AimCommandDescriptor kRun =
    aim::describe_command("aimtest_run", "aimtest_run TARGET TEXT (returns the result)");
constexpr AimCommandDescriptor kRead = aim::describe_command(
    "aimtest_read", "aimtest_read NAME (shows the value, returns its length)");
constexpr AimCommandDescriptor kNull =
    aim::describe_command("aimtest_null", "aimtest_null WHICH (passes a null pointer)");
constexpr AimCommandDescriptor kRecurse =
    aim::describe_command("aimtest_recurse", "aimtest_recurse (runs itself)");
constexpr AimCommandDescriptor kResult =
    aim::describe_command("aimtest_result", "aimtest_result N (returns N)");

const AimCommandDescriptor *const kCommandTable[] = {
    &kAssign, &kShell, &kRecord, &kRun, &kRead, &kNull, &kRecurse, &kResult,
    &aim::kSentinelDescriptor, nullptr};

constexpr aim::PluginIdentity kIdentity{kCommandTable, "AIM test plug-in (echo)",
                                        "Copyright (c) the aimhost authors, for tests only"};

// Results of aimtest_read when the host broke its side of the variable-read contract.
constexpr int32_t kWroteBeyondBuffer = -99;
constexpr int32_t kNoTerminator = -98;
constexpr unsigned char kGuardByte = 0x55;

int32_t execute(AimHostContext *context, const char *target, const char *text,
                const char *options = "")
{
    return context->execute(context->host, target, text, options);
}

// Sends each line of `lines` (split at LF) to `target`, so one command can make a series of
// calls; returns the last result that was not 0.
int32_t execute_lines(AimHostContext *context, const char *target, std::string_view lines,
                      const char *options)
{
    int32_t result = 0;
    for (;;) {
        const auto end = lines.find('\n');
        const std::string line(lines.substr(0, end));
        if (const int32_t answer = execute(context, target, line.c_str(), options); answer != 0) {
            result = answer;
        }
        if (end == std::string_view::npos) return result;
        lines.remove_prefix(end + 1);
    }
}

} // namespace

extern "C" {

AIM_EXPORT int32_t AIM_CALL AIM_Identify(AimCommandTable *table, int32_t *version,
                                         const char **interface_name, const char **copyright)
{
    return aim::identify(kIdentity, table, version, interface_name, copyright);
}

AIM_EXPORT int32_t AIM_CALL aimtest_assign(AimHostContext *context, const char *argument)
{
    return execute_lines(context, AIM_TARGET_ENVIRONMENT, argument, "NORECINFO");
}

AIM_EXPORT int32_t AIM_CALL aimtest_shell(AimHostContext *context, const char *argument)
{
    return execute(context, AIM_TARGET_SHELL, argument);
}

AIM_EXPORT int32_t AIM_CALL aimtest_record(AimHostContext *context, const char *argument)
{
    return execute_lines(context, AIM_TARGET_RECORD_BUFFER, argument, "");
}

AIM_EXPORT int32_t AIM_CALL aimtest_run(AimHostContext *context, const char *argument)
{
    const std::string_view text(argument);
    const auto space = text.find(' ');
    const std::string target(text.substr(0, space));
    const std::string rest(space == std::string_view::npos ? "" : text.substr(space + 1));
    return execute(context, target.c_str(), rest.c_str());
}

// Hands the host a buffer larger than the contract's 512 bytes, filled with a guard byte, so
// that a host writing more than it may is caught.
AIM_EXPORT int32_t AIM_CALL aimtest_read(AimHostContext *context, const char *argument)
{
    char buffer[600];
    std::memset(buffer, kGuardByte, sizeof buffer);
    context->read_variable(context->host, buffer, argument);
    for (std::size_t i = AIM_VARIABLE_BUFFER_SIZE; i < sizeof buffer; ++i) {
        if (static_cast<unsigned char>(buffer[i]) != kGuardByte) return kWroteBeyondBuffer;
    }
    const void *terminator = std::memchr(buffer, '\0', AIM_VARIABLE_BUFFER_SIZE);
    if (terminator == nullptr) return kNoTerminator;
    execute(context, AIM_TARGET_SHELL, buffer);
    return static_cast<int32_t>(static_cast<const char *>(terminator) - buffer);
}

AIM_EXPORT int32_t AIM_CALL aimtest_null(AimHostContext *context, const char *argument)
{
    const std::string_view which(argument);
    char buffer[AIM_VARIABLE_BUFFER_SIZE] = "untouched";
    if (which == "target") return execute(context, nullptr, "text");
    if (which == "text") return execute(context, AIM_TARGET_SHELL, nullptr);
    if (which == "options") return execute(context, AIM_TARGET_SHELL, "text", nullptr);
    if (which == "buffer") return context->read_variable(context->host, nullptr, "HOME");
    if (which == "name") {
        const int32_t result = context->read_variable(context->host, buffer, nullptr);
        execute(context, AIM_TARGET_SHELL, buffer); // shows what the host left in the buffer
        return result;
    }
    return 1;
}

AIM_EXPORT int32_t AIM_CALL aimtest_recurse(AimHostContext *context, const char *argument)
{
    execute(context, AIM_TARGET_SHELL, "level");
    return execute(context, "aimtest_recurse", argument);
}

AIM_EXPORT int32_t AIM_CALL aimtest_result(AimHostContext *, const char *argument)
{
    const std::string_view text(argument);
    int32_t result = 0;
    std::from_chars(text.data(), text.data() + text.size(), result);
    return result;
}

} // extern "C"
