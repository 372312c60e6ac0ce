/*
 * host_interface.h seen from C: this file is compiled as strict ISO C with every warning an
 * error, and reports the layout the C compiler gives the interface types, so that the C++ side
 * of the test can compare it with its own. It also drives the callbacks the way a C host or
 * plug-in would.
 */
#include "host_interface.h"

#include "host_interface_c.h"

AimInterfaceLayout aim_c_interface_layout(void)
{
    AimInterfaceLayout layout;
    layout.pointer_size = sizeof(void *);
    layout.context_size = sizeof(AimHostContext);
    layout.context_host = offsetof(AimHostContext, host);
    layout.context_execute = offsetof(AimHostContext, execute);
    layout.context_read_variable = offsetof(AimHostContext, read_variable);
    layout.descriptor_size = sizeof(AimCommandDescriptor);
    layout.descriptor_name = offsetof(AimCommandDescriptor, name);
    layout.descriptor_description = offsetof(AimCommandDescriptor, description);
    layout.descriptor_extra = offsetof(AimCommandDescriptor, extra);
    layout.descriptor_reserved = offsetof(AimCommandDescriptor, reserved);
    return layout;
}

int32_t aim_c_execute(AimHostContext *context, const char *target, const char *text,
                      const char *options)
{
    return context->execute(context->host, target, text, options);
}

int32_t aim_c_read_variable(AimHostContext *context, char *buffer, const char *name)
{
    return context->read_variable(context->host, buffer, name);
}

/* A command table laid out by a C compiler, for the C++ side to walk. */
static const AimCommandDescriptor c_command = {
    (int32_t)sizeof(AimCommandDescriptor), "c_command", "a command described in C", "test", 0};
static const AimCommandDescriptor c_sentinel = {0, NULL, NULL, NULL, 0};
static const AimCommandDescriptor *const c_table[] = {&c_command, &c_sentinel, NULL};

static int32_t AIM_CALL c_identify(AimCommandTable *table, int32_t *version,
                                   const char **interface_name, const char **copyright)
{
    *table = c_table;
    *version = AIM_INTERFACE_VERSION;
    *interface_name = "C interface";
    *copyright = "none";
    return 1;
}

AimIdentifyFn aim_c_identify(void)
{
    return c_identify;
}

int32_t aim_c_call_command(AimCommandFn command, AimHostContext *context, const char *argument)
{
    return command(context, argument);
}
