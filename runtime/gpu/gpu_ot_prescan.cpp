// Ordering-table pre-scan. Fixed tables, one frame's worth: built at DMA channel 2 start,
// checked while the walker delivers the list, read while the GPU draws, rebuilt at the next
// start.
#include "runtime/gpu/gpu_ot_prescan.h"

#include <algorithm>
#include <cstring>

#include "runtime/core/arenas.h"
#include "runtime/core/bus.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_packet_tags.h"
#include "runtime/gpu/gpu_prepare.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_gpu.h"

namespace {

// Holds everything one scan produces. The checkpoint and power-on code copies or clears it with
// plain memory calls, so its members must stay trivially copyable.
struct PrescanState {
    OtPacketEntry packets[OT_PACKET_MAX];
    UiCandidate cand[UI_CANDIDATE_MAX];
    uint32_t packet_count;
    uint32_t cand_count;
    OtPrescanStats stats;
    // Sorted indices, rebuilt when their stamp differs from the generation.
    uint16_t packet_order[OT_PACKET_MAX];
    // The order is valid only while both stamp and size match. The generation moves whenever
    // packets are added or dropped.
    uint32_t packet_order_stamp, packet_order_size;
    uint16_t cand_order[UI_CANDIDATE_MAX];
    uint32_t cand_order_stamp, cand_order_size;
    uint32_t check_cursor;   // the packet the walker is at: checks in walk order skip the search
};

PrescanState ps;
// The single checkpoint slot; a new save overwrites the previous one.
PrescanState kept;

// Every read of the list goes through the masked in-RAM offset of the address.
uint32_t list_word(uint32_t address) { return bus_read32(guest_addr_to_ram_offset(address)); }

// Moves bit 10 to the sign bit and back, so 0x7FF gives -1 and 0x400 gives -1024. Higher bits are
// discarded.
int32_t sext11(uint32_t v) { return int32_t(v << 21) >> 21; }
// Takes bits 16 to 26 as a signed value: 0x00F00010 gives y = 240.
int32_t vertex_y(uint32_t w) { return int32_t(w << 5) >> 21; }

// Zero candidates turn the walker's checks off until the next scan, and the new generation
// outdates both sorted orders.
void drop_result() {
    ps.cand_count = 0;
    ps.packet_count = 0;
    ps.stats.generation++;
    ps.stats.rank = UI_RANK_NONE;
    ps.stats.dense = 0;
}

// The reason counts and the last address survive the next scan, while rej_stale starts again from
// 0 there.
void stale(int32_t why, uint32_t address) {
    ps.stats.stale_why[why]++;
    ps.stats.stale_addr = address;
    drop_result();
    ps.stats.rej_stale++;
}

// True for flat and shaded untextured quads (0x28-0x2B, 0x38-0x3B) and for untextured rectangles
// of variable size (0x60-0x63).
bool untextured_box(uint8_t op) { return (op & 0xEC) == 0x28 || (op & 0xFC) == 0x60; }

// Edges may coincide, so a panel exactly as large as the element on it still contains it.
bool contains(const UiCandidate& p, const UiCandidate& m) {
    return p.x <= m.x && p.x + p.width >= m.x + m.width && p.y_box <= m.y_box &&
           p.y_box + p.height_box >= m.y_box + m.height_box;
}

// The comparison is strict: boxes covering 0-10 and 10-20 only touch and do not overlap.
bool overlap_x(const UiCandidate& a, const UiCandidate& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width;
}

// View width V, view left T and display height H (240 when unknown) of the frame.
struct View {
    int32_t v, t, h, display_w;
};

View current_view() {
    DisplayGeometry g;
    ws_display_metrics(&g);
    View view;
    view.v = ws_base_view_width();
    view.t = ws_local_viewport_origin();
    view.h = g.height > 0 ? g.height : 240;
    view.display_w = g.width > 0 ? g.width : 320;
    return view;
}

// Vertex x of a command at address: 16 bits in a marked packet of the wide-coordinate region.
int32_t vertex_x(uint32_t w, bool wide) { return wide ? int32_t(int16_t(w & 0xFFFF)) : sext11(w); }

// Examines one command of the layers after the first empty link; w points at its L words.
// Only polygons and rectangles can become candidates; every other command counts "opcode".
void examine(const uint32_t* w, int32_t len, uint32_t address, uint16_t layer, const View& view,
             int32_t area_left, int32_t area_right) {
    // A full table skips further candidates, but the walk goes on and finish_scan works with those
    // already stored.
    if (ps.cand_count >= UI_CANDIDATE_MAX) {
        ps.stats.rej_cap++;
        return;
    }
    const uint8_t op = uint8_t(w[0] >> 24);
    const bool wide = gpu_wide_coordinate_region_at(address);
    int32_t x0, x1, y0, y1;
    uint8_t not_axis = 0;
    bool textured = (op & 0x04) != 0, polygon = op < 0x40;
    if ((op & 0xE8) == 0x28 || (op & 0xE8) == 0x20) {
        // Words from one vertex to the next: the position, plus a colour when shaded and a texture
        // word when textured. For 0x3C the step is 3, so the positions are words 1, 4, 7 and 10.
        const int32_t s = 1 + ((op >> 4) & 1) + ((op >> 2) & 1);
        const int count = (op & 0x08) ? 4 : 3;
        int32_t vx[4], vy[4];
        for (int i = 0; i < count; i++) {
            vx[i] = vertex_x(w[1 + i * s], wide);
            vy[i] = vertex_y(w[1 + i * s]);
        }
        x0 = *std::min_element(vx, vx + count);
        x1 = *std::max_element(vx, vx + count);
        y0 = *std::min_element(vy, vy + count);
        y1 = *std::max_element(vy, vy + count);
        // A triangle is never an axis-aligned box. It stays a candidate without counting as
        // rej_not_axis, because finish_scan may still accept it as part of a marked element.
        if (count == 3) {
            not_axis = 1;
        } else if (!gpu_quad_is_axis_rect(vx, vy)) {
            not_axis = 1;
            ps.stats.rej_not_axis++;
        }
    } else if (op >= 0x60 && op <= 0x7F) {
        static const int32_t fixed[4] = {0, 1, 8, 16};
        // Bits 3 and 4 choose the size, so 0x68 is 1x1, 0x70 is 8x8 and 0x78 is 16x16. Zero means
        // that the packet carries its own size.
        int32_t width = fixed[(op >> 3) & 3], height = width;
        if (width == 0) {
            // A textured rectangle has its texture word before the size, which moves the size from
            // word 2 to word 3.
            const uint32_t size = w[textured ? 3 : 2];
            width = int32_t(std::min<uint32_t>(size & 0xFFFF, 1023));
            height = int32_t(std::min<uint32_t>(size >> 16, 511));
        }
        if (width == 0 || height == 0) {
            ps.stats.rej_degenerate++;
            return;
        }
        x0 = vertex_x(w[1], wide);
        y0 = vertex_y(w[1]);
        x1 = x0 + width;
        y1 = y0 + height;
    } else {
        ps.stats.rej_opcode++;
        return;
    }
    const int32_t width = x1 - x0, height = y1 - y0;
    // Rejects anything that spans the view to within 1/64 at both sides, even a thin strip, and
    // anything both wide and tall. With a view of 320 by 240 at left 0, that is x0 <= 5 with x1 >=
    // 315, or over 160 wide and over 60 high.
    if ((x0 <= view.t + view.v / 64 && x1 >= view.t + view.v - view.v / 64) ||
        (width > view.v / 2 && height > view.h / 4)) {
        ps.stats.rej_too_big++;
        return;
    }
    uint32_t hash = 0;
    if (textured) {
        // The upper half of word 2 is the palette position; the multiplication spreads its bits
        // over the hash.
        hash = (w[2] >> 16) * 0x9E3779B1u;
        if (polygon) {
            const int32_t s = 1 + ((op >> 4) & 1) + 1;
            // The second vertex's texture word holds the texture page in its upper half. Bits 16
            // to 24 land in bits 11 to 19. For 0x2C the step is 2, so this reads word 4.
            hash ^= (w[1 + s + 1] >> 5) & 0xFF800;
        }
    }
    const int32_t c = y0 + int16_t(height) / 2;
    // Multiplying by 43691 and shifting by 17 divides by 3. A centre at 48 gives 16 and one at 71
    // gives 23, which the mask lowers to 16, so both share a band. Centres above the screen add
    // nothing.
    if (c >= 0) hash ^= uint32_t((int64_t(c) * 43691) >> 17) & 0xF8;   // 24-pixel bands
    // The low bits separate polygons from rectangles that share palette and band.
    uint32_t tag = hash ^ (polygon ? 1u : 2u);
    if (tag == 0) tag = 1;

    UiCandidate& k = ps.cand[ps.cand_count];
    // The table is not cleared between scans, so this removes values left by an earlier candidate
    // in the slot.
    k = UiCandidate{};
    k.tag = tag;
    // Stored relative to the view's left edge; finish_scan adds view.t back when it writes the
    // anchor.
    k.x = x0 - view.t;
    k.width = width;
    k.y = y0;
    k.height = height;
    // Holds the candidate's own position for now; grouping replaces it with the group index.
    k.index = int32_t(ps.cand_count);
    k.address = address;
    k.rank = layer;
    k.y_box = y0;
    k.height_box = height;
    k.opcode = op;
    // Both area edges are inclusive, hence the + 1: 0 to 319 covers 320 pixels.
    k.covers_display = area_right - area_left + 1 >= view.display_w;
    k.not_axis = not_axis;
    k.words = len;
    k.digest = gpu_packet_digest(w, uint32_t(len));
    ps.cand_count++;
}

// Chooses the UI layer's candidates, groups them and gives them anchors.
void finish_scan(uint16_t max_rank, const View& view) {
    const uint32_t n = ps.cand_count;
    if (n == 0) return;
    if (max_rank == UI_RANK_NONE) {
        ps.stats.rej_rank = n;
        ps.cand_count = 0;
        return;
    }
    // The highest layer with any drawing counts as the interface layer, even if its commands were
    // all rejected as candidates.
    const uint16_t g = max_rank;
    // Finds the nearest lower layer with an axis-aligned candidate, where backing panels may lie.
    // With candidates in layers 3, 5 and 9 and g = 9, h becomes 5.
    uint32_t h = UI_RANK_NONE;
    for (uint32_t i = 0; i < n; i++) {
        const UiCandidate& k = ps.cand[i];
        if (!k.not_axis && k.rank < g && (h == UI_RANK_NONE || k.rank > h)) h = k.rank;
    }
    static bool marked[UI_CANDIDATE_MAX];
    for (uint32_t i = 0; i < n; i++) marked[i] = ps.cand[i].rank == g && !ps.cand[i].not_axis;

    if (h != UI_RANK_NONE) {
        const int32_t quarter_v = view.v / 4, quarter_h = view.h / 4;
        // Repeats until a pass marks nothing, because a panel just marked can itself bring in a
        // neighbour. Each further pass needs a new mark, so the loop ends.
        for (bool again = true; again;) {
            again = false;
            for (uint32_t i = 0; i < n; i++) {
                const UiCandidate& p = ps.cand[i];
                if (marked[i] || p.rank != h || p.not_axis) continue;
                const bool box = untextured_box(p.opcode);
                const bool small = p.width <= quarter_v && p.height <= quarter_h;
                bool take = false;
                for (uint32_t j = 0; j < n && !take; j++) {
                    if (!marked[j] || j == i) continue;
                    const UiCandidate& m = ps.cand[j];
                    // An untextured box is taken when it encloses a marked element. Any small
                    // candidate is taken when it shares columns with one and lies close above or
                    // below it.
                    if (box && contains(p, m)) take = true;
                    else if (small && overlap_x(p, m)) {
                        // The larger of the two vertical distances. A panel ending at 96 above an
                        // element starting at 100 has gap 4 and is taken; ending at 95 it is not.
                        const int32_t gap = std::max(m.y_box - (p.y_box + p.height_box),
                                                     p.y_box - (m.y_box + m.height_box));
                        take = gap < 5;   // overlapping rows give a negative gap
                    }
                }
                if (take) {
                    marked[i] = true;
                    ps.stats.backing_panels++;
                    again = true;
                }
            }
        }
    }
    // Parts drawn as triangles or turned quads inside the marked boxes.
    for (uint32_t i = 0; i < n; i++) {
        // The part must fit the union of all marked boxes it overlaps, not one of them. Boxes
        // spanning 0-20 and 20-40 in x accept a part at 15-25 if the rows fit too.
        const UiCandidate& p = ps.cand[i];
        if (p.rank != g || !p.not_axis) continue;
        bool any = false;
        int32_t bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
        for (uint32_t j = 0; j < n; j++) {
            const UiCandidate& m = ps.cand[j];
            // Parts marked earlier in this loop are skipped, so they cannot enlarge the union and
            // the result does not depend on their order.
            if (!marked[j] || m.not_axis) continue;
            if (!overlap_x(p, m) || !(p.y_box < m.y_box + m.height_box && m.y_box < p.y_box + p.height_box))
                continue;
            if (!any) {
                bx0 = m.x, by0 = m.y_box, bx1 = m.x + m.width, by1 = m.y_box + m.height_box;
                any = true;
            } else {
                bx0 = std::min(bx0, m.x);
                by0 = std::min(by0, m.y_box);
                bx1 = std::max(bx1, m.x + m.width);
                by1 = std::max(by1, m.y_box + m.height_box);
            }
        }
        if (any && bx0 <= p.x && by0 <= p.y_box && bx1 >= p.x + p.width &&
            by1 >= p.y_box + p.height_box) {
            marked[i] = true;
            ps.stats.enclosed_parts++;
        }
    }
    // Compaction: marked candidates to the front in order.
    uint32_t kept_n = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (marked[i]) {
            // kept_n never exceeds i, so the copy overwrites only entries already dealt with.
            if (kept_n != i) ps.cand[kept_n] = ps.cand[i];
            kept_n++;
            continue;
        }
        // Keeps the first eight rejected candidates as samples for the statistics.
        if (ps.stats.dropped_count < 8) {
            const UiCandidate& d = ps.cand[i];
            ps.stats.dropped[ps.stats.dropped_count++] =
                UiDroppedCandidate{d.opcode, d.rank, d.x, d.width, d.y, d.height};
        }
    }
    ps.stats.rej_rank = n - kept_n;
    ps.cand_count = kept_n;
    ps.stats.rank = g;

