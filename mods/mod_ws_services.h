// Plug-in services that forward to the widescreen engine and the GPU's packet tags, and the
// widescreen scroll switch start-up resets before the mods apply.
#pragma once
#include <cstdint>

int32_t mod_host_ws_x_margin();                               // widescreen X margin in screen pixels
int32_t mod_host_ws_side_extra();                             // native-wide side extra
void mod_host_tag_source_anchor(uint32_t addr, int32_t side); // packet source anchored to a side
void mod_host_tag_sprite(uint32_t addr, int32_t kind);        // packet is a HUD sprite
void mod_host_tag_backdrop(uint32_t addr);                    // packet is a backdrop
void mod_host_tag_unsquash(uint32_t addr, float scale);       // packet keeps an X scale
void mod_host_tag_source_exempt(uint32_t addr, int32_t exempt);
// On: the backdrop margin adapts; off: no adaptive backdrop margin.
void mod_widescreen_scroll_set(bool on);
uint32_t mod_host_display_width();    // of the displayed picture, from the GPU display registers
uint32_t mod_host_display_height();
