// Per-frame widescreen analysis on the GPU side. Every lookup is a bounded probe into fixed
// tables; nothing is allocated per frame (the census ring is allocated once by the diagnostics).
#include "runtime/gpu/gpu_analysis.h"

#include <algorithm>
#include <cstring>

#include "runtime/core/bus.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_ot_prescan.h"
#include "runtime/gpu/gpu_packet_tags.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_gpu.h"
#include "runtime/gte/ws_hud_class.h"

// Gathers facts about each GP0 command before it executes and answers queries about the current
// one. gpu_dispatch_analysis updates the evidence, the per-packet view, the census and the
// backdrop coverage in that order, reading the command through cmd. Split detection runs beside
// it, fed by drawing-area changes and aged at VBlank. The per-frame state sits in one Analysis
// value so that a checkpoint can copy it whole, while settings live apart in cfg.
int32_t gpu_repeat_pass = -1;

namespace {

constexpr uint32_t NO_SOURCE = 0xFFFFFFFF;
constexpr int32_t COLUMNS_MAX = 1024;

// gpu_split_detect sets the drawn flags during a frame; gpu_split_vblank turns them into ages and
// clears them. The last size is the one the ages belong to.
struct SplitState {
    uint8_t left_drawn, right_drawn;
    uint16_t frame_w, frame_h;   // display size noted this frame, 0 none
    uint16_t last_w, last_h;
    uint8_t left_age, right_age; // frames since each half was drawn, 255 never
};
constexpr SplitState SPLIT_NONE = {0, 0, 0, 0, 0, 0, 255, 255};

// Grid over the wide view: one map entry per 8-pixel column, one bit per horizontal band.
// Rectangles only add bits, so the order in which tiles arrive does not change the result.
struct Coverage {
    uint32_t frame;
    // pending means rectangles were marked since the last evaluation, so a frame that ends without
    // a polygon or line is still evaluated when the next one starts.
    uint8_t valid, pending;
    // origin is the x of column 0 relative to the 4:3 view: with 53 extra pixels a side it is -53.
    int32_t width, height, extra, origin;
    int32_t columns, band_h, bands;
    uint32_t rects;
    int32_t min_x, max_x;
    uint32_t map[COLUMNS_MAX];
    GpuCoverageResult result;
    uint32_t last_eval_frame;
};

struct Config {
    uint8_t hud_shift_default, tag_rects, backdrop_stretch, wide_present;
    uint32_t hud_lo, hud_hi;
    uint32_t state_address;
    uint32_t state_values[16];
    int32_t state_count;
};

struct Analysis {
    SplitState split;
    GpuEvidence ev;
    Coverage cov;
    uint32_t margins_frame;           // the last per-packet margin clearing: frame, area left, top
    int32_t margins_left, margins_top;
};

Analysis an = {SPLIT_NONE, {}, {}, 0, -1, -1};
Analysis kept = an;
Config cfg;

// The queries below read the command buffer directly, so they mean something only while the
// command in question is in it.
const uint32_t* const cmd = gpu.gp0_cmd_buf;

uint8_t age_step(uint8_t age, uint8_t drawn) {
    if (drawn) return 0;
    // 255 has to stick: a wrap to 0 would read as drawn this frame.
    return age == 255 ? 255 : uint8_t(age + 1);
}

int32_t command_words(uint8_t op) {
    const int32_t n = gpu_command_length(op);
    return n > 0 ? n : 0;
}

void note_offscreen(uint32_t frame) {
    GpuEvidence& e = an.ev;
    if (e.offscreen_frame != int64_t(frame)) {
        e.offscreen_prev_count = e.offscreen_frame + 1 == int64_t(frame) ? e.offscreen_count : 0;
        e.offscreen_count = 1;
        e.offscreen_frame = frame;
    } else {
        e.offscreen_count++;
    }
    // Tested for equality so that the mark is set once per frame, at the fourth polygon. Marks in
    // frames 20 and 21 make 21 an overhang frame; marks in 20 and 22 do not.
    if (e.offscreen_count == 4) {
        if (e.offscreen_marked_frame + 1 == frame) e.last_overhang_frame = frame;
        e.offscreen_marked_frame = frame;
    }
}

void coverage_start(uint32_t frame) {
    Coverage& c = an.cov;
    DisplayGeometry g;
    ws_display_metrics(&g);
    c.frame = frame;
    c.valid = 1;
    c.pending = 0;
    c.width = ws_base_view_width();
    c.height = g.height > 0 ? g.height : 240;
    c.extra = ws_nw_side_extra();
    // A view wider than 8192 pixels does not fit the columns; the grid is then centred on the 4:3
    // view and its outer ends fall away.
    c.origin = c.width + 2 * c.extra > 8192 ? (c.width - 8192) / 2 : -c.extra;
    c.columns = std::min((c.width + 2 * c.extra + 7) / 8, COLUMNS_MAX);
    // Rounding the band height up keeps the bands within the 32 bits of a map entry: height 240
    // gives 30 bands of 8 lines, height 256 gives 32.
    c.band_h = (c.height + 31) / 32;
    c.bands = (c.height + c.band_h - 1) / c.band_h;
    c.rects = 0;
    c.min_x = 0x7FFFFFFF;
    c.max_x = int32_t(0x80000000);
    std::memset(c.map, 0, sizeof c.map);
}

// Marks rectangles and takes a polygon or line as the sign that the backdrop drawn so far can be
// judged. Marks outlive an evaluation, so later rectangles add to the same frame and the next
// polygon evaluates again.
void coverage_command(uint8_t op, uint32_t frame, bool tagged) {
    Coverage& c = an.cov;
    if (!c.valid || c.frame != frame) {
        if (c.pending) {
            // The old frame must be evaluated before coverage_start wipes its map. The signed
            // difference skips this when the frame number has gone back.
            if (int32_t(frame - c.frame) > 0) gpu_coverage_evaluate();
            c.pending = 0;
        }
        coverage_start(frame);
    }
    // Textured rectangles alone count as backdrop; a tagged sprite, a packet with a nonzero HUD
    // class or one in wide coordinates is passed over.
    if (op >= 0x64 && (op & 0x04) && !tagged && ws_classify_hud_packet() == 0 &&
        !gpu_wide_coordinate_packet()) {
        static const int32_t fixed[4] = {0, 1, 8, 16};
        int32_t w = fixed[(op >> 3) & 3], h = w;
        if (w == 0) {
            w = int32_t(cmd[3] & 0x3FF);
            h = int32_t((cmd[3] >> 16) & 0x1FF);
        }
        // Relative to the drawing area's corner, so a frame drawn into either display buffer lands
        // on the same grid cells.
        const int32_t x = gpu_vertex_x(cmd[1]) + gpu.draw_offset_x - gpu.draw_area_left;
        const int32_t y = gpu_vertex_y(cmd[1]) + gpu.draw_offset_y - gpu.draw_area_top;
        gpu_coverage_mark_rect(x, y, w, h);
    } else if (op < 0x60) {
        gpu_coverage_evaluate();
    }
}

int32_t bit_count(uint32_t v) { return __builtin_popcount(v); }

// A backdrop that covers the 4:3 area while a margin stays short shows a 2D screen that was not
// drawn for the wide view. Found in two frames within six, it vetoes widening; any evaluation of
// a frame whose backdrop is not short lifts the veto.
void backdrop_veto_update(const GpuCoverageResult& r) {
    GpuEvidence& e = an.ev;
    e.backdrop_evaluations++;
    e.backdrop_eval_frame = r.frame;
    if (!r.covered || !r.margin_flag) {
        e.backdrop_veto = 0;
        return;
    }
    // One frame can be evaluated several times; without this test a second short result would fill
    // both marks with the same frame and raise the veto by itself.
    if (e.backdrop_last_short != r.frame) {
        e.backdrop_prev_short = e.backdrop_last_short;
        e.backdrop_last_short = r.frame;
        e.backdrop_short_frames++;
    }
    // Short frames 100 and 104 are 4 apart and set the veto; 100 and 107 do not. Both marks
    // survive a lifted veto, so another short frame soon after can set it again.
    e.backdrop_veto = r.frame - e.backdrop_prev_short <= 6;
    if (e.backdrop_veto) e.backdrop_veto_frame = r.frame;
}

// Union-find over the HUD elements; a static working set keeps grouping allocation-free.
int32_t group_parent[UI_CANDIDATE_MAX];
// Points each visited node at its grandparent to shorten later walks. The walk ends because unions
// attach the higher root to the lower, so no cycle can form.
int32_t group_root(int32_t i) {
    while (group_parent[i] != i) i = group_parent[i] = group_parent[group_parent[i]];
    return i;
}

// Positive when the ranges are apart, 0 when they touch, negative when they overlap: 0 to 10 and
// 14 to 20 give 4.
int32_t gap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) { return std::max(b0 - a1, a0 - b1); }

}  // namespace

