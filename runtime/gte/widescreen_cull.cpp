// Widescreen cull tables, the aspect cone and the perspective settings of the GTE transform.
#include "runtime/gte/widescreen_cull.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "runtime/config/game_config.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/gpu_prepare.h"
#include "runtime/gte/gte_rtps.h"
#include "runtime/gte/nclip.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"
#include "runtime/gte/widescreen_sites.h"
#include "runtime/trace/fatal.h"

namespace {
constexpr int CAP = WS_CULL_TABLE_CAP;

struct KeepSite { uint32_t addr, word; int32_t result; };
struct ScaleSite { uint32_t addr, word; bool rt; int32_t half_extent; };
struct AngleSite { uint32_t addr, word; };
struct MaskSite { uint32_t addr, word, mask; };
struct NclipSite { uint32_t addr, word; bool exact; };

struct ConeSite {
    uint32_t addr, word;
    int32_t cos_threshold;
    uint8_t object_reg, x_reg, y_reg, z_reg;
    bool queue_guard;
    WsConeCounters counters;
};

struct ConeEntry {
    uint32_t site, object, frame;
    uint8_t inside, spare[3];
};
static_assert(sizeof(ConeEntry) == 16);

struct CullState {
    KeepSite keep[CAP];
    ScaleSite scale[CAP];
    AngleSite angle[CAP];
    MaskSite mask[CAP];
    NclipSite nclip[CAP];
    ConeSite cone[CAP];
    int32_t keep_n, scale_n, angle_n, mask_n, nclip_n, cone_n;
    uint64_t nclip_rescues;
    // Cone settings.
    uint32_t forward_addr, type_offset;
    int32_t hysteresis_pixels, queue_reserve;
    uint32_t queue_count_addr[3], queue_mask[3];
    int32_t queue_capacity[3];
    WsConeCounters counters;
    uint32_t high_water[3];
    ConeEntry ring[WS_CONE_RING];
    bool ring_in_use;
    WsTerrainAngleCounters angle_counters;
};
CullState C;

int32_t margin() { return ws_x_margin(); }

// A halfword of RAM or scratchpad read without side effects (0 elsewhere).
uint16_t peek16(uint32_t addr) {
    uint32_t w = 0;
    if (!ws_guest_word(addr & ~3u, &w)) return 0;
    return uint16_t(w >> ((addr & 2) * 8));
}

// A byte of RAM or scratchpad read without side effects; false for any other address (I/O
// reads could consume device state, so they are never made here).
bool peek8(uint32_t addr, uint8_t* out) {
    uint32_t w = 0;
    if (!ws_guest_word(addr & ~3u, &w)) return false;
    *out = uint8_t(w >> ((addr & 3) * 8));
    return true;
}

void power_on() {
    std::memset(static_cast<void*>(&C), 0, sizeof C);
}
struct PowerOn {
    PowerOn() { power_on(); }
} power_on_at_start;

ConeSite* cone_find(uint32_t pc) {
    const uint32_t key = pc & 0x1FFFFFFF;
    for (int32_t i = 0; i < C.cone_n; i++)
        if (C.cone[i].addr == key) return &C.cone[i];
    return nullptr;
}

ConeEntry& cone_entry(uint32_t site, uint32_t object, uint32_t f) {
    const uint32_t h = ((object >> 2) * 433u) ^ ((site >> 2) * 119u);
    ConeEntry* oldest = nullptr;
    for (uint32_t k = 0; k < 8; k++) {
        ConeEntry& e = C.ring[(h + k) & (WS_CONE_RING - 1)];
        if (e.site == site && e.object == object) {
            e.frame = f;
            return e;
        }
        if (e.object == 0 || f - e.frame > 120) {
            e = ConeEntry{site, object, f, 0, {}};
            return e;
        }
        if (!oldest || int32_t(e.frame - oldest->frame) < 0) oldest = &e;
    }
    *oldest = ConeEntry{site, object, f, 0, {}};
    return *oldest;
}

void count(ConeSite& s, uint64_t WsConeCounters::*field) {
    C.counters.*field += 1;
    s.counters.*field += 1;
}
}  // namespace

void ws_cull_reset() {
    power_on();
    gte_perspective_reset();
    ++ws_site_generation;
    interp_hooks_refresh();
}

