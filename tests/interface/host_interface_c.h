/* What host_interface_c.c, compiled as C, reports and offers to the C++ side of the test. */
#ifndef AIM_TEST_HOST_INTERFACE_C_H
#define AIM_TEST_HOST_INTERFACE_C_H

#include <stddef.h>
#include <stdint.h>

#include "host_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes and offsets of the interface types as the C compiler lays them out. */
typedef struct AimInterfaceLayout {
    size_t pointer_size;
    size_t context_size;
    size_t context_host;
    size_t context_execute;
    size_t context_read_variable;
    size_t descriptor_size;
    size_t descriptor_name;
    size_t descriptor_description;
    size_t descriptor_extra;
    size_t descriptor_reserved;
} AimInterfaceLayout;

AimInterfaceLayout aim_c_interface_layout(void);

/* Call the context's callbacks from C. */
int32_t aim_c_execute(AimHostContext *context, const char *target, const char *text,
                      const char *options);
int32_t aim_c_read_variable(AimHostContext *context, char *buffer, const char *name);

/* An identification entry point written in C, with a one-command table. */
AimIdentifyFn aim_c_identify(void);

/* Calls a command function from C, as a C host does. */
int32_t aim_c_call_command(AimCommandFn command, AimHostContext *context, const char *argument);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* AIM_TEST_HOST_INTERFACE_C_H */
