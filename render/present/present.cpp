/*
 * Pictures reach the window as one textured triangle drawn with the present program, whose
 * uniforms select filtering, gamma, scanlines and chroma handling. present uploads CPU pixels and
 * draws them, and present_blank only clears. Both finish in present_tail, which records the frame
 * and keeps a copy of the picture. present_hold_last redraws that copy when no new picture is
 * available. All of them share the presenter state, and most do nothing until presenter_up reports
 * a ready context and program.
 */
#include "render/present/present.h"

#include <algorithm>
#include <cmath>

#include "runtime/trace/gpu_timeline.h"
#include "runtime/trace/latency.h"
#include "runtime/trace/present_image_ring.h"
#include "platform/sdl_gl.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/present/present_interp.h"
#include "render/present/present_linear.h"
#include "render/present/present_log.h"
#include "render/present/present_thumbnail.h"
#include "render/present/present_windows.h"
#include "render/gl/renderer_options.h"
#include "render/post/post_fx.h"
#include "runtime/core/host_frame.h"

PresenterState presenter;

namespace {

// Indexes into gl_state.u.present, so their order must match the order in which the uniform
// locations are stored there.
enum : int { U_TEX, U_UV_RECT, U_TEX_SIZE, U_SHARP_SCALE, U_SHARP, U_GAMMA, U_CHROMA, U_SCANLINE,
             U_SCANLINE_STRENGTH, U_SCANLINE_LINES, U_SCANLINE_SCALE };

// A uniform whose location is missing is simply not set.
void set1i(int k, int v) {
    if (gl_state.u.present[k] >= 0) gl_fn.Uniform1i(gl_state.u.present[k], v);
}
void set1f(int k, float v) {
    if (gl_state.u.present[k] >= 0) gl_fn.Uniform1f(gl_state.u.present[k], v);
}
void set2f(int k, float a, float b) {
    if (gl_state.u.present[k] >= 0) gl_fn.Uniform2f(gl_state.u.present[k], a, b);
}
void set4f(int k, float a, float b, float c, float d) {
    if (gl_state.u.present[k] >= 0) gl_fn.Uniform4f(gl_state.u.present[k], a, b, c, d);
}

// Acts on the texture bound to the active unit, so the caller binds first.
void set_filter(GLenum f) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(f));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(f));
}

