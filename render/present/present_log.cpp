/*
 * Ends each present: present_log_record notes the path and rectangles, then present_capture
 * composites overlays, serves screenshots and either swaps or stores the frame for frame
 * generation. The record call comes first, because it sets the image rectangle and arms the XR
 * copy that present_capture consumes. Nearly all state sits in lg; the log entries go into a
 * separate ring that the emulation thread reads. Swap times measured by present_swap feed both the
 * running totals and the optional timing statistics.
 */
#include "render/present/present_log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/sdl_gl.h"
#include "render/diag_ring.h"
#include "render/framegen/framegen_plan.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_work.h"
#include "render/placeholders/openxr_surface.h"
#include "render/png_writer.h"
#include "render/present/present_linear.h"
#include "render/post/post_fx.h"
#include "render/gl/renderer_options.h"
#include "render/present/present.h"
#include "render/present/present_record.h"
#include "render/present/presentation.h"
#include "render/passes/render_pass_state.h"
#include "runtime/core/host_frame.h"
#include "render/threaded/present_slots.h"

// Its members may be null: the wrappers below then report no request, drop the result and refuse
// the path.
PresentShotQueue present_shot_queue{};

namespace {

int present_shot_take_request(char* buf, int len) {
    return present_shot_queue.take ? present_shot_queue.take(buf, len) : 0;
}
void present_shot_complete(int ok) {
    if (present_shot_queue.complete) present_shot_queue.complete(ok);
}
bool present_shot_path_allowed(const char* path) {
    return present_shot_queue.allowed && present_shot_queue.allowed(path);
}

// Number of presents the log reaches back, about 68 seconds at 60 presents per second.
constexpr uint64_t kLogSize = 4096;
// Burst frames wait uncompressed in memory until the last one is taken: 240 frames of 1920x1080
// RGB come to about 1.5 GB.
constexpr int kBurstMax = 240;

EnvSwitch probe_env{"PSX_GL_PRESENT_PROBE", EnvRule::FirstChar1};
EnvSwitch shot_generated_env{"PSX_PRESENT_SHOT_GENERATED", EnvRule::NonZero};

// kind is 'g' for a frame presented as generated and 'r' for the others; kind and frame both end
// up in the file name.
struct BurstFrame {
    std::vector<uint8_t> rgb;
    char kind;
    uint64_t frame;
};

// Written by the thread that presents, read by the debug queries on the emulation thread.
DiagRing<PresentLogEntry, kLogSize> present_ring;

struct PresentLog {
    int line_path;
    int line_rect[4];
    bool line_printed;
    int burst_n = -1;                // -1 unread
    bool burst_running;
    std::string burst_base;
    int burst_w, burst_h;
    std::vector<BurstFrame> burst;
    uint64_t swaps;
    bool thread_wanted;
    int thread_slots;
    bool generated_frame;            // set while frame generation presents an in-between frame
    PresentTimingStats timing;
    bool accounting;
    uint64_t last_swap_ticks;        // the swap of the present running now (accounting on)
    // Always kept, on frame generation's clock: the time spent in swaps (or handing slots to the
    // present thread) so far, and the smoothed time of one.
    uint64_t present_ns;
    double swap_avg_s;
    bool keep_frame;
    std::vector<uint8_t> kept;
    int kept_w, kept_h;
    // The deferred frame of frame generation.
    bool defer, deferred_pending;
    GLuint deferred_texture, deferred_fbo;
    int deferred_w, deferred_h;
    PresentRect last_image;          // of the last present with a path code below 4
    bool last_image_valid;
    bool xr_copy_armed;              // the XR native surface wants this present's picture
};
PresentLog lg{};

}  // namespace

// Takes the leading digits and stops at the first other character: "12x" gives 12, "x" gives 0,
// "999" gives 240. The cap inside the loop keeps a long digit string from overflowing n. Zero is
// cached like any other result; only -1 causes another read.
int present_shot_burst_size() {
    if (lg.burst_n < 0) {
        const std::string v = env_string("PSX_PRESENT_SHOT_BURST", "");
        long n = 0;
        for (char c : v) {
            if (c < '0' || c > '9') break;
            n = std::min<long>(n * 10 + (c - '0'), 100000);
        }
        lg.burst_n = n < 1 ? 0 : int(std::min<long>(n, kBurstMax));
    }
    return lg.burst_n;
}

