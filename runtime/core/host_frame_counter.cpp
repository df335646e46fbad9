// Storage of the host frame counter declared in app/host_frame_seams.h. The frontend advances
// it once per host frame; it is defined in the core library because core, device and
// diagnostic code read it and those libraries link before the frontend.
#include "app/host_frame_seams.h"

uint64_t cur_frame = 0;
