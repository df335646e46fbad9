// Start-up's device bring-up: the machine powered on with the chosen disc, the controller
// slots and emulated pads, the region and video standard, the text image guard, the disc
// speed, the memory cards, the exit handlers and the freeze watchdog.
#pragma once

struct StartupContext;

// Answers false (with the "Disc Could Not Be Mounted" notice) when a chosen disc did not mount.
bool devices_step(StartupContext& ctx);

// The disc speed divisor a [runtime] disc_speed text gives: "instant" 0, "4x" 4, "2x" 2, else 1.
int disc_speed_divisor(const char* text);
