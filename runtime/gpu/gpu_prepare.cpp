// Per-primitive preparation. The size test and the drawing-area rejection are the console's own
// rules. The widescreen steps act only in the projection (1) and native-wide (2) modes, and the
// precise steps only with precision geometry or projection correction on; otherwise they leave
// the primitive as the console draws it and tell the backend that no precise values apply.
#include "runtime/gpu/gpu_prepare.h"

#include <algorithm>
#include <cmath>

#include "runtime/core/dispatch_trace.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_ot_prescan.h"
#include "runtime/gpu/gpu_packet_tags.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/renderer_hooks.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_gpu.h"
#include "runtime/gte/texcorr.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_gpu.h"

namespace {

// Takes one decoded GP0 primitive, moves or resizes its screen coordinates for the widescreen
// modes, decides whether it is dropped, and hands precise positions and depths to the renderer.
// The functions share the current command through `cmd` and its guest address in
// `gpu.gp0_cmd_source_addr`, which is the key to the tag, HUD and precise-vertex lookups; with no
// known address most of the lookups are skipped. `gpu_primitive_squash` must run before
// `gpu_primitive_hud_shift`, because it leaves a one-shot flag that the shift consumes.
// `gpu_polygon_prepare` comes after the coordinate changes, since it carries them over to the
// precise positions by comparing against the raw command words.
constexpr uint32_t NO_SOURCE = 0xFFFFFFFF;
// Bound once at static initialisation, so the helpers read whichever command the buffer holds at
// the time of the call.
const uint32_t* const cmd = gpu.gp0_cmd_buf;

// Set by the quad squash when a table rule took the quad: the HUD shift leaves it alone.
bool quad_shift_skip = false;

uint8_t opcode() { return uint8_t(cmd[0] >> 24); }

// A length of zero or less becomes 0, so the unsigned word count given to the tag lookups cannot
// wrap to a huge number.
int32_t command_words() {
    const int32_t n = gpu_command_length(opcode());
    return n > 0 ? n : 0;
}

// Command word of polygon vertex k.
int vertex_word(int k) {
    // Bit 4 (shaded) adds a colour word per vertex and bit 2 (textured) a texture word. Opcode
    // 0x34 has both, so its vertices sit at words 1, 4 and 7; opcode 0x20 has neither and uses
    // words 1, 2 and 3.
    const uint8_t op = opcode();
    return 1 + k * (1 + ((op >> 4) & 1) + ((op >> 2) & 1));
}

int32_t view_width() { return ws_base_view_width(); }

int32_t view_height() {
    DisplayGeometry g;
    ws_display_metrics(&g);
    return g.height > 0 ? g.height : 240;
}

// Fills the ratio in either case, but only a true result means it may be used: a zero divisor is
// refused here, so the scaling code divides by `den` without a check.
bool squash_active(int32_t* num, int32_t* den) {
    ws_squash_ratio(num, den);
    return *num != *den && *den != 0 && !ws_present_native_43();
}

int32_t sign_of(int32_t v) { return (v > 0) - (v < 0); }

// The precise record of a clamped vertex confirms it: y agrees and x was pushed to the edge.
bool clamp_confirmed(int word_index) {
    const uint32_t w = cmd[word_index];
    const int32_t x = gpu_vertex_x(w), y = gpu_vertex_y(w);
    int32_t px, py, pz;
    if (!pgxp_lookup_vertex(gpu.gp0_cmd_source_addr + 4u * uint32_t(word_index), w, &px, &py, &pz))
        return false;
    // Precise values are 16.16 fixed point, so the shift leaves the whole pixel.
    if ((py >> 16) != y) return false;
    // 0x3FEFFFF is one step below 1023.0, so the upper edge needs a true x of at least 1023. The
    // lower edge needs one below -1023.0, which rounds down to -1024 or less. Any other x must
    // match to the whole pixel.
    if (x == 1023) return px > 0x3FEFFFF;
    if (x == -1024) return px < -0x3FF0000;
    return (px >> 16) == x;
}

// Squash about anchor ax of every x (and y about ay by ky when proportional).
void scale_xs(int32_t* x, int count, int32_t ax, int32_t num, int32_t den) {
    for (int i = 0; i < count; i++) x[i] = gpu_scale_about(x[i], ax, num, den);
}

int32_t scale_f(int32_t v, int32_t anchor, double f) {
    return anchor + int32_t(std::lround(double(v - anchor) * f));
}

// The proportional UI factor k = sqrt(N * 4/3 / D) when below 1, else 1.
double ui_squash_factor(int32_t num, int32_t den) {
    // The factor drops below 1 only when the ratio is under 3/4: 3/4 gives exactly 1, while 1/2
    // gives sqrt(2/3), about 0.816.
    const double k = std::sqrt(double(num) * 4.0 / 3.0 / double(den));
    return k < 1.0 ? k : 1.0;
}

// Moves the element from the centre of the view to the centre of its left or right half. With a
// width of 320, pass 0 gives 80 - 160 = -80 and a later pass 240 - 160 = +80; a negative pass
// number means no repeat.
int32_t repeat_pass_offset(int32_t w) {
    if (gpu_repeat_pass < 0) return 0;
    return (gpu_repeat_pass ? 3 * w : w) / 4 - w / 2;
}

// Rule 4 of the squash: the pre-scan entry gives the anchors. Returns false when none.
bool prescan_squash(int32_t* x, int32_t* y, int count, int32_t* width, int32_t* height,
                    int32_t num, int32_t den) {
    const UiCandidate* c = gpu_prescan_match();
    if (c == nullptr) return false;
    gpu_ot_prescan_note_transform();
    const int32_t w = view_width(), shift = repeat_pass_offset(w);
    const double k = ws_auto_ui_proportional() ? ui_squash_factor(num, den) : 1.0;
    // Proportional case: both axes shrink, x by the ratio times k and y by k alone, so the x to y
    // proportion is still the squash ratio. At 1/2, x is scaled by about 0.408 and y by 0.816.
    // Without it only x and the width change.
    if (k < 1.0) {
        const double f = double(num) / double(den) * k;
        for (int i = 0; i < count; i++) {
            x[i] = scale_f(x[i], c->x_anchor, f) + shift;
            y[i] = scale_f(y[i], c->y_anchor, k);
        }
        if (width) *width = std::max(1, int32_t(std::lround(*width * f)));
        if (height) *height = std::max(1, int32_t(std::lround(*height * k)));
        return true;
    }
    for (int i = 0; i < count; i++) x[i] = gpu_scale_about(x[i], c->x_anchor, num, den) + shift;
    // Adding half the divisor rounds to nearest: a width of 10 at 3/4 is (30 + 2) / 4 = 8. The
    // floor of 1 keeps a thin element from vanishing.
    if (width) *width = std::max(1, int32_t((int64_t(*width) * num + den / 2) / den));
    return true;
}

// Rule 3: a full-view or large element (world backdrop) is not squashed.
bool covers_view(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t w = view_width(), h = view_height(), o = ws_local_viewport_origin();
    if (x0 <= o && x1 >= o + w && y0 <= 0 && y1 >= h) return true;
    // Both limits are strict: in a 320 by 240 view an element must be wider than 160 and taller
    // than 60 to count as large.
    return x1 - x0 > w / 2 && y1 - y0 > h / 4;
}

// The sprite tag record of the current command; rectangles are also looked up by the word
// before them.
const PacketTagEntry* sprite_tag_record(bool word_before) {
    // The guest address is the lookup key, so without one there is no record to find.
    if (!gpu_source_known()) return nullptr;
    const uint32_t n = uint32_t(command_words()), now = current_frame();
    const uint32_t src = gpu.gp0_cmd_source_addr;
    const PacketTagEntry* r = gpu_packet_memo_entry(GPU_TAG_SPRITE, gpu_packet_key(src), n, now);
    if (r == nullptr && word_before)
        r = gpu_packet_memo_entry(GPU_TAG_SPRITE, gpu_packet_key(src - 4), n, now);
    return r;
}

// Maps x through a sprite tag record: linearly from its interval onto the interval's squashed
// image, or scaled about the record's anchor.
int32_t sprite_tag_map(int32_t x, const PacketTagEntry& r, int32_t num, int32_t den) {
    const int32_t a = gpu_hud_anchor_x(r.sign);
    // An empty or reversed interval has no length to interpolate over and would divide by zero
    // below, so it is scaled about the anchor instead.
    if (r.lo >= r.hi) return gpu_scale_about(x, a, num, den);
    // The interval ends are rounded first and x is placed between them. Equal inputs give equal
    // outputs, so neighbouring sprites that share an edge still share it afterwards. With anchor 0
    // and 3/4, the interval 0 to 100 becomes 0 to 75 and x = 50 lands on 38.
    const int64_t s = gpu_scale_about(r.lo, a, num, den), e = gpu_scale_about(r.hi, a, num, den);
    return int32_t(s + std::llround(double(x - r.lo) * double(e - s) / double(r.hi - r.lo)));
}

// Expects the console's quad order, vertices 0 and 1 on one row and 2 and 3 on the other; a
// rectangle given in another order fails, unlike in `gpu_quad_is_axis_rect`.
bool quad_axis_aligned(const int32_t* x, const int32_t* y) {
    return x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3];
}

}  // namespace

