// Vertex resolution for the GPU: the memory record of the packet word, else the
// geometry-correction cache, checked against the integer position; counters and rings.
#include "runtime/gte/pgxp_gpu.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/pgxp_engine.h"

// Finds the sub-pixel position of a packet vertex and keeps count of how that went.
// pgxp_resolve_vertex takes the memory record of the source word, else the geometry cache,
// re-bases the candidate onto the decoded coordinate and returns the integer position when
// pgxp_within_tolerance refuses it. The word and float lookups are stricter: they read just the
// memory record and answer 0 without a substitute. Entries that consult pgxp_seam hand over to an
// installed function before any other test. The rings use their running total as the next sequence
// number, and the address tags at the end share nothing with the rest.
PgxpStats pgxp_stats = {};
PgxpSeamAnswers pgxp_seam = {false, nullptr, nullptr, nullptr, nullptr};

namespace {

PgxpTriRingEntry tri_ring[PGXP_TRI_RING];
uint64_t tri_total = 0;
PgxpMissRingEntry miss_ring[PGXP_MISS_RING];
uint64_t miss_total = 0;

void miss(uint32_t address, uint32_t packet, uint32_t shadow, uint16_t flags, uint8_t live, uint8_t reason) {
    // Masking works as a modulo because the ring size, 8192, is a power of two. Entry n sits in
    // slot n & 8191, so entry 8192 replaces entry 0.
    PgxpMissRingEntry& e = miss_ring[miss_total & (PGXP_MISS_RING - 1)];
    e = PgxpMissRingEntry{miss_total, address, packet, shadow, uint8_t(flags & 0xFF), live, reason, 0};
    ++miss_total;
}

// Integer-part test of one axis: p precise, s integer coordinate, half the word's half.
bool integer_part_ok(int32_t p, int32_t s, uint32_t half, bool sub) {
    // The difference is taken in 64 bits, since s * 65536 leaves the 32-bit range once s passes
    // 32767.
    const int64_t delta = int64_t(p) - int64_t(s) * 65536;
    // A half marked SUB may have an integer that is not the floor of the precise value. For s = 10
    // this accepts anything strictly between 9 and 12.
    if (sub) return delta >= -0xFFFF && delta <= 0x1FFFF;
    const uint32_t sign = s < 0 ? 3u : 0u;
    // With projection preserving on, small coordinates get a wider window, just under 4 below to
    // just under 5 above, provided bits 11 and 12 of the raw half repeat the sign. Otherwise the
    // floor test below decides.
    if (s >= -1023 && s <= 1022 && pgxp_preserve_projection() && ((half >> 11) & 3) == sign)
        return delta >= -0x3FFFF && delta <= 0x4FFFF;
    // The arithmetic shift rounds down, so -0.5 (0xFFFF8000) belongs to integer -1 and not to 0.
    return (p >> 16) == s;
}

// Distance in pixels between precise and integer coordinate. With SUB the whole span from s to s +
// 1 counts as distance 0: for s = 10, 10.9 gives 0, 11.5 gives 0.5 and 9.75 gives 0.25.
double axis_distance(int32_t p, int32_t s, bool sub) {
    const double d = double(int64_t(p) - int64_t(s) * 65536) / 65536.0;
    if (!sub) return std::fabs(d);
    if (d < 0.0) return -d;
    return d > 1.0 ? d - 1.0 : 0.0;
}

// Moves a precise value re-based on an 11-bit coordinate onto the coordinate the GPU decoded.
int32_t rebase(int32_t p, int32_t c, uint32_t half) {
    // Example: half 0x0805 is 5 as an 11-bit number but 2053 as a 16-bit one. If the GPU decoded c
    // = 5, a precise 2053.5 moves by 5 - 2053 = -2048 and becomes 5.5. A half whose upper bits
    // merely extend the sign needs no move.
    const int32_t s11 = int32_t(half << 21) >> 21;
    const int32_t s16 = int16_t(half);
    const uint32_t top = (half >> 11) & 0x1F;
    const bool plain_ext = top == (s11 < 0 ? 0x1Fu : 0u);
    if (c == s11 && c != s16 && !plain_ext) return p + (c - s16) * 65536;
    return p;
}

}  // namespace

