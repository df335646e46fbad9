// The run loop: runs the current guest thread through the active BIOS backend and re-enters
// through the scheduler escape whenever guest execution must restart from a clean host stack
// (a thread change, a resume at a PC after a state load, a stop request).
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

// Requests posted to the escape.
enum : uint32_t {
    ESCAPE_NONE = 0,
    ESCAPE_RUN_TCB = 1,     // run the current TCB
    ESCAPE_RESUME_PC = 2,   // resume at pc
    ESCAPE_ENDED = 3,
    ESCAPE_STOP = 4,
};

void scheduler_run(CpuContext* cpu);     // returns when the run ends
[[noreturn]] void resume_at(uint32_t pc);
bool resume_pending();
void resume_pending_clear();
void scheduler_request_stop();
bool scheduler_stop_requested();
void scheduler_clear_stop();
bool scheduler_loop_active();
// Posts {kind, tcb, pc} and jumps to the escape. Only while the loop runs and from the host
// stack it runs on (fiber mode first switches to the emulation thread's own fiber).
[[noreturn]] void scheduler_escape_post(uint32_t kind, uint32_t tcb, uint32_t pc);
// On the run loop's fiber after a fiber switch returned: takes a request posted on another
// fiber and jumps to the escape with it. Does nothing when none waits.
void scheduler_escape_take_latched();

// In TCB mode the TCB that was current when a thread change happened; when the new thread's
// run returns to the loop, the loop switches back to it.
extern uint32_t pending_switch_back;

void run_loop_reset();   // power-on: no request, no stop, nothing pending
