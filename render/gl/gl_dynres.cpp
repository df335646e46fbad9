/*
 * Changes the scale of the VRAM and wide surfaces while keeping their picture. A request goes from
 * dynres_request_scale through dyn_step into the ring and comes out in dynres_execute_step, or
 * runs at once when it cannot be queued; both ways end in dynres_rescale_surfaces. That function
 * saves VRAM at 1x and up to two rectangles at full detail, replaces or reuses the surface, and
 * redraws it from what it saved. A step that meets an active render pass waits in dyn.pending for
 * dynres_apply_pending.
 */
#include "render/gl/gl_dynres.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/clock.h"
#include "platform/env.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_dynres_steps.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_stencil_rebuild.h"
#include "render/gl/gl_targets.h"
#include "render/threaded/gl_threaded.h"
#include "render/gl/gl_wide.h"
#include "render/gl/gl_wide_queue.h"
#include "render/gl/gl_wide_stencil.h"
#include "render/present/present_log.h"
#include "render/present/presentation.h"
#include "render/passes/render_pass_guard.h"
#include "render/passes/render_pass_state.h"
#include "render/gl/renderer_options.h"
#include "render/renderer_setup_seams.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gte/widescreen_gpu.h"

namespace {

struct DynresState {
    bool enabled;
    // 0 means that no scale is remembered, so the next dyn_step queues whatever scale it is given.
    std::atomic<int32_t> last_queued;   // written by the emulation thread, cleared by the executor
    int32_t pending;                    // context thread
    // Ring opcode 36's payload while the render thread runs its step.
    bool payload_present;
    int32_t payload[6];
};
DynresState dyn{};

// Statistics under a spin lock (an atomic exchange flag); readers take it too.
std::atomic_flag stats_lock = ATOMIC_FLAG_INIT;
RenderScaleState stats{};

// Holds the lock for its scope. The flag is not recursive: a second guard inside the first on the
// same thread would spin for ever.
struct StatsGuard {
    StatsGuard() {
        while (stats_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~StatsGuard() { stats_lock.clear(std::memory_order_release); }
};

EnvSwitch timing_env{"PSX_DYNRES_TIMING", EnvRule::NonZero};

bool vram_path_active() { return gl_state.gl_ready && gl_state.hr_fbo != 0; }
bool emulation_side() { return gl_render_thread_on() && gl_ring_queuing(); }

double ms_since(uint64_t t0) {
    return double(perf_counter() - t0) * 1000.0 / double(perf_frequency());
}

// With timing on every stage ends on the GPU, so the stage times are GPU times.
void stage_end(bool timing) {
    if (timing) glFinish();
}

struct Rect {
    int x, y, w, h;
};

void full_target_draw(GLuint fbo, int w, int h) { dynres_draw_setup(fbo, 0, 0, w, h); }

// Cuts the rectangle to the 1024x512 VRAM. One at x 900 with width 200 keeps width 124; one that
// starts at 1100 gets a negative width and returns false.
bool clip(Rect& r) {
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.w, 1024), y1 = std::min(r.y + r.h, 512);
    r = Rect{x0, y0, x1 - x0, y1 - y0};
    return r.w > 0 && r.h > 0;
}

// The rectangles carried at full detail (1x units): the display rectangle, then the drawing
// area unless it lies inside the display rectangle.
int carried_rects(int old, Rect out[2]) {
    const GlRendererState& s = gl_state;
    Rect cand[2];
    int n = 0;
    bool display = false;
    Rect d{};
    // A queued step uses the display rectangle captured when it was queued. On the render thread
    // without a payload, only the drawing area can be carried.
    if (dyn.payload_present) {
        if (!dyn.payload[1]) d = Rect{dyn.payload[2], dyn.payload[3], dyn.payload[4], dyn.payload[5]}, display = true;
    } else if (!gl_on_render_thread()) {
        DisplayGeometry g{};
        ws_display_metrics(&g);
        if (!g.disabled) d = Rect{g.display_x, g.display_y, g.width, g.height}, display = true;
    }
    if (display && d.w > 0 && d.h > 0) cand[n++] = d;
    const GlDrawState& a = gl_draw;
    if (a.area_x1 >= a.area_x0 && a.area_y1 >= a.area_y0) {
        const Rect r{a.area_x0, a.area_y0, a.area_x1 - a.area_x0 + 1, a.area_y1 - a.area_y0 + 1};
        const bool inside = n > 0 && r.x >= d.x && r.y >= d.y && r.x + r.w <= d.x + d.w && r.y + r.h <= d.y + d.h;
        if (!inside) cand[n++] = r;
    }
    const int limit = s.gpu_max_dim;
    int kept = 0, sum_w = 0, max_h = 0;
    for (int i = 0; i < n; i++) {
        Rect r = cand[i];
        if (!clip(r)) continue;
        if (limit > 0 && (r.w * old > limit || r.h * old > limit)) continue;
        // The rectangles go side by side into one texture, so widths add up and the taller one
        // sets the height. With old 4 and a limit of 4096, a display 640 wide takes 2560 texels;
        // an area 512 wide would make it 4608 and is left out, surviving at 1x only.
        if (kept == 1 && limit > 0 && ((sum_w + r.w) * old > limit || std::max(max_h, r.h) * old > limit)) continue;
        out[kept++] = r;
        sum_w += r.w;
        max_h = std::max(max_h, r.h);
    }
    return kept;
}

// The shift is half a texel of the new scale, in 1x pixels, less 1/64: 0.484375 at 1x, 0.234375 at
// 2x, 0.109375 at 4x. glUniform writes to the program in use, so each is bound in turn and the
// previous one put back.
void install_shift(int t) {
    GlRendererState& s = gl_state;
    const float shift = 0.5f / float(t) - 0.015625f;
    s.surface_sample_shift = s.display_sample_shift = shift;
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    gl_fn.UseProgram(s.textured_program);
    gl_fn.Uniform1f(s.u.tex_shift, shift);
    gl_fn.UseProgram(s.flat_program);
    gl_fn.Uniform1f(s.u.flat_shift, shift);
    gl_fn.UseProgram(s.copy_program);
    gl_fn.Uniform1f(gl_fn.GetUniformLocation(s.copy_program, "u_shift"), shift);
    gl_fn.UseProgram(GLuint(previous));
}

// The wide surfaces at the new scale: re-created and redrawn band by band, or, when no new
// surface can be had, dropped (the old one is too small) or rescaled in place in row strips.
void rescale_wide(int old, int t, uint64_t* reallocs) {
    GlRendererState& s = gl_state;
    const int N = s.wide_width, m = s.wide_margin;
    if (N <= 0) return;
    Rect bands[2] = {{0, 0, N, 0}, {}};
    int nb = 1;
    // Here only the two margins are carried over, not the middle. With N 512 and m 96 they are
    // columns 0 to 95 and 416 to 511. The band heights stay 0 because the rows come from top and
    // bottom.
    if (m >= 1 && !gl_wide.display_on && gl_options.wide_fast && N - 2 * m >= 1) {
        bands[0] = Rect{0, 0, m, 0};
        bands[1] = Rect{N - m, 0, m, 0};
        nb = 2;
    }
    for (int i = 0; i < 4; i++) {
        GlWideSlot& w = s.wide_slots[i];
        if (w.fbo == 0) continue;
        const int top = 0, bottom = 512;
        GLuint tex = 0, rb = 0, fbo = 0;
        if (gl_create_stencil_target(t, &tex, &rb, &fbo)) {
            for (int b = 0; b < nb; b++)
                gl_rescale_region(w.texture, bands[b].x * old, top * old, old, fbo, bands[b].x, top, bands[b].w,
                                  bottom - top, t);
            // The old texture was the source of the redraw, so it is deleted only after the bands
            // are drawn.
            gl_fn.DeleteFramebuffers(1, &w.fbo);
            glDeleteTextures(1, &w.texture);
            gl_fn.DeleteRenderbuffers(1, &w.renderbuffer);
            w.fbo = fbo, w.texture = tex, w.renderbuffer = rb, w.scale = t;
            (*reallocs)++;
        } else if (w.scale < t) {
            gl_fn.DeleteFramebuffers(1, &w.fbo);
            glDeleteTextures(1, &w.texture);
            gl_fn.DeleteRenderbuffers(1, &w.renderbuffer);
            if (s.wide_current == i) s.wide_current = -1;
            w = GlWideSlot{0, -1, 0, 0, 0};
            continue;
        } else {
            // In place through the copy/stencil scratch, 64 rows at a time, in the order that never
            // reads rows already rewritten.
            GlScratch& sc = s.stencil_scratch;
            if (!gl_ensure_scratch_texture(&sc.texture, &sc.width, &sc.height, N * old, 64 * old,
                                           "copy/stencil scratch", &sc.reported))
                continue;
            if (sc.fbo == 0) gl_create_fbo(&sc.fbo, sc.texture, 0);
            for (int k = 0; k < (bottom - top + 63) / 64; k++) {
                // Shrinking goes top down, growing bottom up. From 4x to 2x the first strip reads
                // rows 0 to 255 and writes 0 to 127, while the second reads from 256 on. From 2x
                // to 4x the strip at y 448 goes first, reads 896 to 1023 and writes 1792 to 2047,
                // clear of the rows still to be read.
                const int y = t < old ? top + 64 * k : top + 64 * ((bottom - top - 1) / 64 - k);
                const int rows = std::min(64, bottom - y);
                gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, w.fbo);
                gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, sc.fbo);
                // Blits obey the scissor test, which dynres_draw_setup left on for the strip
                // before; the copy would be cut to that rectangle.
                glDisable(GL_SCISSOR_TEST);
                gl_fn.BlitFramebuffer(0, y * old, N * old, (y + rows) * old, 0, 0, N * old, rows * old,
                                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
                for (int b = 0; b < nb; b++) {
                    const Rect& band = bands[b];
                    dynres_draw_setup(w.fbo, band.x * t, y * t, band.w * t, rows * t);
                    dynres_resample_draw(sc.texture, old, t, band.x * t, y * t, band.x * old, 0);
                }
            }
            dynres_draw_done();
        }
        s.wide_pending[i] = GlStencilRect{0, N, 0, 512};
    }
}

}  // namespace

