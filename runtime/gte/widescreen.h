// Widescreen engine: the per-frame decisions the geometry coprocessor and the GPU consult.
#pragma once
#include <cstdint>

void ws_note_gte_vertices(uint32_t n);   // RTPS (1) / RTPT (3) activity of the current frame
bool ws_present_native_43();             // the frame is presented at native 4:3 (no widening)