namespace {

int burst_size() { return present_shot_burst_size(); }

// Reads the window into a frame slot; false when the size is zero or memory runs out.
bool read_frame(std::vector<uint8_t>& rgb, int w, int h) {
    if (w <= 0 || h <= 0) return false;
    // A long burst can exhaust memory; catching it here turns that into a failed shot instead of
    // an exception leaving the present.
    try {
        rgb.resize(size_t(w) * size_t(h) * 3);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return present_read_window(rgb.data(), w, h);
}

// The base is kept whole and the tail appended: base "shot", index 3, kind 'g' and frame 1200 give
// "shot_03_g_f1200.png".
std::string burst_name(const std::string& base, int index, char kind, uint64_t frame) {
    char tail[64];
    std::snprintf(tail, sizeof tail, "_%02d_%c_f%llu.png", index, kind, static_cast<unsigned long long>(frame));
    return base + tail;
}

// Writes the held frames; success only when all N exist and were written. A burst that did
// not complete leaves no files: frames already written are removed again.
void burst_finish() {
    // Also the way out for a broken burst: after a failed read or a size change fewer than n
    // frames are held, so ok starts false, nothing is written and the request is answered with 0.
    const int n = burst_size();
    bool ok = int(lg.burst.size()) == n && present_shot_path_allowed(lg.burst_base.c_str());
    std::vector<std::string> written;
    for (size_t i = 0; ok && i < lg.burst.size(); ++i) {
        const BurstFrame& f = lg.burst[i];
        const std::string name = burst_name(lg.burst_base, int(i), f.kind, f.frame);
        if (!png_write_file(name, f.rgb.data(), lg.burst_w, lg.burst_h)) ok = false;
        else written.push_back(name);
    }
    if (!ok) {
        // The error_code overload does not throw on a file system error, so one file that cannot
        // be removed does not stop the loop.
        std::error_code ec;
        for (const std::string& name : written) std::filesystem::remove(name, ec);
    }
    lg.burst.clear();
    lg.burst.shrink_to_fit();
    lg.burst_running = false;
    present_shot_complete(ok ? 1 : 0);
}

// Adds the current window to the burst and closes it at the last frame; with a burst size of 1 the
// same call starts and finishes it. A failed read ends the whole burst, since its frames must come
// from consecutive presents.
void burst_take(int w, int h) {
    BurstFrame f{{}, lg.generated_frame ? 'g' : 'r', uint64_t(cur_frame)};
    if (!read_frame(f.rgb, w, h)) {
        burst_finish();
        return;
    }
    lg.burst.push_back(std::move(f));
    if (int(lg.burst.size()) >= burst_size()) burst_finish();
}

// Runs once per present. In burst mode the present that finds a request also supplies the first
// frame, and no further request is taken until that burst has finished.
void shots(int w, int h) {
    const int n = burst_size();
    if (n > 0) {
        if (lg.burst_running) {
            // All frames of a burst are written with one size, so a resized window ends it as
            // failed.
            if (w != lg.burst_w || h != lg.burst_h) burst_finish();
            else burst_take(w, h);
            return;
        }
        char path[512];
        if (!present_shot_take_request(path, sizeof path)) return;
        lg.burst_running = true;
        lg.burst_base = path;
        lg.burst_w = w;
        lg.burst_h = h;
        burst_take(w, h);
        return;
    }
    // Returning before the request is taken leaves it pending until a generated frame comes along.
    // Bursts ignore this switch.
    if (env_switch(shot_generated_env) && !lg.generated_frame) return;
    char path[512];
    if (!present_shot_take_request(path, sizeof path)) return;
    std::vector<uint8_t> rgb;
    // A refused path is neither read back nor written, yet the request is still completed with 0.
    const bool ok = present_shot_path_allowed(path) && read_frame(rgb, w, h) && png_write_file(path, rgb.data(), w, h);
    present_shot_complete(ok ? 1 : 0);
}

void delete_deferred() {
    if (lg.deferred_fbo) gl_fn.DeleteFramebuffers(1, &lg.deferred_fbo);
    if (lg.deferred_texture) glDeleteTextures(1, &lg.deferred_texture);
    lg.deferred_fbo = lg.deferred_texture = 0;
    lg.deferred_w = lg.deferred_h = 0;
}

// The finished window into the deferred-frame image (made or re-made at the window size); false
// when it cannot be made, and the frame is then swapped as usual.
bool defer_frame(int W, int H) {
    if (W <= 0 || H <= 0 || !presenter_up()) return false;
    // The image is reused from present to present and rebuilt only when the window size changes.
    if (!lg.deferred_fbo || lg.deferred_w != W || lg.deferred_h != H) {
        delete_deferred();
        lg.deferred_texture = gl_create_texture(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
        // A failure clears both names, so the next deferring present tries again from the start.
        if (!gl_create_fbo(&lg.deferred_fbo, lg.deferred_texture, 0)) {
            std::fflush(stdout);
            delete_deferred();
            return false;
        }
        lg.deferred_w = W;
        lg.deferred_h = H;
    }
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, lg.deferred_fbo);
    // The scissor test would clip the blit. Source and destination have equal sizes, so GL_NEAREST
    // copies pixel for pixel.
    glDisable(GL_SCISSOR_TEST);
    gl_fn.BlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    lg.deferred_pending = true;
    return true;
}

// Clamps, then rounds to the nearest step: 0.5 becomes 128, and 1.0 becomes 255.
uint8_t c8(float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

}  // namespace

void present_log_record(int path, int src_x, int src_y, int src_w, int src_h, int img_x, int img_y, int img_w,
                        int img_h) {
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    const int rect[4] = {img_x, img_y, img_w, img_h};
    // line_printed lets the first present through even if its path and rectangle are all zero and
    // so equal the fresh record.
    if (!lg.line_printed || lg.line_path != path || !std::equal(rect, rect + 4, lg.line_rect)) {
        std::printf("VELMORA_PRESENT path=%d source=%dx%d drawable=%dx%d image_rect=%d,%d,%d,%d\n", path, src_w, src_h,
                    W, H, img_x, img_y, img_w, img_h);
        std::fflush(stdout);
        lg.line_printed = true;
        lg.line_path = path;
        std::copy(rect, rect + 4, lg.line_rect);
    }
    post_fx_present(path, img_x, img_y, img_w, img_h);
    // Other path codes keep the previous rectangle, so last_image may be older than the present
    // now running.
    if (path >= 0 && path < 4) {
        XrNativeSurface xr{};
        xr_native_surface_get(&xr);
        if (xr.wanted) lg.xr_copy_armed = true;
        lg.last_image = PresentRect{img_x, img_y, img_w, img_h};
        lg.last_image_valid = true;
    }
    PresentLogEntry& e = present_ring.begin_write();
    // A reused slot still holds an old entry; clearing it keeps stale probe values from showing up
    // when the probe is off.
    e = PresentLogEntry{};
    e.frame = uint32_t(cur_frame);
    e.time_ms = host_ticks_ms();
    e.path = uint8_t(path);
    e.src_x = uint16_t(src_x), e.src_y = uint16_t(src_y), e.src_w = uint16_t(src_w), e.src_h = uint16_t(src_h);
    e.img_x = uint16_t(img_x), e.img_y = uint16_t(img_y), e.img_w = uint16_t(img_w), e.img_h = uint16_t(img_h);
    // Reading a pixel back makes the CPU wait for the GPU, so this runs only when switched on. It
    // samples the image centre: a 1440x1080 image at 240,0 is read at 960,540.
    if (env_switch(probe_env) && presenter_up()) {
        e.gl_error = uint16_t(glGetError());
        float px[4] = {0, 0, 0, 0};
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadPixels(img_x + img_w / 2, img_y + img_h / 2, 1, 1, GL_RGBA, GL_FLOAT, px);
        e.probe_r = c8(px[0]), e.probe_g = c8(px[1]), e.probe_b = c8(px[2]);
        // The same centre in the source, scaled to the larger surface: a 320x240 source at 0,0
        // with scale 4 is read at 640,480. The pair lets the source colour be compared with the
        // shown one, and src_valid marks that it was read.
        if (path == 0 && gl_state.hr_fbo) {
            const int s = std::max(gl_state.surface_scale, 1);
            gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_state.hr_fbo);
            glReadPixels((src_x + src_w / 2) * s, (src_y + src_h / 2) * s, 1, 1, GL_RGBA, GL_FLOAT, px);
            gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            e.src_r = c8(px[0]), e.src_g = c8(px[1]), e.src_b = c8(px[2]);
            e.src_valid = 1;
        }
    }
    present_ring.publish();
}

int pres_get(uint64_t n, PresentLogEntry* out) {
    // Entries are written by the thread that presents, so the query syncs before it looks at the
    // ring.
    gl_sync_reason("pres_get");
    return present_ring.get(n, out);
}
uint64_t pres_total() {
    gl_sync_reason("pres_total");
    return present_ring.count();
}

// rgb must have room for w * h * 3 bytes, with no padding between rows.
bool present_read_window(uint8_t* rgb, int w, int h) {
    if (!presenter_up() || !rgb || w <= 0 || h <= 0) return false;
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);   // the present slot while the present thread runs
    glReadBuffer(gl_state.present_redirect ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    // With GL's default alignment of 4, a row of 321 pixels would take 964 bytes instead of 963
    // and the image would run past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL counts rows from the bottom; the callers want the top row first.
    const size_t row = size_t(w) * 3;
    std::vector<uint8_t> tmp(row);
    // Swaps rows in pairs from the outside in; with h = 5, rows 0 and 4 and rows 1 and 3 change
    // places and row 2 stays.
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* a = rgb + size_t(y) * row;
        uint8_t* b = rgb + size_t(h - 1 - y) * row;
        std::copy(a, a + row, tmp.data());
        std::copy(b, b + row, a);
        std::copy(tmp.data(), tmp.data() + row, b);
    }
    return glGetError() == GL_NO_ERROR;
}

