/*
 * Turns one emulated display frame into a host picture. present_frame reads the geometry, logs a
 * ring entry, then picks a route: the OpenGL presenter straight from VRAM, the same presenter fed
 * from a CPU buffer, or software_present. On the CPU route the buffer is reserved first, then
 * filled, cut to the local split half, and smoothed or blended in place before it is shown. Shared
 * state sits in one PresentState made on first use by ps(). The software route leaves its
 * rectangles there so represent_last_frame can draw the texture again, and the state-load hooks
 * set flags that the next present_frame acts on.
 */
#include "app/frontend/frame_present.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/frontend/frame_pacing.h"
#include "app/frontend/frontend_frame.h"
#include "app/frontend/host_window.h"
#include "app/frontend/present_shot.h"
#include "app/startup/runtime_settings.h"
#include "app/startup/video_options.h"
#include "mods/mod_controller.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/sdl_window.h"
#include "render/gl/frontend_gl_seams.h"
#include "render/gl/gl_backend.h"
#include "render/png_writer.h"
#include "render/present/present_geometry.h"
#include "render/present/presentation.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/host_frame.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/color_profile.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_gpu.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/session_frontend.h"
#include "runtime/trace/gpu_timeline.h"
#include "runtime/trace/latency.h"
#include "runtime/trace/present_image_ring.h"

namespace {

constexpr uint32_t kRingSize = 4096;
// The blend history holds this many pixels; frame_blend leaves a larger frame unblended and drops
// its history.
constexpr uint32_t kBlendPixels = 327680;
constexpr uint32_t kGapSamples = 128;
constexpr double kSlowPresentMs = 251.0;
constexpr int kSlowPresentsToVsyncOff = 3;
constexpr uint64_t kHashStart = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;

EnvSwitch frame_blend_env{"PSX_FRAME_BLEND", EnvRule::Exactly1};
EnvSwitch smooth_env{"PSX_SMOOTH_60FPS"};
EnvSwitch force_cpu_present_env{"PSX_GL_FORCE_CPU_PRESENT"};

// The OpenGL presenter never skips an unchanged frame while the host refresh matches the guest.
const bool refresh_hook_registered = [] {
    present_refresh_matches_guest = host_refresh_matches_guest;
    return true;
}();

// prev holds the raw frame, never an averaged one, so one blend does not feed into the next.
// prev_repeat records that the last frame seen equalled prev, the sign that the game draws less
// often than it is presented.
struct Smoothing {
    std::vector<uint32_t> prev;   // the previous distinct frame; capacity kept across resets
    int w, h;
    uint64_t hash;
    bool have, prev_repeat, logged;
    int enabled;                  // -1: from PSX_SMOOTH_60FPS
};

// counter is the number of 24-bit pictures still to be blacked out, armed allows the next decoder
// start to set it, and prev_running turns the decoder's activity into a start edge.
struct FmvTracker {
    int counter;
    bool armed;
    bool prev_running;
};

struct PresentState {
    uint64_t presents;
    // Set once a black frame has been handled, so a long stretch without a picture is not redrawn
    // each time.
    bool blank_shown;
    bool force_refresh;
    FmvTracker fmv;
    Smoothing smooth;
    std::unique_ptr<uint32_t[]> blend_prev;   // kBlendPixels, made on first use
    uint32_t blend_count;
    PresentRingEntry ring[kRingSize];
    // Counts every push and is not wrapped; the slot is ring_total % kRingSize, and entry numbers
    // given to present_ring_get are on this scale.
    uint64_t ring_total;
    // The rectangles of the last software draw, meaningful only while rects_valid is set.
    int src[4];
    float dst[4];
    bool rects_valid;
    int slow_presents;
    bool vsync_forced_off;
    uint32_t gaps[kGapSamples];
    uint32_t gap_count;
    uint64_t last_present_ms;
    uint64_t last_represent_ms;
    uint32_t catchup_last_ms;
    uint32_t catchup_last_sim;
    std::vector<uint8_t> shot_rgb;
};

PresentState* ps_ptr = nullptr;
// Makes the state on first use. The readers that test ps_ptr themselves avoid this allocation and
// report 0 instead.
PresentState& ps() {
    if (!ps_ptr) {
        ps_ptr = new PresentState{};
        // The two defaults that are not zero: the first movie may trigger blanking, and the
        // smoothing switch is still unread.
        ps_ptr->fmv.armed = true;
        ps_ptr->smooth.enabled = -1;
        // The flag outlives frame_present_reset, so making the state again after a reset does not
        // register a second exit handler.
        static bool release_registered = false;
        if (!release_registered) {
            release_registered = true;
            std::atexit([] {
                delete ps_ptr;
                ps_ptr = nullptr;
            });
        }
    }
    return *ps_ptr;
}

// Gives 0.0 when the clock reports no frequency; stored times treat 0 as "nothing presented yet".
double now_ms() {
    const uint64_t f = pacer_clock->frequency();
    return f ? double(pacer_clock->counter()) * 1000.0 / double(f) : 0.0;
}

// Drops only the history. enabled and logged stay, so the setting is not read again and the start
// message prints once.
void smoothing_clear(Smoothing& s) {
    s.prev.clear();
    s.w = s.h = 0;
    s.hash = 0;
    s.have = s.prev_repeat = false;
}

bool smoothing_enabled() {
    Smoothing& s = ps().smooth;
    if (s.enabled < 0) s.enabled = env_switch(smooth_env) ? 1 : 0;
    return s.enabled != 0;
}

// Halves each channel before adding, so no sum carries into its neighbour; the 0x7F mask removes
// the bit that the shift pulls in from the channel above. Alpha is forced opaque. Channels 200 and
// 100 give 150, while two of 255 give 254 because both low bits are dropped.
uint32_t average(uint32_t a, uint32_t b) { return 0xFF000000u | (((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F)); }

// Sum of the three channel distances, from 0 for equal colours to 765 for black against white;
// alpha is ignored.
int channel_sum_delta(uint32_t a, uint32_t b) {
    const int dr = std::abs(int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF));
    const int dg = std::abs(int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF));
    const int db = std::abs(int(a & 0xFF) - int(b & 0xFF));
    return dr + dg + db;
}

