// Widescreen patch sites: the per-kind site lists the interpreter consults for every executed
// instruction of the matching opcode, and the operations that widen a result at a site. Every
// operation returns the vanilla value while the X margin is not positive.
#include "runtime/gte/widescreen_sites.h"

#include <algorithm>
#include <cstdio>

#include "runtime/core/interpreter.h"
#include "runtime/gte/widescreen_cull.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"

namespace {
// Keeps the site lists and recognition switches in one state record, S, and answers two questions
// about an executed instruction: whether its address is a listed site, and what a widened result
// there would be. Setters mask addresses to 29 bits before storing them, and the membership tests
// mask the PC the same way, so both sides compare like with like. List and switch changes end in
// sites_changed, which moves the generation on and refreshes the interpreter's hooks. The value
// operations read the margin and view state at each call, so a change of view needs no new lists.
constexpr int CAP = WS_SITE_LIST_CAP;

struct SiteList {
    uint32_t sites[CAP];
    int32_t count;
};

// These values index SiteState::lists, so L_COUNT must stay last. A kind added before it is picked
// up by the loops of ws_sites_each_site and ws_interp_sites_any without further change.
enum ListId {
    L_BIAS, L_BIAS_LOWER, L_RANGE, L_SLTI, L_SLTI_LOWER, L_BLTZ, L_BGEZ, L_BRANCH_KEEP, L_NEGSUB, L_VXRANGE,
    L_DEPTH, L_PLANE_NX, L_XCLIP_LOAD, L_CLIP_EDGE, L_COUNT
};

struct SiteState {
    SiteList lists[L_COUNT];
    int32_t clip_edge_width;
    uint32_t lv_width_sites[16];
    int32_t lv_width_count;
    uint32_t sxb_addr[64], sxb_word[64];
    int32_t sxb_count;
    int32_t w_imms[8], h_imms[8];
    int32_t w_count, h_count;
    bool auto_screen_x, auto_backdrop;
    uint32_t backdrop_x[16];
    int32_t backdrop_count;
};
SiteState S;

void power_on() {
    S = SiteState{};
    S.clip_edge_width = 320;
    S.w_imms[0] = 320, S.w_imms[1] = 321, S.w_count = 2;
    S.h_imms[0] = 224, S.h_imms[1] = 241, S.h_count = 2;
}
// Runs power_on during static initialisation, so the clip-edge width and screen immediates hold
// their defaults before main. Unlike ws_sites_reset it leaves the interpreter's hooks alone.
struct PowerOn {
    PowerOn() { power_on(); }
} power_on_at_start;

// The binary search relies on the ascending order and masked form that ws_store_site_list leaves.
// A PC of 0x80012340 is looked up as 0x00012340.
bool in_list(ListId id, uint32_t pc) {
    const SiteList& l = S.lists[id];
    if (l.count == 0) return false;
    const uint32_t key = pc & 0x1FFFFFFF;
    const uint32_t* end = l.sites + l.count;
    const uint32_t* it = std::lower_bound(l.sites, end, key);
    return it != end && *it == key;
}

// Scans because these short lists keep the order they were given in; a binary search would miss
// entries.
bool in_linear(const uint32_t* list, int32_t count, uint32_t pc) {
    const uint32_t key = pc & 0x1FFFFFFF;
    for (int32_t i = 0; i < count; i++)
        if (list[i] == key) return true;
    return false;
}

// A list or switch changed: the interpreter's hooks follow.
void sites_changed() {
    // The count moves first, so whatever the refresh runs already sees the new generation.
    ++ws_site_generation;
    interp_hooks_refresh();
}

void store(ListId id, const uint32_t* values, int count, const char* name) {
    S.lists[id].count = ws_store_site_list(S.lists[id].sites, values, count, name);
}

int32_t margin_or_zero() {
    const int32_t m = ws_x_margin();
    return m > 0 ? m : 0;
}

// Plain integer division would cut towards zero and treat both signs unevenly: 7/2 gives (7+1)/2 =
// 4, and -7/2 gives -4.
int32_t round_div(int64_t n, int64_t d) {   // half away from zero, d > 0
    return int32_t(n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d));
}

bool imm_in(const int32_t* list, int32_t count, int32_t imm) {
    for (int32_t i = 0; i < count; i++)
        if (list[i] == imm) return true;
    return false;
}

