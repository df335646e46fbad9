/*
 * Wraps SDL's windows, displays, cursor and 2D renderer behind plain functions, with display modes
 * carried as SdlMode. A frame goes from sdl_texture_update through a clear and sdl_renderer_copy
 * to sdl_renderer_present; a texture belongs to the renderer that made it and must not be used
 * after that renderer is destroyed. The fullscreen request and the base path are the only state
 * kept here, the rest lives in SDL. Most calls report failure by their result, with the reason in
 * sdl_error_text.
 */
#include "platform/sdl_window.h"

#include <SDL.h>

#include <string>
#include <vector>

namespace {

// SDL2 gives whole hertz, so hz holds an integer value here; 0 means the display did not state a
// rate.
SdlMode from_sdl(const SDL_DisplayMode& m) { return SdlMode{m.w, m.h, double(m.refresh_rate)}; }

SDL_DisplayMode fullscreen_mode;   // SDL keeps a pointer's contents, not the pointer

}  // namespace

SDL_Window* sdl_window_create(const char* title, int w, int h, bool resizable, bool opengl, bool hidden) {
    Uint32 flags = 0;
    if (resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (opengl) flags |= SDL_WINDOW_OPENGL;
    // Exactly one of the two flags is set, so a hidden window stays unseen until something shows
    // it.
    flags |= hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    return SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
}

void sdl_window_destroy(SDL_Window* window) {
    if (window) SDL_DestroyWindow(window);
}

bool sdl_primary_usable_bounds(int* w, int* h) {
    // Usable bounds leave out areas the system reserves, such as a taskbar. On failure w and h are
    // not written, so the caller's values stand.
    SDL_Rect r{};
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetDisplayUsableBounds(0, &r) != 0) return false;
    *w = r.w;
    *h = r.h;
    return true;
}

int sdl_window_display(SDL_Window* window) { return window ? SDL_GetWindowDisplayIndex(window) : -1; }

bool sdl_display_bounds(int display, int* x, int* y, int* w, int* h) {
    SDL_Rect r{};
    // A negative display is refused up front, so the -1 that sdl_window_display gives for no
    // window can be passed straight in. The outputs are written only on success.
    if (display < 0 || SDL_GetDisplayBounds(display, &r) != 0) return false;
    *x = r.x;
    *y = r.y;
    *w = r.w;
    *h = r.h;
    return true;
}

bool sdl_display_desktop_mode(int display, SdlMode* out) {
    SDL_DisplayMode m{};
    if (display < 0 || SDL_GetDesktopDisplayMode(display, &m) != 0) return false;
    *out = from_sdl(m);
    return true;
}

bool sdl_display_current_mode(int display, SdlMode* out) {
    SDL_DisplayMode m{};
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &m) != 0) return false;
    *out = from_sdl(m);
    return true;
}

bool sdl_display_closest_mode(int display, const SdlMode& want, SdlMode* out) {
    // Picked from the modes the display lists (SDL2's own closest-mode call copies an unknown
    // refresh from the request, which would make any refresh look offered): the smallest size
    // that holds the wanted one, then the refresh nearest the wanted one. A driver that lists no
    // usable mode (the offscreen one lists a single 0 x 0 entry) offers its desktop mode only.
    if (display < 0) return false;
    std::vector<SdlMode> modes;
    // A negative count on error simply skips the loop and leads to the desktop mode below.
    const int listed = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < listed; ++i) {
        SDL_DisplayMode m{};
        if (SDL_GetDisplayMode(display, i, &m) == 0 && m.w > 0 && m.h > 0) modes.push_back(from_sdl(m));
    }
    SDL_DisplayMode d{};
    // The desktop mode still has to pass the size test below: with a 1920 x 1080 desktop as the
    // only candidate, a request for 2560 x 1440 finds nothing.
    if (modes.empty() && SDL_GetDesktopDisplayMode(display, &d) == 0) modes.push_back(from_sdl(d));
    bool found = false;
    SdlMode best{};
    for (const SdlMode& c : modes) {
        // Both sides must fit, so the picked mode is never smaller than the request in either
        // direction.
        if (c.w < want.w || c.h < want.h) continue;
        // Widened to 64 bits before multiplying, so large sizes cannot overflow an int.
        const int64_t area = int64_t(c.w) * c.h, best_area = int64_t(best.w) * best.h;
        const double dist = c.hz > want.hz ? c.hz - want.hz : want.hz - c.hz;
        const double best_dist = best.hz > want.hz ? best.hz - want.hz : want.hz - best.hz;
        // For 1920 x 1080 at 60 Hz with 2560 x 1440 at 60, 1920 x 1080 at 144 and 1920 x 1080 at
        // 59 listed, the area drops the first and the distances 84 and 1 pick the last. On a full
        // tie the mode listed earlier stays. The found flag is needed because best starts as an
        // empty mode whose area nothing could beat.
        if (!found || area < best_area || (area == best_area && dist < best_dist)) {
            best = c;
            found = true;
        }
    }
    if (found) *out = best;
    return found;
}

