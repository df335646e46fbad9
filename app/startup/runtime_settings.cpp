/*
 * Keeps the one global settings record and gives it its starting values. A reset zeroes the
 * record, seeds it from a default-constructed GameDefaults and then sets the values that need
 * something else; a later seed lays a title's defaults over the result. Seeding is a partial
 * overwrite, so the order of these calls decides which value remains.
 */
#include "app/startup/runtime_settings.h"

#include <cstdlib>

#include "runtime/config/game_defaults.h"

// Static storage starts as all zeros, which is not the power-on state: dynres_request would read 0
// (off) instead of -1 (unset) until runtime_settings_reset runs.
RuntimeSettings runtime_settings;

// Copies without range checks. It must run before player or environment overrides, which it would
// overwrite; fields not named here, such as fullscreen, frequency and fov_scale, keep their
// values.
void runtime_settings_seed(const GameDefaults& d) {
    RuntimeSettings& s = runtime_settings;
    s.supersampling = static_cast<int32_t>(d.supersampling);
    s.depth24_trailing_margin = d.depth24_trailing_margin;
    s.internal_resolution = d.internal_resolution;
    s.resolution_reference_lines = static_cast<int32_t>(d.resolution_reference_lines);
    s.dynamic_resolution = d.dynamic_resolution;
    s.dynamic_resolution_min = d.dynamic_resolution_min;
    // A width of 0 means the title sets none, so the current one stays: 1280 remains 1280, and 0
    // after a reset remains 0.
    if (d.window_width > 0) s.window_width = static_cast<int32_t>(d.window_width);
    s.antialiasing = d.antialiasing;
    s.antialiasing_mode = static_cast<int32_t>(d.antialiasing_mode);
    s.bloom = d.bloom;
    s.supersample = static_cast<int32_t>(d.supersample);
    s.texture_filtering = static_cast<int32_t>(d.texture_filtering);
    s.fmv_filter = static_cast<int32_t>(d.fmv_filter);
    s.renderer = static_cast<int32_t>(d.renderer);
    s.geometry_correction = d.geometry_correction;
    s.perspective_texturing = d.perspective_texturing;
    s.pgxp_cpu_mode = d.pgxp_cpu_mode;
    s.pgxp_tolerance = d.pgxp_tolerance;
    s.has_pgxp_tolerance = d.has_pgxp_tolerance;
    s.pgxp_position_fallback = d.pgxp_position_fallback;
    s.has_pgxp_position_fallback = d.has_pgxp_position_fallback;
    s.pgxp_preserve_projection = d.pgxp_preserve_projection;
    s.pgxp_mod_only = d.pgxp_mod_only;
    s.pgxp_depth_buffer = d.pgxp_depth_buffer;
    s.fmv_chroma_smoothing = d.fmv_chroma_smoothing;
    s.texture_lod = static_cast<int32_t>(d.texture_lod);
    s.anisotropic_filtering = static_cast<int32_t>(d.anisotropic_filtering);
    s.accurate_blending = d.accurate_blending;
    s.dithering = static_cast<int32_t>(d.dithering);
    s.pgxp_color_correction = d.pgxp_color_correction;
    s.pgxp_seam = static_cast<int32_t>(d.pgxp_seam);
    s.pgxp_depth_threshold = d.pgxp_depth_threshold;
    s.crt_filter = static_cast<int32_t>(d.crt_filter);
    s.scanlines = d.scanlines;
    s.scanline_strength = d.scanline_strength;
    s.aspect_num = static_cast<int32_t>(d.aspect_ratio_num);
    s.aspect_den = static_cast<int32_t>(d.aspect_ratio_den);
    s.low_latency_input = d.low_latency_input;
    s.render_thread = d.render_thread;
    s.frame_generation = d.frame_generation;
    s.frame_generation_method = static_cast<int32_t>(d.frame_generation_method);
    s.present_thread = d.present_thread;
    s.vsync = d.vsync;
    s.frame_interpolation = d.frame_interpolation;
    s.frame_interpolation_fps = d.frame_interpolation_fps;
    s.spu_hq = d.spu_hq;
    s.buffer_ms = d.buffer_ms;
}

void runtime_settings_reset() {
    runtime_settings = RuntimeSettings{};
    runtime_settings.window_width = 0;
    runtime_settings_seed(GameDefaults{});
    RuntimeSettings& s = runtime_settings;
    s.fov_scale = 1.0;
    s.fullscreen = 0;
    s.frequency = 44100;
    // Must come after the seed, which writes buffer_ms too; a later seed replaces the 180 with the
    // title's value.
    s.buffer_ms = 180;
    s.dynres_request = -1;
    s.requested_scale = 1;
    s.present_slots = 3;
    s.frames_in_flight = 2;
}

// When the variable is unset, *out is left alone, so a caller can pass a field that already holds
// its default. A variable set to empty text still counts as set and stores 0.
bool env_int_override(const char* name, int32_t* out) {
    const char* v = std::getenv(name);
    if (!v) return false;
    *out = static_cast<int32_t>(std::atoi(v));
    return true;
}
