// What the rest of the program reads about the widescreen engine as a whole: the state snapshot
// of the debug commands and the frontend, the view layout the GPU applies before each GP0
// command (widescreen_gpu.h), and the consistency check of a 2D game's scrolling background
// layers against the map they are refilled from. Guest memory is only peeked: records outside
// RAM and scratchpad read as zero and no device is touched.
#pragma once
#include <cstdint>

struct WidescreenStats {
    int32_t configured, active, game_mode, present_native_43;
    int32_t x_margin, activation_margin;
    int32_t squash[2];   // denominator, numerator of the view ratio
    int32_t mode, nw_extra, view_anchor;
    int32_t view_left, view_right, view_shift, view_padding[2];
    uint64_t cur_frame;
    uint32_t bg2d_generations;
    uint32_t last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims, last_ovh_frame;
    struct {
        int32_t configured, in_place, dense, ot_rank;
        uint64_t candidates, transforms;
    } auto_ui;
    struct {
        uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
            queue_reject;
        uint32_t queue_highwater[3];
    } aspect_cone;
    struct {
        uint64_t calls, identity_43;
        uint32_t max_vanilla, max_widened;
    } terrain_angle;
    struct {
        int32_t veto;
        uint32_t eval_frame, rects;
        int32_t full, short_, x[2], reveal;
        uint32_t canon_pct, left_pct, right_pct, last_short, evaluations, short_frames;
    } backdrop;
};

void ws_state_snapshot(WidescreenStats* out);   // null does nothing

// The automatic UI squash analysis of the GPU's ordering-table pre-scan as JSON members without
// the enclosing braces (the body of the UI-groups debug command): its state and counters, the
// dropped candidates while 120 bytes remain and the kept ones while 220 bytes remain. Returns the
// length written (the text is always terminated; 0 for no buffer).
int32_t ws_ui_groups_json(char* buf, int32_t len);

// Background-layer layout of the check (guest addresses and sizes of the layer records, rings
// and map), set at start-up from [widescreen.bg2d] by ws_set_bg2d_layout (widescreen_setup.h).
struct WsBg2dLayers {
    uint32_t layer_base, ring_base, map_size_addr, layer_stride_addr;
    uint32_t ring_cols, layer_count, layer_struct_stride, packet_cap;
};
void ws_report_reset();   // power-on: default layout, parent offsets and the refill fix on
const WsBg2dLayers& ws_bg2d_layout();
int32_t ws_freshfix_enable(int32_t on);   // the flag stored
int32_t ws_freshfix_enabled();
uint32_t ws_freshfix_last_refill_cols();
// Compares every layer's tile-ring rows above its scroll position with the map tiles they were
// refilled from: the rows compared; *bad (may be null) the rows that differ.
int32_t ws_freshfix_validate(int32_t* bad);