// Integer division truncates toward zero, so half the divisor is added with the sign of the
// distance to make rounding symmetric: at 3/4 about 0, 10 becomes 8 and -10 becomes -8. The anchor
// itself does not move. Products are 64-bit, and `den` must be positive.
int32_t gpu_scale_about(int32_t v, int32_t anchor, int32_t num, int32_t den) {
    const int64_t d = int64_t(v) - anchor;
    const int64_t s = (d > 0) - (d < 0);
    return int32_t(anchor + (d * num + s * den / 2) / den);
}

// Positive selects the right edge of the view, zero its centre and negative its left edge, all
// counted from the local viewport origin.
int32_t gpu_hud_anchor_x(int32_t sign) {
    const int32_t o = ws_local_viewport_origin(), w = view_width();
    if (sign > 0) return o + w;
    if (sign == 0) return o + w / 2;
    return o;
}

bool gpu_quad_is_axis_rect(const int32_t* x, const int32_t* y) {
    int32_t x0 = *std::min_element(x, x + 4), x1 = *std::max_element(x, x + 4);
    int32_t y0 = *std::min_element(y, y + 4), y1 = *std::max_element(y, y + 4);
    if (x0 == x1 || y0 == y1) return false;
    unsigned corners = 0;
    for (int i = 0; i < 4; i++) {
        if ((x[i] != x0 && x[i] != x1) || (y[i] != y0 && y[i] != y1)) return false;
        // Each vertex sets one of four bits, chosen by right or left and bottom or top. Only four
        // different corners give 0xF; a repeated corner leaves a bit clear. Vertex order does not
        // matter.
        corners |= 1u << ((x[i] == x1 ? 1 : 0) | (y[i] == y1 ? 2 : 0));
    }
    return corners == 0xF;
}

