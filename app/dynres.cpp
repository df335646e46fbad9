// NOT YET BUILT: dynamic resolution is absent: it is off, the governor keeps level 0 and
// applying a level does nothing.
#include "app/dynres.h"

#include "runtime/core/seam_log.h"

bool dynres_enabled() {
    seam_note("dynres_enabled");
    return false;
}
double dynres_long_frame_factor() {
    seam_note("dynres_long_frame_factor");
    return 0.0;
}
void dynres_governor_reinit() { seam_note("dynres_governor_reinit"); }
void dynres_governor_note_transition(double, double) { seam_note("dynres_governor_note_transition"); }
int dynres_governor_frame(double, const DynresFrameSample&) {
    seam_note("dynres_governor_frame");
    return 0;
}
double dynres_display_until() {
    seam_note("dynres_display_until");
    return 0.0;
}
void dynres_apply_level(int) { seam_note("dynres_apply_level"); }
