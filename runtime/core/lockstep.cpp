// Lockstep comparisons: the function check (a translated function recorded, then re-run in the
// interpreter on its entry snapshot) and the block check (each recorded block re-run when the
// next block starts), with their finds and JSON reports.
#include "runtime/core/lockstep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/lockstep_hooks.h"
#include "runtime/core/lockstep_irq.h"
#include "runtime/core/memory_map.h"

// Runs the same guest code twice, translated and then interpreted, and keeps the first difference
// each check finds. lockstep_func_arm opens a function check, lockstep_block_hook takes its
// snapshot and starts recording at the first block, and lockstep_func_finish stops the recording
// and compares. With no function check armed, the same hook closes the previous block's recording,
// re-runs it and opens the next. Both checks record into the one shared trace, so they must not
// overlap. After a find, a check stays off until lockstep_reset.
uint32_t lockstep_func_window_high = 0;

namespace {

constexpr uint32_t FUNC_STEP_CAP = 250000;
constexpr uint32_t BLOCK_STEP_CAP = 512;
constexpr uint32_t FIND_OPS = 48;

// Find::kind indexes these names, so their order must match the numbers the comparisons store. The
// tables differ: a wrong written value is 4 here but 5 in FUNC_KINDS.
const char* const BLOCK_KINDS[] = {"none", "reg", "hi", "lo", "write-val", "read-addr", "write-addr",
                                   "trace-exhausted", "compiled-extra-ops", "path-cap"};
const char* const FUNC_KINDS[] = {"none", "gpr", "hi", "lo", "pc", "write-val", "read-addr", "write-addr",
                                  "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

// For an access mismatch, expected is what the interpreter did and actual what the recording
// holds; for trace-exhausted they are the recorded and replayed op counts.
struct Find {
    bool found;
    int32_t kind;
    uint64_t frame;
    uint32_t where;   // the function's entry or the block
    uint32_t pc, addr, expected, actual, reg;
    uint32_t trace_ops, replay_ops, steps, div_idx;
    uint32_t op_count;
    LockstepOp ops[FIND_OPS];
};

// armed is set first, but recording starts only together with snapshot_taken, at the first block.
// Frames low to high are checked, both ends included, and a high of 0 turns the check off.
struct FuncCheck {
    uint32_t low, high;
    bool record_only;
    bool armed;
    uint32_t entry;
    uint64_t frame;
    bool irq_seen, snapshot_taken;
    uint32_t replay_start;
    CpuContext snapshot;
    uint64_t segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
    Find find;
};

struct BlockCheck {
    uint32_t low, high;
    bool record_only;
    bool armed;
    uint32_t block;
    CpuContext snapshot;
    uint64_t blocks_checked;
    Find find;
};

FuncCheck fc;
BlockCheck bc;
LockstepTrace& T = lockstep_trace_state;

// Drops the top three bits, so 0x80010000, 0xA0010000 and 0x00010000 compare as one address.
inline uint32_t phys(uint32_t pc) { return pc & 0x1FFFFFFF; }
inline bool in_game_ram(uint32_t pc) { return phys(pc) >= 0x10000 && phys(pc) < guest_ram_size; }

// The interpreter state a comparison run disturbs.
struct InterpSaved {
    bool bail;
    uint32_t bail_pc, bail_insn;
    const char* bail_reason;
    uint32_t last_store_pc, current_func;
    InterpLoadDelaySlot load;
    int32_t state, stepping;
};

// The list follows InterpSaved's field order. This must run before the caller sets the replay
// state, because the old lockstep_state and lockstep_stepping are saved here too.
void interp_save(InterpSaved& s) {
    s = {interp_bail, bail_pc, bail_insn, bail_reason, last_store_pc, current_func, {}, lockstep_state,
         lockstep_stepping};
    load_delay_save(&s.load);
    load_delay_clear();
}

void interp_restore(const InterpSaved& s) {
    interp_bail = s.bail;
    bail_pc = s.bail_pc;
    bail_insn = s.bail_insn;
    bail_reason = s.bail_reason;
    last_store_pc = s.last_store_pc;
    current_func = s.current_func;
    load_delay_restore(&s.load);
    lockstep_state_set(s.state);
    lockstep_stepping = s.stepping;
}

// One interpreted step of a replay. False when the interpreter cannot go on (fetch failure or
// bail); *r is the step's result, *pc the next PC.
bool replay_step(CpuContext* cpu, uint32_t* pc, int32_t* r, uint32_t* word) {
    // The hooks copy replay_pc into a mismatch, so it must be set before the step can touch the
    // bus.
    replay_pc = *pc;
    if (!interp_fetch(*pc, word)) {
        *r = 1;
        return false;
    }
    uint32_t next = *pc + 4;
    // Cleared first because the test after the step must see only this step's bail. On a bail *pc
    // still names the instruction that failed.
    interp_bail = false;
    *r = mips_interp_step(cpu, *pc, *word, &next);
    if (interp_bail) return false;
    *pc = *r == 0 ? next : cpu->pc;
    return true;
}

// Copies ops from the start of the trace, not around the difference: of 200 recorded ops, 0 to 47
// are kept. The next recording overwrites the trace, hence the copy.
void keep_ops(Find& f) {
    f.op_count = T.trace_ops < FIND_OPS ? T.trace_ops : FIND_OPS;
    std::memcpy(f.ops, lockstep_trace, f.op_count * sizeof(LockstepOp));
    f.div_idx = T.replay_ops;
}

// Appends printf output, never past the end (the result stays terminated).
struct Out {
    char* buf;
    size_t size, len;
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len + 1 >= size) return;
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf + len, size - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, not what fitted. With size 10, len 0 and n 20,
        // len becomes 9, the terminator's position, and later puts do nothing.
        if (n > 0) len += size_t(n) < size - len ? size_t(n) : size - len - 1;
    }
};

