// NOT YET BUILT: the widescreen engine and the precision-geometry switches. Each setter only
// reports its call; the engine keeps answering as a plain 4:3 console.
#include "runtime/gte/widescreen_setup.h"

#include "runtime/core/seam_log.h"

void ws_set_auto_ui_squash(bool) { seam_note("ws_set_auto_ui_squash"); }
void ws_set_auto_ui_in_place(bool) { seam_note("ws_set_auto_ui_in_place"); }
void ws_set_auto_ui_proportional(bool) { seam_note("ws_set_auto_ui_proportional"); }
void ws_set_full_2d(bool) { seam_note("ws_set_full_2d"); }
void ws_set_bg2d_layout(const WsBg2dLayout&) { seam_note("ws_set_bg2d_layout"); }
void ws_set_gte_game_mode(bool) { seam_note("ws_set_gte_game_mode"); }
void ws_set_precise_nclip(bool) { seam_note("ws_set_precise_nclip"); }
void ws_set_gameplay_state(uint32_t, const uint32_t*, int) { seam_note("ws_set_gameplay_state"); }
void ws_set_phase_backdrop(bool) { seam_note("ws_set_phase_backdrop"); }
void ws_set_textured_edges(bool, int32_t) { seam_note("ws_set_textured_edges"); }
void ws_set_signed_x_bounds(const uint32_t*, const uint32_t*, int) { seam_note("ws_set_signed_x_bounds"); }
void ws_set_clear_reveal(bool) { seam_note("ws_set_clear_reveal"); }
void ws_set_guard_pixels(int32_t) { seam_note("ws_set_guard_pixels"); }
void ws_set_activation_guard_pixels(int32_t) { seam_note("ws_set_activation_guard_pixels"); }
void ws_set_bias_slti_range_sites(const uint32_t*, int, const uint32_t*, int, const uint32_t*, int) {
    seam_note("ws_set_bias_slti_range_sites");
}
void ws_set_slti_lower_sites(const uint32_t*, int) { seam_note("ws_set_slti_lower_sites"); }
void ws_set_bias_lower_sites(const uint32_t*, int) { seam_note("ws_set_bias_lower_sites"); }
void ws_set_negsub_sites(const uint32_t*, int) { seam_note("ws_set_negsub_sites"); }
void ws_set_vxrange_sites(const uint32_t*, int) { seam_note("ws_set_vxrange_sites"); }
void ws_set_depth_sites(const uint32_t*, int) { seam_note("ws_set_depth_sites"); }
void ws_set_plane_nx_sites(const uint32_t*, int) { seam_note("ws_set_plane_nx_sites"); }
void ws_set_xclip_load_sites(const uint32_t*, int) { seam_note("ws_set_xclip_load_sites"); }
void ws_set_branch_sites(const uint32_t*, int, const uint32_t*, int, const uint32_t*, int) {
    seam_note("ws_set_branch_sites");
}
int32_t ws_set_clip_edge_x_load_sites(const uint32_t*, int, int32_t width) {
    seam_note("ws_set_clip_edge_x_load_sites");
    return width != 0 ? width : 320;
}
void ws_set_cull_keep_sites(const uint32_t*, const uint32_t*, const uint32_t*, int) { seam_note("ws_set_cull_keep_sites"); }
void ws_set_masked_reject_sites(const uint32_t*, const uint32_t*, const uint32_t*, int) {
    seam_note("ws_set_masked_reject_sites");
}
void ws_set_cull_scale_sites(const uint32_t*, const uint32_t*, const uint32_t*, const int32_t*, int) {
    seam_note("ws_set_cull_scale_sites");
}
void ws_set_cull_angle_sites(const uint32_t*, const uint32_t*, int) { seam_note("ws_set_cull_angle_sites"); }
void ws_set_aspect_cone(const AspectConeConfig&, const AspectConeSiteConfig*, int) { seam_note("ws_set_aspect_cone"); }
void ws_set_dome_call_sites(const uint32_t*, int) { seam_note("ws_set_dome_call_sites"); }
void ws_set_auto_flags(bool, bool) { seam_note("ws_set_auto_flags"); }
void ws_set_screen_imms(const uint32_t*, int, const uint32_t*, int) { seam_note("ws_set_screen_imms"); }
void ws_set_backdrop_x_sites(const uint32_t*, int) { seam_note("ws_set_backdrop_x_sites"); }
void ws_set_local_viewport_width_sites(const uint32_t*, int) { seam_note("ws_set_local_viewport_width_sites"); }
void ws_set_local_viewport_gate(bool) { seam_note("ws_set_local_viewport_gate"); }
