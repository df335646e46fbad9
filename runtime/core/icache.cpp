/*
 * Charges guest instruction fetches by comparing each PC with a direct-mapped tag array. A hit
 * costs nothing; a miss refills the tags and charges cycles, and isolated stores rewrite a line's
 * tags. The shadow functions let a replay run on a saved copy: save, swap, then restore or end,
 * which puts the live tags back.
 */
#include "runtime/core/icache.h"

#include <cstring>

#include "platform/env.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/scheduler.h"

uint32_t icache_tags[1024];
int8_t icache_active = -1;

namespace {

constexpr uint32_t TAG_WORDS = 1024;
constexpr uint32_t TAG_INVALID_RESET = 1;   // not word-aligned: no PC equals it

// For native shadow runs: a saved copy of the tags and the live copy kept aside.
struct ICacheShadow {
    uint32_t saved[TAG_WORDS];
    uint32_t live_aside[TAG_WORDS];
    // Save moves 0 to 1, swap 1 to 2, restore 2 to 0; a call in the wrong state does nothing. End
    // returns to 0 from any state.
    int shadow_state;   // 0 idle, 1 saved, 2 swapped
};
ICacheShadow ic{};

// Runs at static initialisation, since zeroed tags would count as a hit for PC 0.
struct TagInit {
    TagInit() {
        for (uint32_t& t : icache_tags) t = TAG_INVALID_RESET;
    }
} tag_init;

EnvSwitch icache_switch{"PSX_ICACHE", EnvRule::DefaultOn};

// PC 0x80010014 gives index 5; addresses 4 KB apart share an index and evict each other.
inline uint32_t tag_index(uint32_t pc) { return (pc & 0xFFC) >> 2; }

int read_switch() {
    icache_active = env_switch(icache_switch) ? 1 : 0;
    return icache_active;
}

// While lockstep steps a replay, the real cache must not move; only the swapped-in shadow may.
inline bool model_frozen() { return lockstep_stepping != 0 && ic.shadow_state != 2; }

}  // namespace

bool icache_enabled() {
    if (icache_active < 0) read_switch();
    return icache_active != 0;
}

void icache_reset() {
    // The remembered switch value must be dropped first, or the read would not see a changed
    // PSX_ICACHE.
    env_switch_forget(icache_switch);
    read_switch();
    for (uint32_t& t : icache_tags) t = TAG_INVALID_RESET;
    ic.shadow_state = 0;
}

void icache_fetch(CpuContext* cpu, uint32_t pc) {
    if (model_frozen()) return;
    if (icache_active < 0) read_switch();
    if (icache_active == 0) return;
    uint32_t i = tag_index(pc);
    if (icache_tags[i] == pc) return;

    // A miss stalls the pipeline: the overlap a pending load had is gone.
    const uint32_t cost = icache_miss(cpu, pc);
    // A cached miss at 0x80010008 is word 2 of its line: words 2 and 3 become valid and 7 - 2 = 5
    // is charged.
    charge_cycles_scaled(cost);
}

void icache_fetch_hook(CpuContext* cpu, uint32_t pc) { icache_fetch(cpu, pc); }

void (*const icache_fetch_callback)(CpuContext* cpu, uint32_t pc) = icache_fetch;

void icache_isolated_store(uint32_t cache_control, uint32_t address, uint32_t value) {
    if (model_frozen()) return;
    if ((cache_control & 0x7) == 0 || (cache_control & 0x800) == 0) return;
    if (!icache_enabled()) return;
    // Tag test mode writes the valid bits from the stored value; otherwise the line is invalidated.
    uint32_t v = (cache_control & 0x4) ? value << ((address & 3) * 8) : 0;
    uint32_t base = address & ~0xFu;
    uint32_t line = tag_index(address) & ~3u;
    // Bit w of v decides word w: 5 makes words 0 and 2 valid. The others get bit 1 set in their
    // tag, which no word-aligned PC can equal.
    for (uint32_t w = 0; w < 4; ++w) {
        uint32_t tag = base | (w << 2);
        icache_tags[line + w] = (v >> w) & 1 ? tag : (tag | 2);
    }
}

int icache_shadow_save() {
    if (ic.shadow_state != 0) return 0;
    std::memcpy(ic.saved, icache_tags, sizeof icache_tags);
    ic.shadow_state = 1;
    return 1;
}

int icache_shadow_swap() {
    if (ic.shadow_state != 1) return 0;
    std::memcpy(ic.live_aside, icache_tags, sizeof icache_tags);
    std::memcpy(icache_tags, ic.saved, sizeof icache_tags);
    ic.shadow_state = 2;
    return 1;
}

void icache_shadow_restore() {
    if (ic.shadow_state != 2) return;
    std::memcpy(icache_tags, ic.live_aside, sizeof icache_tags);
    ic.shadow_state = 0;
}

void icache_shadow_end() {
    // Also drops a copy that was saved but never swapped in; the live tags were not moved then.
    if (ic.shadow_state == 2) std::memcpy(icache_tags, ic.live_aside, sizeof icache_tags);
    ic.shadow_state = 0;
}

void icache_state_save(uint8_t* out) {
    for (uint32_t i = 0; i < TAG_WORDS; ++i) {
        uint32_t t = icache_tags[i];
        out[i * 4 + 0] = uint8_t(t);
        out[i * 4 + 1] = uint8_t(t >> 8);
        out[i * 4 + 2] = uint8_t(t >> 16);
        out[i * 4 + 3] = uint8_t(t >> 24);
    }
}

bool icache_state_load(const uint8_t* data, uint32_t size) {
    // Checked before the first write, so a refused snapshot leaves the tags whole.
    if (data == nullptr || size != ICACHE_STATE_BYTES) return false;
    for (uint32_t i = 0; i < TAG_WORDS; ++i) {
        const uint8_t* p = data + i * 4;
        icache_tags[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    return true;
}

uint32_t icache_tag_word(uint32_t index) { return index < TAG_WORDS ? icache_tags[index] : 0; }
