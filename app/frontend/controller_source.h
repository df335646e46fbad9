// The host side of the controller sources: the ten callbacks of the per-frame table, the host
// pad reader behind them, the controller policy query and the forced-input path of port 0.
#pragma once
#include <cstdint>

#include "mods/mod_controller.h"

// Fills the table: forced word 0xFFFF, context 0 before the slots, the ten host callbacks.
void controller_source_ops_fill(ControllerSourceOps* ops);
// Player 0/1's host pad; 1 when a pad was produced, 0 when the player has none.
int host_read_pad(int player, PadReport* reading, bool suppressed, bool raw);
// flags: bit 0 slot kind nonzero, bit 1 keyboard allowed, bit 2 developer input.
int controller_policy_mode(int player, int player_number, int mode, uint32_t flags, int slot, uint16_t buttons,
                           const uint8_t sticks[4]);
void pad_apply_forced_buttons(uint16_t buttons);   // drives port 0 from a forced button word
void any_gamepad_sticks(uint8_t sticks[4]);        // off-centre sticks of every connected gamepad
bool dev_input_enabled();                          // PSX_DEV_INPUT: "1", "on", "yes", "true"
void controller_source_reset();                    // forgets the cached PSX_DEV_INPUT (tests)
// The netplay admit loop's pad: gamepad or keyboard only, no developer gamepads; 0 without a slot.
int admit_read_pad(int player, PadReport* reading);
void admit_start_bisect_sample(const uint16_t* pad_word, int player);   // Start diagnostics
// The pause loop's navigation from the keyboard and player 1's pad.
struct PauseMenuInput {
    bool left, right, confirm, back;
};
PauseMenuInput pause_menu_nav_input();
// Player 0/1's stick bytes when a host source has them; 0 (sticks centred) otherwise.
int pad_stick_query(int player, uint8_t sticks[4]);

// The callbacks, exposed for tests.
uint32_t ctlsrc_input_suppressed(uint64_t ctx, int player, PadReport* reading);
int ctlsrc_read_pad(uint64_t ctx, int player, PadReport* reading, uint32_t suppressed);
void ctlsrc_neutral_pad(uint64_t ctx, int player, PadReport* reading);
void ctlsrc_read_pad_with_input(uint64_t ctx, int player, const ModControllerState* state, uint32_t suppressed,
                                PadReport* reading);
void ctlsrc_gamepad_info(uint64_t ctx, int player, uint32_t* capabilities, uint32_t* left, uint32_t* right);
int ctlsrc_read_pad_raw(uint64_t ctx, int player, uint16_t* buttons, uint32_t* sticks);
