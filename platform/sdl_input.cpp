/*
 * Reads keyboard, mouse and controller state from SDL, and lets tests replace each source.
 * Keyboard and mouse have override variables that are checked before SDL is asked; controllers are
 * replaced by virtual devices that SDL itself reports like real ones. State is polled, so
 * sdl_input_update or sdl_input_pump has to run before a read can show a change. The overrides and
 * the virtual pad table are plain globals without a lock.
 */
#include "platform/sdl_input.h"

#include <SDL2/SDL.h>

#include <cstring>

namespace {

// Borrowed, not copied: the caller's array must outlive the override and hold SDL_INPUT_KEY_COUNT
// bytes. Null means no override.
const uint8_t* keyboard_override = nullptr;
// A separate flag, because a mask of 0 is a valid script meaning that no button is held.
bool mouse_override_on = false;
uint32_t mouse_override = 0;

SDL_GameController* gc(SdlGamepad pad) { return static_cast<SDL_GameController*>(pad); }

// Virtual controllers attached by tests, with the joystick opened to drive them.
struct VirtualPad {
    SDL_JoystickID instance;
    SDL_Joystick* joystick;
};
// A slot is free while its joystick is null. At most eight virtual pads can be attached at once.
VirtualPad virtual_pads[8] = {};

// Device indices shift as devices come and go, while an instance id stays with its device, so the
// index is turned into the id before the search. Returns null for a device that was not attached
// through this table.
SDL_Joystick* virtual_joystick(int device_index) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    for (VirtualPad& v : virtual_pads)
        if (v.joystick && v.instance == id) return v.joystick;
    return nullptr;
}

}  // namespace

bool sdl_input_start() {
    // A start while the subsystem runs adds no reference, so starts and stops do not pair up:
    // after two starts a single stop can already end it.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return true;
    return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

void sdl_input_stop() {
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void sdl_input_update() {
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_GameControllerUpdate();
}

void sdl_input_pump() {
    // Pumping gathers device input into SDL's state and queue; the events stay there for whoever
    // polls next.
    if (SDL_WasInit(SDL_INIT_EVENTS)) SDL_PumpEvents();
}

const uint8_t* sdl_keyboard_state() {
    if (keyboard_override) return keyboard_override;
    int n = 0;
    const uint8_t* s = SDL_GetKeyboardState(&n);
    // Stands in when SDL's array is missing or shorter than 512 entries, so callers can index any
    // scancode below SDL_INPUT_KEY_COUNT without a check of their own.
    static const uint8_t none[SDL_INPUT_KEY_COUNT] = {};
    return s && n >= SDL_INPUT_KEY_COUNT ? s : none;
}

void sdl_keyboard_state_override(const uint8_t* state) { keyboard_override = state; }

uint32_t sdl_mouse_buttons() {
    // Checked before the video test, so scripted buttons work without a window or video. The mask
    // is a sum of bits: left and right held together give 1 + 4 = 5.
    if (mouse_override_on) return mouse_override;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    return SDL_GetMouseState(nullptr, nullptr);
}

void sdl_mouse_buttons_override(int on, uint32_t buttons) {
    mouse_override_on = on != 0;
    mouse_override = buttons;
}

int sdl_scancode_from_name(const char* name) {
    if (!name || !*name) return 0;
    return int(SDL_GetScancodeFromName(name));
}

const char* sdl_scancode_name(int scancode) {
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "";
    const char* n = SDL_GetScancodeName(SDL_Scancode(scancode));
    return n ? n : "";
}

const char* sdl_key_name_of_scancode(int scancode) {
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "";
    // Goes from the physical key through the current layout to a keycode and names that, so the
    // result can differ from sdl_scancode_name for the same number.
    const char* n = SDL_GetKeyName(SDL_GetKeyFromScancode(SDL_Scancode(scancode)));
    return n ? n : "";
}

int sdl_joystick_count() {
    if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return 0;
    const int n = SDL_NumJoysticks();
    return n > 0 ? n : 0;
}

bool sdl_joystick_is_gamepad(int device_index) { return SDL_IsGameController(device_index) == SDL_TRUE; }

int32_t sdl_joystick_instance(int device_index) { return SDL_JoystickGetDeviceInstanceID(device_index); }

void sdl_joystick_guid_text(int device_index, char* out, int size) {
    if (!out || size <= 0) return;
    // Terminated before the checks, so an unknown device leaves an empty string and not old buffer
    // contents.
    out[0] = '\0';
    if (device_index < 0 || device_index >= sdl_joystick_count()) return;
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device_index), out, size);
}