    bool dense = kept_n >= 32 && !ws_gte_game_mode();
    // The ages start at 255, above the limit of 8, so a side left unwritten does not count as a
    // recent split.
    int32_t left_age = 255, right_age = 255;
    gpu_vertical_split_status(nullptr, &left_age, &right_age);
    if (dense && ws_local_viewport_flag() && ws_local_viewport_gate() && left_age <= 8 && right_age <= 8)
        dense = gpu_local_viewport_state_unmatched();
    ps.stats.dense = dense ? 1 : 0;
    if (kept_n == 0) return;

    static UiGroupEntry groups[UI_CANDIDATE_MAX];
    // Copies the leading bytes of each candidate, so UiGroupEntry must keep the same layout as the
    // start of UiCandidate.
    for (uint32_t i = 0; i < kept_n; i++) std::memcpy(&groups[i], &ps.cand[i], sizeof(UiGroupEntry));
    gpu_hud_group_anchors(groups, int32_t(kept_n), view.v, dense, ws_auto_ui_in_place());
    for (uint32_t i = 0; i < kept_n; i++) {
        ps.cand[i].x_anchor = view.t + groups[i].x_anchor;
        ps.cand[i].index = groups[i].index;
    }
    // Vertical anchors: the group's top when its centre is in the upper half, else its bottom.
    static int32_t top[UI_CANDIDATE_MAX], bottom[UI_CANDIDATE_MAX];
    static bool seen[UI_CANDIDATE_MAX];
    // These tables are static and still hold the last scan's groups, so the flags in use are
    // cleared first.
    std::fill(seen, seen + kept_n, false);
    for (uint32_t i = 0; i < kept_n; i++) {
        const UiCandidate& k = ps.cand[i];
        // The group index is used as an array index below; one outside the kept range falls back
        // to group 0.
        const uint32_t gid = uint32_t(k.index) < kept_n ? uint32_t(k.index) : 0;
        if (!seen[gid]) {
            top[gid] = k.y;
            bottom[gid] = k.y + k.height;
            seen[gid] = true;
        } else {
            top[gid] = std::min(top[gid], k.y);
            bottom[gid] = std::max(bottom[gid], k.y + k.height);
        }
    }
    for (uint32_t i = 0; i < kept_n; i++) {
        UiCandidate& k = ps.cand[i];
        const uint32_t gid = uint32_t(k.index) < kept_n ? uint32_t(k.index) : 0;
        // All members share one anchor. With height 240, a group spanning 10-30 gets its top, 10,
        // and one spanning 200-230 gets its bottom, 230.
        k.y_anchor = (top[gid] + bottom[gid]) / 2 < view.h / 2 ? top[gid] : bottom[gid];
    }
    // Split view: elements of full-width drawing straddling the middle are centred in each half.
    if (ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr) && !ws_nw_active() && ws_local_viewport_state_active()) {
        const int32_t b = view.v, centre = view.t + b / 2;
        static bool group_full[UI_CANDIDATE_MAX];
        // Each group starts as full width, and one member drawn in a narrower area rules out the
        // whole group.
        std::fill(group_full, group_full + kept_n, true);
        for (uint32_t i = 0; i < kept_n; i++) {
            const uint32_t gid = uint32_t(ps.cand[i].index) < kept_n ? uint32_t(ps.cand[i].index) : 0;
            if (!ps.cand[i].covers_display) group_full[gid] = false;
        }
        for (uint32_t i = 0; i < kept_n; i++) {
            UiCandidate& k = ps.cand[i];
            const uint32_t gid = uint32_t(k.index) < kept_n ? uint32_t(k.index) : 0;
            // The element must cross the middle, be at most half the view wide and a quarter of
            // its height. With b = 320, x = 120 and width 80 cross 160, so the anchor becomes
            // view.t + 160.
            if (group_full[gid] && k.x < b / 2 && k.x + k.width > b / 2 && k.width <= b / 2 &&
                k.height <= view.h / 4) {
                k.split_centred = 1;
                k.x_anchor = centre;
            }
        }
    }
}

