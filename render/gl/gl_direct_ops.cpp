/*
 * Carries out drawing operations directly: each one updates the software rasterizer where the CPU
 * image has to follow, then the GL side when it is ready. State setters store into the shared draw
 * state that later primitives read, and those that would change the meaning of waiting triangles
 * flush the batches first. Primitives go to the run path or the batch submitters, whereas fills
 * and copies flush everything pending and draw at once. Uploads and pokes write the CPU image and
 * queue the rectangle for GL. Fills, copies, uploads and pokes can be refused by an active render
 * pass and then return its non-zero code.
 */
#include "render/gl/gl_direct_ops.h"

#include <algorithm>

#include "render/gl/gl_batch.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_depth_epoch.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_runs.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_textured.h"
#include "render/gl/gl_wide.h"
#include "render/gl/gl_wide_stencil.h"
#include "render/threaded/gl_threaded.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/soft_rect_line.h"
#include "runtime/gpu/soft_transfer.h"
#include "runtime/gpu/soft_triangle.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_gpu.h"
#include "runtime/gte/ws_hud_class.h"

namespace {

// While this holds, a fill does not mark its pixels as GPU-drawn, because the CPU image has
// received them itself or is the owner.
bool authority_mode() { return gl_state.hd_texture_mode || gl_state.cpu_auth_dual || gl_coh.display24_active; }

// The software rasterizer draws into the CPU image too when GL is not up, a 24-bit display keeps
// VRAM in the CPU image, or an authority mode makes the CPU image the owner.
bool mirror_wanted() {
    const GlRendererState& s = gl_state;
    if (!s.gl_ready || gl_coh.display24_active) return true;
    // A render pass or a re-render draws for GL alone, so even an authority mode does not mirror
    // there.
    return (s.hd_texture_mode || s.cpu_auth_dual) && !render_pass_active() && !gl_draw.rerender;
}

template <typename F>
void mirror(F&& draw) {
    if (gl_state.hd_texture_mode) {
        // The previous authority value is put back after the draw, so a caller that had already
        // set it is not disturbed.
        const uint32_t previous = soft_cpu_auth();
        soft_set_cpu_auth(1);
        draw();
        soft_set_cpu_auth(int(previous));
    } else {
        draw();
    }
}

// The prologue of the primitive operations; true when GL work follows.
template <typename F>
bool prologue(F&& draw) {
    // Tracking comes first because mirror_wanted reads the 24-bit display flag.
    gl_track_display24();
    if (mirror_wanted()) mirror(draw);
    return gl_state.gl_ready;
}

// Textured operations mirror after the GL work while HD-texture mode is on.
template <typename G, typename F>
void textured_op(F&& soft, G&& gl_work) {
    gl_track_display24();
    // Both answers are taken before any drawing, so the GL work cannot change whether, or on which
    // side of it, the software draw runs.
    const bool want = mirror_wanted();
    const bool after = gl_state.hd_texture_mode;
    if (want && !after) mirror(soft);
    if (gl_state.gl_ready) gl_work();
    if (want && after) mirror(soft);
}

// With accurate blending a full channel of 31 becomes 248 / 255, the 5-bit value shifted into 8
// bits; otherwise it becomes exactly 1.0.
float channel(int k) { return gl_state.accurate_blending ? float(k) * 8.0f / 255.0f : float(k) / 31.0f; }

// Red is in the low byte: 0x0000FF gives 1, 0, 0.
void colour_of(uint32_t c24, float* out) {
    out[0] = float(c24 & 0xFF) / 255.0f;
    out[1] = float((c24 >> 8) & 0xFF) / 255.0f;
    out[2] = float((c24 >> 16) & 0xFF) / 255.0f;
}

// At 1x the colour that modulates as the console does (gl_runs.h), else the 8-bit colour.
void modulation(float* out9) {
    // Flat textured triangles have already left through the run path when this is true, so the
    // exact branch serves the textured rectangles, which still go through the batch. The one
    // colour is repeated for all three vertices; a channel of 128 becomes 16 before the lookup.
    const bool exact = gl_runs_textured_on();
    const int c[3] = {gl_draw.mod_r, gl_draw.mod_g, gl_draw.mod_b};
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            out9[3 * i + k] = exact ? gl_runs_modulation((c[k] & 0xFF) >> 3) : float(c[k]) / 255.0f;
}

void submit_triangle(const int32_t* x, const int32_t* y, const uint16_t* c) {
    gl_submit_untextured(GL_TRIANGLES, x, y, c, 3, gl_current_blend());
}

void submit_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    // The submitter takes arrays of three, so the last entry repeats the end point; the count of 2
    // says how many are used.
    const int32_t x[3] = {x0, x1, x1}, y[3] = {y0, y1, y1};
    const uint16_t c[3] = {c0, c1, c1};
    gl_submit_untextured(GL_LINES, x, y, c, 2, gl_current_blend());
}

