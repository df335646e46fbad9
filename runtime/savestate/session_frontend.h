// What the host frame asks of the save-state service, the rewind browser, the rollback
// self-check and the netplay session each frame.
#pragma once
#include <cstdint>

#include "runtime/savestate/overlay_presenter.h"
#include "runtime/savestate/savestate_menu.h"

// Rewind.
int rewind_open();                     // opens the rewind browser: cannot (0)
void rewind_frame_hook();
void rewind_tick(uint32_t ticks_ms);
bool rewind_enabled();                 // enabled and not blocked on the title screen

// Rollback self-check.
void selfcheck_replay_if_due();
bool selfcheck_window_active();
int selfcheck_input_mash(uint16_t* buttons);   // 1 when it generated presses into *buttons
void selfcheck_frame_tick(int replaying);

// Netplay session.
bool netplay_resimulating();
void netplay_menu_frame();
int netplay_local_slot();
int netplay_frames_to_skip();
void netplay_present_skipped();
bool netplay_local_view_blocked();     // the session refuses a local-view render pass now
void netplay_render_pass_done();       // a local-view render pass completed
void rb_service();
bool rb_tip_hold();
bool rewind_browser_open();

// On-screen overlay.
void osd_set_perf_text(const char* text);   // null clears it
