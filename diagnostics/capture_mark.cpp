// NOT YET BUILT: capture marks; the state reads as "never marked".
#include "diagnostics/capture_mark.h"

CaptureMarkState capture_mark_state() { return CaptureMarkState{false, 0, 0, "", false}; }
void capture_mark() {}
void capture_mark_release() {}
