/*
 * Hands a loaded title configuration to the widescreen engine, the GPU, the renderer and the
 * draw-distance clamp, one setter after another. Plain lists go over as a pointer and a count;
 * lists of records are first split into parallel arrays, one for each field, in which index i
 * describes the same site. Along the way it leaves a few flags in title_state for the later video
 * report and display policy. Nothing is checked here, and an empty list is passed on with count 0.
 */
#include "app/startup/title_engine_setup.h"

#include <vector>

#include "app/startup/title_config.h"
#include "render/gl/renderer_options.h"
#include "runtime/config/game_config.h"
#include "runtime/core/draw_distance.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gte/widescreen_setup.h"

namespace {

// The setters take int counts while vectors report size_t, so the narrowing happens in this one
// place.
int count_of(const std::vector<uint32_t>& v) { return static_cast<int>(v.size()); }

// Pulls one field out of a list of records through a pointer to member. The order is kept, so
// several columns made from the same list line up by index; flags become 0 or 1 and a signed field
// would be reinterpreted as unsigned.
template <typename Site, typename Field>
std::vector<uint32_t> column(const std::vector<Site>& sites, Field field) {
    std::vector<uint32_t> out;
    out.reserve(sites.size());
    for (const Site& s : sites) out.push_back(static_cast<uint32_t>(s.*field));
    return out;
}

// The columns live only until this function returns. Each group passes the count of its address
// column, which holds for the others because they come from the same list.
void setup_cull_tables(const GameConfig& c) {
    const std::vector<uint32_t> keep_addr = column(c.cull_keep, &CullKeepSite::address);
    const std::vector<uint32_t> keep_word = column(c.cull_keep, &CullKeepSite::expected);
    const std::vector<uint32_t> keep_result = column(c.cull_keep, &CullKeepSite::result);
    ws_set_cull_keep_sites(keep_addr.data(), keep_word.data(), keep_result.data(), count_of(keep_addr));

    const std::vector<uint32_t> mr_addr = column(c.masked_reject, &MaskedRejectSite::address);
    const std::vector<uint32_t> mr_word = column(c.masked_reject, &MaskedRejectSite::expected);
    const std::vector<uint32_t> mr_mask = column(c.masked_reject, &MaskedRejectSite::reject_mask);
    ws_set_masked_reject_sites(mr_addr.data(), mr_word.data(), mr_mask.data(), count_of(mr_addr));

    const std::vector<uint32_t> sc_addr = column(c.cull_scale, &CullScaleSite::address);
    const std::vector<uint32_t> sc_word = column(c.cull_scale, &CullScaleSite::expected);
    const std::vector<uint32_t> sc_rt = column(c.cull_scale, &CullScaleSite::operand_is_rt);
    // The half extent is signed, and column() would turn -160 into a huge unsigned number, so this
    // array is built by hand in the same order as the other three.
    std::vector<int32_t> sc_half;
    for (const CullScaleSite& s : c.cull_scale) sc_half.push_back(s.half_extent);
    ws_set_cull_scale_sites(sc_addr.data(), sc_word.data(), sc_rt.data(), sc_half.data(), count_of(sc_addr));

    const std::vector<uint32_t> an_addr = column(c.cull_angle, &CullAngleSite::address);
    const std::vector<uint32_t> an_word = column(c.cull_angle, &CullAngleSite::expected);
    ws_set_cull_angle_sites(an_addr.data(), an_word.data(), count_of(an_addr));
}

}  // namespace