void pgxp_stats_copy(PgxpStats* out) {
    if (out) std::memcpy(out, &pgxp_stats, sizeof pgxp_stats);
}

// Takes the number of vertices with a precise position: 3 or more is precise, 0 or less native, 1
// and 2 mixed.
void pgxp_count_triangle(int32_t n) {
    if (n >= 3) pgxp_stats.tri_precise++;
    else if (n <= 0) pgxp_stats.tri_native++;
    else pgxp_stats.tri_mixed++;
}

void pgxp_count_rect(int32_t bypass) {
    if (bypass) pgxp_stats.rect_bypass++;
    else pgxp_stats.rect_partial++;
}

// The two counters are independent: one call may raise both, either or neither.
void pgxp_count_nclip(int32_t disagree, int32_t corrected) {
    if (disagree) pgxp_stats.nclip_disagree++;
    if (corrected) pgxp_stats.nclip_corrected++;
}

void pgxp_count_exact_projection(int produced) {
    if (produced) pgxp_stats.ppp_produced++;
    else pgxp_stats.ppp_window_fallback++;
}

// Both axes pass the integer-part test before the tolerance is looked at, so answer 1 wins over 2
// when both would apply. A negative or NaN tolerance switches the distance test off. With
// tolerance 0.5 and no SUB flag, 10.75 against 10 passes the first test and fails the second.
int32_t pgxp_within_tolerance(int32_t x16, int32_t y16, int32_t x, int32_t y, uint32_t word, uint32_t flags) {
    const bool xs = flags & PGXP_X_SUB, ys = flags & PGXP_Y_SUB;
    if (!integer_part_ok(x16, x, word & 0xFFFF, xs)) return 1;
    if (!integer_part_ok(y16, y, word >> 16, ys)) return 1;
    const float t = pgxp_tolerance();
    if (std::isnan(t) || t < 0.0f) return 0;
    if (axis_distance(x16, x, xs) > double(t)) return 2;
    if (axis_distance(y16, y, ys) > double(t)) return 2;
    return 0;
}

int32_t pgxp_resolve_vertex(uint32_t address, uint32_t w, int32_t c, int32_t d, int32_t* ox, int32_t* oy,
                            int32_t* oz, bool quiet) {
    // Shared exit for the integer answer; it writes all three outputs. In a counting call each
    // lookup ends as native, dataflow_hit or fallback_hit, so those three add up to lookups.
    auto native = [&](int32_t z) {
        *ox = c * 65536;
        *oy = d * 65536;
        *oz = z;
        if (!quiet) pgxp_stats.native++;
        return 0;
    };
    if (!quiet) pgxp_stats.lookups++;
    int32_t x16 = 0, y16 = 0, z = 0;
    uint32_t flags = 0;
    int32_t source = 0;
    bool fallback = true;
    // Tests enabled rather than active, so records stay readable while the engine is suspended.
    if (address != 0xFFFFFFFFu && pgxp_enabled()) {
        const PgxpValue* r = pgxp_memory_shadow_peek(address);
        // A current record with neither half valid drops through to the cache without being
        // counted as a mismatch.
        if (r && pgxp_current(*r) && (r->flags & (PGXP_X | PGXP_Y))) {
            if ((r->flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y) && r->value == w) {
                x16 = r->x16;
                y16 = r->y16;
                flags = r->flags;
                z = (r->flags & PGXP_Z) ? r->z : 0;
                source = 2;
                fallback = false;
            } else {
                // Reached when the word differs, and also when just one half of the record is
                // valid.
                if (!quiet) pgxp_stats.value_mismatch++;
                if (!pgxp_position_fallback()) return native(0);
            }
        }
    }
    if (fallback) {
        if (!pgxp_position_fallback()) return native(0);
        // A quiet query peeks at the cache and a counting one performs a real lookup.
        const bool hit = quiet ? geometry_cache_peek(w, &x16, &y16) : geometry_cache_lookup(w, &x16, &y16);
        if (!hit) return native(0);
        // The cache supplies no depth and no SUB allowance, so its positions face the stricter
        // integer test.
        flags = 0;
        z = 0;
        source = 1;
    }
    // Re-basing must come before the check: the candidate follows the 16-bit halves of the word,
    // while the check measures against the decoded c and d.
    x16 = rebase(x16, c, w & 0xFFFF);
    y16 = rebase(y16, d, w >> 16);
    const int32_t verdict = pgxp_within_tolerance(x16, y16, c, d, w, flags);
    if (verdict == 1) {
        if (!quiet) pgxp_stats.trunc_reject++;
        return native(0);
    }
    if (verdict == 2) {
        if (!quiet) {
            pgxp_stats.tolerance_reject++;
            if (z != 0) pgxp_stats.depth_only++;
        }
        // A tolerance reject drops the precise position but keeps the depth, so answer 0 can come
        // with a non-zero z.
        return native(z);
    }
    if (!quiet) {
        if (source == 2) pgxp_stats.dataflow_hit++;
        else pgxp_stats.fallback_hit++;
        if (z != 0) pgxp_stats.w_valid++;
    }
    *ox = x16;
    *oy = y16;
    *oz = z;
    return source;
}

