// Frame generation camera solve: vertex pairing by key, a deterministic random-sample fit of the
// rigid camera motion per view, refinement on the inliers, acceptance checks and placement.
#include "render/framegen_solve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

const char* const kNoProjections = "no projections";
const char* const kTooManyViews = "too many views";
const char* const kOutOfMemory = "out of memory";
const char* const kFewPairs = "few pairs";
const char* const kNoConsistentCamera = "no consistent camera";
const char* const kFewInliers = "few inliers";
const char* const kTurnedTooFar = "camera turned too far";
const char* const kMovedTooFar = "camera moved too far";

// A target vertex as the solve collects it: the vertex and a tag, first its place in the order
// the corners were met, after the deduplication the pair it belongs to.
struct TaggedVertex {
    uint32_t key;
    float x, y, z;
    float proj;
    uint32_t tag;
};

// The vertex order over either kind of vertex (the tag takes no part).
template <typename V>
int compare_vertices(const V& a, const V& b) {
    if (a.key != b.key) return a.key < b.key ? -1 : 1;
    const float av[3] = {a.x, a.y, a.z};
    const float bv[3] = {b.x, b.y, b.z};
    for (int k = 0; k < 3; k++) {
        if (av[k] == bv[k]) continue;
        return av[k] < bv[k] ? -1 : 1;  // greater or unordered: a after b
    }
    return 0;
}

// Sift-down heap sort with the vertex order. It stays in bounds whatever the comparator answers,
// which matters because NaN coordinates make the order inconsistent.
template <typename V>
void heap_sift(V* v, uint32_t root, uint32_t n) {
    for (;;) {
        uint32_t child = root * 2 + 1;
        if (child >= n) return;
        if (child + 1 < n && compare_vertices(v[child], v[child + 1]) < 0) child++;
        if (compare_vertices(v[root], v[child]) >= 0) return;
        std::swap(v[root], v[child]);
        root = child;
    }
}

template <typename V>
void heap_sort(V* v, uint32_t n) {
    for (uint32_t i = n / 2; i-- > 0;) heap_sift(v, i, n);
    for (uint32_t end = n; end-- > 1;) {
        std::swap(v[0], v[end]);
        heap_sift(v, 0, end);
    }
}

