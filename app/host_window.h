// The window, screen mode, host refresh and the software present surfaces, and the frame
// timing values the pacer and the host frame read.
#pragma once

// Frame timing values (emulation thread).
extern double pacing_frame_ms;       // wall-clock period the pacer holds; 0 or less = unpaced
extern double guest_frame_ms;        // the guest frame period
extern double host_refresh_hz;       // the display's refresh rate, 0 unknown
extern double host_refresh_max_hz;   // highest refresh the display offers, 0 unknown
extern int vsync_mode;               // 0 off, 1 on, -1 adaptive, 2 (not a vsync request)
extern int vsync_auto_off;
extern int interpolated_present;
extern int netplay_started;

void host_refresh_pacing(int force, int quiet);   // follows a refresh-rate change of the display
bool host_window_exists();
bool host_window_has_focus();
void host_window_size_pixels(int* w, int* h);     // 0 x 0 without a window
bool soft_present_exists();                       // a software present renderer was made
void soft_present_set_vsync(int on);
void soft_present_set_logical_size(int w, int h); // letterboxed logical presentation
int soft_present_scale();                         // integer scale of the software present surface
