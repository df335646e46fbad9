// VSync-query HLE: the routine's query path carried out on the host, instruction by instruction
// in the translated routine's terms (block fetches, load-delay ticks with each instruction's
// registers, loads with their bookkeeping, the two block-end interrupt checks).
#include "runtime/core/vsync_query.h"

#include <cstdio>

#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/core/bus.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/icache.h"
#include "runtime/core/load_delay.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/precise_slices.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/seam_log.h"

namespace {

// Answers a guest call whose a0 is -1 by replaying the routine's effects on the host, and hands
// other calls back with a result of 0. vsync_query_hle_try matches the PC against the registered
// entry and passes on to vsync_query_hle_run, which also accepts explicit addresses from a direct
// caller. The run makes its refusal checks before it touches guest state, then may jump time
// forward, replays the instructions and leaves cpu->pc at the restored return address.
// Registration, switches, site lists and counters share the one vq object.
constexpr uint32_t GPUSTAT_ADDR = 0x1F801814;
constexpr uint32_t TIMER1_COUNT_ADDR = 0x1F801110;
constexpr uint32_t HORIZON_MIN = 65;
constexpr uint32_t HORIZON_MAX = 1200000;

struct SiteList {
    uint32_t pcs[VSYNC_QUERY_MAX_SITES];
    uint32_t count;
    bool has(uint32_t pc) const {
        for (uint32_t i = 0; i < count; ++i)
            if (pcs[i] == pc) return true;
        return false;
    }
    // Zero, a duplicate and an address beyond the 48th are dropped silently, so count stays within
    // pcs and has() stays inside the array.
    void add(uint32_t pc) {
        if (pc != 0 && count < VSYNC_QUERY_MAX_SITES && !has(pc)) pcs[count++] = pc;
    }
};

// A func of 0 means that no routine is registered. The stats count accepted and refused runs
// alike.
struct VsyncQuery {
    uint32_t func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr;
    bool enabled = true, horizon_enabled = true, extra_horizon_enabled = true, horizon_any = false;
    SiteList sites, extra_sites;
    VsyncQueryStats stats;
};
VsyncQuery vq;

enum { R2 = 2, R3 = 3, R4 = 4, R16 = 16, R17 = 17, R29 = 29, R31 = 31 };
constexpr uint32_t M(int r) { return 1u << r; }

uint32_t load(CpuContext* cpu, uint32_t address, int dest, int base) {
    return gen_read32_fast(cpu, address, uint8_t(dest), M(base));
}

// last_store_pc is set first, so it already names this store while write32 runs.
void store(CpuContext* cpu, uint32_t pc, uint32_t address, uint32_t value) {
    last_store_pc = pc;
    cpu->write32(address, value);
}

// Jumps guest time to the next device event while the CD-ROM loads, for configured callers.
void event_horizon(const CpuContext* cpu) {
    if (!vq.horizon_enabled || !cdrom_loading_active()) return;
    const uint32_t ra = cpu->gpr[R31];
    // A return address in both lists is counted as extra. With the extra switch off it can still
    // jump, through the ordinary list or horizon_any.
    const bool in_extra = vq.extra_sites.has(ra);
    if (!vq.horizon_any && !vq.sites.has(ra) && !(in_extra && vq.extra_horizon_enabled)) return;
    uint32_t n = cycles_to_next_event();
    // When the nearest event is too close to be worth a jump, the CD-ROM's own next event is tried
    // instead. With n = 40 and m = 5000 the jump is 5000 cycles; with m = 50 n stays 40 and the
    // next check gives up.
    if (n < HORIZON_MIN) {
        const uint32_t m = scheduler_device_ops.cdrom_next_event(0xFFFFFFFFu);
        if (m >= HORIZON_MIN && m <= 0xFFFFFFFEu) n = m;
    }
    if (n < HORIZON_MIN || n > HORIZON_MAX) return;
    charge_cycles_stepping(n);
    if (in_extra) {
        vq.stats.extra_horizon_hits += 1;
        vq.stats.extra_horizon_cycles += n;
    } else {
        vq.stats.horizon_hits += 1;
        vq.stats.horizon_cycles += n;
    }
}

// The query path; g is the routine's entry PC.
void query_path(CpuContext* cpu, uint32_t g, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
    uint32_t* r = cpu->gpr;
    const uint32_t hi = 0x80090000;
    // Fetches are reported once per 16-byte block of four instructions. The addresses go from g +
    // 0x40 straight to g + 0x130 because this path branches over the code between them.
    icache_fetch_hook(cpu, g);
    // The tick precedes the register write, as it does for the instructions below, and its mask
    // names the registers that the instruction uses. Keep that order when editing a step.
    load_delay_tick(cpu, M(R2)); r[R2] = hi;
    r[R2] = load(cpu, gpustat_ptr_addr, R2, R2);
    load_delay_tick(cpu, M(R3)); r[R3] = hi;
    r[R3] = load(cpu, timer1_ptr_addr, R3, R3);
    icache_fetch_hook(cpu, g + 0x10);
    load_delay_tick(cpu, M(R29)); r[R29] -= 32;
    // The 32-byte frame holds r31 at +24, r17 at +20 and r16 at +16. These words stay in guest RAM
    // after the return, so the stores cannot be left out.
    load_delay_tick(cpu, M(R29) | M(R31)); store(cpu, g + 0x14, r[R29] + 24, r[R31]);
    load_delay_tick(cpu, M(R17) | M(R29)); store(cpu, g + 0x18, r[R29] + 20, r[R17]);
    load_delay_tick(cpu, M(R16) | M(R29)); store(cpu, g + 0x1C, r[R29] + 16, r[R16]);
    icache_fetch_hook(cpu, g + 0x20);
    // The two device registers are not read: their values are overwritten before any use.
    load_delay_account(cpu, GPUSTAT_ADDR, R16, M(R2)); r[R16] = 0;
    load_delay_account(cpu, TIMER1_COUNT_ADDR, R2, M(R3)); r[R2] = 0;
    load_delay_tick(cpu, M(R3)); r[R3] = hi;
    r[R3] = load(cpu, timer1_cache_addr, R3, R3);
    icache_fetch_hook(cpu, g + 0x30);
    load_delay_tick(cpu, 0);
    // R2 is 0 here, so a cached value of 0x100 gives 0xFFFFFF00 and R17 becomes 0xFF00. R17 is
    // reloaded from the stack before the return.
    load_delay_tick(cpu, M(R2) | M(R3)); r[R2] -= r[R3];
    load_delay_tick(cpu, M(R4));
    load_delay_tick(cpu, M(R2) | M(R17)); r[R17] = r[R2] & 0xFFFF;
    check_interrupts(cpu, g + 0x40);
    icache_fetch_hook(cpu, g + 0x40);
    load_delay_tick(cpu, M(R2)); r[R2] = hi;
    // This is the routine's result: R2 is not written again before the return.
    r[R2] = load(cpu, counter_addr, R2, R2);
    load_delay_tick(cpu, 0);
    load_delay_tick(cpu, 0);
    check_interrupts(cpu, g + 0x130);
    icache_fetch_hook(cpu, g + 0x130);
    // The saved registers come back from guest memory after both interrupt checks, and before the
    // stack pointer is raised, because the offsets are relative to the lowered one.
    r[R31] = load(cpu, r[R29] + 24, R31, R29);
    r[R17] = load(cpu, r[R29] + 20, R17, R29);
    r[R16] = load(cpu, r[R29] + 16, R16, R29);
    load_delay_tick(cpu, M(R29)); r[R29] += 32;
    icache_fetch_hook(cpu, g + 0x140);
    load_delay_tick(cpu, M(R31));
    load_delay_tick(cpu, 0);
}

bool ram_word_is(uint32_t address, uint32_t expected) {
    // Masking off the segment bits turns an address such as 0x80091234 into physical 0x00091234,
    // which is then bounded by the RAM size before the read.
    const uint32_t phys = address & 0x1FFFFFFF;
    return phys < GUEST_RAM_CAPACITY && guest_ram_read_le32(phys) == expected;
}

int set_flag(bool& f, int flag) {
    f = flag != 0;
    return f ? 1 : 0;
}

}  // namespace