int32_t pgxp_vertex_for_packet(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* px, int32_t* py,
                               int32_t* z) {
    if (pgxp_seam.vertex_for_packet) return pgxp_seam.vertex_for_packet(address, word, x, y, px, py, z);
    return pgxp_resolve_vertex(address, word, x, y, px, py, z, false);
}

// Runs the resolver quietly, so asking does not disturb the counters. An installed function's
// non-zero answer is reported as 2.
int32_t pgxp_vertex_available(uint32_t address, uint32_t word, int32_t x, int32_t y) {
    int32_t px, py, pz;
    if (pgxp_seam.vertex_for_packet) return pgxp_seam.vertex_for_packet(address, word, x, y, &px, &py, &pz) ? 2 : 0;
    return pgxp_resolve_vertex(address, word, x, y, &px, &py, &pz, true);
}

int32_t pgxp_lookup_word(uint32_t address, uint32_t value, int32_t* x16, int32_t* y16, int32_t* z) {
    if (!pgxp_enabled()) return 0;
    // Counted after the enabled test, so lookups made while the engine is off leave no trace in
    // the statistics or the miss ring.
    pgxp_stats.word_lookups++;
    const PgxpValue* r = pgxp_memory_shadow_peek(address);
    if (!r || !pgxp_current(*r)) {
        pgxp_stats.word_untracked++;
        miss(address, value, r ? r->value : 0, r ? r->flags : 0, 0, 1);
        return 0;
    }
    if (r->value != value) {
        pgxp_stats.word_mismatch++;
        miss(address, value, r->value, r->flags, 1, 2);
        return 0;
    }
    if ((r->flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y)) {
        pgxp_stats.word_partial++;
        miss(address, value, value, r->flags, 1, 3);
        return 0;
    }
    *x16 = r->x16;
    *y16 = r->y16;
    *z = (r->flags & PGXP_Z) ? r->z : 0;
    // X and Y are already written here, so a caller can receive a position together with answer 0
    // when the depth is missing or zero.
    if (!(r->flags & PGXP_Z) || r->z == 0) {
        pgxp_stats.word_no_z++;
        miss(address, value, r->value, r->flags, 1, 4);
        return 0;
    }
    pgxp_stats.word_hit++;
    return 1;
}

int32_t pgxp_lookup_vertex(uint32_t address, uint32_t word, int32_t* x, int32_t* y, int32_t* z) {
    // An installed function answers even while geometry correction is suspended.
    if (pgxp_seam.lookup_vertex) return pgxp_seam.lookup_vertex(address, word, x, y, z);
    if (geometry_correction_suspended()) return 0;
    return pgxp_lookup_word(address, word, x, y, z);
}

