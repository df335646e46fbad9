/*
 * Puts one frame in the window from a GPU surface: the VRAM surface, a high-resolution window over
 * some of its columns, a native-wide surface or a published stereo pair. Off the render thread,
 * while the ring is queuing, a call is packed by present_encode and the same function later draws
 * it on the render thread. A direct present flushes pending work, tests whether the picture is
 * unchanged, then either lets interpolation present it or draws it itself. Drawn presents finish
 * by clearing the dirty tiles they showed and storing path and rectangle in the shared presenter
 * state, which the next unchanged test compares.
 */
#include "render/present/present_oversize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/trace/gpu_timeline.h"
#include "platform/env.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_wide.h"
#include "render/placeholders/openxr_surface.h"
#include "render/present/present.h"
#include "render/present/present_interp.h"
#include "render/present/present_log.h"
#include "render/present/present_record.h"
#include "render/present/present_windows.h"
#include "render/gl/renderer_options.h"
#include "render/passes/stereo_diag.h"
#include "runtime/gte/widescreen_gpu.h"
#include "runtime/gte/ws_hud_class.h"

int (*present_refresh_matches_guest)() = nullptr;
int (*present_xr_running)() = nullptr;
PostFxMaskSource post_fx_mask_source{}, post_fx_centre_mask{};

