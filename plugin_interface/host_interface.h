/*
 * host_interface.h - the binary interface between the host application and its plug-ins.
 *
 * This header is the whole contract. It compiles as C (C99 and later) and as C++, and it pins
 * the layout it describes with compile-time checks for 32-bit and 64-bit builds.
 *
 * FIELDS ARE NEVER REORDERED OR REMOVED. The host context is a row of pointer-sized slots fixed
 * by the host application, and the command descriptor is read by hosts that were built long
 * before any given plug-in. A change here breaks every host and plug-in in the field.
 *
 * Ownership and lifetime, in one place:
 *  - The host context and every argument text belong to the host. They are valid for one command
 *    call; a plug-in keeps no pointer to either after it returns.
 *  - Every text a plug-in passes to a callback lives in the plug-in's own memory and is valid
 *    only during that callback. The host copies what it wants to keep.
 *  - The command table, its descriptors and the texts handed out by AIM_Identify are static data
 *    of the plug-in. They live as long as the plug-in stays loaded. The host only reads them and
 *    never frees them.
 *
 * Texts are NUL-terminated single-byte Windows-1252 texts throughout.
 *
 * Threads and nesting:
 *  - A host MAY call a plug-in's commands from several threads at once, each call with a
 *    context of its own, and MAY nest them: while a command waits in a callback, the host may
 *    run another command, of the same plug-in or another one, on the same thread (a command
 *    asks the host to run kalvor's read_kalvor_attribs, say) or on any other.
 *  - A plug-in therefore keeps the state of a call on that call's stack, calls back only from
 *    the thread the host called it on and only during that call, and holds no lock while it
 *    calls back: a nested call that waits for the same lock would never return.
 *  - State that outlives a call is shared by every thread. It must be safe to read and to fill
 *    from several threads at once, and what a call has read must stay valid while the call
 *    goes on, whatever calls run meanwhile. lorvanto's one such state, the resolved path of its
 *    import definition file, is an immutable text published once through an atomic pointer:
 *    two first calls may both ask the host, the first path stored wins and the other is
 *    dropped, nothing is locked, and the text is never changed or freed while the plug-in
 *    stays loaded (record_import/import_path_cache.h).
 *
 * Each function type below carries a tag for the threads it may be called from:
 *  [any-thread]      by the host, from any thread, also from several at once and nested.
 *  [calling-thread]  by the plug-in, only from the thread the host called the command on and
 *                    only during that call, through that call's context.
 */
#ifndef AIM_HOST_INTERFACE_H
#define AIM_HOST_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

/* The platform's default calling convention for plain C functions: the caller removes the
 * arguments. Spelled out on 32-bit Windows so that a compiler switch cannot change it. */
#if defined(_WIN32) && !defined(_WIN64)
#define AIM_CALL __cdecl
#else
#define AIM_CALL
#endif