bool use_gl() { return gl_context_exists() && renderer_active_type() == 1; }

// The software path's destination rectangle: in logical units while the renderer's output size
// is unknown, else in output pixels. The output aspect and fill keys are read at every present,
// so a change made while the game runs takes effect on the next frame.
void software_destination(int rows, bool keep_shape, int scale, float dst[4]) {
    SoftPresentSurfaces& sp = soft_present;
    int ow = 0, oh = 0;
    if (sdl_renderer_output_size(sp.renderer, &ow, &oh)) {
        // The rectangle below is in output pixels, so a logical size left from an earlier present
        // is removed first and the output size is read again.
        if (sp.logical_w || sp.logical_h) {
            sdl_renderer_set_logical_size(sp.renderer, 0, 0);
            sp.logical_w = sp.logical_h = 0;
            sdl_renderer_output_size(sp.renderer, &ow, &oh);
        }
        int aw = 4, ah = 3;
        if (!keep_shape && runtime_settings.aspect_num > 0 && runtime_settings.aspect_den > 0) {
            aw = runtime_settings.aspect_num;
            ah = runtime_settings.aspect_den;
        }
        const OutputSwitches sw = output_switches_read();
        // An aspect from the output switches wins over both the settings and keep_shape, and fill
        // wins over any aspect.
        if (sw.aspect_w > 0) aw = sw.aspect_w, ah = sw.aspect_h;
        if (sw.fill) {
            dst[0] = 0;
            dst[1] = 0;
            dst[2] = float(ow);
            dst[3] = float(oh);
            return;
        }
        // Fits the width first and falls back to the height. For 4:3 on 1920x1080, the height
        // would be 1440, which is too tall, so it becomes 1080 with a width of 1440 and 240 black
        // columns on each side. The 64-bit products keep large outputs from overflowing.
        int dw = ow, dh = int(int64_t(ow) * ah / aw);
        if (dh > oh) {
            dh = oh;
            dw = int(int64_t(oh) * aw / ah);
        }
        // A short picture keeps its line height instead of being stretched: 160 rows in a 1080
        // high area take 160 * 1080 / 240 = 720, centred with 180 above.
        if (keep_shape && rows < 192) dh = std::max(1, rows * dh / 240);
        dst[0] = float((ow - dw) / 2);
        dst[1] = float((oh - dh) / 2);
        dst[2] = float(dw);
        dst[3] = float(dh);
        return;
    }
    const int lh = scale * 480;
    const int lw = sp.logical_w > 0 ? sp.logical_w : scale * 640;
    float x = 0, y = 0, dw = float(lw), dh = float(lh);
    // Centres a 4:3 area in the logical width. At scale 1, a picture of 160 rows is 480 * 160 /
    // 240 = 320 high and starts at y = 80.
    if (keep_shape) {
        dw = float(scale * 640);
        x = (float(lw) - dw) / 2;
        if (rows < 240) {
            dh = float(std::max(1, scale * 480 * rows / 240));
            y = (float(lh) - dh) / 2;
        }
    }
    dst[0] = x;
    dst[1] = y;
    dst[2] = dw;
    dst[3] = dh;
}

