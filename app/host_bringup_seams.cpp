// Not built yet: the game window and its software present surfaces. Until then the window
// cannot be created ("the game window is not built yet"), so a run with a window ends at its
// creation; the sizes are the 640 x 480 default, nothing else is made and nothing is printed.
#include "app/host_bringup_seams.h"

void choose_window_size(int, int, int, int* w, int* h) {
    *w = 640;
    *h = 480;
}
void* host_window_create(const char*, int, int, bool, bool, bool) { return nullptr; }
const char* host_window_error() { return "the game window is not built yet"; }
void load_window_icon() {}
bool apply_screen_mode(int) { return true; }
int vsync_swap_interval() { return 0; }
bool create_present_renderer(int) { return false; }
bool present_buffer_reserve(size_t) { return true; }
bool present_texture_ensure(int, int) { return true; }
void log_present_cadence() {}
void setup_dynamic_resolution() {}
void print_display_line() {}
void print_renderer_line() {}
void host_window_destroy_all() {}
