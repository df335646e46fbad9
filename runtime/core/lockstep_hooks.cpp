// Lockstep record and replay: the trace the bus hooks fill and check, and the begin/end pairs
// that open and close a recording or a replay.
#include "runtime/core/lockstep_hooks.h"

#include <cstring>

#include "runtime/core/bus.h"
#include "runtime/core/lockstep.h"

// Keeps one trace of bus accesses and moves it between recording and replay. In state 1 the read
// and write hooks append to the trace; in state 2 they walk it in order, answer reads from it and
// latch the first difference. The overlay pipeline opens and closes each phase with the begin and
// end pairs, while the comparisons set the state and clear the trace themselves. A recording has
// to be ended before lockstep_replay_begin accepts it.
int32_t debug_access_depth = 0;
int32_t lockstep_state = 0;
int32_t lockstep_stepping = 0;
int32_t lockstep_mode = 0;
uint32_t replay_pc = 0;
LockstepTrace lockstep_trace_state;
LockstepOp lockstep_trace[LOCKSTEP_TRACE_CAPACITY];

bool lockstep_check_armed();   // lockstep.cpp: a function or block check holds the trace

namespace {

LockstepTrace& T = lockstep_trace_state;

// A full trace drops the op but notes it in overflow, which makes the recording unfit for replay.
void append(uint8_t kind, uint32_t address, uint32_t width, uint32_t value) {
    if (T.trace_ops >= LOCKSTEP_TRACE_CAPACITY) {
        T.overflow = true;
        return;
    }
    lockstep_trace[T.trace_ops++] = {kind, uint8_t(width), address, value};
}

void latch(int32_t kind, uint32_t address, uint32_t expected, uint32_t actual) {
    // Later differences can follow from the first, so only that one is kept.
    if (T.mismatch) return;
    T.mismatch = true;
    T.mismatch_kind = kind;
    T.mismatch_pc = replay_pc;
    T.mismatch_addr = address;
    T.expected = expected;
    T.actual = actual;
}

}  // namespace

uint32_t lockstep_read_hook(uint32_t address, uint32_t width, uint32_t value) {
    if (lockstep_state == 1) {
        append(0, address, width, value);
        return value;
    }
    if (lockstep_state != 2) return value;
    if (T.replay_ops >= T.trace_ops) {
        T.exhausted = true;
        return 0;
    }
    const LockstepOp& op = lockstep_trace[T.replay_ops];
    // Kind, width and address must all agree. A 2-byte read replayed against a recorded 4-byte
    // read at 0x80010000 latches kind 1 with that address as both expected and actual, and the op
    // is not consumed.
    if (op.kind == 0 && op.width == width && op.address == address) {
        T.replay_ops += 1;
        return op.value;
    }
    latch(1, address, address, op.address);
    return 0;
}

void lockstep_write_hook(uint32_t address, uint32_t width, uint32_t value) {
    if (lockstep_state == 1) {
        append(1, address, width, value);
        return;
    }
    if (lockstep_state != 2) return;
    if (T.replay_ops >= T.trace_ops) {
        T.exhausted = true;
        return;
    }
    const LockstepOp& op = lockstep_trace[T.replay_ops];
    if (op.kind == 1 && op.width == width && op.address == address) {
        // The op is consumed before its value is checked, so a wrong value leaves later accesses
        // still aligned with the trace.
        T.replay_ops += 1;
        if (op.value != value) latch(3, address, value, op.value);
        return;
    }
    latch(2, address, address, op.address);
}

void latch_error_flag() {
    if (lockstep_state == 1) T.conflict = true;
}

// Leaves trace_ops and the recorded ops alone, so the same recording can be replayed.
void lockstep_clear_results() {
    T.replay_ops = 0;
    T.mismatch = false;
    T.mismatch_kind = 0;
    T.mismatch_pc = T.mismatch_addr = T.expected = T.actual = 0;
    T.exhausted = false;
}

void lockstep_clear_trace() {
    T.trace_ops = 0;
    T.overflow = T.conflict = T.irq_during_record = false;
    lockstep_clear_results();
}

// Refuses before touching the trace when something else is using it, as clearing would destroy
// that recording.
bool lockstep_record_begin() {
    if (lockstep_mode != 0 || lockstep_state != 0 || lockstep_stepping != 0 || lockstep_check_armed()) return false;
    lockstep_clear_trace();
    lockstep_mode = 1;
    lockstep_state_set(1);
    return true;
}

bool lockstep_record_end(uint32_t* ops, bool* irq) {
    if (lockstep_mode != 1) return false;
    lockstep_state_set(0);
    lockstep_mode = 0;
    if (ops) *ops = T.trace_ops;
    if (irq) *irq = T.irq_during_record;
    return !T.conflict && !T.overflow;
}

bool lockstep_replay_begin() {
    if (lockstep_mode != 0 || lockstep_state != 0 || lockstep_stepping != 0 || T.overflow || T.conflict) return false;
    lockstep_clear_results();
    lockstep_mode = 2;
    lockstep_stepping = 1;
    lockstep_state_set(2);
    return true;
}

// Returns false and writes no outputs unless a replay is open. Leftover ops also fail it: 9 of 10
// consumed gives false even without a mismatch.
bool lockstep_replay_end(uint32_t* replayed, int32_t* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual) {
    if (lockstep_mode != 2) return false;
    lockstep_state_set(0);
    lockstep_stepping = 0;
    lockstep_mode = 0;
    if (replayed) *replayed = T.replay_ops;
    if (kind) *kind = T.mismatch ? T.mismatch_kind : 0;
    if (pc) *pc = T.mismatch_pc;
    if (addr) *addr = T.mismatch_addr;
    if (expected) *expected = T.expected;
    if (actual) *actual = T.actual;
    return T.replay_ops == T.trace_ops && !T.exhausted && !T.mismatch;
}

void lockstep_abort() {
    lockstep_state_set(0);
    lockstep_stepping = 0;
    lockstep_mode = 0;
    T.irq_during_record = false;
}

// The refresh follows the assignment so that the bus sees the new state; assigning lockstep_state
// directly would skip it.
void lockstep_state_set(int32_t state) {
    lockstep_state = state;
    bus_read_hooks_refresh();
}

void lockstep_hooks_reset() {
    lockstep_stepping = lockstep_mode = 0;
    lockstep_state_set(0);
    debug_access_depth = 0;
    replay_pc = 0;
    lockstep_clear_trace();
}