namespace {

// -1 means not read yet; vr_desktop_mirror_mode fills it on first use and present_oversize_reset
// puts it back.
std::atomic<int> mirror_mode{-1};

bool refresh_matches() { return present_refresh_matches_guest && present_refresh_matches_guest() != 0; }

// The common part of the skip test: nothing forces this present to draw.
bool nothing_forces_draw() {
    // A positive force_full is spent one per drawn present, so a value of 2 makes the next two
    // presents draw. A skipped present never spends it, because this test asks for zero or less.
    return presenter.force_full <= 0 && !overlay_menu_open() && !refresh_matches() && !present_interpolation_ready();
}

// Any dirty tile in rows y0..y1 (exclusive) over all 64 columns.
bool rows_dirty(int y0, int y1) {
    // Rows are clamped to the 512 lines of VRAM, and each entry of dirty_tiles covers 16 of them.
    // For y0 = 8 and y1 = 248 the loop tests entries 0 to 15, since 247 / 16 is 15. An empty range
    // reads no entry and answers false.
    y0 = std::max(y0, 0);
    y1 = std::min(y1, 512);
    for (int r = y0 / 16; y0 < y1 && r <= (y1 - 1) / 16; r++)
        if (gl_state.dirty_tiles[r]) return true;
    return false;
}

// Marks the tiles under a shown rectangle as clean (value 0). This has to follow the draw: the
// dirty marks are what tells the next present that the picture changed.
void clear_tiles(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    // The tile call takes inclusive corners, hence the -1: x = 0 and w = 320 gives columns 0 to
    // 319. Edges beyond 1024 x 512 are cut off.
    gl_mark_vram_tiles(std::max(x, 0), std::max(y, 0), std::min(x + w - 1, 1023), std::min(y + h - 1, 511), 0);
}

// Asks GL which texture is attached, since a wide surface is known to its caller here only by
// framebuffer. The read binding is left at the window framebuffer, not at its former value.
GLuint fbo_colour_texture(GLuint fbo) {
    GLint name = 0;
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return GLuint(name);
}

// Work still held in the batches has to reach the surface before a present reads it, so this runs
// ahead of the unchanged test and of any draw.
void flush_pending() {
    gl_flush_untextured_batch();
    gl_flush_textured_batch();
    gl_flush_cpu_vram_writes();
}

bool covers(const PresentRect& r, int W, int H) { return r.x <= 0 && r.y <= 0 && r.w >= W && r.h >= H; }

void window_target(const PresentRect& r, int W, int H) {
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
    // Only a picture that leaves part of the window bare needs the black clear; one that covers
    // the window overwrites what was there.
    if (!covers(r, W, H)) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
}

// The published stereo pair: with the desktop mirror of a running XR session on one eye (modes
// 1 and 3), that eye alone in its own aspect; else both eyes side by side in twice the display
// aspect. Eyes are drawn nearest unless shrinking.
int present_stereo_pair(const StereoPresentPair& pair) {
    PresenterState& p = presenter;
    present_bookkeeping();
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    // Mode 0 here stands for no active mirror and, like mode 2, leads to the side-by-side picture.
    const int mode = vr_mirror_active() ? vr_desktop_mirror_mode() : 0;
    const bool one_eye = mode == 1 || mode == 3;
    const PresentRect r = one_eye ? output_rect_fit(W, H, pair.eye_w, pair.eye_h)
                                  : output_rect_fit(W, H, 2 * gl_options.aspect_w, gl_options.aspect_h);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    auto eye = [&](int e, int x, int w) {
        // Filtering is asked for as soon as either direction shrinks: an eye 1000 wide drawn 960
        // wide is smoothed even if its height grows.
        const int shrink = w < pair.eye_w || r.h < pair.eye_h;
        draw_texture_region(pair.texture[e], pair.eye_w, pair.eye_h, 0, 0, pair.eye_w, pair.eye_h, shrink, x, r.y, w,
                            r.h, 1, 1, 1);
    };
    if (one_eye) {
        eye(mode == 3 ? 1 : 0, r.x, r.w);
    } else {
        // The right eye takes the remainder, so an odd width leaves no bare column: 1281 splits
        // into 640 and 641.
        const int half = r.w / 2;
        eye(0, r.x, half);
        eye(1, r.x + half, r.w - half);
    }
    const int32_t* rect = pair.rect;
    present_tail(PRESENT_PATH_STEREO, rect[0], rect[1], rect[2], rect[3], r, true);
    p.stereo_presents++;
    stereo_present_counted();
    clear_tiles(rect[0], rect[1], rect[2], rect[3]);
    if (p.force_full > 0) p.force_full--;
    // Storing this path makes the next flat present fail its last_path comparison and draw, even
    // if its own rectangle never changed.
    p.last_path = PRESENT_PATH_STEREO;
    return 1;
}

// The depth-stencil of a surface framebuffer: the VRAM surface's or a native-wide surface's
// or a high-resolution window's, 0 for any other.
GLuint surface_depth_stencil(GLuint fbo) {
    if (fbo == 0) return 0;
    if (fbo == gl_state.hr_fbo) return gl_state.hr_depth_stencil;
    HiresWindow windows[4];
    const int n = hires_window_tiles(windows);
    // Windows and wide slots are looked up on each call rather than cached, so the answer follows
    // surfaces that were rebuilt with new handles.
    for (int k = 0; k < n; k++)
        if (windows[k].fbo == fbo) return windows[k].renderbuffer;
    for (const GlWideSlot& w : gl_state.wide_slots)
        if (w.fbo == fbo) return w.renderbuffer;
    return 0;
}

// Fills a record; false (left invalid) when the sizes, handles or the wish for a mask say no.
bool mask_record(PostFxMaskSource& m, GLuint fbo, GLuint texture, int units_w, int units_h, int src_x, int src_y,
                 int src_w, int src_h) {
    // The cheap refusals come first, so no texture is bound or queried unless a mask is wanted and
    // the surface has a depth-stencil.
    if (units_w <= 0 || units_h <= 0 || src_w <= 0 || src_h <= 0 || texture == 0 || fbo == 0) return false;
    if (!gl_options.post_fx_mask_needed) return false;
    const GLuint rb = surface_depth_stencil(fbo);
    if (rb == 0) return false;
    GLint tw = 0, th = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    // Under the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    auto at = [](double v) { return int(std::nearbyint(v)); };   // ties to even
    m.renderbuffer = rb;
    m.tex_w = tw, m.tex_h = th;
    // Source units become texels by the ratio of texture size to unit size: with a texture 4096
    // wide and units_w 1024, src_x = 320 gives x0 = 1280. The far edge is rounded from its own
    // position, not from x0 plus a rounded width, so neighbouring rectangles meet at the same
    // texel.
    m.x0 = at(double(src_x) * tw / units_w), m.y0 = at(double(src_y) * th / units_h);
    m.x1 = at(double(src_x + src_w) * tw / units_w), m.y1 = at(double(src_y + src_h) * th / units_h);
    m.valid = true;
    return true;
}

// The window keeps the last picture: counted, marked on the GPU timeline (kind: 2 the VRAM
// surface, 1 a wide surface), and the frame's bookkeeping and pending rescale done all the same.
int present_unchanged(uint32_t kind, int x, int y) {
    presenter.skipped++;
    // x sits in the low 16 bits and y above it: x = 320 and y = 240 give 0x00F00140.
    gpu_timeline_push(7, kind, uint32_t(x) | uint32_t(y) << 16);
    present_bookkeeping();
    dynres_apply_pending();
    return 1;
}

}  // namespace