void rebuild_packet_order() {
    if (ps.packet_order_stamp == ps.stats.generation && ps.packet_order_size == ps.packet_count)
        return;
    for (uint32_t i = 0; i < ps.packet_count; i++) ps.packet_order[i] = uint16_t(i);
    // Sorts indices and leaves the packets in walk order, which the cursor search relies on.
    // Stability keeps equal addresses in walk order too.
    std::stable_sort(ps.packet_order, ps.packet_order + ps.packet_count,
                     [](uint16_t a, uint16_t b) { return ps.packets[a].address < ps.packets[b].address; });
    ps.packet_order_stamp = ps.stats.generation;
    ps.packet_order_size = ps.packet_count;
}

// The first recorded packet at address, or null. A finished scan records every node once (a
// list that revisits a node never ends), so the walker's next node is found at the cursor
// without a search.
const OtPacketEntry* packet_at(uint32_t address) {
    // Tries the cursor and the entry after it: a header check normally steps to the next packet,
    // and the packet check that follows finds the same one again.
    for (uint32_t c = ps.check_cursor; c < ps.packet_count && c <= ps.check_cursor + 1; c++) {
        if (ps.packets[c].address == address) {
            ps.check_cursor = c;
            return &ps.packets[c];
        }
    }
    rebuild_packet_order();
    const uint16_t* begin = ps.packet_order;
    const uint16_t* end = begin + ps.packet_count;
    const uint16_t* it = std::lower_bound(
        begin, end, address,
        [](uint16_t i, uint32_t a) { return ps.packets[i].address < a; });
    if (it == end || ps.packets[*it].address != address) return nullptr;
    // Moves the cursor to the packet found, so that later checks are direct again after a jump.
    ps.check_cursor = *it;
    return &ps.packets[*it];
}

}  // namespace