bool present_last_image_rect(PresentRect* out) {
    if (!lg.last_image_valid) return false;
    *out = lg.last_image;
    return true;
}

// Shots and the kept frame are read after the overlays are composited, so they include them. All
// reads come before the swap, because the back buffer's contents are undefined afterwards.
void present_capture() {
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    // The XR native surface takes the picture before the overlays go on; never during a pass.
    if (lg.xr_copy_armed && !render_pass_active()) {
        const PresentRect& r = lg.last_image;
        // The rectangle may date from a larger window, and pixels outside the framebuffer read as
        // undefined, so a rectangle that does not fit is not copied.
        if (r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= W && r.y + r.h <= H)
            xr_native_surface_copy(512, 240, xr_mirror_copy);
    }
    // Disarmed even when the copy was skipped, so the request does not carry over to a later
    // present.
    lg.xr_copy_armed = false;
    overlays_composite();
    shots(W, H);
    if (lg.keep_frame && W > 0 && H > 0) {
        lg.kept.resize(size_t(W) * size_t(H) * 3);
        // A failed read zeroes the size, which makes present_kept_frame return null instead of a
        // stale or partial picture.
        if (present_read_window(lg.kept.data(), W, H)) lg.kept_w = W, lg.kept_h = H;
        else lg.kept_w = lg.kept_h = 0;
    }
    // A deferred frame does not reach present_swap, so it adds nothing to the swap count or times.
    // If it cannot be stored, it is swapped normally.
    if (lg.defer && defer_frame(W, H)) return;
    present_swap();
}

