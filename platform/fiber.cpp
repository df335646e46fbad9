#include "platform/fiber.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FIBER_ASAN 1
#endif
#endif

#if defined(FIBER_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

struct PlatformFiber {
    ucontext_t context;
    PlatformFiberEntry entry;
    void* param;
    unsigned char* mapping;    // whole mapping: guard page, then the stack; null for a thread
    size_t mapping_size;
    unsigned char* stack_low;  // lowest usable stack byte
    size_t stack_size;
    bool is_thread;
};

namespace {

thread_local PlatformFiber* current_fiber = nullptr;
thread_local PlatformFiber* switched_from = nullptr;   // fiber that made the switch in progress
std::atomic<size_t> live_fibers{0};

size_t page_size() {
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? size_t(p) : 4096;
}

// The sanitizer must know which stack runs after a switch, or it reports the other stack's
// frames as overflows.
void note_switch_begin([[maybe_unused]] void** fake_stack, [[maybe_unused]] const PlatformFiber* to) {
#if defined(FIBER_ASAN)
    __sanitizer_start_switch_fiber(fake_stack, to->stack_low, to->stack_size);
#endif
}

void note_switch_end([[maybe_unused]] void* fake_stack) {
#if defined(FIBER_ASAN)
    const void* old_low = nullptr;
    size_t old_size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &old_low, &old_size);
    // A converted thread learns its stack bounds from the first switch away from it.
    PlatformFiber* from = switched_from;
    if (from != nullptr && from->is_thread && from->stack_low == nullptr && old_low != nullptr) {
        from->stack_low = static_cast<unsigned char*>(const_cast<void*>(old_low));
        from->stack_size = old_size;
    }
#endif
}

// First code on a new fiber's stack: the fiber being started is the current one.
void fiber_start() {
    note_switch_end(nullptr);
    PlatformFiber* self = current_fiber;
    self->entry(self->param);
    // An entry that returns has nowhere to go: the thread that switched here may itself be gone.
    std::fputs("tanvelisk: fiber entry returned; a fiber must switch away for good instead\n", stderr);
    std::abort();
}

}  // namespace

bool platform_thread_stack(uintptr_t* top, size_t* size) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* low = nullptr;
    size_t bytes = 0;
    int rc = pthread_attr_getstack(&attr, &low, &bytes);
    pthread_attr_destroy(&attr);
    if (rc != 0 || low == nullptr || bytes == 0) return false;
    if (top) *top = reinterpret_cast<uintptr_t>(low) + bytes;
    if (size) *size = bytes;
    return true;
}

PlatformFiber* platform_fiber_convert_thread(bool* already) {
    if (current_fiber != nullptr) {
        if (already) *already = true;
        return current_fiber;
    }
    if (already) *already = false;
    PlatformFiber* f = new (std::nothrow) PlatformFiber{};
    if (f == nullptr) return nullptr;
    f->is_thread = true;
    uintptr_t top = 0;
    size_t size = 0;
    if (platform_thread_stack(&top, &size)) {
        f->stack_low = reinterpret_cast<unsigned char*>(top - size);
        f->stack_size = size;
    }
    current_fiber = f;
    return f;
}

PlatformFiber* platform_fiber_current() { return current_fiber; }

PlatformFiber* platform_fiber_create(size_t stack_bytes, PlatformFiberEntry entry, void* param) {
    if (entry == nullptr || current_fiber == nullptr) return nullptr;
    const size_t page = page_size();
    size_t stack = (stack_bytes + page - 1) / page * page;
    if (stack < page * 4) stack = page * 4;
    const size_t total = stack + page;   // one guard page below the stack
    void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    if (mprotect(map, page, PROT_NONE) != 0) {
        munmap(map, total);
        return nullptr;
    }
    PlatformFiber* f = new (std::nothrow) PlatformFiber{};
    if (f == nullptr) {
        munmap(map, total);
        return nullptr;
    }
    f->entry = entry;
    f->param = param;
    f->mapping = static_cast<unsigned char*>(map);
    f->mapping_size = total;
    f->stack_low = f->mapping + page;
    f->stack_size = stack;
    if (getcontext(&f->context) != 0) {
        munmap(map, total);
        delete f;
        return nullptr;
    }
    f->context.uc_stack.ss_sp = f->stack_low;
    f->context.uc_stack.ss_size = f->stack_size;
    f->context.uc_link = nullptr;
    makecontext(&f->context, fiber_start, 0);
    live_fibers.fetch_add(1, std::memory_order_relaxed);
    return f;
}

void platform_fiber_switch(PlatformFiber* to) {
    PlatformFiber* from = current_fiber;
    if (to == nullptr || from == nullptr || to == from) return;
    void* fake_stack = nullptr;
    switched_from = from;
    current_fiber = to;
    // getcontext/setcontext rather than swapcontext: the sanitizer's swapcontext hook warns on
    // every run, while the switch annotations below are all it needs.
    volatile bool resumed = false;
    note_switch_begin(&fake_stack, to);
    getcontext(&from->context);
    if (!resumed) {
        resumed = true;
        setcontext(&to->context);
    }
    // Running again: whoever switched back has made this fiber current.
    note_switch_end(fake_stack);
}

void platform_fiber_delete(PlatformFiber* fiber) {
    if (fiber == nullptr || fiber == current_fiber || fiber->is_thread) return;
#if defined(FIBER_ASAN)
    // Frames abandoned on the stack leave poisoned shadow memory behind; clear it so that a
    // later mapping at the same address starts clean.
    ASAN_UNPOISON_MEMORY_REGION(fiber->stack_low, fiber->stack_size);
#endif
    munmap(fiber->mapping, fiber->mapping_size);
    delete fiber;
    live_fibers.fetch_sub(1, std::memory_order_relaxed);
}

void platform_fiber_stack(const PlatformFiber* fiber, uintptr_t* top, size_t* size) {
    uintptr_t t = 0;
    size_t s = 0;
    if (fiber != nullptr && fiber->stack_low != nullptr) {
        t = reinterpret_cast<uintptr_t>(fiber->stack_low) + fiber->stack_size;
        s = fiber->stack_size;
    }
    if (top) *top = t;
    if (size) *size = s;
}

size_t platform_fiber_live_count() { return live_fibers.load(std::memory_order_relaxed); }
