// NCLIP on the integer screen coordinates, the precise NCLIP, the widened sign and statistics.
#include "runtime/gte/nclip.h"

#include <algorithm>
#include <cstring>

#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_rtps.h"
#include "runtime/gte/pgxp_gpu.h"
#include "runtime/gte/widescreen_gpu.h"
#include "runtime/gte/widescreen_sites.h"
#include "runtime/overlay/overlay_shadow.h"

using namespace gte;

namespace {

// Computes the signed area of the three points in the screen FIFO, lets the precise result replace
// a wrong sign when culling asks for it, and writes MAC0. Each gte_nclip call moves the previous
// result from first to second and stores the new one with its widened sign, if one could be
// computed. The lookups hand that sign out later, using the MAC0 value as the key, so they depend
// on gte_nclip having run before them. Two hash tables count the outcomes, one by last_store_pc
// and one by branch site.
struct LastNclip {
    bool valid;
    int32_t value, sign;
    bool has_sign;
    uint32_t generation;
};
LastNclip first{}, second{};
bool exact = true;

struct StatTable {
    NclipStatEntry e[NCLIP_STAT_ENTRIES];
    uint32_t overflow;
};
// The counters differ in meaning. In funcs, second counts sign disagreements and third clamped
// triangles; in sites, second counts answers that differ from the plain sign and third those that
// fell back to it.
StatTable funcs{}, sites{};
uint64_t hits = 0, fallbacks = 0, disagreements = 0;

int32_t sign64(int64_t v) { return (v > 0) - (v < 0); }

// The top 8 bits of the product pick a start in 0 to 255, and the probe then visits all 256
// entries in turn, wrapping by the mask. Stopping at the first empty entry works because entries
// are not removed one by one. A full table returns null for a new key, and callers drop the
// sample.
NclipStatEntry* stat_entry(StatTable& t, uint32_t key) {
    const uint32_t start = (key * 0x9E3779B1u) >> 24;
    for (uint32_t tried = 0; tried < NCLIP_STAT_ENTRIES; tried += 2) {
        for (uint32_t k = 0; k < 2; ++k) {
            NclipStatEntry& e = t.e[(start + tried + k) & (NCLIP_STAT_ENTRIES - 1)];
            if (e.key == key) return &e;
            if (e.key == 0) {
                e.key = key;
                return &e;
            }
        }
    }
    t.overflow++;
    return nullptr;
}

bool enhancements_suspended() { return gte_enhancements_suspended() || geometry_correction_suspended(); }

// A null out only counts the used entries, up to max. Entries come in hash order, not by number of
// calls.
int32_t copy_table(const StatTable& t, NclipStatEntry* out, int32_t max) {
    int32_t n = 0;
    for (const NclipStatEntry& e : t.e) {
        if (e.key == 0) continue;
        if (n >= max) break;
        if (out) out[n] = e;
        ++n;
    }
    return n;
}

// The widened sign is trusted only where the integer NCLIP worked on clamped coordinates and
// everything else agrees.
bool trust_sign(const GteRegs& r, const int32_t* x, const int32_t* y) {
    // Depths below half the projection distance, where H / SZ exceeds 2, are rejected: with a
    // distance of 320, SZ 159 fails and 160 passes.
    const int64_t d = int64_t(gte_fov_distance(r.c[26] & 0xFFFF)) / 2;
    for (int n = 1; n <= 3; ++n) {
        const uint32_t sz = r.d[16 + n] & 0xFFFF;
        if (sz == 0 || int64_t(sz) < d) return false;
    }
    bool beyond_any = false;
    for (int n = 0; n < 3; ++n) {
        const int32_t sx = s16lo(r.d[12 + n]), sy = s16hi(r.d[12 + n]);
        // The register must sit on a clamp limit and the precise X must really lie past it: 1023
        // with a precise 1500 pixels counts, 1023 with 1023.5 does not.
        const bool beyond = (sx == 1023 && x[n] > 0x3FFFFFF) || (sx == -1024 && x[n] < -0x4000000);
        if ((y[n] >> 16) != sy) return false;
        if (x[n] < -0x0FFF0000 || x[n] > 0x0FFFFFFF) return false;
        if (!beyond && (x[n] >> 16) != sx) return false;
        beyond_any |= beyond;
    }
    return beyond_any;
}

}  // namespace

// Succeeds only if all three shadows are current, have X and Y and still match their register
// words; otherwise value is left unwritten. The cross product expands to the same terms as the
// integer formula.
bool pgxp_precise_nclip(uint32_t w0, uint32_t w1, uint32_t w2, int64_t* value) {
    if (!pgxp_active()) return false;
    const uint32_t w[3] = {w0, w1, w2};
    int64_t x[3], y[3];
    for (int n = 0; n < 3; ++n) {
        const PgxpValue& r = pgxp_gte_data[12 + n];
        if (!pgxp_current(r) || (r.flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y) || r.value != w[n]) return false;
        if (pgxp_within_tolerance(r.x16, r.y16, s16lo(w[n]), s16hi(w[n]), w[n], r.flags) != 0) return false;
        x[n] = r.x16;
        y[n] = r.y16;
    }
    *value = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    pgxp_stats.nclip_precise++;
    return true;
}

