// Not built yet: the gamepad mapping and the player controllers. Until then no mapping is read,
// no gamepad opens (and so none closes) and the developer input source is off.
#include "app/input_bringup_seams.h"

void parse_controller_config(const char*) {}
void open_player_controllers() {}
void close_player_gamepads() {}
bool dev_input_enabled() { return false; }
// Not built yet: the hotkey file is not read; the hotkeys keep their defaults.
void host_keymap_load(const char*) {}
