// What the GPU asks of the widescreen engine: the mode, the display geometry and base view, the
// view pushed to the renderer, the options that steer the GPU's widescreen analysis and the
// packet classifiers. The engine (widescreen_engine.h) answers. Tests of the GPU side can engage
// a fake instead: ws_seam_reset() makes every answer below come from `ws_seam` (power-on values:
// widescreen off, unknown display) until ws_reset() returns to the engine. The view windows and
// the backdrop tag always come from `ws_seam` (their analysis is not built).
#pragma once
#include <cstdint>

// The displayed picture, computed from the GPU's display registers.
struct DisplayGeometry {
    int32_t display_x;
    int32_t display_y;
    int32_t width;          // at most 640; 0 unknown
    int32_t height;         // 0 unknown
    int32_t frame_height;
    int32_t visible_top;
    int32_t clipped_rows;
    int32_t screen_offset_y;
    int32_t depth24;
    uint32_t disabled;
};

// Guest range of packets that carry 16-bit x coordinates; size 0 when unset (nothing sets it).
struct WidePacketRegion {
    uint32_t base;   // 29-bit address
    uint32_t size;
};
extern WidePacketRegion wide_packet_region;

// The view the renderer draws the native-wide picture with.
struct WideShift {
    int32_t view_left, view_right;
    int32_t view_shift;
    int32_t pad_left, pad_right;
};

// A guest range whose packets are drawn with their own view (frame: when it was set).
struct WsViewWindow {
    bool enabled;
    uint32_t lo, hi;       // 29-bit addresses, [lo, hi)
    uint32_t frame;
    int32_t shift, left_inset, right_inset;
};
constexpr int WS_VIEW_WINDOWS = 8;

// The answers the widescreen engine would give, one field per question.
struct WsSeamAnswers {
    int32_t mode;                 // 0 off, 1 projection squash, 2 native wide
    bool present_native_43;       // the current frame is shown at native 4:3
    int32_t side_extra;           // native-wide extra pixels per side (read only in mode 2)
    int32_t squash_num, squash_den;   // projection squash ratio N:D (equal: no squash)
    int32_t base_view_width;      // 0: the display width, 320 when unknown
    DisplayGeometry display;      // zero: unknown
    bool local_viewport;          // the local-viewport layout is in force
    int32_t lv_left, lv_half_width, lv_wide_width, lv_half_extra;
    bool lv_state_active;         // the watched state word allows the local viewport
    bool lv_flag, lv_gate;        // local-viewport active flag and its gate
    int32_t margin;               // widescreen margin (override or side extra, plus guard)
    bool sprite_tag_mode;         // sprite-tag mode switch
    bool proportional_ui;         // proportional UI option
    bool thirds;                  // thirds option for rectangles
    bool prescan_option;          // the draw-time match against the pre-scan list
    bool auto_ui_squash;          // [widescreen] auto_ui_squash: the pre-scan runs
    bool auto_ui_in_place;        // [widescreen] auto_ui_anchor "in_place" (else "edges")
    bool gte_game_mode;           // [widescreen] gte_game_mode
    bool clear_reveal;
    bool precise_nclip;
    bool packet_backdrop;         // ws_packet_is_backdrop
    WideShift view;               // ws_view_layout
    WsViewWindow view_windows[WS_VIEW_WINDOWS];   // nothing in the program sets these
};
extern WsSeamAnswers ws_seam;
extern bool ws_seam_engaged;      // the answers come from ws_seam (tests of the GPU side)
void ws_seam_reset();             // engage the fake: widescreen off, display unknown, no region

int32_t ws_mode();                  // 0 off, 1 projection squash, 2 native wide
bool ws_nw_active();                // mode 2 and the frame not presented at native 4:3
int32_t ws_nw_side_extra();         // E: 0 unless mode 2
void ws_squash_ratio(int32_t* num, int32_t* den);
bool ws_clear_reveal();             // [widescreen] clear_reveal
bool ws_precise_nclip();            // [widescreen] precise_nclip: keeps PGXP on
int32_t ws_x_margin();              // X margin per side shared by every widening operation
bool ws_auto_ui_squash();           // [widescreen] auto_ui_squash: the pre-scan runs
bool ws_auto_ui_in_place();         // [widescreen] auto_ui_anchor "in_place"
bool ws_auto_ui_proportional();     // [widescreen] auto_ui_size "proportional"
bool ws_gte_game_mode();            // [widescreen] gte_game_mode
bool ws_local_viewport_flag();      // local viewport active
bool ws_local_viewport_gate();      // local viewport gated by the netplay choice
void ws_push_view();                // tell the renderer where the native-wide surface is
bool ws_packet_is_backdrop();       // the current packet is tagged exempt (backdrop)
int32_t ws_base_view_width();       // local-viewport half width, else display width, 320 unknown
void ws_display_metrics(DisplayGeometry* out);
bool ws_local_viewport_layout(int32_t* left, int32_t* half_width, int32_t* wide_width,
                              int32_t* half_extra);   // any output may be null
int32_t ws_local_viewport_origin();  // left x of the local viewport, 0 without one
bool ws_local_viewport_state_active();
void ws_view_layout(WideShift* out);
const WsViewWindow* ws_view_windows();   // WS_VIEW_WINDOWS records