// One axis of a textured rectangle: the sampled texels and the corner texels.
void rect_axis(int s, int e, int32_t* lo, int32_t* hi, int* s_corner, int* e_corner) {
    int l, h;
    // The end is exclusive in either direction. From 0 to 16 samples texels 0..15, and from 15
    // down to -1 samples the same 0..15. Equal ends sample a single texel.
    if (e > s) {
        l = s;
        h = e - 1;
    } else if (e < s) {
        l = e + 1;
        h = s;
    } else {
        l = h = s;
    }
    // Bits above the low eight differ when the range crosses a multiple of 256, and the wrapped
    // range is then no longer one interval. 250..265 therefore opens to 0..255, while 256..271
    // stays in one block and becomes 0..15.
    if ((l ^ h) & ~0xFF) {
        *lo = 0;
        *hi = 255;
    } else {
        *lo = l & 255;
        *hi = h & 255;
    }
    // A reversed axis moves both corners up by one, because texel n covers n to n + 1. From 15 to
    // -1 the corners become 16 and 0, the mirror image of 0 and 16.
    const int f = e < s ? 1 : 0;
    *s_corner = s + f;
    *e_corner = e + f;
}

}  // namespace

// ---- State operations ----------------------------------------------------------------------

void gl_set_blend(int enabled, int mode) {
    // No flush is needed here, since each primitive passes its own blend value to the submitter.
    gl_draw.blend_on = enabled ? 1 : 0;
    gl_draw.blend_mode = mode & 3;
    soft_set_blend(enabled, mode);
}

void gl_set_dither(int on) { gl_draw.dither = on ? 1 : 0; }

void gl_set_mask_bits(int set_mask, int check_mask) {
    const int check = check_mask ? 1 : 0;
    if (check != gl_draw.check_mask) {
        // Waiting triangles were queued under the old check setting and must be drawn before it
        // changes. A change of set_mask alone does not flush.
        gl_flush_batches_at(SITE_CHECK_MASK);
        if (check && gl_state.gl_ready) {
            // Pushing the CPU writes also stamps their mask bits into the stencil, so this has to
            // happen before the test is relied on.
            gl_flush_cpu_vram_writes();
            // The check-mask test reads stencil bit 0: after textured draws that left it behind
            // the alpha (the mask bit) it is rebuilt for the surface here, and for the wide
            // surfaces by their own rebuild.
            if (gl_stencil_stale()) {
                gl_copy_stencil_scratch(gl_state.hr_fbo, 1024 * gl_state.surface_scale,
                                        512 * gl_state.surface_scale, 0, 0, 1024 * gl_state.surface_scale,
                                        512 * gl_state.surface_scale);
                // The stencil matches the alpha again, so the next change of the check setting
                // does not repeat the copy unless something marks it stale.
                gl_mark_stencil(false);
            }
            gl_wide_stencil_rebuild();
        }
    }
    gl_draw.set_mask = set_mask ? 1 : 0;
    gl_draw.check_mask = check;
    soft_set_mask_bits(set_mask, check_mask);
}

void gl_set_texture_window(uint32_t value) {
    // Keeps the low 20 bits; the software side receives the value as given.
    gl_draw.texture_window = value & 0xFFFFF;
    soft_set_texture_window(value);
}

void gl_set_modulation_color(int r, int g, int b, int attr) {
    gl_draw.mod_r = r;
    gl_draw.mod_g = g;
    gl_draw.mod_b = b;
    gl_draw.mod_attr = attr;
    soft_set_modulation_color(r, g, b, attr);
}

void gl_set_precise_xy(int on, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // Switching off clears just the flag and leaves the old coordinates in place, so readers have
    // to test the flag before using them.
    gl_draw.precise_xy_on = on ? 1 : 0;
    if (on) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        for (int i = 0; i < 3; i++) {
            // The input is 16.16 fixed point: 0x18000 becomes 1.5.
            gl_draw.px[i] = float(xs[i]) / 65536.0f;
            gl_draw.py[i] = float(ys[i]) / 65536.0f;
        }
    }
    soft_set_precise_xy(on, x0, y0, x1, y1, x2, y2);
}

void gl_set_precise_depth(int on, float z0, float z1, float z2) {
    gl_draw.pz[0] = z0;
    gl_draw.pz[1] = z1;
    gl_draw.pz[2] = z2;
    // One depth of zero or less makes the whole triangle invalid. The values are stored
    // regardless, so the flag is what decides.
    gl_draw.precise_depth_valid = on && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f;
    soft_set_precise_depth(on, z0, z1, z2);
}