void present_defer(bool on) { lg.defer = on; }

// The outputs are written only on true. The framebuffer stays owned here, and a later deferring
// present overwrites it or, at another window size, deletes it.
bool present_take_deferred(uint32_t* framebuffer, int* w, int* h) {
    if (!lg.deferred_pending) return false;
    lg.deferred_pending = false;
    *framebuffer = lg.deferred_fbo;
    *w = lg.deferred_w;
    *h = lg.deferred_h;
    return true;
}

void present_mark_generated(bool on) { lg.generated_frame = on; }

void present_swap() {
    lg.swaps++;
    gl_work_frame_end();
    const uint64_t start = monotonic_ns(), begun = framegen_clock_ns();
    // With the present thread on, the finished slot is handed over instead of swapping here.
    if (!present_slots_submit()) sdl_gl_swap_window(gl_state.gl_window);
    // The subtraction is unsigned, so a clock that has not advanced must give 0 rather than wrap
    // to a huge time.
    const uint64_t ended = framegen_clock_ns(), spent = ended > begun ? ended - begun : 0;
    lg.present_ns += spent;
    const double sample = double(spent) * 1e-9;
    // The first sample is taken whole; after that each one counts for a tenth: an average of 2 ms
    // and a swap of 12 ms give 3 ms.
    lg.swap_avg_s = lg.swap_avg_s > 0.0 ? 0.1 * sample + 0.9 * lg.swap_avg_s : sample;
    // Timing is kept only while dynamic resolution accounts for it.
    if (lg.accounting) {
        lg.last_swap_ticks = monotonic_ns() - start;
        lg.timing.swap_ticks += lg.last_swap_ticks;
        lg.timing.swap_count++;
    }
}

