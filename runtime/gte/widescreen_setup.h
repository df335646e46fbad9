// Widescreen engine and precision geometry set-up at start-up: the title's widescreen flags,
// patch-site lists and precision settings handed over once before the guest runs. Lists are
// stored with their addresses masked to 29 bits, so every segment form of an address is one site.
#pragma once
#include <cstdint>

void ws_set_auto_ui_squash(bool flag);
void ws_set_auto_ui_in_place(bool flag);
void ws_set_auto_ui_proportional(bool flag);
void ws_set_full_2d(bool flag);
// The [widescreen.bg2d] layout of a 2D game's background layers (widescreen_report.h checks it).
void ws_set_bg2d_layout(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                        uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap);
void ws_set_gte_game_mode(bool flag);
void ws_set_precise_nclip(bool flag);
void ws_set_gameplay_state(uint32_t addr, const uint32_t* values, int count);
void ws_set_phase_backdrop(bool flag);
void ws_set_textured_edges(bool flag, int32_t percent);
void ws_set_signed_x_bounds(const uint32_t* addrs, const uint32_t* expected, int count);
void ws_set_clear_reveal(bool flag);
void ws_set_guard_pixels(int32_t pixels);
void ws_set_activation_guard_pixels(int32_t pixels);
void ws_set_bias_slti_range_sites(const uint32_t* bias, int bias_count, const uint32_t* slti, int slti_count,
                                  const uint32_t* range, int range_count);
void ws_set_slti_lower_sites(const uint32_t* sites, int count);
void ws_set_bias_lower_sites(const uint32_t* sites, int count);
void ws_set_negsub_sites(const uint32_t* sites, int count);
void ws_set_vxrange_sites(const uint32_t* sites, int count);
void ws_set_depth_sites(const uint32_t* sites, int count);
void ws_set_plane_nx_sites(const uint32_t* sites, int count);
void ws_set_xclip_load_sites(const uint32_t* sites, int count);
void ws_set_branch_sites(const uint32_t* bltz, int bltz_count, const uint32_t* bgez, int bgez_count,
                         const uint32_t* keep, int keep_count);
int32_t ws_set_clip_edge_x_load_sites(const uint32_t* sites, int count, int32_t width);   // width in force
void ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* results, int count);
void ws_set_masked_reject_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* masks, int count);
void ws_set_cull_scale_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* operand_is_rt,
                             const int32_t* half_extents, int count);
void ws_set_cull_angle_sites(const uint32_t* addrs, const uint32_t* expected, int count);
struct AspectConeConfig;
struct AspectConeSiteConfig;
void ws_set_aspect_cone(const AspectConeConfig& cone, const AspectConeSiteConfig* sites, int count);
void ws_set_dome_call_sites(const uint32_t* sites, int count);
void ws_set_auto_flags(bool auto_screen_x, bool auto_backdrop);
void ws_set_screen_imms(const uint32_t* w_imms, int w_count, const uint32_t* h_imms, int h_count);
void ws_set_backdrop_x_sites(const uint32_t* sites, int count);
void ws_set_local_viewport_width_sites(const uint32_t* sites, int count);
void ws_set_local_viewport_gate(bool flag);

// The precision-geometry settings of the title and the player, each with its presence flag.
struct GeometrySettings {
    bool geometry_correction, perspective_texturing, pgxp_cpu_mode;
    double pgxp_tolerance;
    bool has_pgxp_tolerance;
    bool pgxp_position_fallback, has_pgxp_position_fallback;
    bool pgxp_preserve_projection, pgxp_mod_only;
};
// What the engine applied (each 0 or 1) and the mods' overrides of the first three (-1 none).
struct GeometryApplied {
    int geometry, perspective, cpu_tracking, culling;
    int mod_geometry, mod_perspective, mod_cpu_tracking;
};
// Decides and applies them (geometry_settings.h); netplay keeps precise culling off.
GeometryApplied geometry_settings_apply(const GeometrySettings& settings, bool netplay);
