// NOT YET BUILT: host input is absent: no gamepad is open, no key is down, the pads are not
// sampled and the mouse policy never captures.
#include "app/host_input.h"

#include "runtime/core/seam_log.h"

namespace {
// Static storage keeps the pointer from keybinds_keyboard_state valid for the whole run. Readers
// index it by scancode, so the length has to stay at the 512 bytes the header promises.
const uint8_t no_keys[512] = {};
}

void mouse_policy_update(bool) { seam_note("mouse_policy_update"); }
void mouse_policy_release() { seam_note("mouse_policy_release"); }
void frontend_sample_pads() { seam_note("frontend_sample_pads"); }
void pad_apply_forced_buttons(uint16_t) { seam_note("pad_apply_forced_buttons"); }
void apply_hold_pads() { seam_note("apply_hold_pads"); }
// The result is never null, so a caller may index it without a check.
const uint8_t* keybinds_keyboard_state() {
    seam_note("keybinds_keyboard_state");
    return no_keys;
}
uint32_t keybinds_mod_state() {
    seam_note("keybinds_mod_state");
    return 0;
}
uint32_t player_gamepad_buttons(int) {
    seam_note("player_gamepad_buttons");
    return 0;
}
int player_gamepad_axis(int, int) {
    seam_note("player_gamepad_axis");
    return 0;
}
bool player_gamepad_open(int) {
    seam_note("player_gamepad_open");
    return false;
}
// Returns -1, the refused result, because 0 would tell the caller that the rumble was sent. The
// error text that goes with a refusal comes from player_gamepad_error, which returns a constant
// string that nobody frees.
int player_gamepad_rumble(int, uint16_t, uint16_t, uint32_t) {
    seam_note("player_gamepad_rumble");
    return -1;
}
const char* player_gamepad_error() {
    seam_note("player_gamepad_error");
    return "no gamepad";
}
bool mouse_policy_engaged() {
    seam_note("mouse_policy_engaged");
    return false;
}
void host_gamepads_update() { seam_note("host_gamepads_update"); }
void host_events_pump() { seam_note("host_events_pump"); }
void local_mouse_policy_reset() { seam_note("local_mouse_policy_reset"); }
