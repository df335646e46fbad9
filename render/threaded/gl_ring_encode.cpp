// The threaded instance of the OpenGL backend table. Each slot either encodes a ring record for
// the render thread or, when it returns something or must see finished VRAM, syncs and runs the
// direct instance's slot here. A record the ring refuses is never lost: the encoder syncs and
// runs the operation directly, and counts it.
#include <algorithm>
#include <cstring>

#include "render/gl/gl_coherence.h"
#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/texpack_ops.h"
#include "runtime/gte/ws_hud_class.h"
#include "render/textures/texpack_session.h"

namespace {

const RenderBackendOps& D() { return *gl_direct_backend_ops(); }

// Negative values keep their two's-complement bits, so -1 travels as 0xFFFFFFFF and a cast back to
// int on the other side restores it.
uint32_t w(int v) { return uint32_t(v); }
// Floats travel as raw bits, not as converted numbers: 1.0f becomes 0x3F800000. A plain cast would
// give 1 and lose every fraction.
uint32_t f(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// Queue the record, or run `direct` after a sync when the ring refuses it. Drawing records carry
// the widescreen site tag of the packet being drawn.
template <typename Direct>
void queue_record(int16_t op, bool drawing, std::initializer_list<uint32_t> words, Direct direct) {
    // With queueing off the operation runs at once on this thread; no record is attempted and
    // nothing is counted as refused.
    if (!gl_should_queue()) {
        direct();
        return;
    }
    // The tag is worked out only for drawing records, because gl_ring_site_tag may have to
    // classify the current packet; state changes carry 0.
    const int16_t tag = drawing ? gl_ring_site_tag() : 0;
    if (gl_ring_put(op, tag, words.begin(), int(words.size()))) return;
    gl_threaded.refused_direct++;
    // The sync must come before the direct call: it puts the context and the finished VRAM on this
    // thread, so this operation lands after the records queued before it. The callers' lambdas
    // capture their arguments by reference, which holds because `direct` is run before this
    // function returns and is not stored.
    gl_sync("ring_refused");
    direct();
}

// For state changes and VRAM operations, whose records need no site tag.
template <typename Direct>
void queue_or_run(int16_t op, std::initializer_list<uint32_t> words, Direct direct) {
    queue_record(op, false, words, direct);
}

// For primitives: the record also carries the site tag of the packet that is current at the time
// of encoding, since the render thread runs it later.
template <typename Direct>
void queue_draw(int16_t op, std::initializer_list<uint32_t> words, Direct direct) {
    queue_record(op, true, words, direct);
}

// The widescreen engine classifies HUD packets (the classification mode's default); the mode's
// setting belongs to the native widescreen surfaces.
bool hud_classification_on() { return true; }

// A surface fits when the GPU's largest dimension takes it at the larger of the scales.
bool wide_surface_fits() {
    const GlRendererState& s = gl_state;
    // A limit of zero or less counts as unknown and refuses nothing.
    if (s.gpu_max_dim <= 0) return true;
    // Both the width and the 512 VRAM lines have to fit at this scale. At scale 8 a 640-wide
    // surface needs 5120 by 4096, so a limit of 4096 refuses it on width alone. The products are
    // 64-bit so that they cannot overflow an int.
    const int64_t scale = std::max<int64_t>(gl_threaded.copies.scale, s.dynres_levels);
    return int64_t(s.gpu_max_dim) >= int64_t(gl_threaded.copies.wide_width) * scale &&
           int64_t(s.gpu_max_dim) >= 512 * scale;
}

// Tracks x among the four surface places; true when it is (or now is) tracked.
bool track_wide_x(int x) {
    GlProducerCopies& c = gl_threaded.copies;
    // An x that already has a place is accepted before the size test, so repeating it takes no
    // second place.
    for (int v : c.wide_x)
        if (v == x) return true;
    // Only a new x has to pass the size test.
    if (!wide_surface_fits()) return false;
    // The first free place is taken. With all four in use the new x is turned away and no older
    // surface is evicted.
    for (int& v : c.wide_x)
        if (v == -1) {
            v = x;
            return true;
        }
    return false;
}

// ---- Slots that sync and run the direct instance here ------------------------------------

int t_set_scale(int scale) {
    gl_sync("set_scale");
    const int r = D().set_scale(scale);
    // The copy is taken from the live state after the call, not from the argument, so get_scale
    // reports what the renderer really holds. Until GL is ready the previous copy stays.
    gl_threaded.copies.scale = gl_state.gl_ready ? gl_state.internal_scale : gl_threaded.copies.scale;
    return r;
}
int t_texture_filter(int mode) {
    gl_sync("texture_filter");
    return D().texture_filter(mode);
}
int t_render_display(uint32_t* dst, int stride, int x, int y, int ww, int h) {
    // The pixels have to be in dst when the call returns, so this cannot become a record.
    gl_sync("render_display");
    return D().render_display(dst, stride, x, y, ww, h);
}
int t_render_display_hires(uint32_t* dst, int stride, int x, int y, int ww, int h) {
    gl_sync("render_display_hires");
    return D().render_display_hires(dst, stride, x, y, ww, h);
}
uint16_t t_vram_read(int x, int y) {
    // While this thread already holds the context gl_sync returns at once, so a run of reads waits
    // for the render thread on the first one and not again until the context is handed back.
    gl_sync("vram_read");
    return D().vram_read(x, y);
}
void t_vram_transfer_out(int x, int y, int ww, int h, uint16_t* dst) {
    gl_sync("vram_transfer_out");
    D().vram_transfer_out(x, y, ww, h, dst);
}
int t_render_wide_display(uint32_t* dst, int stride, int x, int y, int rows) {
    gl_sync("render_wide_display");
    // The wide slots of the direct table may be null; the caller then gets 0 and dst is left
    // untouched.
    return D().render_wide_display ? D().render_wide_display(dst, stride, x, y, rows) : 0;
}
int t_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int x) {
    gl_sync("wide_dump_full");
    return D().wide_dump_full ? D().wide_dump_full(dst, capacity, out_w, out_h, x) : 0;
}

// ---- Queries answered without a sync --------------------------------------------------------

bool use_copies() {
    // The copies count only while the render thread owns the state. On the render thread itself,
    // or while this thread holds the context, the live state is the current one and is read
    // instead.
    return gl_threaded.on && !render_thread_is_current() && !render_thread_context_held();
}
int t_get_scale() { return use_copies() ? gl_threaded.copies.scale : D().get_scale(); }
// No ring opcode changes the filter and t_texture_filter applies its change after a sync, so no
// change can be waiting in the ring and the live value can be read directly.
int t_get_texture_filter() { return gl_state.texture_filter; }
void t_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (!use_copies()) {
        soft_get_draw_area(x1, y1, x2, y2);
        return;
    }
    // This is the area last queued, which the render thread may not have reached yet; the caller
    // sees its own latest setting without waiting.
    const GlProducerCopies& c = gl_threaded.copies;
    *x1 = c.area[0], *y1 = c.area[1], *x2 = c.area[2], *y2 = c.area[3];
}