// Walks the list from start ahead of the GPU, recording a digest of each packet and collecting
// candidates by layer. Results are kept only if the walk reaches the end marker.
void gpu_ot_prescan(uint32_t start) {
    ps.stats.generation++;
    ps.check_cursor = 0;
    ps.cand_count = 0;
    ps.packet_count = 0;
    ps.stats.rank = UI_RANK_NONE;
    ps.stats.dense = 0;
    ps.stats.enclosed_parts = ps.stats.backing_panels = 0;
    ps.stats.rej_opcode = ps.stats.rej_not_axis = ps.stats.rej_degenerate = 0;
    ps.stats.rej_too_big = ps.stats.rej_cap = ps.stats.rej_rank = ps.stats.rej_stale = 0;
    ps.stats.dropped_count = 0;

    int32_t num, den;
    ws_squash_ratio(&num, &den);
    // Without interface squashing there is nothing to correct. The tables were emptied above, so
    // the later checks return at once.
    if (!ws_auto_ui_squash() || num == den || ws_present_native_43()) return;

    const View view = current_view();
    uint16_t layer = UI_RANK_NONE, max_rank = UI_RANK_NONE;
    // The list may draw before it sets an area, so the edges start from the GPU's current state.
    int32_t area_left = gpu.draw_area_left, area_right = gpu.draw_area_right;
    uint32_t node = guest_addr_to_ram_offset(start);
    // The word count is the top byte of the header, at most 255, so a packet always fits.
    uint32_t words[256];
    // The cap ends the walk on a list that loops back on itself.
    for (uint32_t walked = 0; walked < OT_WALK_CAP; walked++) {
        const uint32_t header = list_word(node);
        if (ps.packet_count >= OT_PACKET_MAX) {
            ps.stats.rej_cap++;
            break;
        }
        const uint32_t n = header >> 24;
        uint64_t h = GPU_DIGEST_BASIS;
        for (uint32_t i = 0; i < n; i++) {
            words[i] = list_word(node + 4 + 4 * i);
            h = gpu_digest_word(h, words[i]);
        }
        // The exact offset is stored because both checks look packets up by that form of the
        // address.
        ps.packets[ps.packet_count++] =
            OtPacketEntry{guest_addr_to_ram_offset_exact(node), header, n, gpu_digest_finish(h, n)};
        ps.stats.generation++;
        if (n == 0) {
            // An empty link closes a layer. The first one moves the layer on from UI_RANK_NONE,
            // and only from then on are commands examined.
            layer = uint16_t(layer + 1);
        } else {
            for (uint32_t i = 0; i < n;) {
                const uint8_t op = uint8_t(words[i] >> 24);
                const int32_t len = gpu_command_length(op);
                // Stops at a code without a usable length, at an image upload, whose pixel data
                // would be read as commands, or at a command running past the packet. The rest of
                // the packet is ignored but is still part of the digest.
                if (len <= 0 || (op >= 0xA0 && op <= 0xBF) || i + uint32_t(len) > n) break;
                if (op >= 0x20 && op <= 0x7F && layer != UI_RANK_NONE &&
                    (max_rank == UI_RANK_NONE || layer > max_rank))
                    max_rank = layer;
                if (layer != UI_RANK_NONE)
                    examine(&words[i], len, guest_addr_to_ram_offset_exact(node + 4 + 4 * i), layer,
                            view, area_left, area_right);
                // Updated after the examination, so a new edge applies to the commands that
                // follow, also in later packets.
                if (op == 0xE3) area_left = int32_t(words[i] & 0x3FF);
                if (op == 0xE4) area_right = int32_t(words[i] & 0x3FF);
                i += uint32_t(len);
            }
        }
        // Tested after the packet's commands are handled, because the last node can carry drawing
        // too.
        if ((header & 0xFFFFFF) == 0xFFFFFF) {
            finish_scan(max_rank, view);
            return;
        }
        node = guest_addr_to_ram_offset(header & 0xFFFFFF);
    }
    // The walk stopped without reaching the end marker.
    ps.cand_count = 0;
    // A partial list could give the wrong top layer, so nothing from it is kept.
    ps.packet_count = 0;
    ps.stats.generation++;
}

