// GPU-side renderer wrappers: each calls its slot in the active instance, testing the optional
// ones, and tells texture replacement what the call overwrote, uploaded or sampled.
#include "runtime/gpu/backend.h"

#include <algorithm>

#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/renderer_hooks.h"
#include "runtime/gpu/texpack_ops.h"

// Every call goes through the table g_render_ops points to, which starts as the software backend.
// Setters for blend, texture window and precise depth also mirror their value into ws, because the
// later texture reports need it. A textured draw first notes the texels it will sample, then
// draws, then reports the area it overwrote, clipped to the drawing area. Reports go to the
// backend's hd_texture_event slot when it has one, otherwise straight to g_texpack_ops. State must
// therefore be set before the draw it belongs to, and precise depth lasts for one triangle only.
const RenderBackendOps* g_render_ops = &soft_backend_ops;
int g_render_type = 0;
// Null while no texture-replacement session is attached. The reports below call through it without
// a test of their own, so texpack_tracking_on and texpack_dumps_on must be true only while it is
// set, at least when hd_texture_event is absent.
const TexpackOps* g_texpack_ops = nullptr;
void (*g_texpack_bind_vram)(uint16_t* image) = nullptr;

void texpack_bind_vram_attach(void (*bind)(uint16_t* image)) { g_texpack_bind_vram = bind; }

// Test answers for primitive preparation, all off unless a test sets them; the GL side reads them.
GlSeamAnswers gl_seam = {0, 0, nullptr};
void gl_seam_reset() { gl_seam = GlSeamAnswers{0, 0, nullptr}; }