// These depths feed gl_triangle_depth_mode, which takes the smallest of the three. They are a GL
// matter only and are not passed to the software rasterizer.
void gl_set_precise_aux(int on, float sz0, float sz1, float sz2) {
    gl_draw.sz[0] = sz0;
    gl_draw.sz[1] = sz1;
    gl_draw.sz[2] = sz2;
    gl_draw.aux_valid = on && sz0 > 0.0f && sz1 > 0.0f && sz2 > 0.0f;
}

void gl_set_draw_area(int x0, int y0, int x1, int y1) {
    GlDrawState& d = gl_draw;
    // Setting the same area again keeps the depth epoch, though the batches are still flushed.
    if (x0 != d.area_x0 || y0 != d.area_y0 || x1 != d.area_x1 || y1 != d.area_y1)
        gl_depth_epoch_end(DEPTH_AREA);
    // Must come before the new bounds are stored, because the flush draws the waiting triangles
    // with the area they were queued under.
    gl_flush_batches_at(SITE_DRAW_AREA);
    d.area_x0 = x0;
    d.area_y0 = y0;
    d.area_x1 = x1;
    d.area_y1 = y1;
    soft_set_draw_area(x0, y0, x1, y1);
}

void gl_set_draw_offset(int x, int y) {
    // Waiting primitives are drawn before the offset they were queued with is replaced.
    gl_flush_batches_at(SITE_DRAW_OFFSET);
    gl_draw.offset_x = x;
    gl_draw.offset_y = y;
}

// ---- Primitives ----------------------------------------------------------------------------

void gl_draw_triangle_flat(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    if (prologue([&] { soft_draw_triangle_flat(x0, y0, x1, y1, x2, y2, colour); })) {
        const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
        const uint16_t c[3] = {colour, colour, colour};
        if (gl_runs_untextured_on()) gl_runs_triangle_flat(x, y, colour, gl_current_blend());
        else submit_triangle(x, y, c);
    }
    // Precise positions and depths belong to one triangle. They are dropped even when GL is not
    // ready, so that the next triangle cannot pick them up.
    gl_clear_precise();
}

void gl_draw_triangle_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                              uint16_t c2) {
    if (prologue([&] { soft_draw_triangle_gouraud(x0, y0, c0, x1, y1, c1, x2, y2, c2); })) {
        const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
        const uint16_t c[3] = {c0, c1, c2};
        // The flag is up just for the submission; left set, it would make later flat primitives
        // count as shaded.
        gl_draw.gouraud = true;
        if (gl_runs_untextured_on()) gl_runs_triangle_gouraud(x, y, c, gl_current_blend());
        else submit_triangle(x, y, c);
        gl_draw.gouraud = false;
    }
    gl_clear_precise();
}

void gl_draw_line_flat(int x0, int y0, int x1, int y1, uint16_t colour) {
    if (!prologue([&] { soft_draw_line_flat(x0, y0, x1, y1, colour); })) return;
    if (gl_runs_untextured_on()) gl_runs_line(x0, y0, colour, x1, y1, colour, false, gl_current_blend());
    else submit_line(x0, y0, colour, x1, y1, colour);
}

void gl_draw_line_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    if (prologue([&] { soft_draw_line_gouraud(x0, y0, c0, x1, y1, c1); })) {
        gl_draw.gouraud = true;
        if (gl_runs_untextured_on()) gl_runs_line(x0, y0, c0, x1, y1, c1, true, gl_current_blend());
        else submit_line(x0, y0, c0, x1, y1, c1);
        gl_draw.gouraud = false;
    }
}

// The modulation colour and the raw choice come from the draw state set earlier, not from
// arguments. The null pointer at the end of the submission means that sampling has no texel
// rectangle, unlike for textured rectangles.
void gl_draw_triangle_textured(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, int clut_x, int clut_y, int page) {
    textured_op([&] { soft_draw_triangle_textured(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page); },
                [&] {
                    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
                    if (gl_runs_textured_on()) {
                        gl_runs_triangle_textured(x, y, u, v, nullptr, uint16_t(page), uint16_t(clut_x),
                                                  uint16_t(clut_y), gl_draw.mod_attr != 0, gl_current_blend());
                        return;
                    }
                    float colour[9];
                    modulation(colour);
                    gl_submit_textured(x, y, u, v, colour, uint16_t(page), uint16_t(clut_x), uint16_t(clut_y),
                                       gl_draw.mod_attr != 0, gl_current_blend(), nullptr);
                });
    gl_clear_precise();
}

