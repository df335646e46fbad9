// Presentation settings start-up hands over around the OpenGL context: dynamic resolution and
// temporal interpolation.
#pragma once

// Dynamic resolution on or off (gl_dynres.cpp): the ceiling, or the flag without an OpenGL renderer.
int set_dynamic_resolution(bool on, bool allowed);
// Temporal interpolation on or off with its rates and blend mode (present_interp.cpp).
void set_interpolation(bool on, double host_hz, double present_hz, double guest_hz, int mode);
