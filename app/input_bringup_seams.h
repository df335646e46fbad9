// The player-gamepad operations start-up and the host shutdown call. The gamepad mapping and
// the player controllers are not built yet; see input_bringup_seams.cpp for their answers.
#pragma once

void parse_controller_config(const char* program_path);   // input.ini and the port-ini mappings
void open_player_controllers();                           // opens each gamepad slot's controller
void close_player_gamepads();                             // closes every open player gamepad
bool dev_input_enabled();                                 // the developer input source is on
// The host hotkeys from a config.ini ([KeyMap]); null keeps the defaults.
void host_keymap_load(const char* path);