// Opcodes 10 and 11 are SLTI and SLTIU. The immediate is compared zero-extended, so a list value
// outside 0 to 0xFFFF cannot match.
bool screen_w_imm_word(uint32_t w) {
    const uint32_t op = w >> 26;
    return (op == 10 || op == 11) && imm_in(S.w_imms, S.w_count, int32_t(w & 0xFFFF));
}
}  // namespace

uint32_t ws_site_generation = 0;

// Duplicates are removed within a list but not between lists, so mark must accept the same address
// more than once.
void ws_sites_each_site(void (*mark)(uint32_t address)) {
    for (const SiteList& l : S.lists)
        for (int32_t i = 0; i < l.count; i++) mark(l.sites[i]);
    for (int32_t i = 0; i < S.lv_width_count; i++) mark(S.lv_width_sites[i]);
    for (int32_t i = 0; i < S.sxb_count; i++) mark(S.sxb_addr[i]);
    for (int32_t i = 0; i < S.backdrop_count; i++) mark(S.backdrop_x[i]);
    ws_cull_each_site(mark);
}

bool ws_auto_backdrop_asked() { return S.auto_backdrop; }

void ws_sites_reset() {
    power_on();
    sites_changed();
}

int32_t ws_store_site_list(uint32_t* table, const uint32_t* values, int32_t count, const char* name) {
    int32_t n = values && count > 0 ? count : 0;
    // The cap counts raw values, before duplicates go: of 300 values the last 44 are dropped even
    // when the first 256 contain repeats.
    if (n > CAP) {
        if (name)
            std::fprintf(stderr,
                         "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay "
                         "vanilla in interpreted code\n",
                         name, n, CAP);
        n = CAP;
    }
    for (int32_t i = 0; i < n; i++) table[i] = values[i] & 0x1FFFFFFF;
    // std::unique drops only neighbouring repeats, so the sort has to come first. It also merges
    // segment forms: 0x80010000 and 0xA0010000 are both stored as 0x00010000.
    std::sort(table, table + n);
    return int32_t(std::unique(table, table + n) - table);
}

// The screen immediates are left out on purpose of this test: they are never empty, so counting
// them would make it always true.
bool ws_interp_sites_any() {
    for (const SiteList& l : S.lists)
        if (l.count) return true;
    return S.lv_width_count || S.sxb_count || S.auto_screen_x || S.auto_backdrop || S.backdrop_count ||
           ws_cull_tables_any();
}

// ---- Setters ----

