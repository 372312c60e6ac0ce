#include "replaced_allocator.h"

#include <cstdlib>
#include <new>

namespace {

struct Watch {
    bool active = false;
    bool host_at_work = false; // a callback runs: nothing is counted or failed
    aim::test::AllocationPlan plan;
    std::size_t count = 0;
    std::size_t failed = 0;
};

Watch watch;

// Counts the allocation; true when it is to fail.
bool watched_failure(std::size_t size)
{
    if (!watch.active || watch.host_at_work) return false;
    const std::size_t index = watch.count++;
    if (index < watch.plan.fail_from && size < watch.plan.fail_at_least) return false;
    ++watch.failed;
    return true;
}

void *allocate(std::size_t size)
{
    if (watched_failure(size)) return nullptr;
    return std::malloc(size > 0 ? size : 1);
}

// Out of line: inlined into a delete, free() of memory from operator new looks like a
// mismatch to the compiler, which cannot know that this operator new is malloc.
[[gnu::noinline]] void release(void *memory) noexcept { std::free(memory); }

// Holds the watch off while the host works.
class HostAtWork {
public:
    HostAtWork() : was_(watch.host_at_work) { watch.host_at_work = true; }
    ~HostAtWork() { watch.host_at_work = was_; }
    HostAtWork(const HostAtWork &) = delete;
    HostAtWork &operator=(const HostAtWork &) = delete;

private:
    bool was_;
};

} // namespace

void *operator new(std::size_t size)
{
    if (void *memory = allocate(size)) return memory;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return ::operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void operator delete(void *memory) noexcept { release(memory); }
void operator delete[](void *memory) noexcept { release(memory); }
void operator delete(void *memory, std::size_t) noexcept { release(memory); }
void operator delete[](void *memory, std::size_t) noexcept { release(memory); }

namespace aim::test {

AllocationWatch::AllocationWatch(AllocationPlan plan) { watch = Watch{true, false, plan, 0, 0}; }
AllocationWatch::~AllocationWatch() { watch.active = false; }
std::size_t AllocationWatch::count() const { return watch.count; }
std::size_t AllocationWatch::failed() const { return watch.failed; }

bool replaced_allocator_in_place()
{
    const AllocationWatch probe;
    // Through a volatile pointer: a new and delete the compiler can see would be left out.
    int *volatile allocated = new int(0);
    delete allocated;
    return probe.count() == 1;
}

WatchedHost::WatchedHost() : context_(*recording_.context())
{
    context_.host = this;
    context_.execute = &WatchedHost::execute;
    context_.read_variable = &WatchedHost::read_variable;
}

int32_t AIM_CALL WatchedHost::execute(AimHostHandle handle, const char *target, const char *text,
                                      const char *options)
{
    const HostAtWork at_work;
    AimHostContext *inner = static_cast<WatchedHost *>(handle)->recording_.context();
    return inner->execute(inner->host, target, text, options);
}

int32_t AIM_CALL WatchedHost::read_variable(AimHostHandle handle, char *buffer, const char *name)
{
    const HostAtWork at_work;
    AimHostContext *inner = static_cast<WatchedHost *>(handle)->recording_.context();
    return inner->read_variable(inner->host, buffer, name);
}

} // namespace aim::test
