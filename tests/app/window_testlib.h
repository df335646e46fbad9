// The demo ROM in a window on SDL's offscreen driver: the frontend brought to its power-on state
// with a fake pacing clock, and the display geometry taken from the GPU's display registers
// (the widescreen engine that works it out answers from its seam record in this build).
#pragma once

void window_demo_begin();                 // front end reset, fake clock, display keys unset, demo on
void window_demo_end();                   // everything back, real clock
void window_demo_geometry_from_gpu();     // ws_seam.display from the GPU registers
