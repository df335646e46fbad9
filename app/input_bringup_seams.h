// The host hotkey file that start-up reads; the hotkeys themselves come with the in-game menus.
// See input_bringup_seams.cpp for what it answers until then.
#pragma once

#include "app/controller_source.h"   // dev_input_enabled
#include "app/host_input.h"          // close_player_gamepads
#include "app/pad_mapping.h"         // parse_controller_config, open_player_controllers

// The host hotkeys from a config.ini ([KeyMap]); null keeps the defaults.
void host_keymap_load(const char* path);