void ws_set_bias_slti_range_sites(const uint32_t* bias, int bias_count, const uint32_t* slti, int slti_count,
                                  const uint32_t* range, int range_count) {
    store(L_BIAS, bias, bias_count, "bias_sites");
    store(L_SLTI, slti, slti_count, "slti_sites");
    store(L_RANGE, range, range_count, "range_sites");
    sites_changed();
}
void ws_set_bias_lower_sites(const uint32_t* sites, int count) {
    store(L_BIAS_LOWER, sites, count, nullptr);   // capped without a message
    sites_changed();
}
void ws_set_slti_lower_sites(const uint32_t* sites, int count) {
    store(L_SLTI_LOWER, sites, count, "slti_lower_sites");
    sites_changed();
}
void ws_set_negsub_sites(const uint32_t* sites, int count) {
    store(L_NEGSUB, sites, count, "negsub_sites");
    sites_changed();
}
void ws_set_vxrange_sites(const uint32_t* sites, int count) {
    store(L_VXRANGE, sites, count, "vxrange_sites");
    sites_changed();
}
void ws_set_depth_sites(const uint32_t* sites, int count) {
    store(L_DEPTH, sites, count, "depth_sites");
    sites_changed();
}
void ws_set_plane_nx_sites(const uint32_t* sites, int count) {
    store(L_PLANE_NX, sites, count, "plane_nx_sites");
    sites_changed();
}
void ws_set_xclip_load_sites(const uint32_t* sites, int count) {
    store(L_XCLIP_LOAD, sites, count, "xclip_load_sites");
    sites_changed();
}
void ws_set_branch_sites(const uint32_t* bltz, int bltz_count, const uint32_t* bgez, int bgez_count,
                         const uint32_t* keep, int keep_count) {
    store(L_BLTZ, bltz, bltz_count, "bltz_sites");
    store(L_BGEZ, bgez, bgez_count, "bgez_sites");
    store(L_BRANCH_KEEP, keep, keep_count, "branch_keep_sites");
    sites_changed();
}
int32_t ws_set_clip_edge_x_load_sites(const uint32_t* sites, int count, int32_t width) {
    store(L_CLIP_EDGE, sites, count, "clip_edge_x_load_sites");
    // Zero selects the default of 320; other widths, negative ones included, are stored as given.
    S.clip_edge_width = width != 0 ? width : 320;
    sites_changed();
    return S.clip_edge_width;
}
// A null list or a count of zero or less clears the sites, and entries past the sixteenth are
// dropped without a message.
void ws_set_local_viewport_width_sites(const uint32_t* sites, int count) {
    const int n = sites ? std::clamp(count, 0, 16) : 0;
    for (int i = 0; i < n; i++) S.lv_width_sites[i] = sites[i] & 0x1FFFFFFF;
    S.lv_width_count = n;
    sites_changed();
}
void ws_set_signed_x_bounds(const uint32_t* addrs, const uint32_t* expected, int count) {
    // Address and expected word are pairs sharing an index, so both arrays must be given, and they
    // are stored unsorted to keep the pairing.
    const int n = addrs && expected ? std::clamp(count, 0, 64) : 0;
    for (int i = 0; i < n; i++) {
        S.sxb_addr[i] = addrs[i] & 0x1FFFFFFF;
        S.sxb_word[i] = expected[i];
    }
    S.sxb_count = n;
    sites_changed();
}
void ws_set_screen_imms(const uint32_t* w_imms, int w_count, const uint32_t* h_imms, int h_count) {
    // An empty list keeps its previous contents (the defaults), so neither is ever empty.
    if (w_imms && w_count > 0) {
        S.w_count = std::min(w_count, 8);
        for (int i = 0; i < S.w_count; i++) S.w_imms[i] = int32_t(w_imms[i]);
    }
    if (h_imms && h_count > 0) {
        S.h_count = std::min(h_count, 8);
        for (int i = 0; i < S.h_count; i++) S.h_imms[i] = int32_t(h_imms[i]);
    }
}
void ws_set_auto_flags(bool auto_screen_x, bool auto_backdrop) {
    S.auto_screen_x = auto_screen_x;
    S.auto_backdrop = auto_backdrop;
    sites_changed();
}
void ws_set_backdrop_x_sites(const uint32_t* sites, int count) {
    const int n = sites ? std::clamp(count, 0, 16) : 0;
    for (int i = 0; i < n; i++) S.backdrop_x[i] = sites[i] & 0x1FFFFFFF;
    S.backdrop_count = n;
    sites_changed();
}

// ---- Membership ----

bool ws_is_bias_site(uint32_t pc) { return in_list(L_BIAS, pc); }
bool ws_is_bias_lower_site(uint32_t pc) { return in_list(L_BIAS_LOWER, pc); }
bool ws_is_range_site(uint32_t pc) { return in_list(L_RANGE, pc); }
bool ws_is_slti_site(uint32_t pc) { return in_list(L_SLTI, pc); }
bool ws_is_slti_lower_site(uint32_t pc) { return in_list(L_SLTI_LOWER, pc); }
bool ws_is_bltz_site(uint32_t pc) { return in_list(L_BLTZ, pc); }
bool ws_is_bgez_site(uint32_t pc) { return in_list(L_BGEZ, pc); }
bool ws_is_branch_keep_site(uint32_t pc) { return in_list(L_BRANCH_KEEP, pc); }
bool ws_is_negsub_site(uint32_t pc) { return in_list(L_NEGSUB, pc); }
bool ws_is_vxrange_site(uint32_t pc) { return in_list(L_VXRANGE, pc); }
bool ws_is_depth_site(uint32_t pc) { return in_list(L_DEPTH, pc); }
bool ws_is_plane_nx_site(uint32_t pc) { return in_list(L_PLANE_NX, pc); }
bool ws_is_xclip_load_site(uint32_t pc) { return in_list(L_XCLIP_LOAD, pc); }
bool ws_is_clip_edge_x_load_site(uint32_t pc) { return in_list(L_CLIP_EDGE, pc); }
bool ws_is_local_viewport_width_site(uint32_t pc) { return in_linear(S.lv_width_sites, S.lv_width_count, pc); }
bool ws_is_backdrop_x_site(uint32_t pc) { return in_linear(S.backdrop_x, S.backdrop_count, pc); }
// The instruction word must match as well as the address, so other code loaded at the same address
// is not treated as the site.
bool ws_is_signed_x_bound_site(uint32_t pc, uint32_t word) {
    const uint32_t key = pc & 0x1FFFFFFF;
    for (int32_t i = 0; i < S.sxb_count; i++)
        if (S.sxb_addr[i] == key && S.sxb_word[i] == word) return true;
    return false;
}
bool ws_is_screen_w_imm(int32_t imm) { return imm_in(S.w_imms, S.w_count, imm); }
bool ws_auto_screen_x() { return S.auto_screen_x; }
bool ws_auto_backdrop_active() { return S.auto_backdrop && ws_mode() == 2 && !ws_present_native_43(); }
int32_t ws_clip_edge_width() { return S.clip_edge_width; }

