// Threaded mode of the OpenGL renderer: entry with its refusals, the two VRAM images, the sync
// every GL-side operation on the emulation thread begins with, the frame boundary that hands the
// context back to the render thread, the context hand-off callback and the statistics text.
#include "render/threaded/gl_threaded.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sdl_gl.h"
#include "render/backend_select.h"
#include "render/framegen/framegen_frame_ops.h"
#include "render/framegen/framegen_producer.h"
#include "render/framegen/framegen_settings.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/present/present_log.h"
#include "render/present/present_record.h"
#include "render/threaded/present_slots.h"
#include "render/threaded/present_thread.h"
#include "render/present/presentation.h"
#include "render/textures/texpack_session.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/savestate/netplay.h"

// Zeroed, so the mode starts off with no shadow allocated. The -1 markers in the copies are not
// set by this; gl_threaded_reset and gl_start_render_thread put them in.
GlThreaded gl_threaded{};

namespace {

// 1024 by 512 pixels of 16 bits, 1048576 bytes; both VRAM images have this size.
constexpr size_t kVramBytes = 1024 * 512 * 2;
constexpr uint64_t kRingBytes = 32ull << 20;

// The three users of the CPU VRAM image follow the thread that owns the context.
void point_images_at(uint16_t* image) {
    // All three have to move together. If one stayed behind, the renderer and the rasterizer would
    // read and write different images.
    gl_state.cpu_vram = image;
    soft_bind_vram(image);
    texpack_set_vram(image);
}

// Refusals that also make a frame ineligible (every entry refusal from the 24-bit switch on).
// The XR path is compiled out, so its status words never refuse.
bool threaded_refused_now() {
    const GlRendererState& s = gl_state;
    // HD mode alone does not refuse; it does so only while a transfer bracket is open.
    return gl_coh.display24_active || s.cpu_auth_dual || (s.hd_texture_mode && gl_threaded.hd_upload_open) ||
           gpu_display_is_24bit() || interpolation_ready() || render_pass_active() || netplay_active() ||
           renderer_active_type() != 1;
}

}  // namespace

void gl_producer_copies_refresh() {
    // This reads live GL state, so it may run only while that state belongs to this thread: before
    // the ring starts, or before the context is released.
    GlProducerCopies& c = gl_threaded.copies;
    const GlRendererState& s = gl_state;
    c.scale = s.internal_scale;
    c.wide_width = std::max(s.wide_width, 0);
    // The margin is forced to 0 with the mode off, in line with what t_set_wide_mode stores.
    c.wide_margin = c.wide_width > 0 ? s.wide_margin : 0;
    c.wide_surface_current = s.wide_current >= 0 ? 1 : 0;
    // A slot without a framebuffer is free and becomes -1, whatever vram_x it still holds.
    for (int i = 0; i < 4; ++i) c.wide_x[i] = s.wide_slots[i].fbo != 0 ? s.wide_slots[i].vram_x : -1;
    c.area[0] = gl_draw.area_x0, c.area[1] = gl_draw.area_y0, c.area[2] = gl_draw.area_x1, c.area[3] = gl_draw.area_y1;
}

bool gl_render_thread_on() { return gl_threaded.on; }
bool gl_on_render_thread() { return render_thread_is_current(); }
bool gl_ring_queuing() { return gl_threaded.on && !render_thread_is_current() && !render_thread_context_held(); }

void gl_sync(const char* reason) {
    GlThreaded& t = gl_threaded;
    // Nothing to do when the mode is off, on the render thread itself, or when this thread already
    // holds the context. This makes the call cheap enough to stand at the start of every
    // operation.
    if (!t.on || render_thread_is_current() || render_thread_context_held()) return;
    render_thread_sync(reason);
    // In HD mode the shadow's content is carried back before the users are moved to the main
    // image. The copy has to follow the sync, as the render thread may write the shadow until
    // then.
    if (gl_state.hd_texture_mode && t.vram_shadow && t.vram_main) std::memcpy(t.vram_main, t.vram_shadow, kVramBytes);
    if (t.vram_main) point_images_at(t.vram_main);
}

// HD texture mode changed: the next frame boundary tests eligibility again.
void gl_render_thread_reevaluate() {}