// ---- configuration ----

void gpu_set_hud_shift_default(int32_t on) { cfg.hud_shift_default = on != 0; }
int32_t gpu_set_tag_rects(int32_t on) {
    cfg.tag_rects = on != 0;
    return cfg.tag_rects;
}
// Segment bits are dropped here and in the lookup, so cached and uncached addresses of a packet
// match the same range. Equal ends give an empty range.
void gpu_set_left_hud_packet_range(uint32_t lo, uint32_t hi) {
    cfg.hud_lo = lo & 0x1FFFFFFF;
    cfg.hud_hi = hi & 0x1FFFFFFF;
}
void gpu_set_backdrop_edge_stretch(int32_t on) { cfg.backdrop_stretch = on != 0; }
void gpu_set_wide_present_flag(int32_t on) { cfg.wide_present = on != 0; }
int32_t gpu_wide_present_flag() { return cfg.wide_present; }
void gpu_set_local_viewport_state(uint32_t address, const uint32_t* values, int32_t count) {
    if (values == nullptr || count <= 0) {
        cfg.state_address = 0;
        cfg.state_count = 0;
        return;
    }
    cfg.state_address = address;
    cfg.state_count = std::min(count, 16);
    std::copy(values, values + cfg.state_count, cfg.state_values);
}
bool gpu_hud_shift_default() { return cfg.hud_shift_default; }
bool gpu_tag_rects() { return cfg.tag_rects; }
bool gpu_in_hud_packet_range(uint32_t address) {
    const uint32_t a = address & 0x1FFFFFFF;
    // The missing-source mark is tested unmasked: masked, it becomes 0x1FFFFFFF and could fall
    // inside a range.
    return address != NO_SOURCE && a >= cfg.hud_lo && a < cfg.hud_hi;
}
bool gpu_backdrop_edge_stretch_on() { return cfg.backdrop_stretch; }