uint64_t present_swap_count() { return lg.swaps; }
uint64_t present_time_total_ns() { return lg.present_ns; }
double present_swap_average_s() { return lg.swap_avg_s; }

void cpu_vram_flush_stats_get(CpuVramFlushStats* out) {
    if (out == nullptr) return;
    const GlUploadCounters& c = gl_upload_counters;
    *out = CpuVramFlushStats{c.calls, c.rects, c.pixels, c.convert_ticks, c.upload_ticks, c.stamp_ticks};
}

void present_stats_get(PresentTimingStats* out) {
    if (out) *out = lg.timing;
}

void present_thread_configure(bool wanted, int slots) {
    lg.thread_wanted = wanted;
    lg.thread_slots = slots <= 2 ? 2 : (slots >= 4 ? 4 : slots);
}
bool present_thread_wanted() { return lg.thread_wanted; }
int present_thread_slots() { return lg.thread_slots; }
// Makes no GL calls: the deferred image's names are dropped with the rest, so
// present_log_release_gl has to run first if that image exists.
void present_log_reset() {
    lg = PresentLog{};
    present_ring.clear();
    env_switch_forget(probe_env);
    env_switch_forget(shot_generated_env);
}

// Needs the context current. The released names are zeroed, so a second call does nothing and the
// next use makes the objects again.
void present_log_release_gl() {
    delete_deferred();
    present_linear_release_gl();
}

void present_keep_frames(bool on) { lg.keep_frame = on; }
// The pointer leads into lg.kept and holds until the next present with keeping on or a reset.
const uint8_t* present_kept_frame(int* w, int* h) {
    *w = lg.kept_w;
    *h = lg.kept_h;
    return lg.kept_w > 0 ? lg.kept.data() : nullptr;
}

void present_timing_accounting(bool on) { lg.accounting = on; }
// Without this, a blend present that never reaches present_swap would have an earlier present's
// swap time subtracted.
void present_timing_swap_clear() { lg.last_swap_ticks = 0; }
void present_timing_add_wait(uint64_t ticks) {
    if (lg.accounting) lg.timing.sleep_ticks += ticks;
}
void present_timing_add_pass(uint64_t ticks) {
    if (lg.accounting) lg.timing.pass_cost_ticks += ticks;
}
void present_timing_add_blend(uint64_t ticks) {
    if (!lg.accounting) return;
    // Takes the swap out of the measured time: 5000 ticks with a swap of 4200 add 800. A swap
    // longer than the measured time adds 0 instead of wrapping, and the present is still counted.
    lg.timing.present_work_ticks += ticks > lg.last_swap_ticks ? ticks - lg.last_swap_ticks : 0;
    lg.timing.present_work_count++;
}
