// NOT YET BUILT: rewind and the netplay session are absent: menus open nothing, rewind is off,
// and no session re-simulates, skips or holds.
#include "runtime/savestate/session_frontend.h"

#include "runtime/core/seam_log.h"

// Answers the host frame's calls with fixed idle values: each function passes its own name to
// seam_note, then returns 0, false or nothing. No state is kept here, so one call never changes
// what another returns.
int rewind_open() {
    seam_note("rewind_open");
    return 0;
}
void rewind_frame_hook() { seam_note("rewind_frame_hook"); }
// The tick count is unnamed because nothing reads it.
void rewind_tick(uint32_t) { seam_note("rewind_tick"); }
bool rewind_enabled() {
    seam_note("rewind_enabled");
    return false;
}
bool netplay_resimulating() {
    seam_note("netplay_resimulating");
    return false;
}
void netplay_menu_frame() { seam_note("netplay_menu_frame"); }
bool netplay_local_view_blocked() {
    seam_note("netplay_local_view_blocked");
    return false;
}
void netplay_render_pass_done() { seam_note("netplay_render_pass_done"); }
int netplay_local_slot() {
    seam_note("netplay_local_slot");
    return 0;
}
int netplay_frames_to_skip() {
    seam_note("netplay_frames_to_skip");
    return 0;
}
void netplay_present_skipped() { seam_note("netplay_present_skipped"); }
void rb_service() { seam_note("rb_service"); }
bool rb_tip_hold() {
    seam_note("rb_tip_hold");
    return false;
}
bool rewind_browser_open() {
    seam_note("rewind_browser_open");
    return false;
}
// The pointer is never read, so null and a real string have the same effect.
void osd_set_perf_text(const char*) { seam_note("osd_set_perf_text"); }