bool gpu_local_viewport_state_matches() {
    if (cfg.state_address == 0 || cfg.state_count <= 0) return true;
    const uint32_t v = bus_read32(cfg.state_address);
    return std::find(cfg.state_values, cfg.state_values + cfg.state_count, v) !=
           cfg.state_values + cfg.state_count;
}

bool gpu_local_viewport_state_unmatched() {
    return cfg.state_address != 0 && cfg.state_count > 0 && !gpu_local_viewport_state_matches();
}

// ---- vertical split ----

void gpu_split_detect() {
    DisplayGeometry g;
    ws_display_metrics(&g);
    // Only an even-width, enabled, 15-bit display lying wholly inside VRAM is judged; otherwise
    // the call changes nothing.
    if (g.width < 256 || (g.width & 1) || g.height < 128 || g.depth24 || g.disabled ||
        g.display_x < 0 || g.display_y < 0 || g.display_x + g.width > VRAM_WIDTH ||
        g.display_y + g.height > VRAM_HEIGHT)
        return;
    if (gpu.draw_area_right < gpu.draw_area_left || gpu.draw_area_bottom < gpu.draw_area_top) return;
    SplitState& s = an.split;
    if ((s.frame_w | s.frame_h) != 0 && (s.frame_w != g.width || s.frame_h != g.height))
        s.left_drawn = s.right_drawn = 0;
    s.frame_w = uint16_t(g.width);
    s.frame_h = uint16_t(g.height);
    // Tolerance around the middle and the outer edges. A 320-wide display at x 0 gives 10 and a
    // middle of 160: a left half of 0 to 159 passes because its right edge lies within 149 to 169,
    // a right half of 160 to 319 because it starts within 150 to 170 and ends at 309 or beyond.
    const int32_t l = g.width < 288 ? 8 : g.width / 32, m = g.display_x + g.width / 2;
    const int32_t left = gpu.draw_area_left, right = gpu.draw_area_right;
    if (left <= g.display_x + l && right >= m - l - 1 && right <= m + l - 1) s.left_drawn = 1;
    if (m - l <= left && left <= m + l && right >= g.display_x + g.width - l - 1) s.right_drawn = 1;
}