void post_fx_mask_source_set(GLuint fbo, GLuint texture, int units_w, int units_h, int src_x, int src_y, int src_w,
                             int src_h) {
    // Both records are dropped here, so a centre mask has to be set after this call, never before
    // it. A refused record then stays invalid instead of describing an earlier present.
    post_fx_mask_source.valid = post_fx_centre_mask.valid = false;
    mask_record(post_fx_mask_source, fbo, texture, units_w, units_h, src_x, src_y, src_w, src_h);
}

void post_fx_centre_mask_set(GLuint fbo, GLuint texture, int units_w, int units_h, int src_x, int src_y, int src_w,
                             int src_h, int margin, int wide_w) {
    post_fx_centre_mask.valid = false;
    // Returning here also keeps the band divisions below from dividing by zero.
    if (wide_w <= 0) return;
    if (mask_record(post_fx_centre_mask, fbo, texture, units_w, units_h, src_x, src_y, src_w, src_h)) {
        // The band is the source width between two margins: margin 53, src_w 320 and wide_w 426
        // give 53 / 426, about 0.124, and 373 / 426, about 0.876.
        post_fx_centre_mask.band_left = float(margin) / float(wide_w);
        post_fx_centre_mask.band_right = float(src_w + margin) / float(wide_w);
    }
}

int vr_desktop_mirror_parse(const char* v) {
    if (!v || !*v) return 1;
    // Only the first character counts for off, so "0" and "01" both give 0. The other words must
    // match exactly and in lower case; anything unknown falls through to the left eye.
    if (v[0] == '0') return 0;
    if (!std::strcmp(v, "sbs") || !std::strcmp(v, "both") || !std::strcmp(v, "2")) return 2;
    if (!std::strcmp(v, "right") || !std::strcmp(v, "3") || !std::strcmp(v, "r")) return 3;
    return 1;
}

int vr_desktop_mirror_mode() {
    int m = mirror_mode.load(std::memory_order_relaxed);
    // Two threads arriving together may both parse the variable; each stores a complete value, so
    // no lock is needed.
    if (m < 0) {
        const std::string v = env_string("PSX_VR_DESKTOP_MIRROR", "");
        m = vr_desktop_mirror_parse(v.c_str());
        mirror_mode.store(m, std::memory_order_relaxed);
    }
    return m;
}

// The XR runtime is absent and never reports that it runs; tests stand in for a running one.
bool vr_mirror_active() {
    const bool running = xr_running() != 0 || (present_xr_running && present_xr_running() != 0);
    return running && vr_desktop_mirror_mode() != 0;
}

void present_oversize_reset() { mirror_mode.store(-1); }

void present_bookkeeping() {
    // The frame's HUD classification counts become the "last" ones the debug layer reports, and
    // its stretched wide draws the count the wide debug command reports.
    if (!gl_on_render_thread()) ws_hud_mode_stats_reset();
    gl_wide_frame_presented();
}

