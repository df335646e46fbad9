// Widescreen tags that mod code puts on single GP0 packets by their guest address: HUD sprite,
// backdrop and un-squash (an X scale in [1, 64]).
#pragma once
#include <cstdint>

void ws_tag_sprite_packet(uint32_t addr, int32_t kind);
void ws_tag_backdrop_packet(uint32_t addr);
void ws_tag_unsquash_packet(uint32_t addr, float scale);