// The console does not draw a triangle spanning 1024 or more pixels across or 512 or more down.
// With projection correction on the OpenGL side in native-wide mode, a triangle whose clamped
// vertices are confirmed by their precise records is still drawn (its real extent is known).
int32_t gpu_primitive_span_ok(const int32_t* x, const int32_t* y, int first, int last) {
    // Vertex 1 belongs to both halves of a quad (0, 1, 2 and 2, 1, 3), so only the other two
    // indices are passed in.
    const int i[3] = {first, 1, last};
    int32_t x0 = std::min({x[i[0]], x[i[1]], x[i[2]]}), x1 = std::max({x[i[0]], x[i[1]], x[i[2]]});
    int32_t y0 = std::min({y[i[0]], y[i[1]], y[i[2]]}), y1 = std::max({y[i[0]], y[i[1]], y[i[2]]});
    if (x1 - x0 < 1024 && y1 - y0 < 512) return 0;
    // The exception reads vertex words, so it is limited to the polygon opcodes 0x20 to 0x3F and
    // to a known source address.
    if (!gpu_projection_correction() || !ws_nw_active() || ws_nw_side_extra() <= 0 ||
        renderer_active_type() != 1 || !gpu_source_known() || opcode() < 0x20 ||
        opcode() >= 0x40)
        return 1;
    // One unconfirmed vertex is enough to drop the triangle, and vertices that were not clamped
    // must match their records too.
    for (int k : i)
        if (!clamp_confirmed(vertex_word(k))) return 1;
    return 0;
}

bool gpu_unsquash_scale(int32_t* x, int32_t* y) {
    if (!ws_nw_active() || ws_x_margin() <= 0 || !gpu_source_known()) return false;
    const PacketTagEntry* e = gpu_packet_memo_entry(
        GPU_TAG_UNSQUASH, gpu_packet_key(gpu.gp0_cmd_source_addr), uint32_t(command_words()),
        current_frame());
    // Written as a negated range test so that a NaN factor is refused as well. On false the
    // vertices are unchanged and the caller goes on with the other rules.
    if (e == nullptr || !(e->value >= 1.0f && e->value <= 64.0f)) return false;
    const double f = e->value, w = view_width(), h = view_height();
    for (int i = 0; i < 4; i++) {
        // Scales about the view centre: in a view 320 wide with a factor of 2, x = 200 becomes
        // (200 - 160) * 2 + 160 = 240.
        x[i] = int32_t(std::llround((x[i] - w / 2) * f + w / 2));
        y[i] = int32_t(std::llround((y[i] - h / 2) * f + h / 2));
    }
    return true;
}

void gpu_backdrop_edge_stretch(int32_t* x, const int32_t* y) {
    const int32_t e = ws_nw_side_extra();
    if (!gpu_backdrop_edge_stretch_on() || !ws_nw_active() || e < 1) return;
    // HUD elements and tagged sprites have their own placement, and stretching them here would
    // distort them.
    if (gpu_hud_memo_lookup(nullptr) || gpu_command_sprite_tagged()) return;
    const int32_t b = ws_local_viewport_origin(), w = view_width();
    const int32_t x0 = *std::min_element(x, x + 4), x1 = *std::max_element(x, x + 4);
    const int32_t y0 = *std::min_element(y, y + 4), y1 = *std::max_element(y, y + 4);
    // The quad must come within 24 pixels of both side edges of the view and be at least 64 pixels
    // tall.
    if (x0 > b + 24 || x1 < b + w - 24 || y1 - y0 <= 63) return;
    for (int i = 0; i < 4; i++) {
        // Every vertex must lie within 24 pixels of a side of the bounding box on both axes, so
        // slightly uneven rectangles pass and slanted shapes do not.
        if (std::min(x[i] - x0, x1 - x[i]) > 24 || std::min(y[i] - y0, y1 - y[i]) > 24) return;
    }
    // The view edges land on the widened edges: with a width of 320 and 53 extra pixels a side, 0
    // goes to -53 and 320 to 373.
    for (int i = 0; i < 4; i++) x[i] = gpu_scale_about(x[i], b + w / 2, w + 2 * e, w);
}