void vsync_query_register(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr, uint32_t timer1_ptr_addr,
                          uint32_t timer1_cache_addr) {
    vq.func = func;
    vq.counter_addr = counter_addr;
    vq.gpustat_ptr_addr = gpustat_ptr_addr;
    vq.timer1_ptr_addr = timer1_ptr_addr;
    vq.timer1_cache_addr = timer1_cache_addr;
}

int vsync_query_hle_try(CpuContext* cpu, uint32_t pc) {
    // A PC that does not match returns before any counter changes, so calls counts just the runs
    // that were attempted.
    if (vq.func == 0 || vq.func != pc) return 0;
    return vsync_query_hle_run(cpu, pc, vq.counter_addr, vq.gpustat_ptr_addr, vq.timer1_ptr_addr,
                               vq.timer1_cache_addr);
}

int vsync_query_hle_run(CpuContext* cpu, uint32_t pc, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                        uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
    vq.stats.calls += 1;
    // The first failing check decides which fallback counter rises, so a refused call is counted
    // under a single reason.
    if (!vq.enabled || cpu->gpr[R4] != 0xFFFFFFFFu) {
        vq.stats.fallback_mode += 1;
        return 0;
    }
    if (slice_active != 0) {
        vq.stats.fallback_diagnostic += 1;
        return 0;
    }
    // The layout check reads RAM directly: a refused call must leave no trace (no cycles, no
    // load bookkeeping). A pointer variable outside main RAM is a layout mismatch too.
    if (!ram_word_is(gpustat_ptr_addr, GPUSTAT_ADDR) || !ram_word_is(timer1_ptr_addr, TIMER1_COUNT_ADDR)) {
        vq.stats.fallback_layout += 1;
        return 0;
    }
    vq.stats.handled += 1;
    // The jump comes before the replay, so the counter is loaded at the later time. It also needs
    // R31 as the caller left it.
    event_horizon(cpu);
    query_path(cpu, pc, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr);
    // R31 is read after the replay because it was reloaded from the stack. The interrupt check
    // gets the address where the guest will continue.
    const uint32_t ra = cpu->gpr[R31];
    check_interrupts(cpu, ra);
    cpu->pc = ra;
    return 1;
}

