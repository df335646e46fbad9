// Software rasterizer display readout and widescreen surfaces. A surface mirrors one display
// buffer (its key is the buffer's VRAM x) at W x scale by 512 x scale pixels; a 1x x maps to
// column scale x (x + margin + offset - key), so the buffer's own 4:3 picture starts `margin`
// pixels in and geometry left of it still has somewhere to land.
#include "runtime/gpu/soft_display.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/soft_rect_line.h"
#include "runtime/gte/ws_hud_class.h"

namespace {

// 15-bit pixel to 0xFFRRGGBB, each 5-bit channel widened as (c << 3) | (c >> 2).
inline uint32_t to_argb(uint32_t p) {
    // Red is the low channel here and ends up in bits 16-23; bit 15 is dropped. Repeating the top
    // bits stretches the range to both ends: 31 becomes 255, 16 becomes 132.
    uint32_t r = p & 0x1F, g = (p >> 5) & 0x1F, b = (p >> 10) & 0x1F;
    r = (r << 3) | (r >> 2);
    g = (g << 3) | (g >> 2);
    b = (b << 3) | (b >> 2);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

inline uint32_t* out_row(uint32_t* out, int pitch, int i) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(out) + std::ptrdiff_t(i) * pitch);
}

inline int wrap(int v, int m) {
    v %= m;
    return v < 0 ? v + m : v;
}

void convert_row(uint32_t* o, const uint16_t* src, int n) {
    for (int j = 0; j < n; j++) o[j] = to_argb(src[j]);
}

// The key's surface if one exists; never creates.
uint16_t* find_surface(int key) {
    const SoftRasterState& s = soft_state;
    if (s.wide_width <= 0) return nullptr;
    for (int i = 0; i < 4; i++)
        if (s.wide_buffers[i] && s.wide_keys[i] == key) return s.wide_buffers[i];
    return nullptr;
}

// Rows [first, last) of a surface covering 1x lines y .. y + h - 1.
void surface_rows(int y, int h, int* first, int* last) {
    // Rows outside the 512 lines are cut, not wrapped: at scale 2, y 500 and h 20 give rows 1000
    // to 1023. The range may come out empty with first above last, so callers loop on row < last.
    const int n = soft_state.scale;
    *first = std::max(0, n * y);
    *last = std::min(n * (y + h), 512 * n);
}

}  // namespace

void soft_wide_free_all() {
    SoftRasterState& s = soft_state;
    for (int i = 0; i < 4; i++) {
        delete[] s.wide_buffers[i];
        s.wide_buffers[i] = nullptr;
        s.wide_keys[i] = -1;
    }
    // The current pointer aliases one of the buffers just deleted, so it must not outlive them.
    s.wide_current = nullptr;
}

int soft_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    const uint16_t* vram = soft_state.vram;
    if (w <= 0 || h <= 0 || !out || !vram) return 0;
    const int x0 = x & 0x3FF;
    for (int i = 0; i < h; i++) {
        const uint16_t* line = vram + ((y + i) & 0x1FF) * 1024;
        uint32_t* o = out_row(out, pitch, i);
        if (x0 + w <= 1024) {
            convert_row(o, line + x0, w);
        } else {
            for (int j = 0; j < w; j++) o[j] = to_argb(line[(x + j) & 0x3FF]);
        }
    }
    return w * h;
}

int soft_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    const SoftRasterState& s = soft_state;
    const int n = s.scale;
    // Without a scaled image this hands out 1x pixels; the caller can tell from the count, w * h
    // instead of n * n * w * h.
    if (!s.shadow || n <= 1) return soft_render_display(out, pitch, x, y, w, h);
    if (w <= 0 || h <= 0 || !out) return 0;
    const int x0 = wrap(n * x, s.shadow_width);
    for (int i = 0; i < n * h; i++) {
        const uint16_t* line = s.shadow + size_t(wrap(n * y + i, s.shadow_height)) * s.shadow_width;
        uint32_t* o = out_row(out, pitch, i);
        if (x0 + n * w <= s.shadow_width) {
            convert_row(o, line + x0, n * w);
        } else {
            for (int j = 0; j < n * w; j++) o[j] = to_argb(line[(x0 + j) % s.shadow_width]);
        }
    }
    return n * h * n * w;
}

