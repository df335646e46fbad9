/*
 * Creates and destroys the host window, switches it between windowed, borderless and fullscreen
 * modes, and holds the renderer, texture and pixel buffer of the software picture. It also decides
 * the frame pacing: host_refresh_pacing compares the panel's refresh with the guest's rate and
 * sets the frame time, and vsync_conditions turns that result and the vsync settings into a swap
 * interval. The state lives in plain globals without a lock, so callers must stay on one thread.
 * The software surfaces belong to the window's renderer and have to go before the window does.
 */
#include "app/frontend/host_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "app/frontend/frame_pacing.h"
#include "app/frontend/resolution.h"
#include "app/startup/runtime_settings.h"
#include "app/startup/video_options.h"
#include "diagnostics/crash_handlers.h"
#include "mods/mod_policy.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/sdl_window.h"
#include "render/gl/gl_backend.h"
#include "runtime/core/run_loop.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/overlay_presenter.h"

// Milliseconds per frame the host paces to; 0 means no cap. It starts from guest_frame_ms and is
// replaced by the panel's own period when the two rates are close.
double pacing_frame_ms = 0.0;
double guest_frame_ms = 0.0;
// Refresh of the window's current display in Hz, 0 while unknown.
double host_refresh_hz = 0.0;
double host_refresh_max_hz = 0.0;
int vsync_mode = 0;
int vsync_auto_off = 0;
int interpolated_present = 0;
int netplay_started = 0;

SDL_Window* host_window = nullptr;
// 0 is windowed, 1 a borderless window covering the display, 2 fullscreen with a chosen display
// mode. It changes only once a switch has succeeded.
uint32_t screen_mode = 0;
SoftPresentSurfaces soft_present{};
int32_t present_texture_filter = 0;

namespace {

constexpr uint32_t kRefreshCheckMs = 1000;
// Staging size at scale 1; it grows with the square of the scale.
constexpr size_t kNetplayStagePixels = 640 * 576;

// The window's state while it is in mode 0, kept whenever it leaves that mode.
struct WindowedState {
    bool bordered, maximized, resizable, cursor_visible;
    int x, y, w, h;
};

struct RefreshCheck {
    int display;          // -2: never checked
    uint32_t last_ms;
    bool checked;
};

struct WindowState {
    WindowedState saved;
    RefreshCheck refresh;
    bool netplay_gpu_mode_applied;
};
// host_window_reset assigns the same starting values, so change both together. Display -2 matches
// no real display, which makes the first check count as a change.
WindowState ws = {{}, {-2, 0, false}, false};

// Bit 1 alone does not ask for vsync: modes 0 and 2 give false, 1 and 3 give true.
bool vsync_wanted() { return (vsync_mode & ~2) != 0; }

bool refresh_matches_guest() {
    // Written as negated comparisons so that NaN is rejected along with zero and negative values.
    if (!(host_refresh_hz > 0.0) || !(guest_frame_ms > 0.0)) return false;
    const double g = 1000.0 / guest_frame_ms;
    // Within 2 percent of the guest's rate. For a 59.94 Hz guest the margin is about 1.2 Hz, so a
    // 60 Hz panel matches and a 75 Hz one does not.
    return std::fabs(host_refresh_hz - g) <= 0.02 * g;
}

// Driver vsync may set the pace only if the panel runs at nearly the guest's rate; otherwise the
// game would run at the panel's speed. Uncapped running, interpolated frames and netplay rule it
// out too.
bool vsync_conditions() {
    return vsync_wanted() && !vsync_auto_off && pacing_frame_ms > 0.0 && !interpolated_present && !netplay_started &&
           !netplay_active() && refresh_matches_guest();
}

double env_positive(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable, text that is not a number, zero and negative values all give 0, which
    // callers read as "no override".
    const double d = v ? std::atof(v) : 0.0;
    return d > 0.0 ? d : 0.0;
}

}  // namespace