// Reads the rendered output and writes it as a PNG at the requested path. Paths from outside
// input are only taken when relative and free of "..", and the file appears only once it is
// complete.
void take_screenshot() {
    char path[512];
    // Taking the request consumes it, so from here on each path must reach present_shot_complete,
    // which gets 0 when the path is refused or a read or write fails.
    if (!present_shot_take_request(path, sizeof path)) return;
    int ok = 0;
    int w = 0, h = 0;
    if (present_shot_path_allowed(path) && sdl_renderer_output_size(soft_present.renderer, &w, &h)) {
        std::vector<uint8_t>& rgb = ps().shot_rgb;
        rgb.resize(size_t(w) * size_t(h) * 3);
        if (sdl_renderer_read_rgb(soft_present.renderer, w, h, rgb.data())) ok = png_write_file(path, rgb.data(), w, h);
    }
    present_shot_complete(ok);
}

// Step 10.9 and on: draw the buffer with the SDL 2D renderer.
bool software_present(const DisplayGeometry& g, int w, int h, int rows, bool keep_shape) {
    SoftPresentSurfaces& sp = soft_present;
    // A return other than 0 means there is no usable texture. The sizes are kept at 1 or more
    // because a texture cannot have an empty side.
    if (present_texture_ensure(std::max(1, w), std::max(1, h)) != 0) return false;
    sdl_texture_update(sp.texture, 0, 0, w, h, sp.pixels, w * 4);
    // The display origin is packed into one word, y in the high half: x = 320, y = 16 gives
    // 1048896.
    gpu_timeline_push(6, 3, uint32_t(g.display_y) * 65536u + uint32_t(g.display_x));
    present_image_ring_push_bgra_scaled(uint32_t(cur_frame), sp.pixels, w, h, w);
    const int s2 = soft_present_scale();
    // The row is added only when the texture has room for it and the buffer holds h + 1 rows;
    // present_frame reserves a spare row for this.
    if (h < s2 * 576 && h < sp.tex_h) {
        // One opaque black row below the picture so a linear filter does not bleed into it.
        uint32_t* row = sp.pixels + size_t(w) * size_t(h);
        if (sp.capacity >= size_t(w) * size_t(h + 1)) {
            std::fill(row, row + w, 0xFF000000u);
            sdl_texture_update(sp.texture, 0, h, w, 1, row, w * 4);
        }
    }
    PresentState& st = ps();
    software_destination(rows, keep_shape, s2, st.dst);
    // 24-bit pictures are always drawn unfiltered. The last mode is remembered, so the texture is
    // touched only when it changes.
    const bool linear = present_texture_filter != 0 && !g.depth24;
    if (linear != sp.linear) {
        sdl_texture_set_linear(sp.texture, linear);
        sp.linear = linear;
    }
    sdl_renderer_clear_black(sp.renderer);
    st.src[0] = 0;
    st.src[1] = 0;
    st.src[2] = w;
    st.src[3] = h;
    sdl_renderer_copy(sp.renderer, sp.texture, st.src, st.dst);
    overlay_present(soft_present.renderer);
    // The read-back has to come before the present, as SDL does not keep the back buffer's
    // contents afterwards. Being after the overlay, the screenshot includes it.
    take_screenshot();
    st.rects_valid = true;
    latency_mark(2);
    const double t0 = now_ms();
    sdl_renderer_present(sp.renderer);
    const double took = now_ms() - t0;
    latency_mark(3);
    present_gap_sample();
    // Slow presents add up over the run, since a quick one does not clear the count. Vsync is
    // switched off at the third, and only that one tries it.
    if (!st.vsync_forced_off && took >= kSlowPresentMs) {
        st.slow_presents += 1;
        if (st.slow_presents == kSlowPresentsToVsyncOff && sdl_renderer_set_vsync(sp.renderer, 0)) {
            st.vsync_forced_off = true;
            vsync_auto_off = 1;
        }
    }
    return true;
}

