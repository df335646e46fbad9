// The game window and the SDL 2D renderer of the software present path, on SDL2: window
// creation, display bounds and modes, fullscreen switches, the cursor, the icon, the title,
// the event queue's quit event, and the renderer's streaming texture, draw, present and read-back.
#pragma once
#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

struct SdlMode {
    int w, h;
    double hz;   // 0 when the driver does not say
};

// A window of w x h at an undefined position; opengl asks for an OpenGL window, hidden keeps it
// off screen. Null on failure.
SDL_Window* sdl_window_create(const char* title, int w, int h, bool resizable, bool opengl, bool hidden);
void sdl_window_destroy(SDL_Window* window);

bool sdl_primary_usable_bounds(int* w, int* h);                       // false when unknown
int sdl_window_display(SDL_Window* window);                           // display index, -1 unknown
bool sdl_display_bounds(int display, int* x, int* y, int* w, int* h);
bool sdl_display_desktop_mode(int display, SdlMode* out);
bool sdl_display_current_mode(int display, SdlMode* out);
// The display's closest fullscreen mode to want (refresh 0: any); false when none.
bool sdl_display_closest_mode(int display, const SdlMode& want, SdlMode* out);
// Highest refresh among the display's modes of w x h; 0 when none.
double sdl_display_max_refresh(int display, int w, int h);

// Window state.
bool sdl_window_bordered(SDL_Window* window);
bool sdl_window_maximized(SDL_Window* window);
bool sdl_window_resizable(SDL_Window* window);
bool sdl_window_has_focus(SDL_Window* window);
void sdl_window_get_position(SDL_Window* window, int* x, int* y);
void sdl_window_get_size(SDL_Window* window, int* w, int* h);
void sdl_window_get_size_pixels(SDL_Window* window, int* w, int* h);
void sdl_window_set_position(SDL_Window* window, int x, int y);
void sdl_window_set_size(SDL_Window* window, int w, int h);
void sdl_window_set_bordered(SDL_Window* window, bool on);
void sdl_window_set_resizable(SDL_Window* window, bool on);
void sdl_window_restore(SDL_Window* window);
void sdl_window_maximize(SDL_Window* window);
// The mode exclusive fullscreen uses (null: the desktop's). True on success.
bool sdl_window_set_fullscreen_mode(SDL_Window* window, const SdlMode* mode);
bool sdl_window_set_fullscreen(SDL_Window* window, bool exclusive);   // false: windowed
bool sdl_cursor_visible();
void sdl_cursor_show(bool on);
// Sets the window icon from w x h RGBA bytes (pitch w * 4).
void sdl_window_set_icon_rgba(SDL_Window* window, const uint8_t* rgba, int w, int h);
const char* sdl_window_title(SDL_Window* window);
void sdl_window_set_title(SDL_Window* window, const char* title);
const char* sdl_error_text();
void sdl_set_render_driver_hint(const char* driver);   // null clears it
const char* sdl_base_path();   // SDL's idea of the program folder, "" when unknown (kept)

// Events this layer tells apart; every other event is "other".
enum class SdlEventKind { none, quit, other };
SdlEventKind sdl_poll_event();       // none when the queue is empty
bool sdl_push_quit_event();          // as a window close would

// Software present renderer.
SDL_Renderer* sdl_renderer_create(SDL_Window* window);   // default driver; null on failure
void sdl_renderer_destroy(SDL_Renderer* renderer);
bool sdl_renderer_set_vsync(SDL_Renderer* renderer, int on);
bool sdl_renderer_set_logical_size(SDL_Renderer* renderer, int w, int h);   // 0 x 0: off
bool sdl_renderer_output_size(SDL_Renderer* renderer, int* w, int* h);
// The logical presentation size; false (0 x 0) when none is set.
bool sdl_renderer_logical_size(SDL_Renderer* renderer, int* w, int* h);
void sdl_renderer_clear_black(SDL_Renderer* renderer);
// Draws the texture's src rectangle into dst (float rectangles, as SDL_RenderCopyF takes).
bool sdl_renderer_copy(SDL_Renderer* renderer, SDL_Texture* texture, const int src[4], const float dst[4]);
void sdl_renderer_present(SDL_Renderer* renderer);
// Reads the rendered output (w x h from 0,0) as packed RGB24 (pitch w * 3). False on failure.
bool sdl_renderer_read_rgb(SDL_Renderer* renderer, int w, int h, uint8_t* out);

SDL_Texture* sdl_texture_create_streaming(SDL_Renderer* renderer, int w, int h);   // ARGB8888
void sdl_texture_destroy(SDL_Texture* texture);
void sdl_texture_set_linear(SDL_Texture* texture, bool linear);
void sdl_texture_set_blend(SDL_Texture* texture, bool alpha_blend);   // off: copied opaque
// Uploads a rectangle of 0xAARRGGBB pixels (pitch in bytes).
bool sdl_texture_update(SDL_Texture* texture, int x, int y, int w, int h, const uint32_t* pixels, int pitch);
