// The overlay pipeline's shutdown steps the host shutdown runs. Not built yet: nothing runs,
// so there is nothing to stop or flush.
#pragma once

void autocompile_shutdown();
void capture_writer_shutdown();
void capture_queue_for_shutdown();
void overlay_capture_flush();
