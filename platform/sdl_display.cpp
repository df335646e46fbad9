#include "platform/sdl_display.h"

#include <SDL.h>

int sdl_display_mode_height(void* window) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return 0;
    int index = 0;
    if (window) {
        index = SDL_GetWindowDisplayIndex(static_cast<SDL_Window*>(window));
        if (index < 0) index = 0;
    }
    if (index >= SDL_GetNumVideoDisplays()) return 0;
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(index, &mode) != 0) return 0;
    return mode.h > 0 ? mode.h : 0;
}

bool sdl_message_box(SdlMessageKind kind, const char* title, const char* text) {
    const Uint32 flags = kind == SdlMessageKind::error     ? SDL_MESSAGEBOX_ERROR
                         : kind == SdlMessageKind::warning ? SDL_MESSAGEBOX_WARNING
                                                           : SDL_MESSAGEBOX_INFORMATION;
    return SDL_ShowSimpleMessageBox(flags, title, text, nullptr) == 0;
}
