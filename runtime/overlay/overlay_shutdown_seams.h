// The overlay pipeline's shutdown steps, in the order the host shutdown runs them: the
// autocompile job, the periodic capture writer, the capture queue, then a last flush.
#pragma once

#include "runtime/overlay/overlay_capture.h"

void autocompile_shutdown();
