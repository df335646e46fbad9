// The fake GPU-facing answers that tests engage, and the answers whose analysis is not built yet
// (view windows, backdrop tag), which stay at their power-on values in the program.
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
    ws_seam_engaged = true;
    wide_packet_region = WidePacketRegion{0, 0};
}

bool ws_packet_is_backdrop() { return ws_seam.packet_backdrop; }
void ws_view_layout(WideShift* out) {
    if (!out) return;
    if (ws_seam_engaged) {
        *out = ws_seam.view;
        return;
    }
    // Native wide outside native 4:3: the side extra on both sides, no shift and no padding.
    const int32_t e = ws_nw_active() ? ws_nw_side_extra() : 0;
    *out = WideShift{e, e, 0, 0, 0};
}
const WsViewWindow* ws_view_windows() { return ws_seam.view_windows; }