// The highest rate listed for exactly this size; 0 when the size is not listed, the display is
// unknown or no rate is stated.
double sdl_display_max_refresh(int display, int w, int h) {
    double best = 0.0;
    const int n = display < 0 ? 0 : SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m{};
        if (SDL_GetDisplayMode(display, i, &m) == 0 && m.w == w && m.h == h && m.refresh_rate > best)
            best = m.refresh_rate;
    }
    return best;
}

bool sdl_window_bordered(SDL_Window* window) { return !(SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS); }
bool sdl_window_maximized(SDL_Window* window) { return SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED; }
bool sdl_window_resizable(SDL_Window* window) { return SDL_GetWindowFlags(window) & SDL_WINDOW_RESIZABLE; }
bool sdl_window_has_focus(SDL_Window* window) {
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS);
}
void sdl_window_get_position(SDL_Window* window, int* x, int* y) { SDL_GetWindowPosition(window, x, y); }
void sdl_window_get_size(SDL_Window* window, int* w, int* h) {
    *w = *h = 0;
    if (window) SDL_GetWindowSize(window, w, h);
}
void sdl_window_get_size_pixels(SDL_Window* window, int* w, int* h) {
    *w = *h = 0;
    if (!window) return;
    // On a high-density display an OpenGL drawable can have more pixels than the window has units,
    // so the two sizes may differ. Other windows report their plain size.
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) SDL_GL_GetDrawableSize(window, w, h);
    else SDL_GetWindowSize(window, w, h);
}
void sdl_window_set_position(SDL_Window* window, int x, int y) { SDL_SetWindowPosition(window, x, y); }
void sdl_window_set_size(SDL_Window* window, int w, int h) { SDL_SetWindowSize(window, w, h); }
void sdl_window_set_bordered(SDL_Window* window, bool on) { SDL_SetWindowBordered(window, on ? SDL_TRUE : SDL_FALSE); }
void sdl_window_set_resizable(SDL_Window* window, bool on) {
    SDL_SetWindowResizable(window, on ? SDL_TRUE : SDL_FALSE);
}
void sdl_window_restore(SDL_Window* window) { SDL_RestoreWindow(window); }
void sdl_window_maximize(SDL_Window* window) { SDL_MaximizeWindow(window); }

bool sdl_window_set_fullscreen_mode(SDL_Window* window, const SdlMode* mode) {
    // Null clears the request, and SDL then goes by the window's size and the desktop's refresh
    // rate.
    if (!mode) return SDL_SetWindowDisplayMode(window, nullptr) == 0;
    fullscreen_mode = SDL_DisplayMode{};
    fullscreen_mode.w = mode->w;
    fullscreen_mode.h = mode->h;
    // SDL2 takes whole hertz, so the rate is rounded to the nearest: 59.94 + 0.5 = 60.44 becomes
    // 60. A rate of 0 stays 0, which leaves the choice to SDL.
    fullscreen_mode.refresh_rate = int(mode->hz + 0.5);
    return SDL_SetWindowDisplayMode(window, &fullscreen_mode) == 0;
}

// True changes to the mode set by sdl_window_set_fullscreen_mode; false returns to a normal
// window, not to a borderless desktop one.
bool sdl_window_set_fullscreen(SDL_Window* window, bool exclusive) {
    return SDL_SetWindowFullscreen(window, exclusive ? SDL_WINDOW_FULLSCREEN : 0) == 0;
}

// SDL_QUERY asks for the state without changing it.
bool sdl_cursor_visible() { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }
void sdl_cursor_show(bool on) { SDL_ShowCursor(on ? SDL_ENABLE : SDL_DISABLE); }

void sdl_window_set_icon_rgba(SDL_Window* window, const uint8_t* rgba, int w, int h) {
    // The surface borrows the caller's pixels, so they must stay valid until this returns. The
    // format names the packed 32-bit value, which on a little-endian machine lies in memory as R,
    // G, B, A. The pitch is in bytes: a 32-pixel row is 128.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), w, h, 32, w * 4,
                                                        SDL_PIXELFORMAT_ABGR8888);
    if (!s) return;
    SDL_SetWindowIcon(window, s);
    // SDL has made its own copy for the window by now; this frees the surface and not the caller's
    // pixels.
    SDL_FreeSurface(s);
}

