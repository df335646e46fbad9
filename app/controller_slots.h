// The two host controller slots start-up fills from the players' settings.
#pragma once
#include <string>

struct PadSlot {
    int kind = 0;            // 0 none, 1 keyboard, 2 gamepad
    int mode = 1;            // 1 analog, 2 digital
    std::string guid;        // the preferred gamepad, empty for any
    int instance_id = -1;    // the open gamepad, -1 none
    int deadzone = 3277;
};

extern PadSlot pad_slots[2];
extern int gamepad_deadzone;

// The slot a player's device text gives: trimmed and compared without letter case, "none" is
// no controller, "keyboard" the keyboard, "auto", "gamepad" and "controller" any gamepad; any
// other text selects a gamepad with that text (as written, at most 39 characters) preferred.
PadSlot pad_slot_from_device(const std::string& device, int mode, int deadzone);