int32_t gpu_sprite_tiles_draw(int32_t x, int32_t y, int32_t w, int32_t h, int page) {
    int32_t num, den;
    // Nothing has been sent to the renderer at any of the early exits, so the caller can still
    // draw the rectangle the ordinary way.
    if (ws_mode() != 1 || !squash_active(&num, &den)) return -1;
    const PacketTagEntry* r = sprite_tag_record(true);
    if (r == nullptr || r->tile_w <= 0 || w <= 0 || h <= 0) return -1;
    int32_t u = int32_t(cmd[2] & 0xFF);
    const int32_t v = int32_t((cmd[2] >> 8) & 0xFF);
    const int cx = int(((cmd[2] >> 16) & 0x3F) * 16), cy = int((cmd[2] >> 22) & 0x1FF);
    // Steps back to texel column 0 so that the row repeats whole tiles while the texture stays in
    // place: x = 100 with u = 16 becomes x = 84 with u = 0, and texel 16 is still at 100.
    if (r->texel_w > 0) {
        x -= u;
        u = 0;
    }
    // The visible view, mapped back through the inverse squash about the record's anchor.
    const int32_t t = r->tile_w, a = gpu_hud_anchor_x(r->sign);
    const int32_t o = ws_local_viewport_origin(), vw = view_width();
    // After the squash more of the row fits on screen, so the range to cover is wider than the
    // view. For a view from 0 to 320, anchor 160 and 3/4, it runs from about -53.3 to 373.3.
    const double back_l = a + double(o - a) * den / num, back_r = a + double(o + vw - a) * den / num;
    // Rounding outwards includes the partly visible end tiles. With that range, x = 0 and tiles of
    // 64, k runs from -1 up to but not including 6.
    const int64_t k0 = int64_t(std::floor((back_l - x) / t)), k1 = int64_t(std::ceil((back_r - x) / t));
    if (k1 - k0 > 128) return r->texel_w > 0 ? r->texel_w : -1;
    renderer_set_modulation_color(int(cmd[0] & 0xFF), int((cmd[0] >> 8) & 0xFF),
                                  int((cmd[0] >> 16) & 0xFF), int((cmd[0] >> 24) & 1));
    renderer_set_blend(int((cmd[0] >> 25) & 1), int(gpu.semi_transparency));
    const int32_t e = gpu_native_wide_extra();
    // The drawing area's right edge is inclusive, while the limit used for clipping is exclusive,
    // hence the extra 1.
    const int32_t lim_l = gpu.draw_area_left - e, lim_r = gpu.draw_area_right + e + 1;
    for (int64_t k = k0; k < k1; k++) {
        const int32_t left = x + int32_t(k) * t;
        const int32_t l = gpu_scale_about(left, a, num, den) + gpu.draw_offset_x;
        // The right edge goes through the same rounding as the next tile's left edge, so tiles
        // meet without gaps or overlaps. Their widths may therefore differ by a pixel, and a tile
        // squashed to nothing is skipped, which also keeps the division below from dividing by
        // zero.
        const int32_t rr = gpu_scale_about(left + t, a, num, den) + gpu.draw_offset_x;
        if (rr <= l) continue;
        // Clip to the widened drawing area; the texel span shrinks with it.
        const int32_t cl = std::max(l, lim_l), cr = std::min(rr, lim_r);
        if (cr <= cl) continue;
        // Converts clipped pixels back to texels: a 64-texel tile squashed to 48 pixels that loses
        // 12 on the left starts at 12 * 64 / 48 = 16.
        const int32_t u0 = u + (cl - l) * t / (rr - l), u1 = u + (cr - l) * t / (rr - l);
        renderer_draw_rect_textured_ex(cl, y + gpu.draw_offset_y, cr - cl, h, u0, v, u1, v + h, cx, cy,
                                       page);
    }
    return 0;
}

void gpu_primitive_squash(int32_t* x, int32_t* y, int count) {
    // Cleared before any exit, so a mark left by an earlier quad cannot suppress the HUD shift of
    // this primitive.
    quad_shift_skip = false;
    if (ws_mode() == 0) return;
    const bool quad = count == 4;
    if (quad) {
        if (gpu_unsquash_scale(x, y)) {
            quad_shift_skip = true;
            return;
        }
        // Opcodes 0x28 to 0x2B are flat untextured quads. One listed in the backdrop table keeps
        // its coordinates and is also exempt from the HUD shift.
        if ((opcode() & 0xFC) == 0x28 && gpu_current_in_table(GPU_TAG_FLAT_BACKDROP, 5)) {
            quad_shift_skip = true;
            return;
        }
    }
    int32_t num, den;
    if (squash_active(&num, &den)) {
        if (quad && ws_mode() == 1) {
            // A sprite tag record outranks the HUD memo and the pre-scan, so its quad is mapped
            // once and leaves at once.
            if (const PacketTagEntry* r = sprite_tag_record(false)) {
                for (int i = 0; i < 4; i++) x[i] = sprite_tag_map(x[i], *r, num, den);
                return;
            }
        }
        int8_t s = 0;
        const bool hud = gpu_hud_memo_lookup(&s) == 1;
        // In native-wide mode HUD elements keep their size, because `gpu_primitive_hud_shift`
        // moves them to the wider edges instead.
        if (hud && !ws_nw_active()) {
            scale_xs(x, count, gpu_hud_anchor_x(s), num, den);
        } else if (!hud && !gpu_command_sprite_tagged()) {
            const int32_t x0 = *std::min_element(x, x + count), x1 = *std::max_element(x, x + count);
            const int32_t y0 = *std::min_element(y, y + count), y1 = *std::max_element(y, y + count);
            // Only an axis-aligned quad can be exempted as a backdrop; a triangle or slanted quad
            // of the same size still goes to the pre-scan.
            if (!(quad && quad_axis_aligned(x, y) && covers_view(x0, y0, x1, y1)))
                prescan_squash(x, y, count, nullptr, nullptr, num, den);
        }
    }
    if (quad) gpu_backdrop_edge_stretch(x, y);
}

