// Not built yet: the autocompile job, the capture writer and its queue. Nothing to stop.
#include "runtime/overlay/overlay_shutdown_seams.h"

void autocompile_shutdown() {}
void capture_writer_shutdown() {}
void capture_queue_for_shutdown() {}
void overlay_capture_flush() {}
