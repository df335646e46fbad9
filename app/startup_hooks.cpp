// NOT YET BUILT: the start-up hooks are absent, so a video-standard change leaves the host
// pacing period as it is and no widescreen boot phase is ever armed.
#include "app/startup_hooks.h"

#include "runtime/core/seam_log.h"

void apply_video_standard_pacing() { seam_note("apply_video_standard_pacing"); }
void widescreen_boot_phase_frame() { seam_note("widescreen_boot_phase_frame"); }