void gpu_primitive_hud_shift(int32_t* x, int count) {
    // Consumes the mark, so it holds for one primitive only.
    if (quad_shift_skip && count == 4) {
        quad_shift_skip = false;
        return;
    }
    quad_shift_skip = false;
    if (!ws_nw_active()) return;
    int8_t s = 0;
    int32_t shift;
    if (gpu_hud_memo_lookup(&s) == 1) {
        shift = s * ws_nw_side_extra();
    } else {
        if (ws_sprite_tag_mode()) return;
        const int32_t x0 = *std::min_element(x, x + count), x1 = *std::max_element(x, x + count);
        // The bounding box is judged as a rectangle and the one result is added to every vertex,
        // so the shape is not distorted.
        shift = gpu_rect_hud_shift(x0, x1 - x0);
    }
    for (int i = 0; i < count; i++) x[i] += shift;
}

int32_t gpu_rect_hud_shift(int32_t x, int32_t width) {
    const int32_t e = ws_nw_side_extra();
    if (!ws_nw_active() || e <= 0 || gpu_wide_coordinate_packet()) return 0;
    const uint32_t src = gpu.gp0_cmd_source_addr;
    int8_t side = 0;
    // The order sets the priority: a side tagged on the word before the packet wins, then the HUD
    // memo, and only then the position on screen.
    if (src != NO_SOURCE && gpu_tag_source_find(gpu_packet_key(src - 4), &side, nullptr) && side != 0)
        return side * e;
    int8_t s = 0;
    if (gpu_hud_memo_lookup(&s) == 1) return sign_of(s) * e;
    if (!gpu_in_hud_packet_range(src) && !gpu_hud_shift_default()) return 0;
    if (ws_sprite_tag_mode() && !gpu_tag_rects() && gpu_command_sprite_tagged()) return 0;
    const int32_t w = view_width();
    // This is six times the distance from the view's left edge to the rectangle's centre, which
    // tests thirds without fractions: below 2w is the left third, above 4w the right. With w =
    // 320, x = 80 and width 16 give 528, under 640, so the shift is to the left.
    const int32_t c = 6 * x + 3 * width - 6 * ws_local_viewport_origin();
    if (c < 2 * w) return -e;
    if (c > 4 * w) return e;
    return 0;
}

int32_t gpu_rect_squash(int32_t* x, int32_t* y, int32_t width, int32_t height) {
    int32_t num, den;
    if (ws_mode() == 0 || !squash_active(&num, &den)) return width;
    if (const PacketTagEntry* r = sprite_tag_record(true)) {
        // The right edge is mapped before `*x` is overwritten, and the width is the difference of
        // the mapped edges, so touching rectangles stay touching. The result is at least 1.
        const int32_t right = sprite_tag_map(*x + width, *r, num, den);
        *x = sprite_tag_map(*x, *r, num, den);
        return std::max(1, right - *x);
    }
    int8_t s = 0;
    if (gpu_hud_memo_lookup(&s) == 1) {
        // Native-wide mode places HUD rectangles by shifting them, so the size stays as it is.
        if (ws_nw_active()) return width;
        const int32_t a = gpu_hud_anchor_x(s);
        const int32_t right = gpu_scale_about(*x + width, a, num, den);
        *x = gpu_scale_about(*x, a, num, den);
        return std::max(1, right - *x);
    }
    if (covers_view(*x, *y, *x + width, *y + height)) return width;
    int32_t xs[1] = {*x}, ys[1] = {*y}, w = width, h = height;
    if (prescan_squash(xs, ys, 1, &w, &h, num, den)) {
        *x = xs[0];
        *y = ys[0];
        return w;
    }
    if (ws_thirds()) {
        const int32_t o = ws_local_viewport_origin();
        // The thirds helper works relative to the view, so the origin is taken off for the call
        // and added back to the anchor.
        const int32_t a = o + gpu_thirds_anchor(*x - o, width, view_width());
        const int32_t right = gpu_scale_about(*x + width, a, num, den);
        *x = gpu_scale_about(*x, a, num, den);
        return std::max(1, right - *x);
    }
    return width;
}