void gpu_split_vblank() {
    SplitState& s = an.split;
    // A new display size makes the old ages worthless, so both become never before this frame's
    // flags are applied. A frame that noted no size leaves the last size as it is.
    if ((s.frame_w | s.frame_h) != 0 && (s.frame_w != s.last_w || s.frame_h != s.last_h)) {
        s.left_age = s.right_age = 255;
        s.last_w = s.frame_w;
        s.last_h = s.frame_h;
    }
    s.left_age = age_step(s.left_age, s.left_drawn);
    s.right_age = age_step(s.right_age, s.right_drawn);
    s.left_drawn = s.right_drawn = 0;
    s.frame_w = s.frame_h = 0;
}

bool gpu_split_halves_recent() { return an.split.left_age <= 8 && an.split.right_age <= 8; }

int32_t gpu_vertical_split_active() {
    return gpu_split_halves_recent() && gpu_local_viewport_state_matches() ? 1 : 0;
}

void gpu_vertical_split_status(int32_t* active, int32_t* left_age, int32_t* right_age) {
    if (active) *active = gpu_vertical_split_active();
    if (left_age) *left_age = an.split.left_age;
    if (right_age) *right_age = an.split.right_age;
}

void gpu_split_reset() { an.split = SPLIT_NONE; }

// ---- per-command analysis ----

