// The guest CPU context: the one record every translated function, the interpreter and the
// native modules operate on. Its field order and widths are an interface to native modules and
// the first section of a snapshot, so they are pinned by static assertions below.
#pragma once
#include <cstddef>
#include <cstdint>

using BusRead32 = uint32_t (*)(uint32_t address);
using BusWrite32 = void (*)(uint32_t address, uint32_t value);
using BusRead16 = uint16_t (*)(uint32_t address);
using BusWrite16 = void (*)(uint32_t address, uint16_t value);
using BusRead8 = uint8_t (*)(uint32_t address);
using BusWrite8 = void (*)(uint32_t address, uint8_t value);

// COP0 register numbers the runtime touches by name.
enum : uint32_t {
    COP0_BADVADDR = 8,
    COP0_SR = 12,
    COP0_CAUSE = 13,
    COP0_EPC = 14,
    COP0_PRID = 15,
};

// Index of the load-delay scoreboard slot that stands for "no register".
constexpr uint8_t LOAD_REG_NONE = 32;

struct CpuContext {
    uint32_t gpr[32];       // r0..r31; r0 is never written
    uint32_t pc;            // in: 0 = start at entry, else resume label; out: next guest PC, 0 = none
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];      // SR = cop0[12], CAUSE = cop0[13], EPC = cop0[14]
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    BusRead32 read32;
    BusWrite32 write32;
    BusRead16 read16;
    BusWrite16 write16;
    BusRead8 read8;
    BusWrite8 write8;
    uint64_t muldiv_ready_cycle;   // guest cycle at which HI/LO become readable
    uint64_t gte_ready_cycle;      // guest cycle at which the GTE is free
    uint8_t load_delay[33];        // remaining overlap cycles per register; [32] = no register
    uint8_t load_delay_cursor;     // counter the next instruction consumes
    uint8_t last_load_reg;         // destination of the last retired load (32 = none)
    uint8_t pending_load_reg;      // destination of the load in flight (32 = none)
    uint32_t pending_load_latency; // low byte goes into load_delay when the load retires
};

static_assert(offsetof(CpuContext, gpr) == 0);
static_assert(offsetof(CpuContext, pc) == 128);
static_assert(offsetof(CpuContext, hi) == 132);
static_assert(offsetof(CpuContext, lo) == 136);
static_assert(offsetof(CpuContext, cop0) == 140);
static_assert(offsetof(CpuContext, gte_data) == 268);
static_assert(offsetof(CpuContext, gte_ctrl) == 396);
static_assert(offsetof(CpuContext, read32) == 528);
static_assert(offsetof(CpuContext, write32) == 536);
static_assert(offsetof(CpuContext, read16) == 544);
static_assert(offsetof(CpuContext, write16) == 552);
static_assert(offsetof(CpuContext, read8) == 560);
static_assert(offsetof(CpuContext, write8) == 568);
static_assert(offsetof(CpuContext, muldiv_ready_cycle) == 576);
static_assert(offsetof(CpuContext, gte_ready_cycle) == 584);
static_assert(offsetof(CpuContext, load_delay) == 592);
static_assert(offsetof(CpuContext, load_delay_cursor) == 625);
static_assert(offsetof(CpuContext, last_load_reg) == 626);
static_assert(offsetof(CpuContext, pending_load_reg) == 627);
static_assert(offsetof(CpuContext, pending_load_latency) == 628);
static_assert(sizeof(CpuContext) == 632);

// Globals that generated code and the interpreter access directly (emulation thread only).
extern uint32_t current_entry_pc;    // physical entry PC of the translated function last entered
extern uint32_t last_store_pc;       // guest PC of the store in progress, set before every store
extern bool precise_slices_armed;    // read at every block start of game code

// The context the guest runs on. Start-up zeroes it with cpu_context_init and fills the bus
// callbacks before the guest starts; it lives for the whole run.
extern CpuContext g_cpu;

// Zeroes the record and marks no load in flight (pending load register = 32).
void cpu_context_init(CpuContext* cpu);
