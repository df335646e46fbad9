// Renderer, presentation and texture-pack settings start-up hands over before and after the
// OpenGL context exists. See renderer_setup_seams.cpp for what the parts not built yet answer.
#pragma once
#include <cstddef>

void set_swap_interval(int interval);
void post_aa(int mode);                  // 0 off, 1 fxaa, 2 fxaa_hq
void set_bloom(float strength);
void post_shader(const char* path);      // null: none
void set_dynamic_resolution(bool on, bool allowed);
void set_interpolation(bool on, double host_hz, double present_hz, double guest_hz, int mode);
// Opens a replacement-texture session under root; false with error text when it does not open.
bool texpack_open_session(const char* root, bool replacements, bool dumps, char* error, size_t error_size);
void hd_diag();
