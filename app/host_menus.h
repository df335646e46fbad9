// Window events, function keys, in-game actions, the save-state menu and pause loops, and the
// host hotkeys of config.ini's [KeyMap].
#pragma once
#include <cstdint>

enum : int { HOTKEY_FULLSCREEN = 0, HOTKEY_TURBO = 1 };   // action indices of the key map

void handle_menu_keys();            // all pending window events and key presses
void savestate_menu_loop();         // modal, while the save-state menu is open
void pause_loop();                  // modal, while the rewind browser is open
// 1 while a binding of the action is down in the 512-byte keyboard state.
int host_keymap_action_held(int action, const uint8_t* keys, uint32_t mods);
void osd_show_message(const char* text, int ms);

// Until the key map lands the actions it would report held: bit n = action n. Nothing but
// tests sets it.
extern uint32_t host_keymap_seam_held;
bool post_load_input_guard();       // the input guard after a state load is active