SDL_Window* host_window_create(const char* title, int w, int h, bool opengl, bool hidden) {
    SDL_Window* win = sdl_window_create(title, w, h, !hidden, opengl, hidden);
    // A failed creation leaves the previous host_window in place; the caller learns of it from the
    // null return.
    if (win) host_window = win;
    return win;
}

// The order matters: SDL textures go before their renderer, and the renderer before its window.
void host_window_destroy() {
    overlay_presenter_shutdown();   // its textures belong to the renderer
    sdl_texture_destroy(soft_present.texture);
    sdl_renderer_destroy(soft_present.renderer);
    std::free(soft_present.pixels);
    // Zeroes the sizes and capacity as well, so the next setup allocates again instead of trusting
    // freed memory.
    soft_present = SoftPresentSurfaces{};
    sdl_window_destroy(host_window);
    host_window = nullptr;
}

// The width is read as the request and then overwritten; the height is only written. a to b is the
// aspect ratio, and have says whether uw and uh hold usable screen bounds.
void window_size_for_bounds(bool have, int uw, int uh, int* width, int* height, int a, int b) {
    if (a <= 0 || b <= 0) {
        a = 4;
        b = 3;
    }
    const int requested = *width;
    // Width that gives 480 lines, but at least 640: 16:9 gives 853 and 4:3 gives 640.
    const int base = std::max(640, a * 480 / b);
    int w = 0;
    if (!have || uw <= 0) {
        w = requested <= 0 ? base : (requested <= 640 ? 640 : requested);
        *width = w;
        *height = b * w / a;
        return;
    }
    bool limit = true;
    if (requested <= 0) {
        if (uh <= 0) {
            w = base;
            limit = false;
        } else {
            // With no request, picks a whole multiple of 240 lines near two thirds of the usable
            // height, and at least two. For 1400 usable lines and 4:3, k is 3, so the window
            // becomes 960 x 720.
            const int k = std::max(2, uh / 360);
            w = std::max(640, a * k * 240 / b);
        }
    } else {
        w = requested < 641 ? 640 : requested;
        if (uh <= 0) limit = false;
    }
    if (limit) {
        // Fits the width first, then the height, keeping the aspect. A 4:3 request of 1920 in 1920
        // x 1040 would need 1440 lines, so the width drops to 4 * 1040 / 3 = 1386 and the height
        // becomes 1039. A small screen can push the result below 640.
        w = std::min(w, uw);
        if (uh < b * w / a) w = a * uh / b;
    }
    *width = w;
    *height = b * w / a;
}

void choose_window_size(int* width, int* height, int aspect_w, int aspect_h) {
    int uw = 0, uh = 0;
    const bool have = sdl_primary_usable_bounds(&uw, &uh);
    window_size_for_bounds(have, uw, uh, width, height, aspect_w, aspect_h);
}

SdlMode screen_mode_refresh_choice(int n, const SdlMode& desktop, const SdlMode& based, bool found,
                                   const SdlMode& at_n) {
    if (n <= 0) return based;
    // The lookup returns the closest mode, which may be far from the request, so it counts only
    // within 0.6 Hz: a request for 60 accepts 59.94, while one for 144 answered with 120 falls
    // back to the desktop-based mode.
    if (found && std::fabs(at_n.hz - n) <= 0.6) {
        std::printf("Quendalor: requested refresh %d Hz accepted at %dx%d\n", n, at_n.w, at_n.h);
        std::fflush(stdout);
        return at_n;
    }
    std::printf("Quendalor: refresh %d Hz unsupported at %dx%d; using desktop %.2f Hz\n", n, desktop.w, desktop.h,
                desktop.hz);
    std::fflush(stdout);
    return based;
}