void put_trace(Out& o, const Find& f) {
    o.put("\"trace\":[");
    for (uint32_t i = 0; i < f.op_count; ++i) {
        // An entry such as ,"W4:80010000=00000001" takes 23 characters, so with 48 bytes left both
        // it and the closing brackets fit.
        if (o.size - o.len < 48) break;
        const LockstepOp& op = f.ops[i];
        o.put("%s\"%c%u:%08X=%08X\"", i ? "," : "", op.kind ? 'W' : 'R', unsigned(op.width), op.address, op.value);
    }
    o.put("]}");
}

}  // namespace

bool lockstep_check_armed() { return fc.armed || bc.armed; }

void lockstep_irq_note() {
    if (fc.armed) fc.irq_seen = true;
    if (lockstep_state == 1) T.irq_during_record = true;
}

void lockstep_set_window(uint32_t low, uint32_t high) {
    bc.low = low;
    bc.high = high;
}
void lockstep_set_record_only(bool on) { bc.record_only = on; }
void lockstep_func_set_window(uint32_t low, uint32_t high) {
    fc.low = low;
    fc.high = high;
    // A second copy of fc.high, so the two must change together, here and in lockstep_reset.
    lockstep_func_window_high = high;
}
void lockstep_func_set_record_only(bool on) { fc.record_only = on; }

// A refused arm raises at most one counter, and the order of the tests decides which: a busy trace
// counts as a conflict even inside an exception. Entries outside game RAM are dropped uncounted.
void lockstep_func_arm(uint32_t pc, bool cpu_present) {
    if (fc.high == 0 || !cpu_present || fc.find.found) return;
    if (lockstep_state != 0 || lockstep_mode != 0 || lockstep_stepping != 0 || fc.armed || bc.armed) {
        fc.skipped_conflict += 1;
    } else if (in_exception()) {
        fc.skipped_irq += 1;
    } else if (cur_frame < fc.low || cur_frame > fc.high) {
        fc.skipped_disabled += 1;
    } else if (in_game_ram(pc)) {
        fc.armed = true;
        fc.entry = pc;
        fc.frame = cur_frame;
        fc.irq_seen = false;
        fc.snapshot_taken = false;
    }
}

// Ends the armed check whatever the outcome, then compares or counts one reason for not doing so.
// A finish for a pc other than the armed entry also ends it, as a conflict. With record_only the
// segment counts as checked without a replay.
void lockstep_func_finish(uint32_t pc, CpuContext* cpu, bool ran) {
    if (!fc.armed) return;
    lockstep_state_set(0);
    fc.armed = false;
    if (pc != fc.entry) fc.skipped_conflict += 1;
    else if (!fc.snapshot_taken || cpu == nullptr || !ran) fc.skipped_unhandled += 1;
    else if (fc.irq_seen) fc.skipped_irq += 1;
    else if (T.overflow) fc.skipped_overflow += 1;
    else if (fc.record_only) fc.segments_checked += 1;
    else lockstep_func_compare(cpu, uint32_t(fc.frame), fc.entry);
}