void window_clear(int w, int h) {
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // glClear respects the scissor box; left enabled, it would keep old pixels outside the box.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

void scanlines_off() { set1i(U_SCANLINE, 0); }

// Leaves no program bound. Code that sets another uniform afterwards must call UseProgram again,
// as present does after its chroma draw.
void draw_triangle() {
    gl_fn.BindVertexArray(gl_state.present_vao ? gl_state.present_vao : gl_state.empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_fn.BindVertexArray(0);
    gl_fn.UseProgram(0);
}

// Turns off state left by earlier rendering that could clip, blend or discard the picture, or mask
// out colour channels.
void plain_state() {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

}  // namespace

void presenter_reset() {
    // Texture names are dropped here without being deleted, so a caller that still owns GL objects
    // deletes them first.
    presenter = PresenterState{};
    presenter.last_path = PRESENT_PATH_INVALID;
    present_thumbnail_reset();
}

bool presenter_up() { return gl_state.gl_ready && gl_state.gl_context != nullptr && gl_state.present_program != 0; }

void presenter_window_size(int* w, int* h) { sdl_gl_drawable_size(gl_state.gl_window, w, h); }

uint64_t fmv_chroma_stats() {
    gl_sync_reason("fmv_chroma_stats");
    return presenter.chroma_draws;
}

bool bezel_loaded() { return gl_options.bezel_texture != 0; }

// units_w and units_h are the texture's size and src_* a rectangle in it, both in unscaled units;
// scale is the number of texels per unit. The rectangle fills the viewport vx, vy, vw, vh of the
// window.
void draw_texture_region(GLuint texture, int units_w, int units_h, int src_x, int src_y, int src_w, int src_h,
                         int smooth, int vx, int vy, int vw, int vh, int top_down, int apply_gamma, int scale) {
    if (!presenter_up() || units_w <= 0 || units_h <= 0) return;
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    plain_state();
    glViewport(vx, vy, vw, vh);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    const bool sizes = src_w > 0 && src_h > 0 && vw > 0 && vh > 0;
    // True when more than 1.25 texels fall on one window pixel in either direction. At scale 4,
    // 320 units across 800 pixels are 1280 / 800 = 1.6, so linear filtering and sharp mode 3 are
    // used, with a horizontal factor of 800 / 1280 = 0.625.
    const bool shrinking = scale >= 2 && sizes &&
                           (double(scale) * src_w / vw > 1.25 || double(scale) * src_h / vh > 1.25);
    set_filter(smooth || shrinking ? GL_LINEAR : GL_NEAREST);
    gl_fn.UseProgram(gl_state.present_program);
    set1i(U_TEX, 0);
    set1f(U_GAMMA, apply_gamma ? gl_options.post_gamma : 1.0f);
    set1i(U_CHROMA, 0);
    if (shrinking) {
        set1i(U_SHARP, 3);
        set2f(U_TEX_SIZE, float(units_w) * scale, float(units_h) * scale);
        set2f(U_SHARP_SCALE, float(vw) / (float(src_w) * scale), float(vh) / (float(src_h) * scale));
    } else {
        set1i(U_SHARP, 0);
    }
    // Scanlines need a top-down source. A held copy of the window is drawn with top_down 0, so its
    // rows are not darkened a second time.
    if (top_down && gl_options.scanlines && vh > 0 && src_h > 0) {
        set1i(U_SCANLINE, 1);
        set1f(U_SCANLINE_STRENGTH, gl_options.scanline_strength);
        set1f(U_SCANLINE_LINES, float(units_h));
        set1f(U_SCANLINE_SCALE, float(vh) / float(src_h));
    } else {
        scanlines_off();
    }
    // Insets the rectangle by half a texel, 0.5 unit at scale 1 and 0.125 at scale 4, so linear
    // filtering does not pull in texels from beyond its edge.
    const float k = scale < 2 ? 0.5f : 0.5f / float(scale);
    const float u0 = (src_x + k) / float(units_w), u1 = (src_x + src_w - k) / float(units_w);
    float vt = (src_y + k) / float(units_h), vb = (src_y + src_h - k) / float(units_h);
    // For a bottom-up source the two v coordinates trade places, which turns the picture upright.
    if (!top_down) std::swap(vt, vb);
    set4f(U_UV_RECT, u0, vt, u1, vb);
    draw_triangle();
}

void draw_bezel(int win_w, int win_h, int img_x, int img_y, int img_w, int img_h) {
    if (win_w <= 0 || win_h <= 0 || !bezel_loaded() || !presenter_up()) return;
    // The image covers the whole window, so no part of the bezel would show.
    if (img_w >= win_w && img_h >= win_h && img_x <= 0 && img_y <= 0) return;
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    plain_state();
    glViewport(0, 0, win_w, win_h);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, gl_options.bezel_texture);
    gl_fn.UseProgram(gl_state.present_program);
    set1i(U_TEX, 0);
    set1f(U_GAMMA, 1.0f);
    set1i(U_SHARP, 0);
    set1i(U_CHROMA, 0);
    scanlines_off();
    set4f(U_UV_RECT, 0, 0, 1, 1);
    draw_triangle();
}

// Keeps one texture per caller through the three pointers and leaves it bound on unit 0. Pixels
// are tightly packed 32-bit BGRA.
void presenter_upload(GLuint* texture, int* tex_w, int* tex_h, const uint32_t* pixels, int width, int height) {
    if (!*texture) {
        glGenTextures(1, texture);
        glBindTexture(GL_TEXTURE_2D, *texture);
        set_filter(GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, *texture);
    // The texture stays bound but keeps its old contents and recorded size.
    if (!pixels || width <= 0 || height <= 0) return;
    // Unpack settings are global to the context, and a row length left by another upload would
    // skew the picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Storage is allocated again only when the size changes; otherwise the pixels are replaced in
    // place.
    if (*tex_w != width || *tex_h != height) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        *tex_w = width;
        *tex_h = height;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    }
}

void hold_copy_window() {
    int w = 0, h = 0;
    presenter_window_size(&w, &h);
    if (!presenter_up() || w <= 0 || h <= 0) return;
    gl_ensure_readback_target(w, h);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, gl_state.readback_fbo);
    glDisable(GL_SCISSOR_TEST);
    gl_fn.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // State 1 marks a copy of the finished window, with bezel, gamma and scanlines already in it.
    // present_hold_last draws it without applying them again.
    presenter.held_state = 1;
    presenter.held_w = w;
    presenter.held_h = h;
    presenter.held_aspect_source = presenter.held_smooth = 0;
}

void hold_copy_for_present() {
    PresenterState& p = presenter;
    // Taken and cleared at once, so a source serves one present and cannot leak into a later one.
    const PresenterState::HoldSource src = p.hold_source;
    p.hold_source = PresenterState::HoldSource{};
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    // The held redraw draws the rectangle at 1:1 texels without the scanline rows of the VRAM
    // surface or the post-processing: only an unscaled surface without those comes out the same.
    const GlRendererState& s = gl_state;
    const bool same_picture = src.fbo != 0 && src.w > 0 && src.h > 0 && std::max(s.internal_scale, 1) == 1 &&
                              std::max(s.surface_scale, 1) == 1 && !s.hires_window && !gl_options.scanlines &&
                              !post_fx_active();
    // The source is copied only when it has fewer pixels than the window: 320x240 is 76,800
    // against 1,228,800 for 1280x960. The products are 64-bit to avoid overflow.
    if (same_picture && int64_t(src.w) * src.h < int64_t(W) * H)
        hold_copy_source(src.fbo, src.x, src.y, src.w, src.h, src.aspect_source, src.smooth);
    else
        hold_copy_window();
}