// ---- Queued slots ---------------------------------------------------------------------------

void t_set_blend(int on, int mode) {
    queue_or_run(RC_SET_BLEND, {w(on), w(mode)}, [&] { D().set_blend(on, mode); });
}
void t_set_mask_bits(int set, int check) {
    queue_or_run(RC_SET_MASK_BITS, {w(set), w(check)}, [&] { D().set_mask_bits(set, check); });
}
void t_set_texture_window(uint32_t v) {
    queue_or_run(RC_SET_TEXTURE_WINDOW, {v}, [&] { D().set_texture_window(v); });
}
void t_set_modulation_color(int r, int g, int b, int attr) {
    queue_or_run(RC_SET_MODULATION_COLOR, {w(r), w(g), w(b), w(attr)},
                 [&] { D().set_modulation_color(r, g, b, attr); });
}
void t_set_precise_xy(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    queue_or_run(RC_SET_PRECISE_XY, {w(valid), w(x0), w(y0), w(x1), w(y1), w(x2), w(y2)},
                 [&] { D().set_precise_xy(valid, x0, y0, x1, y1, x2, y2); });
}
void t_set_precise_depth(int valid, float z0, float z1, float z2) {
    queue_or_run(RC_SET_PRECISE_DEPTH, {w(valid), f(z0), f(z1), f(z2)},
                 [&] { D().set_precise_depth(valid, z0, z1, z2); });
}
void t_set_precise_aux(int valid, float a, float b, float c) {
    queue_or_run(RC_SET_PRECISE_AUX, {w(valid), f(a), f(b), f(c)}, [&] { D().set_precise_aux(valid, a, b, c); });
}
void t_set_dither(int on) {
    // The record carries a plain 0 or 1, whatever nonzero value the caller used.
    queue_or_run(RC_SET_DITHER, {w(on != 0)}, [&] { D().set_dither(on); });
}
void t_fill(int x, int y, int ww, int h, uint16_t c) {
    queue_or_run(RC_FILL, {w(x), w(y), w(ww), w(h), c}, [&] { D().fill(x, y, ww, h, c); });
}
void t_copy(int sx, int sy, int dx, int dy, int ww, int h) {
    queue_or_run(RC_COPY, {w(sx), w(sy), w(dx), w(dy), w(ww), w(h)}, [&] { D().copy(sx, sy, dx, dy, ww, h); });
}
void t_tri_flat(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    queue_draw(RC_DRAW_TRIANGLE_FLAT, {w(x0), w(y0), w(x1), w(y1), w(x2), w(y2), c},
               [&] { D().draw_triangle_flat(x0, y0, x1, y1, x2, y2, c); });
}
void t_tri_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    queue_draw(RC_DRAW_TRIANGLE_GOURAUD, {w(x0), w(y0), c0, w(x1), w(y1), c1, w(x2), w(y2), c2},
               [&] { D().draw_triangle_gouraud(x0, y0, c0, x1, y1, c1, x2, y2, c2); });
}
void t_tri_textured(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,
                    int cx, int cy, int page) {
    // Vertex and texture coordinates keep their sign through w(), while cx, cy and page are cut to
    // their low 16 bits, leaving the upper half of those words zero. The word order is the
    // record's layout, so a change here needs the same change where the record is decoded.
    queue_draw(RC_DRAW_TRIANGLE_TEXTURED,
               {w(x0), w(y0), w(u0), w(v0), w(x1), w(y1), w(u1), w(v1), w(x2), w(y2), w(u2), w(v2),
                uint16_t(cx), uint16_t(cy), uint16_t(page)},
               [&] { D().draw_triangle_textured(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page); });
}
void t_tri_textured_gouraud(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1, uint32_t c1,
                            int x2, int y2, int u2, int v2, uint32_t c2, int cx, int cy, int page, int raw) {
    // Fifteen vertex words come first, five for each corner with the 32-bit colour last, then cx,
    // cy, page and raw.
    queue_draw(RC_DRAW_TRIANGLE_TEXTURED_GOURAUD,
               {w(x0), w(y0), w(u0), w(v0), c0, w(x1), w(y1), w(u1), w(v1), c1, w(x2), w(y2), w(u2), w(v2), c2,
                uint16_t(cx), uint16_t(cy), uint16_t(page), w(raw)},
               [&] {
                   D().draw_triangle_textured_gouraud(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                                      cx, cy, page, raw);
               });
}
void t_rect_flat(int x, int y, int ww, int h, uint16_t c) {
    queue_draw(RC_DRAW_RECT_FLAT, {w(x), w(y), w(ww), w(h), c}, [&] { D().draw_rect_flat(x, y, ww, h, c); });
}
void t_rect_textured(int x, int y, int ww, int h, int u, int v, int cx, int cy, int page) {
    queue_draw(RC_DRAW_RECT_TEXTURED,
               {w(x), w(y), w(ww), w(h), w(u), w(v), uint16_t(cx), uint16_t(cy), uint16_t(page)},
               [&] { D().draw_rect_textured(x, y, ww, h, u, v, cx, cy, page); });
}
void t_rect_textured_ex(int x, int y, int ww, int h, int u0, int v0, int u1, int v1, int cx, int cy, int page) {
    queue_draw(RC_DRAW_RECT_TEXTURED_EX,
               {w(x), w(y), w(ww), w(h), w(u0), w(v0), w(u1), w(v1), uint16_t(cx), uint16_t(cy), uint16_t(page)},
               [&] { D().draw_rect_textured_ex(x, y, ww, h, u0, v0, u1, v1, cx, cy, page); });
}
void t_line_flat(int x0, int y0, int x1, int y1, uint16_t c) {
    queue_draw(RC_DRAW_LINE_FLAT, {w(x0), w(y0), w(x1), w(y1), c}, [&] { D().draw_line_flat(x0, y0, x1, y1, c); });
}
void t_line_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    queue_draw(RC_DRAW_LINE_GOURAUD, {w(x0), w(y0), c0, w(x1), w(y1), c1},
               [&] { D().draw_line_gouraud(x0, y0, c0, x1, y1, c1); });
}
// A queued poke lands in the shadow image on the render thread; the GPU's own image gets it here,
// as the GPU writes it for uploads, so a later sync reads it back.
void t_poke(int x, int y, uint16_t v) {
    // The masks wrap coordinates at the VRAM edges: x 1030, y 513 becomes column 6 of row 1, index
    // 1 * 1024 + 6 = 1030.
    if (gl_should_queue() && gl_threaded.vram_main) gl_threaded.vram_main[(y & 511) * 1024 + (x & 1023)] = v;
    queue_or_run(RC_POKE, {w(x), w(y), v}, [&] { D().poke(x, y, v); });
}
void t_set_draw_area(int x1, int y1, int x2, int y2) {
    // The copy is updated as the record is queued, so t_get_draw_area answers with the new area at
    // once. With queueing off it is left alone, and gl_producer_copies_refresh reloads it from the
    // live state before the next hand-back.
    if (gl_should_queue()) {
        int32_t* a = gl_threaded.copies.area;
        a[0] = x1, a[1] = y1, a[2] = x2, a[3] = y2;
    }
    queue_or_run(RC_SET_DRAW_AREA, {w(x1), w(y1), w(x2), w(y2)}, [&] { D().set_draw_area(x1, y1, x2, y2); });
}
void t_set_draw_offset(int x, int y) {
    queue_or_run(RC_SET_DRAW_OFFSET, {w(x), w(y)}, [&] { D().set_draw_offset(x, y); });
}

