// Widescreen engine: the parts the geometry coprocessor consults. The engine is not built yet;
// these answer as a plain 4:3 console with widescreen off.
#pragma once
#include <cstdint>

void ws_note_gte_vertices(uint32_t n);   // RTPS/RTPT activity of the current frame
bool ws_present_native_43();             // the frame is presented at native 4:3 (no widening)
