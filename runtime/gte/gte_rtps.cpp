// RTPS/RTPT: rotate, translate and project one vertex.
#include "runtime/gte/gte_rtps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_commands.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen.h"
#include "runtime/savestate/netplay.h"

using namespace gte;

namespace {

// Carries one vertex per call through camera space, division and screen offset, and pushes the
// results into the depth and screen FIFOs of the register file. The pass view, the field-of-view
// ratio and g_gte_perspective are shared state that each call reads afresh, so they must be set
// before the vertices run. An RTPT is three calls in vertex order, because each call shifts the
// FIFOs, and only the last computes the depth cue. Unless enhancements are suspended, finer
// positions also go to the precision engine and the geometry cache.
constexpr GtePerspective kPerspectiveDefaults = {
    1, 1,            // squash 1:1
    false, 1, 1,     // dome off, 1:1
    {}, 0,           // no dome call sites
    900, false,      // far threshold, far gate off
    INT_MAX, 0, 0, 0,
    false, 4000,     // dome probe off, minimum SZ
    {},
};

// rotation_active and off are derived from view, so code that writes view must refresh them too;
// all zeros is a consistent state.
struct PassState {
    GtePassView view;
    bool rotation_active;
    int32_t off[3];    // active offsets
};

PassState g_pass;
uint32_t g_fov_num = 1, g_fov_den = 1;
bool g_netplay_notice_printed = false;

// 64-bit products that wrap instead of overflowing (the pass view's values are unchecked).
inline int64_t mul_wrap(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// 4096 is 1.0 in 4.12, so an enabled identity matrix counts as no rotation. The offsets are taken
// over whatever enable says.
void derive_pass_state() {
    const GtePassView& v = g_pass.view;
    const bool identity = v.m11 == 4096 && v.m12 == 0 && v.m13 == 0 && v.m21 == 0 && v.m22 == 4096 &&
                          v.m23 == 0 && v.m31 == 0 && v.m32 == 0 && v.m33 == 4096;
    g_pass.rotation_active = v.enable != 0 && !identity;
    g_pass.off[0] = v.off_x;
    g_pass.off[1] = v.off_y;
    g_pass.off[2] = v.off_z;
}

void fold_far_stats(GtePerspective& p, int32_t sz3) {
    p.sz_min = std::min(p.sz_min, sz3);
    p.sz_max = std::max(p.sz_max, sz3);
    p.sz_n++;
}

bool in_dome_sites(const GtePerspective& p, uint32_t site) {
    // A MIPS call returns 8 bytes past itself, after the delay slot, so return address 0x12348 is
    // looked up as call address 0x12340.
    const uint32_t key = (site - 8) & 0x1FFFFFFF;
    for (uint32_t i = 0; i < p.dome_site_count; i++)
        if (p.dome_sites[i] == key) return true;
    return false;
}

// Looks for the site's own entry before claiming an empty one (n == 0), which keeps one entry per
// site. Once the table is full, new sites are dropped and known ones go on counting.
void dome_probe(GtePerspective& p, uint32_t site, int32_t sz3) {
    GteDomeProbeEntry* slot = nullptr;
    for (GteDomeProbeEntry& e : p.probe)
        if (e.n != 0 && e.ra == site) { slot = &e; break; }
    if (!slot)
        for (GteDomeProbeEntry& e : p.probe)
            if (e.n == 0) { slot = &e; break; }
    if (!slot) return;
    slot->ra = site;
    slot->n++;
    slot->max_sz = std::max(slot->max_sz, sz3);
}

// A precise 16.16 coordinate v is close to the integer screen coordinate s.
bool close_to(int32_t s, int64_t v) {
    // Away from the clamp limits the whole pixel may differ by up to 4: for s = 100, v may lie
    // from just above 96 to just below 105 pixels. At the limits it must match, so a clamped 1023
    // rejects 1500.
    if (s >= -1023 && s <= 1022) {
        const int64_t d = v - int64_t(s) * 65536;
        return d >= -0x3FFFF && d <= 0x4FFFF;
    }
    return (v >> 16) == s;
}

int64_t exact_coordinate(double v) {
    v = std::max(v, -268435456.0);
    // floor rounds down like the integer path's shifts: -1.5 becomes -2, where a bare cast would
    // give -1.
    int64_t i = static_cast<int64_t>(std::floor(v));
    return i > 268435455 ? 0x0FFFFFFF : i;
}

int32_t clamp_precise(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -0x10000000, 0x0FFFFFFF));
}

}  // namespace

GtePerspective g_gte_perspective = kPerspectiveDefaults;

