// NOT YET BUILT: GTE frame capture for matrix interpolation; no GTE frames are captured.
// (Temporal interpolation lives in present_interp.cpp, frame generation in framegen_*.cpp.)
#include "render/presentation.h"

#include "runtime/core/seam_log.h"

void gte_capture_reset() { seam_note("gte_capture_reset"); }
