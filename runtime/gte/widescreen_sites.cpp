// Widescreen patch sites: no lists yet, so every answer is the vanilla one; the margin is the
// widescreen seam's (0 while widescreen is off).
#include "runtime/gte/widescreen_sites.h"

#include "runtime/gte/widescreen_gpu.h"

bool ws_interp_sites_any() { return false; }

bool ws_is_bias_site(uint32_t) { return false; }
bool ws_is_bias_lower_site(uint32_t) { return false; }
bool ws_is_range_site(uint32_t) { return false; }
bool ws_is_slti_site(uint32_t) { return false; }
bool ws_is_slti_lower_site(uint32_t) { return false; }
bool ws_is_bltz_site(uint32_t) { return false; }
bool ws_is_bgez_site(uint32_t) { return false; }
bool ws_is_branch_keep_site(uint32_t) { return false; }
bool ws_is_negsub_site(uint32_t) { return false; }
bool ws_is_vxrange_site(uint32_t) { return false; }
bool ws_is_depth_site(uint32_t) { return false; }
bool ws_is_plane_nx_site(uint32_t) { return false; }
bool ws_is_xclip_load_site(uint32_t) { return false; }
bool ws_is_clip_edge_x_load_site(uint32_t) { return false; }
bool ws_is_local_viewport_width_site(uint32_t) { return false; }
bool ws_is_backdrop_x_site(uint32_t) { return false; }
bool ws_is_signed_x_bound_site(uint32_t, uint32_t) { return false; }
bool ws_is_screen_w_imm(int32_t imm) { return imm == 320 || imm == 321; }
bool ws_auto_screen_x() { return false; }
int32_t ws_clip_edge_width() { return 320; }
int32_t ws_x_margin() { return ws_seam.margin; }
int32_t ws_activation_margin() { return 0; }

int32_t ws_widen_by_aspect(int32_t imm) { return imm; }
int32_t ws_squash_plane_nx(int32_t value) { return value; }
int32_t ws_unclip_x_bound(int32_t value) { return value; }
int32_t ws_widen_clip_edge(int32_t value, int32_t) { return value; }
bool ws_bgez_widened(int32_t x) { return x >= 0; }
bool ws_bltz_widened(int32_t x) { return x < 0; }
bool ws_slti_widened(int32_t x, int32_t imm) { return x < imm; }
bool ws_slti_lower_widened(int32_t x, uint32_t word) { return x < int32_t(int16_t(word & 0xFFFF)); }
bool ws_sltiu_screen_widened(int32_t x, int32_t imm) { return uint32_t(int32_t(int16_t(x))) < uint32_t(imm); }
bool ws_vxrange_widened(int32_t x, uint32_t word) {
    return uint32_t(uint16_t(x)) < uint32_t(int32_t(int16_t(word & 0xFFFF)));
}
uint32_t ws_widen_screen_constant(uint32_t value) { return value; }
int32_t ws_push_screen_edge(int32_t imm) { return imm; }
int32_t ws_remap_screen_x(int32_t x) { return x; }
int32_t ws_scale_local_viewport_width(int32_t value) { return value; }

int ws_cull_keep(uint32_t, uint32_t, int32_t, SiteResult*) { return 0; }
int ws_cull_scale_compare(uint32_t, uint32_t, uint32_t, uint32_t, SiteResult*) { return 0; }
int ws_cull_angle_site(uint32_t, uint32_t, SiteResult*) { return 0; }
int ws_aspect_cone_site(const uint32_t*, uint32_t, uint32_t, int32_t, SiteResult*) { return 0; }
bool ws_masked_reject_taken(uint32_t, uint32_t, uint32_t, bool vanilla) { return vanilla; }
bool ws_nclip_branch(uint32_t, uint32_t, uint32_t, bool vanilla) { return vanilla; }
bool ws_auto_backdrop_active() { return false; }
