// Crash, signal and exit handlers of the process: every way the run can end leaves the
// last-run report. Faults and aborts write it (with a fatal freeze dump) from their handler;
// requests to end the process (SIGINT, SIGTERM, the terminal's hang-up and quit) only record
// who asked and stop the guest at its next safe point, so the program leaves through its
// normal end and the exit-time callback writes the report.
#pragma once

struct PlatformFault;

// Installs the fault, abort, stop-request and exit-time handlers. Start-up calls it before it
// reads the command line.
void install_crash_handlers();
// Records who asked the process to end (the text must live until exit; null is ignored).
void set_exit_origin(const char* origin);
const char* exit_origin();   // "unknown" until set

// The handlers themselves (signal numbers as the system gives them).
void on_exit_signal(int signal_number);      // SIGINT, SIGTERM
void on_console_ctrl(int signal_number);     // hang-up ("console_close"), quit ("console_ctrl_break")
void on_abort_signal(int signal_number);     // SIGABRT
void on_unhandled_exception(const PlatformFault& fault);   // SIGSEGV, SIGBUS, SIGFPE, SIGILL: report "seh"
void on_process_exit();                      // at exit: the report with reason "atexit"

// The guest's safe point asks this: when a stop was requested by a signal, the run loop is
// asked to stop (scheduler_request_stop, which does not return while the loop runs). Costs one
// relaxed load when no stop is pending.
void exit_request_poll();
bool exit_request_pending();
// Forgets a pending stop request and the exit origin (tests only).
void exit_request_reset();
