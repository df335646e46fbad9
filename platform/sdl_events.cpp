/*
 * Translates between SDL's event queue and HostEvent in both directions, so a pushed quit, key or
 * gamepad event comes back from a later poll as the same kind. The queue belongs to SDL and is
 * shared by the process: an event taken here is gone for other pollers. The name functions below
 * only look things up and leave the queue alone.
 */
#include "platform/sdl_events.h"

#include <SDL.h>

// Takes one event per call, so a caller loops until false. A null out still removes the event from
// the queue. Types without a kind of their own return true as other.
bool sdl_poll_host_event(HostEvent* out) {
    SDL_Event e;
    if (SDL_PollEvent(&e) == 0) return false;
    HostEvent ev;
    switch (e.type) {
    case SDL_QUIT: ev.kind = HostEventKind::quit; break;
    case SDL_WINDOWEVENT:
        // SDL sends its quit event only when the last window closes, and the present thread's
        // surface is a window of its own (never shown, so never closed): the close of the
        // player's window is the quit.
        ev.kind = e.window.event == SDL_WINDOWEVENT_CLOSE ? HostEventKind::quit : HostEventKind::other;
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        ev.kind = e.type == SDL_KEYDOWN ? HostEventKind::key_down : HostEventKind::key_up;
        // The keycode follows the keyboard layout, the scancode the physical position: on a French
        // layout the key right of Tab gives keycode a but scancode Q.
        ev.keycode = e.key.keysym.sym;
        ev.scancode = e.key.keysym.scancode;
        ev.mods = e.key.keysym.mod;
        ev.repeat = e.key.repeat != 0;
        break;
    case SDL_CONTROLLERDEVICEADDED:
        ev.kind = HostEventKind::gamepad_added;
        ev.instance = e.cdevice.which;
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        ev.kind = HostEventKind::gamepad_removed;
        ev.instance = e.cdevice.which;
        break;
    default: ev.kind = HostEventKind::other; break;
    }
    if (out) *out = ev;
    return true;
}

bool sdl_push_host_event(const HostEvent& ev) {
    SDL_Event e{};
    switch (ev.kind) {
    case HostEventKind::quit: e.type = SDL_QUIT; break;
    case HostEventKind::key_down:
    case HostEventKind::key_up:
        e.type = ev.kind == HostEventKind::key_down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = ev.kind == HostEventKind::key_down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = ev.repeat ? 1 : 0;
        e.key.keysym.sym = ev.keycode;
        e.key.keysym.scancode = static_cast<SDL_Scancode>(ev.scancode);
        e.key.keysym.mod = static_cast<Uint16>(ev.mods);
        break;
    case HostEventKind::gamepad_added:
        e.type = SDL_CONTROLLERDEVICEADDED;
        e.cdevice.which = ev.instance;
        break;
    case HostEventKind::gamepad_removed:
        e.type = SDL_CONTROLLERDEVICEREMOVED;
        e.cdevice.which = ev.instance;
        break;
    // Kinds none and other both go out as a user event, which polls back as other.
    default: e.type = SDL_USEREVENT; break;
    }
    e.common.timestamp = SDL_GetTicks();
    // SDL answers 1 when the event was queued, 0 when a filter dropped it and a negative number on
    // error, so only 1 is success.
    return SDL_PushEvent(&e) == 1;
}

int32_t sdl_keycode_from_name(const char* name) { return name ? SDL_GetKeyFromName(name) : 0; }
int32_t sdl_scancode_for_key_name(const char* name) { return name ? SDL_GetScancodeFromName(name) : 0; }
const char* sdl_keycode_name(int32_t keycode) { return SDL_GetKeyName(keycode); }

const char* sdl_gamepad_button_name(int button) {
    // The MAX value is one past the last button, so it is refused too.
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return nullptr;
    return SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
}
const char* sdl_gamepad_axis_name(int axis) {
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return nullptr;
    return SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
}
const char* sdl_gamepad_name_for_index(int device_index) { return SDL_GameControllerNameForIndex(device_index); }
uint32_t sdl_mod_state() { return SDL_GetModState(); }
