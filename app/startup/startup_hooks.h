// Start-up hooks the host frame calls.
#pragma once
#include <cstdint>

// Follows a change of the guest's video standard with the host pacing period.
// The first call always takes the standard in force; later calls only act on a change of the
// guest's video-standard count. Prints "tanvelisk: guest video standard %s: pacing %.2f Hz"
// whenever the pacing period really changes.
void apply_video_standard_pacing();
void apply_video_standard_pacing_reset();   // forgets the remembered count (tests)
// Asks for an OpenGL 3.3 core, double-buffered context with 8 stencil bits before an OpenGL
// window is created.
void request_gl_core_attributes();
// Once per host frame: ends a widescreen title's boot phase (4:3 until the game starts) on the
// first frame the game has started, resetting the widescreen mode then.
void widescreen_boot_phase_frame();
// The overclock guards' reader of guest RAM: length (1..4) bytes from addr, each address wrapped
// within RAM, little-endian; 0 without RAM or for length 0.
uint32_t overclock_guard_read(uint32_t addr, uint32_t len);
// Before the BIOS is loaded: the host frame's per-run state starts empty and no present is
// pending at the GPU.
void reset_frontend_run_state();