// Sorts by the vertex order: a stable radix sort on the key (bytewise), then each run of one key
// by its coordinates with an insertion sort (runs are short: repeats are mostly dropped already).
// Small lists, long runs and a failed scratch allocation use the heap sort.
template <typename V>
void sort_vertices(V* v, uint32_t n) {
    if (n < 2) return;
    auto* tmp = n > 64 ? static_cast<V*>(framegen_alloc(size_t(n) * sizeof *v)) : nullptr;
    if (!tmp) {
        heap_sort(v, n);
        return;
    }
    V* from = v;
    V* to = tmp;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t offs[256] = {};
        for (uint32_t i = 0; i < n; i++) offs[(from[i].key >> shift) & 0xFF]++;
        if (offs[(from[0].key >> shift) & 0xFF] == n) continue;  // every key shares this byte
        uint32_t sum = 0;
        for (uint32_t& o : offs) {
            const uint32_t c = o;
            o = sum;
            sum += c;
        }
        for (uint32_t i = 0; i < n; i++) to[offs[(from[i].key >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != v) std::memcpy(v, from, size_t(n) * sizeof *v);
    framegen_release(tmp);
    for (uint32_t start = 0; start < n;) {
        uint32_t end = start + 1;
        while (end < n && v[end].key == v[start].key) end++;
        const uint32_t len = end - start;
        if (len > 32) {
            heap_sort(v + start, len);
        } else {
            for (uint32_t i = start + 1; i < end; i++) {
                const V x = v[i];
                uint32_t j = i;
                for (; j > start && compare_vertices(v[j - 1], x) > 0; j--) v[j] = v[j - 1];
                v[j] = x;
            }
        }
        start = end;
    }
}

constexpr uint32_t kNone = UINT32_MAX;

// Keyed vertices of every record with the view key in record order, sorted, exact duplicates
// dropped; returns the number kept. Triangles of a mesh share corners: an exact repeat of a
// recently seen vertex (same key and position) is dropped at once, which leaves the sort far
// less to do. The deduplication would drop it anyway; the first occurrence is always kept.
// With corner and unique_of given (tagged vertices): corner[3i + k] is the entry corner k of
// record i added or repeated (kNone outside the view or without a key), and unique_of[entry]
// the index of its vertex among those kept.
template <typename V>
uint32_t collect_vertices(const FramegenPrimList* list, uint32_t view_key, V* out, uint32_t* corner,
                          uint32_t* unique_of) {
    struct Seen { uint32_t key; float x, y, z; uint32_t entry; };
    Seen seen[1024] = {};
    uint32_t n = 0;
    for (uint32_t i = 0; i < list->count; i++) {
        const FramegenPrimRecord& r = list->records[i];
        if (r.view_key != view_key) {
            if (corner) corner[3 * i] = corner[3 * i + 1] = corner[3 * i + 2] = kNone;
            continue;
        }
        for (int k = 0; k < 3; k++) {
            if (!r.vkey[k]) {
                if (corner) corner[3 * i + k] = kNone;
                continue;
            }
            const float x = r.pos[3 * k], y = r.pos[3 * k + 1], z = r.pos[3 * k + 2];
            Seen& c = seen[(r.vkey[k] * 2654435761u) >> 22];
            // Written in any case and kept only when new: repeats come irregularly, and a
            // branch on them would often guess wrong. The slot written is within the corners
            // met so far, so out always has room for it.
            const bool repeat = c.key == r.vkey[k] && c.x == x && c.y == y && c.z == z;
            const uint32_t entry = repeat ? c.entry : n;
            c = Seen{r.vkey[k], x, y, z, entry};
            if constexpr (std::is_same_v<V, TaggedVertex>) {
                out[n] = V{r.vkey[k], x, y, z, r.proj[k], n};
                corner[3 * i + k] = entry;
            } else {
                out[n] = V{r.vkey[k], x, y, z, r.proj[k]};
            }
            n += repeat ? 0 : 1;
        }
    }
    sort_vertices(out, n);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; i++) {
        const bool same = kept && compare_vertices(out[kept - 1], out[i]) == 0;
        if constexpr (std::is_same_v<V, TaggedVertex>) unique_of[out[i].tag] = same ? kept - 1 : kept;
        if (same) continue;
        out[kept++] = out[i];
    }
    return kept;
}

// Pairs of one view: source and target positions as recorded (for the fits and the placement
// lookup), the same in double precision by coordinate with the squared inlier threshold (for
// the residual tests), the key, and the target's index among its sorted vertices.
struct Pairs {
    float* a;
    float* b;
    double* d;   // 6 arrays of n: ax, ay, az, bx, by, bz
    double* h2;  // squared residual threshold
    uint32_t* key;
    uint32_t* bidx;
    uint8_t* inlier;
    uint32_t* idx;  // inlier indices for refits
    double* od;     // d and h2 again, outliers of a good motion first (7 arrays of n), or none
    uint32_t n, cap;
};

// Everything the solve allocates, released in one place on every path.
struct Scratch {
    FramegenViewVertex* va;
    TaggedVertex* vb;    // one block: the target's vertices, then corner and unique_of below
    uint32_t* corner;    // per target corner: its collected entry (see collect_vertices)
    uint32_t* unique_of; // per collected entry: its vertex in vb
    Pairs pairs;
};

void pairs_release(Pairs& p) {
    framegen_release(p.a);
    framegen_release(p.b);
    framegen_release(p.d);
    framegen_release(p.h2);
    framegen_release(p.key);
    framegen_release(p.bidx);
    framegen_release(p.inlier);
    framegen_release(p.idx);
    framegen_release(p.od);
    std::memset(&p, 0, sizeof p);
}

void scratch_release(Scratch& s) {
    framegen_release(s.va);
    framegen_release(s.vb);
    pairs_release(s.pairs);
    s.va = nullptr;
    s.vb = nullptr;
}

template <typename T>
bool grab(T*& p, size_t n) {
    if (!p) p = static_cast<T*>(framegen_alloc(n * sizeof(T)));
    return p != nullptr;
}

// Residual of every pair under the motion against its threshold: r = R a + t - b.
struct Residual {
    double r[9], t[3];
    explicit Residual(const FramegenRigid& m) {
        framegen_quat_matrix(m.q, r);
        std::memcpy(t, m.t, sizeof t);
    }
};

// The pairs as the residual tests read them: coordinates by array (6 arrays, stride apart) and
// the squared thresholds.
struct PairData {
    const double* d;
    const double* h2;
    uint32_t n, stride;
};

PairData pair_data(const Pairs& p) { return PairData{p.d, p.h2, p.n, p.cap}; }

// Inlier count of a motion, in blocks with a branch-free inner loop the compiler vectorises.
// Without flags it stops once the motion can no longer beat the best count (its exact count is
// then of no use); with flags it marks every pair (1: inlier) and counts them all. Built twice,
// for plain x86-64 and for AVX2 where the processor has it: the lanes do the same
// double-precision operations, so the count is the same. A ThreadSanitizer build has one
// version: its runtime is not up yet when the loader runs the version chooser.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
uint32_t count_inliers(const PairData& p, const FramegenRigid& m, uint32_t best, uint8_t* flags) {
    const Residual res(m);
    const double r0 = res.r[0], r1 = res.r[1], r2 = res.r[2], r3 = res.r[3], r4 = res.r[4], r5 = res.r[5];
    const double r6 = res.r[6], r7 = res.r[7], r8 = res.r[8], t0 = res.t[0], t1 = res.t[1], t2 = res.t[2];
    const uint32_t n = p.n, stride = p.stride;
    const double* __restrict ax = p.d;
    const double* __restrict ay = p.d + stride;
    const double* __restrict az = p.d + 2 * size_t(stride);
    const double* __restrict bx = p.d + 3 * size_t(stride);
    const double* __restrict by = p.d + 4 * size_t(stride);
    const double* __restrict bz = p.d + 5 * size_t(stride);
    const double* __restrict h2 = p.h2;
    uint32_t count = 0;
    if (flags) {
        uint8_t* __restrict in = flags;
        for (size_t i = 0; i < n; i++) {
            const double rx = r0 * ax[i] + r1 * ay[i] + r2 * az[i] + t0 - bx[i];
            const double ry = r3 * ax[i] + r4 * ay[i] + r5 * az[i] + t1 - by[i];
            const double rz = r6 * ax[i] + r7 * ay[i] + r8 * az[i] + t2 - bz[i];
            in[i] = rx * rx + ry * ry + rz * rz < h2[i] ? 1 : 0;
        }
        for (size_t i = 0; i < n; i++) count += in[i];
        return count;
    }
    for (uint32_t start = 0; start < n; start += 256) {
        const uint32_t end = std::min(n, start + 256);
        double block = 0.0;  // whole numbers below 2^53: exact in any order of addition
        for (size_t i = start; i < end; i++) {
            const double rx = r0 * ax[i] + r1 * ay[i] + r2 * az[i] + t0 - bx[i];
            const double ry = r3 * ax[i] + r4 * ay[i] + r5 * az[i] + t1 - by[i];
            const double rz = r6 * ax[i] + r7 * ay[i] + r8 * az[i] + t2 - bz[i];
            block += rx * rx + ry * ry + rz * rz < h2[i] ? 1.0 : 0.0;
        }
        count += uint32_t(block);
        if (count + (n - end) <= best) break;
    }
    return count;
}

// Marks every pair that the motion carries within tolerance; returns the count and lists the
// inlier indices in pairs.idx.
uint32_t classify(Pairs& p, const FramegenRigid& m) {
    count_inliers(pair_data(p), m, 0, p.inlier);
    uint32_t count = 0;
    for (uint32_t i = 0; i < p.n; i++) {
        p.idx[count] = i;  // branch-free: kept when the pair is an inlier
        count += p.inlier[i];
    }
    return count;
}

// Copies the pairs' residual data into od with the outliers of the motion first. The outliers
// of one good motion are mostly those of any other: counted in this order, a motion that cannot
// beat the best meets its outliers first and stops early. The counts are the same in any order.
// false when od cannot be had (the pairs are then counted in their own order).
bool order_outliers_first(Pairs& p, const FramegenRigid& m) {
    if (!p.od) p.od = static_cast<double*>(framegen_alloc(size_t(p.cap) * 7 * sizeof(double)));
    if (!p.od) return false;
    count_inliers(pair_data(p), m, 0, p.inlier);
    const size_t stride = p.cap;
    uint32_t lo = 0, hi = p.n;
    for (uint32_t i = 0; i < p.n; i++) {
        const uint32_t in = p.inlier[i];
        hi -= in;
        const uint32_t at = in ? hi : lo;
        lo += 1 - in;
        for (size_t k = 0; k < 6; k++) p.od[k * stride + at] = p.d[k * stride + i];
        p.od[6 * stride + at] = p.h2[i];
    }
    return true;
}

// Median depth of the view's target vertices through a 64-bin histogram over [min, max].
template <typename V>
double median_depth(const V* v, uint32_t n) {
    if (n == 0) return 0.0;
    float lo = v[0].z, hi = v[0].z;
    for (uint32_t i = 1; i < n; i++) {
        lo = std::min(lo, v[i].z);
        hi = std::max(hi, v[i].z);
    }
    if (!(hi > lo)) return lo;
    uint32_t bins[64] = {};
    const double span = double(hi) - double(lo);
    for (uint32_t i = 0; i < n; i++) {
        const double f = (double(v[i].z) - double(lo)) / span * 63.999;
        int bin = f >= 0.0 && f < 64.0 ? int(f) : 0;  // NaN depths land in bin 0
        bins[bin]++;
    }
    uint32_t running = 0;
    int bin = 0;
    for (; bin < 64; bin++) {
        running += bins[bin];
        if (2ull * running >= n) break;
    }
    if (bin == 64) bin = 63;
    return double(lo) + span * (bin + 0.5) / 64.0;
}

float distance3(const float* a, const float* b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Pairs every target vertex with the nearest source vertex of the same key, when that one is
// clearly nearer than any other candidate.
template <typename VB>
void pair_vertices(const FramegenViewVertex* va, uint32_t na, const VB* vb, uint32_t nb, float tolerance, Pairs& p) {
    p.n = 0;
    // Both sides are sorted by key: the first source vertex of each target key only moves on.
    uint32_t first = 0;
    for (uint32_t j = 0; j < nb; j++) {
        const VB& b = vb[j];
        const float bpos[3] = {b.x, b.y, b.z};
        while (first < na && va[first].key < b.key) first++;
        uint32_t i = first;
        bool have_near = false, have_second = false;
        uint32_t near_i = 0;
        float near_d = 0.0f, second_d = 0.0f;
        for (; i < na && va[i].key == b.key; i++) {
            const float apos[3] = {va[i].x, va[i].y, va[i].z};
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
        if (!have_near || (have_second && !(near_d <= 0.5f * second_d))) continue;
        const FramegenViewVertex& a = va[near_i];
        float* pa = p.a + 3 * p.n;
        float* pb = p.b + 3 * p.n;
        pa[0] = a.x, pa[1] = a.y, pa[2] = a.z;
        pb[0] = b.x, pb[1] = b.y, pb[2] = b.z;
        const uint32_t n = p.cap, i2 = p.n;
        for (int k = 0; k < 3; k++) {
            p.d[k * n + i2] = double(pa[k]);
            p.d[(3 + k) * n + i2] = double(pb[k]);
        }
        const double h = std::max(std::fabs(double(b.z)), 1.0) * double(tolerance) / std::max(double(b.proj), 1.0);
        p.h2[i2] = h * h;
        p.key[i2] = b.key;
        p.bidx[i2] = j;
        p.n++;
    }
}

// The robust fit of one view: deterministic samples of three pairs, the best by inlier count,
// then two refits on the inliers. Returns the failure text or nullptr with the motion set.
const char* fit_view(Pairs& p, const FramegenSolverParams& prm, FramegenRigid* motion, uint32_t* inliers) {
    uint32_t best = 0;
    FramegenRigid best_motion{};
    uint32_t s = p.n ^ 0x9E3779B9u;
    PairData counted = pair_data(p);  // in the pairs' order, or outliers first
    uint32_t ordered_at = 0;           // the best count when the outliers were put first
    if (p.n >= 3) {
        for (int32_t it = 0; it < prm.iterations; it++) {
            uint32_t pick[3];
            for (int k = 0; k < 3; k++) {
                s = s * 1664525u + 1013904223u;
                pick[k] = (s >> 8) % p.n;
            }
            if (pick[0] == pick[1] || pick[0] == pick[2] || pick[1] == pick[2]) continue;
            FramegenRigid m;
            if (!framegen_fit_rigid(p.a, p.b, pick, 3, &m)) continue;
            const uint32_t count = count_inliers(counted, m, best, nullptr);
            if (count <= best) continue;
            best = count;
            best_motion = m;
            // Ordered by the first motion that fits most pairs, again only when a much better
            // one turns up.
            if (count > 2 * ordered_at && order_outliers_first(p, m)) {
                counted = PairData{p.od, p.od + 6 * size_t(p.cap), p.n, p.cap};
                ordered_at = count;
            }
        }
    }
    if (best < 3) return kNoConsistentCamera;
    FramegenRigid m = best_motion;
    for (int round = 0; round < 2; round++) {
        const uint32_t count = classify(p, m);
        FramegenRigid refit;
        if (count > 2 && framegen_fit_rigid(p.a, p.b, p.idx, count, &refit)) m = refit;
    }
    *inliers = classify(p, m);
    *motion = m;
    return nullptr;
}

const char* check_view(const FramegenViewSolve& v, const FramegenSolverParams& prm, double median) {
    if (float(v.inliers) < prm.min_inlier_fraction * float(v.pairs)) return kFewInliers;
    if (v.inliers < prm.min_pairs) return kFewInliers;
    if (2.0 * std::acos(std::min(std::fabs(v.q[0]), 1.0)) > double(prm.max_turn)) return kTurnedTooFar;
    const double move = std::sqrt(v.t[0] * v.t[0] + v.t[1] * v.t[1] + v.t[2] * v.t[2]);
    if (median > 0.0 && move > median * double(prm.max_move)) return kMovedTooFar;
    return nullptr;
}

// Placement of the keyed vertices of an accepted view: camera, or object when its pair is an
// outlier that moved less than its own-motion radius. A corner is paired when its vertex is:
// the pairs' target positions are the kept vertices, equal to those of their corners, save
// where NaN makes a position equal to nothing (such a vertex is kept for its corner alone).
// First each paired vertex's tag becomes its pair, marked when the vertex is placed object.
constexpr uint32_t kObject = 1u << 31;  // pair indices stay below the vertex count

void tag_paired_vertices(const Pairs& p, const FramegenSolverParams& prm, TaggedVertex* vb, uint32_t nb) {
    for (uint32_t j = 0; j < nb; j++) vb[j].tag = kNone;
    for (uint32_t m = 0; m < p.n; m++) {
        const float* pa = p.a + 3 * m;
        const float* pb = p.b + 3 * m;
        if (!(pb[0] == pb[0] && pb[1] == pb[1] && pb[2] == pb[2])) continue;
        const bool object = !p.inlier[m] && distance3(pa, pb) < std::fabs(pb[2]) * prm.own_motion_radius + 1.0f;
        vb[p.bidx[m]].tag = m | (object ? kObject : 0u);
    }
}

// Then every corner of the view (corner[v] not kNone) is placed from its vertex's tag.
void place_corner(FramegenVertexPlacement& slot, int view, const Pairs& p, const TaggedVertex* vb,
                  uint32_t vertex) {
    slot.placement = FRAMEGEN_CAMERA;
    slot.view = int8_t(view);
    const uint32_t tag = vb[vertex].tag;
    if (tag == kNone) return;
    slot.paired = 1;
    if (!(tag & kObject)) return;
    const float* pa = p.a + 3 * (tag & ~kObject);
    slot.placement = FRAMEGEN_OBJECT;
    slot.prev[0] = pa[0], slot.prev[1] = pa[1], slot.prev[2] = pa[2];
}

void place_view(const FramegenPrimList* b, int view, const Pairs& p, const TaggedVertex* vb, const uint32_t* corner,
                const uint32_t* unique_of, FramegenVertexPlacement* out) {
    const uint32_t corners = 3 * b->count;
    for (uint32_t v = 0; v < corners; v++)
        if (corner[v] != kNone) place_corner(out[v], view, p, vb, unique_of[corner[v]]);
}

void reset_placements(FramegenVertexPlacement* out, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) out[i] = FramegenVertexPlacement{FRAMEGEN_UNCHANGED, -1, 0, {0.0f, 0.0f, 0.0f}};
}

// Solves one view into state->view[v]; returns the failure text or nullptr when accepted (and
// then places its corners into out, when given).
const char* solve_view(const FramegenPrimList* a, const FramegenPrimList* b, const FramegenSolverParams& prm,
                       int v, Scratch& sc, FramegenViewSolve& vs, FramegenVertexPlacement* out) {
    for (uint32_t i = 0; i < b->count; i++) {
        if (b->records[i].view_key != vs.view_key) continue;
        std::memcpy(vs.rect, b->records[i].view, sizeof vs.rect);
        break;
    }
    if (!grab(sc.va, size_t(a->count) * 3 + 1)) return kOutOfMemory;
    if (!sc.vb) {
        const size_t corners = size_t(b->count) * 3;
        void* block = framegen_alloc((corners + 1) * sizeof(TaggedVertex) + (2 * corners + 1) * sizeof(uint32_t));
        if (!block) return kOutOfMemory;
        sc.vb = static_cast<TaggedVertex*>(block);
        sc.corner = reinterpret_cast<uint32_t*>(sc.vb + corners + 1);
        sc.unique_of = sc.corner + corners;
    }
    const uint32_t na = collect_vertices(a, vs.view_key, sc.va, nullptr, nullptr);
    const uint32_t nb = collect_vertices(b, vs.view_key, sc.vb, sc.corner, sc.unique_of);
    vs.vertices = nb;
    // Pairs never outnumber the target's distinct vertices; a later view with more of them
    // gets larger arrays.
    Pairs& p = sc.pairs;
    if (p.cap < nb + 1) {
        pairs_release(p);
        p.cap = nb + 1;
    }
    const size_t cap = p.cap;
    if (!grab(p.a, cap * 3) || !grab(p.b, cap * 3) || !grab(p.d, cap * 6) || !grab(p.h2, cap) ||
        !grab(p.key, cap) || !grab(p.bidx, cap) || !grab(p.inlier, cap) || !grab(p.idx, cap))
        return kOutOfMemory;
    pair_vertices(sc.va, na, sc.vb, nb, prm.inlier_tolerance, p);
    vs.pairs = p.n;
    if (p.n < prm.min_pairs) return kFewPairs;
    if (prm.iterations < 1) return kNoConsistentCamera;
    FramegenRigid m;
    if (const char* fail = fit_view(p, prm, &m, &vs.inliers)) return fail;
    std::memcpy(vs.q, m.q, sizeof vs.q);
    std::memcpy(vs.t, m.t, sizeof vs.t);
    if (const char* fail = check_view(vs, prm, median_depth(sc.vb, nb))) return fail;
    vs.ok = 1;
    tag_paired_vertices(p, prm, sc.vb, nb);
    if (out) place_view(b, v, p, sc.vb, sc.corner, sc.unique_of, out);
    return nullptr;
}

// Fills in what the solve left open per triangle: unpaired camera corners of a triangle with an
// object corner follow their neighbours, and so do keyless corners of partly placed triangles.
// Counts the placements of every kind on the way.
void complete_triangle(const FramegenPrimRecord& r, FramegenVertexPlacement* s, uint32_t kinds[4]) {
    bool object = false;
    int placed = 0;
    for (int k = 0; k < 3; k++) object |= s[k].placement == FRAMEGEN_OBJECT;
    if (object)
        for (int k = 0; k < 3; k++)
            if (s[k].placement == FRAMEGEN_CAMERA && !s[k].paired) s[k].placement = FRAMEGEN_NEIGHBOUR;
    for (int k = 0; k < 3; k++) placed += s[k].placement != FRAMEGEN_UNCHANGED;
    if (placed == 1 || placed == 2) {
        const int8_t view = s[2].view >= 0 ? s[2].view : s[1].view >= 0 ? s[1].view : s[0].view;
        for (int k = 0; k < 3; k++) {
            if (s[k].placement != FRAMEGEN_UNCHANGED || r.vkey[k] != 0) continue;
            s[k].placement = FRAMEGEN_NEIGHBOUR;
            s[k].view = view >= 0 ? view : int8_t(-1);
        }
    }
    for (int k = 0; k < 3; k++) kinds[s[k].placement < 4 ? s[k].placement : 0]++;
}

void count_kinds(const uint32_t kinds[4], FramegenSolveState* state) {
    state->unchanged += kinds[FRAMEGEN_UNCHANGED];
    state->camera += kinds[FRAMEGEN_CAMERA];
    state->object += kinds[FRAMEGEN_OBJECT];
    state->neighbour += kinds[FRAMEGEN_NEIGHBOUR];
}

void complete_triangles(const FramegenPrimList* b, FramegenVertexPlacement* out, FramegenSolveState* state) {
    uint32_t kinds[4] = {};
    for (uint32_t i = 0; i < b->count; i++) complete_triangle(b->records[i], out + 3 * i, kinds);
    count_kinds(kinds, state);
}

// A solve of one view writes each slot once: placed from the view when it was accepted, else
// unchanged, and completed with its triangle.
void place_single_view(const FramegenPrimList* b, bool accepted, const Scratch& sc, FramegenVertexPlacement* out,
                       FramegenSolveState* state) {
    uint32_t kinds[4] = {};
    for (uint32_t i = 0; i < b->count; i++) {
        FramegenVertexPlacement* s = out + 3 * i;
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t v = 3 * i + k;
            s[k] = FramegenVertexPlacement{FRAMEGEN_UNCHANGED, -1, 0, {0.0f, 0.0f, 0.0f}};
            if (accepted && sc.corner[v] != kNone) place_corner(s[k], 0, sc.pairs, sc.vb, sc.unique_of[sc.corner[v]]);
        }
        complete_triangle(b->records[i], s, kinds);
    }
    count_kinds(kinds, state);
}

}  // namespace

