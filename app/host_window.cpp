// NOT YET BUILT: no window or software present renderer is made, so there is no window, no
// focus, no size and nothing to set; the timing values keep their start values (unpaced, no
// vsync, no known refresh).
#include "app/host_window.h"

double pacing_frame_ms = 0.0;
double guest_frame_ms = 0.0;
double host_refresh_hz = 0.0;
double host_refresh_max_hz = 0.0;
int vsync_mode = 0;
int vsync_auto_off = 0;
int interpolated_present = 0;
int netplay_started = 0;

void host_refresh_pacing(int, int) {}
bool host_window_exists() { return false; }
bool host_window_has_focus() { return false; }
void host_window_size_pixels(int* w, int* h) { *w = *h = 0; }
bool soft_present_exists() { return false; }
void soft_present_set_vsync(int) {}
void soft_present_set_logical_size(int, int) {}
int soft_present_scale() { return 1; }