int present_oversize(int x, int y, int width, int height, int smooth, int aspect_source) {
    PresenterState& p = presenter;
    // The display offset is the emulation thread's (render passes read it there); the render
    // thread running a queued present neither reads the GPU's display nor writes it.
    if (!gl_on_render_thread()) {
        DisplayGeometry g{};
        ws_display_metrics(&g);
        p.offset_x = x - g.display_x;
        p.offset_y = y - g.display_y;
        p.offset_w = width;
        p.offset_h = height;
    }
    if (gl_ring_queuing() && !gl_on_render_thread()) {
        // The signed arguments travel as 32-bit words; a negative coordinate keeps its bit pattern
        // and can be cast back.
        const uint32_t words[6] = {uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height), uint32_t(smooth),
                                   uint32_t(aspect_source)};
        if (present_encode(31, 6, words)) return 1;
        // The record was not queued, so after the sync this thread goes on and presents directly.
        gl_sync("present_oversize");
    }
    if (!presenter_up() || gl_state.hr_fbo == 0) return 0;
    flush_pending();
    StereoPresentPair pair{};
    // A stereo pair is taken before the unchanged test, so it is drawn each time one is available.
    if (stereo_present_pair(width, height, std::max(gl_state.surface_scale, 1), &pair))
        return present_stereo_pair(pair);
    // Unchanged: the window keeps the last picture, nothing drawn or swapped.
    if (nothing_forces_draw() && p.last_path == PRESENT_PATH_OVERSIZE && p.last_x == x && p.last_y == y &&
        p.last_w == width && p.last_h == height && !present_rect_dirty(x, y, width, height)) {
        return present_unchanged(2, x, y);
    }
    present_bookkeeping();
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    const PresentRect r = present_image_rect(W, H, aspect_source);
    // The source: the VRAM surface (its texture may be allocated above the drawing scale), or the
    // high-resolution window over the displayed columns at the display scale.
    const GlRendererState& s = gl_state;
    int scale = std::max(s.surface_scale, 1), units_w = 1024, units_h = 512, src_x = x;
    GLuint src_fbo = s.hr_fbo, src_tex = s.hr_color_texture;
    const HiresWindow* win = s.hires_window ? hires_window_for(x, x + width) : nullptr;
    if (win != nullptr) {
        src_fbo = win->fbo, src_tex = win->texture;
        // Columns are counted from the window's own left edge: a window over 256 to 640 shows x =
        // 320 at src_x = 64 of 384 units.
        src_x = x - win->x0, units_w = win->x1 - win->x0;
        scale = std::max(s.internal_scale, 1);
    } else {
        // High-resolution windows are in use but none was found for these columns. The VRAM
        // texture is still drawn, while framebuffer 0 makes mask_record refuse, so no mask is
        // published for it.
        if (s.hires_window) src_fbo = 0;
        if (s.surface_level > scale) {
            // Widening the units keeps source coordinates in VRAM pixels when only part of the
            // texture is drawn on. At level 4 and scale 2 the units are 2048 x 1024, so column
            // 1024 falls half-way across the texture.
            units_w = 1024 * s.surface_level / scale;
            units_h = 512 * s.surface_level / scale;
        }
    }
    window_target(r, W, H);
    // Interpolation takes the frame and presents its whole cadence.
    if (interp_capture(src_fbo, src_x, y, width, height, smooth, aspect_source, 0, x, y,
                       present_rect_dirty(x, y, width, height) ? 1 : 0)) {
        hold_copy_source(src_fbo, src_x, y, width, height, aspect_source, smooth);
        interp_run_cadence();
        clear_tiles(x, y, width, height);
        if (p.force_full > 0) p.force_full--;
        p.last_path = PRESENT_PATH_OVERSIZE;
        // The same end state as a direct draw is stored, so a later present can still be
        // recognised as unchanged.
        p.last_x = x, p.last_y = y, p.last_w = width, p.last_h = height;
        dynres_apply_pending();
        return 1;
    }
    draw_bezel(W, H, r.x, r.y, r.w, r.h);
    draw_texture_region(src_tex, units_w, units_h, src_x, y, width, height, smooth, r.x, r.y, r.w, r.h, 1, 1, scale);
    post_fx_mask_source_set(src_fbo, src_tex, units_w, units_h, src_x, y, width, height);
    // Handles and rectangle are remembered, not pixels, so this refers to the live surface; the
    // interpolated path calls hold_copy_source instead.
    p.hold_source = PresenterState::HoldSource{src_fbo, src_x, y, width, height, aspect_source, smooth};
    present_tail(PRESENT_PATH_OVERSIZE, x, y, width, height, r, true);
    clear_tiles(x, y, width, height);
    if (p.force_full > 0) p.force_full--;
    p.last_path = PRESENT_PATH_OVERSIZE;
    p.last_x = x, p.last_y = y, p.last_w = width, p.last_h = height;
    coherence_event(COH_PRESENT, x, y, x + width - 1, y + height - 1);
    dynres_apply_pending();
    return 1;
}

