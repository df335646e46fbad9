// Window, keyboard and gamepad events on SDL2, for the frontend's menus and hotkeys, and the
// keycode names of the hotkey file. Nothing outside platform/ includes SDL headers.
#pragma once
#include <cstdint>

enum class HostEventKind { none, quit, key_down, key_up, gamepad_added, gamepad_removed, other };

struct HostEvent {
    HostEventKind kind = HostEventKind::none;
    int32_t keycode = 0;     // SDL keycode (key events)
    int32_t scancode = 0;    // SDL scancode (key events)
    uint32_t mods = 0;       // SDL modifier mask (key events)
    bool repeat = false;     // a key repeat
    int32_t instance = -1;   // joystick instance id (gamepad removed), device index (added)
};

bool sdl_poll_host_event(HostEvent* out);   // false when the queue is empty
bool sdl_push_host_event(const HostEvent& ev);   // puts an event into SDL's queue (tests, quit hand-back)

// SDL keycode for a key name, 0 when SDL knows none; the scancode of the same name, 0 when none;
// the name SDL gives a keycode ("" when none).
int32_t sdl_keycode_from_name(const char* name);
int32_t sdl_scancode_for_key_name(const char* name);
const char* sdl_keycode_name(int32_t keycode);

// SDL's gamepad button and axis names ("a", "leftx"); null for numbers SDL2 does not know.
const char* sdl_gamepad_button_name(int button);
const char* sdl_gamepad_axis_name(int axis);
const char* sdl_gamepad_name_for_index(int device_index);   // null when it has none
uint32_t sdl_mod_state();   // SDL's current key modifier mask