// The upload carries its pixels; only a record the ring cannot take runs here after a sync.
void t_upload(int x, int y, int ww, int h, const uint16_t* pixels) {
    if (!gl_should_queue()) {
        D().upload(x, y, ww, h, pixels);
        return;
    }
    // A zero or negative size gives no pixels: the record is then just its 16-byte head and
    // `pixels` is not read.
    const uint64_t n = ww > 0 && h > 0 ? uint64_t(ww) * uint64_t(h) : 0;
    // Four head words and two bytes per pixel, in 64 bits so that large sizes do not wrap. A full
    // 1024 by 512 upload takes 16 + 1048576 = 1048592 bytes.
    const uint64_t bytes = 16 + 2 * n;
    // The ring space is reserved here instead of through gl_ring_put_bytes, so head and pixels go
    // straight into it without being joined in a temporary buffer first. The size limit and the
    // refuse_next hook therefore have to be repeated here.
    void* p = bytes <= 0xFFFFFFFFull && gl_threaded.refuse_next <= 0
                  ? render_thread_reserve(RC_UPLOAD, 0, uint32_t(bytes))
                  : nullptr;
    // The hook is used up after the reservation was skipped on its account, so each count refuses
    // exactly one attempt.
    if (gl_threaded.refuse_next > 0) gl_threaded.refuse_next--;
    if (p == nullptr) {
        gl_sync("oversize_upload");
        D().upload(x, y, ww, h, pixels);
        return;
    }
    const uint32_t head[4] = {w(x), w(y), w(ww), w(h)};
    std::memcpy(p, head, 16);
    if (n) std::memcpy(static_cast<uint8_t*>(p) + 16, pixels, size_t(2 * n));
    // The commit comes last, once the whole payload is in place for the render thread. The pixels
    // have been copied by then, so the caller may reuse its buffer as soon as this returns.
    render_thread_commit();
}

