// Software rasterizer state and set-up operations, and the "software" backend table.
#include "runtime/gpu/soft_raster_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/gpu/soft_display.h"
#include "runtime/gpu/soft_rect_line.h"
#include "runtime/gpu/soft_transfer.h"
#include "runtime/gpu/soft_triangle.h"
#include "runtime/gpu/vram_dirty.h"

namespace {

// Holds the rasterizer's single shared state and turns it into drawing targets. The setters store
// blend, mask, texture, precision and clip settings in soft_state. The surface functions then read
// it to describe the VRAM, shadow and wide targets, scaling the 1x draw area to each target's own
// pixels. Settings must therefore be in place before a surface is requested, since a RasterSurface
// is a snapshot and doesn't follow later changes. The table at the end exposes these operations,
// together with the draw and display ones, as one backend.
constexpr SoftRasterState power_on_state() {
    SoftRasterState s{};
    s.draw_right = 1023;
    s.draw_bottom = 511;
    s.mod_r = s.mod_g = s.mod_b = 16;
    // A zeroed key would read as a surface at VRAM x 0, so free entries need -1.
    for (int32_t& k : s.wide_keys) k = -1;
    s.scale = 1;
    s.shadow_width = 1024;
    s.shadow_height = 512;
    return s;
}

// The backend table's slot 34 has no result; the rasterizer's own operation returns the surface.
void add_wide_surface_slot(int key) { soft_add_wide_surface(key); }

}  // namespace

SoftRasterState soft_state = power_on_state();
// soft_raster_reset repeats these four initial values; change both places together.
uint32_t backdrop_stretch_on = 1;
int32_t backdrop_stretch_pct = 0;
int32_t backdrop_stretch_thresh = 0;
int32_t backdrop_stretch_mode = 0;

// Leaves scale, shadow, wide surfaces and the CPU-authoritative flag as they were;
// soft_raster_reset is what clears those. The image is only borrowed: nothing here frees it.
void soft_init(uint16_t* vram) {
    SoftRasterState& s = soft_state;
    s.vram = vram;
    s.draw_left = 0;
    s.draw_top = 0;
    s.draw_right = 1023;
    s.draw_bottom = 511;
    s.blend_on = 0;
    s.blend_mode = 0;
    s.mask_set = 0;
    s.mask_check = 0;
    s.tw_mask_x = s.tw_mask_y = s.tw_offset_x = s.tw_offset_y = 0;
    s.mod_r = s.mod_g = s.mod_b = 16;
    s.raw_texture = 0;
    s.filter_effective = 0;
    s.filter_requested = 0;
}

int soft_set_scale(int scale) {
    SoftRasterState& s = soft_state;
    // Both kinds of surface are sized by the old scale, so they go before it changes. Even setting
    // the same scale again discards their contents.
    delete[] s.shadow;
    s.shadow = nullptr;
    soft_wide_free_all();
    s.scale = std::clamp(scale, 1, 4);
    s.shadow_width = 1024;
    s.shadow_height = 512;
    if (s.scale >= 2) {
        // At scale 4 this is 4096 x 2048 = 8,388,608 pixels, or 16 MiB. The trailing () below
        // zeroes them, and nothrow yields null on failure instead of an exception.
        size_t count = size_t(1024 * s.scale) * size_t(512 * s.scale);
        s.shadow = new (std::nothrow) uint16_t[count]();
        if (s.shadow) {
            s.shadow_width = 1024 * s.scale;
            s.shadow_height = 512 * s.scale;
        } else {
            s.scale = 1;   // drawing goes on at 1x only
        }
    }
    return s.scale;
}

int soft_get_scale() { return soft_state.scale; }

int soft_set_texture_filter(int mode) {
    soft_state.filter_requested = mode != 0;
    // The request is kept apart from the effective value so that soft_set_cpu_auth can bring the
    // filter back when that mode ends.
    soft_state.filter_effective = (mode != 0 && !soft_state.cpu_auth) ? 1 : 0;
    return int(soft_state.filter_effective);
}

int soft_get_texture_filter() { return int(soft_state.filter_effective); }

void soft_set_blend(int on, int mode) {
    soft_state.blend_on = on;
    soft_state.blend_mode = mode & 3;
}

void soft_set_mask_bits(int set, int check) {
    soft_state.mask_set = set;
    soft_state.mask_check = check;
}

void soft_set_texture_window(uint32_t v) {
    // Four 5-bit fields from the low end up: 0x8421 gives 1 in each.
    soft_state.tw_mask_x = uint8_t(v & 0x1F);
    soft_state.tw_mask_y = uint8_t((v >> 5) & 0x1F);
    soft_state.tw_offset_x = uint8_t((v >> 10) & 0x1F);
    soft_state.tw_offset_y = uint8_t((v >> 15) & 0x1F);
}

void soft_set_modulation_color(int r, int g, int b, int raw) {
    // Eight bits drop to five, so 128 becomes 16, the neutral value, and 255 becomes 31.
    soft_state.mod_r = uint8_t((r & 0xFF) >> 3);
    soft_state.mod_g = uint8_t((g & 0xFF) >> 3);
    soft_state.mod_b = uint8_t((b & 0xFF) >> 3);
    soft_state.raw_texture = raw;
}

void soft_set_precise_xy(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                         int32_t y2) {
    SoftRasterState& s = soft_state;
    // The coordinates below are stored even when the flag ends up 0, so readers must test the flag
    // first.
    s.precise_xy_valid = (valid && !s.cpu_auth) ? 1 : 0;
    s.precise_x[0] = x0;
    s.precise_y[0] = y0;
    s.precise_x[1] = x1;
    s.precise_y[1] = y1;
    s.precise_x[2] = x2;
    s.precise_y[2] = y2;
}

