/*
 * Collects the VRAM rectangles written by the CPU, joining them where it can, until the list is
 * flushed or cleared. Edges are inclusive, and the right and bottom ones are clipped to 1023 and
 * 511. A full list is flushed once GL is ready; before that it collapses into one bounding box, so
 * the array cannot overflow.
 */
#include "render/gl_cpu_writes.h"

#include <algorithm>

#include "render/gl_seams.h"
#include "render/gl_state.h"

namespace {

constexpr int kMaxWrites = 16;
VramRect pending[kMaxWrites];
int pending_count = 0;

bool merge_into(VramRect& e, const VramRect& n) {
    if (e.x0 <= n.x0 && e.y0 <= n.y0 && e.x1 >= n.x1 && e.y1 >= n.y1) return true;
    if (n.x0 <= e.x0 && n.y0 <= e.y0 && n.x1 >= e.x1 && n.y1 >= e.y1) {
        e = n;
        return true;
    }
    // Equal rows with touching or overlapping columns: 0..9 and 10..19 become 0..19, while 11..19
    // stays separate.
    if (n.y0 == e.y0 && n.y1 == e.y1 && n.x1 + 1 >= e.x0 && e.x1 >= n.x0 - 1) {
        e.x0 = std::min(e.x0, n.x0);
        e.x1 = std::max(e.x1, n.x1);
        return true;
    }
    if (n.x0 == e.x0 && n.x1 == e.x1 && n.y1 + 1 >= e.y0 && e.y1 >= n.y0 - 1) {
        e.y0 = std::min(e.y0, n.y0);
        e.y1 = std::max(e.y1, n.y1);
        return true;
    }
    return false;
}

}  // namespace

void gl_queue_cpu_vram_write(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    const VramRect n{x0, y0, x1, y1, 1};
    for (int i = 0; i < pending_count; i++)
        if (merge_into(pending[i], n)) return;
    if (pending_count == kMaxWrites) {
        if (gl_state.gl_ready) {
            gl_flush_cpu_vram_writes();
            pending_count = 0;
        } else {
            // The box may cover pixels nobody wrote, but no written pixel is lost.
            VramRect box = n;
            for (int i = 0; i < pending_count; i++) {
                box.x0 = std::min(box.x0, pending[i].x0);
                box.y0 = std::min(box.y0, pending[i].y0);
                box.x1 = std::max(box.x1, pending[i].x1);
                box.y1 = std::max(box.y1, pending[i].y1);
            }
            pending[0] = box;
            pending_count = 1;
            return;
        }
    }
    pending[pending_count++] = n;
}

int gl_cpu_writes_count() { return pending_count; }
const VramRect* gl_cpu_writes() { return pending; }
void gl_cpu_writes_clear() { pending_count = 0; }
