// The exit trace: the guest's final PC, return address, stack pointer, the tail of the
// function-entry trace and the words around the stack pointer, written when the run loop returns.
#pragma once

struct CpuContext;

// Writes the trace to path (truncating). False when the file cannot be created; nothing is
// reported then.
bool write_exit_trace(const char* path, const CpuContext& cpu);

// The end of a run that does not come back through the run loop's return (a window close, the
// debug server's quit, a stop request seen in a menu): the exit trace in the working folder and
// the run's closing lines on stdout, as after a return. Once per process.
void report_run_end();
bool run_end_reported();        // report_run_end has run
void run_end_reset();           // tests: allows one more report