// A primitive wholly outside the drawing area is dropped (limits widened in native-wide mode).
int32_t gpu_primitive_clip_reject(const int32_t* x, const int32_t* y, int count) {
    int32_t x0 = *std::min_element(x, x + count), x1 = *std::max_element(x, x + count);
    int32_t y0 = *std::min_element(y, y + count), y1 = *std::max_element(y, y + count);
    int32_t left = gpu.draw_area_left, right = gpu.draw_area_right;
    const int32_t e = gpu_native_wide_extra();
    if (e > 0) {
        const int32_t u = gpu_command_view_shift(), w = view_width();
        // The view shift widens only the side it could bring into sight: a positive one extends
        // the left limit, a negative one the right. With a drawing area and view of 0 to 319, 53
        // extra pixels and no shift, the limits are -53 and 372.
        left = std::min(left, gpu.draw_area_left - e - std::max(u, 0));
        right = std::max(right, gpu.draw_area_left + w + e - 1 - std::min(u, 0));
    }
    // The limits are inclusive, so a primitive that only touches an edge is kept.
    return (y0 > gpu.draw_area_bottom || y1 < gpu.draw_area_top || x1 < left || x0 > right) ? 1 : 0;
}

int32_t gpu_native_wide_extra() {
    if (!ws_nw_active()) return 0;
    const int32_t e = ws_nw_side_extra();
    // Widening applies when the drawing area starts at a display buffer's x or overlaps the local
    // viewport's columns. Any other target, such as an off-screen one, gets 0, so drawing there
    // does not spill sideways into neighbouring VRAM.
    for (uint32_t i = 0; i < display_buffer_count; i++)
        if (int32_t(display_buffer_x[i]) == gpu.draw_area_left) return e;
    int32_t left, half;
    if (ws_local_viewport_layout(&left, &half, nullptr, nullptr) &&
        gpu.draw_area_right >= left && gpu.draw_area_left < left + half)
        return e;
    return 0;
}

void gpu_rect_widen_full(int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    if (!ws_nw_active()) return;
    const int32_t left = ws_local_viewport_origin(), e = ws_nw_side_extra();
    // Only a rectangle covering the whole view grows: x = 0 and width 320 become -53 and 426 with
    // 53 extra pixels a side. The vertical extent is unchanged.
    if (*x <= left && *y <= 0 && *x + *width >= left + view_width() && *y + *height >= view_height()) {
        *x -= e;
        *width += 2 * e;
    }
}

void gpu_polygon_precise_depth(int i0, int i1, int i2) {
    // Switched off first so that every early return leaves no depth from the previous triangle.
    // Each attempt then ends in exactly one of the other counters.
    renderer_set_precise_depth(0, 0.0f, 0.0f, 0.0f);
    gpu_texcorr.attempts++;
    if (!gpu_texture_correction()) {
        gpu_texcorr.no_correction++;
        return;
    }
    const uint32_t src = gpu.gp0_cmd_source_addr;
    if (!gpu_source_known()) {
        gpu_texcorr.no_source++;
        return;
    }
    const int idx[3] = {i0, i1, i2};
    float w[3];
    float most = 0.0f;
    for (int k = 0; k < 3; k++) {
        int32_t px, py, pz;
        // All three vertices need a record with a nonzero depth; the zero test also protects the
        // reciprocal below.
        if (!pgxp_lookup_vertex(src + 4u * uint32_t(idx[k]), cmd[idx[k]], &px, &py, &pz) ||
            uint16_t(pz) == 0) {
            gpu_texcorr.no_depth++;
            return;
        }
        w[k] = 1.0f / float(uint16_t(pz));
        most = std::max(most, w[k]);
    }
    // Dividing by the largest reciprocal gives the nearest vertex 1 and keeps the ratios: depths
    // 100, 200 and 400 become 1, 0.5 and 0.25.
    renderer_set_precise_depth(1, w[0] / most, w[1] / most, w[2] / most);
    gpu_texcorr.armed++;
}

namespace {

// Frame generation captures the camera of the view that produced a triangle: the grid records
// of its three vertices, choosing between two candidates the one from the same GTE command as
// another vertex's record.
void capture_view(const int* idx, const int32_t* x, const int32_t* y) {
    TexcorrRecord rec[3][2];
    int32_t n[3];
    for (int k = 0; k < 3; k++) {
        // The count is capped at the two slots in `rec`, and a vertex with no record abandons the
        // capture, since the view needs all three.
        n[k] = std::min(texcorr_grid_lookup(cmd[idx[k]], rec[k]), 2);
        if (n[k] <= 0) return;
    }
    TexcorrRecord chosen[3];
    for (int k = 0; k < 3; k++) {
        int pick = 0;
        if (n[k] == 2) {
            for (int c = 0; c < 2 && pick == 0; c++)
                for (int j = 0; j < 3; j++)
                    if (j != k && (rec[j][0].batch == rec[k][c].batch ||
                                   (n[j] == 2 && rec[j][1].batch == rec[k][c].batch))) {
                        pick = c;
                        break;
                    }
        }
        chosen[k] = rec[k][pick];
    }
    gpu_framegen_capture_view(chosen, x, y);
}

}  // namespace