void present_blank_frame() {
    PresentState& st = ps();
    if (use_gl()) {
        present_blank();
    } else {
        // A netplay session may reach its first blank frame before the software renderer exists,
        // so it is set up here.
        if (!soft_present.renderer && netplay_active()) netplay_sw_present_setup();
        if (soft_present.renderer) {
            sdl_renderer_clear_black(soft_present.renderer);
            overlay_present(soft_present.renderer);
            sdl_renderer_present(soft_present.renderer);
        }
    }
    st.blank_shown = true;
    st.force_refresh = false;
}

bool boot_phase() { return runtime_settings.widescreen_active && !game_started(); }

}  // namespace

uint64_t present_count() { return ps_ptr ? ps_ptr->presents : 0; }

// Logs one present and returns its slot, cleared except for the fields set here. The pointer stays
// good until kRingSize further pushes reuse the slot or frame_present_reset frees the state.
PresentRingEntry* present_ring_push(int kind, int width, int rows, int output_width) {
    PresentState& st = ps();
    PresentRingEntry& e = st.ring[st.ring_total % kRingSize];
    e = PresentRingEntry{};
    e.stamp = uint32_t(cur_frame);
    e.display_width = int16_t(width);
    e.rows = int16_t(rows);
    e.output_width = int16_t(output_width);
    e.kind = uint8_t(kind);
    e.native_43 = ws_present_native_43() ? 1 : 0;
    st.ring_total += 1;
    return &e;
}

uint64_t present_ring_count() { return ps_ptr ? ps_ptr->ring_total : 0; }

int present_ring_get(uint64_t n, PresentRingEntry* out) {
    const uint64_t total = present_ring_count();
    // Only the newest kRingSize entries can be read: after 5000 pushes, 904 to 4999 are held and
    // 903 is refused.
    if (!out || n >= total || total - n > kRingSize) return 0;
    *out = ps().ring[n % kRingSize];
    return 1;
}

int vertical_split_side() {
    if (!netplay_active() || !gpu_vertical_split_active() || !mod_display_split_allowed()) return -1;
    return netplay_local_slot() == 0 ? 0 : 1;
}

void split_half_copy(uint32_t* buf, int* width, int rows, int side) {
    const int w = *width;
    if (w <= 1) return;
    const int half = w / 2;
    // With an odd width the middle column belongs to neither half: 321 columns give halves of 160,
    // the right one starting at column 161.
    const int from = side == 0 ? 0 : w - half;
    // Packs in place from the top down. A packed row ends at or before the start of the next
    // source row, so nothing unread is overwritten; the first left row is copied onto itself,
    // which memmove permits.
    for (int r = 0; r < rows; ++r) std::memmove(buf + size_t(r) * half, buf + size_t(r) * w + from, size_t(half) * 4);
    *width = half;
}