namespace {

// The few pieces of draw state the texture reports need (emulation thread only).
struct WrapperState {
    // Handed on exactly as the setter received it; nothing here decodes it.
    uint32_t texture_window;
    int32_t semi_transparent;
    int32_t precise_depth_valid;   // the next triangle carries three positive depths
};
WrapperState ws{};

// Kind 0..4 of slot 41 or, without that slot, the direct texture-replacement note.
void report_write(int x, int y, int w, int h) {
    // The backend's own slot wins over the direct note, so one write is reported by one route, not
    // both.
    if (!texpack_tracking_on()) return;
    if (g_render_ops->hd_texture_event) g_render_ops->hd_texture_event(0, x, y, w, h, 0, 0);
    else g_texpack_ops->note_write(x, y, w, h);
}

// An inclusive rectangle of drawing coordinates, clipped to the drawing area. The GPU hands
// the wrappers coordinates that already include the drawing offset, so it is not added again.
void report_drawn(int x0, int y0, int x1, int y1) {
    // Tested again in report_write, but asking here first spares the drawing-area query when
    // nobody is listening.
    if (!texpack_tracking_on()) return;
    int ax1 = 0, ay1 = 0, ax2 = 0, ay2 = 0;
    g_render_ops->get_draw_area(&ax1, &ay1, &ax2, &ay2);
    // Both ends are inclusive. With an area of 0..319, a span of -10..20 becomes 0..20 and is
    // reported 21 wide.
    if (x0 < ax1) x0 = ax1;
    if (x1 > ax2) x1 = ax2;
    if (y0 < ay1) y0 = ay1;
    if (y1 > ay2) y1 = ay2;
    // A shape wholly outside leaves its ends crossed: 330..340 against 0..319 becomes 330..319,
    // and nothing is reported.
    if (x1 < x0 || y1 < y0) return;
    report_write(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// Reports the bounding box, so the area can include pixels the triangle did not touch.
void report_triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
    const int lx = std::min(x0, std::min(x1, x2)), hx = std::max(x0, std::max(x1, x2));
    const int ly = std::min(y0, std::min(y1, y2)), hy = std::max(y0, std::max(y1, y2));
    report_drawn(lx, ly, hx, hy);
}

void report_rect(int x, int y, int w, int h) {
    // Turns a size into an inclusive end: x = 10 with w = 4 gives 10..13. An empty or negative
    // size would give a reversed span, so it is dropped here.
    if (w > 0 && h > 0) report_drawn(x, y, x + w - 1, y + h - 1);
}

// Texel rows and columns in different 256-texel blocks (or a negative one) sample the whole
// block range; otherwise each keeps its low 8 bits.
void block_rule(int32_t& lo, int32_t& hi) {
    // The XOR exceeds 255 exactly when the ends differ above bit 7. 250..260 straddles two blocks
    // and becomes 0..255, while 260..270 stays in one block and becomes 4..14. The unsigned casts
    // make a negative end paired with a non-negative one count as different blocks; two negatives
    // in one block, such as -5..-1, are masked to 251..255.
    if ((uint32_t(hi) ^ uint32_t(lo)) > 255u) {
        lo = 0;
        hi = 255;
    } else {
        lo &= 255;
        hi &= 255;
    }
}

// With backend type 1 these wrappers record no sampling, whatever the dump setting.
bool sampling_tracked() { return g_render_type != 1 && texpack_dumps_on(); }

// Takes inclusive bounds, already trimmed by rect_axis or tri_axis. The texture window and blend
// flag come from ws, so they are those in force at the draw. TexelRect wants both minimums before
// both maximums, unlike the parameters here, which are paired by axis.
void note_sampled(int32_t u0, int32_t u1, int32_t v0, int32_t v1, int clut_x, int clut_y, int page) {
    block_rule(u0, u1);
    block_rule(v0, v1);
    g_texpack_ops->note_sampled_region(page, clut_x, clut_y, TexelRect{u0, v0, u1, v1},
                                       ws.texture_window, ws.semi_transparent);
}

// One axis of a rectangle from its start to its end texel: the end itself is never sampled.
void rect_axis(int32_t start, int32_t end, int32_t& lo, int32_t& hi) {
    // Examples: 0 to 16 gives 0..15, and the mirrored 15 to -1 also gives 0..15. Equal ends keep
    // their single texel.
    lo = std::min(start, end);
    hi = std::max(start, end);
    const int32_t d = end - start;
    if (d > 0) hi -= 1;
    if (d < 0 && hi > lo) lo += 1;
}

void track_rect(int su, int sv, int eu, int ev, int clut_x, int clut_y, int page) {
    if (!sampling_tracked()) return;
    int32_t u0, u1, v0, v1;
    rect_axis(su, eu, u0, u1);
    rect_axis(sv, ev, v0, v1);
    note_sampled(u0, u1, v0, v1, clut_x, clut_y, page);
}

// The one screen-axis gradient of a texture coordinate when the other axis carries none, 0
// otherwise (integer form of the plane through the three vertices).
int32_t axis_gradient(const int32_t x[3], const int32_t y[3], const int32_t t[3]) {
    // The result is the gradient multiplied by the triangle's signed doubled area, left undivided
    // because callers use only its sign. For vertices (0,0), (10,0), (0,10) with t = 0, 10, 0: f =
    // 0, g = -100, h = 0, so the result is 100, t rising along x.
    const int32_t f = t[2] * (y[0] - y[1]);
    const int32_t g = t[0] * (y[2] - y[1]) + t[1] * (y[0] - y[2]);
    const int32_t h = t[1] * (x[0] - x[2]) + t[0] * (x[2] - x[1]) + t[2] * (x[1] - x[0]);
    // f equal to g means t does not change along x, which leaves h, the change along y. That is 0
    // too when t is constant.
    if (f == g) return h;
    return h != 0 ? 0 : f - g;
}

// The sign of d tells which extreme is the exclusive end: with texels 0..16, a positive d gives
// 0..15 and a negative one 1..16. A d of 0 (mixed gradient, no area or precise depth) keeps the
// full bounds. The hi > lo tests keep a one-texel span from turning inside out.
void tri_axis(const int32_t t[3], int32_t d, int32_t& lo, int32_t& hi) {
    lo = std::min(t[0], std::min(t[1], t[2]));
    hi = std::max(t[0], std::max(t[1], t[2]));
    if (d > 0 && hi > lo) hi -= 1;
    if (d < 0 && hi > lo) lo += 1;
}

void track_triangle(const int32_t x[3], const int32_t y[3], const int32_t u[3], const int32_t v[3],
                    int clut_x, int clut_y, int page) {
    if (!sampling_tracked()) return;
    int32_t du = 0, dv = 0;
    if (!ws.precise_depth_valid) {
        // A precision-geometry triangle may be drawn in perspective: keep its plain bounds.
        const int32_t area = (y[2] - y[0]) * (x[1] - x[0]) + (x[0] - x[2]) * (y[1] - y[0]);
        // A triangle without area has no usable gradient, so both stay 0 and the bounds are left
        // untrimmed.
        if (area != 0) {
            du = axis_gradient(x, y, u);
            dv = axis_gradient(x, y, v);
            // The gradients carry the sign of the area, so reversed winding would trim the wrong
            // end. Swapping the last two vertices of the example at axis_gradient gives area -100
            // and result -100, negated here back to 100.
            if (area < 0) {
                du = -du;
                dv = -dv;
            }
        }
    }
    int32_t u0, u1, v0, v1;
    tri_axis(u, du, u0, u1);
    tri_axis(v, dv, v0, v1);
    note_sampled(u0, u1, v0, v1, clut_x, clut_y, page);
}

}  // namespace

int renderer_active_type() { return g_render_type; }

// Only the selection and the mirrored state are reset. The texture-replacement session stays
// attached, and no backend slot is called.
void renderer_backend_reset() {
    g_render_ops = &soft_backend_ops;
    g_render_type = 0;
    ws = WrapperState{};
}

void renderer_init(uint16_t* vram) {
    if (g_texpack_ops) g_texpack_ops->bind_vram(vram);
    else if (g_texpack_bind_vram) g_texpack_bind_vram(vram);   // no session yet: one opened later reads this image
    g_render_ops->init(vram);
    // The mirror starts from zero again, so a texture window or blend set before this call no
    // longer reaches the sampling reports.
    ws = WrapperState{};
}

// Slots called without a test, like this one, must be filled in by every backend; only the tested
// ones may be null.
int renderer_set_scale(int scale) { return g_render_ops->set_scale(scale); }
int renderer_get_scale() { return g_render_ops->get_scale(); }
int renderer_set_texture_filter(int mode) { return g_render_ops->texture_filter(mode); }
int renderer_get_texture_filter() { return g_render_ops->get_texture_filter(); }

void renderer_set_blend(int semi_transparent, int mode) {
    g_render_ops->set_blend(semi_transparent, mode);
    ws.semi_transparent = semi_transparent;
}
void renderer_set_mask_bits(int set_mask, int check_mask) {
    g_render_ops->set_mask_bits(set_mask, check_mask);
}
void renderer_set_texture_window(uint32_t window) {
    g_render_ops->set_texture_window(window);
    ws.texture_window = window;
}
void renderer_set_modulation_color(int r, int g, int b, int attr) {
    g_render_ops->set_modulation_color(r, g, b, attr);
}
void renderer_set_precise_xy(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2) {
    if (g_render_ops->set_precise_xy) g_render_ops->set_precise_xy(valid, x0, y0, x1, y1, x2, y2);
}
void renderer_set_precise_depth(int valid, float z0, float z1, float z2) {
    // Stricter than what the backend receives: one zero, negative or NaN depth clears the flag,
    // while the slot still gets the caller's valid unchanged. The flag is kept even if the backend
    // lacks the slot.
    ws.precise_depth_valid = valid && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f;
    if (g_render_ops->set_precise_depth) g_render_ops->set_precise_depth(valid, z0, z1, z2);
}
void renderer_set_precise_aux(int valid, float a, float b, float c) {
    if (g_render_ops->set_precise_aux) g_render_ops->set_precise_aux(valid, a, b, c);
}
void renderer_set_dither(int on) {
    if (g_render_ops->set_dither) g_render_ops->set_dither(on);
}

void renderer_fill(int x, int y, int w, int h, uint16_t color) {
    g_render_ops->fill(x, y, w, h, color);
    report_write(x, y, w, h);   // a fill ignores the drawing area, so its report does too
}

// Tracking needs a call on each side of the copy. The event slot takes the destination first and
// the source last, whereas note_copy_begin takes the source first.
void renderer_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (!texpack_tracking_on()) {
        g_render_ops->copy(sx, sy, dx, dy, w, h);
    } else if (g_render_ops->hd_texture_event) {
        g_render_ops->hd_texture_event(3, dx, dy, w, h, sx, sy);
        g_render_ops->copy(sx, sy, dx, dy, w, h);
        g_render_ops->hd_texture_event(4, 0, 0, 0, 0, 0, 0);
    } else {
        g_texpack_ops->note_copy_begin(sx, sy, dx, dy, w, h);
        g_render_ops->copy(sx, sy, dx, dy, w, h);
        g_texpack_ops->note_copy_end();
    }
}