// Each vertex brings its own 24-bit colour and the raw flag is an argument, so the stored
// modulation colour plays no part on the GL side.
void gl_draw_triangle_textured_gouraud(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                       int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                       int clut_x, int clut_y, int page, int raw) {
    textured_op([&] {
        soft_draw_triangle_textured_gouraud(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y, page, raw);
    },
                [&] {
                    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
                    if (gl_runs_textured_on()) {
                        const uint32_t c[3] = {c0, c1, c2};
                        gl_runs_triangle_textured(x, y, u, v, c, uint16_t(page), uint16_t(clut_x), uint16_t(clut_y),
                                                  raw, gl_current_blend());
                        return;
                    }
                    float colour[9];
                    colour_of(c0, colour);
                    colour_of(c1, colour + 3);
                    colour_of(c2, colour + 6);
                    gl_submit_textured(x, y, u, v, colour, uint16_t(page), uint16_t(clut_x), uint16_t(clut_y),
                                       raw != 0, gl_current_blend(), nullptr);
                });
    gl_clear_precise();
}

// Splits the rectangle along the diagonal from top right to bottom left into two triangles. Both
// carry the same texel rectangle, so interpolation at the edges stays within the texels the
// rectangle really covers. For a width of 16 from u = 0, the corners are 0 and 16 but the sampled
// texels 0..15. An empty rectangle submits nothing.
void gl_submit_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                             int clut_y, int page, int blend) {
    if (w <= 0 || h <= 0) return;
    float colour[9];
    modulation(colour);
    TexelRect r{};
    int su, eu, sv, ev;
    rect_axis(u0, u1, &r.u0, &r.u1, &su, &eu);
    rect_axis(v0, v1, &r.v0, &r.v1, &sv, &ev);
    const int raw = gl_draw.mod_attr != 0;
    const int32_t ax[3] = {x, x + w, x}, ay[3] = {y, y, y + h};
    const int32_t au[3] = {su, eu, su}, av[3] = {sv, sv, ev};
    gl_submit_textured(ax, ay, au, av, colour, uint16_t(page), uint16_t(clut_x), uint16_t(clut_y), raw, blend, &r);
    const int32_t bx[3] = {x + w, x, x + w}, by[3] = {y, y + h, y + h};
    const int32_t bu[3] = {eu, su, eu}, bv[3] = {sv, ev, ev};
    gl_submit_textured(bx, by, bu, bv, colour, uint16_t(page), uint16_t(clut_x), uint16_t(clut_y), raw, blend, &r);
}

void gl_draw_rect_textured(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int page) {
    textured_op([&] { soft_draw_rect_textured(x, y, w, h, u, v, clut_x, clut_y, page); }, [&] {
        // Marks both triangles as parts of a rectangle for the submission and is lowered again
        // straight after it.
        gl_draw.rect = true;
        gl_submit_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, page, gl_current_blend());
        gl_draw.rect = false;
    });
}

// The caller gives the end texels itself, so unlike gl_draw_rect_textured this can flip an axis by
// passing an end below the start, or scale the texture.
void gl_draw_rect_textured_ex(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                              int clut_y, int page) {
    textured_op([&] { soft_draw_rect_textured_ex(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page); }, [&] {
        gl_draw.rect = true;
        gl_submit_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page, gl_current_blend());
        gl_draw.rect = false;
    });
}

