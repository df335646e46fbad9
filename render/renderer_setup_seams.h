// Renderer and presentation settings start-up hands over around the OpenGL context that belong
// to parts not built yet (post-processing presets, dynamic resolution, frame interpolation).
// See renderer_setup_seams.cpp for what they answer.
#pragma once

void post_shader(const char* path);      // null: none
// Dynamic resolution on or off (gl_dynres.cpp): the ceiling, or the flag without an OpenGL renderer.
int set_dynamic_resolution(bool on, bool allowed);
// Temporal interpolation on or off with its rates and blend mode (present_interp.cpp).
void set_interpolation(bool on, double host_hz, double present_hz, double guest_hz, int mode);
