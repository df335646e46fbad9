/*
 * Handles the points where guest code would trap or jump to an address that has no code. System
 * calls are answered by editing SR, passed to change_thread, or turned into a SYSCALL exception
 * built in COP0, and cpu.pc carries the place to continue back to the dispatcher. An unknown
 * dispatch target is checked against special values, then decoded as a small trampoline from the
 * guest's own instructions, and is recorded as a miss when that fails. The fatal reports build
 * their text in a local or static buffer and end in crash_line, which does not return. The
 * wild-return table and the return-address latch live together in one record that
 * fault_reports_reset clears.
 */
#include "runtime/core/fault_reports.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/core/host_frame.h"
#include "runtime/trace/crash_report.h"
#include "runtime/trace/dispatch_miss.h"
#include "platform/env.h"
#include "runtime/core/data_shard_thread.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/debug_hooks.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/overlay/overlay_shadow.h"

namespace {

constexpr uint32_t SR_IEC = 1u << 0;
constexpr uint32_t SR_IM2 = 1u << 10;
constexpr uint32_t SR_BEV = 1u << 22;
constexpr uint32_t CAUSE_BD = 1u << 31;
// Must stay a power of two, because slot numbers are wrapped by masking with BAIL_SLOTS - 1.
constexpr uint32_t BAIL_SLOTS = 1024;
constexpr uint32_t BAIL_PROBES = 16;

EnvSwitch fail_fast_env{"PSX_FAIL_FAST_UNKNOWN_DISPATCH", EnvRule::DefaultOn};

// One (site_ra, wild_pc) key and its count. The stack pointers and the frame are those of the
// key's first sighting and are not updated by repeats.
struct BailSlot {
    uint32_t site_ra, wild_pc, site_sp, guest_sp;
    uint64_t count;
    uint32_t frame;
    uint8_t used;
};

// Plain data in which all zeros means nothing latched and no slot used, so a memset is a full
// reset.
struct FaultRecords {
    BailFirstSighting first;
    BailSlot slots[BAIL_SLOTS];
    uint32_t unique_keys;
    RaTrapLatch ra_tw;
};
FaultRecords faults{};

// Sign-extends a 16-bit immediate as addiu does: 0xFFF0 becomes 0xFFFFFFF0, and bits above 15 are
// ignored.
inline uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(uint16_t(v)))); }

