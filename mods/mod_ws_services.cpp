/*
 * Thin forwarders from plug-in services to the widescreen and GPU tagging calls. Each one calls
 * mod_runtime() before forwarding and discards the reference; arguments pass through unchanged,
 * except that the scroll switch becomes 1 or 0. The two display getters read a fresh geometry on
 * each call and keep nothing.
 */
#include "mods/mod_ws_services.h"

#include "mods/mod_runtime.h"
#include "runtime/gpu/gpu_packet_tags.h"
#include "runtime/gte/widescreen_gpu.h"
#include "runtime/gte/ws_hud_class.h"
#include "runtime/gte/ws_packet_tags.h"

int32_t mod_host_ws_x_margin() {
    mod_runtime();
    return ws_x_margin();
}

int32_t mod_host_ws_side_extra() {
    mod_runtime();
    return ws_nw_side_extra();
}

void mod_host_tag_source_anchor(uint32_t addr, int32_t side) {
    mod_runtime();
    gpu_tag_source_anchor(addr, side);
}

void mod_host_tag_sprite(uint32_t addr, int32_t kind) {
    mod_runtime();
    ws_tag_sprite_packet(addr, kind);
}

void mod_host_tag_backdrop(uint32_t addr) {
    mod_runtime();
    ws_tag_backdrop_packet(addr);
}

void mod_host_tag_unsquash(uint32_t addr, float scale) {
    mod_runtime();
    ws_tag_unsquash_packet(addr, scale);
}

void mod_host_tag_source_exempt(uint32_t addr, int32_t exempt) {
    mod_runtime();
    gpu_tag_source_exempt(addr, exempt);
}

void mod_widescreen_scroll_set(bool on) {
    mod_runtime();
    ws_set_backdrop_adaptive(on ? 1 : 0);
}

uint32_t mod_host_display_width() {
    mod_runtime();
    DisplayGeometry g{};
    ws_display_metrics(&g);
    // A width of zero or less is reported as 0; a bare cast would turn -1 into 4294967295.
    return g.width > 0 ? uint32_t(g.width) : 0;
}

uint32_t mod_host_display_height() {
    mod_runtime();
    DisplayGeometry g{};
    ws_display_metrics(&g);
    return g.height > 0 ? uint32_t(g.height) : 0;
}
