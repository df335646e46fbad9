// Host input: pad sampling, player gamepads, keyboard state, the local mouse policy.
#pragma once
#include <cstdint>

void mouse_policy_update(bool host_neutral);   // captures the mouse only while neutral
void mouse_policy_release();
void frontend_sample_pads();                   // both players' pads into the controller port
void pad_apply_forced_buttons(uint16_t buttons);   // drives port 0 from a forced button word
void apply_hold_pads();                        // PSX_HOLD_PADS
const uint8_t* keybinds_keyboard_state();      // 512 bytes by scancode
uint32_t keybinds_mod_state();
uint32_t player_gamepad_buttons(int player);   // bit n = gamepad button n held
int player_gamepad_axis(int player, int axis);
bool player_gamepad_open(int slot);
// Sends rumble to the slot's gamepad; 0 on success, -1 when it was refused (error text set).
int player_gamepad_rumble(int slot, uint16_t low, uint16_t high, uint32_t ms);
const char* player_gamepad_error();
bool mouse_policy_engaged();                   // the local mouse policy holds the mouse
void host_gamepads_update();                   // joystick and gamepad state from the host
void host_events_pump();                       // pumps pending window events
// The local mouse policy back to empty: released, unregistered, no window.
void local_mouse_policy_reset();
