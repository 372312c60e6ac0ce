/* slow_open.so: a file server simulated on a local disk. Preloaded (LD_PRELOAD), it makes every
 * open of a path that begins with $AIM_SLOW_OPEN_PREFIX wait $AIM_SLOW_OPEN_US microseconds
 * (1000 unless set) before it happens, as an open on a file server waits for the network. Other
 * opens (the program's libraries, its plug-ins, the list of names) are not slowed. For
 * bench/scan_throughput.sh; Linux with glibc. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char *slowed_prefix(void)
{
    static const char *prefix;
    static int looked;
    if (!looked) {
        prefix = getenv("AIM_SLOW_OPEN_PREFIX");
        looked = 1;
    }
    return prefix;
}

static void wait_if_slowed(const char *path)
{
    const char *prefix = slowed_prefix();
    if (prefix == NULL || path == NULL || strncmp(path, prefix, strlen(prefix)) != 0) return;
    const char *us = getenv("AIM_SLOW_OPEN_US");
    const long micro = us != NULL ? atol(us) : 1000;
    struct timespec wait = {micro / 1000000, (micro % 1000000) * 1000};
    while (nanosleep(&wait, &wait) != 0) {
    }
}

static mode_t mode_of(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char *path, int flags, ...)
{
    static int (*real)(const char *, int, ...);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    if (real == NULL) real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    wait_if_slowed(path);
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    static int (*real)(const char *, int, ...);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    if (real == NULL) real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open64");
    wait_if_slowed(path);
    return real(path, flags, mode);
}

int openat(int folder, const char *path, int flags, ...)
{
    static int (*real)(int, const char *, int, ...);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    if (real == NULL) real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat");
    wait_if_slowed(path);
    return real(folder, path, flags, mode);
}

int openat64(int folder, const char *path, int flags, ...)
{
    static int (*real)(int, const char *, int, ...);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    if (real == NULL) real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat64");
    wait_if_slowed(path);
    return real(folder, path, flags, mode);
}