int32_t pgxp_lookup_float_vertex(uint32_t address, uint32_t word, float* out4) {
    if (pgxp_seam.lookup_float_vertex) return pgxp_seam.lookup_float_vertex(address, word, out4);
    if (!pgxp_enabled() || !pgxp_float_projection()) return 0;
    const PgxpValue* r = pgxp_memory_shadow_peek(address);
    // The FLOAT bit must be tested because pgxp_plain leaves old floats in the record and clears
    // just the flags.
    constexpr uint16_t need = PGXP_X | PGXP_Y | PGXP_FLOAT;
    if (!r || !pgxp_current(*r) || r->value != word || (r->flags & need) != need) return 0;
    std::memcpy(out4, r->float_vertex, sizeof r->float_vertex);
    return 1;
}

void pgxp_tri_ring_push(const PgxpTriRecord& r) {
    if (pgxp_seam.tri_ring_push) {
        pgxp_seam.tri_ring_push(r);
        return;
    }
    PgxpTriRingEntry& e = tri_ring[tri_total & (PGXP_TRI_RING - 1)];
    // Clears the pass padding and the tail too, so a reused slot shows nothing of the triangle it
    // held before.
    std::memset(&e, 0, sizeof e);
    e.seq = tri_total;
    e.pass = pgxp_pass_open() ? 1 : 0;
    e.frame = r.frame;
    e.source = r.source;
    e.opcode = r.opcode;
    std::memcpy(e.x, r.x, sizeof e.x);
    std::memcpy(e.y, r.y, sizeof e.y);
    ++tri_total;
}

// Hands out the live array, not a copy, and returns the running total, which can exceed the
// capacity. After 65537 pushes, slot 0 holds sequence 65536 and the oldest entry is sequence 1 in
// slot 1.
uint64_t pgxp_tri_ring_view(const PgxpTriRingEntry** base, uint32_t* capacity) {
    if (base) *base = tri_ring;
    if (capacity) *capacity = PGXP_TRI_RING;
    return tri_total;
}

uint64_t pgxp_miss_ring_view(const PgxpMissRingEntry** base, uint32_t* capacity) {
    if (base) *base = miss_ring;
    if (capacity) *capacity = PGXP_MISS_RING;
    return miss_total;
}

uint64_t pgxp_store_ring_view(const PgxpStoreRingEntry** base, uint32_t* capacity) {
    if (base) *base = pgxp_store_ring;
    // Before the first enable there is no buffer, so capacity and total are both reported as 0.
    if (capacity) *capacity = pgxp_store_ring ? PGXP_STORE_RING : 0;
    return pgxp_store_ring ? pgxp_store_seq : 0;
}

int32_t pgxp_shadow_read(uint32_t space, uint32_t key, int32_t* live, uint32_t* value, uint32_t* flags, int32_t* x16,
                         int32_t* y16, int32_t* z) {
    const PgxpValue* r = nullptr;
    if (space == 0) r = pgxp_memory_shadow_peek(key);
    else if (space == 1 && key < 34) r = &pgxp_cpu_regs[key];
    else if (space == 2 && key < 32) r = &pgxp_gte_data[key];
    if (!r) return 0;
    // Stale records are still returned with their old contents; live is what tells them apart. z
    // is given raw, whatever the Z flag says.
    if (live) *live = pgxp_current(*r) ? 1 : 0;
    if (value) *value = r->value;
    if (flags) *flags = r->flags;
    if (x16) *x16 = r->x16;
    if (y16) *y16 = r->y16;
    if (z) *z = r->z;
    return 1;
}

