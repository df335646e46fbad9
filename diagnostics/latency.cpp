// NOT YET BUILT: the latency probe is absent, so no mark is kept.
#include "diagnostics/latency.h"

void latency_frame_begin() {}
void latency_mark(int) {}
void latency_input_update() {}
void latency_set_present_mode(int) {}
