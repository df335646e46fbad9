// Host input: pad sampling into the controller port, the players' gamepads (opening, re-pairing
// and closing them), the PSX_HOLD_PADS override and the frame's keyboard state.
#pragma once
#include <cstdint>

#include "app/frontend/mouse_policy.h"   // mouse_policy_update, mouse_policy_release, mouse_policy_engaged

void frontend_sample_pads();                   // both players' pads into the controller port
void pad_apply_forced_buttons(uint16_t buttons);   // drives port 0 from a forced button word
void apply_hold_pads();                        // PSX_HOLD_PADS
int open_controller_for_slot();                // reconciles both players' gamepads and pad types; 1
void close_player_gamepads();
void host_input_set_players(int players);      // 1 or 2; with one only port 0 is sampled
// The keyboard state (512 bytes by scancode) with player 1's held-over keys cleared.
const uint8_t* keybinds_keyboard_state();
uint32_t keybinds_mod_state();
uint32_t player_gamepad_buttons(int player);   // bit n = gamepad button n held
int player_gamepad_axis(int player, int axis);
bool player_gamepad_open(int slot);
// Sends rumble to the slot's gamepad; 0 on success, -1 when it was refused (error text set).
int player_gamepad_rumble(int slot, uint16_t low, uint16_t high, uint32_t ms);
const char* player_gamepad_error();
void host_gamepads_update();                   // joystick and gamepad state from the host
void host_events_pump();                       // pumps pending window events
// Power-on of all host input (tests): mappings, slots, key bindings, mod policies, the mouse
// policy, one player, PSX_HOLD_PADS unread.
void host_input_reset();