// ---- Widescreen slots: the producer-side copies follow what is queued -----------------------

void t_set_wide_mode(int width, int margin) {
    if (gl_should_queue() && gl_state.gl_ready) {
        GlProducerCopies& c = gl_threaded.copies;
        // Turning the mode off or changing its width drops all tracked surfaces. Going from 400 to
        // 480 clears them; setting 400 again with another margin keeps them.
        if (width <= 0 || width != c.wide_width) {
            for (int& v : c.wide_x) v = -1;
            c.wide_surface_current = 0;
        }
        // Off is stored as width 0 and margin 0, which is what the other wide slots and the site
        // tag test for.
        c.wide_width = std::max(width, 0);
        c.wide_margin = width <= 0 ? 0 : margin;
    }
    queue_or_run(RC_SET_WIDE_MODE, {w(width), w(margin)}, [&] {
        // The slot is looked up only when the direct path is taken, because the direct table may
        // leave it null. The record is queued without that check.
        if (D().set_wide_mode) D().set_wide_mode(width, margin);
    });
}
void t_set_wide_display(int on, int shift, int left, int right) {
    queue_or_run(RC_SET_WIDE_DISPLAY, {w(on), w(shift), w(left), w(right)},
                 [&] {
                     if (D().set_wide_display) D().set_wide_display(on, shift, left, right);
                 });
}
void t_add_wide_surface(int x) {
    if (gl_should_queue()) {
        GlProducerCopies& c = gl_threaded.copies;
        // The conditions short-circuit, so no place is claimed while GL is not ready or the wide
        // mode is off. An x that finds no place leaves the flag at 0.
        c.wide_surface_current = gl_state.gl_ready && c.wide_width > 0 && track_wide_x(x) ? 1 : 0;
    }
    queue_or_run(RC_ADD_WIDE_SURFACE, {w(x)}, [&] {
        if (D().add_wide_surface) D().add_wide_surface(x);
    });
}
void t_wide_reset() {
    // Only the current flag is cleared; the tracked places stay, so the same x can become current
    // again without claiming a new one.
    if (gl_should_queue()) gl_threaded.copies.wide_surface_current = 0;
    // The single zero word is filler, as the operation has no arguments.
    queue_or_run(RC_WIDE_RESET, {0u}, [&] {
        if (D().wide_reset) D().wide_reset();
    });
}
void t_wide_fill(int x, int y, int rows, uint16_t c) {
    // A fill may also claim a place for its x, but it does not change which surface is current.
    // The result is ignored, since the fill is queued whether or not x could be tracked.
    if (gl_should_queue() && gl_state.gl_ready && get_ws_ablate() != 1 && gl_threaded.copies.wide_width > 0)
        track_wide_x(x);
    queue_or_run(RC_WIDE_FILL, {w(x), w(y), w(rows), c}, [&] {
        if (D().wide_fill) D().wide_fill(x, y, rows, c);
    });
}
void t_wide_clear_margins(int x, int y, int rows, uint16_t c, int sides) {
    const GlProducerCopies& cp = gl_threaded.copies;
    // Unlike a fill, clearing margins claims a place only when there is a margin to clear.
    if (gl_should_queue() && gl_state.gl_ready && get_ws_ablate() != 1 && cp.wide_margin > 0 && cp.wide_width > 0)
        track_wide_x(x);
    queue_or_run(RC_WIDE_CLEAR_MARGINS, {w(x), w(y), w(rows), c, w(sides)},
                 [&] {
                     if (D().wide_clear_margins) D().wide_clear_margins(x, y, rows, c, sides);
                 });
}

