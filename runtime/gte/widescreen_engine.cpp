// Widescreen engine core: configuration, display geometry, the shared X margin and the
// native-wide widths.
#include "runtime/gte/widescreen_engine.h"

#include <algorithm>

#include "runtime/core/memory_map.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_ot_prescan.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_setup.h"
#include "runtime/gte/widescreen_sites.h"
#include "runtime/gte/widescreen_report.h"
#include "runtime/gte/ws_hud_class.h"

// Keeps the single shared widescreen state and combines it with the GPU's display registers into
// the widths and margins that widening code asks for. Setters store into ws_state, and those for
// the aspect and the local viewport also push the view to the renderer. The reduced view ratio is
// worked out once when the aspect is set, while the getters recompute from current registers and
// settings on each call. Mode 1 works through that ratio. Mode 2 works through an extra width per
// side, taken from the split-screen layout when it applies and from the display width otherwise.
WidescreenState ws_state;

namespace {
// Frame ages are unsigned differences, so at frame 0 this mark already reads as 1000 frames old
// instead of as activity in the current frame.
constexpr uint32_t NEVER = uint32_t(-1000);

// Cross-multiplied test for an aspect above 4:3, without division: 16:9 gives 48 > 36, while 4:3
// gives 12 > 12 and is not wider.
bool wider() { return 3 * ws_state.aspect_num > 4 * ws_state.aspect_den; }

// Both screen halves drawn recently and the watched state word allowing it (the GPU keeps both).
bool lv_evidence() { return gpu_split_halves_recent() && gpu_local_viewport_state_matches(); }
}  // namespace

// Reads the word once and compares it with the list. An unreadable address or an empty list
// answers false.
bool ws_guest_word_matches(uint32_t addr, const uint32_t* values, int32_t count) {
    uint32_t w = 0;
    if (!ws_guest_word(addr, &w)) return false;
    for (int32_t i = 0; i < count; i++)
        if (values[i] == w) return true;
    return false;
}

bool ws_guest_word(uint32_t addr, uint32_t* out) {
    // Dropping the top three bits maps the cached and uncached mirrors to one physical address, so
    // 0x80001000 and 0xA0001000 both become 0x00001000. A misaligned address fails before out is
    // written.
    const uint32_t phys = addr & 0x1FFFFFFF;
    if ((phys & 3) != 0) return false;
    // RAM and scratchpad only: a watched word in ROM or I/O is not game state.
    if (phys >= 0x1FC00000) return false;
    return guest_word_peek(addr, out) != 0;
}

namespace {
void engine_power_on() {
    // Value initialisation zeroes the whole state first, so the lines below need to list only the
    // fields whose power-on value is not zero.
    ws_state = WidescreenState{};
    WidescreenState& s = ws_state;
    s.aspect_num = 4, s.aspect_den = 3;
    s.view_ratio_num = s.view_ratio_den = 1;
    s.margin_override = -1;
    s.last_gte_active_frame = s.last_gte_busy_frame = s.last_world3d_frame = NEVER;
    s.vertex_frame = 0xFFFFFFFF;
    s.fmv_checked_frame = 0xFFFFFFFF;
    s.force_2d_env = -1;
}
// Gives ws_state its defaults during static initialisation, before an explicit reset. It must stay
// below ws_state in this file, and it touches no other file's state because construction order
// between files is not fixed.
struct PowerOn {
    PowerOn() { engine_power_on(); }
} power_on;
}  // namespace

void ws_reset() {
    engine_power_on();
    ws_sites_reset();
    ws_hud_reset();
    ws_report_reset();
    ws_cull_reset();
}

// ---- Configuration ----

void ws_set_margin_override(int32_t margin) { ws_state.margin_override = margin; }
void ws_set_pass_flag(bool flag) { ws_state.pass_flag = flag; }
void ws_set_pass_only(bool flag) { ws_state.pass_only = flag; }
bool ws_pass_only() { return ws_state.pass_only; }
void ws_set_game_mode_callback(WsModCallback callback) { ws_state.game_mode_callback = callback; }
void ws_set_native_43_callback(WsModCallback callback) { ws_state.native_43_callback = callback; }
void ws_set_view_callback(WsModCallback callback) { ws_state.view_callback = callback; }