bool gl_start_render_thread(int frames) {
    GlThreaded& t = gl_threaded;
    GlRendererState& s = gl_state;
    if (t.on) return true;
    // These refusals come before anything is allocated or changed, so they need no undoing.
    if (s.gl_context == nullptr || !s.gl_ready || s.cpu_vram == nullptr || threaded_refused_now()) return false;
    t.vram_shadow = static_cast<uint16_t*>(std::malloc(kVramBytes));
    if (t.vram_shadow == nullptr) return false;
    // Pending batches and CPU writes are finished first, so that the shadow copied below starts
    // out complete.
    gl_flush_untextured_batch();
    gl_flush_textured_batch();
    gl_flush_cpu_vram_writes();
    std::memcpy(t.vram_shadow, s.cpu_vram, kVramBytes);
    t.vram_main = s.cpu_vram;
    gl_producer_copies_refresh();
    // The refresh does not cover the present parameters, so they are marked unknown separately.
    for (int32_t& p : t.copies.present_params) p = -1;
    point_images_at(t.vram_shadow);
    t.on = true;
    gl_executor_reset();
    framegen_capture_reset();
    if (present_thread_wanted() && !present_slots_active() && s.gl_window && s.gl_context)
        present_slots_start(present_thread_slots());
    // The frame limit is kept between 1 and 8: a request for 0 becomes 1 and one for 12 becomes 8.
    const RenderThreadConfig cfg{kRingBytes, std::clamp(frames, 1, 8), gl_execute_record, gl_context_handoff, 0,
                                 gl_render_timer};
    if (render_thread_start(&cfg)) {
        // The backend table is chosen again now that the mode is on; gl_threaded_leave does the
        // same on the way out.
        renderer_refresh_gl_ops();
        return true;
    }
    // A failed start is undone here. The images go back to the main one before the shadow is
    // freed, or they would be left pointing at released memory.
    gl_stop_present_thread();
    t.on = false;
    point_images_at(t.vram_main);
    std::free(t.vram_shadow);
    t.vram_shadow = nullptr;
    return false;
}

void gl_end_frame() {
    GlThreaded& t = gl_threaded;
    if (!t.on) return;
    // A guest frame later than its rate allows is noted for the render thread's planner.
    const double guest_hz = framegen_settings.guest_hz.get();
    // The rate test also keeps the divisions away from zero. At 50 Hz the check is given 0.02 and
    // 0.04 seconds, one and two guest frames.
    if (framegen_is_enabled() && guest_hz > 1.0 &&
        framegen_late_check(&framegen_late, double(framegen_clock_ns()) * 1e-9, 1.0 / guest_hz, 2.0 / guest_hz))
        framegen_raise_guest_late();
    const GlRendererState& s = gl_state;
    const bool eligible = s.gl_ready && s.gl_context && !threaded_refused_now();
    // Hand-back after a frame that synced. The shadow catches up with the main image and the
    // copies are refreshed while this thread still owns the state; the release comes last because
    // the render thread may use both the context and the shadow from then on.
    if (render_thread_context_held() && eligible) {
        std::memcpy(t.vram_shadow, t.vram_main, kVramBytes);
        point_images_at(t.vram_shadow);
        gl_producer_copies_refresh();
        render_thread_release();
    }
    // An ineligible frame takes the context but leaves the mode on, so a later frame boundary can
    // hand it back once the refusal has gone.
    if (!render_thread_context_held() && !eligible) gl_sync("ineligible");
    if (!render_thread_context_held() && (framegen_timing_active() || framegen_is_enabled())) {
        const uint32_t zero = 0;
        // The result is ignored: a refused mark is dropped, with no direct fallback.
        gl_ring_put(RC_FRAME_COST_MARK, 0, &zero, 1);
    }
    render_thread_end_frame();
}

