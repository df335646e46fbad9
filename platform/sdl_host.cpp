/*
 * Sets the SDL hints, starts and quits SDL for the front end; the hints go first because
 * subsystems may read them while starting.
 */
#include "platform/sdl_host.h"

#include <SDL.h>

void sdl_host_set_hints(bool antialiasing) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, antialiasing ? "1" : "0");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    // Override priority wins over an environment variable of the same name, which a plain
    // SDL_SetHint does not.
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
}

bool sdl_host_init() {
    const Uint32 want = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
    // Both bits must be set: with video alone running, SDL_Init still runs and adds the
    // controllers.
    if (SDL_WasInit(want) == want) return true;
    return SDL_Init(want) == 0;
}

const char* sdl_host_error() { return SDL_GetError(); }

bool sdl_window_is_hidden(void* window) {
    return window != nullptr && (SDL_GetWindowFlags(static_cast<SDL_Window*>(window)) & SDL_WINDOW_HIDDEN) != 0;
}

void sdl_host_quit() { SDL_Quit(); }
