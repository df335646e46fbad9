// The GPU-facing answers that live with the view: the per-command view layout, the view-window
// records and the backdrop tag of the packet being drawn.
#include "runtime/gte/widescreen_gpu.h"

#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/ws_hud_class.h"

WidePacketRegion wide_packet_region = {0, 0};

bool ws_packet_is_backdrop() { return ws_packet_is_exempt(); }
bool ws_sprite_tag_mode() { return ws_state.sprite_tag_mode; }
bool ws_thirds() { return ws_state.thirds; }

void ws_view_layout(WideShift* out) {
    if (!out) return;
    // Native wide outside native 4:3: the side extra on both sides, no shift and no padding.
    const int32_t e = ws_nw_active() ? ws_nw_side_extra() : 0;
    *out = WideShift{e, e, 0, 0, 0};
}
const WsViewWindow* ws_view_windows() { return ws_state.view_windows; }