// Only side 1 selects the right half; other values mean the left. The view is pushed after both
// fields are stored, because the layout depends on them.
void ws_set_local_viewport_active(bool flag, int side) {
    ws_state.local_viewport_active = flag;
    ws_state.local_viewport_right = side == 1;
    ws_push_view();
}

void ws_set_display_aspect(int32_t num, int32_t den, uint32_t sprite_anchor_addr, uint32_t hud_sprite_squash,
                           int32_t mode) {
    WidescreenState& s = ws_state;
    // Each term falls back on its own, so a bad denominator alone turns 16:0 into 16:3. Both stay
    // positive, which the divisions by aspect_den rely on.
    s.aspect_num = num > 0 ? num : 4;
    s.aspect_den = den > 0 ? den : 3;
    s.sprite_anchor_addr = sprite_anchor_addr;
    s.hud_sprite_squash = hud_sprite_squash;
    s.mode = mode;
    if (mode == 1) {
        // Euclid's algorithm reduces (3 * num) : (4 * den), in 64 bits so the products cannot
        // overflow. For 16:9, a = 36 and b = 48 end with a = 12, giving a view ratio of 4:3; a 4:3
        // display gives 1:1, which means no widening.
        int64_t a = 4 * int64_t(s.aspect_den), b = 3 * int64_t(s.aspect_num);
        while (b != 0) {
            const int64_t t = a % b;
            a = b;
            b = t;
        }
        s.view_ratio_num = int32_t(3 * int64_t(s.aspect_num) / a);
        s.view_ratio_den = int32_t(4 * int64_t(s.aspect_den) / a);
    } else {
        s.view_ratio_num = s.view_ratio_den = 1;
    }
    ws_push_view();
}

void ws_set_auto_ui_squash(bool flag) {
    ws_state.auto_ui_squash = flag;
    gpu_ot_prescan_clear();
}
void ws_set_auto_ui_in_place(bool flag) { ws_state.auto_ui_in_place = flag; }
void ws_set_auto_ui_proportional(bool flag) { ws_state.auto_ui_proportional = flag; }
void ws_set_full_2d(bool flag) { ws_state.full_2d = flag; }
void ws_set_gte_game_mode(bool flag) { ws_state.gte_game_mode = flag; }
// The flag is stored before PGXP re-evaluates whether it must run, since this setting is one of
// the things that keep it on.
void ws_set_precise_nclip(bool flag) {
    ws_state.precise_nclip = flag;
    pgxp_update_enable();
}
// Keeps at most 16 values, and null counts as an empty list. Old entries past the new count stay
// in the array but are not compared, because the count bounds the search.
void ws_set_gameplay_state(uint32_t addr, const uint32_t* values, int count) {
    ws_state.gameplay_state_addr = addr;
    const int n = values ? std::clamp(count, 0, 16) : 0;
    for (int i = 0; i < n; i++) ws_state.gameplay_state_values[i] = values[i];
    ws_state.gameplay_state_count = n;
}
void ws_set_phase_backdrop(bool flag) { ws_state.phase_backdrop = flag; }
void ws_set_textured_edges(bool flag, int32_t percent) {
    ws_state.textured_edges = flag;
    ws_state.textured_edge_scale = percent;
}
void ws_set_clear_reveal(bool flag) { ws_state.clear_reveal = flag; }
void ws_set_guard_pixels(int32_t pixels) { ws_state.guard_pixels = std::clamp(pixels, 0, 256); }
void ws_set_activation_guard_pixels(int32_t pixels) { ws_state.activation_guard_pixels = std::clamp(pixels, 0, 256); }
void ws_set_local_viewport_gate(bool flag) { ws_state.local_viewport_gate = flag; }

bool ws_auto_ui_squash() { return ws_state.auto_ui_squash; }
bool ws_auto_ui_in_place() { return ws_state.auto_ui_in_place; }
bool ws_auto_ui_proportional() { return ws_state.auto_ui_proportional; }
bool ws_gte_game_mode() { return ws_state.gte_game_mode; }
bool ws_local_viewport_flag() { return ws_state.local_viewport_active; }
bool ws_local_viewport_gate() { return ws_state.local_viewport_gate; }
bool ws_clear_reveal() { return ws_state.clear_reveal; }
bool ws_precise_nclip() { return ws_state.precise_nclip; }
int32_t ws_mode() { return ws_state.mode; }

