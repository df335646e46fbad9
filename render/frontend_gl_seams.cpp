// NOT YET BUILT: the render thread, whose totals the frame reports ask for: it reports no time.
#include "render/frontend_gl_seams.h"

#include "runtime/core/seam_log.h"

void render_thread_totals(uint64_t* producer_wait_ns, uint64_t* busy_ns) {
    *producer_wait_ns = 0;
    *busy_ns = 0;
}
