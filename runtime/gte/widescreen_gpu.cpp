// NOT YET BUILT: the widescreen engine's GPU-facing answers, as widescreen off (mode 0) with an
// unknown display, until the engine replaces these bodies.
#include "runtime/gte/widescreen_gpu.h"

WidePacketRegion wide_packet_region = {0, 0};

int32_t ws_mode() { return 0; }
bool ws_nw_active() { return false; }
bool ws_clear_reveal() { return false; }
bool ws_precise_nclip() { return false; }
void ws_push_view() {}
bool ws_packet_is_backdrop() { return false; }
int32_t ws_base_view_width() { return 320; }
void ws_display_metrics(DisplayGeometry* out) {
    if (out) *out = DisplayGeometry{};
}
bool ws_local_viewport_layout(int32_t* left, int32_t* half_width, int32_t* wide_width,
                              int32_t* half_extra) {
    if (left) *left = 0;
    if (half_width) *half_width = 0;
    if (wide_width) *wide_width = 0;
    if (half_extra) *half_extra = 0;
    return false;
}