// Common end of every present. A held redraw passes log_and_hold as false, so it is neither logged
// nor copied again, yet it still counts in presents.
void present_tail(int path, int sx, int sy, int sw, int sh, const PresentRect& image, bool log_and_hold) {
    if (log_and_hold) {
        present_log_record(path, sx, sy, sw, sh, image.x, image.y, image.w, image.h);
        // Packs the source position into one word, x in the low 16 bits and y in the high 16.
        if (path == PRESENT_PATH_OVERSIZE) gpu_timeline_push(6, 2, uint32_t(sx) | uint32_t(sy) << 16);
        if (path == PRESENT_PATH_WIDE) gpu_timeline_push(6, 1, uint32_t(sx) | uint32_t(sy) << 16);
        // The image path pushed its CPU pixels already; the GPU surfaces are read back here.
        if (path == PRESENT_PATH_OVERSIZE || path == PRESENT_PATH_WIDE) present_thumbnail_capture(image);
        hold_copy_for_present();
    }
    // Also covers the held redraw, which skips hold_copy_for_present and would leave a stale
    // source behind.
    presenter.hold_source = PresenterState::HoldSource{};
    latency_mark(2);
    present_capture();
    latency_mark(3);
    presenter.presents++;
}

void present(const uint32_t* pixels, int width, int height, int smooth, int aspect_source, int visible_width) {
    gl_sync("present");
    if (!presenter_up()) return;
    present_interpolation_reset();
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    window_clear(W, H);
    PresentRect r = present_image_rect(W, H, aspect_source);
    // A short picture keeps the proportion of a 240-line screen, centred.
    if (height >= 1 && height <= 191 && !output_switches_read().fill) {
        // A 160-line picture in a rectangle 960 high gets 160 * 960 / 240 = 640 rows and moves
        // down by 160.
        const int nh = std::max(1, int(int64_t(height) * r.h / 240));
        r.y += (r.h - nh) / 2;
        r.h = nh;
    }
    const bool crop = visible_width >= 1 && visible_width < width;
    // The rectangle narrows from the right and its left edge stays. With 256 of 320 columns
    // visible, a width of 1280 becomes 1024, and the right texture edge below shrinks in the same
    // proportion.
    if (crop) r.w = std::max(1, int(int64_t(r.w) * visible_width / width));
    PresenterState& p = presenter;
    presenter_upload(&p.image_texture, &p.image_w, &p.image_h, pixels, width, height);
    present_image_ring_push_bgra_scaled(uint32_t(cur_frame), pixels, width, height, width);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // -1 means nearest, 0 plain linear, and from 1 up linear plus the sharp mode of that number.
    // fmv_filter is therefore one higher than f, and without smooth it is ignored.
    const int f = smooth ? gl_options.fmv_filter - 1 : -1;
    set_filter(f < 0 ? GL_NEAREST : GL_LINEAR);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    plain_state();
    glViewport(r.x, r.y, r.w, r.h);
    gl_fn.UseProgram(gl_state.present_program);
    set1i(U_TEX, 0);
    set1f(U_GAMMA, gl_options.post_gamma);
    if (f >= 1 && width > 0 && height > 0) {
        set1i(U_SHARP, f);
        set2f(U_TEX_SIZE, float(width), float(height));
        set2f(U_SHARP_SCALE, float(r.w) / float(width), float(r.h) / float(height));
    } else {
        set1i(U_SHARP, 0);
    }
    if (r.h > 0 && height >= 1 && gl_options.scanlines) {
        set1i(U_SCANLINE, 1);
        set1f(U_SCANLINE_STRENGTH, gl_options.scanline_strength);
        set1f(U_SCANLINE_LINES, float(height));
        // Window pixels per picture line, so the scanline pattern follows the stretched picture:
        // 240 lines over 960 pixels give 4.
        set1f(U_SCANLINE_SCALE, float(r.h) / float(height));
    } else {
        scanlines_off();
    }
    if (width > 0 && height > 0) {
        // Half a texel is taken off every side. When cropped, the right edge ends inside the last
        // visible column, so hidden columns do not bleed in.
        const float right = crop ? float(visible_width) / width - 0.5f / width : 1.0f - 0.5f / width;
        set4f(U_UV_RECT, 0.5f / width, 0.5f / height, right, 1.0f - 0.5f / height);
    } else {
        set4f(U_UV_RECT, 0, 0, 1, 1);
    }
    if (gl_options.fmv_chroma && gl_options.present_d24) {
        set1i(U_CHROMA, 1);
        // Set again here because the sharp branch above fills it in only when f is at least 1.
        set2f(U_TEX_SIZE, float(width), float(height));
        draw_triangle();
        // Uniform values stay with the program, so chroma is switched off again for later draws.
        // The program has to be bound once more because draw_triangle released it.
        gl_fn.UseProgram(gl_state.present_program);
        set1i(U_CHROMA, 0);
        gl_fn.UseProgram(0);
        p.chroma_draws++;
    } else {
        set1i(U_CHROMA, 0);
        draw_triangle();
    }
    present_tail(PRESENT_PATH_IMAGE, 0, 0, width, height, r, true);
    // Counts down once per new picture or blank; held redraws leave it alone.
    if (p.force_full > 0) p.force_full--;
    p.last_path = PRESENT_PATH_IMAGE;
}