void ws_squash_ratio(int32_t* num, int32_t* den) {
    // The picture's horizontal squash is the inverse of the view ratio (3:4 for a 4:3 view).
    *num = ws_state.view_ratio_den;
    *den = ws_state.view_ratio_num;
}

// ---- Display geometry ----

void ws_display_metrics(DisplayGeometry* out) {
    if (!out) return;
    // Video clock ticks per pixel and nominal width for each horizontal mode. The nominal width
    // stands when the display range is empty or reversed.
    static const int32_t divisors[4] = {10, 8, 5, 4}, widths[4] = {256, 320, 512, 640};
    int32_t divisor, width;
    if (gpu.hres2) divisor = 7, width = 368;
    else divisor = divisors[gpu.hres1 & 3], width = widths[gpu.hres1 & 3];
    const uint32_t x1 = gpu.h_display_x1, x2 = gpu.h_display_x2;
    if (x2 > x1 && divisor != 0) {
        // Rounds to the nearest multiple of 4: a range of 2560 ticks at divisor 8 gives 320, and
        // at divisor 7 gives 365, then 364. A result of 0 becomes 4.
        int32_t w = int32_t(((x2 - x1) / uint32_t(divisor) + 2) & ~3u);
        width = w == 0 ? 4 : w;
    }
    const bool pal = gpu.video_mode == 1;
    // First and end scanline of the visible picture, 288 lines for PAL and 240 for NTSC. The
    // vertical range is clamped to them, so a range wholly outside leaves visible at 0.
    const int32_t base = pal ? 20 : 16, limit = pal ? 308 : 256;
    int32_t frame = pal ? 288 : 240, visible = 0, top_rel = 0, clipped = 0, offset = 0;
    const uint32_t y1 = gpu.v_display_y1, y2 = gpu.v_display_y2;
    if (y2 > y1) {
        const int32_t top = std::max(int32_t(y1), base);
        const int32_t bottom = std::min(std::max(int32_t(y2), base), limit);
        if (bottom > top) {
            visible = bottom - top;
            top_rel = top - base;
            // For NTSC with y1 = 10 and y2 = 250, top is 16 and bottom 250: 234 visible lines,
            // top_rel 0, 6 clipped rows and an offset of (266 - 272) / 2 = -3.
            clipped = int32_t(y1) < base ? base - int32_t(y1) : 0;
            offset = int16_t(top + bottom - (pal ? 326 : 272)) / 2;
        }
    } else {
        frame = visible = 240;
    }
    int32_t offset_y = offset;
    if (gpu.vertical_interlace) {
        frame *= 2, visible *= 2, top_rel *= 2, clipped *= 2;
        offset_y = offset * 2;
    }
    DisplayGeometry g{};
    g.display_x = int32_t(gpu.display_area_x);
    g.display_y = int32_t(gpu.display_area_y);
    g.width = std::min(width, 640);
    g.screen_offset_y = offset_y;
    g.depth24 = int32_t(gpu.display_depth & 1);
    g.disabled = gpu.display_disabled;
    // At 15 bits the height is just the visible lines, capped at the 512 rows of VRAM, and
    // visible_top and clipped_rows stay 0. At 24 bits the picture keeps its place inside the full
    // frame.
    if (!g.depth24) {
        g.height = g.frame_height = std::min(visible, 512);
    } else {
        g.visible_top = std::min(top_rel, frame);
        g.height = top_rel < frame ? std::min(visible, frame - top_rel) : 0;
        g.frame_height = frame;
        g.clipped_rows = clipped;
    }
    *out = g;
}

// ---- Margin and widths ----

int32_t ws_x_margin() {
    const WidescreenState& s = ws_state;
    // The order of these tests is the priority: a pass-only setting outside a pass beats even a
    // forced margin, and a forced margin gets no guard pixels. Mode 2 answers before native 4:3 is
    // consulted.
    if (s.pass_only && !s.pass_flag) return 0;
    if (s.margin_override >= 0) return s.margin_override;
    if (s.mode == 2 && wider()) return ws_nw_side_extra() + s.guard_pixels;
    if (s.view_ratio_num == s.view_ratio_den || ws_present_native_43()) return 0;
    // Half of a 320-pixel view times the extra ratio, rounded. A 4:3 view ratio gives (160 + 1) /
    // 3 = 53 before the guard.
    return ((s.view_ratio_num - s.view_ratio_den) * 160 + s.view_ratio_den / 2) / s.view_ratio_den + s.guard_pixels;
}

