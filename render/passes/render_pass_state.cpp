// The render passes' state as the renderer reads it: the pass state, which stays inactive until
// the GL side of a pass opens one, and the backup table every VRAM write outside the pass
// rectangle is recorded in.
#include "render/passes/render_pass_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Keeps the rectangle of the active pass and the list of VRAM areas saved for it. pass_backup_clip
// decides whether a write needs a new entry, pass_backup_add stores one, and pass_backups_free
// drops them all. Opening and closing a pass both empty the table without writing anything back,
// so any restore has to come first.
RenderPassState render_pass_state{};

bool render_pass_active() { return render_pass_state.active != 0; }

bool render_pass_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    const RenderPassState& p = render_pass_state;
    if (!p.active) return false;
    *x = p.x;
    *y = p.y;
    *w = p.w;
    *h = p.h;
    return true;
}

void render_pass_open(int32_t x, int32_t y, int32_t w, int32_t h) {
    RenderPassState& p = render_pass_state;
    pass_backups_free(&p.backups);
    p.active = 1;
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
}

void render_pass_close() {
    RenderPassState& p = render_pass_state;
    pass_backups_free(&p.backups);
    p.active = 0;
}

namespace {
// The sums are 64-bit, so a large origin plus size cannot overflow.
bool inside(int32_t x, int32_t y, int32_t w, int32_t h, int32_t ox, int32_t oy, int32_t ow, int32_t oh) {
    return x >= ox && y >= oy && int64_t(x) + w <= int64_t(ox) + ow && int64_t(y) + h <= int64_t(oy) + oh;
}
}  // namespace

// Returns 0 when nothing needs saving, 1 when the adjusted rectangle must be saved, and 2 when the
// table is full. A write partly inside the pass rectangle is returned whole, not split. With VRAM
// 1024 wide, x 1000 and w 50 become w 24.
int pass_backup_clip(int32_t pass_x, int32_t pass_y, int32_t pass_w, int32_t pass_h, int32_t vram_w,
                     int32_t vram_h, const PassBackupTable* use_backups, int32_t* x, int32_t* y, int32_t* w,
                     int32_t* h) {
    int64_t x0 = *x, y0 = *y, x1 = int64_t(*x) + *w, y1 = int64_t(*y) + *h;
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, vram_w);
    y1 = std::min<int64_t>(y1, vram_h);
    *x = int32_t(x0);
    *y = int32_t(y0);
    *w = int32_t(std::max<int64_t>(x1 - x0, 0));
    *h = int32_t(std::max<int64_t>(y1 - y0, 0));
    if (*w <= 0 || *h <= 0) return 0;
    if (inside(*x, *y, *w, *h, pass_x, pass_y, pass_w, pass_h)) return 0;
    const int count = use_backups ? use_backups->count : 0;
    // Only a single entry that covers the whole rectangle counts; one covered by two entries
    // together is saved again.
    for (int i = 0; i < count; i++) {
        const PassBackup& b = use_backups->entries[i];
        if (inside(*x, *y, *w, *h, b.x, b.y, b.w, b.h)) return 0;
    }
    if (count >= PASS_BACKUP_MAX) return 2;
    // The last free slot takes all of VRAM, so each later write lies inside it and the table
    // cannot run out.
    if (count == PASS_BACKUP_MAX - 1) {
        *x = 0;
        *y = 0;
        *w = vram_w;
        *h = vram_h;
    }
    return 1;
}

// Returns the new entry's index, or -1 with the table unchanged. No height is passed, so the
// caller must have clipped the bottom edge.
int pass_backup_add(PassBackupTable* table, const uint16_t* vram, int32_t stride, int32_t x, int32_t y, int32_t w,
                    int32_t h) {
    if (table == nullptr || vram == nullptr || table->count >= PASS_BACKUP_MAX || w <= 0 || h <= 0) return -1;
    if (x < 0 || y < 0 || int64_t(x) + w > stride) return -1;
    uint16_t* values = static_cast<uint16_t*>(std::malloc(size_t(w) * size_t(h) * sizeof(uint16_t)));
    if (values == nullptr) return -1;
    for (int32_t r = 0; r < h; r++)
        std::memcpy(values + size_t(r) * w, vram + (size_t(y) + r) * size_t(stride) + x, size_t(w) * sizeof(uint16_t));
    // The count rises only after the copy is complete; from then on the table owns the buffer.
    const int index = table->count++;
    table->entries[index] = PassBackup{x, y, w, h, values};
    return index;
}

void pass_backups_free(PassBackupTable* table) {
    if (table == nullptr) return;
    // Goes through every slot, not just the used ones. Blank slots hold null, which free accepts,
    // so repeated calls do no harm.
    for (PassBackup& b : table->entries) {
        std::free(b.values);
        b = PassBackup{};
    }
    table->count = 0;
}
