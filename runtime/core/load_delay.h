// Load-delay step and RAM fast paths, inline for translated code and the interpreter. They keep
// the same load-delay scoreboard as the runtime's load bookkeeping (interlocks.h): translated
// and interpreted code alternate freely, so both must leave it in the same state for the same
// instruction stream.
//
// Timeline: an isolated RAM load costs 7 cycles, a load directly behind another costs 5; the
// instruction after a load retires it with a credit of 5, and up to five following
// instructions run free while none of them touches the loaded register.
#pragma once
#include <cstdint>

#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/interlocks.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"

constexpr uint32_t FAST_LOAD_LATENCY = 5;        // credit a RAM load leaves for what follows
constexpr uint32_t FAST_LOAD_COST_ISOLATED = 7;  // no load in flight
constexpr uint32_t FAST_LOAD_COST_CHAINED = 5;   // retires a load still in flight

// Consume the cursor's credit (or charge the instruction's cycle), then end the overlap of every
// register in mask.
inline void load_delay_consume(CpuContext* cpu, uint32_t mask) {
    uint8_t& credit = cpu->load_delay[cpu->load_delay_cursor];
    if (credit != 0) {
        --credit;
    } else {
        charge_cycles(1);
    }
    for (; mask != 0; mask &= mask - 1) cpu->load_delay[__builtin_ctz(mask)] = 0;
}

// Retire the load in flight: its register gets the latency as credit.
inline void load_delay_retire_pending(CpuContext* cpu) {
    const uint8_t r = cpu->pending_load_reg;
    cpu->load_delay[r] = uint8_t(cpu->pending_load_latency);
    cpu->last_load_reg = r;
    cpu->load_delay_cursor |= r & 31;
    cpu->pending_load_reg = LOAD_REG_NONE;
}

// Per-instruction step of translated code: mask = registers read and written.
inline void load_delay_tick(CpuContext* cpu, uint32_t mask) {
    load_delay_consume(cpu, mask & ~1u);
    load_delay_retire_pending(cpu);
}

// The step the BIOS dispatcher runs for a vector stub it executes itself (r1..r8 only).
inline void step_retire(CpuContext* cpu, uint32_t mask) {
    load_delay_consume(cpu, mask & 0x1FEu);
    load_delay_retire_pending(cpu);
}

// Scoreboard work of a RAM load into dest (mask = the base register).
inline void load_delay_fast_account(CpuContext* cpu, uint32_t dest, uint32_t mask) {
    if (load_delay_switch < 0) load_delay_enabled();
    if (load_delay_switch == 0) return;
    load_delay_consume(cpu, mask & 0x7FFFFFFEu);
    const uint8_t p = cpu->pending_load_reg;
    const uint8_t d = p == dest ? 0 : p;
    cpu->load_delay[d] = uint8_t(cpu->pending_load_latency);
    cpu->last_load_reg = d;
    const uint8_t k = uint8_t((d & 31) | cpu->load_delay_cursor);
    cpu->pending_load_reg = LOAD_REG_NONE;
    cpu->load_delay[k] = 0;
    cpu->load_delay_cursor = 0;
    cpu->pending_load_latency = FAST_LOAD_LATENCY;
    charge_cycles(d == LOAD_REG_NONE ? FAST_LOAD_COST_ISOLATED : FAST_LOAD_COST_CHAINED);
    cpu->pending_load_reg = uint8_t(dest);
}

// Loads from anywhere but main RAM, and every load while lockstep, a data-shard capture or a
// read watch follows the bus, take the runtime's slow path.
inline bool load_fast_path_allowed(uint32_t physical) {
    return !bus_read_hooked && physical < 0x800000;
}

// Word load (normally word-aligned; an unaligned one at the end of RAM wraps).
inline uint32_t gen_read32_fast(CpuContext* cpu, uint32_t address, uint8_t dest, uint32_t mask) {
    const uint32_t physical = address & 0x1FFFFFFF;
    if (!load_fast_path_allowed(physical)) return guest_load_u32(cpu, address, dest, mask);
    load_delay_fast_account(cpu, dest, mask);
    return guest_ram_read_le32(physical);
}

// Halfword load, zero-extended (normally halfword-aligned; wraps like the word load).
inline uint32_t gen_read16_fast(CpuContext* cpu, uint32_t address, uint8_t dest, uint32_t mask) {
    const uint32_t physical = address & 0x1FFFFFFF;
    if (!load_fast_path_allowed(physical)) return guest_load_u16(cpu, address, dest, mask);
    load_delay_fast_account(cpu, dest, mask);
    return guest_ram_read_le16(physical);
}
