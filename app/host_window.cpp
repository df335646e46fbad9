// NOT YET BUILT: no window or software present renderer is made, so there is no window, no
// focus, no size and nothing to set; the timing values keep their start values (unpaced, no
// vsync, no known refresh).
#include "app/host_window.h"

#include "runtime/core/seam_log.h"

double pacing_frame_ms = 0.0;
double guest_frame_ms = 0.0;
double host_refresh_hz = 0.0;
double host_refresh_max_hz = 0.0;
int vsync_mode = 0;
int vsync_auto_off = 0;
int interpolated_present = 0;
int netplay_started = 0;

void host_refresh_pacing(int, int) { seam_note("host_refresh_pacing"); }
bool host_window_exists() {
    seam_note("host_window_exists");
    return false;
}
bool host_window_has_focus() {
    seam_note("host_window_has_focus");
    return false;
}
void host_window_size_pixels(int* w, int* h) {
    seam_note("host_window_size_pixels");
    *w = *h = 0;
}
bool soft_present_exists() {
    seam_note("soft_present_exists");
    return false;
}
void soft_present_set_vsync(int) { seam_note("soft_present_set_vsync"); }
void soft_present_set_logical_size(int, int) { seam_note("soft_present_set_logical_size"); }
int soft_present_scale() {
    seam_note("soft_present_scale");
    return 1;
}
