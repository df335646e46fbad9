/*
 * Records how guest code reaches its functions, in fixed rings that overwrite their oldest
 * entries. Segment misses go to a ring and to a hash that counts each PC. Each call of
 * fntrace_hook logs the dispatch, notes stack switches and bails, and then writes an argument
 * record if the PC is armed and the trace was not already frozen. Ring slots come from a running
 * sequence number masked by the size, so the sizes must stay powers of two. Nothing here takes a
 * lock.
 */
#include "runtime/core/dispatch_trace.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "runtime/core/host_frame.h"
#include "runtime/trace/parity_trace.h"
#include "runtime/core/interp_hooks.h"
#include "platform/env.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bus.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/scheduler.h"
#include "runtime/translate/xlate_hook.h"

bool trace_frozen;
InsnFreezeWatch insn_freeze;
InsnFreezeSnapshot insn_freeze_snapshot;

namespace {

// ---- Segment misses ----
struct SegmentMissSlot {
    uint32_t pc;     // 0 = empty
    uint32_t home;
    uint32_t kind;
    uint64_t count;
};

SegmentMissEntry miss_ring[SEGMENT_MISS_RING_SIZE];
SegmentMissSlot miss_hash[SEGMENT_MISS_HASH_SIZE];
uint64_t miss_total;
uint32_t miss_unique;

// Open addressing over pairs of slots: 512 steps of two visit all 1024 slots once. PC 0x80010004
// starts at slot 1, then tries 2, 3 and so on. An empty slot may end the search because slots are
// only ever emptied together, by segment_miss_reset. The home and kind kept are those of the first
// miss.
void miss_hash_count(uint32_t pc, uint32_t home, uint32_t kind) {
    uint32_t s = (pc >> 2) & (SEGMENT_MISS_HASH_SIZE - 1);
    for (uint32_t step = 0; step < SEGMENT_MISS_HASH_SIZE / 2; ++step) {
        for (uint32_t k = 0; k < 2; ++k) {
            SegmentMissSlot& slot = miss_hash[(s + k) & (SEGMENT_MISS_HASH_SIZE - 1)];
            if (slot.pc == pc) {
                ++slot.count;
                return;
            }
            if (slot.pc == 0) {
                slot = SegmentMissSlot{pc, home, kind, 1};
                ++miss_unique;
                return;
            }
        }
        s = (s + 2) & (SEGMENT_MISS_HASH_SIZE - 1);
    }
    // Every probed slot holds another PC: the count is dropped.
}

// The other segment forms of pc in probe order: KUSEG, KSEG0, KSEG1.
uint32_t alias_search(uint32_t pc, TableHasEntryFn has_entry) {
    // For 0xA0010000 this tries 0x00010000, then 0x80010000, and skips the KSEG1 form because it
    // is pc itself. A pc below 0x20000000 is its own KUSEG form, and a physical address of 0 is
    // passed over there because 0 means that nothing was found.
    const uint32_t phys = pc & 0x1FFFFFFF;
    if (pc >= 0x20000000 && phys != 0 && has_entry(phys)) return phys;
    const uint32_t k0 = phys | 0x80000000, k1 = phys | 0xA0000000;
    if (k0 != pc && has_entry(k0)) return k0;
    if (k1 != pc && has_entry(k1)) return k1;
    return 0;
}

// ---- Function-entry trace ----
DispatchRingEntry disp_ring[DISPATCH_RING_SIZE];
uint64_t disp_seq;
StackSwitchEntry sp_ring[STACK_SWITCH_RING_SIZE];
uint64_t sp_seq;
// Stack pointer seen on entering the present 64 KiB region; 0 until the first one is noted.
uint32_t last_sp;

FnTraceEntry* fn_ring;   // FNTRACE_RING_SIZE records, allocated on the first record
uint64_t fn_seq;

uint32_t targets[FNTRACE_MAX_TARGETS];
uint32_t target_count;
bool all_targets;
EnvSwitch env_fntrace_all{"PSX_FNTRACE_ALL", EnvRule::NonZero};

// Value of bail_flattened at the last hook call. Several bails between two calls yield one record.
uint64_t last_bail_flattened;

bool is_target(uint32_t pc) {
    for (uint32_t i = 0; i < target_count; ++i)
        if (targets[i] == pc) return true;
    return false;
}

void fn_record(const CpuContext* cpu, uint32_t pc) {
    if (fn_ring == nullptr) {
        // About 150 MB: only a run that asks for the trace pays for it.
        fn_ring = static_cast<FnTraceEntry*>(std::calloc(FNTRACE_RING_SIZE, sizeof(FnTraceEntry)));
        // The record is dropped without using up a sequence number, and the next one tries the
        // allocation again.
        if (fn_ring == nullptr) return;
    }
    const uint64_t seq = fn_seq++;
    fn_ring[seq & (FNTRACE_RING_SIZE - 1)] =
        FnTraceEntry{uint32_t(cur_frame), pc, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5],
                     cpu->gpr[6], cpu->gpr[7], cpu->gpr[19], cpu->gpr[29]};
}