void t_hd_texture_event(int kind, int a, int b, int c, int d, int e, int f) {
    // In this function f is the sixth value of the note and hides the float helper of the same
    // name; it goes through w() like the others.
    queue_or_run(RC_HD_TEXTURE_EVENT, {w(kind), w(a), w(b), w(c), w(d), w(e), w(f)},
                 [&] { gl_hd_texture_event(kind, a, b, c, d, e, f); });
}

// ---- init and the HD upload bracket ---------------------------------------------------------

void t_init(uint16_t* image) {
    GlThreaded& t = gl_threaded;
    if (t.on) {
        if (render_thread_is_current()) {
            t.vram_main = image;
        } else {
            // The sync has to run while vram_main still names the old image: in HD texture mode it
            // copies the shadow into vram_main, and that content must not land in the new image.
            if (!render_thread_context_held()) gl_sync("init");
            t.vram_main = image;
        }
    }
    // A transfer bracket does not carry over to a newly bound image.
    t.hd_upload_open = false;
    gl_state.cpu_vram = image;
    soft_init(image);
    if (gl_coh.hd_mode_pending) set_hd_texture_mode(1);
    // While the render thread owns the context, cpu_vram, the rasterizer and texture replacement
    // have to work on the shadow, so the binding to `image` made above is redirected. After the
    // sync above this thread holds the context and `image` stays in use.
    if (t.on && !render_thread_context_held() && t.vram_shadow) {
        gl_state.cpu_vram = t.vram_shadow;
        soft_bind_vram(t.vram_shadow);
        texpack_set_vram(t.vram_shadow);
    }
}