// Returns 0 on success or when the mode is already active, and -1 for a bad mode, a null window or
// a failed SDL step.
int apply_screen_mode(SDL_Window* window, uint32_t mode) {
    if (mode >= 3 || !window) return -1;
    if (mode == screen_mode) return 0;
    // Saved only when leaving windowed mode. Going from 1 to 2 must not overwrite the window's
    // real geometry with the borderless one.
    if (screen_mode == 0) {
        WindowedState& s = ws.saved;
        s.bordered = sdl_window_bordered(window);
        s.maximized = sdl_window_maximized(window);
        s.resizable = sdl_window_resizable(window);
        // Un-maximized before the position and size are read, so that the normal rectangle is
        // stored; the maximized flag is kept separately.
        if (s.maximized) sdl_window_restore(window);
        sdl_window_get_position(window, &s.x, &s.y);
        sdl_window_get_size(window, &s.w, &s.h);
        s.cursor_visible = sdl_cursor_visible();
    }
    const int display = sdl_window_display(window);
    int bx = 0, by = 0, bw = 0, bh = 0;
    SdlMode chosen{};
    // The display lookups that can fail come before the fullscreen state is touched.
    if (mode == 1 && !sdl_display_bounds(display, &bx, &by, &bw, &bh)) return -1;
    if (mode == 2) {
        SdlMode desktop{};
        if (!sdl_display_desktop_mode(display, &desktop)) return -1;
        if (!sdl_display_closest_mode(display, desktop, &chosen)) return -1;
        const char* v = std::getenv("PS1_VELMORA_REFRESH_HZ");
        // Missing or non-numeric text gives 0 and leaves the desktop-based choice in place.
        const int n = v ? std::atoi(v) : 0;
        if (n > 0) {
            SdlMode at_n{};
            const bool found = sdl_display_closest_mode(display, SdlMode{desktop.w, desktop.h, double(n)}, &at_n);
            chosen = screen_mode_refresh_choice(n, desktop, chosen, found, at_n);
        }
    }
    // Drops fullscreen first, so the border, size and position below apply to an ordinary window,
    // also when switching straight from mode 2 to mode 1.
    if (!sdl_window_set_fullscreen(window, false)) return -1;
    if (!sdl_window_set_fullscreen_mode(window, mode == 2 ? &chosen : nullptr)) return -1;
    sdl_window_restore(window);
    // Mode 1 never enters SDL fullscreen; it is a plain window stretched over the display bounds.
    // It returns early because the saved geometry below must not be applied to it.
    if (mode == 1) {
        sdl_window_set_bordered(window, false);
        sdl_window_set_resizable(window, false);
        sdl_window_set_position(window, bx, by);
        sdl_window_set_size(window, bw, bh);
        screen_mode = 1;
        sdl_cursor_show(false);
        return 0;
    }
    // Shared by modes 0 and 2: fullscreen gets the windowed geometry back first, which undoes the
    // borderless setup when coming from mode 1.
    const WindowedState& s = ws.saved;
    sdl_window_set_bordered(window, s.bordered);
    sdl_window_set_resizable(window, s.resizable);
    if (s.w > 0 && s.h > 0) sdl_window_set_size(window, s.w, s.h);
    sdl_window_set_position(window, s.x, s.y);
    if (mode == 2 && !sdl_window_set_fullscreen(window, true)) return -1;
    // Comes after size and position, so that un-maximizing later returns to the saved rectangle.
    if (mode == 0 && s.maximized) sdl_window_maximize(window);
    screen_mode = mode;
    // Hidden outside windowed mode, and shown again only if it was visible when the window left
    // that mode.
    sdl_cursor_show(mode == 0 && s.cursor_visible);
    return 0;
}