int present_oversize_wide(int display_x, int y, int height, int smooth) {
    PresenterState& p = presenter;
    if (gl_ring_queuing() && !gl_on_render_thread()) {
        // These tests run before queuing because the caller needs its answer now: once the record
        // is queued, the result on the render thread no longer reaches it.
        if (!presenter_up() || gl_state.hr_fbo == 0 || gl_wide_surface_at(display_x) == 0) return 0;
        const uint32_t words[4] = {uint32_t(display_x), uint32_t(y), uint32_t(height), uint32_t(smooth)};
        if (present_encode(32, 4, words)) return 1;
        gl_sync("present_oversize");
    }
    const int ww = gl_state.wide_width;
    if (!presenter_up() || gl_state.hr_fbo == 0 || ww <= 0) return 0;
    const GLuint fbo = gl_wide_surface_at(display_x);
    if (fbo == 0) return 0;
    flush_pending();
    gl_flush_wide_queue();
    if (nothing_forces_draw() && p.last_path == PRESENT_PATH_WIDE && p.last_x == display_x && p.last_y == y &&
        p.last_w == ww && p.last_h == height && !rows_dirty(y, y + height)) {
        return present_unchanged(1, display_x, y);
    }
    present_bookkeeping();
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    const PresentRect r = present_image_rect(W, H, 0);
    present_wide_tiles(fbo, display_x);
    window_target(r, W, H);
    // The wide surface is read from its own column 0 over its full width; display_x only
    // identifies which display area it belongs to.
    if (interp_capture(fbo, 0, y, ww, height, smooth, 0, 1, display_x, y, rows_dirty(y, y + height) ? 1 : 0)) {
        hold_copy_source(fbo, 0, y, ww, height, 0, smooth);
        interp_run_cadence();
        gl_mark_vram_tiles(0, std::max(y, 0), 1023, std::min(y + height - 1, 511), 0);
        if (p.force_full > 0) p.force_full--;
        p.last_path = PRESENT_PATH_WIDE;
        p.last_x = display_x, p.last_y = y, p.last_w = ww, p.last_h = height;
        dynres_apply_pending();
        return 1;
    }
    const int scale = std::max(gl_state.internal_scale, 1);
    const GLuint tex = fbo_colour_texture(fbo);
    int units = 1;
    for (const GlWideSlot& w : gl_state.wide_slots)
        if (w.fbo == fbo && w.scale > scale) units = w.scale / scale;
    draw_texture_region(tex, ww * units, 512 * units, 0, y, ww, height, smooth, r.x, r.y, r.w, r.h, 1, 1, scale);
    post_fx_mask_source_set(fbo, tex, ww * units, 512 * units, 0, y, ww, height);
    present_tail(PRESENT_PATH_WIDE, display_x, y, ww, height, r, true);
    gl_mark_vram_tiles(0, std::max(y, 0), 1023, std::min(y + height - 1, 511), 0);
    if (p.force_full > 0) p.force_full--;
    p.last_path = PRESENT_PATH_WIDE;
    p.last_x = display_x, p.last_y = y, p.last_w = ww, p.last_h = height;
    coherence_event(COH_PRESENT, 0, y, ww - 1, y + height - 1);
    dynres_apply_pending();
    return 1;
}
