// Start-up hooks. The pacing follow-up and the widescreen boot phase are not built yet: a
// video-standard change leaves the host pacing period as it is and no boot phase is armed.
#include "app/startup_hooks.h"

#include "app/host_frame.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/core/seam_log.h"

void apply_video_standard_pacing() { seam_note("apply_video_standard_pacing"); }
void widescreen_boot_phase_frame() { seam_note("widescreen_boot_phase_frame"); }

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
