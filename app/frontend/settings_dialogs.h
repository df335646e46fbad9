// The in-game settings dialogs: chains of button boxes that change velmora-port.ini while the
// game runs (display and quality keys; players' devices, pad modes, deadzones and captured
// gamepad bindings).
#pragma once
#include <cstdint>

void display_settings_dialog();
void controller_settings_dialog();

// Tests: the capture loop's clock (milliseconds) and wait; null puts the host's back.
void controller_capture_set_clock(uint32_t (*now_ms)(), void (*sleep_ms)(uint32_t ms));