void gpu_polygon_prepare(int i0, int i1, int i2, const int32_t* x, const int32_t* y) {
    const int idx[3] = {i0, i1, i2};
    const bool projection = gpu_projection_correction() != 0;
    if (renderer_active_type() == 1) {
        int32_t dx[3], dy[3];
        for (int k = 0; k < 3; k++) {
            // The size is taken from the raw command words, before any widescreen adjustment, with
            // the same limits as `gpu_primitive_span_ok`.
            dx[k] = gpu_vertex_x(cmd[idx[k]]);
            dy[k] = gpu_vertex_y(cmd[idx[k]]);
        }
        const bool huge = *std::max_element(dx, dx + 3) - *std::min_element(dx, dx + 3) >= 1024 ||
                          *std::max_element(dy, dy + 3) - *std::min_element(dy, dy + 3) >= 512;
        gpu_framegen_note_huge_triangle(huge && projection && ws_nw_active() ? 1 : 0);
        const bool framegen = gpu_framegen_enabled() != 0;
        // The grid follows the frame generation switch and is touched only when the two differ.
        // This has to happen before the capture below, which depends on it.
        if (framegen != texcorr_grid_enabled()) texcorr_grid_enable(framegen);
    }
    if (texcorr_grid_enabled()) capture_view(idx, x, y);
    // Turns precise depth off for this triangle, so `gpu_polygon_precise_depth` has an effect only
    // when called afterwards.
    renderer_set_precise_depth(0, 0.0f, 0.0f, 0.0f);
    const bool gl_depth = gpu_gl_wants_precise_depth() != 0;
    if (gl_depth) renderer_set_precise_aux(0, 0.0f, 0.0f, 0.0f);
    const bool geometry = geometry_correction_enabled();
    if (!geometry && !projection) {
        renderer_set_precise_xy(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const uint32_t src = gpu.gp0_cmd_source_addr;
    const bool clamp_fix = projection && ws_nw_active() && ws_nw_side_extra() > 0;
    int32_t px[3], py[3], pz[3] = {0, 0, 0};
    int precise = 0;
    for (int k = 0; k < 3; k++) {
        const uint32_t word = cmd[idx[k]];
        const int32_t dx = gpu_vertex_x(word), dy = gpu_vertex_y(word);
        const uint32_t at = gpu_source_known() ? src + 4u * uint32_t(idx[k]) : NO_SOURCE;
        int32_t vx = 0, vy = 0, vz = 0;
        bool found = geometry && pgxp_vertex_for_packet(at, word, dx, dy, &vx, &vy, &vz) != 0;
        // A vertex pinned to the range edge has lost its true x. If the record at its address
        // agrees in y and confirms the overshoot, the true x replaces the pinned one; y and depth
        // come from that record only when the geometry lookup found nothing.
        if (clamp_fix && (dx == -1024 || dx == 1023) && at != NO_SOURCE) {
            int32_t lx, ly, lz;
            if (pgxp_lookup_vertex(at, word, &lx, &ly, &lz) && (ly >> 16) == dy &&
                (dx == 1023 ? lx > 0x3FEFFFF : lx < -0x3FF0000)) {
                if (!found) {
                    vy = ly;
                    vz = lz;
                }
                vx = lx;
                found = true;
                gpu_projected_vertex_count++;
            }
        }
        // Without a record the adjusted integer position is used in 16.16 form, and the depth
        // stays 0, which keeps the depth values off for the whole triangle.
        if (!found) {
            px[k] = x[k] * 65536;
            py[k] = y[k] * 65536;
            continue;
        }
        precise++;
        pz[k] = vz;
        // Move the precise position by the adjustment and offset the integer vertex received.
        px[k] = vx + (x[k] - dx) * 65536;
        // The fraction survives the move: a raw y of 100, adjusted to 105, with a precise value of
        // 100.25 ends at 105.25.
        py[k] = vy + (y[k] - dy) * 65536;
    }
    if (geometry) {
        pgxp_count_triangle(precise);
        pgxp_tri_ring_push(PgxpTriRecord{current_frame(), src, opcode(), {px[0], px[1], px[2]},
                                         {py[0], py[1], py[2]}});
    }
    const bool depths = gl_depth && pz[0] != 0 && pz[1] != 0 && pz[2] != 0;
    // One precise vertex is enough to send positions, as the others already hold their integer
    // values. Depths are sent only when all three are nonzero, and the other branch clears what
    // the last triangle left.
    if (precise > 0 || depths) {
        renderer_set_precise_xy(1, px[0], py[0], px[1], py[1], px[2], py[2]);
        if (depths) renderer_set_precise_aux(1, float(pz[0]), float(pz[1]), float(pz[2]));
    } else {
        renderer_set_precise_xy(0, 0, 0, 0, 0, 0, 0);
    }
}

// A textured polygon with a clamped vertex goes to the GL side, which draws it from the float
// projected vertices of its words instead of the clamped integers.
int32_t gpu_projected_oversize_submit() {
    if (!pgxp_float_projection() || !gpu_projection_correction() || !ws_nw_active() ||
        ws_nw_side_extra() <= 0 || renderer_active_type() != 1 || !gpu_gl_native_wide_active() ||
        !gpu_source_known())
        return 0;
    const uint8_t op = opcode();
    if (op < 0x20 || op >= 0x40 || !(op & 0x04)) return 0;
    const bool shaded = (op & 0x10) != 0;
    const int count = (op & 0x08) ? 4 : 3;
    const uint32_t src = gpu.gp0_cmd_source_addr;
    ProjectedVertex v[4];
    bool clamped = false;
    for (int k = 0; k < count; k++) {
        const int wi = vertex_word(k);
        float f[4];
        // A vertex without a float record returns the whole polygon to the ordinary path. The
        // texture page state is not changed until after the last such exit.
        if (!pgxp_lookup_float_vertex(src + 4u * uint32_t(wi), cmd[wi], f)) return 0;
        // In shaded polygons the colour word comes just before the vertex word; for vertex 0 that
        // is the command word itself.
        const uint32_t colour = shaded ? cmd[wi - 1] : cmd[0];
        // Position is multiplied by the same factor that is passed as the third component, so
        // dividing by it gives the screen position back. The drawing offset has to be added before
        // the multiplication.
        v[k] = ProjectedVertex{(f[0] + float(gpu.draw_offset_x)) * f[3],
                               (f[1] + float(gpu.draw_offset_y)) * f[3],
                               f[3],
                               float(cmd[wi + 1] & 0xFF),
                               float((cmd[wi + 1] >> 8) & 0xFF),
                               float(colour & 0xFF) / 255.0f,
                               float((colour >> 8) & 0xFF) / 255.0f,
                               float((colour >> 16) & 0xFF) / 255.0f};
        const int32_t ix = gpu_vertex_x(cmd[wi]), iy = gpu_vertex_y(cmd[wi]);
        // Behind the near plane, or pinned to the edge of the coordinate range.
        if (f[2] < 0.0f || ix == -1024 || ix == 1023 || iy == -1024 || iy == 1023) clamped = true;
    }
    if (!clamped) return 0;
    // The texture page is in the upper half of the second vertex's texture word. Its fields are
    // also written to the GPU state, where they stay in force for later commands.
    const int page = int((cmd[vertex_word(1) + 1] >> 16) & 0x1FF);
    gpu.texpage_x = uint32_t(page) & 0xF;
    gpu.texpage_y = (uint32_t(page) >> 4) & 1;
    gpu.semi_transparency = (uint32_t(page) >> 5) & 3;
    gpu.texpage_colors = (uint32_t(page) >> 7) & 3;
    const int cx = int(((cmd[2] >> 16) & 0x3F) * 16), cy = int((cmd[2] >> 22) & 0x1FF);
    // -1 stands for opaque; otherwise this is the blend mode just read from the texture page.
    const int blend = (cmd[0] >> 25) & 1 ? int(gpu.semi_transparency) : -1;
    const int raw = int((cmd[0] >> 24) & 1);
    gpu_projected_oversize(v, page, cx, cy, blend, raw, gpu_texture_correction());
    if (count == 4) {
        // The second half runs 2, 1, 3, sharing the edge between 1 and 2 and keeping the winding
        // of the first half.
        const ProjectedVertex second[3] = {v[2], v[1], v[3]};
        gpu_projected_oversize(second, page, cx, cy, blend, raw, gpu_texture_correction());
    }
    return 1;
}

// Scales the tangent, not the angle, to match a half-width of 160 grown by `extra`. An angle of
// 512 (45 degrees) with an extra of 160 has its tangent doubled and becomes 722. Positive angles
// stop at 1023, short of the quarter turn at 1024 where the tangent has no finite value; 0 stays
// 0.
int32_t ws_widen_angle(int32_t a, int32_t extra) {
    if (extra <= 0) return a;
    if (a == 0) return 0;
    if (a > 1023) return 1023;
    const double two_pi = 2.0 * M_PI;
    const double r = std::atan(std::tan(a * two_pi / 4096.0) * (extra + 160) / 160.0);
    const long v = std::lround(r * 4096.0 / two_pi);
    return int32_t(std::clamp<long>(v, 1, 1023));
}

int32_t ws_aspect_cone_visible(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f,
                               int32_t g, int32_t extra) {
    // `g` over 1024 is used as a cosine below, so it must lie strictly between 0 and 1 for the
    // square root and the division to be defined.
    if (!(g > 0 && g < 1024) || extra < 0) return 0;
    const double r = std::hypot(double(d), double(e));
    if (r < 1.0) return 0;
    // Projects (a, b, c) onto the direction (d, e, f), whose unit length is 4096. Zero or less
    // means the point is not in front.
    double v = (double(c) * f + double(b) * e + double(a) * d) / 4096.0;
    if (v <= 0) return 0;
    const double t = g / 1024.0;
    // The square root is the tangent belonging to cosine t, so v turns from the distance ahead
    // into the cone's radius there. With g = 724 the tangent is about 1, and a distance of 1000
    // gives a radius of about 1000.
    v *= std::sqrt((1.0 - t * t) / (t * t));
    if (std::fabs((double(f) * e * b + double(d) * f * a - r * r * c) / (4096.0 * r)) > v) return 0;
    // Only the sideways limit is widened; the test before it uses the plain radius. An extra of 53
    // raises a radius of 1000 to about 1331.
    return std::fabs((double(a) * e - double(b) * d) / r) <= (extra + 160) / 160.0 * v ? 1 : 0;
}
