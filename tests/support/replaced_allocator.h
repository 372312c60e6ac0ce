// The test program's own global operator new, for the tests that watch what a plug-in
// allocates: the plug-ins, loaded as a host loads them, take their C++ runtime from the process
// and so allocate through the program's operator new (the executable's definition comes first
// in the dynamic linker's lookup). While an AllocationWatch lives it counts every allocation,
// and, given a plan, makes chosen ones throw std::bad_alloc as when memory runs out. The host's
// work during a callback is neither counted nor failed (WatchedHost): a real host allocates for
// itself and never throws into a plug-in.
//
// The replacement takes its memory from malloc and gives it back with free, so AddressSanitizer
// and valgrind, which both watch malloc, see every byte and every leak as usual. valgrind puts
// an operator new of its own in place of this one unless told to leave a program's own alone
// (--soname-synonyms=somalloc=nouserintercepts, as tests/hardening/valgrind-suite runs);
// replaced_allocator_in_place() tells. On Windows each DLL keeps the runtime it was linked
// with, so the plug-ins' allocations cannot be watched there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_interface.h"
#include "recording_host.h"

namespace aim::test {

// Which allocations of a watch fail; by default none (the watch only counts).
struct AllocationPlan {
    std::size_t fail_from = SIZE_MAX;     // every allocation from this one on (0-based)
    std::size_t fail_at_least = SIZE_MAX; // every allocation of this many bytes or more
};

// Watches the allocations made while it lives; one at a time.
class AllocationWatch {
public:
    explicit AllocationWatch(AllocationPlan plan = {});
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch &) = delete;
    AllocationWatch &operator=(const AllocationWatch &) = delete;

    std::size_t count() const;  // allocations so far
    std::size_t failed() const; // of those, made to fail
};

// True when this program's allocations reach the replaced operator new.
bool replaced_allocator_in_place();

// A recording host whose callbacks run unwatched.
class WatchedHost {
public:
    WatchedHost();
    WatchedHost(const WatchedHost &) = delete;
    WatchedHost &operator=(const WatchedHost &) = delete;

    AimHostContext *context() { return &context_; }
    RecordingHost &recording() { return recording_; }

private:
    static int32_t AIM_CALL execute(AimHostHandle handle, const char *target, const char *text,
                                    const char *options);
    static int32_t AIM_CALL read_variable(AimHostHandle handle, char *buffer, const char *name);

    RecordingHost recording_;
    AimHostContext context_;
};

} // namespace aim::test
