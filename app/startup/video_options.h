// The renderer and video options at start-up: the backend choice, then the environment
// overrides and clamps of the video settings handed to the renderer, the geometry engine and the
// GPU before any window exists.
#pragma once
#include <cstdint>

struct StartupContext;

// Netplay renderer flags: CPU-authoritative dual raster, and the software-authority simulation.
extern bool netplay_dual_raster;
extern bool netplay_simulation;

// Step 12. Never fails.
bool video_options_step(StartupContext& ctx);
// The backend choice alone (steps 1-7 of the renderer choice).
void renderer_choice(StartupContext& ctx);
// The environment overrides, clamps and the lines that report them.
void video_options_apply(StartupContext& ctx);

void video_options_reset();   // netplay flags off (tests)