// Looks for the moment the movie decoder starts while the display is in 24-bit mode. Leaving that
// mode cancels any blanking still due and arms the tracker again.
void fmv_blank_track(int depth24) {
    FmvTracker& f = ps().fmv;
    if (!depth24) {
        f.counter = 0;
        f.armed = true;
        f.prev_running = false;
        return;
    }
    const bool running = mdec_active_within(3);
    // Only a start edge while armed begins blanking, for two pictures.
    if (running && !f.prev_running && f.armed) {
        f.counter = 2;
        f.armed = false;
    }
    // Arming waits for the longer window of 30, so a short pause of the decoder inside a movie
    // does not black out the picture again.
    if (!mdec_active_within(30)) f.armed = true;
    f.prev_running = running;
}

void display24_to_buffer(const DisplayGeometry& g, uint32_t* buf, int width) {
    const int fh = g.frame_height > 0 ? g.frame_height : g.height;
    // The buffer is blacked first because the frame can have more rows than the display supplies.
    std::fill(buf, buf + size_t(width) * size_t(fh), 0xFF000000u);
    const int shown = std::min(g.height, fh);
    for (int r = 0; r < shown; ++r) gpu_read_display24_row(&g, g.visible_top + r, buf + size_t(r) * width, width);
    if (width < 8) return;
    FmvTracker& f = ps().fmv;
    // One call uses up one blanked picture, so the decision made in fmv_blank_track spans the next
    // two presents.
    if (f.counter > 0) {
        f.counter -= 1;
        std::fill(buf, buf + size_t(width) * size_t(fh), 0xFF000000u);
        return;
    }
    const int margin = int(runtime_settings.depth24_trailing_margin);
    if (margin <= 0 || margin >= width) return;
    const int visible = int(gpu_display24_visible_width(uint32_t(g.display_x), uint32_t(g.width)));
    // Blacks out the right edge from the last visible column or from the margin, whichever comes
    // first: width 320, margin 8 and 316 visible columns give 312. A margin of 0 leaves the edge
    // as read.
    const int from = std::min(visible, width - margin);
    if (from < 0 || from >= width) return;
    for (int r = 0; r < fh; ++r) std::fill(buf + size_t(r) * width + from, buf + size_t(r + 1) * width, 0xFF000000u);
}

// Overrides the environment until frame_present_reset makes the switch unread again.
void smooth_60fps_set(int on) { ps().smooth.enabled = on ? 1 : 0; }

// Averages a new frame with the one before it only when that one was shown at least twice. A
// source of A A B B is presented as A A (A+B)/2 B: the first B is mixed, its raw form is stored,
// and the second B then matches and passes through. A game that changes every present is not
// altered.
void smooth_60fps(uint32_t* buf, int w, int h, int enable) {
    Smoothing& s = ps().smooth;
    if (!enable || !smoothing_enabled() || w <= 0 || h <= 0) {
        smoothing_clear(s);
        return;
    }
    const size_t n = size_t(w) * size_t(h);
    // Samples every k-th pixel, which keeps the hash cheap: 320x240 is 76800 pixels, so k = 18 and
    // 4267 are read.
    const size_t k = std::max<size_t>(1, n / 4096);
    uint64_t hash = kHashStart;
    for (size_t i = 0; i < n; i += k) hash = (hash ^ buf[i]) * kHashPrime;
    hash = (uint64_t(n) ^ hash) * kHashPrime;
    auto store = [&] {
        s.prev.assign(buf, buf + n);
        s.w = w;
        s.h = h;
        s.hash = hash;
        s.have = true;
    };
    if (!s.have || s.w != w || s.h != h) {
        store();
        s.prev_repeat = false;
        return;
    }
    // The sampled hash rejects changed frames quickly; equal hashes still need the full
    // comparison, as a change may lie between samples.
    if (hash == s.hash && std::equal(buf, buf + n, s.prev.begin())) {
        s.prev_repeat = true;
        return;
    }
    // The previous frame was shown once only, so there is no held frame to fill in and this one
    // just becomes the history.
    if (!s.prev_repeat) {
        store();
        return;
    }
    s.prev_repeat = false;
    size_t samples = 0, big = 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i += k) {
        const int d = channel_sum_delta(buf[i], s.prev[i]);
        samples += 1;
        sum += uint64_t(d);
        if (d > 320) big += 1;
    }
    // Both tests must hold: over three quarters of the samples differ by more than 320, and the
    // mean difference is above 360. Mixing two unrelated scenes would show a ghost of the old one.
    if (big * 4 > samples * 3 && sum > 360ull * samples) {   // a cut: not averaged
        store();
        return;
    }
    if (!s.logged) {
        s.logged = true;
        std::fprintf(stdout, "tanvelisk: 60 FPS smoothing active (guest timing preserved)\n");
        std::fflush(stdout);
    }
    // The raw pixel goes into the history before the next pixel is handled, so the stored frame
    // and the hash set below describe the same unblended picture.
    for (size_t i = 0; i < n; ++i) {
        const uint32_t cur = buf[i];
        buf[i] = average(cur, s.prev[i]);
        s.prev[i] = cur;
    }
    s.hash = hash;
}

