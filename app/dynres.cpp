// NOT YET BUILT: dynamic resolution is absent: it is off, the governor keeps level 0 and
// applying a level does nothing.
#include "app/dynres.h"

bool dynres_enabled() { return false; }
double dynres_long_frame_factor() { return 0.0; }
void dynres_governor_reinit() {}
void dynres_governor_note_transition(double, double) {}
int dynres_governor_frame(double, const DynresFrameSample&) { return 0; }
double dynres_display_until() { return 0.0; }
void dynres_apply_level(int) {}
