// Capture marks: a mark freezes the diagnostic capture at the frame a tool is interested in and
// saves that frame's wide picture; a release lets the capture run on. Not built yet: a mark
// freezes nothing and saves no picture.
#pragma once
#include <cstdint>

struct CaptureMarkState {
    bool frozen;
    uint64_t mark_frame;
    uint32_t count;
    const char* wide_path;   // the last mark picture's path ("" before the first)
    bool wide_ok;
};
CaptureMarkState capture_mark_state();   // not built yet: not frozen, no mark
void capture_mark();                     // not built yet: nothing
void capture_mark_release();             // not built yet: nothing
