// What the diagnostics attach to the runtime: the debug server's poll at guest safe points, the
// stop requests of the signal handlers, the reports of a fatal stop, the I/O attachment points
// and the guest CPU context start-up registered. Start-up attaches them once (app/startup); with
// nothing attached every entry is null and the runtime behaves as it does with no debug server,
// no signal handlers and no reports.
#pragma once
#include <cstdint>

struct CpuContext;

struct RuntimeDebugHooks {
    void (*debug_poll)();                      // runs a pending debug request, if any
    void (*exit_request_poll)();               // a signal asked the process to end: stop the run loop
    bool (*debug_server_listening)(int* port); // true (and the port) while the debug server listens
    void (*run_report)(const char* reason);    // writes the last-run report for reason
    void (*fatal_dump)(const char* reason);    // the fatal freeze dump
    void (*mmio_read)(uint32_t address, uint32_t value, uint32_t width);    // after every I/O read
    void (*mmio_write)(uint32_t address, uint32_t value, uint32_t width);   // before every I/O write
    CpuContext* (*registered_cpu)();           // the guest CPU start-up registered, null for none
};

extern RuntimeDebugHooks runtime_debug_hooks;

void runtime_debug_hooks_set(const RuntimeDebugHooks& hooks);   // replaces the whole table
void runtime_debug_hooks_clear();                               // nothing attached

// The calls the runtime makes; each costs one test while its hook is not attached.
inline void debug_safe_point_poll() {
    if (runtime_debug_hooks.debug_poll) runtime_debug_hooks.debug_poll();
}
inline void exit_request_safe_point() {
    if (runtime_debug_hooks.exit_request_poll) runtime_debug_hooks.exit_request_poll();
}
inline CpuContext* debug_registered_cpu() {
    return runtime_debug_hooks.registered_cpu ? runtime_debug_hooks.registered_cpu() : nullptr;
}