/* Marks a function as exported from a plug-in under its plain, unmangled name. */
#if defined(_WIN32)
#define AIM_EXPORT __declspec(dllexport)
#else
#define AIM_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define AIM_STATIC_ASSERT(condition, message) static_assert(condition, message)
extern "C" {
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define AIM_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
/* C99 has no _Static_assert (glibc's headers make one up, Windows' do not): an array type of
 * negative size stops the compile instead, one uniquely named type per checking line. */
#define AIM_STATIC_ASSERT_NAME(line) AIM_STATIC_ASSERT_NAME_(line)
#define AIM_STATIC_ASSERT_NAME_(line) aim_static_assert_line_##line
#define AIM_STATIC_ASSERT(condition, message)                                                  \
    typedef char AIM_STATIC_ASSERT_NAME(__LINE__)[(condition) ? 1 : -1]
#endif

/* The interface version that AIM_Identify reports and that the host requires. */
#define AIM_INTERFACE_VERSION 400

/* Targets of the execute callback that belong to the host itself. Any other target names a
 * command of a loaded plug-in. */
#define AIM_TARGET_ENVIRONMENT "___Environment"  /* text: a variable assignment NAME=VALUE */
#define AIM_TARGET_SHELL "___Shell"              /* text: a message for the user */
#define AIM_TARGET_RECORD_BUFFER "___RecordBuffer" /* text: a record command, `set REC "TEXT"` */

/* The buffer size a caller of the variable-read callback provides; the host writes at most
 * AIM_VARIABLE_BUFFER_SIZE - 1 bytes and a terminating NUL. */
#define AIM_VARIABLE_BUFFER_SIZE 512

/* Opaque handle of the host. Plug-ins pass it back unchanged as the first argument of every
 * callback and never look inside. */
typedef void *AimHostHandle;

/*
 * Execute callback: asks the host to act on `text` at `target`.
 *  host     the handle from the host context, unchanged.
 *  target   a host target (AIM_TARGET_*) or the name of a command of a loaded plug-in.
 *  text     the assignment, message, record command or command argument. Never null.
 *  options  host-defined options, often the empty text. Never null.
 * All three texts are owned by the caller and valid only during the call. The result is the
 * host's; for a plug-in command it is that command's result.
 * [calling-thread]
 */
typedef int32_t(AIM_CALL *AimExecuteFn)(AimHostHandle host, const char *target, const char *text,
                                        const char *options);

/*
 * Variable-read callback: the host writes the current value of the variable `name`, with every
 * $(...) reference resolved and NUL-terminated, into `buffer`.
 *  buffer   owned by the caller, AIM_VARIABLE_BUFFER_SIZE bytes at least.
 *  name     owned by the caller, valid during the call.
 * A host may write nothing at all; callers clear the buffer first. The result is the host's.
 * [calling-thread]
 */
typedef int32_t(AIM_CALL *AimReadVariableFn)(AimHostHandle host, char *buffer, const char *name);

/*
 * Host context: a row of ten pointer-sized slots, owned by the host and valid for one command
 * call. Plug-ins use slots 2, 3 and 9 and never touch the others, which belong to the host.
 */
typedef struct AimHostContext {
    void *host_slot0;                /* slot 0: the host's own */
    void *host_slot1;                /* slot 1: the host's own */
    AimHostHandle host;              /* slot 2: handle passed back to every callback */
    AimExecuteFn execute;            /* slot 3: the execute callback; never null */
    void *host_slot4;                /* slot 4: the host's own */
    void *host_slot5;                /* slot 5: the host's own */
    void *host_slot6;                /* slot 6: the host's own */
    void *host_slot7;                /* slot 7: the host's own */
    void *host_slot8;                /* slot 8: the host's own */
    AimReadVariableFn read_variable; /* slot 9: the variable-read callback; never null */
} AimHostContext;

/*
 * Command function: runs one command.
 *  context   the host context for this call, owned by the host.
 *  argument  the command's argument text, owned by the host, read-only; null counts as "".
 * The result is defined by each command; 0 means success.
 * [any-thread]
 */
typedef int32_t(AIM_CALL *AimCommandFn)(AimHostContext *context, const char *argument);

/*
 * Command descriptor: one row of a plug-in's command table. All texts are static data of the
 * plug-in.
 */
typedef struct AimCommandDescriptor {
    int32_t size;            /* sizeof(AimCommandDescriptor): 20 on 32-bit, 40 on 64-bit */
    const char *name;        /* the command name, equal to its exported function's name */
    const char *description; /* one line of help text */
    const char *extra;       /* the text "test" */
    uintptr_t reserved;      /* always 0 */
} AimCommandDescriptor;

/*
 * Command table: pointers to the descriptors in table order, then a pointer to a descriptor
 * whose fields are all zero (the sentinel a host walks to), then a null pointer.
 */
typedef const AimCommandDescriptor *const *AimCommandTable;

/*
 * Identification entry point, exported by every plug-in as "AIM_Identify" and called like a
 * command function. It stores, through its arguments in this order, the address of the command
 * table, the interface version (AIM_INTERFACE_VERSION), the plug-in's interface name and its
 * one-line copyright notice, and returns 1. Every call hands out the same addresses and values.
 * Any of the four pointers MAY be null: the plug-in then stores nothing for it and still
 * returns 1, so a host can ask for the version alone. The pointers are the host's and are used
 * only during the call.
 * [any-thread]
 */
typedef int32_t(AIM_CALL *AimIdentifyFn)(AimCommandTable *table, int32_t *version,
                                         const char **interface_name, const char **copyright);

/* The name under which every plug-in exports its identification entry point. */
#define AIM_IDENTIFY_SYMBOL "AIM_Identify"

/* Layout checks. The host application fixes the slot offsets; on a 32-bit platform they are
 * 8, 12 and 36 bytes and the descriptor is 20 bytes. */
AIM_STATIC_ASSERT(sizeof(void *) == sizeof(AimExecuteFn), "callbacks must fill one slot");
AIM_STATIC_ASSERT(offsetof(AimHostContext, host) == 2 * sizeof(void *), "slot 2");
AIM_STATIC_ASSERT(offsetof(AimHostContext, execute) == 3 * sizeof(void *), "slot 3");
AIM_STATIC_ASSERT(offsetof(AimHostContext, read_variable) == 9 * sizeof(void *), "slot 9");
AIM_STATIC_ASSERT(sizeof(AimHostContext) == 10 * sizeof(void *), "ten slots");
AIM_STATIC_ASSERT(offsetof(AimCommandDescriptor, name) == sizeof(void *), "descriptor name");
AIM_STATIC_ASSERT(offsetof(AimCommandDescriptor, reserved) == 4 * sizeof(void *),
                  "descriptor reserved");
AIM_STATIC_ASSERT(sizeof(AimCommandDescriptor) == 5 * sizeof(void *), "descriptor size");
#if UINTPTR_MAX == 0xFFFFFFFFu
AIM_STATIC_ASSERT(offsetof(AimHostContext, host) == 8, "32-bit: host handle at byte 8");
AIM_STATIC_ASSERT(offsetof(AimHostContext, execute) == 12, "32-bit: execute at byte 12");
AIM_STATIC_ASSERT(offsetof(AimHostContext, read_variable) == 36, "32-bit: read at byte 36");
AIM_STATIC_ASSERT(sizeof(AimCommandDescriptor) == 20, "32-bit: descriptor of 20 bytes");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
AIM_STATIC_ASSERT(offsetof(AimHostContext, host) == 16, "64-bit: host handle at byte 16");
AIM_STATIC_ASSERT(offsetof(AimHostContext, execute) == 24, "64-bit: execute at byte 24");
AIM_STATIC_ASSERT(offsetof(AimHostContext, read_variable) == 72, "64-bit: read at byte 72");
AIM_STATIC_ASSERT(sizeof(AimCommandDescriptor) == 40, "64-bit: descriptor of 40 bytes");
#else
#error "host_interface.h: unsupported pointer width"
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* AIM_HOST_INTERFACE_H */
