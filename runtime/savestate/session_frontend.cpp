// NOT YET BUILT: the save-state menu, rewind, the rollback self-check and the netplay session
// are absent: menus open nothing, rewind is off, the self-check never runs or generates
// presses, and no session re-simulates, skips or holds.
#include "runtime/savestate/session_frontend.h"

void savestate_menu_set(int, int) {}
void rewind_open() {}
void rewind_frame_hook() {}
void rewind_tick(uint32_t) {}
bool rewind_enabled() { return false; }
void selfcheck_replay_if_due() {}
bool selfcheck_window_active() { return false; }
int selfcheck_input_mash(uint16_t*) { return 0; }
void selfcheck_frame_tick(int) {}
bool netplay_resimulating() { return false; }
void netplay_menu_frame() {}
int netplay_local_slot() { return 0; }
int netplay_frames_to_skip() { return 0; }
void netplay_present_skipped() {}
void rb_service() {}
bool rb_tip_hold() { return false; }
bool rewind_browser_open() { return false; }
