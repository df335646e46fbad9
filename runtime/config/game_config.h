// The title's game.toml: executable and discs, netplay requirements, recompiler inputs and
// patches, run-time acceleration hooks, widescreen patch-site tables and the defaults block.
// The loader validates the whole file and either returns the complete record or throws.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>
#include "runtime/config/game_defaults.h"

// One [[recompiler.patch]]: the instruction word expected at a guest address and its replacement.
struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

// [[widescreen.signed_x_bound]]: an instruction that loads a signed screen-edge X.
struct SignedXBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// [[widescreen.cull.masked_reject]]: a BNE reg,zero whose tested bits are masked.
struct MaskedRejectSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reject_mask = 0;
};

// [[widescreen.cull.keep]]: a compare whose result is forced.
struct CullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t result = 0;
};

// [[widescreen.cull.scale]]: an SLT/SLTU whose operand is widened by the margin.
struct CullScaleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t operand_is_rt = 0;  // 0 rs, 1 rt
    int32_t half_extent = 0;
};

// [[widescreen.cull.angle]]: an ADDI/ADDIU rt,zero,imm that loads a cull angle.
struct CullAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// [[widescreen.cull.aspect_cone.sites]]: one cosine compare of the cone test.
struct AspectConeSiteConfig {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t cosine_threshold = 0;
    int32_t object_reg = 0, x_reg = 0, z_reg = 0, y_reg = 0;
    bool queue_guard = true;
};

// [widescreen.cull.aspect_cone]: where the cone test finds its inputs and the three object queues.
struct AspectConeConfig {
    uint32_t forward_addr = 0;
    uint32_t object_type_offset = 0;
    uint32_t object_reg = 0, x_reg = 0, z_reg = 0, y_reg = 0;
    uint32_t hysteresis_pixels = 0;
    uint32_t queue_reserve = 0;
    std::array<uint32_t, 3> queue_count_addrs{};
    std::array<int32_t, 3> queue_capacities{};
    std::array<uint32_t, 3> queue_type_masks{};
};

// [[draw_distance.clamp]]: an ALU instruction whose source register is clamped.
struct DrawDistanceClamp {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reg = 0;
    int32_t max = 0;
};

struct GameConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;

    // [game] (or [program])
    std::string name, id, region;
    int32_t players = 1;
    std::filesystem::path exe;
    uint32_t load_address = 0, entry_pc = 0, text_size = 0, stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;  // lower case

    // [netplay]
    bool require_cue = false;
    int32_t required_tracks = 0;
    bool has_required_leadout_lba = false;
    int32_t required_leadout_lba = 0;
    std::string required_disc_fp;
    std::vector<std::string> required_disc_fps;
    std::string local_viewport, local_viewport_aspect, local_viewport_renderer;
    std::vector<uint32_t> local_viewport_width_sites;
    uint32_t local_viewport_state_addr = 0;
    std::vector<uint32_t> local_viewport_state_values;
    bool content_negotiation = false;

    // [recompiler]
    std::filesystem::path seeds, bios_thunks, bios_config, out_dir;
    bool strict = true;
    std::string discovery = "whole-image";
    std::string out_stem;
    std::vector<RecompilerPatch> patches;

    GameDefaults defaults;

    // [widescreen]
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false, auto_ui_squash = false;
    uint8_t auto_ui_anchor = 0;  // 0 edges, 1 in_place
    uint8_t auto_ui_size = 0;    // 0 original, 1 proportional

    // [recompiler] function lists, [data_shards], [load_accel.vsync_query]
    std::vector<uint32_t> data_shards_funcs, mod_function_entry_funcs, mod_instruction_sites, hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;
    uint32_t vsync_query_func = 0, counter_addr = 0, gpustat_ptr_addr = 0, timer1_ptr_addr = 0,
             timer1_cache_addr = 0;
    std::vector<uint32_t> event_horizon_sites, event_horizon_extra_sites;
    bool event_horizon_any = false;

    // [widescreen.cull] plain site lists
    std::vector<uint32_t> bias_sites, bias_lower_sites, range_sites, a1_sites, screen_x_sites, slti_sites,
        slti_lower_sites, bltz_sites, negsub_sites, vxrange_sites, depth_sites, plane_nx_sites,
        xclip_load_sites, nclip_keep_sites, nclip_exact_sites, branch_keep_sites;

    // [widescreen.cull] site tables
    std::vector<CullKeepSite> cull_keep;
    std::vector<CullScaleSite> cull_scale;
    std::vector<CullAngleSite> cull_angle;
    std::vector<AspectConeSiteConfig> aspect_cone_sites;
    AspectConeConfig aspect_cone;
    int32_t guard_pixels = 0, activation_guard_pixels = 0;
    std::vector<uint32_t> screen_w_imms{0x140, 0x141};
    std::vector<uint32_t> screen_h_imms{0xE0, 0xF1};

    // [widescreen] screen edges and backdrop
    std::vector<uint32_t> backdrop_x_sites, backdrop_unsquash_funcs, dome_call_sites;
    bool auto_screen_x = false, auto_backdrop = false;
    bool full_2d = false, gte_game_mode = false, precise_nclip = false;
    uint32_t gameplay_state_addr = 0;
    std::vector<uint32_t> gameplay_state_values;
    bool native_wide = true, nw_hud_corners = false;
    uint32_t nw_left_hud_packet_lo = 0, nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false, clear_reveal = false, nw_flat_backdrop = false, nw_phase_backdrop = false,
         nw_textured_edges = false;
    int32_t nw_textured_edge_scale = 0;  // percent; 0 not set
    bool nw_full_mirror = false;
    std::vector<SignedXBoundSite> signed_x_bounds;
    bool offer = true;

    bool offer_vulkan = false;  // [video]
    bool adaptive_view = false, offer_ultrawide = false;

    // [widescreen.bg2d]: the streamed 2D background
    uint32_t count_site = 0, startcol_site = 0, startx_site = 0, stream_left_site = 0, stream_right_site = 0,
             bufbase_site = 0, cap_site = 0;
    uint32_t layer_base = 0x800971F8, ring_base = 0x800A21B8, map_size_addr = 0x800CD338,
             layer_stride_addr = 0x8008EC10;
    uint32_t ring_cols = 64, layer_count = 3, layer_struct_stride = 84;
    uint32_t init_func = 0;
    uint32_t packet_cap = 1000;

    std::vector<uint32_t> bgez_sites, clip_edge_x_load_sites;
    int32_t clip_edge_width = 0;  // 0 not set
    std::vector<MaskedRejectSite> masked_reject;
    std::vector<DrawDistanceClamp> draw_distance_clamps;
};

// Reads and validates game.toml (a path relative to the current directory is allowed). Throws a
// std::exception naming the file or section and key on the first rejected value; prints nothing.
GameConfig game_config_load(const std::filesystem::path& path);
