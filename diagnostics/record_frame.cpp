// NOT YET BUILT: the debug server that arms the recorder is absent, so it never records.
#include "diagnostics/record_frame.h"

bool record_frame_active = false;

void record_frame_note_read(uint32_t, uint32_t) {}
