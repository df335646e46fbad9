// The runtime settings: one process-wide value per setting, named after its game.toml and
// settings.toml key. The title configuration seeds them from game.toml's defaults, the player's
// settings.toml overrides the keys it holds, and the video options apply the environment; every
// later step reads what is left.
#pragma once
#include <cstdint>
#include <string>

struct GameDefaults;

struct RuntimeSettings {
    // [video]
    int32_t renderer;                 // 0 software, 1 opengl, 2 vulkan
    int32_t supersampling;            // integer factor
    uint32_t depth24_trailing_margin;
    int32_t internal_resolution;      // 0 unset, -1 display, 1 native, else lines
    int32_t resolution_reference_lines;
    bool dynamic_resolution;
    int32_t dynamic_resolution_min;
    int32_t window_width;             // 0 unset
    bool antialiasing;
    int32_t antialiasing_mode;        // 0 off, 1 fxaa, 2 fxaa_hq
    float bloom;
    int32_t supersample;              // thousandths
    int32_t texture_filtering;        // 0 nearest, 1 bilinear, 3 xbr
    int32_t fmv_filter;
    // Precision geometry, with the presence flags the engine wants.
    bool geometry_correction, perspective_texturing, pgxp_cpu_mode;
    double pgxp_tolerance;
    bool has_pgxp_tolerance;
    bool pgxp_position_fallback, has_pgxp_position_fallback;
    bool pgxp_preserve_projection, pgxp_mod_only;
    bool precision_from_mod;          // the precision settings came from a mod
    // Renderer quality.
    bool pgxp_depth_buffer, fmv_chroma_smoothing;
    int32_t texture_lod, anisotropic_filtering;
    bool accurate_blending;
    int32_t dithering;
    bool pgxp_color_correction;
    int32_t pgxp_seam;
    double pgxp_depth_threshold;
    int32_t crt_filter;               // screen-colour model 0..3
    bool scanlines;
    double scanline_strength;
    int32_t aspect_num, aspect_den;   // display aspect
    double fov_scale;
    bool low_latency_input;
    bool render_thread, frame_generation, present_thread;
    int32_t frame_generation_method;  // 0 redraw, 1 reprojection
    int32_t vsync;                    // -1 adaptive, 0 off, 1 on, 2 vrr
    bool frame_interpolation;
    int32_t frame_interpolation_fps;
    bool smooth_60fps;
    int32_t fullscreen;               // screen mode: 0 windowed, 1 borderless, 2 exclusive
    // [audio]
    bool spu_hq;
    int32_t frequency;                // audio output rate
    uint32_t buffer_ms;               // resampler buffer
    // Values the video options derive.
    int32_t env_internal_resolution;  // PSX_INTERNAL_RESOLUTION, 0 none
    int32_t env_dynres_min;           // PSX_DYNRES_MIN, 0 none
    int32_t dynres_request;           // PSX_DYNRES: -1 unset, 0 off, 1 on
    int32_t requested_scale;
    bool dynres_allowed;
    bool widescreen_active;
    int32_t present_slots;
    int32_t frames_in_flight;
};

extern RuntimeSettings runtime_settings;

// Power-on values: the defaults game.toml's defaults record starts with, the audio buffer of a
// run without game.toml (180 ms), 3 present slots and 2 frames in flight.
void runtime_settings_reset();
// Seeds the settings from a title's defaults record.
void runtime_settings_seed(const GameDefaults& d);

// An integer environment override, read with the C library's decimal conversion (text that is
// no number gives 0); false when the variable is unset.
bool env_int_override(const char* name, int32_t* out);
