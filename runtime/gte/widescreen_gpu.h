// What the GPU asks of the widescreen engine: the mode, the display geometry and base view, the
// view pushed to the renderer, and the packet classifiers. The engine is not built yet: these
// answer as widescreen off (mode 0) with an unknown display.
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

int32_t ws_mode();                  // 0 off, 1 projection squash, 2 native wide
bool ws_nw_active();                // mode 2 and the frame not presented at native 4:3
bool ws_clear_reveal();             // [widescreen] clear_reveal
bool ws_precise_nclip();            // [widescreen] precise_nclip: keeps PGXP on
void ws_push_view();                // tell the renderer where the native-wide surface is
bool ws_packet_is_backdrop();       // the current packet is tagged exempt (backdrop)
int32_t ws_base_view_width();       // local-viewport half width, else display width, 320 unknown
void ws_display_metrics(DisplayGeometry* out);
bool ws_local_viewport_layout(int32_t* left, int32_t* half_width, int32_t* wide_width,
                              int32_t* half_extra);   // any output may be null