void framegen_solver_params_default(FramegenSolverParams* params) {
    params->iterations = 64;
    params->inlier_tolerance = 1.0f;
    params->min_inlier_fraction = 0.5f;
    params->min_pairs = 24;
    params->max_turn = 0.35f;
    params->max_move = 0.5f;
    params->own_motion_radius = 0.25f;
    params->accept_partial = 0;
    params->warp_flag = 0;
}

void framegen_quat_matrix(const double q[4], double r[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    r[0] = 1 - 2 * (y * y + z * z);
    r[1] = 2 * (x * y - w * z);
    r[2] = 2 * (x * z + w * y);
    r[3] = 2 * (x * y + w * z);
    r[4] = 1 - 2 * (x * x + z * z);
    r[5] = 2 * (y * z - w * x);
    r[6] = 2 * (x * z - w * y);
    r[7] = 2 * (y * z + w * x);
    r[8] = 1 - 2 * (x * x + y * y);
}

int framegen_vertex_compare(const FramegenViewVertex* a, const FramegenViewVertex* b) {
    return compare_vertices(*a, *b);
}

uint32_t framegen_view_vertices(const FramegenPrimList* list, uint32_t view_key, FramegenViewVertex* out) {
    return collect_vertices(list, view_key, out, nullptr, nullptr);
}

int framegen_fit_rigid(const float* source, const float* target, const uint32_t* indices, uint32_t n,
                       FramegenRigid* out) {
    if (n < 3) return 0;
    double ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
    for (uint32_t i = 0; i < n; i++) {
        const float* a = source + 3 * size_t(indices[i]);
        const float* b = target + 3 * size_t(indices[i]);
        for (int k = 0; k < 3; k++) {
            ca[k] += double(a[k]);
            cb[k] += double(b[k]);
        }
    }
    for (int k = 0; k < 3; k++) {
        ca[k] /= double(n);
        cb[k] /= double(n);
    }
    double s[3][3] = {};
    for (uint32_t i = 0; i < n; i++) {
        const float* a = source + 3 * size_t(indices[i]);
        const float* b = target + 3 * size_t(indices[i]);
        const double ac[3] = {double(a[0]) - ca[0], double(a[1]) - ca[1], double(a[2]) - ca[2]};
        const double bc[3] = {double(b[0]) - cb[0], double(b[1]) - cb[1], double(b[2]) - cb[2]};
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) s[r][c] += ac[r] * bc[c];
    }
    const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2];
    const double syx = s[1][0], syy = s[1][1], syz = s[1][2];
    const double szx = s[2][0], szy = s[2][1], szz = s[2][2];
    double a[4][4] = {
        {sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
        {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
        {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
        {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz},
    };
    double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // Cyclic Jacobi: rotate away each off-diagonal element in row order until they vanish.
    for (int sweep = 0; sweep < 50; sweep++) {
        double off = 0.0;
        for (int p = 0; p < 3; p++)
            for (int q = p + 1; q < 4; q++) off += a[p][q] * a[p][q];
        if (off < 1e-30) break;
        for (int p = 0; p < 3; p++) {
            for (int q = p + 1; q < 4; q++) {
                const double apq = a[p][q];
                if (std::fabs(apq) < 1e-300) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * apq);
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double sn = t * c;
                for (int r = 0; r < 4; r++) {
                    if (r == p || r == q) continue;
                    const double arp = a[r][p], arq = a[r][q];
                    a[r][p] = a[p][r] = c * arp - sn * arq;
                    a[r][q] = a[q][r] = sn * arp + c * arq;
                }
                a[p][p] -= t * apq;
                a[q][q] += t * apq;
                a[p][q] = a[q][p] = 0.0;
                for (int r = 0; r < 4; r++) {
                    const double vrp = v[r][p], vrq = v[r][q];
                    v[r][p] = c * vrp - sn * vrq;
                    v[r][q] = sn * vrp + c * vrq;
                }
            }
        }
    }
    int best = 0;
    for (int k = 1; k < 4; k++)
        if (a[k][k] > a[best][best]) best = k;
    double q[4] = {v[0][best], v[1][best], v[2][best], v[3][best]};
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(norm > 0.0)) return 0;
    const double sign = q[0] < 0.0 ? -1.0 : 1.0;
    for (double& c : q) c = c / norm * sign;
    double r[9];
    framegen_quat_matrix(q, r);
    for (int k = 0; k < 4; k++) out->q[k] = q[k];
    for (int k = 0; k < 3; k++) out->t[k] = cb[k] - (r[3 * k] * ca[0] + r[3 * k + 1] * ca[1] + r[3 * k + 2] * ca[2]);
    return 1;
}

