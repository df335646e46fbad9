// Widescreen patch sites as the interpreter sees them: per-instruction site tests and the value
// operations that widen a result at a site. The site lists and the margin are not built yet:
// every list is empty and the X margin is 0, so each test answers "no site" and each operation
// returns the vanilla value, which is how the unmodified 4:3 console behaves.
#pragma once
#include <cstdint>

// Out-record of the "found" operations: value receives the replaced result.
struct SiteResult {
    int32_t value;
    int32_t reserved[3];
};

// True when any site list or automatic recognition is configured (the interpreter then runs the
// site tests; otherwise none of them can apply).
bool ws_interp_sites_any();

bool ws_is_bias_site(uint32_t pc);
bool ws_is_bias_lower_site(uint32_t pc);
bool ws_is_range_site(uint32_t pc);
bool ws_is_slti_site(uint32_t pc);
bool ws_is_slti_lower_site(uint32_t pc);
bool ws_is_bltz_site(uint32_t pc);
bool ws_is_bgez_site(uint32_t pc);
bool ws_is_branch_keep_site(uint32_t pc);
bool ws_is_negsub_site(uint32_t pc);
bool ws_is_vxrange_site(uint32_t pc);
bool ws_is_depth_site(uint32_t pc);
bool ws_is_plane_nx_site(uint32_t pc);
bool ws_is_xclip_load_site(uint32_t pc);
bool ws_is_clip_edge_x_load_site(uint32_t pc);
bool ws_is_local_viewport_width_site(uint32_t pc);
bool ws_is_backdrop_x_site(uint32_t pc);
bool ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);
bool ws_is_screen_w_imm(int32_t imm);
bool ws_auto_screen_x();
int32_t ws_clip_edge_width();
int32_t ws_x_margin();
int32_t ws_activation_margin();

int32_t ws_widen_by_aspect(int32_t imm);
int32_t ws_squash_plane_nx(int32_t value);
int32_t ws_unclip_x_bound(int32_t value);
int32_t ws_widen_clip_edge(int32_t value, int32_t width);
bool ws_bgez_widened(int32_t x);
bool ws_bltz_widened(int32_t x);
bool ws_slti_widened(int32_t x, int32_t imm);
bool ws_slti_lower_widened(int32_t x, uint32_t word);
bool ws_sltiu_screen_widened(int32_t x, int32_t imm);
bool ws_vxrange_widened(int32_t x, uint32_t word);
uint32_t ws_widen_screen_constant(uint32_t value);
int32_t ws_push_screen_edge(int32_t imm);
int32_t ws_remap_screen_x(int32_t x);
int32_t ws_scale_local_viewport_width(int32_t value);

// Cull tables, aspect cone and NCLIP branch sites: 1 when pc is a site (out then holds the result).
int ws_cull_keep(uint32_t pc, uint32_t word, int32_t vanilla, SiteResult* out);
int ws_cull_scale_compare(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, SiteResult* out);
int ws_cull_angle_site(uint32_t pc, uint32_t word, SiteResult* out);
int ws_aspect_cone_site(const uint32_t* gpr, uint32_t pc, uint32_t word, int32_t vanilla, SiteResult* out);
bool ws_masked_reject_taken(uint32_t pc, uint32_t word, uint32_t rs, bool vanilla);
bool ws_nclip_branch(uint32_t pc, uint32_t word, uint32_t rs, bool vanilla);
bool ws_auto_backdrop_active();