void soft_set_wide_mode(int width, int margin) {
    SoftRasterState& s = soft_state;
    if (width <= 0) {
        soft_wide_free_all();
        s.wide_width = 0;
        s.wide_margin = 0;
        return;
    }
    // The margin does not enter the buffer size, so the surfaces and their contents survive a
    // margin change.
    if (width == s.wide_width) {
        s.wide_margin = margin;
        return;
    }
    soft_wide_free_all();
    s.wide_width = width;
    s.wide_margin = margin;
}

void soft_set_wide_display(int on, int offset, int clip_left, int clip_right) {
    SoftRasterState& s = soft_state;
    // Switching off zeroes the offset and clips whatever the arguments say, so soft_wide_shift
    // falls back to margin minus key.
    const int o = on ? offset : 0, l = on ? clip_left : 0, r = on ? clip_right : 0;
    if (s.wide_display_on == on && s.wide_offset == o && s.wide_clip_left == l &&
        s.wide_clip_right == r)
        return;
    s.wide_display_on = on;
    s.wide_offset = o;
    s.wide_clip_left = l;
    s.wide_clip_right = r;
}

uint16_t* wide_surface_for_key(int key) {
    SoftRasterState& s = soft_state;
    if (s.wide_width <= 0) return nullptr;
    int free_slot = -1;
    for (int i = 0; i < 4; i++) {
        if (s.wide_buffers[i] && s.wide_keys[i] == key) return s.wide_buffers[i];
        if (!s.wide_buffers[i] && free_slot < 0) free_slot = i;
    }
    if (free_slot < 0) return nullptr;   // never evicted one by one
    // Sized with the scale of this moment, while the other functions derive their stride from the
    // current scale: surfaces have to be freed before the scale changes. size_t comes first to
    // keep the product out of int.
    const size_t count = size_t(s.wide_width) * s.scale * size_t(512) * s.scale;
    // The trailing () zeroes the pixels, and nothrow turns a failed allocation into a null return
    // with the slot still free.
    uint16_t* surface = new (std::nothrow) uint16_t[count]();
    if (!surface) return nullptr;
    s.wide_buffers[free_slot] = surface;
    s.wide_keys[free_slot] = key;
    return surface;
}

uint16_t* soft_add_wide_surface(int key) {
    // On failure the current surface becomes null, which stops soft_wide_draw_tile16, but the key
    // is recorded all the same.
    soft_state.wide_current = wide_surface_for_key(key);
    soft_state.wide_key = key;
    return soft_state.wide_current;
}

void soft_wide_reset() { soft_state.wide_current = nullptr; }

void soft_wide_fill(int key, int y, int h, uint16_t value) {
    uint16_t* surface = wide_surface_for_key(key);
    if (!surface) return;
    const size_t width = size_t(soft_state.scale) * soft_state.wide_width;
    int first, last;
    surface_rows(y, h, &first, &last);
    for (int row = first; row < last; row++) std::fill_n(surface + row * width, width, value);
}

void soft_wide_clear_margins(int key, int y, int h, uint16_t value, int flags) {
    uint16_t* surface = wide_surface_for_key(key);
    if (!surface) return;
    const int n = soft_state.scale;
    const int margin = n * soft_state.wide_margin, width = n * soft_state.wide_width;
    // Margins that meet or overlap would leave no picture between them, so nothing is cleared.
    // Width 426 with margin 53 at scale 2 passes: columns 0-105 and 746-851 are the margins.
    if (margin <= 0 || 2 * margin >= width) return;
    int first, last;
    surface_rows(y, h, &first, &last);
    for (int row = first; row < last; row++) {
        uint16_t* line = surface + size_t(row) * width;
        if (flags & 1) std::fill_n(line, margin, value);
        if (flags & 2) std::fill_n(line + width - margin, margin, value);
    }
}