void title_engine_setup(const GameConfig& c) {
    // Naming at least one sprite tag function is what switches sprite tags on; there is no
    // separate flag.
    title_state.sprite_tags = !c.sprite_tag_funcs.empty();
    title_state.hud_squash = c.hud_sprt_squash;
    title_state.sprite_anchor_addr = c.sprite_anchor_addr;
    ws_set_auto_ui_squash(c.auto_ui_squash);
    // Both of these choices are numbers in the configuration, and only 1 selects the alternative;
    // any other value means off.
    ws_set_auto_ui_in_place(c.auto_ui_anchor == 1);
    ws_set_auto_ui_proportional(c.auto_ui_size == 1);
    ws_set_full_2d(c.full_2d);
    ws_set_bg2d_layout(c.layer_base, c.ring_base, c.map_size_addr, c.layer_stride_addr, c.ring_cols, c.layer_count,
                       c.layer_struct_stride, c.packet_cap);
    ws_set_gte_game_mode(c.gte_game_mode);
    ws_set_precise_nclip(c.precise_nclip);
    ws_set_gameplay_state(c.gameplay_state_addr, c.gameplay_state_values.data(), count_of(c.gameplay_state_values));
    title_state.native_wide = c.native_wide;
    gpu_set_hud_shift_default(c.nw_hud_corners);
    gpu_set_left_hud_packet_range(c.nw_left_hud_packet_lo, c.nw_left_hud_packet_hi);
    gpu_set_backdrop_edge_stretch(c.nw_backdrop);
    gpu_set_wide_present_flag(c.nw_full_mirror);
    ws_set_phase_backdrop(c.nw_phase_backdrop);
    ws_set_textured_edges(c.nw_textured_edges, c.nw_textured_edge_scale);
    // The sense is inverted: a title that asks for the flat backdrop gets 0 here, and the others
    // get 1.
    set_wide_fast(c.nw_flat_backdrop ? 0 : 1);

    // The address and the expected word travel as a pair, so the two columns must come from the
    // same list.
    const std::vector<uint32_t> sx_addr = column(c.signed_x_bounds, &SignedXBoundSite::address);
    const std::vector<uint32_t> sx_word = column(c.signed_x_bounds, &SignedXBoundSite::expected);
    ws_set_signed_x_bounds(sx_addr.data(), sx_word.data(), count_of(sx_addr));
    ws_set_clear_reveal(c.clear_reveal);
    ws_set_guard_pixels(c.guard_pixels);
    ws_set_activation_guard_pixels(c.activation_guard_pixels);

    ws_set_bias_slti_range_sites(c.bias_sites.data(), count_of(c.bias_sites), c.slti_sites.data(),
                                 count_of(c.slti_sites), c.range_sites.data(), count_of(c.range_sites));
    ws_set_slti_lower_sites(c.slti_lower_sites.data(), count_of(c.slti_lower_sites));
    ws_set_bias_lower_sites(c.bias_lower_sites.data(), count_of(c.bias_lower_sites));
    ws_set_negsub_sites(c.negsub_sites.data(), count_of(c.negsub_sites));
    ws_set_vxrange_sites(c.vxrange_sites.data(), count_of(c.vxrange_sites));
    ws_set_depth_sites(c.depth_sites.data(), count_of(c.depth_sites));
    ws_set_plane_nx_sites(c.plane_nx_sites.data(), count_of(c.plane_nx_sites));
    ws_set_xclip_load_sites(c.xclip_load_sites.data(), count_of(c.xclip_load_sites));
    ws_set_branch_sites(c.bltz_sites.data(), count_of(c.bltz_sites), c.bgez_sites.data(), count_of(c.bgez_sites),
                        c.branch_keep_sites.data(), count_of(c.branch_keep_sites));

    // A width of 0 means not configured: the first screen-width immediate stands in for it, and
    // 320 when that list is empty too. With no width given and a list starting with 368, the edge
    // is at 368.
    int32_t width = c.clip_edge_width;
    if (width == 0) width = c.screen_w_imms.empty() ? 320 : static_cast<int32_t>(c.screen_w_imms.front());
    ws_set_clip_edge_x_load_sites(c.clip_edge_x_load_sites.data(), count_of(c.clip_edge_x_load_sites), width);
    setup_cull_tables(c);

    // The configuration's clamp record and the engine's site record are different types, so the
    // fields are copied over in the order address, expected word, register and maximum.
    std::vector<DrawDistanceSite> clamps;
    for (const DrawDistanceClamp& d : c.draw_distance_clamps) clamps.push_back({d.address, d.expected, d.reg, d.max});
    draw_distance_sites_load(clamps.data(), static_cast<int32_t>(clamps.size()));

    ws_set_aspect_cone(c.aspect_cone, c.aspect_cone_sites.data(), static_cast<int>(c.aspect_cone_sites.size()));
    ws_set_dome_call_sites(c.dome_call_sites.data(), count_of(c.dome_call_sites));
    ws_set_auto_flags(c.auto_screen_x, c.auto_backdrop);
    ws_set_screen_imms(c.screen_w_imms.data(), count_of(c.screen_w_imms), c.screen_h_imms.data(),
                       count_of(c.screen_h_imms));
    ws_set_backdrop_x_sites(c.backdrop_x_sites.data(), count_of(c.backdrop_x_sites));
}