void soft_set_precise_depth(int valid, float w0, float w1, float w2) {
    SoftRasterState& s = soft_state;
    // One weight that is zero, negative or NaN rules out all three.
    bool positive = w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
    s.precise_depth_valid = (valid && positive && !s.cpu_auth) ? 1 : 0;
    s.precise_w[0] = w0;
    s.precise_w[1] = w1;
    s.precise_w[2] = w2;
    if (valid && positive) s.perspective_triangles++;
}

void soft_set_draw_area(int x1, int y1, int x2, int y2) {
    // Each edge is clamped on its own, so left may still exceed right. Such an area is empty:
    // rect_clip then finds no columns.
    soft_state.draw_left = std::clamp(x1, 0, 1023);
    soft_state.draw_top = std::clamp(y1, 0, 511);
    soft_state.draw_right = std::clamp(x2, 0, 1023);
    soft_state.draw_bottom = std::clamp(y2, 0, 511);
}

void soft_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    *x1 = soft_state.draw_left;
    *y1 = soft_state.draw_top;
    *x2 = soft_state.draw_right;
    *y2 = soft_state.draw_bottom;
}

void soft_set_draw_offset(int, int) {}

// Swaps the image alone and keeps every drawing setting, unlike soft_init.
void soft_bind_vram(uint16_t* vram) { soft_state.vram = vram; }

uint32_t soft_set_cpu_auth(int flag) {
    SoftRasterState& s = soft_state;
    s.cpu_auth = flag != 0;
    s.filter_effective = s.cpu_auth ? 0 : uint32_t(s.filter_requested != 0);
    // Leaving the mode doesn't restore these flags; they stay 0 until the next precise call sets
    // them.
    if (s.cpu_auth) {
        s.precise_xy_valid = 0;
        s.precise_depth_valid = 0;
    }
    return s.filter_effective;
}

uint32_t soft_cpu_auth() { return soft_state.cpu_auth; }

// Clip rectangles never reach outside their surface.
RasterSurface raster_surface_bounded(RasterSurface r) {
    r.clip_left = std::max(r.clip_left, 0);
    r.clip_top = std::max(r.clip_top, 0);
    r.clip_right = std::min(r.clip_right, r.width - 1);
    r.clip_bottom = std::min(r.clip_bottom, r.height - 1);
    return r;
}

RasterSurface soft_vram_surface() {
    const SoftRasterState& s = soft_state;
    return RasterSurface{s.vram, 1024, 512, 1, s.draw_left, s.draw_top, s.draw_right,
                         s.draw_bottom, gpu_vram_dirty_tracking_on()};
}

RasterSurface soft_shadow_surface() {
    const SoftRasterState& s = soft_state;
    int n = s.scale;
    // The right and bottom edges are inclusive, so they must reach the last target pixel of their
    // 1x pixel: at scale 2, right 319 becomes 639, while left 10 becomes 20.
    return RasterSurface{s.shadow, s.shadow_width, s.shadow_height, n, n * s.draw_left,
                         n * s.draw_top, n * s.draw_right + n - 1, n * s.draw_bottom + n - 1, 0};
}

RasterSurface soft_wide_surface() {
    const SoftRasterState& s = soft_state;
    int n = s.scale;
    // wide_clip_right is an inset from the right edge, not a coordinate: with scale 2, width 400
    // and inset 10, the last column is 2 * 390 - 1 = 779.
    return raster_surface_bounded(RasterSurface{s.wide_current, n * s.wide_width, n * 512, n,
                                 n * s.wide_clip_left, n * s.draw_top,
                                 n * (s.wide_width - s.wide_clip_right) - 1,
                                 n * s.draw_bottom + n - 1, 0});
}

void soft_raster_reset() {
    // Free first: the assignment below overwrites the only pointers to these buffers.
    delete[] soft_state.shadow;
    soft_state.shadow = nullptr;
    soft_wide_free_all();
    soft_state = power_on_state();
    backdrop_stretch_on = 1;
    backdrop_stretch_pct = 0;
    backdrop_stretch_thresh = 0;
    backdrop_stretch_mode = 0;
}

// Entries are matched by position, so their order must follow RenderBackendOps. Callers have to
// test the null slots before calling through them.
const RenderBackendOps soft_backend_ops = {
    "software",
    soft_init,
    soft_set_scale,
    soft_get_scale,
    soft_set_texture_filter,
    soft_get_texture_filter,
    soft_set_blend,
    soft_set_mask_bits,
    soft_set_texture_window,
    soft_set_modulation_color,
    soft_set_precise_xy,
    soft_set_precise_depth,
    nullptr,   // set_dither: this backend never dithers
    soft_fill_rect,
    soft_copy_rect,
    soft_draw_triangle_flat,
    soft_draw_triangle_gouraud,
    soft_draw_triangle_textured,
    soft_draw_triangle_textured_gouraud,
    soft_draw_rect_flat,
    soft_draw_rect_textured,
    soft_draw_rect_textured_ex,
    soft_draw_line_flat,
    soft_draw_line_gouraud,
    soft_render_display,
    soft_render_display_hires,
    soft_poke,
    soft_vram_read,
    soft_upload,
    soft_vram_transfer_out,
    soft_set_draw_area,
    soft_get_draw_area,
    soft_set_draw_offset,
    soft_set_wide_mode,
    soft_set_wide_display,
    add_wide_surface_slot,
    soft_wide_reset,
    soft_wide_fill,
    soft_wide_clear_margins,
    soft_render_wide_display,
    soft_wide_dump_full,
    nullptr,   // set_precise_aux
    nullptr,   // hd_texture_event
    nullptr,   // hd_upload
};
