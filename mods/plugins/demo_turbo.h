// The demo title's turbo plug-in ("demo.turbo"): a pad transform on player 1 that turns one
// held button into repeated presses, so holding it acts as pressing it again and again.
#pragma once
#include <cstdint>

// The pad word (active low) with the turbo button released in the off half of each period
// (period frames, at least 2) when it is held; frame counts VBlanks.
uint32_t demo_turbo_buttons(uint32_t buttons, uint32_t button_mask, uint32_t period, uint64_t frame);
// The pad-word bit of a button option value ("cross", "circle", "square", "triangle", "l1",
// "r1"); 0 for any other text.
uint32_t demo_turbo_button_mask(const char* name);

void demo_turbo_activate();   // "demo.turbo"
