// Host input on SDL2: game controllers (gamepads), joysticks, the keyboard state and the mouse
// buttons. Nothing outside platform/ includes SDL headers; the frontend's input code talks to
// this layer. Button numbers are SDL2's 21 game-controller buttons (0 A/south .. 20 touchpad),
// axis numbers 0 left X, 1 left Y, 2 right X, 3 right Y, 4 left trigger, 5 right trigger.
// A gamepad handle is opaque (an SDL_GameController); null means none.
#pragma once
#include <cstdint>

using SdlGamepad = void*;

constexpr int SDL_INPUT_BUTTON_COUNT = 21;   // buttons SDL2 knows; higher numbers never fire
constexpr int SDL_INPUT_KEY_COUNT = 512;     // scancodes in the keyboard state

bool sdl_input_start();   // starts SDL's game-controller subsystem; true when it runs
void sdl_input_stop();
void sdl_input_update();  // brings joystick and gamepad state up to date (SDL_GameControllerUpdate)
void sdl_input_pump();    // pumps pending SDL events without taking them

// The keyboard state: 512 bytes by scancode, nonzero while held. Tests install a scripted
// state (null puts SDL's own back), because SDL cannot inject key state without a window.
const uint8_t* sdl_keyboard_state();
void sdl_keyboard_state_override(const uint8_t* state);
// Mouse buttons held: bit n-1 for button n (1 left, 2 middle, 3 right, 4 X1, 5 X2).
uint32_t sdl_mouse_buttons();
void sdl_mouse_buttons_override(int on, uint32_t buttons);   // tests: scripted buttons
// Scancode for an SDL key name (0 when unknown) and the name of a scancode ("" when none).
int sdl_scancode_from_name(const char* name);
const char* sdl_scancode_name(int scancode);
const char* sdl_key_name_of_scancode(int scancode);   // the key's name in the current layout

// Joysticks by device index 0..count-1.
int sdl_joystick_count();
bool sdl_joystick_is_gamepad(int device_index);
int32_t sdl_joystick_instance(int device_index);                   // -1 when unknown
void sdl_joystick_guid_text(int device_index, char* out, int size); // "" when unknown

// Gamepads.
SdlGamepad sdl_gamepad_open(int device_index);   // null on failure
void sdl_gamepad_close(SdlGamepad pad);
SdlGamepad sdl_gamepad_from_instance(int32_t instance);   // an already open gamepad, else null
bool sdl_gamepad_connected(SdlGamepad pad);
int32_t sdl_gamepad_instance(SdlGamepad pad);             // -1 for null
void sdl_gamepad_guid_text(SdlGamepad pad, char* out, int size);
const char* sdl_gamepad_name(SdlGamepad pad);             // null when it has none
bool sdl_gamepad_button(SdlGamepad pad, int button);      // false for numbers SDL2 lacks
int sdl_gamepad_axis(SdlGamepad pad, int axis);           // -32768..32767, 0 when unknown
bool sdl_gamepad_has_axis(SdlGamepad pad, int axis);
int sdl_gamepad_rumble(SdlGamepad pad, uint16_t low, uint16_t high, uint32_t ms);   // 0 or -1
const char* sdl_input_error();                            // SDL's last error text
// Button and axis numbers for SDL's names ("a", "leftx", ...), -1 when SDL knows none.
int sdl_gamepad_button_from_string(const char* name);
int sdl_gamepad_axis_from_string(const char* name);

// Virtual game controllers, for tests: attach one with a name (returns its device index, -1 on
// failure), drive its buttons and axes (SDL2 numbering), detach it by its device index.
int sdl_virtual_gamepad_attach(const char* name);
void sdl_virtual_gamepad_set_button(int device_index, int button, bool down);
void sdl_virtual_gamepad_set_axis(int device_index, int axis, int16_t value);
void sdl_virtual_gamepad_detach(int device_index);

// Relative mouse mode (global in SDL2): 0 on success, -1 when SDL refused it.
int sdl_set_relative_mouse(bool on);
