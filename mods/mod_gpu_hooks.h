// What the GPU asks of the mod runtime: per-frame plugin callbacks, packet tags of registered
// guest ranges and the hint blocks that carry precise positions for tagged packets.
#pragma once
#include <cstdint>

#include "mods/mod_plugins.h"   // mod_plugins_frame: per-frame callbacks of active plugins

// 16-bit tag of a packet of command 0x34..0x37 issued from a registered range, else 0.
uint16_t mod_gpu_packet_tag(uint32_t source_addr, const uint32_t* words, uint32_t count);
// Non-zero when a hint block for the packet was found: three depths in (0, 1] and one geometry value.
int mod_gpu_hint_read(uint32_t source_addr, float depths[3], float* geometry);
