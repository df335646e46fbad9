/*
 * Keeps the last two guest pictures as textures and presents blends of them at the host's rate.
 * interp_capture copies a source rectangle into the ring and sets the weight range;
 * interp_run_cadence then asks the pacing hooks for due times and weights, waits for each and
 * draws through interp_blend_present. The state is one record belonging to the presenting side, so
 * setters called from elsewhere sync or queue first. A change of rate, source kind or suspension
 * empties the ring, and nothing is blended until a new capture arrives.
 */
#include "render/present/present_interp.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/env.h"
#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/passes/pass_generations.h"
#include "render/present/present.h"
#include "render/present/present_geometry.h"
#include "render/present/present_log.h"
#include "render/present/presentation.h"
#include "render/gl/renderer_options.h"
#include "render/renderer_setup_seams.h"

// Time source of all pacing here, replaceable as a whole; a frequency of 0 means perf_frequency()
// is asked instead.
InterpClock interp_clock{perf_counter, 0, host_sleep_us};
// Each hook may be null and is tested before its call. Without sync and step the cadence presents
// nothing.
InterpPacingOps interp_pacing_ops{};

namespace {

struct InterpState {
    bool on;
    // rate and guest_hz are 0 while blending is off; host_hz keeps the last value given.
    double host_hz, rate, guest_hz;
    bool adaptive, hold, flip_aware, suspended, diag;
    // Capture ring: textures 0 and 1 of the history set in turn.
    int valid, current, previous;
    // cap is the size of the stored textures, src the scaled size of the rectangle they were taken
    // from; the two differ when the capture is shrunk to the window.
    int cap_w, cap_h, src_w, src_h;
    int wide, aspect_source, smooth;
    int last_pos_x, last_pos_y;
    double lo, hi;   // weight range of this guest frame
    GLuint copy_fbo;
    InterpStats st;
    uint64_t span_start, span_captures, span_presents;
};
InterpState in{};
int suspend_requested = 0;   // the emulation thread's copy of the suspend flag

const char* mode_text() {
    if (in.hold) return "hold, in-between frames from render passes";
    return in.adaptive ? "change-adaptive blend" : "linear blend";
}

// 1 is adaptive and 2 is hold; any other value clears both and gives the linear blend.
void set_mode(int mode) {
    in.adaptive = mode == 1;
    in.hold = mode == 2;
}

// Cadence and capture ring back to empty.
void reset_cadence() {
    in.valid = 0;
    in.current = in.previous = 0;
    // A zero size makes the next capture count as changed, so the history textures are specified
    // afresh.
    in.cap_w = in.cap_h = in.src_w = in.src_h = 0;
    in.lo = 0.0, in.hi = 1.0;
    if (interp_pacing_ops.clear) interp_pacing_ops.clear();
    if (interp_pacing_ops.interval_reset) interp_pacing_ops.interval_reset();
}

// Called before shared state is touched; it does nothing unless the render thread runs and the
// ring is queuing.
bool sync_here(const char* reason) {
    if (gl_render_thread_on() && gl_ring_queuing()) gl_sync(reason);
    return true;
}

uint64_t frequency() { return interp_clock.frequency ? interp_clock.frequency : perf_frequency(); }

// Sleeps on the timer until 300 us remain, then spins.
void wait_until(uint64_t due) {
    const uint64_t f = frequency();
    const uint64_t start = interp_clock.now();
    for (;;) {
        const uint64_t now = interp_clock.now();
        if (now >= due) {
            in.st.wait_ticks += now - start;
            present_timing_add_wait(now - start);
            return;
        }
        // The sleep stops 200 us early to absorb a late wake-up: with 5000 us left it asks for
        // 4800. One sleep is capped at a second, and the loop then measures again.
        const uint64_t us = (due - now) * 1000000ull / f;
        if (us > 300)
            interp_clock.sleep_us(uint32_t(std::min<uint64_t>(us - 200, 1000000)));
        else if (interp_clock.now == perf_counter)
            continue;   // the last stretch spins
        else
            interp_clock.sleep_us(uint32_t(us > 0 ? us : 1));
    }
}

// The capture size: the source size, or the window's output rectangle when high-resolution
// windows are on and that rectangle has fewer pixels.
void capture_size_for_window(int sw, int sh, int aspect_source, int* w, int* h) {
    *w = sw, *h = sh;
    // Example at 4:3: a 1280x960 source in an 800x600 window is captured at 800x600, while in a
    // 1920x1080 window the 1440x1080 rectangle has more pixels and the source size stays.
    if (!gl_state.hires_window) return;
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    const PresentRect r = present_image_rect(W, H, aspect_source);
    if (r.w > 0 && r.h > 0 && int64_t(r.w) * r.h < int64_t(sw) * sh) *w = r.w, *h = r.h;
}

void blit_into(GLuint src_fbo, int sx, int sy, int sw, int sh, GLuint texture, int dw, int dh, bool linear) {
    // One framebuffer is made on first use and given a new colour attachment at each copy.
    if (in.copy_fbo == 0) gl_fn.GenFramebuffers(1, &in.copy_fbo);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, in.copy_fbo);
    gl_fn.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
    // The scissor test clips blits too, so a leftover scissor box would cut the copy.
    glDisable(GL_SCISSOR_TEST);
    gl_fn.BlitFramebuffer(sx, sy, sx + sw, sy + sh, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT, linear ? GL_LINEAR : GL_NEAREST);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// The filter belongs to the texture object, so it is set at each draw. The texture stays bound on
// the active unit.
void set_sampling(GLuint texture, bool linear) {
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLint f = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

}  // namespace

void interp_clock_default() { interp_clock = InterpClock{perf_counter, 0, host_sleep_us}; }

// ---- Settings ---------------------------------------------------------------------------------

void set_interpolation(bool on, double host_hz, double present_hz, double guest_fps, int mode) {
    sync_here("set_interpolation");
    static EnvSwitch diag_env{"PSX_GL_INTERP_DIAG", EnvRule::NonZero};
    env_switch_forget(diag_env);
    in.diag = env_switch(diag_env);
    double rate = present_hz > 0.0 ? present_hz : host_hz;
    // The present rate never falls below the guest rate: present_hz 0, a 60 Hz host and a 75 fps
    // guest give 75.
    if (rate < guest_fps) rate = guest_fps;
    const bool now_on = on && guest_fps >= 1.0 && guest_fps <= 1000.0 && rate <= 1000.0;
    const double g = now_on ? guest_fps : 0.0, r = now_on ? rate : 0.0;
    // While off, both rates compare as 0, so repeated calls with other numbers reset nothing. A
    // real change drops captures and generations paced for the old rates.
    if (now_on != in.on || g != in.guest_hz || r != in.rate) {
        in.on = now_on;
        in.guest_hz = g;
        in.rate = r;
        reset_cadence();
        generations_invalidate();
    }
    in.host_hz = host_hz;
    set_mode(mode);
    if (!now_on)
        std::printf("tanvelisk: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    else
        std::printf("tanvelisk: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                    "render thread (%s; no motion vectors)\n",
                    r, g, mode_text());
}

bool set_interpolation_blend(int mode) {
    sync_here("set_interpolation_blend");
    // The mode only affects how later presents mix the captures, so the ring is kept. The result
    // tells whether hold mode is on.
    set_mode(mode);
    return mode == 2;
}

void set_interpolation_source(int source) {
    sync_here("set_interpolation_source");
    const bool flip = source == 1;
    if (flip != in.flip_aware) reset_cadence();
    in.flip_aware = flip;
    if (flip && in.on) std::printf("tanvelisk: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

void interpolation_source_flip_aware(int on) {
    const uint32_t flag = on ? 1 : 0;
    // When calls are being queued the flag travels through the ring and takes effect in order with
    // the other commands; if it is not queued, it is applied right here.
    if (gl_should_queue() && gl_ring_put(RC_INTERPOLATION_SOURCE, 0, &flag, 1)) return;
    const bool flip = on != 0;
    if (flip != in.flip_aware) reset_cadence();
    in.flip_aware = flip;
}

// The frontend sets the flag every frame: only a change takes the context (the emulation thread
// keeps its own copy of the last flag so that it never reads the presenting thread's state).
void interpolation_suspend(int flag) {
    const bool s = flag != 0;
    if (gl_render_thread_on() && gl_ring_queuing()) {
        if (int(s) == suspend_requested) return;
        gl_sync("interpolation_suspend");
    }
    // The copy is updated on the direct path as well, so the early return above compares with the
    // last flag really applied.
    suspend_requested = s ? 1 : 0;
    if (s != in.suspended) reset_cadence();
    in.suspended = s;
}

bool interpolation_ready() { return gl_state.gl_ready && in.on && !in.suspended; }

void present_interpolation_reset() { reset_cadence(); }
bool present_interpolation_ready() { return interpolation_ready(); }

void interpolation_source_diag(int* flip_aware, int* interval, uint64_t* captures, uint64_t* no_flip_vblanks) {
    sync_here("interpolation_source_diag");
    if (flip_aware) *flip_aware = in.flip_aware ? 1 : 0;
    if (interval) {
        // The weight range covers one vblank's share of a guest frame: 0 to 0.5 has span 0.5 and
        // reports 2. An empty range reports 1.
        const double span = in.hi - in.lo;
        *interval = span > 0.0 ? int(1.0 / span + 0.5) : 1;
    }
    if (captures) *captures = in.st.captures;
    if (no_flip_vblanks) *no_flip_vblanks = in.st.no_flip_vblanks;
}

void interpolation_diag(int* on, int* suspended, int* valid_captures, double* host_hz, double* rate,
                        uint64_t* blend_presents) {
    sync_here("interpolation_diag");
    if (on) *on = in.on ? 1 : 0;
    if (suspended) *suspended = in.suspended ? 1 : 0;
    if (valid_captures) *valid_captures = in.valid;
    if (host_hz) *host_hz = in.host_hz;
    if (rate) *rate = in.rate;
    if (blend_presents) *blend_presents = in.st.blend_presents;
}

// ---- Capture ----------------------------------------------------------------------------------

int interp_capture(GLuint framebuffer, int x, int y, int w, int h, int smooth, int aspect_source, int wide, int pos_x,
                   int pos_y, int dirty) {
    // Returns 0 when nothing can be captured, and 1 when a picture was stored or the stored ones
    // still stand.
    if (!in.on) return 0;
    if (w <= 0 || h <= 0 || framebuffer == 0 || in.suspended) return 0;
    GlRendererState& s = gl_state;
    const int S = std::max(s.internal_scale, 1);
    const int sw = w * S, sh = h * S;
    int cw = 0, ch = 0;
    capture_size_for_window(sw, sh, aspect_source, &cw, &ch);
    const bool changed = cw != in.cap_w || ch != in.cap_h || sw != in.src_w || sh != in.src_h || wide != in.wide ||
                         aspect_source != in.aspect_source;
    if (in.flip_aware) {
        // A new size, an empty ring, a dirty source or a moved display position each count as a
        // flip. The position is remembered even when another condition already decided.
        const bool new_frame = changed || in.valid == 0 || dirty || pos_x != in.last_pos_x || pos_y != in.last_pos_y;
        in.last_pos_x = pos_x, in.last_pos_y = pos_y;
        double lo = 0.0, hi = 1.0;
        if (interp_pacing_ops.interval_choose) interp_pacing_ops.interval_choose(new_frame ? 1 : 0, &lo, &hi);
        // Without the hook the range stays 0 to 1; the clamp holds whatever the hook writes to
        // valid weights.
        in.lo = std::clamp(lo, 0.0, 1.0), in.hi = std::clamp(hi, 0.0, 1.0);
        // The same guest picture is shown again: the textures stay, but the new range lets the
        // cadence carry on between them.
        if (!new_frame) {
            in.st.no_flip_vblanks++;
            return 1;
        }
        generation_guest_flip(pos_x, pos_y, wide, cw, ch);
    } else {
        in.lo = 0.0, in.hi = 1.0;
    }
    if (changed) {
        // Specifying a texture again discards its contents, so the ring must count as empty before
        // the target is chosen.
        in.valid = 0;
        in.cap_w = cw, in.cap_h = ch, in.src_w = sw, in.src_h = sh;
        for (int k = 0; k < 3; k++) {
            glBindTexture(GL_TEXTURE_2D, s.history_textures[k]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // The first capture goes to 0, the second to 1, and after that each overwrites the older one:
    // with current 1 and previous 0 the third lands in 0.
    const int target = in.valid == 0 ? 0 : in.valid == 1 ? 1 - in.current : in.previous;
    const bool scaled = cw != sw || ch != sh;
    blit_into(framebuffer, x * S, y * S, sw, sh, s.history_textures[target], cw, ch, scaled && smooth);
    // previous must take the old current before current moves to the target. On the first capture
    // there is no older picture to keep.
    if (in.valid >= 1) in.previous = in.current;
    in.current = target;
    in.valid = std::min(in.valid + 1, 2);
    in.smooth = smooth, in.aspect_source = aspect_source, in.wide = wide;
    in.st.captures++;
    return 1;
}

void hold_copy_source(GLuint framebuffer, int x, int y, int w, int h, int aspect_source, int smooth) {
    if (framebuffer == 0 || w <= 0 || h <= 0 || !presenter_up()) return;
    const int S = std::max(gl_state.internal_scale, 1);
    int cw = 0, ch = 0;
    capture_size_for_window(w * S, h * S, aspect_source, &cw, &ch);
    // The held copy lives in the shared readback target, sized by the same rule as a capture.
    gl_ensure_readback_target(cw, ch);
    const bool scaled = cw != w * S || ch != h * S;
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, gl_state.readback_fbo);
    glDisable(GL_SCISSOR_TEST);
    gl_fn.BlitFramebuffer(x * S, y * S, (x + w) * S, (y + h) * S, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                          scaled && smooth ? GL_LINEAR : GL_NEAREST);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    PresenterState& p = presenter;
    // State 2 tells the hold present that the rows are top-down and that held_w by held_h is the
    // copied rectangle, not the window.
    p.held_state = 2;
    p.held_w = cw, p.held_h = ch;
    p.held_aspect_source = aspect_source;
    p.held_smooth = smooth;
}

// ---- Cadence and the blend present -------------------------------------------------------------

void interp_run_cadence() {
    const InterpPacingOps& ops = interp_pacing_ops;
    if (!ops.sync || !ops.step) return;
    const uint64_t f = frequency();
    uint64_t now = interp_clock.now();
    // A refusal from sync ends the run before any wait or present.
    if (!ops.sync(now, f, in.guest_hz, in.rate, in.lo, in.hi)) return;
    in.st.cadence_runs++;
    if (ops.window_start && ops.window_end) {
        const uint64_t start = ops.window_start(), end = ops.window_end();
        // The generation gets the window as start and length, both in clock ticks.
        if (end > start) generation_promote_next(double(start), double(end - start));
    }
    uint64_t due = 0;
    float weight = 0.0f;
    // The time is read afresh for each step, since the previous wait and present have used some of
    // it. The wait comes before the draw, so a present starts no earlier than its due time.
    while (ops.step(interp_clock.now(), &due, &weight)) {
        wait_until(due);
        // A promoted render-pass generation presents this time when it fits the captures.
        if (generation_present(double(due))) continue;
        // With a single capture previous names no picture, so the current one fills both inputs.
        const GLuint prev = gl_state.history_textures[in.valid >= 2 ? in.previous : in.current];
        const GLuint curr = gl_state.history_textures[in.current];
        // Hold mode ignores the paced weight and passes 1.
        interp_blend_present(prev, curr, in.hold ? 1.0f : weight, in.adaptive ? 1 : 0);
    }
    // The rest of the window is waited out even after the last present, so the caller is paced by
    // whole windows.
    if (ops.window_end) wait_until(ops.window_end());
    now = interp_clock.now();
    if (in.diag) {
        // A start of 0 means no span is open. Later runs print once at least five seconds have
        // passed, then open the next span: 300 captures in 5 s print as 60.00.
        if (in.span_start == 0) {
            in.span_start = now;
            in.span_captures = in.st.captures;
            in.span_presents = in.st.blend_presents;
        } else if (now - in.span_start >= 5 * f) {
            const double secs = double(now - in.span_start) / double(f);
            std::printf("tanvelisk: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                        double(in.st.captures - in.span_captures) / secs,
                        double(in.st.blend_presents - in.span_presents) / secs);
            in.span_start = now;
            in.span_captures = in.st.captures;
            in.span_presents = in.st.blend_presents;
        }
    }
}

int interp_blend_present(GLuint prev_texture, GLuint curr_texture, float weight, int change_adaptive) {
    GlRendererState& s = gl_state;
    // Returns 0 with nothing drawn or counted when there is no window, blending is off or
    // suspended, or the ring is empty.
    if (!presenter_up() || !in.on || in.suspended || in.valid == 0) return 0;
    const uint64_t t0 = interp_clock.now();
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    const PresentRect r = present_image_rect(W, H, in.aspect_source);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    // Other passes may leave any of this state set. Clears obey the scissor box and colour mask,
    // and the draw also obeys blend, depth and stencil.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, W, H);
    // Bars and bezel are needed only when the image leaves part of the window uncovered.
    if (!(r.x <= 0 && r.y <= 0 && r.w >= W && r.h >= H)) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        draw_bezel(W, H, r.x, r.y, r.w, r.h);
    }
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // The narrowed viewport confines the draw to the image rectangle, so it must be set after the
    // full-window clear and bezel.
    glViewport(r.x, r.y, r.w, r.h);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    set_sampling(prev_texture, in.smooth != 0);
    gl_fn.ActiveTexture(GL_TEXTURE1);
    set_sampling(curr_texture, in.smooth != 0);
    gl_fn.UseProgram(s.blend_program);
    const GLint* u = s.u.blend;
    gl_fn.Uniform1i(u[4], 0);
    gl_fn.Uniform1i(u[5], 1);
    gl_fn.Uniform1f(u[6], weight);
    gl_fn.Uniform1i(u[8], change_adaptive);
    gl_fn.Uniform1f(u[9], gl_options.post_gamma);
    gl_fn.Uniform4f(u[7], 0.0f, 0.0f, 1.0f, 1.0f);
    // The line count comes from the source height, so shrinking the capture to the window does not
    // change the scanline pitch: 480 lines in a 1080-pixel rectangle give 2.25 pixels per line.
    const int lines = in.src_h;
    if (gl_options.scanlines && r.h > 0 && lines > 0) {
        gl_fn.Uniform1i(u[0], 1);
        gl_fn.Uniform1f(u[1], gl_options.scanline_strength);
        gl_fn.Uniform1f(u[2], float(lines));
        gl_fn.Uniform1f(u[3], float(r.h) / float(lines));
    } else {
        gl_fn.Uniform1i(u[0], 0);
    }
    gl_fn.BindVertexArray(s.present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_fn.BindVertexArray(0);
    // Unit 1 is still active here and is cleared first, which leaves unit 0 active and empty for
    // later code.
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.UseProgram(0);
    // The record is written here because the tail is called with its logging and hold copy off.
    present_log_record(PRESENT_PATH_BLEND, 0, 0, in.cap_w, in.cap_h, r.x, r.y, r.w, r.h);
    present_timing_swap_clear();
    present_tail(PRESENT_PATH_BLEND, 0, 0, in.cap_w, in.cap_h, r, false);
    in.st.blend_presents++;
    // Keeps the last eight weights; the count runs on, so the ninth overwrites slot 0.
    in.st.weights[in.st.weight_count++ % 8] = weight;
    const uint64_t ticks = interp_clock.now() - t0;
    in.st.blend_ticks_total += ticks;
    double& avg = in.st.present_cost_average;
    // An average of 0 means no sample yet, so the first cost is taken whole. Later ones weigh a
    // quarter: 400 followed by 800 gives 500.
    avg = avg == 0.0 ? double(ticks) : 0.75 * avg + 0.25 * double(ticks);
    present_timing_add_blend(ticks);
    return 1;
}

void interp_stats(InterpStats* out) {
    if (out == nullptr) return;
    *out = in.st;
    // The live ring and mode values are written over the copied counters, so they must follow the
    // copy.
    out->valid_captures = in.valid;
    out->capture_w = in.cap_w;
    out->capture_h = in.cap_h;
    out->hold = in.hold ? 1 : 0;
    out->adaptive = in.adaptive ? 1 : 0;
    out->wide = in.wide;
    out->weight_lo = in.lo;
    out->weight_hi = in.hi;
}

void interp_release_gl() {
    if (in.copy_fbo && gl_state.gl_context != nullptr) gl_fn.DeleteFramebuffers(1, &in.copy_fbo);
    // The name is forgotten even when no context is left to delete it in; the next copy makes a
    // new framebuffer. Clearing the sizes makes the next capture specify its textures again.
    in.copy_fbo = 0;
    in.valid = 0;
    in.cap_w = in.cap_h = in.src_w = in.src_h = 0;
}

void interp_power_on() {
    in = InterpState{};
    // Value initialisation leaves the upper weight at 0, which would be an empty range. The pacing
    // hooks are not touched here.
    in.hi = 1.0;
    suspend_requested = 0;
    interp_clock_default();
}
