/*
 * Hands the runtime a table of diagnostics functions, so that it can call them through pointers;
 * two small adapters bridge signatures that differ.
 */
#include "diagnostics/runtime_hooks.h"

#include "diagnostics/crash_handlers.h"
#include "diagnostics/diag_context.h"
#include "diagnostics/freeze_watchdog.h"
#include "diagnostics/last_run_report.h"
#include "diagnostics/mmio_hooks.h"
#include "diagnostics/server/debug_poll.h"
#include "runtime/core/debug_hooks.h"

static bool server_listening(int* port) {
    bool listening = false;
    debug_server_status(&listening, port, nullptr);
    return listening;
}

// A null fault means the report carries no fault details.
static void run_report(const char* reason) { write_last_run_report(reason, nullptr); }

void diagnostics_attach_runtime_hooks() {
    // Value-initialised, so a hook not assigned below stays null.
    RuntimeDebugHooks hooks{};
    hooks.debug_poll = debug_command_poll;
    hooks.exit_request_poll = exit_request_poll;
    hooks.debug_server_listening = server_listening;
    hooks.run_report = run_report;
    hooks.fatal_dump = freeze_dump;
    hooks.mmio_read = mmio_read_hook;
    hooks.mmio_write = mmio_write_hook;
    hooks.registered_cpu = diag_registered_cpu;
    runtime_debug_hooks_set(hooks);
}
