// Host hotkeys: ten actions bound to keys with optional Shift/Ctrl/Alt, read from the [KeyMap]
// section of config.ini with built-in defaults for every action the file does not name.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int {
    HOTKEY_FULLSCREEN = 0, HOTKEY_TURBO = 1, HOTKEY_VOLUME_UP = 2, HOTKEY_VOLUME_DOWN = 3,
    HOTKEY_DISPLAY_PERF = 4, HOTKEY_REWIND = 5, HOTKEY_SAVESTATE_MENU = 6, HOTKEY_SCANLINES = 7,
    HOTKEY_TURBO_TOGGLE = 8, HOTKEY_CAPTURE_MARK = 9, HOTKEY_ACTIONS = 10
};

struct HotkeyBinding {
    int32_t keycode, scancode, mods;
};
struct HotkeyAction {
    HotkeyBinding bindings[4];
    int32_t count;
    int32_t unbound;   // the file named the action but gave it no usable key
};
struct HostKeymap {
    HotkeyAction actions[HOTKEY_ACTIONS];
};
extern HostKeymap host_keymap;

void host_keymap_load(const char* path);   // null: defaults only
void host_keymap_defaults();
int host_keymap_action_pressed(int action, int32_t keycode, int32_t scancode, uint32_t mods);
int host_keymap_action_matches(int action, int32_t keycode, uint32_t mods);
int host_keymap_action_held(int action, const uint8_t* keys, uint32_t mods);   // keys: 512 bytes
char* host_keymap_binding_text(int action, char* buffer, size_t length);
bool names_equal_nocase(const char* text, const char* name);
// The file start-up passes: base_dir/config.ini, else ./config.ini, else "" (none).
const char* host_keymap_config_path(const char* base_dir, char* out, size_t length);
