// Widescreen engine entry points used by the GTE: not built yet, so the 4:3 decision is the
// seam's answer (false while widescreen is off) and GTE activity is not noted.
#include "runtime/gte/widescreen.h"

#include "runtime/gte/widescreen_gpu.h"

void ws_note_gte_vertices(uint32_t) {}

bool ws_present_native_43() { return ws_seam.present_native_43; }
