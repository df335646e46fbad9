// The frontend frame: the host side of one guest frame, called by the host frame at every
// VBlank. In a fixed order it counts the frame, runs the reports, handles events, hotkeys and
// menus, samples the pads, drives rumble, decides turbo loads and the automatic FMV skip, hands
// the frame's sound on, applies fast forward, paces the frame and presents it.
#pragma once
#include <cstdint>

#include "app/frontend/frame_pacing.h"

// What the frontend frame tells the host frame.
struct FrontendFrameResult {
    int32_t netplay;        // a netplay session runs this frame
    int32_t skip_present;   // the frame was decimated (fast forward, turbo load)
    int32_t forced_input;   // forced local pad word for the netplay admission, -1 none
};

// The ten flags that make the host non-neutral, in this order.
struct HostModalState {
    int32_t zero, headless, netplay, resimulating, selfcheck_window, selfcheck_replay,
        render_pass, savestate_menu, rewind_browser, post_load_guard;
};

// What start-up (and the mod policies) choose for the frontend frame.
struct FrontendSettings {
    // Controller shortcut codes: 0 none, 1..26 Back + button (code - 1), 100..111 Back + stick
    // axis (code - 100) / 2 past 16000 (odd positive, even negative), 1001.. chord of buttons.
    int32_t rewind_pad, save_state_menu_pad, fast_forward_pad, fast_forward_toggle_pad;
    // Turbo loads (a mod policy; the switch itself is turbo_loads_enabled).
    int32_t turbo_speed, turbo_tail_frames;
    // Automatic FMV skip (game.toml [video]).
    int32_t auto_skip_fmv;
    uint32_t fmv_skip_total_table;   // guest address of the halfword table, 0 none
    uint32_t fmv_skip_movie_id;      // guest address of the current movie's index byte
    uint16_t fmv_skip_end_total;
    int32_t fmv_skip_no_xa;
    int32_t fmv_skip_no_xa_hold;     // 4..3600
    int32_t low_latency_input;
    // Adaptive display aspect (a mod policy): the widest aspect, 0 x 0 unset.
    int32_t adaptive_aspect, adaptive_max_w, adaptive_max_h;
    int32_t native_widescreen;
    const char* game_config_path;    // the title's game.toml, null when none
};
extern FrontendSettings frontend_settings;
FrontendSettings frontend_settings_default();   // turbo tail 6 frames, no-XA hold 4 frames

enum : int { SHORTCUT_REWIND = 0, SHORTCUT_SAVESTATE_MENU = 1, SHORTCUT_FAST_FORWARD = 2,
             SHORTCUT_FAST_FORWARD_TOGGLE = 3 };

// Menu state the frame opens and the menus close.
extern bool savestate_menu_open;
extern int32_t savestate_menu_slot;
extern int32_t host_render_pass_running;   // set by the render passes on this thread
extern bool fast_forward_latched;          // the fast-forward toggle

extern FramePacer frontend_pacer;          // a state load zeroes its deadline
extern uint64_t frontend_pacer_wait_ticks; // pacer waits while dynamic resolution accounts
extern uint32_t direct_shortcut_buttons;   // player-1 gamepad buttons hidden from the game

void frontend_frame(FrontendFrameResult* result);
bool host_input_neutral();
bool shortcut_held(int index, int32_t code);
int direct_shortcut_mark(int n);           // 1 and bit n set for n <= 3, else 0
int fast_forward_active();
int frontend_fast_forward_speed();        // PSX_FAST_FORWARD_SPEED as read once; 0 unlimited
void frontend_fmv_state_get(int32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id,
                            int32_t* no_xa_hold, const char** game_toml);
void frame_hook_register(void (*hook)());

// The adaptive aspect for a w x h window: the window's reduced ratio, the maximum when the
// window is wider than it, or 4:3 for a window not wider than 4:3.
void adaptive_display_aspect(int w, int h, int max_w, int max_h, int* out_w, int* out_h);

void frontend_frame_reset();   // power-on state of everything above (tests)
