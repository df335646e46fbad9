// NOT YET BUILT: netplay admission is absent; no session ever runs, so nothing waits.
#include "app/netplay_admission.h"

#include "runtime/core/seam_log.h"

void netplay_admit_frame(int) { seam_note("netplay_admit_frame"); }
void apply_mod_display_aspect(bool) { seam_note("apply_mod_display_aspect"); }
