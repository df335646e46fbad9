// What the GPU and the renderer ask of the mod runtime: the texture banks a mod registers (with
// an optional provider that registers a missing bank on demand), the mod texture override
// switch, and the hint regions through which patched game code tags GPU packets and hands
// precise positions for them.
#pragma once
#include <cstdint>

#include "mods/mod_plugins.h"   // mod_plugins_frame: per-frame callbacks of active plugins
#include "runtime/gpu/gpu_hooks.h"   // mod_hint_region_count

// Texture banks: 65,536 slots indexed by the low 16 bits (0: no bank), 256 MiB in all.
using TextureBankProvider = void (*)(uint32_t index, int* width, int* height);
void texture_bank_provider_set(TextureBankProvider provider);   // null: none
// Copies width x height 16-bit pixels into an empty slot. A filled slot keeps its pixels: true
// only when the same size and bytes are registered again.
bool texture_bank_register(uint32_t index, uint32_t width, uint32_t height, const uint16_t* pixels);
// The bank's pixels and size (0 x 0 when empty); asks the provider once for a missing bank.
const uint16_t* texture_bank_lookup(uint32_t index, int* width, int* height);
void texture_banks_reset();   // every bank freed, no provider (tests and start-up)

void mod_texture_override_set(bool on);   // start-up sets it off
// A bank is selected, the mask flag is 0, the switch is on and the texture mode is 0, 1 or 3.
bool mod_texture_override_applies(bool bank_selected, uint32_t mask_flag, uint32_t mode);

// Hint regions: up to 16 guest ranges allocated in the private arena (len >= 40); 0 when refused.
uint32_t mod_gpu_hint_region_alloc(uint32_t len, uint32_t alignment);
void mod_gpu_hint_regions_clear();
// The tag of a 9-word packet of command 0x34..0x37 lying wholly inside a hint region: (byte 27
// << 8) | byte 15 of the packet; else 0.
uint32_t mod_gpu_packet_tag_lookup(uint32_t addr, const uint32_t* packet, uint32_t count);
inline uint32_t mod_gpu_packet_tag(uint32_t addr, const uint32_t* packet, uint32_t count) {
    return mod_hint_region_count ? mod_gpu_packet_tag_lookup(addr, packet, count) : 0;
}
// Reads the hint block after the tagged packet at addr: three depths in (0, 1] and six
// coordinates in [-2048, 2048]. False when no region holds it, its tag differs or a value breaks
// its rule (the values that passed before it are stored).
bool mod_gpu_hint_read(uint32_t addr, float xyz[3], float coords[6]);
