// Crash and termination signals: the handlers the diagnostics install for faults (bad memory
// access, arithmetic fault, illegal instruction), for requests to end the process (interrupt,
// terminate, hang-up, quit) and for aborts. Faults run on an alternate signal stack, so a
// stack overflow still reaches its handler.
#pragma once
#include <cstdint>

// What the fault handler learns about a fault.
struct PlatformFault {
    int signal;                 // signal number
    uint32_t code;              // the fault's code as reported: the signal number
    bool sent;                  // the signal was sent (kill, raise), not raised by an instruction
    char access;                // 'r', 'w' or 'x' for a memory fault (page-fault bits); '?' else
    uintptr_t fault_address;    // the address touched by a memory fault; 0 else
    uintptr_t rip, rsp, rax, rcx, rdx, r8, r9;
    uintptr_t stack_base;       // highest address of the faulting thread's stack; 0 when unknown
    uintptr_t stack_limit;      // lowest mapped address of that stack
    uint64_t thread_id;         // kernel thread id
};

// Requests and aborts the handlers distinguish.
enum PlatformSignal : int {
    PLATFORM_SIGNAL_INTERRUPT,   // Ctrl+C (SIGINT)
    PLATFORM_SIGNAL_TERMINATE,   // SIGTERM
    PLATFORM_SIGNAL_HANGUP,      // the terminal went away (SIGHUP)
    PLATFORM_SIGNAL_QUIT,        // Ctrl+\ (SIGQUIT)
    PLATFORM_SIGNAL_ABORT,       // abort() (SIGABRT)
};

using PlatformFaultHandler = void (*)(const PlatformFault& fault);
using PlatformSignalHandler = void (*)(int signal_number);

// Installs handler for SIGSEGV, SIGBUS, SIGFPE and SIGILL on an alternate stack of the calling
// thread. When the handler returns, the default action ends the process with the signal.
bool platform_install_fault_handler(PlatformFaultHandler handler);
// Installs handler for one of the signals above (restarting interrupted system calls).
bool platform_install_signal_handler(PlatformSignal which, PlatformSignalHandler handler);
// The signal number of one of the signals above.
int platform_signal_number(PlatformSignal which);
// Puts back the default action of signal_number and raises it again (from a handler: the
// process ends with that signal once the handler returns).
void platform_signal_reraise_default(int signal_number);
// Ends the process at once with status, without at-exit handlers (safe in a signal handler).
[[noreturn]] void platform_exit_now(int status);
// Writes all of data to a new or truncated file (open/write/close only, safe in a signal
// handler); false on any error.
bool platform_write_file_raw(const char* path, const void* data, uint64_t size);
// The kernel id of the calling thread.
uint64_t platform_thread_kernel_id();
// Writes text to stderr (write only, safe in a signal handler).
void platform_write_stderr_raw(const char* text);
// The current working folder into out (at most size bytes with the terminator); false when it
// does not fit or is unknown (getcwd only, safe in a signal handler).
bool platform_current_dir_raw(char* out, uint64_t size);
// Replaces path by writing a temporary file beside it and renaming it over path, so a reader
// sees the old or the new file, never part of one (no flush to disk: for status files that a
// reader polls, not for the user's data). Safe in a signal handler.
bool platform_replace_file_raw(const char* path, const void* data, uint64_t size);
