// NOT YET BUILT: the render passes. There are no statistics or flags to clear yet.
#include "render/render_pass_state.h"

#include "runtime/core/seam_log.h"

void render_pass_reset() { seam_note("render_pass_reset"); }
