// OpenGL contexts on SDL2 windows: the attributes asked for before a window exists, context
// creation and release, the swap interval, and the loader that resolves GL entry points by name.
// The renderer makes its GL calls itself; only the window-system side lives here.
#pragma once

struct SDL_Window;
using SdlGlContext = void*;

// Core profile 3.3, double-buffered, 8-bit stencil, asked for in that order before an OpenGL
// window is created. A refused request is ignored: context creation reports the outcome.
void sdl_gl_request_core_attributes();
// Double-buffer 1 and stencil 8 again, as context creation asks right before it creates.
void sdl_gl_request_buffers();

bool sdl_gl_video_start();          // starts SDL's video subsystem; true when it runs
void sdl_gl_video_stop();
// A hidden OpenGL window of w x h (for headless runs and tests); null on failure.
SDL_Window* sdl_gl_hidden_window(const char* title, int w, int h);
void sdl_gl_destroy_window(SDL_Window* window);
void sdl_gl_drawable_size(SDL_Window* window, int* w, int* h);   // pixels, 0 x 0 without a window

SdlGlContext sdl_gl_create_context(SDL_Window* window);   // null on failure
bool sdl_gl_make_current(SDL_Window* window, SdlGlContext context);   // true on success
void sdl_gl_delete_context(SdlGlContext context);
bool sdl_gl_set_swap_interval(int interval);             // true on success
bool sdl_gl_get_swap_interval(int* interval);            // false when SDL cannot tell
void* sdl_gl_get_proc_address(const char* name);         // null when unknown
const char* sdl_gl_error();                              // SDL's last error text
void sdl_gl_swap_window(SDL_Window* window);                 // shows the back buffer
// A second context sharing objects with the current one (made current by SDL on creation;
// the caller makes the first one current again). Null on failure.
SdlGlContext sdl_gl_create_shared_context(SDL_Window* window);