// ---- Value operations ----

int32_t ws_widen_by_aspect(int32_t imm) {
    // Scales by the display aspect over 4:3. For 16:9, 320 becomes 320*3*16 / (4*9) = 426.67,
    // rounded to 427.
    if (ws_x_margin() <= 0) return imm;
    const int64_t d = 4 * int64_t(ws_state.aspect_den);
    if (d <= 0) return imm;
    return round_div(int64_t(imm) * 3 * ws_state.aspect_num, d);
}

// Applies the inverse of the widening ratio: at 16:9 a component of 4096 becomes 4096*36/48 =
// 3072. An active local viewport supplies its own pair of extents in place of the display aspect.
int32_t ws_squash_plane_nx(int32_t value) {
    if (ws_x_margin() <= 0) return value;
    int64_t num, den;
    int32_t half = 0, wide = 0;
    if (ws_local_viewport_layout(nullptr, &half, &wide, nullptr)) num = half, den = wide;
    else num = 4 * int64_t(ws_state.aspect_den), den = 3 * int64_t(ws_state.aspect_num);
    if (den <= 0) return value;
    return round_div(int64_t(value) * num, den);
}

// With the largest signed value as the bound, a signed "x greater than bound" test cannot succeed.
int32_t ws_unclip_x_bound(int32_t value) { return ws_x_margin() > 0 ? 0x7FFFFFFF : value; }

// Only the two exact edges move. With a margin of 53 and a width of 320, 0 becomes -53 and 320
// becomes 373, while 100 stays 100.
int32_t ws_widen_clip_edge(int32_t value, int32_t width) {
    const int32_t m = ws_x_margin();
    if (m <= 0) return value;
    if (value == 0) return -m;
    if (value == width) return width + m;
    return value;
}

// Exact complement of ws_bltz_widened, so both branch kinds agree on the edge: with a margin of
// 53, -53 counts as inside and -54 as outside.
bool ws_bgez_widened(int32_t x) { return x >= -margin_or_zero(); }
bool ws_bltz_widened(int32_t x) { return x < -margin_or_zero(); }
// The sum is taken in 64 bits, so a margin added to a large immediate cannot wrap.
bool ws_slti_widened(int32_t x, int32_t imm) { return int64_t(x) < int64_t(imm) + margin_or_zero(); }
bool ws_slti_lower_widened(int32_t x, uint32_t word) {
    return int64_t(x) < int64_t(int16_t(word & 0xFFFF)) - margin_or_zero();
}
// One unsigned compare covers both edges. With imm 320 and margin 53 the bound is 426: x = -53
// gives 0 and passes, 372 gives 425 and passes, 373 gives 426 and fails, and -54 wraps to a huge
// value and fails.
bool ws_sltiu_screen_widened(int32_t x, int32_t imm) {
    const int32_t m = margin_or_zero();
    return uint32_t(int32_t(int16_t(x)) + m) < uint32_t(imm + 2 * m);
}
// Here the sum wraps at 16 bits, so x may arrive zero-extended: 0xFFCB (-53) plus a margin of 53
// gives 0, which is inside.
bool ws_vxrange_widened(int32_t x, uint32_t word) {
    const int32_t m = margin_or_zero();
    return uint32_t(uint16_t(uint32_t(x) + uint32_t(m))) < uint32_t(int32_t(int16_t(word & 0xFFFF)) + 2 * m);
}

// Treats the constant as a multiple of a 320-wide screen: with a margin of 53, 640 becomes
// 640*426/320 = 852. Fractions are cut off.
uint32_t ws_widen_screen_constant(uint32_t value) {
    const int32_t m = ws_x_margin();
    if (m <= 0) return value;
    return uint32_t(int64_t(int32_t(value)) * (320 + 2 * m) / 320);
}

// Moves an edge outwards by its sign: with a margin of 53, 320 becomes 373 and -16 becomes -69.
// Zero has no side and stays.
int32_t ws_push_screen_edge(int32_t imm) {
    const int32_t m = ws_x_margin();
    if (m <= 0 || imm == 0) return imm;
    return imm < 0 ? imm - m : imm + m;
}