void gpu_command_x_extent(int32_t* xmin, int32_t* xmax) {
    const uint8_t op = uint8_t(cmd[0] >> 24);
    int32_t lo = gpu_vertex_x(cmd[1]), hi = lo;
    if (op >= 0x20 && op < 0x40) {
        // Words per vertex: the position, plus one for a shaded colour and one for texture
        // coordinates. The textured quad 0x2C has 2, with positions in words 1, 3, 5 and 7; 0x3C
        // has 3, with positions in words 1, 4, 7 and 10.
        const int32_t s = 1 + ((op >> 4) & 1) + ((op >> 2) & 1);
        const int count = (op & 0x08) ? 4 : 3;
        for (int i = 1; i < count; i++) {
            const int32_t x = gpu_vertex_x(cmd[1 + i * s]);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    } else if (op >= 0x40 && op < 0x60) {
        // A shaded line carries its second colour in word 2, which moves the second end point to
        // word 3. Of a polyline only the first two points are measured.
        const int32_t x = gpu_vertex_x(cmd[(op & 0x10) ? 3 : 2]);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    } else if (op >= 0x60 && op < 0x80) {
        static const int32_t fixed[4] = {0, 1, 8, 16};
        int32_t w = fixed[(op >> 3) & 3];
        if (w == 0) w = int32_t(cmd[(op & 0x04) ? 3 : 2] & 0x3FF);
        hi = lo + w;
    }
    *xmin = lo;
    *xmax = hi;
}

int32_t gpu_command_view(int32_t* left_inset, int32_t* right_inset) {
    const uint32_t src = gpu.gp0_cmd_source_addr;
    if (src != NO_SOURCE && gpu_wide_coordinate_region_at(src)) {
        if (left_inset) *left_inset = int32_t(bus_read32(src + 16));
        if (right_inset) *right_inset = int32_t(bus_read32(src + 20));
        return int32_t(bus_read32(src + 12));
    }
    const uint32_t a = src & 0x1FFFFFFF, now = current_frame();
    const WsViewWindow* w = ws_view_windows();
    // The first matching window wins. In frame 41 records of frames 41 and 40 are accepted. A
    // command without a source address skips the windows and takes the general layout.
    for (int i = 0; src != NO_SOURCE && i < WS_VIEW_WINDOWS; i++) {
        if (!w[i].enabled || a < w[i].lo || a >= w[i].hi || now - w[i].frame > 1) continue;
        if (left_inset) *left_inset = w[i].left_inset;
        if (right_inset) *right_inset = w[i].right_inset;
        return w[i].shift;
    }
    WideShift v;
    ws_view_layout(&v);
    if (left_inset) *left_inset = v.pad_left;
    if (right_inset) *right_inset = v.pad_right;
    return v.view_shift;
}

int32_t gpu_command_view_shift() { return gpu_command_view(nullptr, nullptr); }

namespace {

bool view_override_configured() {
    if (wide_packet_region.size != 0) return true;
    const WsViewWindow* w = ws_view_windows();
    for (int i = 0; i < WS_VIEW_WINDOWS; i++)
        if (w[i].enabled) return true;
    return false;
}

// Per-packet view: HUD packets keep the unshifted view. The first draw into a known display
// buffer per frame and drawing-area top line clears the margins of the area's rows.
void view_override(uint32_t frame) {
    int32_t left = 0, right = 0;
    int32_t shift = gpu_command_view(&left, &right);
    if (gpu_in_hud_packet_range(gpu.gp0_cmd_source_addr) || gpu_hud_memo_lookup(nullptr)) shift = 0;
    renderer_set_wide_display(1, shift, left, right);
    bool buffer = false;
    for (uint32_t i = 0; i < display_buffer_count && !buffer; i++)
        buffer = int32_t(display_buffer_x[i]) == gpu.draw_area_left;
    if (!buffer || gpu.draw_area_bottom < gpu.draw_area_top) return;
    if (an.margins_frame == frame && an.margins_left == gpu.draw_area_left &&
        an.margins_top == gpu.draw_area_top)
        return;
    // Noted so that later draws into the same area this frame do not wipe what has since been
    // drawn into the margins.
    an.margins_frame = frame;
    an.margins_left = gpu.draw_area_left;
    an.margins_top = gpu.draw_area_top;
    renderer_wide_clear_margins(gpu.draw_area_left, gpu.draw_area_top,
                                gpu.draw_area_bottom - gpu.draw_area_top + 1, 0, 3);
}

}  // namespace

bool gpu_command_sprite_tagged() {
    const int32_t n = gpu_command_length(uint8_t(cmd[0] >> 24));
    return n > 0 && gpu_current_in_table(GPU_TAG_SPRITE, uint32_t(n));
}

void gpu_dispatch_analysis(uint8_t op) {
    const uint32_t frame = current_frame();
    GpuEvidence& e = an.ev;
    // shaded_seen describes the current frame, so a new frame's first command clears it before the
    // test below can set it.
    if (frame != e.last_frame_seen) {
        e.shaded_seen = 0;
        e.last_frame_seen = frame;
    }
    if (op >= 0x30 && op <= 0x3F) {
        e.shaded_seen = 1;
        e.last_shaded_frame = frame;
    }
    ws_hud_note_command(op);
    if (op < 0x20 || op > 0x7F) return;
    // Placed ahead of the early return, so a packet's own view does not depend on the widescreen
    // mode.
    if (view_override_configured()) view_override(frame);
    // With widescreen off and the census off nothing below has a reader: the plain path stops.
    const bool widescreen = ws_mode() != 0, census = gpu_census_on();
    if (!widescreen && !census) return;
    const bool tagged = gpu_command_sprite_tagged();
    int32_t xmin, xmax;
    gpu_command_x_extent(&xmin, &xmax);
    if (census)
        gpu_census_record(op, int16_t(gpu_vertex_x(cmd[1])), int16_t(gpu_vertex_y(cmd[1])),
                          int16_t(xmin), int16_t(xmax), tagged ? 1 : 0);
    if (!widescreen) return;
    if (op < 0x40 && !tagged) {
        const int32_t w = ws_base_view_width();
        // At a view width of 320 a polygon counts when it reaches below -24 or above 344, so
        // slight overdraw at the edges is no evidence.
        if (xmin < -24 || xmax > w + 24) note_offscreen(frame);
    }
    if (ws_mode() == 2 && ws_nw_side_extra() > 0) coverage_command(op, frame, tagged);
}

bool gpu_repeat_pass_wanted(uint8_t op) {
    if (!((op >= 0x28 && op <= 0x2F) || (op >= 0x38 && op <= 0x3F) || (op >= 0x60 && op <= 0x7F)))
        return false;
    if (!ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr) || ws_mode() == 2) return false;
    if (an.split.left_age > 8 || an.split.right_age > 8 || !ws_local_viewport_state_active())
        return false;
    if (gpu_command_sprite_tagged()) return false;
    // Asked last: the match digests the packet and reports a mismatch to the pre-scan, a side
    // effect that commands ruled out above do not cause.
    const UiCandidate* c = gpu_prescan_match();
    return c != nullptr && c->split_centred;
}