// Appends to a fixed buffer; text past its end is dropped.
struct Text {
    char* buf;
    size_t cap;
    // Characters written so far without the terminator; it stays at or below cap - 1.
    size_t len;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

void Text::add(const char* fmt, ...) {
    if (len + 1 >= cap) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf + len, cap - len, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length it wanted, not what fitted. With cap 64, len 60 and a text of
    // 10, only 3 characters fit, len becomes 63 and later calls return at once.
    len += size_t(n) < cap - len ? size_t(n) : cap - len - 1;
}

// Resolves the trampoline shapes at target; true with cpu.pc set when one matched.
bool resolve_trampoline(CpuContext* cpu, uint32_t target) {
    const uint32_t w0 = cpu->read32(target), w1 = cpu->read32(target + 4), w2 = cpu->read32(target + 8);
    const uint32_t op0 = w0 >> 26;
    if (op0 == 0 && (w0 & 0x3F) == 8) {   // jr rs
        cpu->pc = cpu->gpr[(w0 >> 21) & 31];
        return true;
    }
    if (op0 == 2) {   // j
        // The jump keeps the top four address bits of its own location: the word 0x08004000 at
        // 0x80012340 leads to 0x80010000.
        cpu->pc = (target & 0xF0000000u) | ((w0 & 0x3FFFFFF) << 2);
        return true;
    }
    const uint32_t rt = (w0 >> 16) & 31;
    if (op0 == 9 && ((w0 >> 21) & 31) == 0) {   // addiu rt, zero, imm / jr rt
        if ((w1 & 0xFC1FFFFF) == 8 && ((w1 >> 21) & 31) == rt) {
            cpu->pc = sext16(w0);
            // The third word is the jump's delay slot, which will not be run at the trampoline, so
            // an "addiu rx, zero, imm" there is applied here. For example, addiu r10, zero, 0xA0 /
            // jr r10 / addiu r9, zero, 0x3F gives pc 0xA0 and r9 0x3F. A write to r0 is dropped,
            // as r0 must stay zero.
            if ((w2 & 0xFFE00000) == 0x24000000) {
                const uint32_t rx = (w2 >> 16) & 31;
                if (rx != 0) cpu->gpr[rx] = sext16(w2);
            }
            return true;
        }
        return false;
    }
    if (op0 != 15) return false;   // lui rt, hi
    const uint32_t op1 = w1 >> 26;
    if (((w1 >> 21) & 31) != rt || ((w1 >> 16) & 31) != rt) return false;
    // The two low halves differ when bit 15 is set, because addiu sign-extends. A high half of
    // 0x8002 and a low half of 0x8000 give 0x80028000 with ori but 0x80018000 with addiu.
    uint32_t value;
    if (op1 == 13) value = (w0 << 16) | (w1 & 0xFFFF);          // ori rt, rt, lo
    else if (op1 == 9) value = (w0 << 16) + sext16(w1);         // addiu rt, rt, lo
    else return false;
    const uint32_t jr_rt = 8u | (rt << 21);
    if ((w2 & 0xFC1FFFFF) == 8 && ((w2 >> 21) & 31) == rt) {
        cpu->pc = value;
        return true;
    }
    // Jump table: sll rd, ry, 2 / addu rt, rt, rd / lw rt, off(rt) / [nop] / jr rt.
    if ((w2 & 0xFC0007FF) != 0x80) return false;
    const uint32_t ry = (w2 >> 16) & 31, rd = (w2 >> 11) & 31;
    const uint32_t w3 = cpu->read32(target + 12), w4 = cpu->read32(target + 16);
    const uint32_t w5 = cpu->read32(target + 20), w6 = cpu->read32(target + 24);
    // The mask leaves out the lowest function bit, so both add (0x20) and addu (0x21) are
    // accepted.
    if ((w3 & 0xFC0007FE) != 0x20 || ((w3 >> 21) & 31) != rt || ((w3 >> 16) & 31) != rd || ((w3 >> 11) & 31) != rt)
        return false;
    if ((w4 & 0xFFFF0000) != (0x8C000000u | (rt << 21) | (rt << 16))) return false;
    // The jump may follow the load directly or after one nop that fills the load delay slot; in
    // both cases it must go through rt.
    if (!((w5 & 0xFC1FFFFF) == 8 && w5 == jr_rt) && !(w5 == 0 && (w6 & 0xFC1FFFFF) == 8 && w6 == jr_rt)) return false;
    cpu->pc = cpu->read32(value + 4 * cpu->gpr[ry]);
    return true;
}

[[noreturn]] void dispatch_fatal(CpuContext* cpu, uint32_t target, uint32_t physical) {
    // Static, so that 16 KB need not fit on a guest thread's stack.
    static char buf[16 * 1024];
    Text t{buf, sizeof buf, 0};
    buf[0] = 0;
    t.add("DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
          "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
          "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
          "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
          target, target & ~3u, physical, cpu->pc, cpu->gpr[31], cpu->gpr[25], cpu->gpr[2], cpu->gpr[4],
          cpu->gpr[5], cpu->gpr[6], cpu->gpr[7], cpu->cop0[COP0_EPC], cpu->cop0[COP0_SR], cpu->cop0[COP0_CAUSE]);
    const uint64_t total = dispatch_tail_total();
    const uint32_t n = total < 32 ? uint32_t(total) : 32;
    t.add("\n  dispatch_tail (last %u of %llu):\n", n, static_cast<unsigned long long>(total));
    // Prints oldest first: with a total of 100, n is 32 and the entries are 68 to 99. The length
    // limits here and in the RAM scan stop each loop while a whole line still fits, so none is cut
    // in half.
    for (uint32_t i = 0; i < n && t.len <= 16335; ++i)
        t.add("    [%3u] 0x%08X\n", i, dispatch_tail_at(uint16_t((total - n + i) & 0xFFFF)));
    const uint32_t values[2] = {target, target & ~3u};
    for (uint32_t value : values) {
        t.add("\n  RAM scan for 0x%08X:\n", value);
        uint32_t found = 0;
        // Looks for places in RAM that hold the bad target or its aligned form, at word-aligned
        // offsets and with at most 16 hits for each value.
        for (uint32_t off = 0; off + 4 <= guest_ram_size && found < 16 && t.len <= 16319; off += 4) {
            const uint32_t w = mem_read_le32(guest_ram + off);
            if (w != value) continue;
            t.add("    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, w);
            ++found;
        }
        if (found == 0) t.add("    (not found in live PSX RAM)\n");
    }
    // Written to stderr first, since crash_line ends the run.
    std::fputs(buf, stderr);
    std::fflush(stderr);
    crash_line(buf);
}

}  // namespace

int hle_syscall(CpuContext* cpu, uint32_t) {
    // The kernel's delayed load lands before the exception, as on the console.
    load_delay_commit(cpu);
    // A data-shard capture cannot follow a system call (its handler runs unrecorded).
    if (shard_recording) data_shard_poison_thread();
    // Nor can a shadow comparison of native overlay code.
    overlay_shadow_abort_request();
    // Read after the delayed load has landed, because that load may be the one that fills r4.
    const uint32_t a0 = cpu->gpr[4];
    uint32_t& sr = cpu->cop0[COP0_SR];
    switch (a0) {
    case 1:   // enter critical section
        // The caller gets the old enable bit, 1 or 0, so it must be read before the next line
        // clears it.
        cpu->gpr[2] = sr & SR_IEC;
        sr &= ~SR_IEC;
        cpu->pc = 0;
        return 0;
    case 2:   // exit critical section
        // Sets the global enable and the mask bit for the hardware interrupt line together; with
        // either clear, the interrupt could not be taken.
        sr |= SR_IEC | SR_IM2;
        cpu->pc = 0;
        return 0;
    case 3:   // change thread
        // change_thread follows the same return convention, so its result is passed straight on.
        return change_thread(cpu, cpu->gpr[5]);
    default: break;
    }
    // Every other function is the guest kernel's own: its SYSCALL exception.
    if (cpu->read32(0x80000080) == 0) {
        char line[128];
        std::snprintf(line, sizeof line, "SYSCALL %u with no handler @ PC=0x%08X", a0, cpu->pc);
        crash_line(line);
    }
    const uint32_t entry_sr = sr;
    // In a branch delay slot EPC names the branch and CAUSE.BD is set, so that the return runs
    // the branch again.
    const uint32_t branch = interp_branch_delay_pc();
    // The recorded branch counts only if it sits directly before this SYSCALL. With the SYSCALL at
    // 0x80010008 and the branch at 0x80010004, EPC becomes 0x80010004.
    if (branch != 0 && cpu->pc == branch + 4) {
        cpu->cop0[COP0_EPC] = branch;
        cpu->cop0[COP0_CAUSE] |= CAUSE_BD;
    } else {
        cpu->cop0[COP0_EPC] = cpu->pc;
        cpu->cop0[COP0_CAUSE] &= ~CAUSE_BD;
    }
    // Bits 2 to 6 hold the exception code, and 0x20 is code 8 (SYSCALL) shifted into place. The
    // interrupt-pending bits stay as they are.
    cpu->cop0[COP0_CAUSE] = (cpu->cop0[COP0_CAUSE] & ~0x7Cu) | 0x20;
    // Pushes the mode and interrupt-enable stack as the CPU does on exception entry: SR 0x401
    // becomes 0x404, which is kernel mode with interrupts off. The handler's RFE pops it again.
    sr = (sr & ~0x3Fu) | ((sr & 0xF) << 2);
    const uint32_t handler = (entry_sr & SR_BEV) ? 0xBFC00180 : 0x80000080;
    cpu->pc = handler;
    bios_backend_notify(cpu, handler);
    return 1;
}

void raise_break(CpuContext*, uint32_t code, uint32_t pc) {
    char line[96];
    std::snprintf(line, sizeof line, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    crash_line(line);
}

void raise_overflow(CpuContext* cpu) {
    char line[64];
    std::snprintf(line, sizeof line, "OVERFLOW @ PC=0x%08X", cpu->pc);
    crash_line(line);
}

void report_address_error_load(CpuContext* cpu, uint32_t address, uint32_t pc) {
    char buf[1024];
    Text t{buf, sizeof buf, 0};
    buf[0] = 0;
    // The hit number is a constant 1, as the run ends with the first report.
    t.add("ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
          "  Callback table at 0x800DFEE0:",
          address, pc, cpu->gpr[31], cpu->gpr[2], cpu->gpr[4], cpu->gpr[25], 1);
    for (uint32_t i = 0; i <= 10; ++i) t.add(" [%u]=0x%08X", i, cpu->read32(0x800DFEE0 + 4 * i));
    t.add("\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", cpu->read32(0x800DFF0C), cpu->gpr[16], cpu->gpr[17],
          cpu->gpr[18]);
    crash_line(buf);
}

bool fail_fast_unknown_dispatch_enabled() { return env_switch(fail_fast_env); }

void fail_fast_unknown_dispatch(CpuContext* cpu, uint32_t target, uint32_t physical) {
    // Inside an exception, reaching the sentinel means the handler has returned with no usable PC,
    // so the exception ends here and exception_exit_error does not come back. Outside one, it is
    // counted and then goes through the same tests as other targets.
    if (target == EXCEPTION_SENTINEL_EPC) {
        if (in_exception()) {
            cpu->pc = 0;
            exception_exit_error();
        }
        dirty_counters.sentinel_outside_exception += 1;
    } else if (target == 0) {
        cpu->pc = 0;
        return;
    }
    if (physical == 0xE10) {
        cpu->pc = 0;
        return;
    }
    // Must come before the trampoline test, which reads whole words at target.
    if (target & 3) dispatch_fatal(cpu, target, physical);
    // A match leaves the new PC in cpu.pc and no miss is recorded.
    if (resolve_trampoline(cpu, target)) return;

    // Recorded before the switch is looked at, so the miss is on record whether the run ends or
    // goes on.
    dispatch_miss_record(target, physical, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
    if (!fail_fast_unknown_dispatch_enabled()) {
        cpu->pc = 0;   // only logged; no continuation
        return;
    }
    if (runtime_debug_hooks.run_report) runtime_debug_hooks.run_report("fail_fast_unknown_dispatch");
    char text[768];
    std::snprintf(text, sizeof text,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 "
                  "see psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it "
                  "\xE2\x80\x94 recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to "
                  "survive-and-log instead)\n",
                  target, physical, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
    crash_line(text);
}

void bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
    const uint32_t frame = uint32_t(cur_frame);
    if (!faults.first.latched)
        faults.first = BailFirstSighting{site_ra, wild_pc, site_sp, guest_sp, frame, in_exception() ? 1u : 0u, true};
    // Multiplies, mixes and masks to a slot number. For site_ra 8 and wild_pc 4 this is (3464 ^
    // 2268) & 1023 = 340, so slots 340 to 355 are tried; near the end of the table the probe wraps
    // to slot 0.
    const uint32_t home = ((site_ra * 433u) ^ (wild_pc * 567u)) & (BAIL_SLOTS - 1);
    for (uint32_t i = 0; i < BAIL_PROBES; ++i) {
        BailSlot& s = faults.slots[(home + i) & (BAIL_SLOTS - 1)];
        if (s.used && s.site_ra == site_ra && s.wild_pc == wild_pc) {
            s.count += 1;
            return;
        }
        // An unused slot ends the search: slots are not freed one by one, so the key cannot lie
        // beyond a gap.
        if (!s.used) {
            s = BailSlot{site_ra, wild_pc, site_sp, guest_sp, 1, frame, 1};
            faults.unique_keys += 1;
            return;
        }
    }
    // All sixteen probed slots belong to other keys. The sighting is added to the home slot's
    // count, and unique_keys does not grow.
    faults.slots[home].count += 1;
}

void bail_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
              uint32_t* unique_keys) {
    const BailSlot* top = nullptr;
    for (const BailSlot& s : faults.slots)
        if (s.used && (top == nullptr || s.count > top->count)) top = &s;
    // Supplies the zeros that are returned while the table is empty. Each output pointer may be
    // null.
    const BailSlot none{};
    if (top == nullptr) top = &none;
    if (site_ra) *site_ra = top->site_ra;
    if (wild_pc) *wild_pc = top->wild_pc;
    if (site_sp) *site_sp = top->site_sp;
    if (guest_sp) *guest_sp = top->guest_sp;
    if (count) *count = top->count;
    if (unique_keys) *unique_keys = faults.unique_keys;
}

const BailFirstSighting& bail_first_sighting() { return faults.first; }

void ra_tw_latch(CpuContext* cpu, uint32_t site, uint32_t pc, uint32_t prev_ra) {
    if (faults.ra_tw.latched || site == 1 || cpu->gpr[31] != 1) return;
    faults.ra_tw = RaTrapLatch{true, site, pc, prev_ra, uint32_t(cur_frame), in_exception() ? 1u : 0u, cpu->gpr[29]};
}

const RaTrapLatch& ra_tw_latch_get() { return faults.ra_tw; }

void fault_reports_reset() {
    std::memset(&faults, 0, sizeof faults);
    // Drops the cached value, so the next query reads the environment again.
    env_switch_forget(fail_fast_env);
}
