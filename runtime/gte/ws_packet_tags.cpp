// NOT YET BUILT: per-packet widescreen tags by guest address. Until they land a tag request is
// accepted and changes nothing (no packet is drawn differently).
#include "runtime/gte/ws_packet_tags.h"

void ws_tag_sprite_packet(uint32_t, int32_t) {}
void ws_tag_backdrop_packet(uint32_t) {}
void ws_tag_unsquash_packet(uint32_t, float) {}