SdlGamepad sdl_gamepad_open(int device_index) { return SDL_GameControllerOpen(device_index); }

void sdl_gamepad_close(SdlGamepad pad) {
    if (pad) SDL_GameControllerClose(gc(pad));
}

SdlGamepad sdl_gamepad_from_instance(int32_t instance) { return SDL_GameControllerFromInstanceID(instance); }

bool sdl_gamepad_connected(SdlGamepad pad) { return pad && SDL_GameControllerGetAttached(gc(pad)) == SDL_TRUE; }

int32_t sdl_gamepad_instance(SdlGamepad pad) {
    if (!pad) return -1;
    // The instance id comes from the joystick beneath the controller, the same id that
    // sdl_joystick_instance reports for the device.
    return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc(pad)));
}

void sdl_gamepad_guid_text(SdlGamepad pad, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = '\0';
    if (!pad) return;
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(gc(pad))), out, size);
}

const char* sdl_gamepad_name(SdlGamepad pad) { return pad ? SDL_GameControllerName(gc(pad)) : nullptr; }

bool sdl_gamepad_button(SdlGamepad pad, int button) {
    if (!pad || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return false;
    return SDL_GameControllerGetButton(gc(pad), SDL_GameControllerButton(button)) != 0;
}

int sdl_gamepad_axis(SdlGamepad pad, int axis) {
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
    return SDL_GameControllerGetAxis(gc(pad), SDL_GameControllerAxis(axis));
}

bool sdl_gamepad_has_axis(SdlGamepad pad, int axis) {
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return false;
    return SDL_GameControllerHasAxis(gc(pad), SDL_GameControllerAxis(axis)) == SDL_TRUE;
}

int sdl_gamepad_rumble(SdlGamepad pad, uint16_t low, uint16_t high, uint32_t ms) {
    if (!pad) return -1;
    return SDL_GameControllerRumble(gc(pad), low, high, ms) == 0 ? 0 : -1;
}

const char* sdl_input_error() { return SDL_GetError(); }

int sdl_gamepad_button_from_string(const char* name) {
    if (!name) return -1;
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name);
    return b == SDL_CONTROLLER_BUTTON_INVALID ? -1 : int(b);
}

int sdl_gamepad_axis_from_string(const char* name) {
    if (!name) return -1;
    const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(name);
    return a == SDL_CONTROLLER_AXIS_INVALID ? -1 : int(a);
}

// Attaches the device, opens its joystick and records both in a free slot. Every failure after the
// attach undoes the earlier steps, so -1 leaves no device behind.
int sdl_virtual_gamepad_attach(const char* name) {
    if (!sdl_input_start()) return -1;
    SDL_VirtualJoystickDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    // Declares SDL's full set of axes and buttons, so the numbers passed to the setters are the
    // controller numbers.
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return -1;
    SDL_Joystick* j = SDL_JoystickOpen(index);
    if (!j) {
        SDL_JoystickDetachVirtual(index);
        return -1;
    }
    for (VirtualPad& v : virtual_pads) {
        if (v.joystick) continue;
        v = VirtualPad{SDL_JoystickInstanceID(j), j};
        return index;
    }
    // Reached only when all eight slots are taken: the joystick is closed before its device is
    // detached.
    SDL_JoystickClose(j);
    SDL_JoystickDetachVirtual(index);
    return -1;
}

void sdl_virtual_gamepad_set_button(int device_index, int button, bool down) {
    // An index that is not one of the virtual pads is ignored. The new value shows in gamepad
    // reads after the next sdl_input_update.
    if (SDL_Joystick* j = virtual_joystick(device_index)) SDL_JoystickSetVirtualButton(j, button, down ? 1 : 0);
}

void sdl_virtual_gamepad_set_axis(int device_index, int axis, int16_t value) {
    if (SDL_Joystick* j = virtual_joystick(device_index)) SDL_JoystickSetVirtualAxis(j, axis, value);
}

void sdl_virtual_gamepad_detach(int device_index) {
    // The id is read before the detach, since the index no longer names this device afterwards.
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    for (VirtualPad& v : virtual_pads) {
        if (!v.joystick || v.instance != id) continue;
        SDL_JoystickClose(v.joystick);
        v = VirtualPad{};
    }
    SDL_JoystickDetachVirtual(device_index);
    SDL_JoystickUpdate();
}

int sdl_set_relative_mouse(bool on) {
    // Without video the mode cannot be on, so switching it off counts as done and switching it on
    // as refused.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return on ? -1 : 0;
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0 ? 0 : -1;
}
