// The fixture's translated functions are written the way the recompiler renders guest code:
// entry with the resume switch, the fetch hook where the placement rule asks for it, the
// load-delay step with each instruction's register mask, the precision hooks, flush and
// interrupt check at every control transfer, the exit sequence. Game blocks start with the
// precise-slice check (a load and a branch while slices are not armed).
#include "translated_fixture.h"

#include <cstring>

#include "bus_testlib.h"
#include "clock_testlib.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bus.h"
#include "runtime/core/callout.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/icache.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/load_delay.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/precise_slices.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/gte/pgxp.h"

std::vector<uint32_t> fixture_entries;
uint32_t fixture_hostcall_pc, fixture_hostcall_stop;

namespace {

constexpr uint32_t R(int n) { return 1u << n; }
enum { V0 = 2, V1 = 3, A0 = 4, T0 = 8, SP = 29, RA = 31 };

// Instruction words of the fixture's guest code.
constexpr uint32_t ADDIU_A0_M1 = 0x2484FFFF, ADDIU_SP_M8 = 0x27BDFFF8, ADDIU_SP_P8 = 0x27BD0008;
constexpr uint32_t ADDIU_V0_1 = 0x24420001, ADDIU_V0_2 = 0x24420002, ADDIU_V1_1 = 0x24630001;
constexpr uint32_t ADDIU_V1_16 = 0x24630010, SW_RA_SP = 0xAFBF0000, LW_RA_SP = 0x8FBF0000;
constexpr uint32_t JR_RA = 0x03E00008, NOP = 0, BEQ_A0_BASE = 0x10800009;
constexpr uint32_t JAL_REC = 0x0FF00400, JAL_12E70 = 0x0C004B9C;

inline void fetch(CpuContext* cpu, uint32_t pc) { icache_fetch_hook(cpu, pc); }

inline void addiu(CpuContext* cpu, uint32_t word, int rt, int rs, int16_t imm) {
    const uint32_t a = cpu->gpr[rs], b = uint32_t(int32_t(imm));
    const uint32_t v = a + b;
    if (rt != 0) cpu->gpr[rt] = v;
    pgxp_cpu_alu(cpu, word, v, a, b);
}

inline void exit_single() {
    if (deferral_depth > 0 && --deferral_depth == 0) flush_deferred_cycles();
}

// A hook that runs guest code from the host (as SYSCALL and the HLE layer do): nonzero when
// the translated function must leave with cpu.pc as the hook left it.
int fixture_host_hook(CpuContext* cpu) {
    bios_backend_call(cpu, fixture_hostcall_pc, fixture_hostcall_stop);
    if (bail_pending) return 1;
    cpu->pc = 0;
    return 0;
}

// A hook that ends the function without a continuation (as a fault hook does).
int fixture_stop_hook(CpuContext* cpu) {
    cpu->pc = 0;
    return 1;
}

// ---- BIOS ROM: recursive function ----
//   +00 beq a0, zero, +28     +04 addiu a0, a0, -1
//   +08 addiu sp, sp, -8      +0C sw ra, 0(sp)       +10 jal REC     +14 nop
//   +18 lw ra, 0(sp)          +1C addiu v1, v1, 1    +20 jr ra       +24 addiu sp, sp, 8
//   +28 jr ra                 +2C addiu v0, v0, 1
void fx_rec(CpuContext* cpu) {
    constexpr uint32_t F = fx::REC;
    uint32_t* r = cpu->gpr;
    uint32_t addr, target;
    bool taken;
    deferral_depth += 1;
    current_entry_pc = F & 0x1FFFFFFF;
    fixture_entries.push_back(current_entry_pc);
    if (cpu->pc != 0) {
        const uint32_t label = cpu->pc;
        cpu->pc = 0;
        if (label == fx::REC_RET) goto b_ret;
    }
    fetch(cpu, F + 0x00); load_delay_tick(cpu, R(A0));
    taken = r[A0] == 0;
    fetch(cpu, F + 0x04); load_delay_tick(cpu, R(A0));
    addiu(cpu, ADDIU_A0_M1, A0, A0, -1);
    flush_deferred_cycles();
    target = taken ? F + 0x28 : F + 0x08;
    check_interrupts(cpu, target);
    if (taken) goto b_base;

    fetch(cpu, F + 0x08); load_delay_tick(cpu, R(SP));
    addiu(cpu, ADDIU_SP_M8, SP, SP, -8);
    fetch(cpu, F + 0x0C); load_delay_tick(cpu, R(SP) | R(RA));
    addr = r[SP];
    if (addr & 3) {
        report_address_error_load(cpu, addr, F + 0x0C);
        goto exit;
    }
    last_store_pc = F + 0x0C;
    cpu->write32(addr, r[RA]);
    pgxp_cpu_store(cpu, SW_RA_SP, addr, r[RA]);
    fetch(cpu, F + 0x10); load_delay_tick(cpu, R(RA));
    r[RA] = F + 0x18;
    fetch(cpu, F + 0x14); load_delay_tick(cpu, 0);
    r[RA] = F + 0x18;   // BIOS code writes the link again after the delay slot
    flush_deferred_cycles();
    check_interrupts(cpu, F);
    cpu->pc = F;
    goto exit;

b_ret:
    fetch(cpu, F + 0x18);
    addr = r[SP];
    if (addr & 3) {
        report_address_error_load(cpu, addr, F + 0x18);
        goto exit;
    }
    r[RA] = gen_read32_fast(cpu, addr, RA, R(SP));
    pgxp_cpu_load(cpu, LW_RA_SP, addr, r[RA]);
    fetch(cpu, F + 0x1C); load_delay_tick(cpu, R(V1));
    addiu(cpu, ADDIU_V1_1, V1, V1, 1);
    fetch(cpu, F + 0x20); load_delay_tick(cpu, R(RA));
    target = r[RA];
    fetch(cpu, F + 0x24); load_delay_tick(cpu, R(SP));
    addiu(cpu, ADDIU_SP_P8, SP, SP, 8);
    flush_deferred_cycles();
    check_interrupts(cpu, target);
    cpu->pc = target;
    goto exit;

b_base:
    fetch(cpu, F + 0x28); load_delay_tick(cpu, R(RA));
    target = r[RA];
    fetch(cpu, F + 0x2C); load_delay_tick(cpu, R(V0));
    addiu(cpu, ADDIU_V0_1, V0, V0, 1);
    flush_deferred_cycles();
    check_interrupts(cpu, target);
    cpu->pc = target;

exit:
    exit_single();
}

void fx_rec_ret_stub(CpuContext* cpu) {
    cpu->pc = fx::REC_RET;
    fx_rec(cpu);
}

// Missing-target stub: the recompiler saw code reach this PC but could not translate it.
void fx_missing_stub(CpuContext* cpu) { fail_fast_unknown_dispatch(cpu, fx::MISSING, fx::MISSING & 0x1FFFFFFF); }

// ---- BIOS ROM: +00 syscall (the host hook), +04 jr ra, +08 nop ----
void fx_hostcall(CpuContext* cpu) {
    constexpr uint32_t F = fx::HOSTCALL;
    uint32_t target;
    deferral_depth += 1;
    current_entry_pc = F & 0x1FFFFFFF;
    fixture_entries.push_back(current_entry_pc);
    cpu->pc = 0;
    fetch(cpu, F + 0x00); load_delay_tick(cpu, 0);
    cpu->pc = F;
    if (fixture_host_hook(cpu) != 0) goto exit;
    fetch(cpu, F + 0x04); load_delay_tick(cpu, R(RA));
    target = cpu->gpr[RA];
    fetch(cpu, F + 0x08); load_delay_tick(cpu, 0);
    flush_deferred_cycles();
    check_interrupts(cpu, target);
    cpu->pc = target;
exit:
    exit_single();
}

// ---- BIOS ROM: +00 addiu v0, v0, 1, +04 syscall that ends the function without a continuation ----
void fx_stopper(CpuContext* cpu) {
    constexpr uint32_t F = fx::STOPPER;
    deferral_depth += 1;
    current_entry_pc = F & 0x1FFFFFFF;
    fixture_entries.push_back(current_entry_pc);
    cpu->pc = 0;
    fetch(cpu, F + 0x00); load_delay_tick(cpu, R(V0));
    addiu(cpu, ADDIU_V0_1, V0, V0, 1);
    fetch(cpu, F + 0x04); load_delay_tick(cpu, 0);
    cpu->pc = F + 0x04;
    if (fixture_stop_hook(cpu) != 0) goto exit;
exit:
    exit_single();
}

// ---- BIOS ROM: +00 jr ra, +04 addiu v0, v0, 1 ----
void fx_leaf(CpuContext* cpu) {
    constexpr uint32_t F = fx::LEAF;
    deferral_depth += 1;
    current_entry_pc = F & 0x1FFFFFFF;
    fixture_entries.push_back(current_entry_pc);
    cpu->pc = 0;
    fetch(cpu, F + 0x00); load_delay_tick(cpu, R(RA));
    const uint32_t target = cpu->gpr[RA];
    fetch(cpu, F + 0x04); load_delay_tick(cpu, R(V0));
    addiu(cpu, ADDIU_V0_1, V0, V0, 1);
    flush_deferred_cycles();
    check_interrupts(cpu, target);
    cpu->pc = target;
    exit_single();
}

// ---- Kernel code in RAM (labels in ROM form, hooks at the physical RAM address) ----
//   0x600 addiu v0, v0, 1   0x604 jr ra   0x608 nop   0x60C nop
//   0x610 addiu v1, v1, 1   0x614 jr ra   0x618 nop
constexpr uint32_t KLABEL_ROM_FORM = fx::KERNEL_ROM_FORM + (fx::KLABEL - 0x500);

void fx_kfunc(CpuContext* cpu) {
    uint32_t target;
    deferral_depth += 1;
    current_entry_pc = fx::KFUNC;
    fixture_entries.push_back(current_entry_pc);
    if (cpu->pc != 0) {
        const uint32_t label = cpu->pc;
        cpu->pc = 0;
        if (label == KLABEL_ROM_FORM) goto b_label;
    }
    fetch(cpu, 0x600); load_delay_tick(cpu, R(V0));
    addiu(cpu, ADDIU_V0_1, V0, V0, 1);
    load_delay_tick(cpu, R(RA));
    target = cpu->gpr[RA];
    load_delay_tick(cpu, 0);
    flush_deferred_cycles();
    check_interrupts(cpu, target);
    cpu->pc = target;
    goto exit;
b_label:
    fetch(cpu, 0x610); load_delay_tick(cpu, R(V1));
    addiu(cpu, ADDIU_V1_1, V1, V1, 1);
    load_delay_tick(cpu, R(RA));
    target = cpu->gpr[RA];
    load_delay_tick(cpu, 0);
    flush_deferred_cycles();
    check_interrupts(cpu, target);
    cpu->pc = target;
exit:
    exit_single();
}

void fx_klabel_stub(CpuContext* cpu) {
    cpu->pc = KLABEL_ROM_FORM;
    fx_kfunc(cpu);
}

// ---- Shell code in RAM: 0x30010 jr ra, 0x30014 addiu v0, v0, 1 (hooks in the KSEG0 RAM form) ----
void fx_shell(CpuContext* cpu) {
    deferral_depth += 1;
    current_entry_pc = fx::SHELL_KEY;
    fixture_entries.push_back(current_entry_pc);
    cpu->pc = 0;
    fetch(cpu, 0x80030010); load_delay_tick(cpu, R(RA));
    const uint32_t target = cpu->gpr[RA];
    load_delay_tick(cpu, R(V0));
    addiu(cpu, ADDIU_V0_1, V0, V0, 1);
    flush_deferred_cycles();
    check_interrupts(cpu, target);
    cpu->pc = target;
    exit_single();
}

// ---- Game code (physical) ----
//   A: 0x12E1C addiu v0, v0, 1   0x12E20 addiu v0, v0, 1   (falls through into B)
//   B: 0x12E24 addiu v1, v1, 1   0x12E28 jr ra             0x12E2C nop
void fx_game_b(CpuContext* cpu);

void fx_game_a(CpuContext* cpu) {
    deferral_depth += 1;
    if (cpu->pc != 0) cpu->pc = 0;   // no resume labels: an unknown label falls to the entry
    current_entry_pc = fx::GAME_A;
    fixture_entries.push_back(current_entry_pc);
    if (precise_slices_armed && precise_slice_check(cpu, 0x12E1C, 2, 0)) {
        exit_single();
        return;
    }
    fetch(cpu, 0x12E1C); load_delay_tick(cpu, R(V0));
    addiu(cpu, ADDIU_V0_1, V0, V0, 1);
    fetch(cpu, 0x12E20); load_delay_tick(cpu, R(V0));
    addiu(cpu, ADDIU_V0_1, V0, V0, 1);
    // Guarded fall-through: call the next function only while its code is the translated code.
    if (game_code_intact(fx::GAME_B))
        fx_game_b(cpu);
    else
        cpu->pc = fx::GAME_B;
    exit_single();
}

void fx_game_b(CpuContext* cpu) {
    deferral_depth += 1;
    if (cpu->pc != 0) cpu->pc = 0;
    current_entry_pc = fx::GAME_B;
    fixture_entries.push_back(current_entry_pc);
    if (precise_slices_armed && precise_slice_check(cpu, 0x12E24, 3, 0)) {
        exit_single();
        return;
    }
    fetch(cpu, 0x12E24); load_delay_tick(cpu, R(V1));
    addiu(cpu, ADDIU_V1_1, V1, V1, 1);
    load_delay_tick(cpu, R(RA));
    const uint32_t target = cpu->gpr[RA];
    load_delay_tick(cpu, 0);
    flush_deferred_cycles();
    check_interrupts(cpu, target);
    cpu->pc = target;
    exit_single();
}

// Multi-entry function (entries E1, E2, label L1):
//   0x12E40 E1 addiu v0, v0, 1   0x12E44 jal 0x12E70   0x12E48 nop
//   0x12E4C L1 addiu v1, v1, 1   0x12E50 E2 addiu v1, v1, 16   0x12E54 jr ra   0x12E58 nop
void fx_multi(CpuContext* cpu, uint32_t entry) {
    uint32_t target;
    if (cpu->pc != 0) {
        const uint32_t label = cpu->pc;
        cpu->pc = 0;
        if (label == fx::MULTI_L1) goto b_l1;
    }
    if (entry == fx::MULTI_E1) goto b_e1;
    if (entry == fx::MULTI_E2) goto b_e2;
    return;
b_e1:
    fixture_entries.push_back(fx::MULTI_E1);
    fetch(cpu, 0x12E40); load_delay_tick(cpu, R(V0));
    addiu(cpu, ADDIU_V0_1, V0, V0, 1);
    load_delay_tick(cpu, R(RA));
    cpu->gpr[RA] = fx::MULTI_L1;
    load_delay_tick(cpu, 0);
    flush_deferred_cycles();
    check_interrupts(cpu, 0x12E70);
    cpu->pc = 0x12E70;
    return;
b_l1:
    fixture_entries.push_back(fx::MULTI_L1);
    fetch(cpu, 0x12E4C); load_delay_tick(cpu, R(V1));
    addiu(cpu, ADDIU_V1_1, V1, V1, 1);
b_e2:
    fixture_entries.push_back(fx::MULTI_E2);
    fetch(cpu, 0x12E50); load_delay_tick(cpu, R(V1));
    addiu(cpu, ADDIU_V1_16, V1, V1, 16);
    load_delay_tick(cpu, R(RA));
    target = cpu->gpr[RA];
    load_delay_tick(cpu, 0);
    flush_deferred_cycles();
    check_interrupts(cpu, target);
    cpu->pc = target;
}

void fx_multi_e1_stub(CpuContext* cpu) {
    current_entry_pc = fx::MULTI_E1;
    fx_multi(cpu, fx::MULTI_E1);
}

void fx_multi_e2_stub(CpuContext* cpu) {
    current_entry_pc = fx::MULTI_E2;
    fx_multi(cpu, fx::MULTI_E2);
}

// ---- Tables ----
const BiosDispatchEntry bios_rows[] = {
    {fx::KFUNC, 0, fx_kfunc},
    {fx::KLABEL, 0, fx_klabel_stub},
    {fx::REC & 0x1FFFFFFF, 0, fx_rec},
    {fx::REC_RET & 0x1FFFFFFF, 0, fx_rec_ret_stub},
    {fx::MISSING & 0x1FFFFFFF, 0, fx_missing_stub},
    {fx::HOSTCALL & 0x1FFFFFFF, 0, fx_hostcall},
    {fx::STOPPER & 0x1FFFFFFF, 0, fx_stopper},
    {fx::LEAF & 0x1FFFFFFF, 0, fx_leaf},
    {fx::SHELL_KEY, 0, fx_shell},
};

const BiosDispatchTable bios_table = {
    bios_rows, uint32_t(std::size(bios_rows)),
    /*kernel_ram_lo*/ 0x500, /*kernel_rom_lo*/ 0x1FC1E4D4, /*kernel_size*/ 0x46A0,
    /*shell_ram_lo*/ 0x30000, /*shell_rom_lo*/ 0x1FC0A500, /*shell_size*/ 0x13D44,
};

const CodeSignature game_signatures[] = {
    {fx::GAME_A, 8},
    {fx::GAME_B, 12},
    {fx::MULTI_E1, 28},
};

const GameDispatchEntry game_rows[] = {
    {fx::GAME_A, 0, 0, 1, fx_game_a},
    {fx::GAME_B, 0, 1, 1, fx_game_b},
    {fx::MULTI_E1, 0, 2, 1, fx_multi_e1_stub},
    {fx::MULTI_L1, fx::MULTI_L1, 2, 1, fx_multi_e1_stub},
    {fx::MULTI_E2, 0, 2, 1, fx_multi_e2_stub},
};

constexpr uint32_t GAME_INDEX_BASE = 0x12E1C;
constexpr uint32_t GAME_INDEX_WORDS = (0x9B4C8 - 0x12E1C) / 4 + 1;   // 139,692

const KernelLabelEntry kernel_labels[] = {
    {fx::KFUNC, 0x600, 0x61C},
    {fx::KLABEL, 0x600, 0x61C},
};

const BiosBackendDescriptor fixture_descriptor = {
    0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 0, 0, "", "FIXTURE", 1,
};

void put_ram_word(uint32_t phys, uint32_t word) { mem_write_le32(guest_ram + phys, word); }

}  // namespace