// ---- Switching and requests ---------------------------------------------------------------------

int set_dynamic_resolution(bool on, bool allowed) {
    GlRendererState& s = gl_state;
    if (emulation_side()) gl_sync("set_dynamic_resolution");
    dyn.enabled = on && allowed;
    present_timing_accounting(dyn.enabled);
    if (s.gl_context == nullptr || !vram_path_active()) return dyn.enabled ? 1 : 0;
    if (dyn.enabled) {
        // An existing ceiling is kept, because the current scale may be a lowered one. A surface
        // below 2x leaves nothing to lower, so it sets no ceiling.
        if (s.dynres_levels > 0 || s.hires_window || s.cpu_auth_dual || s.surface_scale < 2) return s.dynres_levels;
        if (!gl_build_decimate_programs()) return 0;
        s.dynres_levels = s.surface_scale;
        return s.dynres_levels;
    }
    // Switching off asks for the full scale again through the pending step. dynres_levels stays
    // set, as dynres_rescale_surfaces refuses to work without a ceiling.
    if (s.dynres_levels > 0) dyn.pending = s.dynres_levels;
    return s.dynres_levels;
}

bool present_dynres_requested() { return dyn.enabled; }
bool present_dynres_build_steps() { return gl_build_decimate_programs(); }

int dynres_max_scale() { return dyn.enabled && vram_path_active() ? gl_state.dynres_levels : 0; }

