// NOT YET BUILT: the widescreen engine's GPU-facing answers come from ws_seam, which holds
// widescreen off (mode 0) with an unknown display until the engine replaces these bodies.
#include "runtime/gte/widescreen_gpu.h"

WidePacketRegion wide_packet_region = {0, 0};

namespace {
constexpr WsSeamAnswers OFF = {0, false, 0, 1, 1, 0, {}, false, 0, 0, 0, 0, true, false, false,
                               0, false, false, false, false, false, false, false, false, false,
                               false, {}, {}};
}  // namespace

WsSeamAnswers ws_seam = OFF;
void ws_seam_reset() {
    ws_seam = OFF;
    wide_packet_region = WidePacketRegion{0, 0};
}

int32_t ws_mode() { return ws_seam.mode; }
bool ws_nw_active() { return ws_seam.mode == 2 && !ws_seam.present_native_43; }
int32_t ws_nw_side_extra() { return ws_seam.mode == 2 ? ws_seam.side_extra : 0; }
void ws_squash_ratio(int32_t* num, int32_t* den) {
    *num = ws_seam.squash_num;
    *den = ws_seam.squash_den;
}
bool ws_clear_reveal() { return ws_seam.clear_reveal; }
bool ws_precise_nclip() { return ws_seam.precise_nclip; }
void ws_push_view() {}
bool ws_packet_is_backdrop() { return ws_seam.packet_backdrop; }
int32_t ws_base_view_width() {
    if (ws_seam.local_viewport && ws_seam.lv_half_width > 0) return ws_seam.lv_half_width;
    if (ws_seam.base_view_width > 0) return ws_seam.base_view_width;
    return ws_seam.display.width > 0 ? ws_seam.display.width : 320;
}
void ws_display_metrics(DisplayGeometry* out) {
    if (out) *out = ws_seam.display;
}
bool ws_local_viewport_layout(int32_t* left, int32_t* half_width, int32_t* wide_width,
                              int32_t* half_extra) {
    const bool on = ws_seam.local_viewport;
    if (left) *left = on ? ws_seam.lv_left : 0;
    if (half_width) *half_width = on ? ws_seam.lv_half_width : 0;
    if (wide_width) *wide_width = on ? ws_seam.lv_wide_width : 0;
    if (half_extra) *half_extra = on ? ws_seam.lv_half_extra : 0;
    return on;
}
int32_t ws_local_viewport_origin() { return ws_seam.local_viewport ? ws_seam.lv_left : 0; }
bool ws_local_viewport_state_active() { return ws_seam.lv_state_active; }
void ws_view_layout(WideShift* out) {
    if (out) *out = ws_seam.view;
}
const WsViewWindow* ws_view_windows() { return ws_seam.view_windows; }
