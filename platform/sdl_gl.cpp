/*
 * Wraps the window-system side of OpenGL on SDL2. Video has to run first, then the attributes are
 * requested, then the window and its context are created, because SDL reads the attributes at
 * creation. The attributes are global to SDL and stay set for later windows and contexts.
 */
#include "platform/sdl_gl.h"

#include <SDL.h>

void sdl_gl_request_core_attributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

void sdl_gl_request_buffers() {
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

bool sdl_gl_video_start() {
    // Starts do not nest: a second one adds no reference in SDL, so one stop can end video for
    // every user of it.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return true;
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

void sdl_gl_video_stop() {
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

SDL_Window* sdl_gl_hidden_window(const char* title, int w, int h) {
    return SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                            SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

void sdl_gl_destroy_window(SDL_Window* window) {
    if (window != nullptr) SDL_DestroyWindow(window);
}

void sdl_gl_drawable_size(SDL_Window* window, int* w, int* h) {
    // The zeros stand when there is no window; either output pointer may be null.
    int ww = 0, hh = 0;
    if (window != nullptr) SDL_GL_GetDrawableSize(window, &ww, &hh);
    if (w) *w = ww;
    if (h) *h = hh;
}

SdlGlContext sdl_gl_create_context(SDL_Window* window) { return SDL_GL_CreateContext(window); }

bool sdl_gl_make_current(SDL_Window* window, SdlGlContext context) {
    return SDL_GL_MakeCurrent(window, context) == 0;
}

void sdl_gl_delete_context(SdlGlContext context) {
    if (context != nullptr) SDL_GL_DeleteContext(context);
}

bool sdl_gl_set_swap_interval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }
bool sdl_gl_get_swap_interval(int* interval) {
    *interval = SDL_GL_GetSwapInterval();
    return *interval != -1;
}

void* sdl_gl_get_proc_address(const char* name) { return SDL_GL_GetProcAddress(name); }

const char* sdl_gl_error() {
    // SDL keeps the text until it is replaced or cleared, so it is only meaningful right after a
    // failed call.
    const char* e = SDL_GetError();
    return e != nullptr ? e : "";
}

void sdl_gl_swap_window(SDL_Window* window) {
    if (window != nullptr) SDL_GL_SwapWindow(window);
}

SdlGlContext sdl_gl_create_shared_context(SDL_Window* window) {
    // Sharing is with the context current on this thread, so one must be current here. The
    // attribute is put back to 0 even when creation fails, or every later context would share as
    // well.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SdlGlContext c = SDL_GL_CreateContext(window);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    return c;
}
