// The player's settings.toml: every key has its own set flag, so only keys present in the file
// (with an accepted value) override the title's defaults.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

constexpr int kUserSettingsPlayers = 5;

struct UserSettings {
    bool parse_failed = false;    // the file exists but the TOML reader refused it
    // Keys present but not taken (wrong type or value outside the accepted set), in reading
    // order, each as "[section] key = value" with the value as the file writes it.
    std::vector<std::string> skipped;

    // [video]
    bool has_renderer = false;                 int32_t renderer = 1;          // 0 software, 1 OpenGL, 2 Vulkan
    bool has_supersampling = false;            int32_t supersampling = 1;
    bool has_internal_resolution = false;      int32_t internal_resolution = 0;
    bool has_dynamic_resolution = false;       bool dynamic_resolution = false;
    bool has_dynamic_resolution_min = false;   int32_t dynamic_resolution_min = 720;
    bool has_window_width = false;             int32_t window_width = 1280;
    bool has_antialiasing = false;             bool antialiasing = true;
    bool has_texture_filtering = false;        int32_t texture_filtering = 0; // 0 nearest, 1 bilinear, 3 xBR
    bool has_fmv_filter = false;               int32_t fmv_filter = 0;        // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    bool has_geometry_correction = false;      bool geometry_correction = false;
    bool has_perspective_texturing = false;    bool perspective_texturing = false;
    bool has_crt_filter = false;               int32_t crt_filter = 0;        // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool has_scanlines = false;                bool scanlines = false;
    bool has_scanline_strength = false;        double scanline_strength = 0.5;
    bool has_fov_scale = false;                double fov_scale = 1.0;        // range checked by its consumer
    bool has_auto_skip_fmv = false;            bool auto_skip_fmv = false;
    bool has_turbo_loads = false;              bool turbo_loads = false;      // read only to warn about it
    bool has_fast_boot = false;                bool fast_boot = false;
    bool has_bios_hle = false;                 bool bios_hle = false;
    bool has_fullscreen = false;               int32_t fullscreen = 0;        // 0 windowed, 1 borderless, 2 exclusive
    bool has_low_latency_input = false;        bool low_latency_input = true;
    bool has_render_thread = false;            bool render_thread = false;
    bool has_present_thread = false;           bool present_thread = false;
    bool has_frame_generation = false;         bool frame_generation = false;
    bool has_vsync = false;                    int32_t vsync = 1;             // -1 adaptive, 0 off, 1 on, 2 vrr
    bool has_frame_interpolation = false;      bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;  int32_t frame_interpolation_fps = 0;
    // [launcher], [netplay]
    bool has_skip_launcher = false;            bool skip_launcher = false;
    bool has_player_name = false;              std::string player_name;
    bool has_lobby_url = false;                std::string lobby_url;
    // [video] (continued)
    bool has_aspect_ratio = false;             int32_t aspect_ratio_num = 4, aspect_ratio_den = 3;
    bool has_adaptive_view = false;            bool adaptive_view = false;
    bool has_rewind = false;                   bool rewind = false;
    bool has_rewind_depth = false;             int32_t rewind_depth = 50;     // 50, 100, 150 or 200
    bool has_rewind_interval = false;          int32_t rewind_interval = 15;  // 1, 4, 8, 12 or 15
    // [hotkeys]: gamepad hotkey codes
    bool has_rewind_pad = false;               int32_t rewind_pad = 1272;
    bool has_save_state_menu_pad = false;      int32_t save_state_menu_pad = 2040;
    bool has_fast_forward_pad = false;         int32_t fast_forward_pad = 1528;
    bool has_fast_forward_toggle_pad = false;  int32_t fast_forward_toggle_pad = 0;
    // [audio]
    bool has_spu_hq = false;                   bool spu_hq = false;
    bool has_frequency = false;                int32_t frequency = 44100;
    // [bios], [disc], [memcard]: paths as written (start-up joins relative ones to the base dir)
    bool has_bios_path = false;                std::filesystem::path bios_path;
    bool has_disc_path = false;                std::filesystem::path disc_path;
    bool has_disc_selected = false;            int32_t disc_selected = 1;     // 1-based
    bool has_memcard_dir = false;              std::filesystem::path memcard_dir;
    bool has_memcard_card1 = false;            std::filesystem::path memcard_card1;
    bool has_memcard_card2 = false;            std::filesystem::path memcard_card2;
    bool has_memcard_enable1 = false;          bool memcard_enable1 = true;
    bool has_memcard_enable2 = false;          bool memcard_enable2 = true;
    // [controller]
    bool has_pad_device[kUserSettingsPlayers] = {};
    std::string pad_device[kUserSettingsPlayers] = {"keyboard", "none", "none", "none", "none"};
    bool has_pad_mode[kUserSettingsPlayers] = {};
    int32_t pad_mode[kUserSettingsPlayers] = {1, 1, 1, 1, 1};            // 1 analog, 2 digital
    bool has_pad_deadzone[kUserSettingsPlayers] = {};
    int32_t pad_deadzone[kUserSettingsPlayers] = {3277, 3277, 3277, 3277, 3277};
    bool has_deadzone = false;                 int32_t deadzone = 3277;
    bool has_multitap = false;                 bool multitap = true;
    bool has_multitap_analog = false;          bool multitap_analog = true;
    // [localization], [lorrisk_timing]
    bool has_language = false;                 std::string language = "en";
    bool has_timing_mode = false;              std::string timing_mode = "stock";
    bool has_timing_extra_early = false;       int32_t timing_extra_early = 0;
    bool has_timing_extra_late = false;        int32_t timing_extra_late = 0;
};

// Reads settings.toml. A missing file or empty path gives the initial record; a file the TOML
// reader refuses gives it with parse_failed set; a bad key is skipped and listed in skipped.
// Never throws, prints nothing.
UserSettings user_settings_load(const std::filesystem::path& path);