bool ws_cull_tables_any() { return C.keep_n || C.scale_n || C.angle_n || C.mask_n || C.nclip_n || C.cone_n; }

// ---- Setters ----

void ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* results, int count) {
    const int n = addrs && expected && results ? std::clamp(count, 0, CAP) : 0;
    for (int i = 0; i < n; i++) C.keep[i] = KeepSite{addrs[i] & 0x1FFFFFFF, expected[i], int32_t(results[i] != 0)};
    C.keep_n = n;
    ++ws_site_generation;
    interp_hooks_refresh();
}

void ws_set_cull_scale_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* operand_is_rt,
                             const int32_t* half_extents, int count) {
    const int n = addrs && expected && operand_is_rt && half_extents ? std::clamp(count, 0, CAP) : 0;
    for (int i = 0; i < n; i++)
        C.scale[i] = ScaleSite{addrs[i] & 0x1FFFFFFF, expected[i], operand_is_rt[i] != 0, half_extents[i]};
    C.scale_n = n;
    ++ws_site_generation;
    interp_hooks_refresh();
}

void ws_set_cull_angle_sites(const uint32_t* addrs, const uint32_t* expected, int count) {
    const int n = addrs && expected ? std::clamp(count, 0, CAP) : 0;
    for (int i = 0; i < n; i++) C.angle[i] = AngleSite{addrs[i] & 0x1FFFFFFF, expected[i]};
    C.angle_n = n;
    ++ws_site_generation;
    interp_hooks_refresh();
}

void ws_set_masked_reject_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* masks, int count) {
    if (count > CAP) {
        // The loader refuses such a file; a count past the table reaching here is a program fault.
        std::fprintf(stderr, "tanvelisk: invalid masked reject site count %d\n", count);
        fatal_halt("invalid masked reject site count");
    }
    const int n = addrs && expected && masks ? std::max(count, 0) : 0;
    for (int i = 0; i < n; i++) C.mask[i] = MaskSite{addrs[i] & 0x1FFFFFFF, expected[i], masks[i]};
    C.mask_n = n;
    ++ws_site_generation;
    interp_hooks_refresh();
}

void ws_set_nclip_sites(const uint32_t* addrs, const uint32_t* words, int count) {
    if (count > CAP) {
        std::fprintf(stderr, "tanvelisk: invalid NCLIP site count %d\n", count);
        fatal_halt("invalid NCLIP site count");
    }
    const int n = addrs && words ? std::max(count, 0) : 0;
    for (int i = 0; i < n; i++) {
        const uint32_t w = words[i], op = w >> 26, rt = (w >> 16) & 31;
        const bool ok = (op == 1 && rt <= 1) || ((op == 6 || op == 7) && rt == 0);
        if (!ok) {
            std::fprintf(stderr, "tanvelisk: NCLIP site 0x%08X: 0x%08X is no BLTZ, BGEZ, BLEZ or BGTZ\n", addrs[i], w);
            fatal_halt("invalid NCLIP site branch");
        }
    }
    for (int i = 0; i < n; i++) C.nclip[i] = NclipSite{addrs[i] & 0x1FFFFFFF, words[i], false};
    C.nclip_n = n;
    C.nclip_rescues = 0;
    ++ws_site_generation;
    interp_hooks_refresh();
}

void ws_mark_nclip_exact(uint32_t address, uint32_t word) {
    const uint32_t key = address & 0x1FFFFFFF;
    for (int32_t i = 0; i < C.nclip_n; i++) {
        if (C.nclip[i].addr == key && C.nclip[i].word == word) {
            C.nclip[i].exact = true;
            return;
        }
    }
    std::fprintf(stderr, "tanvelisk: NCLIP site 0x%08X is not listed\n", address);
    fatal_halt("unknown NCLIP site");
}

uint64_t ws_nclip_rescue_count() { return C.nclip_rescues; }