// ---- coverage ----

void gpu_coverage_mark_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    Coverage& c = an.cov;
    if (!c.valid || w <= 0 || h <= 0) return;
    c.rects++;
    c.pending = 1;
    c.min_x = std::min(c.min_x, x);
    c.max_x = std::max(c.max_x, x + w);
    // Edges round to the nearest column or band, so a cell can be marked although a few of its
    // pixels are missing. With origin -53, x 0 and width 320 fill columns 7 to 46. A rectangle
    // wholly outside the grid marks nothing but has already counted in rects and the x limits.
    const int32_t col0 = std::max((x - c.origin + 3) / 8, 0);
    const int32_t col1 = std::min((x + w - c.origin + 3) / 8, c.columns);
    const int32_t band0 = std::max((y + c.band_h / 2) / c.band_h, 0);
    const int32_t band1 = std::min((y + h + c.band_h / 2) / c.band_h, c.bands);
    if (col0 >= col1 || band0 >= band1) return;
    // The 64-bit shift keeps band1 = 32 defined. Bands 0 to 2 give the mask 7.
    const uint32_t mask = uint32_t((uint64_t(1) << band1) - (uint64_t(1) << band0));
    for (int32_t i = col0; i < col1; i++) c.map[i] |= mask;
}

void gpu_coverage_evaluate() {
    Coverage& c = an.cov;
    if (!c.valid || c.rects == 0) return;
    c.pending = 0;
    // Columns of the 4:3 area, end excluded: width 320 with 53 extra pixels a side gives 6 to 46,
    // so 40 columns.
    const int32_t a0 = std::clamp((0 - c.origin) / 8, 0, c.columns);
    const int32_t a1 = std::clamp((c.width - c.origin) / 8, a0, c.columns);
    const uint32_t all = c.bands >= 32 ? 0xFFFFFFFFu : (1u << c.bands) - 1;
    const int32_t cols = a1 - a0;
    int64_t cells = 0;
    for (int32_t i = a0; i < a1; i++) cells += bit_count(c.map[i] & all);
    GpuCoverageResult& r = c.result;
    r.frame = c.frame;
    r.rects = c.rects;
    r.min_x = c.min_x;
    r.max_x = c.max_x;
    r.extra = c.extra;
    // A 320 by 240 backdrop at x 0 fills 39 of those 40 columns in all 30 bands: 1170 of 1200
    // cells, 97 percent.
    r.percent = cols > 0 ? uint32_t(cells * 100 / (int64_t(c.bands) * cols)) : 0;
    r.covered = r.percent >= 90;
    // Bands the 4:3 area holds in at least 90 percent of its columns.
    uint32_t full = 0;
    for (int32_t b = 0; b < c.bands && cols > 0; b++) {
        int32_t n = 0;
        for (int32_t i = a0; i < a1; i++) n += (c.map[i] >> b) & 1;
        if (n * 10 >= cols * 9) full |= 1u << b;
    }
    // A margin is asked only for the bands the 4:3 area fills, so an empty strip in the picture
    // itself does not count against it. No margin or no such band gives 100, which also avoids
    // dividing by zero. The backdrop of the example above scores 0 on the left and 14 on the
    // right.
    auto margin = [&](int32_t m0, int32_t m1) -> uint32_t {
        const int32_t need = bit_count(full);
        if (m1 <= m0 || need == 0) return 100;
        int64_t have = 0;
        for (int32_t i = m0; i < m1; i++) have += bit_count(c.map[i] & full);
        return uint32_t(have * 100 / (int64_t(need) * (m1 - m0)));
    };
    r.left_percent = margin(0, a0);
    // The last column may reach past the wide picture; only whole columns are tested.
    r.right_percent = margin(a1, std::clamp((c.width + c.extra - c.origin) / 8, a1, c.columns));
    // The raw x limits also flag a backdrop that stops short of a 4:3 edge, even when there were
    // no margin columns to test.
    r.margin_flag = r.left_percent < 90 || r.right_percent < 90 || c.min_x > 0 || c.max_x < c.width;
    // Repeated evaluations of one frame neither form a pair nor disturb one already noted.
    if (c.last_eval_frame != 0 && c.frame - c.last_eval_frame <= 6 && c.frame != c.last_eval_frame)
        r.pair_frame = c.frame;
    c.last_eval_frame = c.frame;
    backdrop_veto_update(r);
}

