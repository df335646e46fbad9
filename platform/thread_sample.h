// Stack samples of another thread: the thread is interrupted by a real-time signal whose
// handler records its return addresses into a static buffer and wakes the sampler; the
// addresses are turned into symbols afterwards, on the sampling thread.
#pragma once
#include <cstddef>
#include <cstdint>

using PlatformThreadHandle = uint64_t;

PlatformThreadHandle platform_thread_handle();   // the calling thread
bool platform_thread_is_current(PlatformThreadHandle thread);
// Installs the sampling signal's handler and prepares the unwinder; false when it cannot.
bool platform_sampler_init();
// Interrupts thread and copies up to max addresses of its stack, innermost first (the
// interrupted instruction, then return addresses). -1 when it could not be sampled within a
// second, or when called on the thread itself.
int platform_thread_sample(PlatformThreadHandle thread, uintptr_t* frames, int max);

struct PlatformSymbol {
    bool has_symbol;
    char name[512];            // demangled where possible
    uintptr_t displacement;    // address minus the symbol's start
    bool has_module;
    char module[512];          // path of the image holding the address
    uintptr_t module_base;
};
// The symbol and image an address lies in (dynamic symbols only).
bool platform_symbolize(uintptr_t address, PlatformSymbol* out);
