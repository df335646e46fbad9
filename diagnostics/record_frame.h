// Frame recorder: records the 32-bit RAM reads of a window of frames for offline comparison.
#pragma once
#include <cstdint>

// Set only by the debug server's start-up (PSX_RECORD_FRAME); never cleared. While set, the
// bus reports 32-bit RAM reads and the byte and LWC2 load hooks leave their direct RAM path.
extern bool record_frame_active;
void record_frame_note_read(uint32_t offset, uint32_t value);