// force applies the result even if nothing changed; skip_rate_limit allows a check less than a
// second after the last one.
void host_refresh_pacing(int force, int skip_rate_limit) {
    if (!host_window) return;
    const int display = sdl_window_display(host_window);
    const uint32_t now = host_ticks_ms();
    RefreshCheck& rc = ws.refresh;
    // Moving the window to another display gets past the one-second limit, since the old refresh
    // no longer applies.
    if (!skip_rate_limit && rc.checked && display == rc.display && now - rc.last_ms < kRefreshCheckMs) return;
    rc.checked = true;
    rc.last_ms = now;
    SdlMode cur{};
    double refresh = sdl_display_current_mode(display, &cur) ? cur.hz : 0.0;
    double maximum = sdl_display_max_refresh(display, cur.w, cur.h);
    if (!(maximum > 0.0)) maximum = refresh;
    // The environment values replace the measured ones, and everything below works from them.
    if (const double o = env_positive("PSX_HOST_REFRESH_HZ")) refresh = o;
    if (const double o = env_positive("PSX_HOST_REFRESH_MAX_HZ")) maximum = o;
    // Never below the current refresh, even if an override or the display reports less.
    host_refresh_max_hz = std::max(refresh, maximum);
    // On the same display a drift of up to 0.05 Hz counts as unchanged, which keeps the log and
    // the swap interval from being redone each second.
    if (!force && display == rc.display && std::fabs(refresh - host_refresh_hz) <= 0.05) return;
    rc.display = display;
    host_refresh_hz = refresh;
    // Starts from the guest's own rate. host_refresh_hz has to be stored before this point because
    // refresh_matches_guest reads it.
    pacing_frame_ms = guest_frame_ms;
    const double guest_hz = guest_frame_ms > 0.0 ? 1000.0 / guest_frame_ms : 0.0;
    if (refresh_matches_guest()) {
        // Takes the panel's exact period: a 59.94 Hz guest on a 60 Hz panel runs at 16.6667 ms
        // instead of 16.6833 ms, so frames do not slowly drift against the refresh.
        pacing_frame_ms = 1000.0 / refresh;
        std::printf("tanvelisk: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", refresh,
                    pacing_frame_ms);
    } else if (refresh > 0.0) {
        std::printf("tanvelisk: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", refresh,
                    guest_hz);
    } else {
        std::printf("tanvelisk: host refresh unknown; keeping %.2f Hz pacing\n", guest_hz);
    }
    std::fflush(stdout);
    // Last, because the swap interval is worked out from the values set above.
    apply_swap_interval();
}

int host_refresh_matches_guest() { return vsync_conditions() ? 1 : 0; }

int vsync_swap_interval() { return vsync_conditions() ? vsync_mode : 0; }

int match_display_scale(int target, int reference, int display_h, int max_scale, int supersample) {
    return internal_scale_capped(target, supersample, display_h, reference, max_scale, 1);
}

SDL_Renderer* create_present_renderer(SDL_Window* window, int interval) {
    SDL_Renderer* r = sdl_renderer_create(window);
    if (r && interval > 1) sdl_renderer_set_vsync(r, 1);
    if (r) {
        soft_present.renderer = r;
        // A mod's fixed display aspect letterboxes this renderer.
        static const ModWindowPresenter presenter{soft_present_exists, soft_present_scale,
                                                  soft_present_set_logical_size};
        // The presenter is static, so its address stays valid after this function returns. The
        // renderer is stored first, so the callbacks already find it.
        mod_policy_set_window_presenter(&presenter);
    }
    return r;
}

// Grows the buffer and never shrinks it; n counts pixels, not bytes. The contents up to the old
// size are kept.
bool present_buffer_reserve(size_t n) {
    if (soft_present.capacity >= n) return true;
    // The division catches a byte count that would overflow. When realloc fails, the old buffer
    // and its capacity stay valid and owned by soft_present.
    void* p = n > SIZE_MAX / sizeof(uint32_t) ? nullptr : std::realloc(soft_present.pixels, n * sizeof(uint32_t));
    if (!p) {
        std::fprintf(stderr, "tanvelisk: failed to allocate %zu present pixels\n", n);
        return false;
    }
    soft_present.pixels = static_cast<uint32_t*>(p);
    soft_present.capacity = n;
    return true;
}