int dyn_step(int scale) {
    if (!emulation_side()) return 0;
    if (gpu_display_is_24bit()) {
        dyn.last_queued.store(0);
        gl_sync("depth24");
        return 0;
    }
    // A repeat of the last queued scale is answered without another ring entry.
    if (scale == dyn.last_queued.load()) return 1;
    DisplayGeometry g{};
    ws_display_metrics(&g);
    const uint32_t words[6] = {uint32_t(scale), g.disabled ? 1u : 0u, uint32_t(g.display_x), uint32_t(g.display_y),
                               uint32_t(g.width), uint32_t(g.height)};
    if (gl_ring_put(RC_DYNAMIC_SCALE, 0, words, 6)) {
        dyn.last_queued.store(scale);
        return 1;
    }
    // The step did not happen: forget the scale so that a repeat is queued again.
    dyn.last_queued.store(0);
    gl_sync("dyn_step");
    return 0;
}

int dynres_request_scale(int scale) {
    const GlRendererState& s = gl_state;
    const int ceiling = s.dynres_levels;
    if (ceiling <= 0 || !vram_path_active()) return 0;
    // With a ceiling of 4, a request for 7 becomes 4, and 0 or a negative number becomes 1. The
    // comparison with surface_scale below relies on this.
    scale = std::min(scale, ceiling);
    if (scale < 2) scale = 1;
    if (dyn_step(scale)) return 1;
    // A direct request replaces an older pending one, which would otherwise undo it later. The
    // rescale may set pending again if it has to defer.
    dyn.pending = 0;
    return dynres_rescale_surfaces(scale) && gl_state.surface_scale == scale ? 1 : 0;
}

