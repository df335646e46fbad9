// The demo ROM in a window on SDL's offscreen driver: the frontend brought to its power-on state
// with a fake pacing clock; the widescreen engine works the display geometry out from the GPU's
// display registers.
#pragma once

void window_demo_begin();                 // front end reset, fake clock, display keys unset, demo on
void window_demo_end();                   // everything back, real clock