bool pgxp_sxy_position_checked(uint32_t i, uint32_t word, bool match, int32_t* x16, int32_t* y16) {
    if (i > 3) return false;
    // Index 0..3 maps to GTE data registers 12..15. With match false the word is ignored, which
    // lets pgxp_sxy_position pass 0.
    const PgxpValue& r = pgxp_gte_data[12 + i];
    if (!pgxp_current(r) || (r.flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y)) return false;
    if (match && r.value != word) return false;
    *x16 = r.x16;
    *y16 = r.y16;
    return true;
}

bool pgxp_sxy_position(uint32_t i, int32_t* x16, int32_t* y16) { return pgxp_sxy_position_checked(i, 0, false, x16, y16); }

bool pgxp_sxy_float_vertex(uint32_t i, uint32_t value, float* out4) {
    if (i > 3 || !pgxp_enabled() || !pgxp_float_projection()) return false;
    const PgxpValue& r = pgxp_gte_data[12 + i];
    constexpr uint16_t need = PGXP_X | PGXP_Y | PGXP_FLOAT;
    if (!pgxp_current(r) || r.value != value || (r.flags & need) != need) return false;
    std::memcpy(out4, r.float_vertex, sizeof r.float_vertex);
    return true;
}

void pgxp_sxy_get(uint32_t i, uint32_t* value, int32_t* x16, int32_t* y16, int32_t* z, int32_t* live) {
    if (i > 3) return;
    const PgxpValue& r = pgxp_gte_data[12 + i];
    if (value) *value = r.value;
    if (x16) *x16 = r.x16;
    if (y16) *y16 = r.y16;
    if (z) *z = r.z;
    if (live) *live = pgxp_current(r) ? 1 : 0;
}

void pgxp_sxy_set(uint32_t i, uint32_t value, int32_t x16, int32_t y16, int32_t z, int32_t live) {
    if (i > 3) return;
    PgxpValue& r = pgxp_gte_data[12 + i];
    r.value = value;
    r.x16 = x16;
    r.y16 = y16;
    r.z = uint16_t(z);
    // 7 is X, Y and Z, 3 is X and Y. The assignment also drops any SUB and FLOAT bits. Entries 14
    // and 15 are not mirrored here.
    r.flags = z != 0 ? 7 : 3;
    r.generation = live ? pgxp_current_generation : 0;
}

void pgxp_seam_reset() {
    pgxp_seam = PgxpSeamAnswers{false, nullptr, nullptr, nullptr, nullptr};
    pgxp_reset();
}

namespace {
constexpr uint32_t tag(const char (&s)[5]) {
    // The first character lands in the low byte, so "CODE" becomes 0x45444F43.
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}
uint32_t tag_last = 0, tag_last2 = 0, tag_code = 0, tag_glow = 0, tag_box = 0;
// The mask removes bits 2..14. Bits 0 and 1 stay in the comparison, so 0x800F0002 is refused, and
// bit 15 stays too, so 0x800F8000 is refused.
inline bool tag_range(uint32_t address) { return (address & ~0x7FFCu) == 0x800F0000u; }
}  // namespace

uint32_t addr_tag_note(uint32_t address) {
    if (tag_range(address)) tag_last = address;
    return address & ~0x7FFCu;
}

uint32_t addr_tag_note_kind(uint32_t address, uint32_t kind) {
    if (tag_range(address)) {
        // An unknown kind still updates the general slot.
        tag_last = address;
        if (kind == tag("CODE")) tag_code = address;
        else if (kind == tag("GLOW")) tag_glow = address;
        else if (kind == tag("BOX_")) tag_box = address;
    }
    return address & ~0x7FFCu;
}

uint32_t addr_tag_pick() {
    // 0 can mean empty because an accepted address is never 0. Nothing here clears the slots, so
    // an older CODE address outranks a newer one of another kind.
    for (uint32_t a : {tag_code, tag_glow, tag_box, tag_last})
        if (a != 0) return a;
    return 0;
}

uint32_t addr_tag_note2(uint32_t address) {
    if (tag_range(address)) tag_last2 = address;
    return address & ~0x7FFCu;
}

uint32_t addr_tag_last2() { return tag_last2; }