const char* sdl_window_title(SDL_Window* window) { return window ? SDL_GetWindowTitle(window) : ""; }
void sdl_window_set_title(SDL_Window* window, const char* title) {
    if (window) SDL_SetWindowTitle(window, title);
}
const char* sdl_error_text() {
    const char* e = SDL_GetError();
    return e ? e : "";
}
// SDL reads the hint when a renderer is created, so it has no effect on one that exists.
void sdl_set_render_driver_hint(const char* driver) { SDL_SetHint(SDL_HINT_RENDER_DRIVER, driver); }

const char* sdl_base_path() {
    // Looked up once and kept, so the returned pointer stays valid across calls. An unknown path
    // gives an empty string.
    static const std::string base = [] {
        char* p = SDL_GetBasePath();
        std::string s = p ? p : "";
        SDL_free(p);
        return s;
    }();
    return base.c_str();
}

// Draws from the same queue as sdl_poll_host_event, so an event taken by one is not seen by the
// other. Only SDL's own quit event is reported as quit here; a window's close event counts as
// other.
SdlEventKind sdl_poll_event() {
    SDL_Event e;
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0 || SDL_PollEvent(&e) == 0) return SdlEventKind::none;
    return e.type == SDL_QUIT ? SdlEventKind::quit : SdlEventKind::other;
}

bool sdl_push_quit_event() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    return SDL_PushEvent(&e) == 1;
}

// Index -1 takes the first driver that fits, honouring the render driver hint. No flags are
// passed, so vsync is asked for separately through sdl_renderer_set_vsync.
SDL_Renderer* sdl_renderer_create(SDL_Window* window) { return SDL_CreateRenderer(window, -1, 0); }
void sdl_renderer_destroy(SDL_Renderer* renderer) {
    if (renderer) SDL_DestroyRenderer(renderer);
}
bool sdl_renderer_set_vsync(SDL_Renderer* renderer, int on) { return SDL_RenderSetVSync(renderer, on) == 0; }
bool sdl_renderer_set_logical_size(SDL_Renderer* renderer, int w, int h) {
    return SDL_RenderSetLogicalSize(renderer, w, h) == 0;
}
bool sdl_renderer_output_size(SDL_Renderer* renderer, int* w, int* h) {
    *w = *h = 0;
    return SDL_GetRendererOutputSize(renderer, w, h) == 0 && *w > 0 && *h > 0;
}
bool sdl_renderer_logical_size(SDL_Renderer* renderer, int* w, int* h) {
    *w = *h = 0;
    SDL_RenderGetLogicalSize(renderer, w, h);
    // SDL reports 0 x 0 while no logical size is set, which gives false.
    return *w > 0 && *h > 0;
}
void sdl_renderer_clear_black(SDL_Renderer* renderer) {
    // The draw colour stays black on the renderer afterwards.
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
}
// Both arrays are x, y, width, height: src in whole texture pixels, dst in the renderer's units
// with fractions allowed.
bool sdl_renderer_copy(SDL_Renderer* renderer, SDL_Texture* texture, const int src[4], const float dst[4]) {
    const SDL_Rect s{src[0], src[1], src[2], src[3]};
    const SDL_FRect d{dst[0], dst[1], dst[2], dst[3]};
    return SDL_RenderCopyF(renderer, texture, &s, &d) == 0;
}
void sdl_renderer_present(SDL_Renderer* renderer) { SDL_RenderPresent(renderer); }
// Three bytes per pixel without row padding, so out must hold w * h * 3 bytes: 4 x 2 pixels take
// 24. Read before presenting, as the back buffer's contents are not dependable afterwards.
bool sdl_renderer_read_rgb(SDL_Renderer* renderer, int w, int h, uint8_t* out) {
    const SDL_Rect r{0, 0, w, h};
    return SDL_RenderReadPixels(renderer, &r, SDL_PIXELFORMAT_RGB24, out, w * 3) == 0;
}

SDL_Texture* sdl_texture_create_streaming(SDL_Renderer* renderer, int w, int h) {
    return SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
}
void sdl_texture_destroy(SDL_Texture* texture) {
    if (texture) SDL_DestroyTexture(texture);
}
void sdl_texture_set_linear(SDL_Texture* texture, bool linear) {
    SDL_SetTextureScaleMode(texture, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}
void sdl_texture_set_blend(SDL_Texture* texture, bool alpha_blend) {
    SDL_SetTextureBlendMode(texture, alpha_blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
}
// Replaces only the given rectangle, and pixels points at that rectangle's first pixel. The pitch
// is in bytes, not pixels: tightly packed rows use w * 4.
bool sdl_texture_update(SDL_Texture* texture, int x, int y, int w, int h, const uint32_t* pixels, int pitch) {
    const SDL_Rect r{x, y, w, h};
    return SDL_UpdateTexture(texture, &r, pixels, pitch) == 0;
}