void renderer_draw_triangle_flat(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color) {
    g_render_ops->draw_triangle_flat(x0, y0, x1, y1, x2, y2, color);
    report_triangle(x0, y0, x1, y1, x2, y2);
    // Every triangle wrapper consumes the depth flag, untextured ones included, so it cannot leak
    // into a later triangle. Rectangles and lines leave it alone.
    ws.precise_depth_valid = 0;
}
void renderer_draw_triangle_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1,
                                    int x2, int y2, uint16_t c2) {
    g_render_ops->draw_triangle_gouraud(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    report_triangle(x0, y0, x1, y1, x2, y2);
    ws.precise_depth_valid = 0;
}
void renderer_draw_triangle_textured(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                     int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                                     int page) {
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    // Must run before the flag is cleared below, since it decides whether the texel bounds may be
    // trimmed. It also puts the sampling note ahead of the report of what this triangle
    // overwrites.
    track_triangle(x, y, u, v, clut_x, clut_y, page);
    g_render_ops->draw_triangle_textured(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x,
                                         clut_y, page);
    report_triangle(x0, y0, x1, y1, x2, y2);
    ws.precise_depth_valid = 0;
}
void renderer_draw_triangle_textured_gouraud(int x0, int y0, int u0, int v0, uint32_t c0, int x1,
                                             int y1, int u1, int v1, uint32_t c1, int x2, int y2,
                                             int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                             int page, int raw) {
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    track_triangle(x, y, u, v, clut_x, clut_y, page);
    g_render_ops->draw_triangle_textured_gouraud(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2,
                                                 v2, c2, clut_x, clut_y, page, raw);
    report_triangle(x0, y0, x1, y1, x2, y2);
    ws.precise_depth_valid = 0;
}
void renderer_draw_rect_flat(int x, int y, int w, int h, uint16_t color) {
    g_render_ops->draw_rect_flat(x, y, w, h, color);
    report_rect(x, y, w, h);
}
void renderer_draw_rect_textured(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                                 int page) {
    // One texel per pixel, with u + w as the exclusive end: u = 0, w = 16 samples 0..15, but u =
    // 250, w = 16 ends at 265, crosses a block and is noted as 0..255.
    track_rect(u, v, u + w, v + h, clut_x, clut_y, page);
    g_render_ops->draw_rect_textured(x, y, w, h, u, v, clut_x, clut_y, page);
    report_rect(x, y, w, h);
}
void renderer_draw_rect_textured_ex(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                    int clut_x, int clut_y, int page) {
    // The end texels come from the caller, so u1 below u0 or v1 below v0 is a mirrored axis, which
    // rect_axis handles.
    track_rect(u0, v0, u1, v1, clut_x, clut_y, page);
    g_render_ops->draw_rect_textured_ex(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
    report_rect(x, y, w, h);
}
void renderer_draw_line_flat(int x0, int y0, int x1, int y1, uint16_t color) {
    g_render_ops->draw_line_flat(x0, y0, x1, y1, color);
    // The endpoints may come in either order, so they are sorted into a box that includes both.
    report_drawn(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}
void renderer_draw_line_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    g_render_ops->draw_line_gouraud(x0, y0, c0, x1, y1, c1);
    report_drawn(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

int renderer_render_display(uint32_t* dst, int stride_bytes, int x, int y, int w, int h) {
    return g_render_ops->render_display(dst, stride_bytes, x, y, w, h);
}
int renderer_render_display_hires(uint32_t* dst, int stride_bytes, int x, int y, int w, int h) {
    return g_render_ops->render_display_hires(dst, stride_bytes, x, y, w, h);
}
void renderer_poke(int x, int y, uint16_t pixel) {
    g_render_ops->poke(x, y, pixel);
    // Bypasses the drawing-area clip, as a fill does.
    report_write(x, y, 1, 1);
}
uint16_t renderer_vram_read(int x, int y) { return g_render_ops->vram_read(x, y); }

void renderer_begin_vram_write(int x, int y, int w, int h) {
    // Opens the upload bracket whether or not tracking is on; renderer_upload or
    // renderer_hd_upload(0) closes it.
    if (g_render_ops->hd_upload) g_render_ops->hd_upload(1);
    if (!texpack_tracking_on()) return;
    if (g_render_ops->hd_texture_event) g_render_ops->hd_texture_event(2, x, y, w, h, 0, 0);
    else g_texpack_ops->note_write_begin(x, y, w, h);
}

// Leaves an open upload bracket open, unlike renderer_upload. The event slot gets only the
// rectangle; the pixels are passed on just by the direct note.
void renderer_upload_snapshot(int x, int y, int w, int h, const uint16_t* pixels) {
    g_render_ops->upload(x, y, w, h, pixels);
    if (!texpack_tracking_on()) return;
    if (g_render_ops->hd_texture_event) g_render_ops->hd_texture_event(1, x, y, w, h, 0, 0);
    else g_texpack_ops->note_upload(x, y, w, h, pixels);
}

void renderer_upload(int x, int y, int w, int h, const uint16_t* pixels) {
    renderer_upload_snapshot(x, y, w, h, pixels);
    if (g_render_ops->hd_upload) g_render_ops->hd_upload(0);   // closed with tracking off too
}

void renderer_hd_upload(int begin) {
    // Any nonzero begin is passed on as 1.
    if (g_render_ops->hd_upload) g_render_ops->hd_upload(begin != 0);
}
void renderer_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    g_render_ops->vram_transfer_out(x, y, w, h, dst);
}
void renderer_set_draw_area(int x1, int y1, int x2, int y2) {
    g_render_ops->set_draw_area(x1, y1, x2, y2);
}
void renderer_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    g_render_ops->get_draw_area(x1, y1, x2, y2);
}
void renderer_set_draw_offset(int x, int y) { g_render_ops->set_draw_offset(x, y); }

void renderer_set_wide_mode(int width, int margin) {
    // Wide-screen slots are optional: without them the setters and clears do nothing.
    if (g_render_ops->set_wide_mode) g_render_ops->set_wide_mode(width, margin);
}
void renderer_set_wide_display(int on, int shift, int left_inset, int right_inset) {
    if (g_render_ops->set_wide_display) g_render_ops->set_wide_display(on, shift, left_inset, right_inset);
}
void renderer_add_wide_surface(int x) {
    if (g_render_ops->add_wide_surface) g_render_ops->add_wide_surface(x);
}
void renderer_wide_reset() {
    if (g_render_ops->wide_reset) g_render_ops->wide_reset();
}
void renderer_wide_fill(int x, int y, int rows, uint16_t color) {
    if (g_render_ops->wide_fill) g_render_ops->wide_fill(x, y, rows, color);
}
void renderer_wide_clear_margins(int x, int y, int rows, uint16_t color, int sides) {
    if (g_render_ops->wide_clear_margins) g_render_ops->wide_clear_margins(x, y, rows, color, sides);
}
// Lets a caller tell a missing wide display from a render call that returned 0.
int renderer_has_wide_display() { return g_render_ops->render_wide_display ? 1 : 0; }
int renderer_render_wide_display(uint32_t* dst, int stride_bytes, int x, int y, int rows) {
    return g_render_ops->render_wide_display ? g_render_ops->render_wide_display(dst, stride_bytes, x, y, rows) : 0;
}
int renderer_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int x) {
    // Without the slot this returns 0 and leaves dst, out_w and out_h unwritten.
    return g_render_ops->wide_dump_full ? g_render_ops->wide_dump_full(dst, capacity, out_w, out_h, x) : 0;
}
