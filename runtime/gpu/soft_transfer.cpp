// Software rasterizer fills, copies and transfers. These follow the GP0 transfer commands:
// coordinates wrap at the VRAM edges, the drawing area never applies, and only the copy obeys
// the mask bits. The shadow is kept in step: every 1x pixel written sets its N x N block.
#include "runtime/gpu/soft_transfer.h"

#include <algorithm>
#include <cstring>

#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/vram_dirty.h"

namespace {

uint16_t* vram_line(int y) { return soft_state.vram + size_t(y & 0x1FF) * 1024; }

uint16_t* shadow_line(int row) { return soft_state.shadow + size_t(row) * soft_state.shadow_width; }

// Sets the shadow's N x N block of 1x pixel (x, y), both inside VRAM.
void shadow_block_set(int x, int y, uint16_t value) {
    const int n = soft_state.scale;
    for (int r = 0; r < n; r++) std::fill_n(shadow_line(n * y + r) + n * x, n, value);
}

// Rebuilds the shadow blocks of 1x pixels x .. x + count - 1 of line y (no wrap) from VRAM.
void shadow_rebuild_run(int x, int y, int count) {
    const int n = soft_state.scale;
    const uint16_t* src = vram_line(y) + x;
    uint16_t* first = shadow_line(n * y) + n * x;
    for (int j = 0; j < count; j++) std::fill_n(first + n * j, n, src[j]);
    for (int r = 1; r < n; r++) std::memcpy(shadow_line(n * y + r) + n * x, first, sizeof(uint16_t) * n * count);
}

void mark_line(int y) {
    if (gpu_vram_dirty_tracking_on()) gpu_vram_dirty_mark_line(y & 0x1FF);
}

// Copy buffers: one source row, and the N x N shadow block of each of its pixels.
uint16_t copy_row[1024];
uint16_t copy_blocks[1024 * 16];

}  // namespace

void soft_fill_rect(int x, int y, int w, int h, uint16_t value) {
    SoftRasterState& s = soft_state;
    if (w <= 0 || h <= 0 || !s.vram) return;
    const int x0 = x & 0x3FF, cols = std::min(w, 1024), rows = std::min(h, 512);
    for (int i = 0; i < rows; i++) {
        uint16_t* line = vram_line(y + i);
        if (x0 + cols <= 1024) {
            std::fill_n(line + x0, cols, value);
        } else {
            std::fill_n(line + x0, 1024 - x0, value);
            std::fill_n(line, cols - (1024 - x0), value);
        }
    }
    gpu_vram_dirty_mark_rect(x, y, w, h);
    if (!s.shadow) return;
    const int n = s.scale;
    const int sx = n * x0, scols = std::min(n * cols, s.shadow_width);
    const int srows = std::min(n * rows, s.shadow_height), sy = n * (y & 0x1FF);
    for (int i = 0; i < srows; i++) {
        uint16_t* line = shadow_line((sy + i) % s.shadow_height);
        if (sx + scols <= s.shadow_width) {
            std::fill_n(line + sx, scols, value);
        } else {
            std::fill_n(line + sx, s.shadow_width - sx, value);
            std::fill_n(line, scols - (s.shadow_width - sx), value);
        }
    }
}

void soft_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    SoftRasterState& s = soft_state;
    if (w <= 0 || h <= 0 || !s.vram) return;
    // Columns beyond 1024 land on the same destination pixels with the same source values.
    w = std::min(w, 1024);
    const int n = s.scale;
    const bool shadow = s.shadow != nullptr;
    const uint16_t set_or = s.mask_set ? 0x8000 : 0;
    const bool check = s.mask_check != 0;
    for (int r = 0; r < h; r++) {
        const int src_y = (sy + r) & 0x1FF, dst_y = (dy + r) & 0x1FF;
        const uint16_t* src = vram_line(src_y);
        for (int j = 0; j < w; j++) copy_row[j] = src[(sx + j) & 0x3FF];
        if (shadow) {
            for (int j = 0; j < w; j++) {
                const int col = n * ((sx + j) & 0x3FF);
                for (int br = 0; br < n; br++)
                    std::memcpy(copy_blocks + (j * n + br) * n, shadow_line(n * src_y + br) + col,
                                sizeof(uint16_t) * n);
            }
        }
        uint16_t* dst = vram_line(dst_y);
        for (int j = 0; j < w; j++) {
            const int col = (dx + j) & 0x3FF;
            if (check && (dst[col] & 0x8000)) continue;
            dst[col] = uint16_t(copy_row[j] | set_or);
            if (!shadow) continue;
            for (int br = 0; br < n; br++) {
                uint16_t* out = shadow_line(n * dst_y + br) + n * col;
                const uint16_t* in = copy_blocks + (j * n + br) * n;
                for (int k = 0; k < n; k++) out[k] = uint16_t(in[k] | set_or);
            }
        }
        mark_line(dst_y);
    }
}

void soft_poke(int x, int y, uint16_t value) {
    if (!soft_state.vram) return;
    vram_line(y)[x & 0x3FF] = value;
    mark_line(y);
    if (soft_state.shadow) shadow_block_set(x & 0x3FF, y & 0x1FF, value);
}

uint16_t soft_vram_read(int x, int y) {
    if (!soft_state.vram) return 0;
    return vram_line(y)[x & 0x3FF];
}

void soft_upload(int x, int y, int w, int h, const uint16_t* pixels) {
    SoftRasterState& s = soft_state;
    if (w <= 0 || h <= 0 || !pixels || !s.vram) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        if (s.vram != pixels) std::memmove(s.vram, pixels, size_t(1024) * 512 * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        if (s.shadow)
            for (int line = 0; line < 512; line++) shadow_rebuild_run(0, line, 1024);
        return;
    }
    const bool inside = x >= 0 && y >= 0 && x + w <= 1024 && y + h <= 512;
    if (inside && !s.shadow) {
        for (int j = 0; j < h; j++)
            std::memmove(vram_line(y + j) + x, pixels + size_t(j) * w, sizeof(uint16_t) * w);
        gpu_vram_dirty_mark_lines(y, h);
        return;
    }
    for (int j = 0; j < h; j++) {
        const int line = (y + j) & 0x1FF;
        uint16_t* dst = vram_line(line);
        const uint16_t* src = pixels + size_t(j) * w;
        for (int k = 0; k < w; k++) dst[(x + k) & 0x3FF] = src[k];
        if (s.shadow) {
            // Runs of the row that do not wrap, each rebuilt from the 1x line just written.
            const int cols = std::min(w, 1024);
            int start = x & 0x3FF, left = cols;
            while (left > 0) {
                const int run = std::min(left, 1024 - start);
                shadow_rebuild_run(start, line, run);
                left -= run;
                start = 0;
            }
        }
        mark_line(line);
    }
}

void soft_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
    const uint16_t* vram = soft_state.vram;
    if (w <= 0 || h <= 0 || !out || !vram) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(out, vram, size_t(1024) * 512 * sizeof(uint16_t));
        return;
    }
    for (int i = 0; i < h; i++) {
        const uint16_t* line = vram_line(y + i);
        uint16_t* o = out + size_t(i) * w;
        if ((x & 0x3FF) + w <= 1024) {
            std::memcpy(o, line + (x & 0x3FF), sizeof(uint16_t) * w);
        } else {
            for (int j = 0; j < w; j++) o[j] = line[(x + j) & 0x3FF];
        }
    }
}
