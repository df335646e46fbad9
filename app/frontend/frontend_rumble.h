// Rumble: the emulated pads' motors, and short pulses asked for by the host, sent to the
// players' gamepads once per host frame.
#pragma once
#include <cstdint>

// A pulse on slot 0 or 1 for 7 rumble frames; 0 for a slot above 1, else 1.
int rumble_pulse(int slot, int small_motor, int strength);
void rumble_frame();   // the frame's rumble step (only when not headless or when traced)
bool rumble_trace_on();   // PSX_RUMBLE_TRACE, read once
void rumble_reset();   // power-on: nothing sent, no pulse, the trace switch read again
