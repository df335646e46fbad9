// Camera solve, pairing: the target's distinct vertices, then each target vertex paired with the
// clearly nearest source vertex of its key.
#include "render/framegen/framegen_solve_internal.h"

namespace framegen_solve_detail {

// Vertices read in the order of their keys are asked for this many entries ahead.
constexpr uint32_t kVertexAhead = 16;

// Sorts the n entries collected from the target into its distinct vertices (see sort_unique);
// kNone when the entries' vertex numbers have no storage. Rather than moving the 24-byte
// vertices through the radix sort's passes, it sorts their keys with their entries, and the
// vertices stay where they were collected: sc.order lists the entry of each vertex kept, in
// order. Each key's run of entries is sorted by the coordinates of their vertices and
// deduplicated as sort_unique does with the vertices, so the vertices kept, their order, their
// depth range and the entries' vertex numbers are the same. No vertex is copied (the pairing
// reads each kept one once, through its entry), which leaves the solve a copy of the vertices
// less to write and read back.
uint32_t target_unique(Scratch& sc, uint32_t n) {
    if (n > sc.unique_cap) {
        framegen_release(sc.unique_of);
        sc.unique_of = static_cast<uint32_t*>(framegen_alloc(size_t(n) * sizeof(uint32_t)));
        sc.unique_cap = sc.unique_of ? n : 0;
        if (!sc.unique_of) return kNone;
    }
    framegen_release(sc.sorted);
    sc.sorted = n > 64 ? framegen_alloc(2 * size_t(n) * sizeof(KeyEntry)) : nullptr;
    sc.depths = nullptr;
    sc.order = nullptr;
    if (!sc.sorted) return sort_unique(sc.vb.v, n, sc.unique_of, sc.z_range);
    const TaggedVertex* v = sc.vb.v;
    auto* items = static_cast<KeyEntry*>(sc.sorted);
    uint32_t offs[3][2048];
    std::memset(offs, 0, sizeof offs);
    uint32_t differ = 0;
    const uint32_t first = v[0].key;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t key = v[i].key;
        items[i] = KeyEntry{key, i};
        differ |= key ^ first;
        count_high_digits(key, offs);
    }
    const KeyEntry* sorted;
    if (whole_digits(differ)) {
        KeyEntry* high = radix_passes(items, items + n, n, 10, 11, 2, offs);
        sorted = settle_low_bits(high, n) ? high : radix_by_key(high, high == items ? items + n : items, n);
    } else {
        sorted = radix_by_key(items, items + n, n);
    }
    uint32_t* unique_of = sc.unique_of;
    // The depths and the entries of the vertices kept in the half of the items the sort left
    // free (n of each at most).
    float* depths = reinterpret_cast<float*>(sorted == items ? items + n : items);
    uint32_t* order = reinterpret_cast<uint32_t*>(depths + n);
    static_assert(sizeof(KeyEntry) == sizeof(float) + sizeof(uint32_t));
    uint32_t kept = 0;
    float lo = 0.0f, hi = 0.0f;
    // The vertex of entry e (order[at] at at >= kept) is kept, or counted as the one kept
    // before it when the same.
    auto keep = [&](uint32_t at, uint32_t e, bool same) {
        unique_of[e] = same ? kept - 1 : kept;
        if (same) return;
        const float z = v[e].z;
        lo = kept ? std::min(lo, z) : z;
        hi = kept ? std::max(hi, z) : z;
        depths[kept] = z;
        if (at != kept) order[kept] = e;
        kept++;
    };
    for (uint32_t i = 0; i < n;) {
        // The vertices are read in the order of their keys, which is no order in memory.
        if (i + kVertexAhead < n) __builtin_prefetch(&v[sorted[i + kVertexAhead].entry]);
        const uint32_t key = sorted[i].key;
        if (i + 1 == n || sorted[i + 1].key != key) {
            // Alone with its key: kept, as the one kept before it has another key.
            order[kept] = sorted[i].entry;
            keep(kept, sorted[i].entry, false);
            i++;
            continue;
        }
        uint32_t end = i;
        for (; end < n && sorted[end].key == key; end++) order[kept + end - i] = sorted[end].entry;
        const uint32_t len = end - i, at = kept;
        sort_run(order + at, len, ByEntry<TaggedVertex>{v});
        keep(at, order[at], false);
        for (uint32_t k = 1; k < len; k++) {
            const uint32_t e = order[at + k];
            keep(at + k, e, compare_vertices(v[order[kept - 1]], v[e]) == 0);
        }
        i = end;
    }
    sc.z_range[0] = lo, sc.z_range[1] = hi;
    sc.depths = depths;
    sc.order = order;
    return kept;
}