namespace {

// A flat rectangle across the whole centre band of the current native-wide surface also covers
// the surface's margins: it reaches VRAM as usual, then one quad is drawn over the full surface
// width.
void rect_over_wide_surface(int y, int h, uint16_t colour, const uint16_t* c3,
                            const int32_t* ax, const int32_t* ay, const int32_t* bx, const int32_t* by) {
    GlRendererState& s = gl_state;
    const int blend = gl_current_blend();
    // Earlier primitives are drawn before the wide step is suppressed, so they still reach the
    // wide surface and do so beneath this rectangle.
    gl_flush_untextured_at(SITE_RECT_WIDE);
    gl_flush_textured_at(SITE_RECT_WIDE);
    // The two triangles now go to VRAM alone. The quad below covers the wide surface, and a
    // semi-transparent rectangle would be blended there twice if the flush drew it as well.
    gl_draw.wide_step_suppressed = true;
    submit_triangle(ax, ay, c3);
    submit_triangle(bx, by, c3);
    gl_flush_untextured_at(SITE_RECT_WIDE);
    gl_draw.wide_step_suppressed = false;
    if (gl_draw.wide_ablate == 1) return;
    const int cur = s.wide_current, width = s.wide_width, I = s.internal_scale;
    // Work still waiting for the wide surfaces is older than this quad and has to land first.
    gl_wide_stencil_flush_due();
    gl_flush_wide_queue();
    if (!gl_draw.check_mask) gl_wide_stencil_pending_add(cur, 0, y, width, y + h);
    const float code = gl_draw.set_mask ? 1.0f : 0.0f;
    const float r = float(colour & 31) * 8.0f / 255.0f, g = float((colour >> 5) & 31) * 8.0f / 255.0f,
                b = float((colour >> 10) & 31) * 8.0f / 255.0f;
    const float x0 = 0.0f, x1 = float(width), y0 = float(y), y1 = float(y + h);
    // Two triangles spanning the full surface width, margins included. The last value of each
    // vertex carries the mask bit to write.
    const GeoVertex quad[6] = {{x0, y0, r, g, b, code}, {x1, y0, r, g, b, code}, {x0, y1, r, g, b, code},
                               {x1, y0, r, g, b, code}, {x0, y1, r, g, b, code}, {x1, y1, r, g, b, code}};
    int top = gl_draw.area_y0, bottom = gl_draw.area_y1;
    int px, py, pw, ph;
    if (render_pass_rect(&px, &py, &pw, &ph)) {
        // The rows are cut to the draw area, the render pass and the 512 lines of VRAM. Both
        // bounds are inclusive, so 0..239 at scale 4 is 240 * 4 = 960 pixels high.
        top = std::max(top, py);
        bottom = std::min(bottom, py + ph - 1);
    }
    bottom = std::min(bottom, 511);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, s.wide_slots[cur].fbo);
    glViewport(0, 0, I * width, I * 512);
    glEnable(GL_SCISSOR_TEST);
    // An empty row range gives a height of 0, since glScissor rejects negative sizes.
    glScissor(0, top * I, width * I, std::max(0, bottom - top + 1) * I);
    gl_apply_blend(blend);
    gl_apply_mask_stencil(gl_draw.set_mask);
    gl_fn.UseProgram(s.flat_program);
    gl_fn.Uniform1f(s.u.flat_xoff, 0.0f);
    // Half the target width maps x to clip space: 213 for a surface 426 wide, against 512 for the
    // 1024 columns of VRAM.
    gl_fn.Uniform1f(s.u.flat_xhalf, float(width) * 0.5f);
    if (s.hires_window) gl_fn.Uniform1f(s.u.flat_shift, s.display_sample_shift);
    gl_fn.BindVertexArray(s.flat_vao);
    gl_fn.BindBuffer(GL_ARRAY_BUFFER, s.flat_vbo);
    gl_fn.BufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STREAM_DRAW);
    int six = 6;
    // A lambda without captures converts to a plain function pointer, so the vertex count travels
    // through the context argument. The bloom passes use it to repeat the same draw.
    auto draw = [](void* n) { glDrawArrays(GL_TRIANGLES, 0, *static_cast<int*>(n)); };
    draw(&six);
    gl_bloom_passes(s.flat_program, blend, 0, true, draw, &six);
    // Uniforms stay with the program, so the values for the VRAM surface are put back before the
    // next ordinary flush uses it.
    gl_fn.Uniform1f(s.u.flat_shift, s.surface_sample_shift);
    gl_fn.Uniform1f(s.u.flat_xoff, 0.0f);
    gl_fn.Uniform1f(s.u.flat_xhalf, 512.0f);
    gl_bind_vram_target();
    gl_reset_gl_state();
}

}  // namespace

void gl_draw_rect_flat(int x, int y, int w, int h, uint16_t colour) {
    if (!prologue([&] { soft_draw_rect_flat(x, y, w, h, colour); })) return;
    // Checked after the software draw, which receives the size unfiltered.
    if (w < 1 || h < 1) return;
    const int32_t ax[3] = {x, x + w, x}, ay[3] = {y, y, y + h};
    const int32_t bx[3] = {x + w, x, x + w}, by[3] = {y, y + h, y + h};
    const uint16_t c[3] = {colour, colour, colour};
    const GlRendererState& s = gl_state;
    const int cur = s.wide_current;
    // The margins must leave a centre band; otherwise the width test below would accept any
    // rectangle.
    if (cur >= 0 && cur < 4 && s.wide_slots[cur].fbo != 0 && 2 * s.wide_margin < s.wide_width) {
        const int sx = s.wide_slots[cur].vram_x;
        // For a surface 428 wide with margins of 54 the band is 320 columns. A rectangle from the
        // slot's first column qualifies at width 320 but not at 319; starting further left, it
        // must still reach the band's right end.
        if (x <= sx && x + w - sx >= s.wide_width - 2 * s.wide_margin) {
            rect_over_wide_surface(y, h, colour, c, ax, ay, bx, by);
            return;
        }
    }
    submit_triangle(ax, ay, c);
    submit_triangle(bx, by, c);
}

