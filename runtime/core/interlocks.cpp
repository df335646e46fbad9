// Interlocks, latencies and access wait states. Every interlock first folds the deferred cycles
// so that its comparison with a ready cycle uses the exact current time.
#include "runtime/core/interlocks.h"

#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/scheduler.h"

int8_t load_delay_switch = -1;
static int8_t mmio_wait_switch = -1;
int32_t poll_proof_cycles = -1;

static EnvSwitch load_delay_env{"PSX_LOAD_DELAY", EnvRule::DefaultOn};
static EnvSwitch mmio_wait_env{"PSX_MMIO_WAIT", EnvRule::DefaultOn};

int load_delay_enabled() {
    if (load_delay_switch < 0) load_delay_switch = env_switch(load_delay_env) ? 1 : 0;
    return load_delay_switch;
}

static bool mmio_wait_enabled() {
    if (mmio_wait_switch < 0) mmio_wait_switch = env_switch(mmio_wait_env) ? 1 : 0;
    return mmio_wait_switch != 0;
}

// PSX_POLL_PROOF: extra cycles on every runtime RAM load (atoi; empty or unset is 0).
static int32_t poll_proof() {
    if (poll_proof_cycles < 0) {
        int32_t n = std::atoi(env_string("PSX_POLL_PROOF").c_str());
        poll_proof_cycles = n > 0 ? n : 0;
    }
    return poll_proof_cycles;
}

void interlocks_env_reload() {
    env_switch_forget(load_delay_env);
    env_switch_forget(mmio_wait_env);
    load_delay_switch = -1;
    mmio_wait_switch = -1;
    poll_proof_cycles = -1;
    load_delay_enabled();
    mmio_wait_enabled();
    poll_proof();
}

// An immediate charge of the memory side: scaled like an instruction's cycles when the guest
// runs overclocked.
static void charge_access(uint32_t n) { charge_cycles_scaled(n); }

uint32_t mmio_wait_cycles(uint32_t p, uint32_t width) {
    if (p < 0x800000) return 3;   // main RAM, whatever PSX_MMIO_WAIT says
    if (p < 0x1F801000 || p > 0x1F802FFF) return 0;
    if (!mmio_wait_enabled()) return 0;
    if ((p & 0x1F803C00) == 0x1F801C00) return width == 4 ? 36 : 16;   // SPU
    if ((p & 0x1F803FF0) == 0x1F801800) return 6 * width;              // CD-ROM
    const bool one_cycle = p < 0x1F801024                              // memory control
                           || (p >= 0x1F801080 && p <= 0x1F8010FF)     // DMA
                           || (p >= 0x1F801810 && p <= 0x1F801817)     // GPU
                           || (p >= 0x1F801820 && p <= 0x1F801827)     // MDEC
                           || (p >= 0x1F801040 && p <= 0x1F80105F)     // SIO
                           || (p >= 0x1F801070 && p <= 0x1F801077)     // interrupt controller
                           || (p >= 0x1F801100 && p <= 0x1F80113F);    // timers
    return one_cycle ? 1 : 0;
}

void mmio_wait_step(CpuContext* cpu, uint32_t physical, uint32_t width, uint32_t base,
                    uint32_t dest) {
    cpu->load_delay[cpu->load_delay_cursor] = 0;
    cpu->load_delay_cursor = 0;
    if ((physical & 0x1FFFFC00) == 0x1F800000) {   // scratchpad: no wait, no latency
        cpu->pending_load_latency = 0;
        cpu->pending_load_reg = uint8_t(dest);
        return;
    }
    const uint32_t wait = mmio_wait_cycles(physical, width);
    cpu->pending_load_latency = wait + base;
    // A load that does not directly follow another load pays the pipeline refill as well.
    charge_access(wait + base + (cpu->last_load_reg == LOAD_REG_NONE ? 2 : 0));
    cpu->pending_load_reg = uint8_t(dest);
    if (physical <= 0x7FFFFF && !lockstep_stepping) {
        const int32_t n = poll_proof();
        if (n > 0) charge_access(uint32_t(n));
    }
}

void load_delay_step(CpuContext* cpu, uint32_t address, uint32_t width, uint32_t dest,
                     uint32_t written_mask) {
    if (!load_delay_enabled()) return;
    // The instruction slot: overlapping a previous load's latency costs no cycle.
    uint8_t& credit = cpu->load_delay[cpu->load_delay_cursor];
    if (credit != 0) {
        --credit;
    } else {
        charge_cycles(1);
    }
    for (uint32_t m = written_mask & ~1u; m != 0; m &= m - 1) {
        cpu->load_delay[__builtin_ctz(m)] = 0;
    }
    const uint8_t p = cpu->pending_load_reg;
    const uint8_t i = p == dest ? 0 : p;
    cpu->load_delay[i] = uint8_t(cpu->pending_load_latency);
    cpu->last_load_reg = i;
    cpu->load_delay_cursor |= i & 31;
    cpu->pending_load_reg = LOAD_REG_NONE;
    mmio_wait_step(cpu, address & 0x1FFFFFFF, width, 2, dest);
}