// cpu holds the registers the translated run left, while scratch starts from the entry snapshot
// and is advanced by the interpreter. Memory accesses are judged one by one in the bus hooks,
// registers only at the end.
void lockstep_func_compare(CpuContext* cpu, uint32_t frame, uint32_t entry) {
    const uint32_t target = cpu->pc;
    CpuContext scratch = fc.snapshot;
    lockstep_clear_results();
    InterpSaved saved;
    interp_save(saved);
    lockstep_stepping = 1;
    lockstep_state_set(2);
    uint32_t pc = fc.replay_start, steps = 0, word = 0;
    bool capped = false, bailed = false;
    for (;;) {
        // Reaching the target PC is not enough, since the code may pass that address midway; the
        // recorded ops must be used up too. A target of 0 never matches, so such a run leaves by
        // another exit.
        if (target != 0 && phys(pc) == phys(target) && T.replay_ops == T.trace_ops) break;
        if (T.mismatch || T.exhausted) break;
        if (steps >= FUNC_STEP_CAP) {
            capped = true;
            break;
        }
        int32_t r;
        ++steps;
        if (!replay_step(&scratch, &pc, &r, &word)) {
            bailed = true;
            break;
        }
    }
    interp_restore(saved);
    fc.segments_checked += 1;

    if (fc.find.found) return;
    Find f{};
    f.pc = pc;
    // Mismatch is tested first because a wrong value in the last write still consumes its op, so
    // the loop can leave by its normal exit with a mismatch latched.
    if (T.mismatch) {
        f.kind = T.mismatch_kind == 1 ? 6 : T.mismatch_kind == 2 ? 7 : 5;
        f.pc = T.mismatch_pc;
        f.addr = T.mismatch_addr;
        f.expected = T.expected;
        f.actual = T.actual;
    } else if (T.exhausted) {
        f.kind = 8;
        f.expected = T.trace_ops;
        f.actual = T.replay_ops;
    } else if (capped) {
        f.kind = 10;
        f.expected = target;
        f.actual = pc;
    } else if (bailed) {
        f.kind = 11;
        f.actual = word;
    } else if (T.replay_ops != T.trace_ops) {
        f.kind = 9;
        f.expected = T.trace_ops;
        f.actual = T.replay_ops;
    } else if (phys(pc) != phys(target)) {
        f.kind = 4;
        f.expected = pc;
        f.actual = target;
    } else {
        // Stops at the first differing register, so reg is the lowest one; hi and lo are looked at
        // only when all 32 agree.
        for (uint32_t i = 0; i < 32 && f.kind == 0; ++i)
            if (scratch.gpr[i] != cpu->gpr[i]) {
                f.kind = 1;
                f.reg = i;
                f.expected = scratch.gpr[i];
                f.actual = cpu->gpr[i];
            }
        if (f.kind == 0 && scratch.hi != cpu->hi) {
            f.kind = 2;
            f.expected = scratch.hi;
            f.actual = cpu->hi;
        } else if (f.kind == 0 && scratch.lo != cpu->lo) {
            f.kind = 3;
            f.expected = scratch.lo;
            f.actual = cpu->lo;
        }
    }
    if (f.kind == 0) return;
    f.found = true;
    f.frame = frame;
    f.where = entry;
    f.trace_ops = T.trace_ops;
    f.replay_ops = T.replay_ops;
    f.steps = steps;
    keep_ops(f);
    fc.find = f;
}

namespace {

// Re-runs the recorded block up to the next block's address.
void block_rerun(uint32_t next_block) {
    CpuContext scratch = bc.snapshot;
    lockstep_clear_results();
    InterpSaved saved;
    interp_save(saved);
    lockstep_stepping = 1;
    lockstep_state_set(2);
    uint32_t pc = bc.block | 0x80000000u, steps = 0, word = 0;
    while (steps < BLOCK_STEP_CAP && phys(pc) != phys(next_block) && !T.mismatch && !T.exhausted) {
        int32_t r;
        ++steps;
        if (!replay_step(&scratch, &pc, &r, &word) || r != 0) break;
    }
    interp_restore(saved);
    bc.blocks_checked += 1;
    // Only bus accesses are judged here, not registers. A run ended by the step cap, a bail or a
    // nonzero step result counts as checked and leaves no find.
    if (!T.mismatch && !T.exhausted) return;
    Find f{};
    f.found = true;
    f.frame = cur_frame;
    f.where = bc.block;
    if (T.mismatch) {
        f.kind = T.mismatch_kind == 1 ? 5 : T.mismatch_kind == 2 ? 6 : 4;
        f.pc = T.mismatch_pc;
        f.addr = T.mismatch_addr;
        f.expected = T.expected;
        f.actual = T.actual;
    } else {
        f.kind = 7;
        f.pc = pc;
        f.expected = T.trace_ops;
        f.actual = T.replay_ops;
    }
    f.trace_ops = T.trace_ops;
    f.replay_ops = T.replay_ops;
    f.steps = steps;
    keep_ops(f);
    bc.find = f;
}

}  // namespace

