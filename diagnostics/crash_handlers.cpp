#include "diagnostics/crash_handlers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/freeze_watchdog.h"
#include "diagnostics/last_run_report.h"
#include "platform/crash_signals.h"
#include "runtime/core/run_loop.h"
#include "runtime/trace/fatal.h"

namespace {

std::atomic<const char*> origin{"unknown"};
std::atomic<int> stop_signal{0};     // the signal that asked for the stop; 0 none
std::atomic<bool> stop_taken{false}; // the run loop was asked to stop
char abort_reason[64];
std::atomic<bool> installed{false};

// The first stop request records its origin and lets the guest stop at a safe point; a second
// one, while that stop is under way, ends the process at once.
void request_stop(int signal_number, const char* why) {
    int expected = 0;
    if (!stop_signal.compare_exchange_strong(expected, signal_number))
        platform_exit_now(128 + signal_number);
    origin.store(why);
}

}  // namespace

void set_exit_origin(const char* text) {
    if (text != nullptr) origin.store(text);
}

const char* exit_origin() { return origin.load(); }

void on_exit_signal(int signal_number) {
    request_stop(signal_number, signal_number == platform_signal_number(PLATFORM_SIGNAL_INTERRUPT) ? "signal_sigint"
                                                                                                   : "signal_sigterm");
}

void on_console_ctrl(int signal_number) {
    request_stop(signal_number, signal_number == platform_signal_number(PLATFORM_SIGNAL_HANGUP) ? "console_close"
                                                                                                : "console_ctrl_break");
}

// Tells the player on stderr that the program crashed and where the report went (the report
// is written in the working folder). Runs inside the crash handler: fixed buffers only.
void tell_crash(const char* what) {
    static char dir[1024];
    static char line[1400];
    if (!platform_current_dir_raw(dir, sizeof dir)) std::snprintf(dir, sizeof dir, ".");
    std::snprintf(line, sizeof line, "tanvelisk: the program crashed (%s); crash report written to %s/%s\n", what,
                  dir, last_run_report_file());
    platform_write_stderr_raw(line);
}

void on_unhandled_exception(const PlatformFault& fault) {
    write_last_run_report("seh", &fault);
    fatal_reason_set_if_none("seh");
    freeze_dump("seh");
    static char what[160];
    const char* access = fault.access == 'r' ? "read" : fault.access == 'w' ? "write" : "execute";
    if (fault.sent)
        std::snprintf(what, sizeof what, "signal %d sent by another process", fault.signal);
    else if (fault.access != '?')
        std::snprintf(what, sizeof what, "signal %d, a %s at 0x%llX", fault.signal, access,
                      static_cast<unsigned long long>(fault.fault_address));
    else
        std::snprintf(what, sizeof what, "signal %d", fault.signal);
    tell_crash(what);
}

void on_abort_signal(int signal_number) {
    std::snprintf(abort_reason, sizeof abort_reason, "signal_%d", signal_number);
    write_last_run_report(abort_reason, nullptr);
    fatal_reason_set_if_none(abort_reason);
    freeze_dump(abort_reason);
    static char what[64];
    std::snprintf(what, sizeof what, "abort, signal %d", signal_number);
    tell_crash(what);
    platform_signal_reraise_default(signal_number);
}

void on_process_exit() {
    if (fatal_reason() == nullptr) write_last_run_report("atexit", nullptr);
}

void install_crash_handlers() {
    platform_install_signal_handler(PLATFORM_SIGNAL_INTERRUPT, on_exit_signal);
    platform_install_signal_handler(PLATFORM_SIGNAL_TERMINATE, on_exit_signal);
    platform_install_signal_handler(PLATFORM_SIGNAL_ABORT, on_abort_signal);
    platform_install_fault_handler(on_unhandled_exception);
    platform_install_signal_handler(PLATFORM_SIGNAL_HANGUP, on_console_ctrl);
    platform_install_signal_handler(PLATFORM_SIGNAL_QUIT, on_console_ctrl);
    if (!installed.exchange(true)) std::atexit(on_process_exit);
}

void exit_request_poll() {
    if (stop_signal.load(std::memory_order_relaxed) == 0) return;
    if (!scheduler_loop_active()) return;   // kept for the run loop's first safe point
    if (stop_taken.exchange(true)) return;
    scheduler_request_stop();
}

bool exit_request_pending() { return stop_signal.load() != 0; }

void exit_request_reset() {
    stop_signal.store(0);
    stop_taken.store(false);
    origin.store("unknown");
}
