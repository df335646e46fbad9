// Instruction-cache model: 4 KB of tags (1024 words, one per cached instruction word) that
// decide the fetch cost of guest code. Instructions are never read from it.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

bool icache_enabled();                                   // cached PSX_ICACHE switch
void icache_reset();                                     // re-read PSX_ICACHE, invalidate all tags
void icache_fetch(CpuContext* cpu, uint32_t pc);         // charge the miss cost of fetching pc
void icache_fetch_hook(CpuContext* cpu, uint32_t pc);    // the hook translated code calls
extern void (*const icache_fetch_callback)(CpuContext* cpu, uint32_t pc); // for native-module tables
void icache_isolated_store(uint32_t cache_control, uint32_t address, uint32_t value);

// Shadow runs of native overlay code keep the live tags aside.
int  icache_shadow_save();
int  icache_shadow_swap();
void icache_shadow_restore();
void icache_shadow_end();

// The tag words (a valid word holds the PC of its instruction) and the cached switch
// (-1 unread, 0 off, 1 on), for the interpreter's inline hit test.
extern uint32_t icache_tags[1024];
extern int8_t icache_active;
inline int icache_active_state() { return icache_active; }
inline bool icache_tag_hit(uint32_t pc) { return icache_tags[(pc & 0xFFC) >> 2] == pc; }

// The model's work for a missed pc (model on and not frozen): the stall ends a pending load's
// overlap, a cached line fills from the missed word to its end; returns the cycles to charge.
__attribute__((always_inline)) inline uint32_t icache_miss(CpuContext* cpu, uint32_t pc) {
    cpu->load_delay[cpu->load_delay_cursor] = 0;
    cpu->load_delay_cursor = 0;
    if (pc >= 0xA0000000u) return 4;   // uncached: one bus read per instruction, nothing is filled
    const uint32_t line = ((pc & 0xFFC) >> 2) & ~3u;
    const uint32_t base = pc & ~0xFu;
    const uint32_t word = (pc >> 2) & 3;
    for (uint32_t w = 0; w < 4; ++w) {
        const uint32_t tag = base | (w << 2);
        icache_tags[line + w] = w >= word ? tag : (tag | 2);   // words before the missed one stay invalid
    }
    return 7 - word;
}

// Snapshot section: the 1024 tag words, little-endian (4096 bytes).
constexpr uint32_t ICACHE_STATE_BYTES = 4096;
void icache_state_save(uint8_t* out);                    // out holds ICACHE_STATE_BYTES
bool icache_state_load(const uint8_t* data, uint32_t size); // false (nothing changed) unless 4096 bytes
uint32_t icache_tag_word(uint32_t index);                // tests and diagnostics (index < 1024)