void t_hd_upload(int begin) {
    GlThreaded& t = gl_threaded;
    // The flag is kept even outside HD mode, because threaded_refused_now reads it at the frame
    // boundary: a frame that ends inside an open bracket in HD mode is not handed to the render
    // thread.
    t.hd_upload_open = begin != 0;
    if (!begin) {
        // An HD mode switch that was held back is carried out once the bracket closes.
        if (gl_coh.hd_mode_pending) set_hd_texture_mode(1);
        return;
    }
    // Only HD mode needs the context for the length of the bracket; otherwise the upload goes
    // through the ring as usual.
    if (gl_state.hd_texture_mode && t.on && !render_thread_is_current() && !render_thread_context_held())
        gl_sync("hd_upload");
}

RenderBackendOps build_threaded() {
    // Starting from a copy of the direct table means that a slot not replaced below still runs the
    // direct function on the calling thread, with no sync. A new slot that touches GL or VRAM
    // needs its own entry here.
    RenderBackendOps ops = *gl_direct_backend_ops();
    ops.name = "opengl-threaded";
    ops.init = t_init;
    ops.set_scale = t_set_scale;
    ops.get_scale = t_get_scale;
    ops.texture_filter = t_texture_filter;
    ops.get_texture_filter = t_get_texture_filter;
    ops.set_blend = t_set_blend;
    ops.set_mask_bits = t_set_mask_bits;
    ops.set_texture_window = t_set_texture_window;
    ops.set_modulation_color = t_set_modulation_color;
    ops.set_precise_xy = t_set_precise_xy;
    ops.set_precise_depth = t_set_precise_depth;
    ops.set_dither = t_set_dither;
    ops.fill = t_fill;
    ops.copy = t_copy;
    ops.draw_triangle_flat = t_tri_flat;
    ops.draw_triangle_gouraud = t_tri_gouraud;
    ops.draw_triangle_textured = t_tri_textured;
    ops.draw_triangle_textured_gouraud = t_tri_textured_gouraud;
    ops.draw_rect_flat = t_rect_flat;
    ops.draw_rect_textured = t_rect_textured;
    ops.draw_rect_textured_ex = t_rect_textured_ex;
    ops.draw_line_flat = t_line_flat;
    ops.draw_line_gouraud = t_line_gouraud;
    ops.render_display = t_render_display;
    ops.render_display_hires = t_render_display_hires;
    ops.poke = t_poke;
    ops.vram_read = t_vram_read;
    ops.upload = t_upload;
    ops.vram_transfer_out = t_vram_transfer_out;
    ops.set_draw_area = t_set_draw_area;
    ops.get_draw_area = t_get_draw_area;
    ops.set_draw_offset = t_set_draw_offset;
    ops.set_wide_mode = t_set_wide_mode;
    ops.set_wide_display = t_set_wide_display;
    ops.add_wide_surface = t_add_wide_surface;
    ops.wide_reset = t_wide_reset;
    ops.wide_fill = t_wide_fill;
    ops.wide_clear_margins = t_wide_clear_margins;
    ops.render_wide_display = t_render_wide_display;
    ops.wide_dump_full = t_wide_dump_full;
    ops.set_precise_aux = t_set_precise_aux;
    // Texture replacement's notes follow the drawing onto the render thread, where its lookups
    // run and its image is the shadow.
    ops.hd_texture_event = t_hd_texture_event;
    ops.hd_upload = t_hd_upload;
    return ops;
}

}  // namespace