int32_t ws_remap_screen_x(int32_t x) {
    const int32_t xs = int16_t(x);
    int32_t left = 0, w = 0;
    if (!ws_local_viewport_layout(&left, &w, nullptr, nullptr)) {
        DisplayGeometry g;
        ws_display_metrics(&g);
        w = g.width ? g.width : 320;
        left = 0;
    }
    const int32_t c = left + w / 2;
    const int64_t d = xs - c;
    // Mode 2 stretches x about the centre. With w = 320 and 53 extra per side, x = 0 has d = -160
    // and lands on 160 - 213 = -53. The w/2 term follows the sign of d, so both sides round alike.
    if (ws_mode() == 2 && !ws_present_native_43()) {
        const int64_t e2 = 2 * int64_t(ws_nw_side_extra());
        const int64_t n = (w + e2) * d + (d < 0 ? -(w / 2) : w / 2);
        return c + int32_t(n / w);
    }
    const WidescreenState& s = ws_state;
    // Otherwise x is drawn in towards the centre by den/num: with a 4/3 ratio and w = 320, x = 0
    // becomes 160 - 120 = 40.
    if (s.view_ratio_num != s.view_ratio_den && !ws_present_native_43()) {
        const int64_t n = d * s.view_ratio_den + (d < 0 ? -(s.view_ratio_num / 2) : s.view_ratio_num / 2);
        return c + int32_t(n / s.view_ratio_num);
    }
    return x;
}

int32_t ws_scale_local_viewport_width(int32_t value) {
    const WidescreenState& s = ws_state;
    if (s.mode != 1 || !s.local_viewport_active || !ws_local_viewport_state_active() || value <= 0) return value;
    DisplayGeometry g;
    ws_display_metrics(&g);
    // Only a width of exactly half the display is taken for the local viewport's. It is then
    // scaled up and rounded up: 160 at 4/3 gives 214.
    if (2 * value != g.width) return value;
    return int32_t((int64_t(value) * s.view_ratio_num + s.view_ratio_den - 1) / s.view_ratio_den);
}

int32_t ws_select_if_wide(int32_t vanilla, int32_t flag) { return ws_x_margin() > 0 ? (flag != 0) : vanilla; }
// The mask b takes part only while wide; both cases yield 0 or 1.
int32_t ws_and_if_wide(int32_t a, int32_t b) { return ws_x_margin() > 0 ? ((a & b) != 0) : (a != 0); }

// ---- Automatic screen-width recognition ----

bool ws_block_compares_screen_size(const uint32_t* words, int32_t count) {
    // Both a width and a height immediate are required, in either order, since one match alone
    // could be an unrelated constant. A value present in both lists counts as a width only.
    bool w_seen = false, h_seen = false;
    for (int32_t i = 0; words && i < count; i++) {
        const uint32_t op = words[i] >> 26;
        if (op != 10 && op != 11) continue;
        const int32_t imm = int32_t(words[i] & 0xFFFF);
        if (imm_in(S.w_imms, S.w_count, imm)) w_seen = true;
        else if (imm_in(S.h_imms, S.h_count, imm)) h_seen = true;
        if (w_seen && h_seen) return true;
    }
    return false;
}

bool ws_branch_compares_screen_width(const uint32_t* words, int32_t count, int32_t n) {
    // The mask accepts only BLTZ: opcode 1 with a zero rt field.
    if (!words || n < 0 || n >= count || (words[n] & 0xFC1F0000) != 0x04000000) return false;
    // Simple form: the word after the branch, its delay slot, already compares with a screen
    // width.
    if (n + 1 < count && screen_w_imm_word(words[n + 1])) return true;
    if (n <= 0 || (words[n - 1] & 0xFC00003F) != 0x21) return false;
    const uint32_t addu = words[n - 1];
    // Longer form: the branch must test the register that the ADDU just before it wrote.
    if (((addu >> 11) & 31) != ((words[n] >> 21) & 31)) return false;
    for (int32_t i = n + 1; i <= n + 4 && i < count; i++) {
        const uint32_t w = words[i];
        // Looks for a SUBU on the same two source registers within four words, which pairs the x +
        // extent test with an x - extent test. The width compare must then follow within two
        // words.
        if ((w & 0xFC00003F) != 0x23 || (w & 0xFFFF0000) != (addu & 0xFFFF0000) || i + 1 >= count) continue;
        if (screen_w_imm_word(words[i + 1])) return true;
        if (i + 2 < count && screen_w_imm_word(words[i + 2])) return true;
    }
    return false;
}
