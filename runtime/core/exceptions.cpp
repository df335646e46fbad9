#include "runtime/core/exceptions.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "diagnostics/fatal.h"
#include "runtime/core/bus.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/overlay/bios_backend.h"

uint32_t dirty_safe_resume_pc = 0;
uint32_t safe_point_site = 0;

namespace {

constexpr uint32_t SENTINEL_EPC = 0x80000048;
constexpr uint32_t SR_IEC = 1u << 0;
constexpr uint32_t SR_IM2 = 1u << 10;
constexpr uint32_t SR_BEV = 1u << 22;
constexpr uint32_t CAUSE_BD = 1u << 31;

struct ExceptionState {
    uint32_t pc_hint;
    uint32_t irq_check_pc;
    uint64_t irq_check_cycle;
    uint8_t in_exception;
    int32_t nesting;
    int32_t return_requested;
    uint32_t exit_reason;   // 0 normal, 1 return requested, 3 entered with the sentinel EPC
    uint32_t real_epc;
    uint64_t seq;
    jmp_buf jmpbuf;
};
ExceptionState ex = [] {
    ExceptionState s{};
    s.irq_check_cycle = ~0ull;
    return s;
}();

// One line into psx_crash.txt, then the fatal stop.
[[noreturn]] void crash_line(const char* text) {
    if (FILE* f = std::fopen("psx_crash.txt", "a")) {
        std::fprintf(f, "%s\n", text);
        std::fclose(f);
    }
    fatal_halt(text);
}

inline uint32_t sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr & 0xF) << 2); }
inline uint32_t sr_pop(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0xF); }

// EPC and CAUSE.BD of an exception taken at pc: an exception in a branch delay slot reports the
// branch, so that returning to EPC runs the branch again.
void set_epc(CpuContext* cpu, uint32_t pc) {
    uint32_t branch = interp_branch_delay_pc();
    if (branch != 0 && pc == branch + 4) {
        cpu->cop0[COP0_EPC] = branch;
        cpu->cop0[COP0_CAUSE] |= CAUSE_BD;
    } else {
        cpu->cop0[COP0_EPC] = pc;
        cpu->cop0[COP0_CAUSE] &= ~CAUSE_BD;
    }
}

uint32_t handler_address(CpuContext* cpu, uint32_t entry_sr) {
    if (entry_sr & SR_BEV) return 0xBFC00180;
    uint32_t w0 = cpu->read32(0x80000080);
    uint32_t w1 = cpu->read32(0x80000084);
    uint32_t handler = (w0 << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFF)));
    uint32_t rt = (w1 >> 16) & 31;
    if (rt != 0) cpu->gpr[rt] = handler;
    return handler;
}

bool epc_acceptable(uint32_t pc) {
    if (pc & 3) return false;
    uint32_t phys = pc & 0x1FFFFFFF;
    return phys < guest_ram_size || (phys & 0x1FF80000) == 0x1FC00000;
}

