// Per-title defaults of game.toml: [localization], [runtime], [lorrisk_timing], [timing],
// [video], [audio] and [controller]. Start-up hands each value to its subsystem; the player's
// settings.toml overrides the keys it sets.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>
#include <toml.hpp>
#include "runtime/config/warm_routes.h"

struct GameLanguage {
    std::string code;
    std::string label;
};

struct GameDefaults {
    bool has_debug_port = false;
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<GameLanguage> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;                      // "dualshock" or "digital"
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;           // resolved against the project root
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    uint32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;     // project-relative
    bool turbo_loads = false, has_turbo_loads = false;
    bool offer_turbo_loads = false, has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    uint32_t overlay_region_floor = 0;
    std::vector<uint32_t> overlay_native_block;
    bool has_timing_section = false;
    std::string timing_mode = "stock";
    uint32_t timing_extra_early = 0, timing_extra_late = 0;
    uint32_t supersampling = 1;
    uint32_t depth24_trailing_margin = 8;
    int32_t internal_resolution = 0;             // 0 not set, -1 display, 1 native, else lines
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;
    uint32_t resolution_reference_lines = 240;
    uint32_t window_width = 0;                   // 0 not set
    bool antialiasing = true;
    uint32_t antialiasing_mode = 0;              // 0 off, 1 fxaa, 2 fxaa_hq
    float bloom = 0.0f;
    std::filesystem::path post_shader;
    uint32_t supersample = 1000;                 // thousandths
    uint32_t texture_filtering = 0;              // 0 nearest, 1 bilinear, 3 xbr
    uint32_t fmv_filter = 0;                     // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    uint32_t renderer = 1;                       // 0 software, 1 opengl, 2 vulkan
    bool geometry_correction = false, perspective_texturing = false, pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool has_pgxp_tolerance = false;
    bool pgxp_position_fallback = true, has_pgxp_position_fallback = false;
    bool pgxp_preserve_projection = false, pgxp_depth_buffer = false, fmv_chroma_smoothing = false;
    uint32_t texture_lod = 0;                    // 0 off, 1 mipmap
    uint32_t anisotropic_filtering = 1;
    bool accurate_blending = true;
    uint32_t dithering = 1;                      // 0 off, 1 on, 2 fine
    bool pgxp_color_correction = false;
    uint32_t pgxp_seam = 0;                      // 0 off, 1 fine, 2 wide
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false, offer_vulkan = false, texture_window_batching = false,
         render_thread = false, frame_generation = false;
    uint32_t frame_generation_method = 0;        // 0 redraw, 1 reprojection
    uint32_t guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    std::vector<CycleScaleGatePredicate> guest_cycle_scale_gate;
    bool present_thread = false;
    bool low_latency_input = true;
    int32_t vsync = 1;                           // -1 adaptive, 0 off, 1 on, 2 vrr
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    uint32_t crt_filter = 0;                     // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    uint32_t fmv_skip_total_table = 0, fmv_skip_movie_id = 0, fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    uint32_t fmv_skip_no_xa_hold = 4;
    uint32_t aspect_ratio_num = 4, aspect_ratio_den = 3;
    uint32_t buffer_ms = 180;
    bool spu_hq = false;
    bool has_pad_mode = false;
    uint32_t p1_mode = 1, p2_mode = 1;           // 1 analog, 2 digital
    bool has_p1_device = false, has_p2_device = false;
    std::string p1_device, p2_device;
    bool lock_mode = false, lock_device = false;
    bool has_deadzone = false;
    uint32_t deadzone = 0;
    bool has_multitap_port = false;
    uint32_t multitap_port = 1;
    std::string direct_shortcut, direct_shortcut_button;
    bool has_multitap_analog = false, multitap_analog = true;
    bool has_multitap = false, multitap = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    uint32_t anti_deadzone = 0;
};

// Resets `defaults`, then reads the defaults sections of a parsed game.toml. Throws on the first
// rejected value (std::runtime_error or the TOML reader's error).
void game_config_parse_defaults(GameDefaults& defaults, const toml::value& root,
                                const std::filesystem::path& project_root);

// "digital" 2, "analog" 1, any other text the fallback; "hybrid" throws.
int pad_mode_from_text(const std::string& text, int fallback);

// The integer `key` of the [lorrisk_timing] table, 0..60; throws otherwise.
uint32_t game_timing_section_parse(const toml::value& table, const std::string& key);