void gte_perspective_reset() {
    g_gte_perspective = kPerspectiveDefaults;
    g_pass = PassState{};
    g_fov_num = g_fov_den = 1;
    g_netplay_notice_printed = false;
}

int gte_set_fov_ratio(int32_t num, int32_t den) {
    // One bad term resets both, so 3:0 becomes 1:1 and gte_fov_distance has no zero to divide by.
    if (num <= 0 || den <= 0) num = den = 1;
    g_fov_num = static_cast<uint32_t>(num);
    g_fov_den = static_cast<uint32_t>(den);
    return 1;
}

// Ratio 3:4 turns h = 320 into 240. Zero stays zero, while a non-zero h ends up in 1 to 0xFFFF: h
// = 1 at 1:4 gives 1, not 0.
uint32_t gte_fov_distance(uint32_t h) {
    if (g_fov_num == g_fov_den || h == 0) return h;
    if (netplay_active()) {
        // Both sides of a session must project alike, so the local field of view stays off.
        if (!g_netplay_notice_printed) {
            g_netplay_notice_printed = true;
            std::fputs("tanvelisk: fov_scale ignored while netplay is active\n", stderr);
        }
        return h;
    }
    const uint64_t scaled = uint64_t(h) * g_fov_num;
    if (scaled < g_fov_den) return 1;
    return static_cast<uint32_t>(std::min<uint64_t>(0xFFFF, scaled / g_fov_den));
}

void gte_pass_view_save(GtePassView* out) { *out = g_pass.view; }

void gte_pass_view_load(const GtePassView* view) {
    g_pass.view = *view;
    derive_pass_state();
}

void gte_pass_offset_get(int32_t* x, int32_t* y, int32_t* z) {
    *x = g_pass.off[0];
    *y = g_pass.off[1];
    *z = g_pass.off[2];
}

void gte_pass_offset_set(int32_t x, int32_t y, int32_t z) {
    g_pass.view.off_x = g_pass.off[0] = x;
    g_pass.view.off_y = g_pass.off[1] = y;
    g_pass.view.off_z = g_pass.off[2] = z;
}