void deliver(CpuContext* cpu, uint32_t hint) {
    uint8_t old_in = ex.in_exception;
    ex.nesting += 1;
    ex.in_exception = 1;

    uint32_t& cause = cpu->cop0[COP0_CAUSE];
    cause &= ~0x7Cu;
    if (i_stat & i_mask & IRQ_LINE_MASK) cause |= 0x400;
    else cause &= ~0x400u;
    uint32_t entry_sr = cpu->cop0[COP0_SR];
    cpu->cop0[COP0_SR] = sr_push(entry_sr);
    ex.return_requested = 0;

    uint32_t epc;
    if (hint != 0 && epc_acceptable(hint)) {
        epc = hint;
        ex.exit_reason = 0;
        set_epc(cpu, epc);
    } else {
        host_write32(SENTINEL_EPC, 0);
        epc = SENTINEL_EPC;
        ex.exit_reason = 3;
        cpu->cop0[COP0_EPC] = epc;
        cause &= ~CAUSE_BD;
    }
    ex.real_epc = epc;

    uint32_t entry_gpr[32];
    std::memcpy(entry_gpr, cpu->gpr, sizeof entry_gpr);
    uint32_t entry_hi = cpu->hi, entry_lo = cpu->lo;
    uint32_t handler = handler_address(cpu, entry_sr);

    // The handler runs as outermost guest code; the interrupted dispatch state comes back after.
    int32_t saved_in_interp = in_interpreter;
    int32_t saved_phase = exec_phase;
    int32_t saved_depth = dispatch_depth;
    uint32_t saved_resume = dirty_safe_resume_pc;
    jmp_buf saved_jmp;
    std::memcpy(saved_jmp, ex.jmpbuf, sizeof saved_jmp);
    if (bail_pending) bail_pending = false;
    in_interpreter = 0;
    exec_phase = 3;
    dispatch_depth = 0;
    dirty_safe_resume_pc = 0;
    ex.seq += 1;

    cpu->pc = handler;   // where the guest goes; the backend runs it from here
    volatile uint32_t run_pc = handler;
    for (;;) {
        int code = setjmp(ex.jmpbuf);
        if (code == 0) {
            bios_backend_notify(cpu, run_pc);
            break;
        }
        dispatch_depth = 0;
        if (code != 2) break;
        run_pc = cpu->pc;   // resume inside the same exception
    }

    std::memcpy(ex.jmpbuf, saved_jmp, sizeof saved_jmp);
    in_interpreter = saved_in_interp;
    exec_phase = saved_phase;
    dispatch_depth = saved_depth;
    dirty_safe_resume_pc = saved_resume;

    // A handler that came back to the interrupted PC (or that had no usable EPC) leaves the
    // interrupted code's registers as they were.
    bool same_thread = ex.exit_reason != 3 && ex.real_epc != 0 &&
                       ((ex.real_epc ^ cpu->pc) & 0x1FFFFFFF) == 0;
    if (same_thread || ex.exit_reason == 3) {
        std::memcpy(cpu->gpr, entry_gpr, sizeof entry_gpr);
        cpu->hi = entry_hi;
        cpu->lo = entry_lo;
    }
    ex.return_requested = 0;
    ex.exit_reason = 0;
    if ((cpu->cop0[COP0_SR] & SR_IEC) == 0) cpu->cop0[COP0_SR] = sr_pop(cpu->cop0[COP0_SR]);
    ex.in_exception = old_in;
    if (ex.nesting > 0) ex.nesting -= 1;
}

}  // namespace

bool irq_check_unmoved(uint32_t pc) {
    return ex.irq_check_cycle == scheduler_now() && ((pc ^ ex.irq_check_pc) & 0x1FFFFFFF) == 0;
}

void check_interrupts(CpuContext* cpu, uint32_t pc) {
    uint32_t saved = ex.pc_hint;
    ex.pc_hint = pc;
    check_interrupts_core(cpu);
    ex.pc_hint = saved;
}

void check_interrupts_if_moved(CpuContext* cpu, uint32_t pc) {
    if (irq_check_unmoved(pc)) return;
    check_interrupts(cpu, pc);
}

void check_interrupts_core(CpuContext* cpu) {
    if (run_until_active) return;
    flush_deferred_cycles();
    uint32_t sr = cpu->cop0[COP0_SR];
    uint32_t pending = i_stat & i_mask;
    uint32_t sw = sr & cpu->cop0[COP0_CAUSE] & 0x300;
    if (!ex.in_exception && pending == 0 && sw == 0) return;
    uint32_t hint = dirty_safe_resume_pc != 0 ? dirty_safe_resume_pc : ex.pc_hint;
    ex.irq_check_pc = hint;
    ex.irq_check_cycle = scheduler_now();
    if (pending == 0 && sw == 0) return;
    if (ex.in_exception && (ex.nesting >= 2 || ex.return_requested || ex.exit_reason != 0)) return;
    if ((sr & SR_IEC) == 0) return;
    if (!((sr & SR_IM2) && pending) && sw == 0) return;
    deliver(cpu, hint);
}

void exception_note_rfe() {
    if (ex.in_exception != 1) return;
    ex.return_requested = 1;
    if (ex.exit_reason != 3) ex.exit_reason = 1;
}