const RenderBackendOps* gl_threaded_backend_ops() {
    // Built on the first call and kept for the life of the program, so the pointer stays valid.
    // Later changes to the direct table would not show up in this copy.
    static const RenderBackendOps threaded = build_threaded();
    return &threaded;
}

bool gl_ring_put_bytes(int16_t opcode, int16_t tag, const void* data, size_t bytes) {
    // The hook takes effect before anything is reserved, so a refusal leaves no half-written
    // record behind.
    if (gl_threaded.refuse_next > 0) {
        gl_threaded.refuse_next--;
        return false;
    }
    // The ring takes 32-bit sizes; a larger payload is refused instead of being cut short by the
    // cast.
    void* p = bytes <= 0xFFFFFFFFu ? render_thread_reserve(opcode, tag, uint32_t(bytes)) : nullptr;
    if (p == nullptr) return false;
    std::memcpy(p, data, bytes);
    render_thread_commit();
    return true;
}

bool gl_ring_put(int16_t opcode, int16_t tag, const uint32_t* words, int count) {
    // Each word is four bytes, so the seven words of a flat triangle make a 28-byte payload.
    return gl_ring_put_bytes(opcode, tag, words, size_t(count) * 4);
}

int16_t gl_ring_site_tag() {
    // A tag of 0 means not valid: with no wide surface there is nothing to classify.
    if (gl_threaded.copies.wide_width <= 0 || get_ws_ablate() == 1) return 0;
    // Bit 0 marks the tag valid and bits 2 and 3 hold the HUD class: class 2 gives 2 * 4 + 1 = 9,
    // and the highest, class 3, gives 13. The mask keeps the result inside the four bits the
    // header flags set aside.
    if (hud_classification_on()) return int16_t(((ws_classify_hud_packet() & 3) * 4) + 1);
    // Without classification bit 1 says whether the packet is tagged, giving 3 or 1.
    return ws_packet_is_tagged() ? 3 : 1;
}

// The requester's buffer must stay valid until the record has run: wait for it here.
bool gl_ring_put_fbo_peek(int32_t x, int32_t y, int32_t ww, int32_t h, uint16_t* dst) {
    uint32_t words[6] = {w(x), w(y), w(ww), w(h), 0, 0};
    const uint64_t addr = uint64_t(reinterpret_cast<uintptr_t>(dst));
    // The address always takes two words, widened to 64 bits first, so the record has the same
    // layout whatever the pointer size.
    std::memcpy(&words[4], &addr, 8);
    // On false nothing was queued and dst is untouched. Unlike the drawing slots this does not
    // fall back by itself, so the caller has to fetch the pixels another way.
    if (!gl_ring_put(RC_FBO_PEEK, 0, words, 6)) return false;
    render_thread_drain();
    return true;
}

bool gl_hd_upload_bracket_open() { return gl_threaded.hd_upload_open; }
