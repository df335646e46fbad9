// Fibers: cooperative execution contexts on one host thread, each with a host stack of its own
// (ucontext, stacks mapped with a guard page below them). Guest threads run on them; control
// passes only at platform_fiber_switch.
#pragma once
#include <cstddef>
#include <cstdint>

struct PlatformFiber;
using PlatformFiberEntry = void (*)(void* param);

// The calling thread as a fiber, so that it can switch to others and be switched back to.
// When the thread already is a fiber, its current fiber is returned and *already is set.
// Null when the thread's record cannot be made.
PlatformFiber* platform_fiber_convert_thread(bool* already);
// The calling thread's current fiber; null while the thread has not been converted.
PlatformFiber* platform_fiber_current();
// A new fiber that starts entry(param) on a stack of stack_bytes (rounded up to whole pages)
// at its first switch. entry must never return. Null on failure (no memory, no conversion yet).
PlatformFiber* platform_fiber_create(size_t stack_bytes, PlatformFiberEntry entry, void* param);
// Suspends the current fiber and runs `to` (null, or the current fiber, does nothing).
void platform_fiber_switch(PlatformFiber* to);
// Frees a fiber and its stack. Null, the current fiber and a converted thread are ignored.
void platform_fiber_delete(PlatformFiber* fiber);
// Highest address and size of a fiber's stack (a converted thread reports its own stack).
void platform_fiber_stack(const PlatformFiber* fiber, uintptr_t* top, size_t* size);
// Highest address and size of the calling thread's own stack; false when unknown.
bool platform_thread_stack(uintptr_t* top, size_t* size);
// Fibers created and not yet deleted on any thread (converted threads not counted).
size_t platform_fiber_live_count();