void gte_nclip(GteRegs& r) {
    const int64_t x0 = s16lo(r.d[12]), y0 = s16hi(r.d[12]);
    const int64_t x1 = s16lo(r.d[13]), y1 = s16hi(r.d[13]);
    const int64_t x2 = s16lo(r.d[14]), y2 = s16hi(r.d[14]);
    const int64_t v = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
    int32_t l = int32_t(mac0_check(r, v));
    const bool suspended = enhancements_suspended();

    int64_t p = 0;
    // A precise area of zero has no sign to offer, so the integer result stays.
    if (geometry_correction_enabled() && !suspended && !overlay_in_shadow() &&
        pgxp_precise_nclip(r.d[12], r.d[13], r.d[14], &p) && p != 0 && sign64(p) != sign64(l)) {
        pgxp_count_nclip(1, 0);
        if (pgxp_culling()) {
            pgxp_count_nclip(0, 1);
            const uint64_t mag = p < 0 ? uint64_t(-p) : uint64_t(p);
            // Rounds to whole square pixels but keeps at least 1, so the sign survives: a quarter
            // pixel of negative area gives l = -1.
            const int64_t units = std::clamp<int64_t>(int64_t((mag + 0x80000000ull) >> 32), 1, 0x7FFFFFFF);
            l = int32_t(sign64(p) * units);
        }
    }

    second.value = first.value;
    second.sign = first.sign;
    second.has_sign = first.has_sign;
    second.generation = first.generation;
    second.valid = suspended ? false : first.valid;
    // Stored after any replacement, so the lookups compare against the value that MAC0 receives.
    first.value = l;
    first.valid = false;
    first.has_sign = false;

    if (ws_precise_nclip() && ws_x_margin() > 0 && !suspended) {
        int32_t px[3], py[3];
        bool ok = true;
        for (uint32_t n = 0; n < 3 && ok; ++n) ok = pgxp_sxy_position_checked(n, r.d[12 + n], true, &px[n], &py[n]);
        if (ok) {
            hits++;
            const int64_t w = (int64_t(py[1]) - py[0]) * (int64_t(px[0]) - px[2]) +
                              (int64_t(py[2]) - py[0]) * (int64_t(px[1]) - px[0]);
            // valid is set even when trust_sign refuses. The two last-result lookups also demand
            // has_sign; nclip_sign_at_site does not.
            first.valid = true;
            first.sign = sign64(w);
            first.generation = geometry_cache_generation();
            first.has_sign = trust_sign(r, px, py);
            const bool disagree = (l >= 0 && w < 0) || (l <= 0 && w > 0);
            if (disagree) disagreements++;
            // Key 0 marks an empty entry, so an unknown address is counted under 1.
            const uint32_t key = last_store_pc != 0 ? last_store_pc : 1;
            if (NclipStatEntry* e = stat_entry(funcs, key)) {
                e->calls++;
                if (disagree) e->second++;
                bool clamped = false;
                for (int n = 0; n < 3; ++n) {
                    const int32_t sx = s16lo(r.d[12 + n]), sy = s16hi(r.d[12 + n]);
                    clamped |= sx == -1024 || sx == 1023 || sy == -1024 || sy == 1023;
                }
                if (clamped) e->third++;
                e->last_frame = current_frame();
            }
        } else {
            fallbacks++;
        }
    }

    r.d[24] = uint32_t(l);
}

bool nclip_last_wide_result(int32_t value, int32_t* sign) {
    if (!first.valid || !first.has_sign || first.value != value || first.generation != geometry_cache_generation() ||
        enhancements_suspended())
        return false;
    *sign = first.sign;
    return true;
}

bool nclip_last_exact_result(int32_t value, int32_t* sign) {
    if (!second.valid || !second.has_sign || second.value != value ||
        second.generation != geometry_cache_generation() || enhancements_suspended())
        return false;
    *sign = second.sign;
    return true;
}

// Returns the widened sign if value is that of the latest NCLIP and exact mode is on, else the
// plain sign of value. Suspension stops only the counting here.
int32_t nclip_sign_at_site(int32_t value, uint32_t site) {
    const int32_t plain = sign64(value);
    const bool usable = exact && first.valid && first.value == value;
    const int32_t answer = usable ? first.sign : plain;
    if (!enhancements_suspended()) {
        if (NclipStatEntry* e = stat_entry(sites, site)) {
            e->calls++;
            if (answer != plain) e->second++;
            if (!usable) e->third++;
            e->last_frame = current_frame();
        }
    }
    return answer;
}

void nclip_forget_last() {
    first.valid = false;
    second.valid = false;
}

void nclip_set_exact(bool on) { exact = on; }
bool nclip_exact() { return exact; }

void nclip_stats_counters(uint64_t* h, uint64_t* f, uint64_t* d) {
    if (h) *h = hits;
    if (f) *f = fallbacks;
    if (d) *d = disagreements;
}

int32_t nclip_stats_funcs(NclipStatEntry* out, int32_t max) { return copy_table(funcs, out, max); }
int32_t nclip_stats_sites(NclipStatEntry* out, int32_t max) { return copy_table(sites, out, max); }

void nclip_stats_overflows(uint32_t* f, uint32_t* s) {
    if (f) *f = funcs.overflow;
    if (s) *s = sites.overflow;
}

void nclip_stats_reset() {
    funcs = StatTable{};
    sites = StatTable{};
}

void nclip_reset() {
    first = LastNclip{};
    second = LastNclip{};
    exact = true;
    nclip_stats_reset();
    hits = fallbacks = disagreements = 0;
}