int32_t ws_activation_margin() {
    const int32_t m = ws_x_margin();
    // The extra guard applies only on top of a positive margin, so switched-off widening stays at
    // exactly 0.
    return m > 0 ? m + ws_state.activation_guard_pixels : 0;
}

bool ws_x_margin_active() { return ws_precise_nclip() && ws_x_margin() > 0; }

// Widens one half of a split screen to the full display aspect. It must not call ws_nw_side_extra,
// which calls back here.
bool ws_local_viewport_layout(int32_t* left, int32_t* half_width, int32_t* wide_width, int32_t* half_extra) {
    const WidescreenState& s = ws_state;
    if (!s.local_viewport_active || s.mode != 2 || !wider() || !lv_evidence()) return false;
    DisplayGeometry g;
    ws_display_metrics(&g);
    if (g.width < 2 || (g.width & 1) || g.height == 0 || g.depth24 != 0 || g.disabled != 0) return false;
    const int32_t h = g.width / 2;
    // For a 320-pixel display at 16:9, h is 160, wide rounds to 427 and e is 267. Halving e first
    // keeps both sides equal: 133 each, for a wide width of 426.
    const int32_t wide = int32_t((int64_t(g.width) * s.aspect_num * 3 + int64_t(s.aspect_den) * 2) /
                                 (int64_t(s.aspect_den) * 4));
    const int32_t e = std::max(wide, h) - h;
    if (left) *left = g.display_x + (s.local_viewport_right ? h : 0);
    if (half_width) *half_width = h;
    if (wide_width) *wide_width = h + 2 * (e / 2);
    if (half_extra) *half_extra = e / 2;
    // Outputs are already written here, so callers must go by the return value and not by what
    // they received.
    return e >= 2;
}

int32_t ws_nw_side_extra() {
    const WidescreenState& s = ws_state;
    if (s.mode != 2 || !wider()) return 0;
    int32_t half_extra = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, nullptr, &half_extra)) return half_extra;
    DisplayGeometry g;
    ws_display_metrics(&g);
    const int64_t w = g.width ? g.width : 320;
    // Rounded extra for one side: at 16:9 and 320 pixels, (12 * 320 + 36) / 72 gives 53, so the
    // view becomes 426 wide.
    return int32_t(((3 * int64_t(s.aspect_num) - 4 * int64_t(s.aspect_den)) * w + 4 * int64_t(s.aspect_den)) /
                   (8 * int64_t(s.aspect_den)));
}

bool ws_nw_active() { return ws_mode() == 2 && !ws_present_native_43(); }

int32_t ws_nw_extra() { return ws_nw_active() ? 2 * ws_nw_side_extra() : 0; }

int32_t ws_base_view_width() {
    int32_t half = 0;
    if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr)) return half;
    DisplayGeometry g;
    ws_display_metrics(&g);
    return g.width ? g.width : 320;
}

int32_t ws_frame_base_view_width() { return ws_base_view_width(); }

int32_t ws_view_width() {
    int32_t wide = 0;
    // A split-screen layout returns its wide width directly; the native 4:3 test below applies
    // only to the full-screen view.
    if (ws_local_viewport_layout(nullptr, nullptr, &wide, nullptr)) return wide;
    return ws_base_view_width() + (ws_nw_active() ? 2 * ws_nw_side_extra() : 0);
}

int32_t ws_local_viewport_left() {
    int32_t left = 0;
    return ws_local_viewport_layout(&left, nullptr, nullptr, nullptr) ? left : 0;
}
int32_t ws_local_viewport_origin() {
    return ws_local_viewport_left();
}
int32_t ws_local_viewport_wide_width() {
    int32_t wide = 0;
    return ws_local_viewport_layout(nullptr, nullptr, &wide, nullptr) ? wide : 0;
}

bool ws_local_viewport_state_active() { return lv_evidence(); }