void ws_set_aspect_cone(const AspectConeConfig& cone, const AspectConeSiteConfig* sites, int count) {
    const int n = sites ? std::clamp(count, 0, CAP) : 0;
    std::memset(static_cast<void*>(C.cone), 0, sizeof C.cone);
    for (int i = 0; i < n; i++) {
        const AspectConeSiteConfig& s = sites[i];
        ConeSite& d = C.cone[i];
        d.addr = s.address & 0x1FFFFFFF;
        d.word = s.expected;
        d.cos_threshold = s.cosine_threshold;
        d.object_reg = uint8_t(s.object_reg & 31);
        d.x_reg = uint8_t(s.x_reg & 31);
        d.y_reg = uint8_t(s.y_reg & 31);
        d.z_reg = uint8_t(s.z_reg & 31);
        d.queue_guard = s.queue_guard;
    }
    C.cone_n = n;
    C.forward_addr = cone.forward_addr;
    C.type_offset = cone.object_type_offset;
    C.hysteresis_pixels = int32_t(cone.hysteresis_pixels);
    C.queue_reserve = int32_t(cone.queue_reserve);
    for (int q = 0; q < 3; q++) {
        C.queue_count_addr[q] = cone.queue_count_addrs[q];
        C.queue_capacity[q] = cone.queue_capacities[q];
        C.queue_mask[q] = cone.queue_type_masks[q];
    }
    std::memset(C.ring, 0, sizeof C.ring);
    C.ring_in_use = false;
    C.counters = WsConeCounters{};
    C.high_water[0] = C.high_water[1] = C.high_water[2] = 0;
    ++ws_site_generation;
    interp_hooks_refresh();
}

void ws_set_dome_call_sites(const uint32_t* sites, int count) {
    GtePerspective& p = g_gte_perspective;
    const int n = sites ? std::clamp(count, 0, GTE_DOME_SITES_MAX) : 0;
    for (int i = 0; i < n; i++) p.dome_sites[i] = sites[i] & 0x1FFFFFFF;
    p.dome_site_count = uint32_t(n);
}

// ---- Site operations ----

void ws_cull_each_site(void (*mark)(uint32_t address)) {
    for (int32_t i = 0; i < C.keep_n; i++) mark(C.keep[i].addr);
    for (int32_t i = 0; i < C.scale_n; i++) mark(C.scale[i].addr);
    for (int32_t i = 0; i < C.angle_n; i++) mark(C.angle[i].addr);
    for (int32_t i = 0; i < C.mask_n; i++) mark(C.mask[i].addr);
    for (int32_t i = 0; i < C.nclip_n; i++) mark(C.nclip[i].addr);
    for (int32_t i = 0; i < C.cone_n; i++) mark(C.cone[i].addr);
}

int ws_cull_keep(uint32_t pc, uint32_t word, int32_t vanilla, SiteResult* out) {
    const uint32_t key = pc & 0x1FFFFFFF;
    for (int32_t i = 0; i < C.keep_n; i++) {
        const KeepSite& s = C.keep[i];
        if (s.addr != key || s.word != word) continue;
        if (out) out->value = margin() > 0 ? s.result : vanilla;
        return 1;
    }
    return 0;
}