// Mixes each frame with the raw one before it. The first frame, or one with a new pixel count,
// only seeds the history and is shown unchanged.
void frame_blend(uint32_t* buf, uint32_t n) {
    PresentState& st = ps();
    // The new array is not cleared; blend_count is still 0, which keeps its contents from being
    // mixed in before a frame is copied there.
    if (!st.blend_prev) st.blend_prev.reset(new uint32_t[kBlendPixels]);
    if (n <= kBlendPixels && n == st.blend_count) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t cur = buf[i];
            buf[i] = average(cur, st.blend_prev[i]);
            st.blend_prev[i] = cur;
        }
        return;
    }
    if (n <= kBlendPixels) std::memcpy(st.blend_prev.get(), buf, size_t(n) * 4);
    st.blend_count = n <= kBlendPixels ? n : 0;
}

int write_png_screenshot(std::FILE* file, const uint8_t* rgb, int width, int height) {
    return png_write_rgb(file, rgb, width, height);
}

void present_gap_sample() {
    PresentState& st = ps();
    const uint64_t now = uint64_t(now_ms());
    // Outside netplay only the time is kept, so the first gap of a session is measured from the
    // latest present.
    if (!netplay_active()) {
        st.last_present_ms = now;
        return;
    }
    // Once the store is full, further gaps are dropped until present_gaps_take empties it.
    if (st.last_present_ms != 0 && st.gap_count < kGapSamples) st.gaps[st.gap_count++] = uint32_t(now - st.last_present_ms);
    st.last_present_ms = now;
}

// Empties the store even when max is smaller than the number held; the remainder is discarded.
uint32_t present_gaps_take(uint32_t* out, uint32_t max) {
    PresentState& st = ps();
    const uint32_t n = std::min(max, st.gap_count);
    std::memcpy(out, st.gaps, n * sizeof(uint32_t));
    st.gap_count = 0;
    return n;
}

int rb_catchup_log(uint32_t frontier_remaining, uint32_t sim_tick, uint32_t target_tick) {
    PresentState& st = ps();
    const uint32_t now = host_ticks_ms();
    // Returns 1 only with more than 24 ticks left and at least 150 ms after the last 1. The
    // unsigned difference stays right when the millisecond counter wraps.
    if (frontier_remaining <= 24 || (st.catchup_last_ms != 0 && now - st.catchup_last_ms < 150)) return 0;
    // The line is printed only when the simulation has moved since the last one; the return value
    // does not depend on that.
    if (sim_tick != st.catchup_last_sim) {
        std::fprintf(stderr, "tanvelisk: rb catchup frontier_rem=%u sim=%u target=%u present=live\n",
                     frontier_remaining, sim_tick, target_tick);
        std::fflush(stderr);
        st.catchup_last_sim = sim_tick;
    }
    st.catchup_last_ms = now;
    return 1;
}