// ---- Fills, copies and transfers -----------------------------------------------------------

void gl_clear_vram_rect(int x, int y, int w, int h, float r, float g, float b) {
    if (w <= 0 || h <= 0) return;
    const int S = gl_state.surface_scale;
    // The scissor limits the clear only while the scissor test is enabled and the right
    // framebuffer is bound; both are left to the caller.
    glScissor(x * S, y * S, w * S, h * S);
    glClearColor(r, g, b, 0.0f);
    glClearStencil(0);
    // glClear obeys the write masks, so any left by an earlier draw would keep old colour or
    // stencil bits. Alpha and stencil both become 0, which clears the mask bit of the filled
    // pixels.
    glStencilMask(0xFF);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const int x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
    // The 16-bit texture is now out of date here. The CPU image is too, unless an authority mode
    // has it filled on its own side.
    vram_rect_accumulate(&gl_coh.vram_pack_rect, x, y, x1, y1);
    if (!authority_mode()) vram_rect_accumulate(&gl_coh.gpu_drawn_rect, x, y, x1, y1);
}

int gl_fill(int x, int y, int w, int h, uint16_t colour) {
    if (const int refused = render_pass_refused("fill", x, y, w, h)) return refused;
    // A fill may wipe the scene the depths belong to. The depth buffer itself is cleared by the
    // next depth-tested triangle.
    gl_depth_epoch_end(DEPTH_FILL);
    gl_track_display24();
    if (mirror_wanted()) mirror([&] { soft_fill_rect(x, y, w, h, colour); });
    if (!gl_state.gl_ready || w < 1 || h < 1) return 0;
    // Older triangles and queued CPU writes must land first, or they would later overwrite the
    // fill.
    gl_flush_batches_at(SITE_FILL);
    gl_flush_cpu_vram_writes();
    const float r = channel(colour & 31), g = channel((colour >> 5) & 31), b = channel((colour >> 10) & 31);
    gl_bind_vram_target();
    const int x0 = x & 1023, y0 = y & 511, fw = std::min(w, 1024), fh = std::min(h, 512);
    // The fill wraps at the VRAM edges, so each axis splits into two half-open ranges. x = 1000
    // with w = 64 gives columns 1000..1024 and 0..40. Without a wrap the second range is 0..0,
    // which the clear drops as empty.
    const int cols[2][2] = {{x0, std::min(x0 + fw, 1024)}, {0, x0 + fw > 1024 ? x0 + fw - 1024 : 0}};
    const int rows[2][2] = {{y0, std::min(y0 + fh, 512)}, {0, y0 + fh > 512 ? y0 + fh - 512 : 0}};
    const bool windows = gl_state.hires_window && present_window_surfaces();
    for (const auto& rr : rows)
        for (const auto& cc : cols) {
            gl_clear_vram_rect(cc[0], rr[0], cc[1] - cc[0], rr[1] - rr[0], r, g, b);
            if (windows && cc[1] > cc[0] && rr[1] > rr[0])
                gl_clear_window_surfaces(cc[0], rr[0], cc[1] - cc[0], rr[1] - rr[0], r, g, b);
        }
    glDisable(GL_SCISSOR_TEST);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!authority_mode()) gl_coh.gpu_drawn_pending = true;
    // The event keeps the unwrapped end, so the example above is logged as 1000..1063.
    coherence_event(COH_FILL, x0, y0, x0 + fw - 1, y0 + fh - 1);
    gl_mark_vram_tiles(x0, y0, std::min(x0 + fw - 1, 1023), std::min(y0 + fh - 1, 511), 1);
    return 0;
}