const BiosBackend fixture_backend = {
    &fixture_descriptor, bios_entry_dispatch, bios_entry_call,
    kernel_labels, uint32_t(std::size(kernel_labels)), nullptr, 0,
};

const BiosDispatchTable* fixture_bios_table() { return &bios_table; }

const GameDispatchTable* fixture_game_table() {
    static std::vector<uint16_t> index = [] {
        std::vector<uint16_t> v(GAME_INDEX_WORDS, 0);
        for (uint32_t i = 0; i < std::size(game_rows); ++i) v[(game_rows[i].pc - GAME_INDEX_BASE) / 4] = uint16_t(i + 1);
        return v;
    }();
    static const GameDispatchTable table = {
        game_rows, uint32_t(std::size(game_rows)),
        index.data(), GAME_INDEX_BASE, GAME_INDEX_WORDS,
        game_signatures, uint32_t(std::size(game_signatures)),
        /*window_lo*/ 0x10000, /*window_size*/ 0x9B000,
    };
    return &table;
}

void fixture_rom_word(uint32_t phys, uint32_t word) { mem_write_le32(bios_rom + (phys - 0x1FC00000), word); }

void dispatch_test_power_on() {
    bus_test_power_on();
    clock_test_power_on();
    fake_devices_install();
    fakes.logging = false;
    irq_reset();
    exception_state_reset();
    interp_reset();
    icache_reset();
    callout_reset();
    dynamic_dispatch_reset();
    dispatch_reset();
    bios_dispatch_reset();
    dispatch_trace_reset();
    code_guard_reset();
    ram_tracking_reset();
    bios_backend_registry_reset();
    bios_backend_register(&fixture_backend);
    bios_backend_activate(&fixture_backend);
    dispatch_tables_set(&bios_table, fixture_game_table());
    std::memset(bios_rom, 0, BIOS_ROM_SIZE);
    cpu_context_init(&g_cpu);
    g_cpu.read32 = bus_read32;
    g_cpu.write32 = bus_write32;
    g_cpu.read16 = bus_read16;
    g_cpu.write16 = bus_write16;
    g_cpu.read8 = bus_read8;
    g_cpu.write8 = bus_write8;
    g_cpu.gpr[SP] = 0x801FFF00;
    deferral_depth = 0;
    current_entry_pc = 0;
    fixture_entries.clear();
    fixture_hostcall_pc = fixture_hostcall_stop = 0;
}

