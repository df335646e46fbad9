// What the GPU asks of the widescreen engine: the mode, the display geometry and base view, the
// view pushed to the renderer, the options that steer the GPU's widescreen analysis and the
// packet classifiers. The engine (widescreen_engine.h, ws_hud_class.h) answers.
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

int32_t ws_mode();                  // 0 off, 1 projection squash, 2 native wide
bool ws_nw_active();                // mode 2 and the frame not presented at native 4:3
int32_t ws_nw_side_extra();         // E: 0 unless mode 2
void ws_squash_ratio(int32_t* num, int32_t* den);
bool ws_clear_reveal();             // [widescreen] clear_reveal
bool ws_precise_nclip();            // [widescreen] precise_nclip: keeps PGXP on
int32_t ws_x_margin();              // X margin per side shared by every widening operation
bool ws_auto_ui_squash();           // [widescreen] auto_ui_squash: the pre-scan runs and is matched
bool ws_auto_ui_in_place();         // [widescreen] auto_ui_anchor "in_place"
bool ws_auto_ui_proportional();     // [widescreen] auto_ui_size "proportional"
bool ws_gte_game_mode();            // [widescreen] gte_game_mode
bool ws_local_viewport_flag();      // local viewport active
bool ws_local_viewport_gate();      // local viewport gated by the netplay choice
void ws_push_view();                // tell the renderer where the native-wide surface is
bool ws_packet_is_backdrop();       // the current packet's source tag is exempt (backdrop), 2 frames
bool ws_sprite_tag_mode();          // sprite-tagged packets keep their place (nothing sets it: off)
bool ws_thirds();                   // rectangles are squashed about a third of the view (off)
int32_t ws_base_view_width();       // local-viewport half width, else display width, 320 unknown
void ws_display_metrics(DisplayGeometry* out);
bool ws_local_viewport_layout(int32_t* left, int32_t* half_width, int32_t* wide_width,
                              int32_t* half_extra);   // any output may be null
int32_t ws_local_viewport_origin();  // left x of the local viewport, 0 without one
bool ws_local_viewport_state_active();
void ws_view_layout(WideShift* out);
const WsViewWindow* ws_view_windows();   // WS_VIEW_WINDOWS records; nothing in the program sets them
