// Window events, function keys and in-game actions; the save-state menu and pause loops; the
// post-load input guard. All on the emulation thread, inside the host frame.
#pragma once
#include <cstdint>

#include "app/frontend/host_keymap.h"

bool handle_menu_keys();            // all pending window events and key presses; true when drained
void savestate_menu_loop();         // modal, while the save-state menu is open
void pause_loop();                  // modal, while the rewind browser is open
void savestate_menu_action(bool save);
void menu_represent_frame();
void fast_forward_toggle();
void frontend_set_scanlines(bool on, float strength);
bool frontend_get_scanlines(float* strength);
// Scanlines show with the OpenGL renderer only: the first time they are on with another
// renderer (from the settings or F6), stdout says so; later calls say nothing.
void scanlines_renderer_notice();

void osd_show_message(const char* text, int ms);
const char* osd_last_message();     // the last text shown (tests)

// The guard that keeps the key or button confirming a load (or closing a box) from the game.
void post_load_guard_arm();         // now + 90 ms and now + 700 ms
bool post_load_input_guard();

// Tests: the loops' clock and wait (milliseconds); null puts the host's back.
void host_menus_set_clock(uint32_t (*now_ms)(), void (*sleep_ms)(uint32_t ms));
void host_menus_reset();            // menus closed, guard off, slot 0, nothing remembered
