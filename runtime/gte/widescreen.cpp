// Widescreen engine entry points used by the GTE: widescreen off (mode 0).
#include "runtime/gte/widescreen.h"

void ws_note_gte_vertices(uint32_t) {}

// In mode 0 the 4:3 decision answers false: no widening is configured, so nothing is undone.
bool ws_present_native_43() { return false; }