void gte_rtps(GteRegs& r, int n, bool last, uint32_t command, uint32_t site) {
    const int shift = gte_cmd_shift(command);
    const bool lm = gte_cmd_lm(command);
    const bool suspended = gte_enhancements_suspended();
    GtePerspective& p = g_gte_perspective;

    // 1. Camera space, with the reference's 44-bit wrap after each partial sum.
    int64_t sum[3];
    for (int i = 0; i < 3; i++) {
        int64_t tr = static_cast<int32_t>(r.c[5 + i]);
        // Without a rotation the offset joins the translation. With one it is added after the
        // rotation, or it would be rotated as well.
        if (!g_pass.rotation_active) tr += g_pass.off[i];
        int64_t s = tr * 0x1000;
        s = mac_check(r, i + 1, s + int64_t(mat(r, 0, 3 * i)) * vec(r, n, 0));
        s = mac_check(r, i + 1, s + int64_t(mat(r, 0, 3 * i + 1)) * vec(r, n, 1));
        // This sum is left unchecked until the pass rotation, which may still change it, has been
        // applied.
        sum[i] = s + int64_t(mat(r, 0, 3 * i + 2)) * vec(r, n, 2);
    }
    // 2. The render pass's camera rotation, then the final overflow check.
    if (g_pass.rotation_active) {
        const GtePassView& v = g_pass.view;
        const int64_t m[9] = {v.m11, v.m12, v.m13, v.m21, v.m22, v.m23, v.m31, v.m32, v.m33};
        // A copy, because the loop overwrites sum while later rows still need the unrotated
        // values.
        const int64_t s[3] = {sum[0], sum[1], sum[2]};
        for (int i = 0; i < 3; i++) {
            const int64_t dot = mul_wrap(m[3 * i], s[0]) + mul_wrap(m[3 * i + 1], s[1]) + mul_wrap(m[3 * i + 2], s[2]);
            sum[i] = (dot >> 12) + mul_wrap(g_pass.off[i], 0x1000);
        }
    }
    for (int i = 0; i < 3; i++) sum[i] = mac_check(r, i + 1, sum[i]);

    // 3. MAC and IR; IR3's flag follows SZ's range whatever sf and lm say.
    int32_t mac[3];
    for (int i = 0; i < 3; i++) {
        mac[i] = static_cast<int32_t>(sum[i] >> shift);
        set_mac(r, i + 1, mac[i]);
    }
    const int32_t ir1 = ir_sat(r, 1, mac[0], lm), ir2 = ir_sat(r, 2, mac[1], lm);
    set_ir(r, 1, ir1);
    set_ir(r, 2, ir2);
    const int64_t z12 = sum[2] >> 12;
    // The clamp looks at mac[2] and the flag at z12, so they can part: a depth of 100 with shift 0
    // has mac[2] = 409600, which clamps to 0x7FFF without raising the flag.
    set_ir(r, 3, std::clamp<int32_t>(mac[2], lm ? 0 : -0x8000, 0x7FFF));
    if (z12 < -0x8000 || z12 > 0x7FFF) r.c[31] |= GTE_FLAG_IR3;

    // 4. Z FIFO.
    r.d[16] = r.d[17];
    r.d[17] = r.d[18];
    r.d[18] = r.d[19];
    const uint32_t sz3 = sz_sat(r, z12);
    r.d[19] = sz3;

    // 5-6. Projection distance and division.
    const uint32_t h = gte_fov_distance(r.c[26] & 0xFFFF);
    bool overflow;
    const uint32_t q = unr_divide(h, sz3, &overflow);
    if (overflow) r.c[31] |= GTE_FLAG_DIVIDE;

    // 7. Horizontal squash for widescreen, or the dome ratio for far geometry.
    int64_t px = int64_t(ir1) * q;
    uint32_t k = 1, j = 1;
    bool squashed = false, dome_check;
    const bool squash_active = p.squash_num != p.squash_den && !ws_present_native_43();
    // A listed dome site bypasses the squash. Otherwise the far gate splits by depth: at threshold
    // 900, SZ 899 is squashed and 900 goes on to the dome test. Without the gate an active squash
    // applies at any depth.
    if (p.dome_site_count != 0 && in_dome_sites(p, site)) {
        dome_check = true;
    } else if (p.far_gate && squash_active) {
        if (!suspended) fold_far_stats(p, int32_t(sz3));
        if (int32_t(sz3) < p.far_threshold) {
            squashed = true;
            dome_check = false;
        } else {
            if (!suspended) p.sz_far++;
            dome_check = true;
        }
    } else {
        squashed = squash_active;
        dome_check = !squash_active;
    }
    if (squashed) {
        // Done before the screen offset is added, so X shrinks towards the projection centre. k
        // and j keep the ratio for the exact projection below.
        px = mul_wrap(px, p.squash_num) / int64_t(p.squash_den);
        k = p.squash_num;
        j = p.squash_den;
    } else if (dome_check && p.dome_on && p.dome_num != p.dome_den && !ws_present_native_43()) {
        if (!suspended) fold_far_stats(p, int32_t(sz3));
        if (int32_t(sz3) >= p.far_threshold) {
            px = mul_wrap(px, p.dome_num) / int64_t(p.dome_den);
            k = p.dome_num;
            j = p.dome_den;
            if (!suspended) p.sz_far++;
        }
    }

    // 8. Dome probe: which call sites project far geometry.
    if (p.probe_on && !suspended && int32_t(sz3) >= p.probe_min_sz) dome_probe(p, site, int32_t(sz3));

    // 9. Screen position in 16.16.
    const int64_t ofx = static_cast<int32_t>(r.c[24]), ofy = static_cast<int32_t>(r.c[25]);
    const GtePassView& pv = g_pass.view;
    const bool pass_projection = pv.proj_enable != 0 && sz3 != 0;
    int64_t x64, y64;
    if (pass_projection) {
        // Starts from IR1 rather than px, so squash and dome do not reach it. proj_sx must supply
        // the 16 fraction bits: IR1 = 100, proj_sx = 16777216 and sz3 = 1000 give 1677721, about
        // 25.6 pixels.
        x64 = int64_t(ir1) * pv.proj_sx / int64_t(sz3);
        y64 = int64_t(ir2) * pv.proj_sy / int64_t(sz3);
        if (pv.proj_div != 0) {
            x64 = mul_wrap(x64, h) / pv.proj_div;
            y64 = mul_wrap(y64, h) / pv.proj_div;
        }
        x64 += ofx + pv.proj_bx;
        y64 += ofy + pv.proj_by;
    } else {
        x64 = px + ofx;
        y64 = int64_t(ir2) * q + ofy;
    }
    mac0_check(r, x64);
    mac0_check(r, y64);
    int64_t sx = x64 >> 16, sy = y64 >> 16;
    if (sx < -0x400 || sx > 0x3FF) { sx = std::clamp<int64_t>(sx, -0x400, 0x3FF); r.c[31] |= GTE_FLAG_SX2; }
    if (sy < -0x400 || sy > 0x3FF) { sy = std::clamp<int64_t>(sy, -0x400, 0x3FF); r.c[31] |= GTE_FLAG_SY2; }
    r.d[12] = r.d[13];
    r.d[13] = r.d[14];
    // The mask keeps the sign bits of a negative X out of Y: x = -1, y = 0 packs to 0x0000FFFF.
    r.d[14] = (static_cast<uint32_t>(sy) << 16) | (static_cast<uint32_t>(sx) & 0xFFFF);
    r.d[15] = r.d[14];

    // 10-11. Precise outputs for the precision engine and the geometry-correction cache.
    if (!suspended) {
        int32_t px_out = clamp_precise(x64), py_out = clamp_precise(y64);
        if (!pass_projection) {
            // Recomputes only where the integer path lost nothing but fractions: IR1, IR2 and SZ
            // must equal the unsaturated sums, the depth must be at least 1.0, and H / SZ must
            // stay below 2.
            if (pgxp_preserve_projection() && pgxp_active() && shift == 12 && j > 0 &&
                (sum[0] >> 12) == ir1 && (sum[1] >> 12) == ir2 && int64_t(sz3) == z12 &&
                sum[2] >= 4096 && sum[2] <= 0x0FFFFFFF && int64_t(h) < 2 * z12) {
                // The 12 fraction bits of both sums cancel. With sum[0] = 6144 (1.5), sum[2] =
                // 40960 (10.0) and h = 16, X is 2.4 pixels; the integer path, seeing IR1 = 1, gets
                // 1.6.
                const double f = double(h) * 65536.0 / double(sum[2]);
                const int64_t ex = exact_coordinate(double(sum[0]) * f * double(k) / double(j) + double(ofx));
                const int64_t ey = exact_coordinate(double(sum[1]) * f + double(ofy));
                const bool accept = close_to(int32_t(sx), ex) && close_to(int32_t(sy), ey);
                if (accept) {
                    px_out = int32_t(ex);
                    py_out = int32_t(ey);
                }
                pgxp_count_exact_projection(accept ? 1 : 0);
            }
        }
        pgxp_push_sxy(px_out, py_out, sz3, r.d[14]);
        // X and Y are recorded still multiplied by z, so dividing by z yields the screen offset
        // plus IR1 * h / z.
        if (!pass_projection && shift == 12 && !lm && pgxp_float_projection()) {
            const double z = double(z12);
            double x = double(ir1) * h;
            if (squashed)
                x = x * p.squash_num / p.squash_den;
            else if (p.dome_on && p.dome_num != p.dome_den && !ws_present_native_43() &&
                     int32_t(sz3) >= p.far_threshold)
                x = x * p.dome_num / p.dome_den;
            pgxp_record_float_vertex(float(z * double(ofx) / 65536.0 + x),
                                     float(z * double(ofy) / 65536.0 + double(h) * ir2), float(z),
                                     float(double(h) * 0.5));
        }
        geometry_cache_record(r.d[14], x64, y64);
    }

    // 12. Depth cue from the last vertex only.
    if (last) {
        // With q = 0x8000, r.c[27] = -256 and r.c[28] = 16777216, mac0 is 8388608 and IR0 is 2048,
        // half its maximum.
        const int64_t mac0 = int64_t(q) * static_cast<int32_t>(r.c[27]) + static_cast<int32_t>(r.c[28]);
        r.d[24] = static_cast<uint32_t>(mac0_check(r, mac0));
        int64_t ir0 = mac0 >> 12;
        if (ir0 < 0 || ir0 > 0x1000) { ir0 = std::clamp<int64_t>(ir0, 0, 0x1000); r.c[31] |= GTE_FLAG_IR0; }
        r.d[8] = static_cast<uint32_t>(ir0);
    }
}

int gte_ring_total_stub() { return 0; }
int gte_latch_total_stub() { return 0; }
int gte_intpl_total_stub() { return 0; }

// Gives the caller an empty string and a length of 0; a null or zero-size buffer is left
// untouched.
static int empty_text(char* buffer, size_t capacity) {
    if (buffer && capacity != 0) buffer[0] = '\0';
    return 0;
}

int gte_ring_format_stub(char* buffer, size_t capacity, ...) { return empty_text(buffer, capacity); }
int gte_latch_format_stub(char* buffer, size_t capacity, ...) { return empty_text(buffer, capacity); }
int gte_intpl_format_stub(char* buffer, size_t capacity, ...) { return empty_text(buffer, capacity); }
int gte_frame_stats_stub(char* buffer, size_t capacity, ...) { return empty_text(buffer, capacity); }