// Compares the header, which holds both length and link, with the one recorded. A mismatch drops
// the whole result, which also silences the remaining checks of this list.
void gpu_ot_header_check(uint32_t node, uint32_t header) {
    if (ps.cand_count == 0) return;
    const uint32_t address = guest_addr_to_ram_offset_exact(node);
    const OtPacketEntry* e = packet_at(address);
    if (e == nullptr) stale(STALE_NOT_FOUND, address);
    else if (e->header != header) stale(STALE_HEADER, address);
}

void gpu_ot_packet_check(uint32_t node, uint32_t words) {
    if (ps.cand_count == 0) return;
    const uint32_t address = guest_addr_to_ram_offset_exact(node);
    const OtPacketEntry* e = packet_at(address);
    if (e == nullptr) return stale(STALE_NOT_FOUND, address);
    if (e->words != words) return stale(STALE_WORDS, address);
    uint64_t h = GPU_DIGEST_BASIS;
    // Reads the words from memory again and must hash them exactly as the scan did, to catch
    // packets rewritten since then.
    for (uint32_t i = 0; i < words; i++) h = gpu_digest_word(h, list_word(node + 4 + 4 * i));
    if (gpu_digest_finish(h, words) != e->digest) stale(STALE_DIGEST, address);
}

// The pointer leads into the fixed table, whose entries the next scan overwrites; only the first
// *count are valid.
const UiCandidate* gpu_ot_candidates(uint32_t* count) {
    if (count) *count = ps.cand_count;
    return ps.cand;
}

