// Start-up hooks.
#include "app/startup/startup_hooks.h"

#include "app/startup/host_bringup.h"

#include <cstdio>

#include "app/frontend/host_frame.h"
#include "app/frontend/host_window.h"
#include "mods/mod_policy.h"
#include "platform/sdl_gl.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/gpu_vblank.h"

namespace {
bool pacing_count_known = false;   // no count remembered before the first call
uint32_t pacing_count = 0;
}  // namespace

void apply_video_standard_pacing() {
    const uint32_t count = video_standard_change_count();
    if (pacing_count_known && count == pacing_count) return;
    pacing_count_known = true;
    pacing_count = count;
    if (mod_native_vblank_rate() > 0.0) return;   // the mod's own rate keeps the pacing
    const bool pal = video_standard_is_pal() != 0;
    const double period = pal ? 20.0 : 1000.0 / 59.94;
    if (pacing_frame_ms == period) return;
    pacing_frame_ms = period;
    guest_frame_ms = period;
    std::printf("tanvelisk: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    if (host_window_exists()) host_refresh_pacing(1, 0);
    // Frame interpolation follows the new guest rate.
    if (interpolation_request().on) interpolation_apply(period);
}

void apply_video_standard_pacing_reset() {
    pacing_count_known = false;
    pacing_count = 0;
}

void request_gl_core_attributes() { sdl_gl_request_core_attributes(); }
// The boot phase: the display is held at 4:3 until the game starts; the first frame with the
// game started ends it, and the display policy applied after it in the same frame sets the
// widescreen mode the player chose.
void widescreen_boot_phase_frame() { mod_display_policy_end_hold(); }

uint32_t overclock_guard_read(uint32_t addr, uint32_t len) {
    const uint8_t* ram = guest_ram_base();
    if (!ram || guest_ram_size == 0 || len == 0) return 0;
    const uint32_t mask = guest_ram_size - 1;
    uint32_t value = 0;
    for (uint32_t i = 0; i < len && i < 4; ++i) value |= uint32_t(ram[(addr + i) & mask]) << (8 * i);
    return value;
}

void reset_frontend_run_state() {
    host_frame_reset();
    gpu_clear_present_request();
}
