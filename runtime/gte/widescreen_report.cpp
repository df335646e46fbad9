// Widescreen state report, view layout and the background-layer check.
#include "runtime/gte/widescreen_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "runtime/core/host_frame.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_ot_prescan.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_cull.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"
#include "runtime/gte/ws_hud_class.h"

namespace {
// Reports the widescreen engine's state and checks the background layers' tile rings, without
// writing to guest memory. One path collects settings, GPU evidence and cull counters into a
// snapshot record, and another prints the UI pre-scan's results as JSON text. The layer check
// reads scroll positions and maps through the peek helpers, then compares the tiles that the map
// calls for with those in each layer's ring. It depends on the layout record held in R, which a
// setter can replace and a reset restores.
constexpr WsBg2dLayers DEFAULT_LAYOUT = {0x800971F8, 0x800A21B8, 0x800CD338, 0x8008EC10, 64, 3, 84, 1000};
constexpr int32_t REFILL_COLUMNS = 21;

struct ReportState {
    WsBg2dLayers layout;
    bool parent_offsets;
    int32_t freshfix;
};
ReportState R = {DEFAULT_LAYOUT, true, 1};

// Peeks of guest memory: RAM and scratchpad only, 0 elsewhere.
uint32_t peek_word(uint32_t addr) {
    // An unreadable address gives 0, which callers cannot tell from a stored zero; check_column
    // therefore treats a zero map pointer or row length as nothing to compare.
    uint32_t w = 0;
    return ws_guest_word(addr & ~3u, &w) ? w : 0;
}
// Guest memory is little-endian, so the byte at offset 3 of a word sits in bits 24 to 31.
uint32_t peek_u8(uint32_t addr) { return (peek_word(addr) >> (8 * (addr & 3))) & 0xFF; }
uint32_t peek_u16(uint32_t addr) {
    // An even address lies wholly inside one word. An odd one may cross into the next, as at
    // offset 3, so it is built from two single bytes.
    if ((addr & 1) == 0) return (peek_word(addr) >> (8 * (addr & 2))) & 0xFFFF;
    return peek_u8(addr) | peek_u8(addr + 1) << 8;
}
int32_t peek_s16(uint32_t addr) { return int16_t(peek_u16(addr)); }

// One refill column of layer i at (x, y): adds the rows compared and the rows that differ.
void check_column(uint32_t i, int32_t x, int32_t y, int32_t sx, int32_t* rows_out, int32_t* bad_out) {
    const WsBg2dLayers& L = R.layout;
    if (x < 0) return;
    const uint32_t rec = L.layer_base + i * L.layer_struct_stride;
    // Bytes 77 and 78 of the layer record hold the first and last map page of the layer, in units
    // of 256 pixels. Columns left of the first page are not compared.
    const int32_t first = int32_t(peek_u8(rec + 77)), last = int32_t(peek_u8(rec + 78));
    if (x < 256 * first) return;
    int32_t page = x >> 8;
    if (page < first) {
        if (!(256 * (first - 1) < sx)) return;
        page += last - first + 1;
    }
    if (page > last) {
        // Past the last page the column wraps to the first, but only while the scroll position
        // itself is still inside the layer. With pages 0 to 3, sx = 1000 and x = 1040, page 4
        // becomes 4 + 0 - 3 - 1 = 0.
        if (!(sx < 256 * (last + 1))) return;
        page += first - last - 1;
    }
    const uint32_t row_len = peek_u8(L.map_size_addr);
    // The game keeps its current map and tile table pointers in these two scratchpad words. Until
    // both are set and the row length is nonzero there is no source to compare with.
    const uint32_t pages = peek_word(0x1F800004), tiles = peek_word(0x1F800008);
    if (row_len == 0 || pages == 0 || tiles == 0) return;
    // The map holds one byte per 256-pixel page, and each layer's map starts a further stride into
    // the table.
    const uint32_t map = uint32_t(page) + pages + i * peek_u16(L.layer_stride_addr);
    const int32_t yc = y < 0 ? 0 : y;
    uint32_t b = uint32_t(yc) >> 8;
    uint32_t tile = peek_u8(map + b * row_len);
    // The caller starts one tile above the view. When that lies above the map, y is clamped to 0
    // and the column is one row shorter.
    const int32_t rows = y < 0 ? 17 : 18;
    // Two row counters from the same position: r runs within the 16-row page, g within the 32-row
    // ring. For y = 300 the page row b is 1, r is 2 and g is 18.
    uint32_t r = (uint32_t(yc) >> 4) & 15, g = (uint32_t(yc) >> 4) & 31;
    const uint32_t span = L.ring_cols * 16;
    // The caller has checked that ring_cols is a nonzero power of two, so this modulo cannot
    // divide by zero and the mask below is valid. With 64 columns the span is 1024 pixels, and x =
    // 1040 falls in column 1.
    const uint32_t column = uint32_t(x) % span / 16;
    const uint32_t c = column & (L.ring_cols - 1);
    const uint32_t source = tiles + (column & 15) * 2;
    // A layer's ring takes 32 rows of ring_cols two-byte entries, hence 64 bytes per column: 4096
    // bytes at 64 columns.
    const uint32_t ring = L.ring_base + i * L.ring_cols * 64;
    for (int32_t n = 0; n < rows; n++) {
        // A page's tile block is 512 bytes, 16 rows of 16 two-byte entries. Tile 5, row 2, column
        // 1 is read at 2560 + 64 + 2 = 2626 bytes into the table.
        const uint32_t want = peek_u16(source + r * 32 + tile * 512);
        const uint32_t have = peek_u16(ring + (c + L.ring_cols * g) * 2);
        ++*rows_out;
        if (want != have) ++*bad_out;
        // Crossing a page boundary restarts r and fetches the page below from the next map row; g
        // keeps running and wraps on its own at 32.
        if (++r == 16) {
            r = 0;
            tile = peek_u8(map + ++b * row_len);
        }
        g = (g + 1) & 31;
    }
}

// Appends formatted text while it fits; false (and nothing kept) when it does not.
bool append(char* buf, int32_t len, int32_t* pos, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int32_t room = len - *pos;
    const int w = std::vsnprintf(buf + *pos, size_t(room), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it needed without the terminator, so w equal to room is already
    // cut off. Restoring the terminator at the old end removes the partial text. Needs *pos < len
    // on entry, which successful calls preserve.
    if (w < 0 || w >= room) {
        buf[*pos] = 0;
        return false;
    }
    *pos += w;
    return true;
}
}  // namespace

// Writes object members without the enclosing braces and returns the text length. If the header
// does not fit, the buffer is left as an empty string and the result is 0.
int32_t ws_ui_groups_json(char* buf, int32_t len) {
    if (!buf || len <= 0) return 0;
    buf[0] = 0;
    const WidescreenState& w = ws_state;
    OtPrescanStats ot{};
    gpu_ot_prescan_stats(&ot);
    // The view ratio differs from 1:1 only in mode 1, so native wide reports active as 0 here.
    const bool active = w.view_ratio_num != w.view_ratio_den && !ws_present_native_43();
    int32_t pos = 0;
    if (!append(buf, len, &pos,
                "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,"
                "\"join_gap\":24,\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,"
                "\"cap\":%u,\"rank\":%u,\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\","
                "\"backing_panels\":%u,\"enclosed_parts\":%u,\"n\":%u,\"rank_dropped\":[",
                active ? 1 : 0, ws_auto_ui_squash() ? 1 : 0, int32_t(ot.dense),
                ot.rank == UI_RANK_NONE ? -1 : int32_t(ot.rank), ws_local_viewport_left(), ws_base_view_width(),
                ot.rej_opcode, ot.rej_not_axis, ot.rej_degenerate, ot.rej_too_big, ot.rej_cap, ot.rej_rank,
                ot.rej_stale, ot.stale_why[0], ot.stale_why[1], ot.stale_why[2], ot.stale_why[3], ot.stale_why[4],
                ot.stale_addr, ot.backing_panels, ot.enclosed_parts, ot.n))
        return pos;
    const uint32_t dropped = std::min<uint32_t>(ot.dropped_count, 8);
    // Both lists stop early when room runs short, and this one after 8 records, so the lists can
    // hold fewer entries than the printed counts.
    for (uint32_t i = 0; i < dropped && len - pos >= 120; i++) {
        const UiDroppedCandidate& d = ot.dropped[i];
        if (!append(buf, len, &pos, "%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}",
                    i ? "," : "", d.opcode, d.rank, d.x, d.width, d.y, d.height))
            break;
    }
    if (!append(buf, len, &pos, "],\"items\":[")) return pos;
    uint32_t count = 0;
    const UiCandidate* items = gpu_ot_candidates(&count);
    for (uint32_t i = 0; i < count && len - pos >= 220; i++) {
        const UiCandidate& c = items[i];
        const int32_t centre = c.y + c.height / 2;
        // Bands are 24 lines high: y = 100 with height 20 has its centre at 110, band 4. Centres
        // above the screen count as band 0, and the mask wraps band 32 back to 0.
        const uint32_t band = centre < 0 ? 0 : uint32_t(centre / 24) & 31;
        if (!append(buf, len, &pos,
                    "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,"
                    "\"h\":%d,\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
                    i ? "," : "", i, c.opcode, c.tag, uint32_t(c.index), c.x, c.width, c.y, c.height, band,
                    c.opcode < 0x60 ? 1u : 2u, c.x_anchor, c.address))
            break;
    }
    append(buf, len, &pos, "]");
    return pos;
}

void ws_report_reset() { R = ReportState{DEFAULT_LAYOUT, true, 1}; }

void ws_set_bg2d_layout(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                        uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap) {
    // Values are stored unchecked; the ring width is tested later, in ws_freshfix_validate.
    R.layout = WsBg2dLayers{layer_base, ring_base, map_size_addr, layer_stride_addr,
                            ring_cols, layer_count, layer_struct_stride, packet_cap};
}
const WsBg2dLayers& ws_bg2d_layout() { return R.layout; }
int32_t ws_freshfix_enable(int32_t on) { return R.freshfix = on != 0; }
int32_t ws_freshfix_enabled() { return R.freshfix; }
uint32_t ws_freshfix_last_refill_cols() { return 0; }   // the per-frame refill is not configured here

// Runs whether or not the freshfix flag is on. A result of 0 rows means that nothing was compared,
// so a bad count of 0 proves a match only together with a positive row count.
int32_t ws_freshfix_validate(int32_t* bad) {
    const WsBg2dLayers& L = R.layout;
    int32_t rows = 0, wrong = 0;
    // A ring width that is no power of two has no column mask: nothing to compare.
    const bool ring_ok = L.ring_cols != 0 && (L.ring_cols & (L.ring_cols - 1)) == 0;
    for (uint32_t i = 0; ring_ok && i < L.layer_count; i++) {
        const uint32_t rec = L.layer_base + i * L.layer_struct_stride;
        int32_t sx = peek_s16(rec + 10), sy = peek_s16(rec + 14);
        // Read as signed, so 0xFF is -1 and means no parent. An index past the layer count is
        // ignored too. Only the direct parent's scroll is added, not that of its own parent.
        const int32_t p = int8_t(peek_u8(rec + 82));
        if (R.parent_offsets && p >= 0 && uint32_t(p) < L.layer_count) {
            const uint32_t parent = L.layer_base + uint32_t(p) * L.layer_struct_stride;
            sx += peek_s16(parent + 10);
            sy += peek_s16(parent + 14);
        }
        // 21 columns cover 336 pixels, a 320-pixel view plus the tile cut by fine scrolling. A
        // layer thus contributes at most 21 * 18 = 378 rows.
        for (int32_t j = 0; j < REFILL_COLUMNS; j++) check_column(i, sx + 16 * j, sy - 16, sx, &rows, &wrong);
    }
    if (bad) *bad = wrong;
    return rows;
}

void ws_state_snapshot(WidescreenStats* out) {
    if (!out) return;
    // Filled in a zeroed local record and copied out at the end, so fields not set below read as
    // 0.
    WidescreenStats s{};
    const WidescreenState& w = ws_state;
    const bool native = ws_present_native_43();
    s.configured = w.view_ratio_num != w.view_ratio_den;
    s.active = s.configured && !native;
    s.game_mode = ws_game_mode();
    s.present_native_43 = native;
    s.x_margin = ws_x_margin();
    s.activation_margin = ws_activation_margin();
    // The squash is the view ratio inverted: 3:4 for a 16:9 display in mode 1, and 1:1 in the
    // other modes.
    s.squash[0] = w.view_ratio_den;
    s.squash[1] = w.view_ratio_num;
    s.mode = ws_mode();
    s.nw_extra = s.mode == 2 && !native ? 2 * ws_nw_side_extra() : 0;
    s.view_anchor = 0;   // no scroll-follow camera is configured
    WideShift v{};
    ws_view_layout(&v);
    s.view_left = v.view_left, s.view_right = v.view_right, s.view_shift = v.view_shift;
    s.view_padding[0] = v.pad_left, s.view_padding[1] = v.pad_right;
    s.cur_frame = cur_frame;
    s.bg2d_generations = 0;
    const GpuEvidence& e = gpu_evidence();
    s.last_tag_frame = e.last_tag_frame;
    s.last_3d_frame = ws_last_3d_frame();
    s.gte_verts = w.gte_verts;
    s.last_world3d_frame = w.last_world3d_frame;
    s.ovh_prims = e.offscreen_prev_count;
    s.last_ovh_frame = e.last_overhang_frame;
    OtPrescanStats ot{};
    gpu_ot_prescan_stats(&ot);
    s.auto_ui.configured = ws_auto_ui_squash();
    s.auto_ui.in_place = ws_auto_ui_in_place();
    s.auto_ui.dense = ot.dense;
    // The pre-scan's "no rank" marker is reported as -1, as in the JSON text.
    s.auto_ui.ot_rank = ot.rank == UI_RANK_NONE ? -1 : int32_t(ot.rank);
    s.auto_ui.candidates = ot.n;
    s.auto_ui.transforms = ot.transforms;
    const WsConeCounters& cone = ws_aspect_cone_counters();
    s.aspect_cone.calls = cone.calls, s.aspect_cone.identity_43 = cone.identity_43;
    s.aspect_cone.vanilla_keep = cone.vanilla_keep, s.aspect_cone.visible_keep = cone.visible_keep;
    s.aspect_cone.guard_keep = cone.guard_keep, s.aspect_cone.hysteresis_keep = cone.hysteresis_keep;
    s.aspect_cone.outside_reject = cone.outside_reject, s.aspect_cone.queue_reject = cone.queue_reject;
    for (int q = 0; q < 3; q++) s.aspect_cone.queue_highwater[q] = ws_aspect_cone_high_water(q);
    const WsTerrainAngleCounters& t = ws_terrain_angle_counters();
    s.terrain_angle.calls = t.calls, s.terrain_angle.identity_43 = t.identity_43;
    s.terrain_angle.max_vanilla = t.max_vanilla, s.terrain_angle.max_widened = t.max_widened;
    GpuCoverageResult c{};
    gpu_coverage_result(&c);
    s.backdrop.veto = ws_backdrop_veto_holds();
    s.backdrop.eval_frame = e.backdrop_eval_frame;
    s.backdrop.rects = c.rects;
    s.backdrop.full = c.covered;
    s.backdrop.short_ = c.margin_flag;
    s.backdrop.x[0] = c.min_x, s.backdrop.x[1] = c.max_x;
    s.backdrop.reveal = c.extra;
    s.backdrop.canon_pct = c.percent, s.backdrop.left_pct = c.left_percent, s.backdrop.right_pct = c.right_percent;
    s.backdrop.last_short = e.backdrop_last_short;
    s.backdrop.evaluations = e.backdrop_evaluations;
    s.backdrop.short_frames = e.backdrop_short_frames;
    *out = s;
}