void gpu_coverage_result(GpuCoverageResult* out) {
    if (out) *out = an.cov.result;
}

void gpu_evidence_get(GpuEvidence* out) {
    if (out) *out = an.ev;
}

const GpuEvidence& gpu_evidence() { return an.ev; }

void gpu_evidence_note_tag(uint32_t frame) { an.ev.last_tag_frame = frame; }

// ---- pre-scan match and grouping ----

const UiCandidate* gpu_prescan_match() {
    int32_t num, den;
    ws_squash_ratio(&num, &den);
    if (num == den || ws_present_native_43() || !ws_auto_ui_squash()) return nullptr;
    const uint32_t src = gpu.gp0_cmd_source_addr;
    if (src == NO_SOURCE) return nullptr;
    const uint32_t key = gpu_packet_key(src);
    const UiCandidate* c = gpu_ot_candidate_find(key);
    if (c == nullptr) return nullptr;
    const int32_t n = command_words(uint8_t(cmd[0] >> 24));
    // The packet may have changed after the pre-scan read it, so length and digest must both
    // agree; otherwise the pre-scan is told and the command counts as unmatched.
    if (c->words == n && c->digest == gpu_packet_digest(cmd, uint32_t(n))) return c;
    gpu_ot_prescan_mismatch(key);
    return nullptr;
}

// Compares six times the centre, so the thirds need no division. On a screen of 320 the bounds are
// 640 and 1280: with width 40, left 10 gives 180 and anchor 0, left 140 gives 960 and anchor 160,
// left 270 gives 1740 and anchor 320. A centre exactly on a bound goes to the middle.
int32_t gpu_thirds_anchor(int32_t left, int32_t width, int32_t screen) {
    const int32_t c = 6 * left + 3 * width;
    if (c < 2 * screen) return 0;
    if (c > 4 * screen) return screen;
    return screen / 2;
}