int vsync_query_set_enabled(int flag) { return set_flag(vq.enabled, flag); }
int vsync_query_set_horizon(int flag) { return set_flag(vq.horizon_enabled, flag); }
int vsync_query_set_extra_horizon(int flag) { return set_flag(vq.extra_horizon_enabled, flag); }
int vsync_query_set_horizon_any(int flag) { return set_flag(vq.horizon_any, flag); }

void vsync_query_add_horizon_site(uint32_t addr) {
    seam_note("vsync_query_add_horizon_site");
    vq.sites.add(addr);
}

void vsync_query_add_extra_horizon_site(uint32_t addr) {
    seam_note("vsync_query_add_extra_horizon_site");
    vq.extra_sites.add(addr);
}

// Writes members without enclosing braces, which the caller must supply. The result is the length
// without the terminator; output that does not fit is cut, so a 64-byte buffer returns 63.
int vsync_query_stats_json(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    const VsyncQueryStats& s = vq.stats;
    auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    int n = std::snprintf(
        buffer, size,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        vq.enabled ? 1 : 0, vq.horizon_enabled ? 1 : 0, vq.extra_horizon_enabled ? 1 : 0, vq.horizon_any ? 1 : 0,
        u(s.calls), u(s.handled), u(s.fallback_mode), u(s.fallback_diagnostic), u(s.fallback_layout),
        vq.sites.count, u(s.horizon_hits), u(s.horizon_cycles), vq.extra_sites.count, u(s.extra_horizon_hits),
        u(s.extra_horizon_cycles));
    if (n < 0) return 0;
    // The routine is run natively only where the static game dispatch enters it, that is when
    // the build links a translation of it; an interpreted run never reaches the native path.
    const int active = vq.func != 0 && game_table_has_entry(vq.func) ? 1 : 0;
    // The tail is added only if the first part fitted, otherwise size - n would wrap around.
    if (size_t(n) < size)
        n += std::snprintf(buffer + n, size - size_t(n), ",\"func\":\"0x%08X\",\"active\":%d", vq.func, active);
    if (n < 0) return 0;
    return size_t(n) < size ? n : int(size - 1);
}

void vsync_query_horizon_stats(uint64_t* hits, uint64_t* cycles) {
    if (hits) *hits = vq.stats.horizon_hits + vq.stats.extra_horizon_hits;
    if (cycles) *cycles = vq.stats.horizon_cycles + vq.stats.extra_horizon_cycles;
}

VsyncQueryStats vsync_query_stats() { return vq.stats; }

void vsync_query_reset() { vq = VsyncQuery{}; }