// Keyed vertices of the view in the target list with their corners' entries, sorted, exact
// duplicates dropped; kNone when their storage cannot be had.
uint32_t target_vertices(const FramegenPrimList* b, uint32_t view_key, Scratch& sc) {
    if (!grab(sc.corner, size_t(b->count) * 3)) return kNone;
    const uint32_t n = collect_corners(b, view_key, sc.vb, sc.corner, nullptr);
    return n == kNone ? kNone : target_unique(sc, n);
}

void pairs_release(Pairs& p) {
    framegen_release(p.a);
    framegen_release(p.b);
    framegen_release(p.h2);
    framegen_release(p.bidx);
    framegen_release(p.inlier);
    framegen_release(p.idx);
    framegen_release(p.at);
    std::memset(&p, 0, sizeof p);
}

void scratch_release(Scratch& s) {
    framegen_release(s.va.v);
    framegen_release(s.vb.v);
    framegen_release(s.corner);
    framegen_release(s.unique_of);
    framegen_release(s.sorted);
    pairs_release(s.pairs);
    s.va = VertexStore<SourceVertex>{nullptr, 0, true};
    s.vb = VertexStore<TaggedVertex>{nullptr, 0, true};
    s.corner = nullptr;
    s.unique_of = nullptr;
    s.unique_cap = 0;
    s.sorted = nullptr;
    s.order = nullptr;
    s.depths = nullptr;
}

// The screen's ranges over pairs (see float_screen): the largest sum of a pair's coordinate
// magnitudes and the range of the squared thresholds.
struct PairRanges {
    double s_max, h2_min, h2_max;
};