inline bool is_separator(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';';
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Segment misses

void segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                         uint32_t kind) {
    const uint64_t seq = miss_total++;
    miss_ring[seq & (SEGMENT_MISS_RING_SIZE - 1)] = SegmentMissEntry{seq, pc, home, ra, sp, frame, kind};
    // PC 0 marks an empty hash slot, so such a miss is only in the ring and the total.
    if (pc != 0) miss_hash_count(pc, home, kind);
}

uint32_t segment_miss_probe(uint32_t pc, TableHasEntryFn has_entry, uint32_t ra, uint32_t sp,
                            uint32_t frame) {
    if (has_entry == nullptr || has_entry(pc)) return 0;
    const uint32_t home = alias_search(pc, has_entry);
    if (home != 0) segment_miss_record(pc, home, ra, sp, frame, 0);
    return home;
}

uint32_t segment_alias_find(uint32_t pc, TableHasEntryFn has_entry) {
    if (has_entry == nullptr || has_entry(pc)) return 0;
    return alias_search(pc, has_entry);
}

uint64_t segment_miss_total() { return miss_total; }
uint32_t segment_miss_unique() { return miss_unique; }

void segment_miss_entry(SegmentMissEntry* out, uint32_t i) {
    if (out) *out = miss_ring[i & (SEGMENT_MISS_RING_SIZE - 1)];
}

const char* segment_kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

void segment_miss_reset() {
    std::memset(miss_ring, 0, sizeof miss_ring);
    std::memset(miss_hash, 0, sizeof miss_hash);
    miss_total = 0;
    miss_unique = 0;
}

