/*
 * Decides from the shared mod runtime state whether mod code may touch the guest, and routes its
 * reads, writes and arena allocations accordingly. The guard needs a running sandbox hook, while
 * write suppression also covers host-output plug-ins outside one. Such a plug-in therefore still
 * reads through the bus while its writes are dropped.
 */
#include "mods/mod_guard.h"

#include "mods/mod_runtime.h"
#include "runtime/core/arenas.h"
#include "runtime/core/bus.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"

namespace {

// The aligned word holding addr, read without touching a device; 0 where nothing is mapped.
uint32_t peek_word(uint32_t addr) {
    uint32_t w = 0;
    if (!guest_word_peek(addr & ~3u, &w)) return 0;
    return w;
}

}  // namespace

int32_t mods_guard_active() {
    const ModRuntime& rt = mod_runtime();
    return rt.sandbox_depth > 0 && rt.own_view_only ? 1 : 0;
}

bool mod_writes_suppressed() {
    const ModRuntime& rt = mod_runtime();
    if (rt.sandbox_depth > 0) return rt.own_view_only;
    return rt.own_view_only && rt.current_plugin != nullptr && rt.current_plugin->netplay_host_output != 0;
}

uint32_t mod_sandbox_read32(uint32_t addr) { return peek_word(addr); }
// Lanes are little-endian: with 0x11223344 in the word, an address ending in 2 shifts by 16 and
// gives 0x1122. Bit 0 is ignored, so an odd address reads the halfword that holds it.
uint16_t mod_sandbox_read16(uint32_t addr) { return uint16_t(peek_word(addr) >> (8 * (addr & 2))); }
uint8_t mod_sandbox_read8(uint32_t addr) { return uint8_t(peek_word(addr) >> (8 * (addr & 3))); }

uint32_t mod_guest_read8(uint32_t addr) {
    if (mods_guard_active()) return peek_word(addr) >> (8 * (addr & 3));
    return bus_read8(addr);
}

uint32_t mod_guest_read16(uint32_t addr) {
    if (mods_guard_active()) return peek_word(addr) >> (8 * (addr & 2));
    return bus_read16(addr);
}

uint32_t mod_guest_read32(uint32_t addr) {
    if (mods_guard_active()) return peek_word(addr);
    return bus_read32(addr);
}

void mod_guest_write8(uint32_t addr, uint32_t value) {
    if (!mod_writes_suppressed()) host_write8(addr, uint8_t(value));
}

void mod_guest_write16(uint32_t addr, uint32_t value) {
    if (!mod_writes_suppressed()) host_write16(addr, uint16_t(value));
}

void mod_guest_write32(uint32_t addr, uint32_t value) {
    if (!mod_writes_suppressed()) host_write32(addr, value);
}

void mod_guest_write32_notify(uint32_t addr, uint32_t value) {
    if (mod_writes_suppressed()) return;
    host_write32(addr, value);
    // The notification gets the physical address, so 0x80010000 is reported as 0x00010000. A
    // suppressed write has returned before this and reports nothing.
    ram_write_notify(addr & 0x1FFFFFFF, 4);
}

uint32_t mod_expansion_alloc(uint32_t len, uint32_t alignment) {
    return mods_guard_active() ? 0 : expansion_arena_alloc(len, alignment);
}

uint32_t mod_private_alloc(uint32_t len, uint32_t alignment) {
    return mods_guard_active() ? 0 : private_arena_alloc(len, alignment);
}