// Multiply latency by leading zeros of (operand | 0x400): 0-11 -> 14, 12-20 -> 10, 21 -> 7.
static uint8_t mult_latency_by_clz(uint32_t operand) {
    const uint32_t lz = uint32_t(__builtin_clz(operand | 0x400u));
    if (lz <= 11) return 14;
    if (lz <= 20) return 10;
    return 7;
}

uint8_t mult_latency_unsigned(uint32_t operand) { return mult_latency_by_clz(operand); }

uint8_t mult_latency_signed(int32_t operand) {
    // Negative operands count by their ones' complement magnitude.
    const uint32_t u = uint32_t(operand);
    return mult_latency_by_clz(operand < 0 ? ~u : u);
}

static uint32_t scale_latency(uint32_t latency) {
    if (clock_scale == CLOCK_SCALE_ONE) return latency;
    const uint64_t t = uint64_t(latency) * clock_scale + clock_scale_remainder;
    clock_scale_remainder = uint32_t(t & 0xFFFF);
    return uint32_t(t >> 16);
}

uint64_t muldiv_issue(CpuContext* cpu, uint32_t latency) {
    flush_deferred_cycles();
    latency = scale_latency(latency);
    cpu->muldiv_ready_cycle = psx_cycle_count + latency;
    return cpu->muldiv_ready_cycle;
}

void hilo_interlock(CpuContext* cpu) {
    flush_deferred_cycles();
    const uint64_t r = cpu->muldiv_ready_cycle;
    const uint64_t now = psx_cycle_count;
    if (now >= r) return;
    if (r == now + 1) {   // the MFHI's own cycle covers the last one
        cpu->muldiv_ready_cycle = r - 1;
        return;
    }
    const uint64_t d = r - now;
    uint8_t& credit = cpu->load_delay[cpu->load_delay_cursor];
    credit = credit > d ? uint8_t(credit - d) : 0;
    charge_cycles_now(uint32_t(d));
}

static const uint8_t gte_latency_table[64] = {
    14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,      // 0x00 RTPS, 0x06 NCLIP, 0x0C OP
    7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,  // 0x10 DPCS .. 0x1E NCS
    29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,      // 0x20 NCT .. 0x2E AVSZ4
    22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,      // 0x30 RTPT .. 0x3F NCCT
};

uint8_t gte_command_latency(uint32_t command) { return gte_latency_table[command & 0x3F]; }

// A GTE access waits for the running command.
static uint32_t gte_wait(CpuContext* cpu) {
    if (psx_cycle_count >= cpu->gte_ready_cycle) return 0;
    const uint32_t d = uint32_t(cpu->gte_ready_cycle - psx_cycle_count);
    charge_cycles_now(d);
    return d;
}

uint64_t gte_issue(CpuContext* cpu, uint32_t latency) {
    flush_deferred_cycles();
    gte_wait(cpu);
    latency = scale_latency(latency);
    cpu->gte_ready_cycle = psx_cycle_count + latency;
    return cpu->gte_ready_cycle;
}

void gte_interlock(CpuContext* cpu) {
    flush_deferred_cycles();
    gte_wait(cpu);
}

void gte_interlock_load(CpuContext* cpu, uint32_t dest) {
    flush_deferred_cycles();
    cpu->pending_load_latency = gte_wait(cpu);
    cpu->pending_load_reg = uint8_t(dest);
}

static void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
static uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static uint32_t cycles_ahead(uint64_t ready) {
    return ready > psx_cycle_count ? uint32_t(ready - psx_cycle_count) : 0;
}

void cpu_timing_state_save(const CpuContext* cpu, uint8_t* dst) {
    put32(dst + 0, cycles_ahead(cpu->gte_ready_cycle));
    put32(dst + 4, cycles_ahead(cpu->muldiv_ready_cycle));
    for (int i = 0; i < 33; ++i) dst[8 + i] = cpu->load_delay[i];
    dst[41] = cpu->load_delay_cursor;
    dst[42] = cpu->last_load_reg;
    dst[43] = cpu->pending_load_reg;
    put32(dst + 44, cpu->pending_load_latency);
}

int cpu_timing_state_check(const uint8_t* src, size_t size) {
    if (src == nullptr || size != CPU_TIMING_STATE_SIZE) return 0;
    // Register indices beyond the scoreboard's 33 slots cannot come from a real save.
    return src[41] <= LOAD_REG_NONE && src[42] <= LOAD_REG_NONE && src[43] <= LOAD_REG_NONE;
}

int cpu_timing_state_load(CpuContext* cpu, const uint8_t* src, size_t size) {
    if (!cpu_timing_state_check(src, size)) return 0;
    cpu->gte_ready_cycle = psx_cycle_count + get32(src + 0);
    cpu->muldiv_ready_cycle = psx_cycle_count + get32(src + 4);
    for (int i = 0; i < 33; ++i) cpu->load_delay[i] = src[8 + i];
    cpu->load_delay_cursor = src[41];
    cpu->last_load_reg = src[42];
    cpu->pending_load_reg = src[43];
    cpu->pending_load_latency = get32(src + 44);
    cpu_timing_restored = true;
    return 1;
}