uint32_t segment_miss_top(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds,
                          uint32_t n) {
    const SegmentMissSlot* used[SEGMENT_MISS_HASH_SIZE];
    uint32_t m = 0;
    for (const SegmentMissSlot& s : miss_hash)
        if (s.pc != 0) used[m++] = &s;
    const uint32_t found = n < m ? n : m;
    // Only the first found entries need sorting. PCs are unique in the hash, so the tie-break
    // gives the same order every time.
    std::partial_sort(used, used + found, used + m, [](const SegmentMissSlot* a, const SegmentMissSlot* b) {
        return a->count != b->count ? a->count > b->count : a->pc < b->pc;
    });
    for (uint32_t i = 0; i < found; ++i) {
        if (pcs) pcs[i] = used[i]->pc;
        if (homes) homes[i] = used[i]->home;
        if (counts) counts[i] = used[i]->count;
        if (kinds) kinds[i] = used[i]->kind;
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// Function-entry trace

void fntrace_hook(CpuContext* cpu, uint32_t pc) {
    interp_hook_ops.dispatch_step(pc);

    const uint32_t ra = cpu->gpr[31], sp = cpu->gpr[29];
    const uint64_t cycle = scheduler_now();
    disp_ring[disp_seq++ & (DISPATCH_RING_SIZE - 1)] = DispatchRingEntry{cycle, pc, ra, sp};

    // The stack moved to another 64 KiB region: a thread change (or a switch to an interrupt
    // stack). The current TCB is the word at the address the kernel keeps at 0x108.
    if ((sp ^ last_sp) >= 0x10000) {
        // The first stack seen has no predecessor, so it only sets last_sp.
        if (last_sp != 0) {
            const uint32_t tcb_ptr = bus_decode_read32(0x108);
            const uint32_t tcb = tcb_ptr != 0 ? bus_decode_read32(tcb_ptr) : 0;
            const uint64_t seq = sp_seq++;
            sp_ring[seq & (STACK_SWITCH_RING_SIZE - 1)] =
                StackSwitchEntry{seq, cycle, last_sp, sp, pc, ra, tcb, uint32_t(cur_frame)};
        }
        // Updated only on a region change, so prev_sp in a record is the value at which the old
        // region was entered, not the last one used in it.
        last_sp = sp;
    }

    xlate_string_hook(cpu, pc);

    if (parity_trace_enabled()) parity_record(0, pc, ra, sp, pc, guest_read32_thunk, cpu);

    if (bail_flattened != last_bail_flattened) {
        last_bail_flattened = bail_flattened;
        bail_record(current_func, sp, pc, ra);
    }

    if (!game_started()) detect_game_start(cpu, pc);

    // A jump into the first 64 bytes of a segment is a wild jump: freeze the trace so it keeps
    // the entries that led there. The dispatch that froze it is still recorded.
    const bool frozen = trace_frozen;
    if ((pc & 0x1FFFFFC0) == 0) trace_frozen = true;

    // Freezing stops only this ring; the dispatch and stack-switch rings above go on being
    // overwritten.
    if (!frozen && (all_targets || env_switch(env_fntrace_all) || (target_count != 0 && is_target(pc))))
        fn_record(cpu, pc);
}

void insn_freeze_hit(uint32_t pc, const uint32_t* regs) {
    insn_freeze.count += 1;
    // Equality latches a single call: with nth 3 the third call is captured, and later ones only
    // raise the count.
    if (insn_freeze.count != insn_freeze.nth) return;
    trace_frozen = true;
    InsnFreezeSnapshot& s = insn_freeze_snapshot;
    s.valid = 1;
    s.pc = pc;
    s.insn = bus_decode_read32(pc);
    const uint32_t tcb_ptr = bus_decode_read32(0x108);
    s.tcb = tcb_ptr != 0 ? bus_decode_read32(tcb_ptr) : 0;
    std::memcpy(s.regs, regs, sizeof s.regs);
}

// Leaves trace_frozen as it is, so a trace frozen by the watch stays frozen until the flag is
// cleared elsewhere, as dispatch_trace_reset does.
void insn_freeze_reset() {
    insn_freeze = InsnFreezeWatch{};
    insn_freeze_snapshot = InsnFreezeSnapshot{};
}

void fntrace_arm_target(uint32_t pc) {
    if (pc == 0xFFFFFFFF) {
        all_targets = true;
    } else if (pc == 0) {
        target_count = 0;
        // A target of 0 also ends tracing of everything, which fntrace_clear_targets does not.
        all_targets = false;
    } else if (!is_target(pc) && target_count < FNTRACE_MAX_TARGETS) {
        targets[target_count++] = pc;
    }
}

void fntrace_clear_targets() { target_count = 0; }
uint32_t fntrace_target_count() { return target_count; }
uint32_t fntrace_target_at(uint32_t i) { return i < target_count ? targets[i] : 0; }
bool fntrace_all_targets() { return all_targets; }
// Old records stay in the ring and are overwritten from slot 0 on.
void fntrace_reset_seq() { fn_seq = 0; }

// Adds to what is already armed. "0x80010000, all;junk" arms one address, turns on tracing of
// everything and skips the last token.
void fntrace_parse_env(const char* name) {
    const char* v = name ? std::getenv(name) : nullptr;
    if (v == nullptr) return;
    const char* p = v;
    while (*p != '\0') {
        if (is_separator(*p)) {
            ++p;
            continue;
        }
        // Each test runs only if the one before it matched, so a short token never leads to a read
        // past the terminating null.
        if (std::tolower(uint8_t(p[0])) == 'a' && std::tolower(uint8_t(p[1])) == 'l' &&
            std::tolower(uint8_t(p[2])) == 'l' && (p[3] == '\0' || is_separator(p[3]))) {
            all_targets = true;
            p += 3;
            continue;
        }
        char* end = nullptr;
        // Base 0 takes hexadecimal with 0x, octal with a leading 0, and decimal otherwise: "010"
        // is 8. A token of 0 clears the targets armed before it.
        const unsigned long value = std::strtoul(p, &end, 0);
        // A number with trailing text, such as "12xy", is refused whole rather than armed as 12.
        if (end == p || (*end != '\0' && !is_separator(*end))) {
            while (*p != '\0' && !is_separator(*p)) ++p;   // not a number: skip the token
            continue;
        }
        fntrace_arm_target(uint32_t(value));
        p = end;
    }
}

// The newest entry is this value minus 1. After 130 dispatches that is entry 129, held in slot 1.
uint64_t dispatch_ring_seq() { return disp_seq; }
void dispatch_ring_entry(DispatchRingEntry* out, uint64_t i) {
    if (out) *out = disp_ring[i & (DISPATCH_RING_SIZE - 1)];
}
uint64_t stack_switch_seq() { return sp_seq; }
void stack_switch_entry(StackSwitchEntry* out, uint64_t i) {
    if (out) *out = sp_ring[i & (STACK_SWITCH_RING_SIZE - 1)];
}
uint64_t fntrace_seq() { return fn_seq; }
bool fntrace_entry(FnTraceEntry* out, uint64_t i) {
    if (fn_ring == nullptr) return false;
    if (out) *out = fn_ring[i & (FNTRACE_RING_SIZE - 1)];
    return true;
}
bool fntrace_ring_allocated() { return fn_ring != nullptr; }

uint32_t current_frame() { return uint32_t(cur_frame); }
uint64_t current_cycle() { return scheduler_now(); }

uint32_t guest_read32_thunk(CpuContext* cpu, uint32_t address) { return cpu->read32(address); }

void dispatch_trace_reset() {
    segment_miss_reset();
    std::memset(disp_ring, 0, sizeof disp_ring);
    std::memset(sp_ring, 0, sizeof sp_ring);
    disp_seq = sp_seq = 0;
    last_sp = 0;
    fn_seq = 0;
    target_count = 0;
    all_targets = false;
    trace_frozen = false;
    // Starting from the present counter rather than 0 keeps bails counted before the reset from
    // being recorded at the next hook call.
    last_bail_flattened = bail_flattened;
    env_switch_forget(env_fntrace_all);
}
