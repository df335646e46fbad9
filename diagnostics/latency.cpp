// NOT YET BUILT: the latency probe is absent, so no mark is kept.
#include "diagnostics/latency.h"

#include "runtime/core/seam_log.h"

void latency_frame_begin() { seam_note("latency_frame_begin"); }
void latency_mark(int) { seam_note("latency_mark"); }
void latency_input_update() { seam_note("latency_input_update"); }
void latency_set_present_mode(int) { seam_note("latency_set_present_mode"); }
void latency_set_backend_name(const char*) { seam_note("latency_set_backend_name"); }