void present_blank() {
    gl_sync("present_blank");
    if (!presenter_up()) return;
    present_interpolation_reset();
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    window_clear(W, H);
    // The black window is also kept as the held picture, so a following present_hold_last repeats
    // the blank and not the picture before it.
    present_tail(PRESENT_PATH_BLANK, 0, 0, 0, 0, PresentRect{0, 0, W, H}, true);
    if (presenter.force_full > 0) presenter.force_full--;
    presenter.last_path = PRESENT_PATH_BLANK;
}

// Returns 0 without drawing when there is nothing to repeat: no held copy, no readback texture, or
// a window without area.
int present_hold_last() {
    gl_sync("present_hold_last");
    PresenterState& p = presenter;
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    if (!presenter_up() || gl_state.gl_window == nullptr || p.held_state == 0 || gl_state.readback_texture == 0 ||
        W <= 0 || H <= 0)
        return 0;
    window_clear(W, H);
    // Read before drawing, because hold_copy_window below overwrites the held size.
    const int wc = p.held_w, hc = p.held_h;
    if (p.held_state == 1) {
        PresentRect r{0, 0, W, H};
        // Fits the old window copy into a window that may have been resized, comparing proportions
        // by cross-multiplying in 64 bits. A 640x480 copy in 1920x1080 gets width 640 * 1080 / 480
        // = 1440 and x = 240.
        if (int64_t(wc) * H < int64_t(hc) * W) {
            r.w = std::max(1, int(int64_t(wc) * H / hc));
            r.x = (W - r.w) / 2;
        } else if (int64_t(wc) * H > int64_t(hc) * W) {
            r.h = std::max(1, int(int64_t(W) * hc / wc));
            r.y = (H - r.h) / 2;
        }
        draw_texture_region(gl_state.readback_texture, wc, hc, 0, 0, wc, hc, 0, r.x, r.y, r.w, r.h, 0, 0, 1);
    } else {
        // The held picture is the bare source, so placement, bezel, smoothing and gamma are
        // applied now. The finished window then replaces it as a state 1 copy, and the next repeat
        // takes the branch above. That copy must come after the draw, which still samples the old
        // contents.
        const PresentRect r = present_image_rect(W, H, p.held_aspect_source);
        draw_bezel(W, H, r.x, r.y, r.w, r.h);
        draw_texture_region(gl_state.readback_texture, wc, hc, 0, 0, wc, hc, p.held_smooth, r.x, r.y, r.w, r.h, 1, 1,
                            1);
        hold_copy_window();
    }
    gpu_timeline_push(6, 4, 0);
    // Reports the path of the last real present and leaves last_path as it was.
    present_tail(p.last_path, 0, 0, wc, hc, PresentRect{0, 0, W, H}, false);
    return 1;
}

// What the renderer's coherence and option code asks of the presenter.
void present_reset_cached() {
    presenter.last_path = PRESENT_PATH_INVALID;
    // With no held state, present_hold_last returns 0 until another picture has been presented.
    presenter.held_state = 0;
    present_interpolation_reset();
}
// A positive value lasts for that many calls of present or present_blank, each of which takes one
// off.
void present_probe_state(int32_t state) { presenter.force_full = state; }
void present_drop_last_frame() { presenter.held_state = 0; }
void present_release_gl_objects() {
    // Deleting needs a context. Without one the texture names are simply forgotten by the reset at
    // the end.
    if (gl_state.gl_context != nullptr) {
        if (presenter.image_texture) glDeleteTextures(1, &presenter.image_texture);
        if (presenter.overlay_texture) glDeleteTextures(1, &presenter.overlay_texture);
        present_log_release_gl();
    }
    present_linear_forget();
    present_release_hires_windows();
    interp_release_gl();
    // Comes last because it wipes the texture names that the deletes above depend on.
    presenter_reset();
}