const OtPacketEntry* gpu_ot_packets(uint32_t* count) {
    if (count) *count = ps.packet_count;
    return ps.packets;
}

void gpu_ot_prescan_stats(OtPrescanStats* out) {
    if (out == nullptr) return;
    *out = ps.stats;
    // The live counts are filled in here because the scan does not keep them in ps.stats.
    out->n = ps.cand_count;
    out->packets = ps.packet_count;
}

// Finds a candidate by the address of its command. The order is sorted on the first lookup after a
// change, and the candidates themselves do not move.
const UiCandidate* gpu_ot_candidate_find(uint32_t key) {
    if (ps.cand_count == 0) return nullptr;
    if (ps.cand_order_stamp != ps.stats.generation || ps.cand_order_size != ps.cand_count) {
        for (uint32_t i = 0; i < ps.cand_count; i++) ps.cand_order[i] = uint16_t(i);
        std::stable_sort(ps.cand_order, ps.cand_order + ps.cand_count,
                         [](uint16_t a, uint16_t b) { return ps.cand[a].address < ps.cand[b].address; });
        ps.cand_order_stamp = ps.stats.generation;
        ps.cand_order_size = ps.cand_count;
    }
    const uint16_t* begin = ps.cand_order;
    const uint16_t* end = begin + ps.cand_count;
    const uint16_t* it = std::lower_bound(
        begin, end, key, [](uint16_t i, uint32_t a) { return ps.cand[i].address < a; });
    if (it == end || ps.cand[*it].address != key) return nullptr;
    return &ps.cand[*it];
}

