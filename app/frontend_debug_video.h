// The front end's video and turbo services for the debug commands: forcing a dynamic-resolution
// level, the governor state, the video settings and window sizes, and the turbo switches.
#pragma once
#include <cstddef>
#include <cstdint>

struct DebugFrontendOps;

// Level 0 releases the force; another level is clamped to 1..ceiling and applied. Answers the
// level in force, negative when dynamic resolution is off.
int frontend_dynres_force(int level);
// Governor on, current level, floor level (0 when off), number of scale steps.
void frontend_dynres_info(int32_t* on, int32_t* level, int32_t* floor, int32_t* steps);
size_t frontend_dynres_json(char* text, size_t size);   // members without braces; length
// Preset, reference lines, requested scale, HiDPI window flag, window and drawable sizes.
void frontend_video_info(int32_t* preset, int32_t* reference_lines, int32_t* requested_scale, int32_t* hidpi,
                         int32_t* window_w, int32_t* window_h, int32_t* drawable_w, int32_t* drawable_h);
// Fills the dynamic-resolution, video and turbo members of the debug service table.
void frontend_debug_video_ops(DebugFrontendOps* ops);
void frontend_dynres_force_reset();   // no level forced (tests)