int soft_render_wide_display(uint32_t* out, int pitch, int key, int y, int h) {
    const uint16_t* surface = find_surface(key);
    if (!surface || !out || h <= 0) return 0;
    const int n = soft_state.scale, width = n * soft_state.wide_width;
    for (int i = 0; i < n * h; i++) {
        const int row = std::clamp(n * y + i, 0, 512 * n - 1);
        convert_row(out_row(out, pitch, i), surface + size_t(row) * width, width);
    }
    return width * n * h;
}

int soft_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int key) {
    const uint16_t* surface = find_surface(key);
    const int n = soft_state.scale, width = n * soft_state.wide_width, height = 512 * n;
    if (!surface || !out || int64_t(capacity) < int64_t(width) * height) return 0;
    convert_row(out, surface, width * height);
    if (out_w) *out_w = width;
    if (out_h) *out_h = height;
    return width * height;
}

int soft_wide_width() { return soft_state.wide_width; }

int32_t soft_wide_shift() {
    const SoftRasterState& s = soft_state;
    // In 1x pixels: margin 53, no offset and key 320 put x 320 at column 53. The scale is applied
    // by the caller.
    return s.wide_margin + s.wide_offset - s.wide_key;
}

bool soft_wide_stretch_active() {
    const SoftRasterState& s = soft_state;
    // The margin test keeps soft_wide_stretch_x from dividing by a zero or negative inner width.
    return backdrop_stretch_on != 0 && s.wide_width > 0 && ws_classify_hud_packet() != 0 &&
           2 * s.wide_margin < s.wide_width;
}

int32_t soft_wide_stretch_x(int32_t x) {
    const SoftRasterState& s = soft_state;
    // Points move away from the centre of the 4:3 picture; a percentage below 1 selects the factor
    // that just fills the surface. Width 426, margin 53 and key 0 give centre 160 and factor 426 /
    // 320, so x 0 becomes -53 and x 320 becomes 373, which the shift of 53 moves to 0 and 426.
    const int inner = s.wide_width - 2 * s.wide_margin;
    const float centre = float(s.wide_key) + float(inner) * 0.5f;
    const float factor = backdrop_stretch_pct < 1 ? float(s.wide_width) / float(inner)
                                                  : float(backdrop_stretch_pct) / 100.0f;
    return int32_t(std::round((float(x) - centre) * factor + centre));
}

void soft_wide_draw_tile16(int top, int x, int y, int u, int v, int clut_x, int clut_y,
                           int texpage, uint32_t color, int blend_on, int blend_mode, int raw) {
    SoftRasterState& s = soft_state;
    if (!s.wide_current) return;
    // Cuts the 8-bit colour to 5-bit modulation channels; 0x80 becomes 16, which leaves texels as
    // they are because (16 * t) >> 4 is t. These fields are shared state and are not restored
    // afterwards.
    s.mod_r = uint8_t((color & 0xFF) >> 3);
    s.mod_g = uint8_t(((color >> 8) & 0xFF) >> 3);
    s.mod_b = uint8_t(((color >> 16) & 0xFF) >> 3);
    s.raw_texture = raw;
    s.blend_on = blend_on;
    s.blend_mode = blend_mode & 3;
    const int n = s.scale;
    // Clipping covers the full surface width but only the 240 lines from top, while y stays an
    // absolute line, not relative to top.
    RasterSurface surface = raster_surface_bounded(RasterSurface{
        s.wide_current, n * s.wide_width, 512 * n, n, 0, n * top, n * s.wide_width - 1,
        n * (top + 240) - 1, 0});
    raster_rect_textured(surface, n * (x + soft_wide_shift()), n * y, 16 * n, 16 * n, u, v, clut_x,
                         clut_y, texpage);
}
