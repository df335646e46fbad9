// Lockstep record, replay and comparison: a run of guest code is recorded as its sequence of bus
// accesses, then the same code runs again in the interpreter with every read answered from the
// recording and every write checked against it. The first disagreement is kept for reports.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;

extern int32_t lockstep_state;      // what the bus hooks do: 0 nothing, 1 record, 2 replay
void lockstep_state_set(int32_t state);   // lockstep_state, with the bus's read-hook test
extern int32_t lockstep_stepping;   // 1 during every replay: cycle charges take the stepping path
extern int32_t lockstep_mode;       // record/replay of the overlay pipeline: 0 idle, 1 recording, 2 replaying
extern uint32_t replay_pc;          // the replayed PC, set before each interpreted step of a comparison
extern uint32_t lockstep_func_window_high;   // upper frame of the function check; 0: off

// One recorded bus access.
struct LockstepOp {
    uint8_t kind;     // 0 read, 1 write
    uint8_t width;    // 1, 2 or 4
    uint32_t address;
    uint32_t value;
};
constexpr uint32_t LOCKSTEP_TRACE_CAPACITY = 65536;

// The recording and the replay's results.
struct LockstepTrace {
    uint32_t trace_ops;      // ops recorded
    uint32_t replay_ops;     // ops consumed by the replay
    bool overflow;           // an op arrived with the trace full
    bool conflict;           // a cache-isolated store while recording
    bool irq_during_record;  // the interrupt check ran while recording
    bool mismatch;           // first mismatch latched
    int32_t mismatch_kind;   // 1 read address, 2 write address, 3 write value
    uint32_t mismatch_pc, mismatch_addr, expected, actual;
    bool exhausted;          // the replay asked for more ops than were recorded
};
extern LockstepTrace lockstep_trace_state;
extern LockstepOp lockstep_trace[LOCKSTEP_TRACE_CAPACITY];

// The overlay pipeline's record and replay pairs.
bool lockstep_record_begin();
bool lockstep_record_end(uint32_t* ops, bool* irq);   // true when neither conflict nor overflow
bool lockstep_replay_begin();
// True when every recorded op was consumed, nothing was exhausted and nothing mismatched.
bool lockstep_replay_end(uint32_t* replayed, int32_t* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual);
void lockstep_abort();   // a shadow run was abandoned: everything back to idle

// Comparison settings (the "lockstep" and "lockstep_func" commands).
void lockstep_set_window(uint32_t low, uint32_t high);
void lockstep_set_record_only(bool on);
void lockstep_func_set_window(uint32_t low, uint32_t high);
void lockstep_func_set_record_only(bool on);

// The function check around game_dispatch_static: arm before, finish after (compares).
void lockstep_func_arm(uint32_t pc, bool cpu_present);
void lockstep_func_finish(uint32_t pc, CpuContext* cpu, bool ran);
void lockstep_func_compare(CpuContext* cpu, uint32_t frame, uint32_t entry);
// Block entry of translated code: snapshot for the function check, or the block check.
void lockstep_block_hook(uint32_t block_pc, const CpuContext* image);

// JSON reports (whole objects); the length written.
size_t lockstep_report_json(char* buf, size_t size);
size_t lockstep_func_report_json(char* buf, size_t size);

void lockstep_reset();   // power-on: idle, windows closed, no find