int gl_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (const int refused = render_pass_refused("copy", dx, dy, w, h)) return refused;
    gl_track_display24();
    if (mirror_wanted()) mirror([&] { soft_copy_rect(sx, sy, dx, dy, w, h); });
    if (!gl_state.gl_ready || w < 1 || h < 1) return 0;
    // The source must already contain all earlier drawing and uploads before it is read.
    gl_flush_batches_at(SITE_COPY);
    gl_flush_cpu_vram_writes();
    // A copy is clipped at the VRAM edges, never wrapped.
    sx = std::max(sx, 0);
    sy = std::max(sy, 0);
    dx = std::max(dx, 0);
    dy = std::max(dy, 0);
    // Source and destination share one size, so the tighter edge decides: sx = 1000 and dx = 0
    // turn a width of 64 into 24.
    w = std::min({w, 1024 - sx, 1024 - dx});
    h = std::min({h, 512 - sy, 512 - dy});
    if (w <= 0 || h <= 0) return 0;
    GlRendererState& s = gl_state;
    const int S = s.surface_scale;
    GlScratch& sc = s.stencil_scratch;
    // The source goes through a scratch texture because GL leaves sampling from the texture being
    // drawn to undefined, and the two rectangles may overlap.
    if (!gl_ensure_scratch_texture(&sc.texture, &sc.width, &sc.height, w * S, h * S, "copy/stencil scratch",
                                   &sc.reported))
        return 0;
    if (sc.fbo == 0) {
        gl_fn.GenFramebuffers(1, &sc.fbo);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, sc.fbo);
        gl_fn.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sc.texture, 0);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    gl_blit_framebuffer(s.hr_fbo, sc.fbo, sx * S, sy * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT);
    // The scratch copy starts at its origin, so the negative offset takes a destination pixel back
    // to it: pixel dx * S reads scratch column 0.
    gl_begin_copy_draw(sc.texture, gl_draw.set_mask, 1, -dx * S, -dy * S);
    glScissor(dx * S, dy * S, w * S, h * S);
    gl_upload_copy_quad(dx, dy, dx + w, dy + h);
    // One draw writes one stencil reference value, yet the mask bit can differ from pixel to
    // pixel. The quad is therefore drawn twice, with the shader pass and the stencil set-up
    // changed together in between.
    gl_apply_mask_stencil(gl_draw.set_mask);
    gl_fn.Uniform1i(s.u.copy_stp_pass, 1);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    gl_apply_mask_stencil_set();
    gl_fn.Uniform1i(s.u.copy_stp_pass, 2);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    // The source offset stays in the program, so it is cleared for the next user.
    gl_fn.Uniform2i(s.u.copy_src_off, 0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_reset_gl_state();
    if (s.hires_window && present_window_surfaces()) {
        // Queued wide draws precede the copy and must be in the window surfaces before their
        // pixels are moved.
        gl_flush_wide_queue();
        gl_copy_window_surfaces(sx, sy, dx, dy, w, h);
    }
    const int ex = std::min(dx + w - 1, 1023), ey = std::min(dy + h - 1, 511);
    // The destination is out of date in the 16-bit texture and the CPU image, and the changed
    // tiles are marked. The source is logged only.
    vram_rect_accumulate(&gl_coh.vram_pack_rect, dx, dy, ex, ey);
    gl_note_gpu_drawn(dx, dy, ex, ey);
    coherence_event(COH_COPY_SRC, sx, sy, sx + w - 1, sy + h - 1);
    coherence_event(COH_COPY, dx, dy, dx + w - 1, dy + h - 1);
    gl_mark_vram_tiles(dx, dy, ex, ey, 1);
    return 0;
}

int gl_poke(int x, int y, uint16_t value) {
    // Wrapped before anything else, so the pass check, the CPU write and the queue all see the
    // same pixel: x = 1024 becomes 0.
    x &= 1023;
    y &= 511;
    if (const int refused = render_pass_refused("poke", x, y, 1, 1)) return refused;
    gl_track_display24();
    soft_poke(x, y, value);
    // Nothing is drawn now; GL receives the pixel with the next flush of the queue.
    gl_queue_cpu_vram_write(x, y, x, y);
    return 0;
}

int gl_upload(int x, int y, int w, int h, const uint16_t* pixels) {
    if (const int refused = render_pass_refused("upload", x, y, w, h)) return refused;
    gl_track_display24();
    // The CPU image takes the pixels in every case; what follows decides only whether GL is told
    // about them.
    soft_upload(x, y, w, h, pixels);
    GlCoherence& c = gl_coh;
    bool movie = false;
    // An upload that looks like a frame of a 24-bit display is not queued, because such a display
    // is kept in the CPU image. Small uploads, at most 256 in both directions, are queued without
    // this test.
    if (c.display24_active && !gl_on_render_thread() && w > 0 && h > 0 && gpu_display_is_24bit() &&
        (w > 256 || h > 256)) {
        DisplayGeometry g{};
        ws_display_metrics(&g);
        const int H = std::max(g.height, 1), yd = g.display_y & 511;
        // A 24-bit pixel takes one and a half VRAM columns, so a display 320 wide covers 480. The
        // minimum of 8 keeps the size tests meaningful for a tiny display.
        const int Wd = std::max((g.width * 3 + 1) >> 1, 8), xd = g.display_x & 1023;
        const int bx = x & 1023, by = y & 511;
        // Half-open ranges overlap when each one starts before the other ends; rectangles that
        // just touch do not count.
        const bool overlap = by < yd + H && yd < by + h && bx < xd + Wd && xd < bx + w;
        // For a display area of 480 x 240 this accepts heights 232..256 with a width of at least
        // 360, or any shape with at least 57600 pixels, half the area.
        const bool shaped = (h >= H - 8 && h <= H + 16 && w >= Wd * 3 / 4) || int64_t(w) * h >= int64_t(Wd) * H / 2;
        movie = overlap && shaped;
    }
    if (!movie) {
        gl_queue_cpu_vram_write_wrapped(x, y, w, h);
    } else {
        // An upload of the whole VRAM also replaces everything outside the display, so it is
        // queued after all and the recorded 24-bit rectangle is emptied.
        if (w > 1023 && h > 511) {
            gl_queue_cpu_vram_write_wrapped(x, y, w, h);
            c.display24_rect = VramRect{};
        }
        gl_note_display24_rect();
    }
    coherence_event(COH_UPLOAD, x, y, x + w - 1, y + h - 1);
    return 0;
}

