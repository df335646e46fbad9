// Capture marks: freeze the diagnostic capture at a frame a tool cares about, save that frame's
// picture at full wide width and pause the rings that would overwrite the evidence (the display
// ring, the present-image ring and the GPU timeline) until released.
#pragma once
#include <cstdint>

struct CaptureMarkState {
    bool frozen;
    uint64_t mark_frame;
    uint32_t mark_count;
    char path[512];   // the last mark picture
    bool saved;       // whether it was written
};

// Saves the displayed frame at full wide width as a PNG at path: null on success (the size
// through the optional out-pointers), else the reason as a fixed text.
const char* capture_wide_png(const char* path, int* out_width, int* out_height);
// Freezes the capture and saves "capture_mark_<frame>_wide.png"; nothing while already frozen.
void capture_mark();
// Clears the freeze and the pauses again.
void capture_mark_release();
const CaptureMarkState& capture_mark_state();
void capture_mark_reset();   // tests: released and counters zeroed