int framegen_solve_camera(const FramegenPrimList* a, const FramegenPrimList* b, const FramegenSolverParams* params,
                          FramegenSolveState* state, FramegenVertexPlacement* placements) {
    std::memset(state, 0, sizeof *state);
    state->warp_flag = params->warp_flag;
    state->prims = b->count;
    // Every path writes every slot: the failures at once, a solve of one view in one pass at
    // the end, a solve of several views before their placement.
    auto fail = [&](const char* reason) {
        reset_placements(placements, 3 * b->count);
        state->reason = reason;
        return 0;
    };
    if (b->count == 0) return fail(kNoProjections);
    uint32_t keys[4], records[4];
    uint32_t views = 0;
    for (uint32_t i = 0; i < b->count; i++) {
        const FramegenPrimRecord& r = b->records[i];
        if (!framegen_prim_keyed(r)) continue;
        uint32_t v = 0;
        while (v < views && keys[v] != r.view_key) v++;
        if (v == views) {
            if (views == 4) return fail(kTooManyViews);
            keys[views] = r.view_key;
            records[views++] = 0;
        }
        records[v]++;
    }
    if (views == 0) return fail(kNoProjections);
    state->ok = 1;
    state->views = views;
    const bool single = views == 1;
    if (!single) reset_placements(placements, 3 * b->count);
    Scratch scratch{};
    int accepted = 0;
    for (uint32_t v = 0; v < views; v++) {
        FramegenViewSolve& vs = state->view[v];
        vs.view_key = keys[v];
        const char* failed = solve_view(a, b, *params, int(v), scratch, vs, single ? nullptr : placements);
        if (!failed) {
            accepted++;
            continue;
        }
        vs.reason = failed;
        if (records[v] >= params->min_pairs) {
            state->ok = 0;
            if (!state->reason) state->reason = failed;
        }
    }
    if (!state->ok) {
        if (!params->accept_partial || accepted == 0) {
            scratch_release(scratch);
            reset_placements(placements, 3 * b->count);
            return 0;
        }
        state->ok = 1;
    }
    if (single)
        place_single_view(b, accepted != 0, scratch, placements, state);
    else
        complete_triangles(b, placements, state);
    scratch_release(scratch);
    return 1;
}
