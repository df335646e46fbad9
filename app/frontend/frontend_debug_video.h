// The front end's video and turbo services for the debug commands: forcing a dynamic-resolution
// level, the governor state, the video settings and window sizes, and the turbo switches.
#pragma once
#include <cstddef>
#include <cstdint>

struct DebugFrontendOps;

// -1 when dynamic resolution is off. Else a level below 1 releases the force of the governor in
// use and another level is forced (clamped to its range); the resulting level is applied and
// answered.
int frontend_dynres_force(int level);
// On, current scale, the governor's floor (0 when off), the scale ceiling; each output optional.
void frontend_dynres_info(int32_t* on, int32_t* level, int32_t* floor, int32_t* ceiling);
// The governor state as JSON members without braces (snprintf semantics); answers the length.
size_t frontend_dynres_json(char* text, size_t size);
// Target lines in force, reference lines, the scale requested at start-up, whether the window was
// made with high pixel density, window and drawable sizes (0 without a window); each optional.
void frontend_video_info(int32_t* preset, int32_t* reference_lines, int32_t* requested_scale, int32_t* hidpi,
                         int32_t* window_w, int32_t* window_h, int32_t* drawable_w, int32_t* drawable_h);
// Fills the dynamic-resolution, video and turbo members of the debug service table.
void frontend_debug_video_ops(DebugFrontendOps* ops);