int present_texture_ensure(int w, int h) {
    SoftPresentSurfaces& sp = soft_present;
    if (sp.texture && sp.tex_w >= w && sp.tex_h >= h) return 0;
    // Takes the larger value of each side, so neither shrinks: 640 x 480 followed by a request for
    // 512 x 576 gives 640 x 576. Alternating sizes therefore stop causing new textures.
    const int nw = std::max(sp.tex_w, w), nh = std::max(sp.tex_h, h);
    SDL_Texture* t = sp.renderer ? sdl_texture_create_streaming(sp.renderer, nw, nh) : nullptr;
    if (!t) {
        std::fprintf(stderr, "tanvelisk: SDL_CreateTexture %dx%d failed: %s\n", nw, nh, sdl_error_text());
        return -1;
    }
    sp.linear = present_texture_filter != 0;
    sdl_texture_set_linear(t, sp.linear);
    // The old texture goes only after the new one exists, so a failed creation leaves the previous
    // one usable.
    sdl_texture_destroy(sp.texture);
    sp.texture = t;
    sp.tex_w = nw;
    sp.tex_h = nh;
    return 0;
}

void log_present_cadence() {
    // The tests run from the strongest case down; the last two report vsync that was asked for but
    // not used, with the panel's rate if it is known.
    if (vsync_conditions()) {
        std::printf("tanvelisk: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                    host_refresh_hz, pacing_frame_ms);
    } else if (!(pacing_frame_ms > 0.0)) {
        std::printf("tanvelisk: present cadence: uncapped (no pacer, no vsync)\n");
    } else if (vsync_mode == 0 || interpolated_present || netplay_started) {
        std::printf("tanvelisk: present cadence: wall-clock pacer (%.4f ms/frame)\n", pacing_frame_ms);
    } else if (host_refresh_hz > 0.0) {
        std::printf("tanvelisk: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    pacing_frame_ms, host_refresh_hz);
    } else {
        std::printf("tanvelisk: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                    "unknown)\n",
                    pacing_frame_ms);
    }
    std::fflush(stdout);
}

std::string window_icon_path(const char* base_path) {
    // The search runs once per process. The first call's base_path decides the answer, and later
    // calls get the same path or the same empty string whatever they pass.
    static std::once_flag once;
    static std::string answer;
    std::call_once(once, [base_path] {
        namespace fs = std::filesystem;
        std::string base = fs_executable_dir();
        // Each source is tried only while the ones before it gave nothing, ending with the current
        // directory.
        if (base.empty()) {
            if (const char* app = std::getenv("APPIMAGE"); app && *app) base = fs::path(app).parent_path().string();
        }
        if (base.empty() && base_path && *base_path) base = fs::path(base_path).parent_path().string();
        if (base.empty()) base = sdl_base_path();
        if (base.empty()) base = ".";
        const fs::path b(base);
        const fs::path candidates[] = {b / "assets" / "tanvelisk.png", b / "tanvelisk.png",
                                       b / ".." / "assets" / "tanvelisk.png"};
        for (const fs::path& c : candidates) {
            std::error_code ec;
            // The error_code overload turns an unreadable path into "not found" instead of an
            // exception.
            if (fs::is_regular_file(c, ec)) {
                answer = c.string();
                return;
            }
        }
    });
    return answer;
}

void load_window_icon(SDL_Window* window, const char* base_path) {
    if (!window) return;
    const std::string path = window_icon_path(base_path);
    if (path.empty()) return;
    std::vector<uint8_t> bytes;
    // The icon is optional, so each failure just leaves the window without one. The 64 MiB limit
    // also keeps the size within the int that stb_image takes.
    if (!fs_read_file(path, bytes, 64u << 20) || bytes.empty()) return;
    int w = 0, h = 0, n = 0;
    // The final 4 asks for RGBA whatever the file holds; n receives the file's own channel count
    // and is not used.
    stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
    if (!px) return;
    sdl_window_set_icon_rgba(window, px, w, h);
    stbi_image_free(px);
}

// Can be called again: an existing renderer is reused, and the texture and buffer grow only when
// too small. Returns -1 if any part cannot be made.
int netplay_sw_present_setup() {
    if (!host_window) return -1;
    SoftPresentSurfaces& sp = soft_present;
    if (!sp.renderer) {
        sdl_set_render_driver_hint("opengl");
        SDL_Renderer* r = sdl_renderer_create(host_window);
        if (!r) r = sdl_renderer_create(host_window);
        if (!r) {
            std::fprintf(stderr, "tanvelisk: netplay SW present: SDL_CreateRenderer failed: %s\n", sdl_error_text());
            return -1;
        }
        if (vsync_conditions()) sdl_renderer_set_vsync(r, 1);
        sp.renderer = r;
    }
    const bool sw_mode = ws.netplay_gpu_mode_applied;
    const int scale = sw_mode ? 1 : std::clamp(int(runtime_settings.supersampling), 1, 4);
    const int lines = sw_mode ? 480 : 480 * scale;
    const int aw = runtime_settings.aspect_num > 0 ? runtime_settings.aspect_num : 4;
    const int ah = runtime_settings.aspect_den > 0 ? runtime_settings.aspect_den : 3;
    // Logical width for the configured aspect: 16:9 at scale 2 has 960 lines and 16 * 960 / 9 =
    // 1706 columns. The renderer scales this size to the window.
    int lw = aw * lines / ah;
    if (lw <= 0) lw = 640;
    soft_present_set_logical_size(lw, lines);
    if (present_texture_ensure(640 * scale, 576 * scale) != 0) {
        std::fprintf(stderr, "tanvelisk: netplay SW present: SDL_CreateTexture failed: %s\n", sdl_error_text());
        return -1;
    }
    // Both sides grow with the scale, so scale 2 needs 368640 * 4 = 1474560 pixels.
    if (!present_buffer_reserve(kNetplayStagePixels * size_t(scale) * size_t(scale))) {
        std::fprintf(stderr, "tanvelisk: netplay SW present: staging alloc failed\n");
        return -1;
    }
    return 0;
}

bool netplay_dual_raster_active() {
    // The OpenGL renderer's CPU-authoritative dual VRAM is not part of this build, so the dual
    // raster never takes effect.
    return false;
}

void window_quit_event() {
    // The origin is recorded before the stop is requested, so it is in place when the run ends.
    // The window is not destroyed here.
    set_exit_origin("sdl_window_close");
    scheduler_request_stop();
}

// Handles the quit event and discards the rest, key presses included, so input meant for
// handle_menu_keys must not be drained through here.
void window_events_drain() {
    for (;;) {
        const SdlEventKind k = sdl_poll_event();
        if (k == SdlEventKind::none) return;
        if (k == SdlEventKind::quit) window_quit_event();
    }
}

bool host_window_exists() { return host_window != nullptr; }
bool host_window_has_focus() { return sdl_window_has_focus(host_window); }
void host_window_size_pixels(int* w, int* h) { sdl_window_get_size_pixels(host_window, w, h); }
bool soft_present_exists() { return soft_present.renderer != nullptr; }
void soft_present_set_vsync(int on) {
    if (soft_present.renderer) sdl_renderer_set_vsync(soft_present.renderer, on);
}
void soft_present_set_logical_size(int w, int h) {
    // Remembered even when no renderer exists yet.
    soft_present.logical_w = w;
    soft_present.logical_h = h;
    if (soft_present.renderer) sdl_renderer_set_logical_size(soft_present.renderer, w, h);
}
int soft_present_scale() {
    // Netplay simulation and the dual raster stay at scale 1 whatever the supersampling setting;
    // otherwise it is held to 1 to 4.
    if (netplay_simulation || netplay_dual_raster) return 1;
    return std::clamp(int(runtime_settings.supersampling), 1, 4);
}

void host_window_reset() {
    // Destroyed first, while the pointers are still set; the mode and the saved geometry belong to
    // that window and are cleared with it.
    host_window_destroy();
    screen_mode = 0;
    present_texture_filter = 0;
    ws = WindowState{{}, {-2, 0, false}, false};
    pacing_frame_ms = guest_frame_ms = host_refresh_hz = host_refresh_max_hz = 0.0;
    vsync_mode = vsync_auto_off = interpolated_present = netplay_started = 0;
}
