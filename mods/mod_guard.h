// Guarded guest access for mod code. While a plug-in runs for this player's view only (an
// own-view sandbox hook with own_view_only set) nothing it does may change what the other players
// see: reads then come straight from memory without device side effects, and the services that
// change the guest refuse. Writes are also dropped from a host-output plug-in's callbacks while
// own_view_only is set.
#pragma once
#include <cstdint>

// Non-zero (the refusal code, 1) while an own-view sandbox hook runs with own_view_only set.
int32_t mods_guard_active();
// Inside a sandbox hook: own_view_only. Outside: own_view_only, a plug-in is current and it
// declares host output.
bool mod_writes_suppressed();

// Reads: under the guard the aligned word at addr AND ~3 (0 where nothing is mapped), shifted down
// to the wanted lane (the upper bits are then not meaningful); otherwise a bus read.
uint32_t mod_guest_read8(uint32_t addr);
uint32_t mod_guest_read16(uint32_t addr);
uint32_t mod_guest_read32(uint32_t addr);
// Host-originated bus writes, dropped while mod_writes_suppressed.
void mod_guest_write8(uint32_t addr, uint32_t value);
void mod_guest_write16(uint32_t addr, uint32_t value);
void mod_guest_write32(uint32_t addr, uint32_t value);
// As mod_guest_write32, then the code-integrity state and dirty pages learn of the write.
void mod_guest_write32_notify(uint32_t addr, uint32_t value);
// Guest memory from the expansion or the private arena; 0 under the guard or when the arena refuses.
uint32_t mod_expansion_alloc(uint32_t len, uint32_t alignment);
uint32_t mod_private_alloc(uint32_t len, uint32_t alignment);

// The sandbox's bus reads: the aligned word without side effects, shifted to the lane.
uint32_t mod_sandbox_read32(uint32_t addr);
uint16_t mod_sandbox_read16(uint32_t addr);
uint8_t mod_sandbox_read8(uint32_t addr);