// The squared thresholds of pairs from..end - 1, whose target depths are in bz and projection
// distances in proj (from its start), and the ranges over them folded into r: a range takes the
// new value where the value is beyond it, NaN or not (or the range is NaN), as add_pair's
// sequence would. The pairs are taken eight at a time, the thresholds four to a vector, each
// lane with the same operations as one pair alone, so the thresholds are the same. Their range
// is the same too while no value is NaN: the largest and the smallest value do not depend on
// the order they are folded in (a square is never -0, so an equal value taken is the same).
// The sums of magnitudes are added in single precision, eight to a vector, and the largest
// grown past their roundings (three, each within 2^-24 of the sum, or 2^-149 below the
// normal range): s_max is at least the largest exact sum, which is all the screen and the
// bounds ask of it. False when a value is NaN: r is then to be made again in pair order.
// Built for plain x86-64 and for AVX2, as count_inliers is.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
static bool settle_pairs(const float* const (&coords)[6], const float* proj, double* h2, uint32_t from, uint32_t end,
                  double tolerance, PairRanges& r) {
    const float* __restrict ax = coords[0];
    const float* __restrict ay = coords[1];
    const float* __restrict az = coords[2];
    const float* __restrict bx = coords[3];
    const float* __restrict by = coords[4];
    const float* __restrict bz = coords[5];
    double* __restrict out = h2;
    // (Vectors by reference: a vector passed or returned by value would take another ABI
    // without AVX.)
    auto lanes = [](F64x4& x, const float* p) {
        F32x4v f;
        std::memcpy(&f, p, sizeof f);
        x = __builtin_convertvector(f, F64x4);
    };
    auto magnitude = [&](F64x4& x, const float* p) {
        lanes(x, p);
        I64x4 bits;
        std::memcpy(&bits, &x, sizeof bits);
        bits &= INT64_MAX;
        std::memcpy(&x, &bits, sizeof x);
    };
    const F64x4 one = {1.0, 1.0, 1.0, 1.0}, tol = {tolerance, tolerance, tolerance, tolerance};
    F64x4 s_max = {r.s_max, r.s_max, r.s_max, r.s_max};
    F64x4 h2_min = {r.h2_min, r.h2_min, r.h2_min, r.h2_min};
    F64x4 h2_max = {r.h2_max, r.h2_max, r.h2_max, r.h2_max};
    I64x4 nan = {0, 0, 0, 0};
    // Eight magnitudes of single precision (bits less the sign).
    auto magnitudes = [](F32x8& x, const float* p) {
        I32x8 bits;
        std::memcpy(&bits, p, sizeof bits);
        bits &= INT32_MAX;
        std::memcpy(&x, &bits, sizeof x);
    };
    F32x8 sums = {0, 0, 0, 0, 0, 0, 0, 0};
    I32x8 nan_sums = {0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t i = from;
    for (; i + 8 <= end; i += 8) {
        for (uint32_t half = i; half < i + 8; half += 4) {
            F64x4 z, pr;
            magnitude(z, bz + half);
            lanes(pr, proj + (half - from));
            const F64x4 h = (one > z ? one : z) * tol / (one > pr ? one : pr);
            const F64x4 sq = h * h;
            std::memcpy(out + half, &sq, sizeof sq);
            h2_min = h2_min < sq ? h2_min : sq;
            h2_max = h2_max > sq ? h2_max : sq;
            nan |= sq != sq;
        }
        F32x8 xa, xb, ya, yb, za, zb;
        magnitudes(xa, ax + i), magnitudes(xb, bx + i), magnitudes(ya, ay + i), magnitudes(yb, by + i);
        magnitudes(za, az + i), magnitudes(zb, bz + i);
        F32x8 sum = xa + xb;
        sum += ya + yb;
        sum += za + zb;
        sums = sums > sum ? sums : sum;
        nan_sums |= sum != sum;
    }
    bool fine = (nan[0] | nan[1] | nan[2] | nan[3]) == 0;
    float sum_max = 0.0f;
    for (int k = 0; k < 8; k++) {
        fine &= nan_sums[k] == 0;
        sum_max = sum_max > sums[k] ? sum_max : sums[k];
    }
    const double grown = double(sum_max) * (1.0 + 0x1p-20) + 0x1p-140;
    s_max = s_max > grown ? s_max : grown;
    for (int k = 0; k < 4; k++) {
        r.s_max = r.s_max > s_max[k] ? r.s_max : s_max[k];
        r.h2_min = r.h2_min < h2_min[k] ? r.h2_min : h2_min[k];
        r.h2_max = r.h2_max > h2_max[k] ? r.h2_max : h2_max[k];
    }
    for (; i < end; i++) {
        const double z = std::fabs(double(bz[i])), pr = double(proj[i - from]);
        const double h = (1.0 > z ? 1.0 : z) * tolerance / (1.0 > pr ? 1.0 : pr);
        const double sq = h * h;
        out[i] = sq;
        double sum = std::fabs(double(ax[i])) + std::fabs(double(bx[i]));
        sum += std::fabs(double(ay[i])) + std::fabs(double(by[i]));
        sum += std::fabs(double(az[i])) + z;
        r.s_max = r.s_max > sum ? r.s_max : sum;
        r.h2_min = r.h2_min < sq ? r.h2_min : sq;
        r.h2_max = r.h2_max > sq ? r.h2_max : sq;
        fine &= sum == sum && sq == sq;
    }
    return fine;
}

// The pairs being added, their arrays, count and ranges in locals (kept in registers), so that a
// store to an array is not taken for one to the count or a range, read again for every pair.
// Each pair's coordinates, target vertex and projection distance are stored as it comes; its
// threshold and the ranges are made for a block of pairs at a time (settle_pairs), while the
// block is in the nearest cache, and everything is written back to the pairs at the end.
// The projection distances of a block of pairs wait in the caller's storage: an array in the
// object would keep the whole object in memory, its count and pointers read again each pair.
struct PairsOut {
    static constexpr uint32_t kBlock = 256;
    float* c[6];  // source x, y, z, target x, y, z
    double* h2;
    uint32_t* bidx;
    float* proj;  // kBlock of them: of the pairs from settled on
    uint32_t n, settled;
    double tolerance;
    PairRanges ranges;
    bool ordered;  // the ranges are to be made again in pair order (a value was NaN)
    PairsOut(Pairs& p, float tol, float (&block)[kBlock]) {
        pairs_start(p);
        const size_t cap = p.cap;
        for (int k = 0; k < 3; k++) c[k] = p.a + k * cap, c[3 + k] = p.b + k * cap;
        h2 = p.h2, bidx = p.bidx, proj = block, n = p.n, settled = n;
        tolerance = double(tol);
        ranges = PairRanges{p.s_max, p.h2_min, p.h2_max};
        ordered = false;
    }
    // Out of line and through copies: the loop that adds the pairs keeps its own in registers.
    [[gnu::noinline]] void settle() {
        const float* const coords[6] = {c[0], c[1], c[2], c[3], c[4], c[5]};
        PairRanges r = ranges;
        if (!settle_pairs(coords, proj, h2, settled, n, tolerance, r)) ordered = true;
        ranges = r;
        settled = n;
    }
    void finish(Pairs& p) {
        settle();
        if (ordered) {
            // A NaN: the ranges pair by pair, as the sequence of add_pair makes them.
            pairs_start(p);
            ranges = PairRanges{p.s_max, p.h2_min, p.h2_max};
            for (uint32_t i = 0; i < n; i++) {
                double sum = std::fabs(double(c[0][i])) + std::fabs(double(c[3][i]));
                sum += std::fabs(double(c[1][i])) + std::fabs(double(c[4][i]));
                sum += std::fabs(double(c[2][i])) + std::fabs(double(c[5][i]));
                const double sq = h2[i];
                ranges.s_max = ranges.s_max > sum ? ranges.s_max : sum;
                ranges.h2_min = ranges.h2_min < sq ? ranges.h2_min : sq;
                ranges.h2_max = ranges.h2_max > sq ? ranges.h2_max : sq;
            }
        }
        p.n = n, p.s_max = ranges.s_max, p.h2_min = ranges.h2_min, p.h2_max = ranges.h2_max;
    }
};

// Appends the pair of target vertex j (b) and source vertex a. Its squared threshold is
// h2 = (max(|b.z|, 1) tolerance / max(proj, 1))^2 and the screen's ranges (see float_screen)
// are taken pair by pair in pair order, NaN included, as a pass over the pairs before the fit
// would make them (see settle_pairs).
template <typename VA, typename VB>
[[gnu::always_inline]] static inline void add_pair(PairsOut& p, const VA& a, const VB& b, uint32_t j) {
    const size_t i = p.n;
    p.c[0][i] = a.x, p.c[1][i] = a.y, p.c[2][i] = a.z;
    p.c[3][i] = b.x, p.c[4][i] = b.y, p.c[5][i] = b.z;
    p.proj[i - p.settled] = b.proj;
    p.bidx[i] = j;
    p.n++;
    if (p.n - p.settled == PairsOut::kBlock) p.settle();
}

// Of the candidates c[0..n) of one key (sorted, distinct), the one nearest to b when it is
// clearly nearer than any other; kNone when none is.
template <typename VA, typename VB>
static uint32_t clearly_nearest(const VA* c, uint32_t n, const VB& b) {
    const float bpos[3] = {b.x, b.y, b.z};
    bool have_near = false, have_second = false;
    uint32_t near_i = 0;
    float near_d = 0.0f, second_d = 0.0f;
    for (uint32_t i = 0; i < n; i++) {
        const float apos[3] = {c[i].x, c[i].y, c[i].z};
        const float d = distance3(apos, bpos);
        if (!have_near) {
            have_near = true;
            near_i = i;
            near_d = d;
        } else if (d < near_d) {
            second_d = near_d;
            have_second = true;
            near_i = i;
            near_d = d;
        } else if (!have_second || d < second_d) {
            second_d = d;
            have_second = true;
        }
    }
    if (!have_near || (have_second && !(near_d <= 0.5f * second_d))) return kNone;
    return near_i;
}

// Pairs every target vertex (sorted: vb itself, or vb's entries in order) with the clearly
// nearest source vertex of the same key, the source vertices sorted and distinct too.
template <typename VA, typename VB>
void pair_vertices(const VA* va, uint32_t na, const VB* vb, const uint32_t* order, uint32_t nb, float tolerance,
                   Pairs& pairs) {
    float block[PairsOut::kBlock];
    PairsOut p(pairs, tolerance, block);
    // Both sides are sorted by key: the first source vertex of each target key only moves on.
    uint32_t first = 0;
    for (uint32_t j = 0; j < nb; j++) {
        const VB& b = vb[order ? order[j] : j];
        while (first < na && va[first].key < b.key) first++;
        uint32_t end = first;
        while (end < na && va[end].key == b.key) end++;
        const uint32_t near = clearly_nearest(va + first, end - first, b);
        if (near != kNone) add_pair(p, va[first + near], b, j);
    }
    p.finish(pairs);
}

// A key's entries from e on through next, as candidates for b (see pair_by_table): the one to
// pair b with (copied into run), or none.
[[gnu::noinline]] static const SourceVertex* pair_from_chain(const SourceVertex* va, const uint32_t* next, uint32_t e,
                                                      SourceVertex* run, const TaggedVertex& b) {
    // Copies of one vertex, the same bits without a NaN, are one candidate once deduplicated,
    // whatever the sort: most chains are such copies, met again after the corner walk's
    // recent slots had let them go.
    const SourceVertex& head = va[e];
    if (head.x == head.x && head.y == head.y && head.z == head.z) {
        uint32_t f = next[e];
        while (f != kNone && std::memcmp(&va[f], &head, sizeof head) == 0) f = next[f];
        if (f == kNone) return &head;
    }
    uint32_t len = 0;
    for (; e != kNone; e = next[e]) run[len++] = va[e];
    sort_runs(run, len);
    uint32_t kept = 1;
    for (uint32_t i = 1; i < len; i++)
        if (compare_vertices(run[kept - 1], run[i]) != 0) run[kept++] = run[i];
    const uint32_t near = clearly_nearest(run, kept, b);
    return near != kNone ? &run[near] : nullptr;
}

// The same pairs, in the same order, with the source vertices as collected (unsorted, repeats
// kept) through a table of their keys instead of sorting them. The candidates of a key are its
// entries in the order collected, the order the sort's stable radix pass leaves them in; sorted
// and deduplicated as that key's run would be (sort_runs, then the same comparison with the last
// kept), they are the same candidates in the same order. Most keys have one entry, which is
// then the candidate whatever its position. Used where the sort would take the radix path
// (more than 64 vertices); false, with nothing done, when the table cannot be had.
bool pair_by_table(const SourceVertex* va, uint32_t na, const TaggedVertex* vb, const uint32_t* order, uint32_t nb,
                   float tolerance, Pairs& pairs) {
    if (na <= 64 || na > (1u << 28)) return false;
    // A quarter full at most: the pairing reads the table from one end to the other (see home),
    // where a larger table costs little, and fewer keys that share a probe mean fewer slots
    // passed and fewer turns of the probe that the branches cannot foresee.
    uint32_t bits = 7;
    while ((size_t(1) << bits) < 4 * size_t(na)) bits++;
    const size_t size = size_t(1) << bits;
    const uint32_t mask = uint32_t(size - 1), shift = 32 - bits;
    // A slot holds the first entry of its key in its low bits (entry bits, enough for every
    // entry short of all ones) and the key's low bits above those as a tag, kNone when free:
    // half the table a slot with the key beside it would make, so less to clear and to have
    // cached. The entries of the keys a probe passes lie anywhere: the tag tells another key
    // without reading its entry, which is read for the key itself alone, and that is the
    // source vertex the pair reads next anyway. The tag's lowest bit marks a key with more than
    // one entry instead (with one bit less, a tag tells a little fewer keys apart), so that a
    // key of one entry, most of them, is paired without reading its entry's next, which lies
    // anywhere in the next array too.
    auto* table = static_cast<uint32_t*>(framegen_alloc((size + size_t(na)) * sizeof(uint32_t)));
    if (!table) return false;
    uint32_t* next = table + size;  // the key's following entry, written for keys of more entries
    const uint32_t entry_bits = 32 - uint32_t(__builtin_clz(na)), entries = (1u << entry_bits) - 1;
    const uint32_t more = entries + 1, tags = ~entries & ~more, tag_shift = entry_bits + 1;
    // A key's home slot is its top bits (by_top) or those of its product with an odd constant.
    // Vertex keys are hashes, spread evenly over all 32 bits, and the target's vertices are met
    // in the order of their keys: homes in the order of the keys take the probes of the pairing
    // through the table from one end to the other, as the caches fetch best, rather than to
    // anywhere at each vertex. Keys that crowd into a few homes by their top bits (keys in a
    // row, small numbers) would make long probes: once the entries' probes pass a bound that
    // spread keys stay well within, the table is made again with the product.
    auto home = [&](uint32_t key, auto by_top) { return (by_top ? key : key * 2654435761u) >> shift; };
    // The slot of a key: the one holding it, or the free one where it goes; steps counts the
    // slots passed (for the bound below).
    auto slot_of_key = [&](uint32_t key, uint32_t h, uint32_t& steps) {
        const uint32_t tag = key << tag_shift;
        for (;; h = (h + 1) & mask, steps++) {
            const uint32_t s = table[h];
            if (s == kNone || (((s ^ tag) & tags) == 0 && va[s & entries].key == key)) return h;
        }
    };
    uint32_t repeats = 0;  // entries after the first of their key; no key has more than repeats + 1
    // The slots are met in no order: each is fetched a few keys ahead of its use.
    constexpr uint32_t kAhead = 16;
    // The entries are entered from the last, so that a key's chain runs in the order collected;
    // the first entered of a key ends its chain once a second comes. False when the probes
    // pass the bound (about three times the slots spread keys pass on average).
    auto enter_all = [&](auto by_top) {
        std::memset(table, 0xFF, size * sizeof(uint32_t));
        repeats = 0;
        const uint32_t bound = 4 * na;
        uint32_t steps = 0;
        auto enter = [&](uint32_t i) {
            const uint32_t key = va[i].key;
            const uint32_t h = slot_of_key(key, home(key, by_top), steps), s = table[h];
            const uint32_t tag = (key << tag_shift) & tags;
            if (s == kNone) {
                table[h] = i | tag;
                return;
            }
            repeats++;
            if (!(s & more)) next[s & entries] = kNone;
            next[i] = s & entries;
            table[h] = i | tag | more;
        };
        // (The last kAhead entries, met last, without a fetch ahead.)
        for (uint32_t i = na; i-- > kAhead;) {
            __builtin_prefetch(&table[home(va[i - kAhead].key, by_top)]);
            enter(i);
            if (steps > bound) return false;
        }
        for (uint32_t i = kAhead; i-- > 0;) enter(i);
        return true;
    };
    const bool by_top = enter_all(std::true_type{});
    if (!by_top) enter_all(std::false_type{});
    SourceVertex* run = nullptr;
    if (repeats) {
        run = static_cast<SourceVertex*>(framegen_alloc((size_t(repeats) + 1) * sizeof(SourceVertex)));
        if (!run) {
            framegen_release(table);
            return false;
        }
    }
    float block[PairsOut::kBlock];
    PairsOut p(pairs, tolerance, block);
    // The target's vertices in order, vertex(j) the j-th (through its entry where they are
    // listed so).
    auto pair_all = [&](auto vertex, auto by_top) {
        auto pair_one = [&](uint32_t j) {
            const TaggedVertex& b = vertex(j);
            uint32_t passed = 0;  // (no bound here)
            const uint32_t s = table[slot_of_key(b.key, home(b.key, by_top), passed)];
            if (s == kNone) return;
            const uint32_t e = s & entries;
            const SourceVertex* a = !(s & more) ? &va[e] : pair_from_chain(va, next, e, run, b);
            if (a) add_pair(p, *a, b, j);
        };
        // (The last kAhead vertices without a fetch ahead.) Vertex keys are hashes, so the
        // vertices in key order lie anywhere in memory: each target vertex is asked for
        // 2 kAhead vertices before its turn, its slot kAhead before (homes by the product lie
        // anywhere too), and half way the slot, fetched by then, names the key's first source
        // vertex, which is asked for too.
        const uint32_t fetched = nb > kAhead ? nb - kAhead : 0;
        uint32_t j = 0;
        for (; j < fetched; j++) {
            if (!by_top) __builtin_prefetch(&table[home(vertex(j + kAhead).key, by_top)]);
            const uint32_t near = table[home(vertex(j + kAhead / 2).key, by_top)];
            if (near != kNone) __builtin_prefetch(&va[near & entries]);
            if (order && j + 2 * kAhead < nb) __builtin_prefetch(&vb[order[j + 2 * kAhead]]);
            pair_one(j);
        }
        for (; j < nb; j++) pair_one(j);
    };
    auto pair_listed = [&](auto by_top) {
        if (order)
            pair_all([&](uint32_t j) -> const TaggedVertex& { return vb[order[j]]; }, by_top);
        else
            pair_all([&](uint32_t j) -> const TaggedVertex& { return vb[j]; }, by_top);
    };
    if (by_top)
        pair_listed(std::true_type{});
    else
        pair_listed(std::false_type{});
    p.finish(pairs);
    framegen_release(run);
    framegen_release(table);
    return true;
}

template void pair_vertices<SourceVertex, TaggedVertex>(const SourceVertex* va, uint32_t na, const TaggedVertex* vb,
                                                        const uint32_t* order, uint32_t nb, float tolerance,
                                                        Pairs& pairs);

}  // namespace framegen_solve_detail