int32_t ws_widen_half_extent(int32_t value, int32_t half_extent) {
    const int32_t m = margin();
    if (half_extent <= 0 || m <= 0) return value;
    const int64_t v = int64_t(value) * (int64_t(half_extent) + m) / half_extent;
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

int ws_cull_scale_compare(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, SiteResult* out) {
    const uint32_t key = pc & 0x1FFFFFFF;
    for (int32_t i = 0; i < C.scale_n; i++) {
        const ScaleSite& s = C.scale[i];
        if (s.addr != key || s.word != word) continue;
        if (s.rt) rt = uint32_t(ws_widen_half_extent(int32_t(rt), s.half_extent));
        else rs = uint32_t(ws_widen_half_extent(int32_t(rs), s.half_extent));
        const bool lt = (word & 0x3F) == 0x2A ? int32_t(rs) < int32_t(rt) : rs < rt;
        if (out) out->value = lt ? 1 : 0;
        return 1;
    }
    return 0;
}

int32_t ws_widen_terrain_angle(int32_t angle) {
    C.angle_counters.calls += 1;
    const int32_t m = margin();
    if (m <= 0) {
        C.angle_counters.identity_43 += 1;
        return angle;
    }
    const int32_t r = ws_widen_angle(angle, m);
    C.angle_counters.max_vanilla = std::max(C.angle_counters.max_vanilla, uint32_t(angle));
    C.angle_counters.max_widened = std::max(C.angle_counters.max_widened, uint32_t(r));
    return r;
}

int ws_cull_angle_site(uint32_t pc, uint32_t word, SiteResult* out) {
    const uint32_t key = pc & 0x1FFFFFFF;
    for (int32_t i = 0; i < C.angle_n; i++) {
        if (C.angle[i].addr != key || C.angle[i].word != word) continue;
        if (out) out->value = ws_widen_terrain_angle(int32_t(int16_t(word & 0xFFFF)));
        return 1;
    }
    return 0;
}

bool ws_masked_reject_taken(uint32_t pc, uint32_t word, uint32_t rs, bool vanilla) {
    const uint32_t key = pc & 0x1FFFFFFF;
    for (int32_t i = 0; i < C.mask_n; i++) {
        const MaskSite& s = C.mask[i];
        if (s.addr != key || s.word != word) continue;
        return margin() > 0 ? (rs & s.mask) != 0 : rs != 0;
    }
    return vanilla;
}

bool ws_nclip_branch(uint32_t pc, uint32_t word, uint32_t rs, bool vanilla) {
    if (C.nclip_n == 0 || margin() <= 0 || !ws_x_margin_active()) return vanilla;
    const uint32_t key = pc & 0x1FFFFFFF;
    for (int32_t i = 0; i < C.nclip_n; i++) {
        const NclipSite& s = C.nclip[i];
        if (s.addr != key || s.word != word) continue;
        int32_t e = 0;
        const bool known = s.exact ? nclip_last_exact_result(int32_t(rs), &e) : nclip_last_wide_result(int32_t(rs), &e);
        if (!known) return vanilla;
        bool taken;
        switch (word >> 26) {
        case 7: taken = e > 0; break;    // BGTZ
        case 6: taken = e <= 0; break;   // BLEZ
        default: taken = ((word >> 16) & 1) ? e >= 0 : e < 0; break;   // BGEZ / BLTZ
        }
        if (taken != vanilla) C.nclip_rescues += 1;
        return taken;
    }
    return vanilla;
}

// ---- Aspect cone ----

int32_t ws_aspect_cone_eval(uint32_t pc, int32_t vanilla, uint32_t o, int32_t x, int32_t y, int32_t z) {
    ConeSite* site = cone_find(pc);
    if (!site) return vanilla;
    count(*site, &WsConeCounters::calls);
    const int32_t m = margin();
    if (m <= 0) {
        count(*site, &WsConeCounters::identity_43);
        if (C.ring_in_use) {
            std::memset(C.ring, 0, sizeof C.ring);
            C.ring_in_use = false;
        }
        return vanilla;
    }
    C.ring_in_use = true;
    for (int q = 0; q < 3; q++)
        if (C.queue_count_addr[q]) C.high_water[q] = std::max(C.high_water[q], uint32_t(peek16(C.queue_count_addr[q])));
    ConeEntry& entry = cone_entry(site->addr, o, uint32_t(cur_frame));
    if (vanilla == 0) {
        entry.inside = 1;
        count(*site, &WsConeCounters::vanilla_keep);
        return 0;
    }
    const int32_t fx = int16_t(peek16(C.forward_addr)), fy = int16_t(peek16(C.forward_addr + 2)),
                  fz = int16_t(peek16(C.forward_addr + 4));
    auto visible = [&](int32_t e) {
        return ws_aspect_cone_visible(x, y, z, fx, fy, fz, site->cos_threshold, e) != 0;
    };
    if (visible(std::max(m - ws_state.guard_pixels, 0))) {
        entry.inside = 1;
        count(*site, &WsConeCounters::visible_keep);
        return 0;
    }
    const bool wide = visible(m);
    if (wide || (entry.inside && visible(m + C.hysteresis_pixels))) {
        bool reject = false;
        if (site->queue_guard) {
            uint8_t type = 0;
            if (o == 0) {
                reject = true;
            } else if (peek8(o + C.type_offset, &type) && type <= 31) {
                for (int q = 0; q < 3; q++) {
                    if (!(C.queue_mask[q] & (1u << type))) continue;
                    if (C.queue_capacity[q] != 0 && C.queue_count_addr[q] != 0) {
                        const int32_t n = peek16(C.queue_count_addr[q]);
                        reject = std::max(C.queue_capacity[q] - C.queue_reserve, 0) <= n;
                    }
                    break;
                }
            }
            // An object word outside RAM and scratchpad counts like a type above 31: kept.
        }
        if (reject) {
            entry.inside = 0;
            count(*site, &WsConeCounters::queue_reject);
            return 1;
        }
        entry.inside = 1;
        count(*site, wide ? &WsConeCounters::guard_keep : &WsConeCounters::hysteresis_keep);
        return 0;
    }
    entry.inside = 0;
    count(*site, &WsConeCounters::outside_reject);
    return 1;
}

int ws_aspect_cone_site(const uint32_t* gpr, uint32_t pc, uint32_t word, int32_t vanilla, SiteResult* out) {
    const uint32_t key = pc & 0x1FFFFFFF;
    for (int32_t i = 0; i < C.cone_n; i++) {
        const ConeSite& s = C.cone[i];
        if (s.addr != key || (word != 0 && s.word != word)) continue;
        const int32_t r = ws_aspect_cone_eval(pc, vanilla, gpr[s.object_reg], int16_t(gpr[s.x_reg] & 0xFFFF),
                                              int16_t(gpr[s.y_reg] & 0xFFFF), int16_t(gpr[s.z_reg] & 0xFFFF));
        if (out) out->value = r;
        return 1;
    }
    return 0;
}

bool ws_aspect_cone_site_info(uint32_t address, uint32_t* out) {
    const ConeSite* s = cone_find(address);
    if (!s) return false;
    if (out) {
        out[0] = address | 0x80000000u;
        out[1] = 0;
        const uint64_t* c = &s->counters.calls;
        for (int i = 0; i < 8; i++) {
            out[2 + 2 * i] = uint32_t(c[i]);
            out[3 + 2 * i] = uint32_t(c[i] >> 32);
        }
    }
    return true;
}

const WsConeCounters& ws_aspect_cone_counters() { return C.counters; }
uint32_t ws_aspect_cone_high_water(int queue) { return queue >= 0 && queue < 3 ? C.high_water[queue] : 0; }
const WsTerrainAngleCounters& ws_terrain_angle_counters() { return C.angle_counters; }

// ---- Perspective settings ----

int32_t ws_set_aspect(int32_t num, int32_t den) {
    GtePerspective& p = g_gte_perspective;
    if (num <= 0 || den <= 0) {
        p.squash_num = p.squash_den = 1;
        return num > 0;
    }
    int64_t a = 4 * int64_t(den), b = 3 * int64_t(num);
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    p.squash_num = uint32_t(4 * int64_t(den) / a);
    p.squash_den = uint32_t(3 * int64_t(num) / a);
    return int32_t(p.squash_den);
}

void ws_set_far_threshold(int32_t threshold) { g_gte_perspective.far_threshold = threshold; }
int32_t ws_far_threshold() { return g_gte_perspective.far_threshold; }

void ws_far_threshold_stats(int32_t* min, int32_t* max, uint32_t* n, uint32_t* far) {
    GtePerspective& p = g_gte_perspective;
    if (min) *min = p.sz_n ? p.sz_min : 0;
    if (max) *max = p.sz_max;
    if (n) *n = p.sz_n;
    if (far) *far = p.sz_far;
    p.sz_min = INT32_MAX;
    p.sz_max = 0;
    p.sz_n = p.sz_far = 0;
}

int32_t ws_dome_configure(int on, int32_t num, int32_t den) {
    GtePerspective& p = g_gte_perspective;
    p.dome_on = on != 0;
    if (num > 0 && den > 0 && 4 * int64_t(den) < 3 * int64_t(num)) {
        p.dome_num = uint32_t(3 * num);
        p.dome_den = uint32_t(4 * den);
    } else {
        p.dome_num = p.dome_den = 1;
    }
    return int32_t(p.dome_num);
}

void ws_dome_probe_configure(int on, int32_t min_sz) {
    GtePerspective& p = g_gte_perspective;
    p.probe_on = on != 0;
    if (min_sz > 0) p.probe_min_sz = min_sz;
    if (p.probe_on) std::memset(p.probe, 0, sizeof p.probe);
}

int32_t ws_dome_probe_read(uint32_t* ra, uint32_t* n, int32_t* max_sz, int32_t capacity) {
    int32_t k = 0;
    for (const GteDomeProbeEntry& e : g_gte_perspective.probe) {
        if (e.n == 0) continue;
        if (k >= capacity) break;
        if (ra) ra[k] = e.ra;
        if (n) n[k] = e.n;
        if (max_sz) max_sz[k] = e.max_sz;
        k++;
    }
    return k;
}