void represent_last_frame() {
    PresentState& st = ps();
    // The frame period rounded to whole milliseconds and held within 8 to 33: 16.68 becomes 17.
    const double spacing = std::clamp(double(int(pacing_frame_ms + 0.5)), 8.0, 33.0);
    if (use_gl()) interpolation_source_flip_aware(1);
    const uint64_t now = uint64_t(now_ms());
    if (st.last_represent_ms != 0 && double(now - st.last_represent_ms) < spacing) return;
    if (use_gl()) {
        // When the presenter has nothing to hold, the time is not stamped, so the next call tries
        // again at once.
        if (!present_hold_last()) return;
    } else if (soft_present.renderer && soft_present.texture && st.rects_valid) {
        // The texture still contains the last picture, but the back buffer does not survive a
        // present, so the frame is rebuilt from the saved rectangles.
        sdl_renderer_clear_black(soft_present.renderer);
        sdl_renderer_copy(soft_present.renderer, soft_present.texture, st.src, st.dst);
        overlay_present(soft_present.renderer);
        sdl_renderer_present(soft_present.renderer);
    }
    present_gap_sample();
    st.last_represent_ms = now;
}

bool present_frame() {
    PresentState& st = ps();
    st.presents += 1;
    const bool gl = use_gl();
    // Must run while force_refresh is still set, since both branches below clear the flag.
    if (st.force_refresh && gl_context_exists()) flush_cpu_uploads();
    DisplayGeometry g{};
    ws_display_metrics(&g);
    fmv_blank_track(g.depth24);

    // 3. No picture: one black frame per stretch.
    if (g.width == 0 || g.height == 0 || g.disabled) {
        // Forgets the last picture, so the first one after the gap is not averaged with a scene
        // from before it.
        smoothing_clear(st.smooth);
        present_ring_push(0, g.width, g.height, 0);
        if (!st.blank_shown || st.force_refresh) present_blank_frame();
        return false;
    }

    // 4. A picture.
    st.blank_shown = false;
    st.force_refresh = false;
    // A 24-bit picture is presented at the full frame height, with the rows it does not fill left
    // black.
    const int rows = g.depth24 && g.frame_height > 0 ? g.frame_height : g.height;
    const bool boot = boot_phase();
    const bool native43 = g.depth24 || boot || ws_present_native_43();
    if (gl) interpolation_source_flip_aware(native43 || mdec_active_within(2) ? 1 : 0);

    // 6. Widening.
    int out_w = g.width;
    bool widened = false;
    // Movies, the boot phase and native 4:3 screens are never widened. With 53 extra columns a
    // side, 320 becomes 426.
    if (!native43 && ws_nw_active() && renderer_has_wide_display()) {
        out_w = g.width + ws_nw_side_extra() * 2;
        widened = true;
    }

    // 7. The buffer.
    const int cfg_scale = std::clamp(int(runtime_settings.supersampling), 1, 4);
    // Sized for the larger of the two scales, since either may be used to fill the buffer. The
    // reserve below adds one row at that scale: 320x240 at scale 2 needs 307200 pixels plus 640.
    const int s = std::clamp(std::max(renderer_get_scale(), cfg_scale), 1, 4);
    const size_t need = size_t(s) * size_t(s) * size_t(std::max(rows, g.height)) * size_t(out_w);
    if (!present_buffer_reserve(need + size_t(out_w) * size_t(s))) return false;

    // 8. Shape.
    bool keep_shape = false;
    if (native43) keep_shape = true;
    else if (!widened && !boot) keep_shape = frontend_settings.native_widescreen != 0;
    // Logged before a route is tried; a failed wide read-back corrects this entry later.
    present_ring_push(native43 ? 1 : (widened ? 2 : 3), g.width, rows, out_w);
    const int filter = present_texture_filter;

    // 9. OpenGL straight from its VRAM surface (a split half is presented from its rectangle).
    const int split = vertical_split_side();
    // If the presenter declines either direct route, control goes on to the CPU route. 24-bit
    // pictures skip both, as they have to be converted first.
    if (gl && !env_switch(force_cpu_present_env) && !g.depth24 && split >= 0) {
        const int half = g.width / 2;
        if (present_oversize(g.display_x + (split ? g.width - half : 0), g.display_y, half, g.height, filter,
                             keep_shape)) {
            present_gap_sample();
            return true;
        }
    } else if (gl && !env_switch(force_cpu_present_env) && !g.depth24) {
        const int done = widened ? present_oversize_wide(g.display_x, g.display_y, g.height, filter)
                                 : present_oversize(g.display_x, g.display_y, out_w, g.height, filter, keep_shape);
        if (done) {
            present_gap_sample();
            return true;
        }
    }
    if (!gl && !soft_present.renderer) return false;   // no present surface to draw on

    // 10. The CPU route.
    if (gl && !g.depth24) sync_cpu();
    int rs = 1;
    // The high resolution read-back needs a software-drawn picture, which also exists beside
    // OpenGL when netplay_dual_raster is set. rs never exceeds s, so the reserved size covers it.
    if (!(gl && !netplay_dual_raster) && !g.depth24 && cfg_scale >= 2) rs = cfg_scale;
    uint32_t* buf = soft_present.pixels;
    int w = out_w, h = rows;
    bool wide_done = false;
    if (widened) {
        const int bs = renderer_get_scale() < 1 ? 1 : renderer_get_scale();
        // Checked here because the renderer's scale is used without the limit of 4 that sized the
        // buffer.
        if (size_t(bs) * out_w * bs * g.height <= soft_present.capacity &&
            renderer_render_wide_display(buf, out_w * bs * 4, g.display_x, g.display_y, g.height) > 0) {
            wide_done = true;
            w = out_w * bs;
            h = g.height * bs;
        } else {
            // Amends the entry pushed above, which is still the newest, and goes on at the normal
            // width.
            PresentRingEntry* e = &st.ring[(st.ring_total - 1) % kRingSize];
            e->kind = 3;
            e->fallback = 1;
            widened = false;
            out_w = g.width;
            w = out_w;
        }
    }
    if (!wide_done) {
        if (rs >= 2) {
            renderer_render_display_hires(buf, g.width * rs * 4, g.display_x, g.display_y, g.width, g.height);
            w = g.width * rs;
            h = g.height * rs;
        } else if (g.depth24) {
            display24_to_buffer(g, buf, g.width);
            w = g.width;
            h = rows;
        } else {
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x) buf[size_t(y) * g.width + x] = gpu_sample_display_pixel(&g, x, y);
            w = g.width;
            h = g.height;
        }
    }
    // Comes before smoothing and blending so that their history covers only the half being shown.
    if (split >= 0 && !widened) split_half_copy(buf, &w, h, split);
    if (!gl && !g.depth24 && !widened) smooth_60fps(buf, w, h, 1);
    // Runs only with smoothing off, so a frame is never averaged twice, and only at scale 1.
    if (!gl && rs == 1 && !g.depth24 && !widened && !smoothing_enabled() && env_switch(frame_blend_env))
        frame_blend(buf, uint32_t(w * h));
    if (gl) {
        // The movie filter and the 24-bit flag are handed over before present, which draws the
        // buffer.
        set_fmv_filter(uint32_t(runtime_settings.fmv_filter));
        present_d24(g.depth24 != 0);
        present(buf, w, h, filter, keep_shape ? 1 : 0, 0);
        present_gap_sample();
        return true;
    }
    return software_present(g, w, h, rows, keep_shape);
}

// Clearing the smoothing history keeps the first picture after a load from being mixed with one
// from before it.
void present_state_loaded() {
    PresentState& st = ps();
    st.blank_shown = false;
    st.force_refresh = true;
    smoothing_clear(st.smooth);
}

void present_force_refresh() {
    ps().blank_shown = false;
    ps().force_refresh = true;
}

void fmv_tracker_set(int counter, bool armed, bool previous_running) {
    ps().fmv = FmvTracker{counter, armed, previous_running};
}

void fmv_tracker_get(int* counter, bool* armed, bool* previous_running) {
    const FmvTracker& f = ps().fmv;
    if (counter) *counter = f.counter;
    if (armed) *armed = f.armed;
    if (previous_running) *previous_running = f.prev_running;
}

bool present_blank_shown() { return ps().blank_shown; }
bool present_force_refresh_pending() { return ps().force_refresh; }

// Frees the state, which invalidates any ring entry pointer handed out, and forgets the cached
// switches so that the environment is read again.
void frame_present_reset() {
    delete ps_ptr;
    ps_ptr = nullptr;
    env_switch_forget(frame_blend_env);
    env_switch_forget(smooth_env);
    env_switch_forget(force_cpu_present_env);
}