void gpu_hud_group_anchors(UiGroupEntry* e, int32_t count, int32_t width, bool centre,
                           bool in_place) {
    count = std::clamp(count, 0, int32_t(UI_CANDIDATE_MAX));
    if (centre) {
        for (int32_t i = 0; i < count; i++) {
            e[i].x_anchor = width / 2;
            e[i].index = i;
        }
        return;
    }
    for (int32_t i = 0; i < count; i++) group_parent[i] = i;
    for (int32_t i = 0; i < count; i++) {
        for (int32_t j = i + 1; j < count; j++) {
            const UiGroupEntry &a = e[i], &b = e[j];
            const int32_t gx = gap(a.x, a.x + a.width, b.x, b.x + b.width);
            const int32_t gy = gap(a.y, a.y + a.height, b.y, b.y + b.height);
            // Two elements join when they overlap on one axis and lie at most 4 pixels apart on
            // the other. A box at x 10 to 50, y 10 to 18 and one at x 20 to 30, y 22 to 30 have
            // gaps of -20 and 4 and join; boxes that only meet at a corner do not. Chains of
            // neighbours end up in one group.
            if ((gx < 0 && gy <= 4) || (gy < 0 && gx <= 4)) {
                const int32_t ri = group_root(i), rj = group_root(j);
                if (ri != rj) group_parent[std::max(ri, rj)] = std::min(ri, rj);
            }
        }
    }
    // Group ids in order of first appearance; spans per group.
    static int32_t id_of_root[UI_CANDIDATE_MAX], span_l[UI_CANDIDATE_MAX], span_r[UI_CANDIDATE_MAX];
    std::fill(id_of_root, id_of_root + count, -1);
    int32_t groups = 0;
    for (int32_t i = 0; i < count; i++) {
        const int32_t r = group_root(i);
        if (id_of_root[r] < 0) {
            id_of_root[r] = groups;
            span_l[groups] = e[i].x;
            span_r[groups] = e[i].x + e[i].width;
            groups++;
        }
        const int32_t g = id_of_root[r];
        e[i].index = g;
        span_l[g] = std::min(span_l[g], e[i].x);
        span_r[g] = std::max(span_r[g], e[i].x + e[i].width);
    }
    for (int32_t i = 0; i < count; i++) {
        const int32_t g = e[i].index;
        // Needs its own pass, because a group's span is complete only after every element has been
        // seen.
        e[i].x_anchor = in_place ? (span_l[g] + span_r[g]) / 2
                                 : gpu_thirds_anchor(span_l[g], span_r[g] - span_l[g], width);
    }
}

// ---- lifecycle ----

void gpu_analysis_reset() {
    // The subtraction may wrap at low frame numbers; unsigned distances still come out as 1000,
    // beyond the recency windows used here. Split state, margin key and settings are left alone by
    // this reset.
    const uint32_t long_ago = current_frame() - 1000;
    GpuEvidence& e = an.ev;
    e.last_frame_seen = e.last_shaded_frame = long_ago;
    e.offscreen_marked_frame = e.last_overhang_frame = e.last_tag_frame = long_ago;
    e.shaded_seen = 0;
    e.offscreen_count = e.offscreen_prev_count = 0;
    e.offscreen_frame = -1;
    e.backdrop_veto = 0;
    e.backdrop_eval_frame = e.backdrop_veto_frame = long_ago;
    e.backdrop_last_short = e.backdrop_prev_short = long_ago;
    e.backdrop_evaluations = e.backdrop_short_frames = 0;
    an.cov = Coverage{};
    an.cov.frame = an.cov.last_eval_frame = long_ago;
    gpu_packet_tags_clear_live();
}

void gpu_analysis_power_on() {
    an = Analysis{SPLIT_NONE, {}, {}, 0, -1, -1};
    cfg = Config{};
    gpu_repeat_pass = -1;
    gpu_packet_tags_power_on();
    gpu_ot_prescan_power_on();
    // Has to follow the assignment to an, which leaves frame marks at 0 that would count as recent
    // at low frame numbers.
    gpu_analysis_reset();
}

void gpu_analysis_checkpoint_save() {
    kept = an;
    gpu_packet_tags_checkpoint_save();
    gpu_ot_prescan_checkpoint_save();
}

void gpu_analysis_checkpoint_restore() {
    // The ages and the size they belong to advance at VBlank, not with drawing commands, so the
    // current values are kept; the saved ones would undo any VBlank passed since the save.
    const uint8_t left_age = an.split.left_age, right_age = an.split.right_age;
    const uint16_t last_w = an.split.last_w, last_h = an.split.last_h;
    an = kept;
    an.split.left_age = left_age;
    an.split.right_age = right_age;
    an.split.last_w = last_w;
    an.split.last_h = last_h;
    gpu_packet_tags_checkpoint_restore();
    gpu_ot_prescan_checkpoint_restore();
}