// Drops the result when a command no longer matches at draw time. Unlike stale, it leaves rank,
// dense and rej_stale as they were.
void gpu_ot_prescan_mismatch(uint32_t key) {
    ps.stats.stale_why[STALE_CHANGED_AT_DRAW]++;
    ps.stats.stale_addr = key;
    ps.cand_count = 0;
    ps.packet_count = 0;
    ps.stats.generation++;
}

// Also zeroes the transform count, which a new scan leaves running; the stale reasons are kept.
void gpu_ot_prescan_clear() {
    ps.cand_count = 0;
    ps.packet_count = 0;
    ps.stats.rank = UI_RANK_NONE;
    ps.stats.dense = 0;
    ps.stats.transforms = 0;
    ps.stats.generation++;
}

void gpu_ot_prescan_note_transform() { ps.stats.transforms++; }

void gpu_ot_prescan_power_on() {
    std::memset(&ps, 0, sizeof ps);
    // Zero is a real layer number, so the cleared rank must be set to none.
    ps.stats.rank = UI_RANK_NONE;
}

// Copies the sorted orders with their stamps, so after a restore they still agree with the tables.
void gpu_ot_prescan_checkpoint_save() { std::memcpy(&kept, &ps, sizeof ps); }

void gpu_ot_prescan_checkpoint_restore() { std::memcpy(&ps, &kept, sizeof ps); }