void fixture_load_game_text() {
    static std::vector<uint8_t> image;
    image.assign(0x40000, 0);   // the executable's text from 0x10000, covering the shell window
    auto put = [](uint32_t phys, uint32_t word) { mem_write_le32(image.data() + (phys - 0x10000), word); };
    put(0x12E1C, ADDIU_V0_1); put(0x12E20, ADDIU_V0_1);
    put(0x12E24, ADDIU_V1_1); put(0x12E28, JR_RA); put(0x12E2C, NOP);
    put(0x12E40, ADDIU_V0_1); put(0x12E44, JAL_12E70); put(0x12E48, NOP);
    put(0x12E4C, ADDIU_V1_1); put(0x12E50, ADDIU_V1_16); put(0x12E54, JR_RA); put(0x12E58, NOP);
    std::memcpy(guest_ram + 0x10000, image.data(), image.size());
    text_guard_set_image(0x10000, image.data(), uint32_t(image.size()));
}

void fixture_load_bios_copies() {
    // Kernel code: in ROM at its source offset and copied to RAM 0x600.
    const uint32_t kernel[] = {ADDIU_V0_1, JR_RA, NOP, NOP, ADDIU_V1_1, JR_RA, NOP};
    for (uint32_t i = 0; i < std::size(kernel); ++i) {
        fixture_rom_word(0x1FC1E4D4 + (0x600 - 0x500) + i * 4, kernel[i]);
        put_ram_word(0x600 + i * 4, kernel[i]);
    }
    // The shell's RAM copy, stored by the CPU as the BIOS does; its interpreted form adds 2.
    g_cpu.write32(0x80030010, JR_RA);
    g_cpu.write32(0x80030014, ADDIU_V0_2);
}
