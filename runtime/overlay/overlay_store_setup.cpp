// NOT YET BUILT: the overlay capture store. Nothing is set up and nothing fails.
#include "runtime/overlay/overlay_store_setup.h"

#include "runtime/core/seam_log.h"

void init_overlay_capture_store(const OverlayCacheSetup&) { seam_note("init_overlay_capture_store"); }
