// The window-side operations the host bring-up and the shutdown call (the game window, screen
// mode, software present surfaces, the launcher's display and renderer lines). See
// host_bringup_seams.cpp for what they answer until the window is built.
#pragma once
#include <cstddef>

// The window size for a width setting (0 unset) and the display aspect.
void choose_window_size(int width_setting, int aspect_num, int aspect_den, int* w, int* h);
// Creates the game window; null on failure with host_window_error() set.
void* host_window_create(const char* title, int w, int h, bool opengl, bool high_density, bool hidden);
const char* host_window_error();
void load_window_icon();
bool apply_screen_mode(int mode);          // false with host_window_error() set
int vsync_swap_interval();
bool create_present_renderer(int flags);   // the software present renderer
bool present_buffer_reserve(size_t pixels);
bool present_texture_ensure(int w, int h); // false with host_window_error() set
void log_present_cadence();
void setup_dynamic_resolution();
void print_display_line();                 // "VELMORA_DISPLAY ..."
void print_renderer_line();                // "VELMORA_RENDERER ..."
// Destroys the present texture, the present renderer and the game window (each when it exists).
void host_window_destroy_all();