bool gl_should_queue() {
    // False tells the caller to run the operation directly.
    if (!gl_ring_queuing()) return false;
    if (gpu_display_is_24bit()) {
        // The direct path works on shared state, so queued work is finished before the caller
        // takes over.
        gl_sync("depth24");
        return false;
    }
    // The render thread's native-wide code reads the widescreen answers from records only.
    if (gl_threaded.copies.wide_width > 0) {
        const int32_t now[3] = {gpu_wide_present_flag() ? 1 : 0, ws_local_viewport_wide_width(),
                                ws_anchor_wide_active() ? 1 : 0};
        int32_t* sent = gl_threaded.copies.present_params;
        // A record is sent only when one of the three answers has changed, and it goes in ahead of
        // the operation about to be queued.
        if (now[0] != sent[0] || now[1] != sent[1] || now[2] != sent[2]) {
            std::copy(now, now + 3, sent);
            const uint32_t words[3] = {uint32_t(now[0]), uint32_t(now[1]), uint32_t(now[2])};
            // The first value is always 0 or 1, so -1 can never match and forces another attempt
            // on the next call.
            if (!gl_ring_put(RC_PRESENT_PARAMS, 0, words, 3)) sent[0] = -1;   // sent again next time
        }
    }
    return true;
}

// ---- Table and reset -----------------------------------------------------------------------

void gl_fill_direct_slots(RenderBackendOps* ops) {
    ops->set_blend = gl_set_blend;
    ops->set_mask_bits = gl_set_mask_bits;
    ops->set_texture_window = gl_set_texture_window;
    ops->set_modulation_color = gl_set_modulation_color;
    ops->set_precise_xy = gl_set_precise_xy;
    ops->set_precise_depth = gl_set_precise_depth;
    ops->set_dither = gl_set_dither;
    ops->fill = [](int x, int y, int w, int h, uint16_t c) { gl_fill(x, y, w, h, c); };
    ops->copy = [](int sx, int sy, int dx, int dy, int w, int h) { gl_copy(sx, sy, dx, dy, w, h); };
    ops->draw_triangle_flat = gl_draw_triangle_flat;
    ops->draw_triangle_gouraud = gl_draw_triangle_gouraud;
    ops->draw_triangle_textured = gl_draw_triangle_textured;
    ops->draw_triangle_textured_gouraud = gl_draw_triangle_textured_gouraud;
    ops->draw_rect_flat = gl_draw_rect_flat;
    ops->draw_rect_textured = gl_draw_rect_textured;
    ops->draw_rect_textured_ex = gl_draw_rect_textured_ex;
    ops->draw_line_flat = gl_draw_line_flat;
    ops->draw_line_gouraud = gl_draw_line_gouraud;
    ops->poke = [](int x, int y, uint16_t v) { gl_poke(x, y, v); };
    ops->upload = [](int x, int y, int w, int h, const uint16_t* p) { gl_upload(x, y, w, h, p); };
    ops->set_draw_area = gl_set_draw_area;
    ops->set_draw_offset = gl_set_draw_offset;
    ops->set_precise_aux = gl_set_precise_aux;
}

// Returns batches, wide surfaces, diagnostics, depth epochs, coherence tracking and the textured
// counters to their starting state together, so that no part still refers to work another has
// forgotten.
void gl_drawing_reset() {
    gl_batches_reset();
    gl_wide_power_on();
    gl_diag_reset();
    gl_depth_reset();
    gl_coherence_reset();
    gl_textured_counters = GlTexturedCounters{};
}
