/*
 * Compares each patch's expected pixels with live VRAM and, where all agree, pokes the replacement
 * pixels over them. The upload hook takes the lock and passes its rectangle to the patch loop,
 * which does no locking of its own.
 */
#include "runtime/translate/xlate_vram.h"

#include <mutex>

#include "runtime/gpu/backend.h"
#include "runtime/translate/xlate_tables.h"

namespace {

bool pixels_match(const VramPatch& p) {
    for (int32_t j = 0; j < p.h; ++j)
        for (int32_t i = 0; i < p.w; ++i)
            if (renderer_vram_read(p.x + i, p.y + j) != p.expected[size_t(j * p.w + i)]) return false;
    return true;
}

}  // namespace

int32_t xlate_apply_vram_patches(int32_t x, int32_t y, int32_t w, int32_t h, bool force) {
    int32_t written = 0;
    for (VramPatch& p : xlate_tables.vram_patches) {
        // Edges are summed in 64 bits so they cannot overflow. For x=0 and w=64, a patch at 60 of
        // width 8 ends at 68 and is skipped.
        if (!force && (p.x < x || p.y < y || int64_t(p.x) + p.w > int64_t(x) + w || int64_t(p.y) + p.h > int64_t(y) + h))
            continue;
        if (!pixels_match(p)) continue;
        for (int32_t j = 0; j < p.h; ++j)
            for (int32_t i = 0; i < p.w; ++i) renderer_poke(p.x + i, p.y + j, p.replacement[size_t(j * p.w + i)]);
        p.applied += 1;
        ++written;
    }
    return written;
}

void xlate_vram_upload_hook(int x, int y, int w, int h) {
    // These loads spare uploads the lock when there is nothing to do; the patches themselves are
    // read under it.
    if (xlate_vram_patch_count.load(std::memory_order_relaxed) <= 0 || !xlate_apply.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(xlate_lock);
    xlate_apply_vram_patches(x, y, w, h, false);
}