void gl_context_handoff(uint64_t, int take) {
    GlRendererState& s = gl_state;
    if (take) {
        // Taking binds the context to whichever thread runs this callback.
        sdl_gl_make_current(gl_render_surface(), s.gl_context);
        return;
    }
    // This has to happen while the context is still current on this thread.
    if (render_thread_is_current() && framegen_is_enabled()) framegen_handoff_on_render_thread();
    // The flush submits the commands issued so far before another thread takes the context over.
    glFlush();
    sdl_gl_make_current(gl_render_surface(), nullptr);
    if (render_thread_is_current()) gl_frame_timing_interrupt();
}

void gl_threaded_leave() {
    GlThreaded& t = gl_threaded;
    if (t.on) {
        // Read before the stop, while it still tells who owned the context. If this thread held
        // it, the main image is already the current one, and copying the shadow over it would
        // bring back old pixels.
        const bool held = render_thread_context_held();
        render_thread_stop();
        gl_stop_present_thread();
        if (!held && gl_state.hd_texture_mode && t.vram_shadow && t.vram_main)
            std::memcpy(t.vram_main, t.vram_shadow, kVramBytes);
        t.on = false;
        // The images leave the shadow before it is freed.
        if (t.vram_main) point_images_at(t.vram_main);
        std::free(t.vram_shadow);
        t.vram_shadow = nullptr;
    }
    renderer_refresh_gl_ops();
}

void gl_threaded_reset() {
    // This frees the shadow without stopping the ring or moving the images off it, so the mode
    // must already be off.
    std::free(gl_threaded.vram_shadow);
    gl_threaded = GlThreaded{};
    for (int& v : gl_threaded.copies.wide_x) v = -1;
    for (int32_t& p : gl_threaded.copies.present_params) p = -1;
}

int gl_render_thread_stats_json(char* buf, size_t size) {
    if (buf == nullptr || size == 0) return 0;
    buf[0] = 0;
    size_t n = 0;
    const auto add = [&](int wrote) {
        // snprintf returns the length it wanted, not what fitted, so n is capped at size - 1: with
        // a 100-byte buffer and 400 wanted, n becomes 99. Errors, which are negative, leave n as
        // it was.
        if (wrote > 0) n = std::min(size - 1, n + size_t(wrote));
    };
    RenderThreadStats st{};
    render_thread_stats(&st);
    // The text is a run of members without the enclosing braces, which the caller has to supply.
    // Nanosecond totals are divided by 1e6 to give milliseconds.
    add(std::snprintf(
        buf + n, size - n,
        "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
        "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
        "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
        "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
        "\"ring_high_water\":%llu,\"recent_acquires\":[",
        gl_threaded.on ? 1 : 0, int(st.held), int(st.max_frames), (unsigned long long)st.records,
        (unsigned long long)st.bytes, (unsigned long long)st.frames_produced, (unsigned long long)st.frames_consumed,
        (unsigned long long)present_records_queued(), (unsigned long long)gl_presents_stale(),
        (unsigned long long)st.acquires, (unsigned long long)st.releases, (unsigned long long)st.oversize,
        (unsigned long long)st.backpressure_waits, st.backpressure_ns / 1e6, (unsigned long long)st.ring_full_waits,
        st.ring_full_ns / 1e6, st.acquire_ns / 1e6, st.render_busy_ns / 1e6, st.render_idle_ns / 1e6,
        (unsigned long long)st.ring_high_water));
    SyncLogEntry recent[16];
    const int k = render_thread_recent_syncs(recent, 16);
    // The loop ends early once the buffer is full, so a small buffer gives cut-off text that is
    // still null-terminated.
    for (int i = 0; i < k && n + 1 < size; ++i)
        add(std::snprintf(buf + n, size - n, "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "",
                          (unsigned long long)recent[i].frame, recent[i].wait_ns / 1e3, recent[i].reason));
    if (n + 1 < size) add(std::snprintf(buf + n, size - n, "],"));
    if (n + 1 < size) add(present_thread_stats_json(buf + n, size - n));
    return int(n);
}

// Producer waits (back-pressure, ring full, acquire) and render busy time, for the frame reports.
void render_thread_totals(uint64_t* producer_wait_ns, uint64_t* busy_ns) {
    RenderThreadStats st{};
    render_thread_stats(&st);
    *producer_wait_ns = st.backpressure_ns + st.ring_full_ns + st.acquire_ns;
    *busy_ns = st.render_busy_ns;
}