void lockstep_block_hook(uint32_t block_pc, const CpuContext* image) {
    // An armed function check owns the trace, so the block check below must not run until it is
    // finished. Blocks after the first return here, since one recording spans the whole function.
    if (fc.armed) {
        if (fc.snapshot_taken || image == nullptr) return;
        fc.snapshot = *image;
        fc.replay_start = fc.entry | 0x80000000u;
        lockstep_clear_trace();
        fc.snapshot_taken = true;
        lockstep_state_set(1);
        return;
    }
    if (image == nullptr || bc.high == 0 || lockstep_state == 2 || bc.find.found) return;
    if (cur_frame < bc.low || cur_frame > bc.high) {
        // The state is lowered only when this check raised it, as another recording may be using
        // it.
        if (bc.armed) lockstep_state_set(0);
        bc.armed = false;
        return;
    }
    // Entering this block ends the previous one, so its accesses are complete and block_pc is
    // where its replay has to arrive.
    if (lockstep_state == 1 && bc.armed) {
        lockstep_state_set(0);
        bc.armed = false;
        if (bc.record_only) bc.blocks_checked += 1;
        else block_rerun(block_pc);
        if (bc.find.found) return;
    }
    if (!in_game_ram(block_pc)) return;
    bc.snapshot = *image;
    bc.block = block_pc;
    lockstep_clear_trace();
    lockstep_state_set(1);
    bc.armed = true;
}

size_t lockstep_report_json(char* buf, size_t size) {
    if (buf == nullptr || size == 0) return 0;
    Out o{buf, size, 0};
    buf[0] = 0;
    const Find& f = bc.find;
    const char* kind = f.kind >= 0 && f.kind < 10 ? BLOCK_KINDS[f.kind] : "none";
    // reg is a constant 0 because this check compares no registers. The text ends in a comma and
    // leaves the object open for put_trace to finish.
    o.put("{\"found\":%s,\"kind\":\"%s\",\"frame\":%llu,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":0,\"blocks_checked\":%llu,"
          "\"window\":[%u,%u],\"div_idx\":%u,",
          f.found ? "true" : "false", kind, (unsigned long long)f.frame, f.where, f.pc, f.addr, f.expected, f.actual,
          (unsigned long long)bc.blocks_checked, bc.low, bc.high, f.div_idx);
    put_trace(o, f);
    return o.len;
}

size_t lockstep_func_report_json(char* buf, size_t size) {
    if (buf == nullptr || size == 0) return 0;
    Out o{buf, size, 0};
    buf[0] = 0;
    const Find& f = fc.find;
    const char* kind = f.kind >= 0 && f.kind < 12 ? FUNC_KINDS[f.kind] : "none";
    o.put("{\"found\":%s,\"kind\":\"%s\",\"frame\":%llu,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"segments_checked\":%llu,"
          "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
          "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
          "\"div_idx\":%u,",
          f.found ? "true" : "false", kind, (unsigned long long)f.frame, f.where, f.pc, f.addr, f.expected, f.actual,
          f.reg, (unsigned long long)fc.segments_checked, (unsigned long long)fc.skipped_irq,
          (unsigned long long)fc.skipped_overflow, (unsigned long long)fc.skipped_unhandled,
          (unsigned long long)fc.skipped_conflict, (unsigned long long)fc.skipped_disabled, fc.low, fc.high,
          f.trace_ops, f.replay_ops, f.steps, f.div_idx);
    put_trace(o, f);
    return o.len;
}

void lockstep_reset() {
    lockstep_hooks_reset();
    // All zero means disarmed, no find and a high of 0, which closes both windows. The structs
    // must stay plain data for memset to be valid.
    std::memset(&fc, 0, sizeof fc);
    std::memset(&bc, 0, sizeof bc);
    lockstep_func_window_high = 0;
}
