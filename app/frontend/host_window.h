// The game window, its three screen modes and icon, the host display's refresh and whether
// presentation may follow it (driver vsync) or is paced by the wall clock, and the SDL 2D
// renderer, streaming texture and pixel buffer of the software present path. Also the frame
// timing values the pacer and the host frame read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

// Frame timing values (emulation thread).
extern double pacing_frame_ms;       // wall-clock period the pacer holds; 0 or less = unpaced
extern double guest_frame_ms;        // the guest frame period
extern double host_refresh_hz;       // the display's refresh rate, 0 unknown
extern double host_refresh_max_hz;   // highest refresh the display offers, 0 unknown
extern int vsync_mode;               // 0 off, 1 on, -1 adaptive, 2 (not a vsync request)
extern int vsync_auto_off;           // the presenter switched vsync off after slow swaps
extern int interpolated_present;
extern int netplay_started;

// The window (made by the host bring-up) and the software present surfaces.
extern SDL_Window* host_window;
extern uint32_t screen_mode;         // 0 windowed, 1 borderless covering the display, 2 exclusive
struct SoftPresentSurfaces {
    SDL_Renderer* renderer;
    SDL_Texture* texture;            // ARGB8888, streaming
    int tex_w, tex_h;
    uint32_t* pixels;                // 0xAARRGGBB
    size_t capacity;                 // pixels
    bool linear;                     // the texture's scale mode
    int logical_w, logical_h;        // letterboxed logical presentation, 0 x 0 none
};
extern SoftPresentSurfaces soft_present;
extern int32_t present_texture_filter;   // the configured filter: 0 nearest, else linear

// A window of w x h (resizable unless hidden); null on failure. It becomes host_window.
SDL_Window* host_window_create(const char* title, int w, int h, bool opengl, bool hidden);
void host_window_destroy();          // the present surfaces, then the window

// The window width for an aspect of a:b on the primary display's usable area; *width comes in
// as the requested width (0 or less: none). Height = b * width / a.
void choose_window_size(int* width, int* height, int aspect_w, int aspect_h);
// The same rule on given usable bounds (have = false: unavailable).
void window_size_for_bounds(bool have, int usable_w, int usable_h, int* width, int* height, int aspect_w,
                            int aspect_h);
// 0, or -1 on failure or a bad argument (mode 3 or more, no window).
int apply_screen_mode(SDL_Window* window, uint32_t mode);
// The exclusive-fullscreen refresh choice: with PS1_VELMORA_REFRESH_HZ = n > 0 the closest mode
// at n Hz is taken when found within 0.6 Hz (the accepted line), else the desktop-based mode
// stays (the unsupported line). Lines go to stdout. Returns the mode to use.
struct SdlMode;
SdlMode screen_mode_refresh_choice(int requested_hz, const SdlMode& desktop, const SdlMode& based,
                                   bool found, const SdlMode& at_requested);

void host_refresh_pacing(int force, int skip_rate_limit);   // follows the display's refresh
int host_refresh_matches_guest();
int vsync_swap_interval();
int match_display_scale(int target, int reference, int display_h, int max_scale, int supersample);
SDL_Renderer* create_present_renderer(SDL_Window* window, int interval);
bool present_buffer_reserve(size_t pixels);
int present_texture_ensure(int w, int h);
void log_present_cadence();
std::string window_icon_path(const char* base_path);
void load_window_icon(SDL_Window* window, const char* base_path);
int netplay_sw_present_setup();
bool netplay_dual_raster_active();

// A window close: records the exit origin "sdl_window_close" and asks the run loop to stop, so
// the program leaves through its normal end (never from inside the VBlank with threads alive).
void window_quit_event();
// Takes every pending window event; a quit event is handled as above, others are left to the
// menus and input code once they exist.
void window_events_drain();

bool host_window_exists();
bool host_window_has_focus();
void host_window_size_pixels(int* w, int* h);     // 0 x 0 without a window
bool soft_present_exists();                       // a software present renderer was made
void soft_present_set_vsync(int on);
void soft_present_set_logical_size(int w, int h); // letterboxed logical presentation
int soft_present_scale();                         // integer scale of the software present surface

void host_window_reset();   // power-on: no window, windowed, surfaces freed, refresh unknown (tests)