void exception_return_jump(CpuContext* cpu) {
    if (!ex.return_requested || (ex.in_exception & 1) == 0 || cpu->pc == SENTINEL_EPC) return;
    ex.return_requested = 0;
    if (ex.exit_reason == 3) ex.exit_reason = 1;
    std::longjmp(ex.jmpbuf, 1);
}

void exception_exit_error() { std::longjmp(ex.jmpbuf, 1); }

void exception_exit_resume() {
    if (ex.in_exception != 1) return;
    std::longjmp(ex.jmpbuf, 2);
}

bool in_exception() { return ex.in_exception != 0; }
uint64_t exception_seq() { return ex.seq; }
uint32_t pc_hint_get() { return ex.pc_hint; }

int hle_syscall(CpuContext* cpu, uint32_t) {
    uint32_t a0 = cpu->gpr[4];
    uint32_t& sr = cpu->cop0[COP0_SR];
    if (a0 == 1) {   // enter critical section
        cpu->gpr[2] = sr & SR_IEC;
        sr &= ~SR_IEC;
        cpu->pc = 0;
        return 0;
    }
    if (a0 == 2) {   // exit critical section
        sr |= SR_IEC | SR_IM2;
        cpu->pc = 0;
        return 0;
    }
    // Every other function is the guest kernel's own: enter its SYSCALL exception.
    if (cpu->read32(0x80000080) == 0) {
        char line[128];
        std::snprintf(line, sizeof line, "SYSCALL %u with no handler @ PC=0x%08X", a0, cpu->pc);
        crash_line(line);
    }
    uint32_t entry_sr = sr;
    set_epc(cpu, cpu->pc);
    cpu->cop0[COP0_CAUSE] = (cpu->cop0[COP0_CAUSE] & ~0x7Cu) | 0x20;
    sr = sr_push(sr);
    uint32_t handler = (entry_sr & SR_BEV) ? 0xBFC00180 : 0x80000080;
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
    char text[1024];
    int n = std::snprintf(text, sizeof text,
                          "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                          "  Callback table at 0x800DFEE0:",
                          address, pc, cpu->gpr[31], cpu->gpr[2], cpu->gpr[4], cpu->gpr[25], 1);
    for (int i = 0; i <= 10 && n > 0 && size_t(n) < sizeof text; ++i)
        n += std::snprintf(text + n, sizeof text - size_t(n), " [%d]=0x%08X", i,
                           cpu->read32(0x800DFEE0 + 4 * uint32_t(i)));
    if (n > 0 && size_t(n) < sizeof text)
        std::snprintf(text + n, sizeof text - size_t(n), "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                      cpu->read32(0x800DFF0C), cpu->gpr[16], cpu->gpr[17], cpu->gpr[18]);
    crash_line(text);
}

void fail_fast_unknown_dispatch(CpuContext* cpu, uint32_t target, uint32_t physical) {
    if (target == SENTINEL_EPC && ex.in_exception) {
        cpu->pc = 0;
        exception_exit_error();
    }
    if (target == 0 || physical == 0xE10) {
        cpu->pc = 0;
        return;
    }
    char line[256];
    if (target & 3)
        std::snprintf(line, sizeof line, "DISPATCH FATAL: misaligned target 0x%08X", target);
    else
        std::snprintf(line, sizeof line,
                      "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X",
                      target, physical, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
    crash_line(line);
}

namespace {
struct BailSighting {
    uint32_t site_ra, wild_pc, site_sp, guest_sp;
    bool latched;
    uint64_t count;
} bail_first_sighting{};
}  // namespace

void bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
    if (!bail_first_sighting.latched)
        bail_first_sighting = BailSighting{site_ra, wild_pc, site_sp, guest_sp, true, 0};
    bail_first_sighting.count += 1;
}

uint64_t bail_record_count() { return bail_first_sighting.count; }

void exception_state_reset() {
    bail_first_sighting = BailSighting{};
    ex.pc_hint = 0;
    ex.irq_check_pc = 0;
    ex.irq_check_cycle = ~0ull;
    ex.in_exception = 0;
    ex.nesting = 0;
    ex.return_requested = 0;
    ex.exit_reason = 0;
    ex.real_epc = 0;
    dirty_safe_resume_pc = 0;
    safe_point_site = 0;
}