void dynres_execute_step(const int32_t words[6]) {
    std::copy(words, words + 6, dyn.payload);
    // carried_rects reads the payload only while this flag is up. It is lowered right after the
    // step, so that a later pending step does not reuse an old display rectangle.
    dyn.payload_present = true;
    const int done = dynres_rescale_surfaces(words[0]);
    dyn.payload_present = false;
    // A refused or deferred step is forgotten, so that the same request is queued again.
    int32_t expected = words[0];
    // The exchange clears the memory only if it still holds this scale. If 2 was refused but 3 has
    // been queued meanwhile, the 3 stays.
    if (!done) dyn.last_queued.compare_exchange_strong(expected, 0);
}

int dynres_pending_scale() { return dyn.pending; }

void dynres_apply_pending() {
    if (dyn.pending <= 0) return;
    if (!gl_on_render_thread() && gl_render_thread_on() && gl_ring_queuing()) return;
    const int t = dyn.pending;
    // Cleared before the call, because a rescale that is deferred again writes its scale back
    // here.
    dyn.pending = 0;
    dynres_rescale_surfaces(t);
}

// ---- The rescale ------------------------------------------------------------------------------

int dynres_rescale_surfaces(int scale) {
    GlRendererState& s = gl_state;
    const int old = s.surface_scale, ceiling = s.dynres_levels;
    // 1-2. Refusals, the clamp and nothing to do.
    if (ceiling <= 0 || !vram_path_active() || s.gl_context == nullptr || s.hires_window) {
        StatsGuard g;
        stats.refused++;
        return 0;
    }
    int t = std::clamp(scale, 1, ceiling);
    if (t < 2) t = 1;
    if (t == old) return 1;
    // 3. A render pass is drawing: later.
    if (render_pass_active()) {
        dyn.pending = t;
        StatsGuard g;
        stats.deferred++;
        return 0;
    }
    const bool timing = env_switch(timing_env);
    const uint64_t t0 = perf_counter();
    // 4. Drain every queue.
    gl_flush_untextured_batch();
    // Queued draws and writes have to reach the old surface before it is read, or they would be
    // missing from both the 1x copy and the rectangles.
    gl_flush_textured_batch();
    gl_flush_wide_queue();
    gl_flush_cpu_vram_writes();
    stage_end(timing);
    const uint64_t t1 = perf_counter();
    // 5. All of VRAM at 1x.
    const DynresSteps& d = dynres_steps;
    // This copy covers all 1024x512 pixels, so what no rectangle carries is still kept at 1x. It
    // has its own texture because step 8 may write over the old surface.
    full_target_draw(d.scratch_fbo, 1024, 512);
    gl_fn.UseProgram(d.decimate);
    glBindTexture(GL_TEXTURE_2D, s.hr_color_texture);
    gl_fn.Uniform1i(d.dec_hr, 0);
    gl_fn.Uniform1i(d.dec_s, old);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // 6. The rectangles kept at full detail, packed side by side in the copy/stencil scratch.
    Rect rects[2];
    int n = carried_rects(old, rects);
    GlScratch& sc = s.stencil_scratch;
    int need_w = 0, need_h = 0;
    for (int i = 0; i < n; i++) need_w += rects[i].w * old, need_h = std::max(need_h, rects[i].h * old);
    // Without the scratch the step still goes on, and the whole picture comes back at 1x detail.
    if (n > 0 && !gl_ensure_scratch_texture(&sc.texture, &sc.width, &sc.height, need_w, need_h,
                                            "copy/stencil scratch", &sc.reported))
        n = 0;
    if (n > 0 && sc.fbo == 0) gl_create_fbo(&sc.fbo, sc.texture, 0);
    int packed_x[2] = {0, 0};
    for (int i = 0, x = 0; i < n; i++) {
        packed_x[i] = x;
        gl_blit_framebuffer(s.hr_fbo, sc.fbo, rects[i].x * old, rects[i].y * old, x, 0, rects[i].w * old,
                            rects[i].h * old, GL_COLOR_BUFFER_BIT);
        x += rects[i].w * old;
    }
    stage_end(timing);
    const uint64_t t2 = perf_counter();
    // 7. The surface at the new scale, or the old one when it is large enough.
    GLuint tex = 0, rb = 0, fbo = 0;
    uint64_t hr_reallocs = 0, wide_reallocs = 0;
    if (gl_create_vram_target(t, &tex, &rb, &fbo)) {
        // The old surface was read for the last time in step 6, so it can go. surface_level
        // records the scale its storage was made for, surface_scale the scale drawn at.
        gl_fn.DeleteFramebuffers(1, &s.hr_fbo);
        glDeleteTextures(1, &s.hr_color_texture);
        gl_fn.DeleteRenderbuffers(1, &s.hr_depth_stencil);
        s.hr_fbo = fbo, s.hr_color_texture = tex, s.hr_depth_stencil = rb;
        s.surface_level = t;
        hr_reallocs = 1;
    } else if (s.surface_level < t) {
        {
            StatsGuard g;
            stats.refused++;
        }
        std::printf("tanvelisk: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old, t);
        // Only scratch textures were written up to here, so the old surface stays in use as it
        // was. Had its storage been large enough, say 4x for a step to 2x, the picture would use
        // 2048x1024 texels of it instead.
        gl_bind_vram_target();
        return 0;
    }
    // 8. Every texel of the surface from its 1x pixel.
    full_target_draw(s.hr_fbo, 1024 * t, 512 * t);
    gl_fn.UseProgram(d.upscale);
    glBindTexture(GL_TEXTURE_2D, d.scratch_texture);
    gl_fn.Uniform1i(d.up_src, 0);
    gl_fn.Uniform1i(d.up_s, t);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    stage_end(timing);
    const uint64_t t3 = perf_counter();
    // 9. The carried rectangles back at full detail.
    for (int i = 0; i < n; i++)
        gl_rescale_region(sc.texture, packed_x[i], 0, old, s.hr_fbo, rects[i].x, rects[i].y, rects[i].w, rects[i].h, t);
    stage_end(timing);
    const uint64_t t4 = perf_counter();
    // 10-11. Wide surfaces, then the scratch grown for copies at the new scale.
    rescale_wide(old, t, &wide_reallocs);
    // From 3x on each side is capped at 2048: 3x gives 2048x1536 and 4x 2048x2048, while 2x needs
    // 2048x1024 anyway. This waits until now because the scratch held the packed rectangles until
    // step 9.
    const int grow_w = t >= 3 ? std::min(1024 * t, 2048) : 1024 * t;
    const int grow_h = t >= 3 ? std::min(512 * t, 2048) : 512 * t;
    if (sc.width < grow_w || sc.height < grow_h)
        gl_ensure_scratch_texture(&sc.texture, &sc.width, &sc.height, grow_w, grow_h, "copy/stencil scratch",
                                  &sc.reported);
    stage_end(timing);
    const uint64_t t5 = perf_counter();
    // 12. The new scale everywhere it is kept.
    s.surface_scale = s.internal_scale = t;
    install_shift(t);
    // A new surface starts with its stencil cleared, which need not agree with the mask bits in
    // the picture. With mask checking on the stencil is rebuilt at once and the mark taken back;
    // otherwise the mark stays.
    gl_mark_stencil(true);
    gl_wide_stencil_mark_stale();
    if (gl_draw.check_mask) {
        gl_copy_stencil_scratch(s.hr_fbo, 1024 * t, 512 * t, 0, 0, 1024 * t, 512 * t);
        gl_mark_stencil(false);
        gl_wide_stencil_rebuild();
    }
    gl_note_gpu_drawn(0, 0, 1023, 511);
    render_pass_guard_release_gl();
    gl_mark_vram_tiles(0, 0, 1023, 511, 1);
    gl_reset_gl_state();
    gl_bind_vram_target();
    // 13-14. Statistics and the timing line.
    const double f = 1000.0 / double(perf_frequency());
    const double total = double(perf_counter() - t0) * f, prep = double(t1 - t0) * f;
    // seed runs from the end of the drain to the end of the reseed, so it includes the 1x copy and
    // the packing; the printed line shows the two parts separately.
    const double seed = double(t3 - t1) * f, back = double(t4 - t3) * f, wide = double(t5 - t4) * f;
    {
        StatsGuard g;
        stats.steps++;
        stats.last_from = uint32_t(old);
        stats.last_to = t;
        stats.last_ms = total;
        stats.last_prep_ms = prep;
        stats.last_seed_ms = seed;
        stats.last_rects_ms = back;
        stats.last_wide_ms = wide;
        stats.last_rects = n;
        stats.hr_reallocs += hr_reallocs;
        stats.wide_reallocs += wide_reallocs;
    }
    if (timing)
        std::printf("tanvelisk: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, "
                    "rects back %.2f, wide %.2f)\n",
                    old, t, total, prep, double(t2 - t1) * f, double(t3 - t2) * f, back, wide);
    return 1;
}

void dynres_scale_state(RenderScaleState* out) {
    if (out == nullptr) return;
    {
        StatsGuard g;
        *out = stats;
    }
    const GlRendererState& s = gl_state;
    const bool producer = emulation_side();
    const int queued = dyn.last_queued.load();
    // The three fields set from here on are live values, not the copied ones. On the emulation
    // side scale is the queued one, which the surfaces may not have reached, and pending reads 0
    // because it belongs to the context thread.
    out->scale = producer && queued > 0 ? uint32_t(queued) : vram_path_active() ? uint32_t(s.surface_scale) : 0u;
    out->ceiling = vram_path_active() && dyn.enabled ? s.dynres_levels : 0;
    out->pending = producer ? 0 : dyn.pending;
}

int dynres_scale_level() {
    RenderScaleState st{};
    dynres_scale_state(&st);
    return st.ceiling > 0 ? int(st.scale) : 1;
}

void dynres_context_reset() {
    // Names from the old context could stand for other objects in the new one, so they are dropped
    // without GL calls. Clearing last_queued lets the next request through even if it repeats the
    // last scale.
    dynres_steps_forget();
    dyn.pending = 0;
    dyn.last_queued.store(0);
}

void dynres_release_gl() { dynres_steps_release_gl(); }

void dynres_power_on() {
    dyn.enabled = false;
    present_timing_accounting(false);   // presents are accounted only while dynamic resolution is on
    dyn.pending = 0;
    dyn.last_queued.store(0);
    dyn.payload_present = false;
    StatsGuard g;
    stats = RenderScaleState{};
    env_switch_forget(timing_env);
}
