// Vertex warp, shared by its stages: the camera and the per-vertex state of a warp, the motion
// of a placed vertex, the weld table's record, the edge fill's screen and the finish's bands,
// and what each stage offers the others.
#pragma once

#include "platform/simd_target.h"
#include "render/framegen/framegen_warp.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "render/framegen/framegen_cpu.h"

#if defined(__SSE2__)
// The AVX2 helpers below pass vectors to one another, never to code built for another set.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#include <immintrin.h>
#endif

// The helpers defined here are static: each stage's file keeps its own copy of those it uses,
// inlined where they are hot, as when the warp was one file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"

namespace framegen_warp_detail {

constexpr int kGridMin = -64, kGridMax = 128;  // grid cells on each axis
constexpr int kEdgeCellLimit = 4096;

static bool is_placed(uint8_t placement) { return placement == FRAMEGEN_CAMERA || placement == FRAMEGEN_OBJECT; }

static bool motion_nan(float dx, float dy) { return std::isnan(dx) || std::isnan(dy); }

// Sub-pixel key of a screen coordinate (1/16 pixel, round to nearest even); non-finite or
// out-of-range coordinates share one key.
static int32_t subpixel_key(float v) {
    const float s = v * 16.0f;
#if defined(__SSE2__)
    // The conversion rounds to nearest, ties to even, like the sums below; without a branch, as
    // the sign of the coordinates varies.
    const int32_t k = _mm_cvtss_si32(_mm_set_ss(s));
    return std::fabs(s) < 2.0e9f ? k : INT32_MIN;  // NaN too
#else
    if (!(s > -2.0e9f && s < 2.0e9f)) return INT32_MIN;
    // Below 2^23 adding and removing 2^23 rounds to the nearest whole number, ties to even;
    // above it every float is whole already.
    constexpr float big = 8388608.0f;
    if (s >= 0.0f && s < big) return int32_t((s + big) - big);
    if (s < 0.0f && s > -big) return int32_t((s - big) + big);
    return int32_t(s);
#endif
}

// Whole part of a cell coordinate well inside the range of int, rounded down.
static int floor_cell(float f) {
    const int c = int(f);  // toward zero; floor below
    return float(c) > f ? c - 1 : c;
}

// Grid cell of a screen coordinate, saturated well outside the grid.
static int cell_of(float v) {
    const float f = v * 0.0625f;
    if (!(f >= float(kGridMin - 2))) return kGridMin - 2;  // also NaN
    if (f >= float(kGridMax + 3)) return kGridMax + 2;
    return floor_cell(f);
}

static uint32_t table_size(size_t at_least) {
    uint32_t n = 64;
    while (n < at_least && n < (1u << 31)) n <<= 1;
    return n;
}

// Motion sums keyed by a sub-pixel position: the sums in the order their keys are first met,
// found through open-addressed slots that hold a sum's place plus one (0 for a free slot).
struct MotionSum {
    int32_t kx, ky;
    float sdx, sdy;
    int32_t count;
};

struct MotionTable {
    uint32_t* slots;
    MotionSum* sums;
    uint32_t mask, used;
};

// The slots for at least `at_least` of them (more than the keys, so that a free one is always
// found), and room for `keys` sums after them; `extra` more bytes after the sums are the
// caller's. False when the memory cannot be had.
static bool table_init(MotionTable& t, size_t at_least, size_t keys, size_t extra, void** rest) {
    const uint32_t n = table_size(at_least);
    static_assert(alignof(MotionSum) == alignof(uint32_t), "the sums follow the slots");
    t.slots = static_cast<uint32_t*>(framegen_alloc(size_t(n) * sizeof(uint32_t) + keys * sizeof(MotionSum) + extra));
    if (!t.slots) return false;
    std::memset(t.slots, 0, size_t(n) * sizeof(uint32_t));
    t.sums = reinterpret_cast<MotionSum*>(t.slots + n);
    *rest = t.sums + keys;
    t.mask = n - 1;
    t.used = 0;
    return true;
}

static uint32_t table_slot(const MotionTable& t, int32_t kx, int32_t ky) {
    return ((uint32_t(kx) * 73856093u) ^ (uint32_t(ky) * 19349663u)) & t.mask;
}

// The place of the key's sums, added (as nothing yet) when new.
static uint32_t table_find(MotionTable& t, int32_t kx, int32_t ky) {
    uint32_t slot = table_slot(t, kx, ky);
    for (;; slot = (slot + 1) & t.mask) {
        const uint32_t at = t.slots[slot];
        if (at == 0) break;
        const MotionSum& e = t.sums[at - 1];
        if (e.kx == kx && e.ky == ky) return at - 1;
    }
    const uint32_t e = t.used++;
    t.sums[e] = MotionSum{kx, ky, 0.0f, 0.0f, 0};
    t.slots[slot] = e + 1;
    return e;
}

// What the motion and the weld entry of a placed vertex depend on, bit for bit: its vertex key,
// view-space position, projection, screen position, view and placement, and for an object vertex
// the position it moves from; a key may hold more than that (a hit is then rarer, never wrong).
// A key of zeros is an unchanged vertex's, which is never looked up.
#if defined(__SSE2__)
using VertexHead = __m128i;  // vertex key, screen x, screen y, projection
struct VertexKey {
    __m128i head;
    __m128i pos;    // x, y, z, and a fourth word that is not compared
    __m128i place;  // the placement whole: placement, view, paired (the padding byte zero), then the
                    // previous x, y, z, which only an object vertex's motion reads but every
                    // vertex's key holds: the solve gives a vertex the same placement in each of
                    // its triangles, so this costs no hits, and a stricter key never a wrong one
};
static VertexHead vertex_head(const FramegenPrimRecord& r, uint32_t k) {
    int32_t key, x, y, p;
    std::memcpy(&key, &r.vkey[k], 4), std::memcpy(&x, &r.sx[k], 4), std::memcpy(&y, &r.sy[k], 4);
    std::memcpy(&p, &r.proj[k], 4);
    return _mm_setr_epi32(key, x, y, p);
}
// The heads of a record's three vertices, turned from four rows of the record, two of them (the
// screen x and y, each with the next word) read by the caller. The projections' row takes the
// word after the record, the next record's first: the caller has a next record.
static void record_heads(const FramegenPrimRecord& r, __m128 xs, __m128 ys, VertexHead heads[3]) {
    static_assert(offsetof(FramegenPrimRecord, sx) == offsetof(FramegenPrimRecord, vkey) + 12 &&
                      offsetof(FramegenPrimRecord, sy) == offsetof(FramegenPrimRecord, sx) + 12 &&
                      offsetof(FramegenPrimRecord, proj) == offsetof(FramegenPrimRecord, pos) + 36 &&
                      sizeof(FramegenPrimRecord) == offsetof(FramegenPrimRecord, proj) + 12,
                  "keys, screen x, screen y follow one another; the projections end the record");
    __m128 keys = _mm_loadu_ps(reinterpret_cast<const float*>(r.vkey));  // keys 0, 1, 2, screen x 0
    __m128 projs = _mm_loadu_ps(r.proj);  // projections 0, 1, 2, then the next record's first word
    _MM_TRANSPOSE4_PS(keys, xs, ys, projs);  // xs: screen x 0, 1, 2, y 0; ys: screen y 0, 1, 2, x 0
    heads[0] = _mm_castps_si128(keys), heads[1] = _mm_castps_si128(xs), heads[2] = _mm_castps_si128(ys);
}
static VertexKey vertex_key(VertexHead head, const FramegenPrimRecord& r, uint32_t k, const FramegenVertexPlacement& pl) {
    // the fourth word read with the position is the next float of the record; the placement is
    // read whole but for the byte after paired, which is padding
    static_assert(sizeof(FramegenVertexPlacement) == 16 && offsetof(FramegenVertexPlacement, view) == 1 &&
                      offsetof(FramegenVertexPlacement, paired) == 2 && offsetof(FramegenVertexPlacement, prev) == 4,
                  "placement, view and paired, then the previous position");
    const __m128i kept = _mm_setr_epi32(0xFFFFFF, -1, -1, -1);
    return VertexKey{head, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.pos + 3 * k)),
                     _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&pl)), kept)};
}
// A key no vertex has: the padding byte after paired, which vertex_key clears, is set.
static VertexKey no_vertex_key() {
    return VertexKey{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setr_epi32(0x01000000, 0, 0, 0)};
}
// The key made one that no vertex has (the same byte set).
static VertexKey spoiled_key(VertexKey is) {
    is.place = _mm_or_si128(is.place, _mm_setr_epi32(0x01000000, 0, 0, 0));
    return is;
}
static bool same_vertex_key(const VertexKey& a, const VertexKey& b) {
    // the fourth word of the position taken as equal
    const __m128i pos = _mm_or_si128(_mm_cmpeq_epi32(a.pos, b.pos), _mm_setr_epi32(0, 0, 0, -1));
    const __m128i head = _mm_cmpeq_epi32(a.head, b.head), place = _mm_cmpeq_epi32(a.place, b.place);
    const __m128i all = _mm_and_si128(_mm_and_si128(pos, head), place);
    return _mm_movemask_ps(_mm_castsi128_ps(all)) == 15;
}
#else
struct VertexHead {};
struct VertexKey {
    uint32_t w[11];  // vertex key, x, y, z, projection, screen x, screen y, view and placement, previous x, y, z
};
static VertexHead vertex_head(const FramegenPrimRecord&, uint32_t) { return VertexHead{}; }
static VertexKey vertex_key(VertexHead, const FramegenPrimRecord& r, uint32_t k, const FramegenVertexPlacement& pl) {
    VertexKey c{};
    c.w[0] = r.vkey[k];
    std::memcpy(c.w + 1, &r.pos[3 * k], 12), std::memcpy(c.w + 4, &r.proj[k], 4);
    std::memcpy(c.w + 5, &r.sx[k], 4), std::memcpy(c.w + 6, &r.sy[k], 4);
    c.w[7] = uint32_t(uint8_t(pl.view)) | uint32_t(pl.placement) << 8;
    if (pl.placement == FRAMEGEN_OBJECT) std::memcpy(c.w + 8, pl.prev, 12);
    return c;
}
// A key no vertex has: a bit above the view and placement, which vertex_key leaves clear.
static VertexKey no_vertex_key() {
    VertexKey c{};
    c.w[7] = 1u << 24;
    return c;
}
// The key made one that no vertex has (the same bit set).
static VertexKey spoiled_key(VertexKey is) {
    is.w[7] |= 1u << 24;
    return is;
}
static bool same_vertex_key(const VertexKey& a, const VertexKey& b) { return std::memcmp(a.w, b.w, sizeof a.w) == 0; }
#endif

// Per-vertex flags the passes after the motion pass read instead of the placements: bit 7 the
// vertex is placed (camera or object), bit 6 it is not unchanged, the low bits its view when that
// is a solved view, else kNoView.
constexpr uint8_t kPlaced = 0x80, kMoves = 0x40, kViewBits = 0x07, kNoView = 0x07;

// Welding: one entry per sub-pixel position and view, with the sum of the motions met there,
// added in vertex order. The motions of placed vertices are known in the record pass and added
// there, up to an entry's first neighbour: from that vertex on, the entry's vertices are listed
// and added once the neighbours are filled. The entries' positions are kept apart from their
// sums: the look-ups read the positions alone, and a placed vertex reaches its sums, 16 bytes,
// with one shift.
struct WeldEntry {
    float sdx, sdy;
    uint32_t count;
    uint32_t held;  // 1 once a neighbour has met the entry
};
struct WeldPosition {
    int32_t kx, ky;
};

// A vertex whose motion is added to its weld entry once the neighbours are filled: the motion
// of a placed vertex as the record pass found it, or the neighbour whose filled motion it takes.
struct HeldMotion {
    uint32_t e;   // weld entry plus one: its place in the warp's sums
    uint32_t nb;  // the neighbour's place among the neighbours, kNotNeighbour for any other vertex
    float dx, dy;
};
constexpr uint32_t kNotNeighbour = UINT32_MAX;

// The solved cameras interpolated to the warp's fraction: M = R_a * R^T, t and a * t per view.
struct WarpCamera {
    double frac;
    uint32_t views;
    double m[4][9], t[4][3], at[4][3];
#if defined(__SSE2__)
    // Per view, x beside y: M's columns of its first two rows (m0 m3, m1 m4, m2 m5), then t's
    // and a * t's first two, so that a camera vertex's new x and y are worked out as one pair.
    __m128d xy[4][5];
#endif
};

// Screen motion of placed (camera or object) vertex k of record r, zero when it has none; 1 when
// its depth had to be raised. A function of the vertex's position, projection, placement, view
// and, for an object vertex, its previous position alone, so that working it out again gives the
// same bits.
static inline __attribute__((always_inline)) uint32_t placed_motion(const WarpCamera& cam, const FramegenPrimRecord& r,
                                                             uint32_t k, const FramegenVertexPlacement& pl,
                                                             float& dx, float& dy) {
    dx = dy = 0.0f;  // no motion
    const double frac = cam.frac;
    const double x = r.pos[3 * k], y = r.pos[3 * k + 1], z = r.pos[3 * k + 2];
    if (z < 1.0) return 0;
#if defined(__SSE2__)
    // x and y side by side, each lane worked out as the plain expressions below are, in the same
    // order; the divisions are most of the cost.
    const __m128d xy = _mm_setr_pd(x, y);
    __m128d nxy;
    double nz;
    if (pl.placement == FRAMEGEN_OBJECT) {
        const __m128d prev = _mm_setr_pd(double(pl.prev[0]), double(pl.prev[1]));
        nxy = _mm_add_pd(prev, _mm_mul_pd(_mm_sub_pd(xy, prev), _mm_set1_pd(frac)));
        nz = double(pl.prev[2]) + (z - double(pl.prev[2])) * frac;
    } else {
        if (uint32_t(uint8_t(pl.view)) >= cam.views) return 0;  // a negative view too: cam.views <= 4
        const __m128d* c = cam.xy[pl.view];
        const double* mv = cam.m[pl.view];
        const __m128d pxy = _mm_sub_pd(xy, c[3]);
        const double px = _mm_cvtsd_f64(pxy), py = _mm_cvtsd_f64(_mm_unpackhi_pd(pxy, pxy));
        const double pz = z - cam.t[pl.view][2];
        nxy = _mm_add_pd(_mm_mul_pd(c[0], _mm_set1_pd(px)), _mm_mul_pd(c[1], _mm_set1_pd(py)));
        nxy = _mm_add_pd(_mm_add_pd(nxy, _mm_mul_pd(c[2], _mm_set1_pd(pz))), c[4]);
        nz = mv[6] * px + mv[7] * py + mv[8] * pz + cam.at[pl.view][2];
    }
    const double near = std::max(z * 0.25, 16.0);
    const bool clamp = nz < near;
    if (clamp) nz = near;
    const __m128d proj = _mm_set1_pd(double(r.proj[k]));
    const __m128d moved = _mm_div_pd(_mm_mul_pd(proj, nxy), _mm_set1_pd(nz));
    const __m128d recorded = _mm_div_pd(_mm_mul_pd(proj, xy), _mm_set1_pd(z));
    const __m128 d = _mm_cvtpd_ps(_mm_sub_pd(moved, recorded));
    dx = _mm_cvtss_f32(d);
    dy = _mm_cvtss_f32(_mm_shuffle_ps(d, d, 1));
#else
    double nx, ny, nz;
    if (pl.placement == FRAMEGEN_OBJECT) {
        nx = double(pl.prev[0]) + (x - double(pl.prev[0])) * frac;
        ny = double(pl.prev[1]) + (y - double(pl.prev[1])) * frac;
        nz = double(pl.prev[2]) + (z - double(pl.prev[2])) * frac;
    } else {
        if (uint32_t(uint8_t(pl.view)) >= cam.views) return 0;  // a negative view too: cam.views <= 4
        const double* mv = cam.m[pl.view];
        const double* t = cam.t[pl.view];
        const double* at = cam.at[pl.view];
        const double px = x - t[0], py = y - t[1], pz = z - t[2];
        nx = mv[0] * px + mv[1] * py + mv[2] * pz + at[0];
        ny = mv[3] * px + mv[4] * py + mv[5] * pz + at[1];
        nz = mv[6] * px + mv[7] * py + mv[8] * pz + at[2];
    }
    const double near = std::max(z * 0.25, 16.0);
    const bool clamp = nz < near;
    if (clamp) nz = near;
    const double proj = r.proj[k];
    dx = float(proj * nx / nz - proj * x / z);
    dy = float(proj * ny / nz - proj * y / z);
#endif
    return clamp ? 1 : 0;
}

// The warp's scratch. Placed vertices' motions are not kept per vertex: the record pass adds
// them to the weld sums as it finds them and keeps those of each neighbour's triangle's corners
// with the neighbour; the few more the edge fill reads are worked out again from the record.
// Neighbours' motions are kept by their place among the neighbours.
struct Warp {
    const FramegenPrimList* list;
    const FramegenVertexPlacement* placements;
    const WarpCamera* cam;
    uint8_t* flags;     // kPlaced, kMoves and the view
    uint32_t* nb;       // the neighbour vertices in order
    float* nb_dx;       // their motions, zero until filled
    float* nb_dy;
    float* nb_x;        // their recorded screen positions, kept as the record pass meets them so
    float* nb_y;        // that the fills need not reach into the positions of every vertex
    uint8_t* nb_edge;   // 1: the neighbour was placed on an edge
    float* nb_m;        // the motions of each neighbour's triangle's corners, x of the three
                        // then y, kept by the record pass while the triangle is at hand; zero
                        // for a corner that nb_tri does not count
    uint8_t* nb_tri;    // bit k: corner k of the triangle is placed and its motion not NaN
    WeldEntry* sums;    // welding: a spare sum, then one per position (entry e at e + 1)
    uint32_t* sum_of;   // welding: each vertex's entry plus one, 0 for none
    HeldMotion* held;   // welding: the motions that wait for the neighbours, in vertex order
    uint32_t holds;
    uint32_t n;     // vertices
    uint32_t neighbours;
    // The motion of placed vertex v as the record pass found it.
    void placed(uint32_t v, float& dx, float& dy) const {
        dx = dy = 0.0f;
        placed_motion(*cam, list->records[v / 3], v % 3, placements[v], dx, dy);
    }
    // Asks for what placed() reads of record i's vertices (the positions and projections, the
    // placements) a few steps before: the fills work out the motions of a few thousand vertices
    // long after the record pass streamed the list, so each read would wait on memory.
    void prefetch(uint32_t i) const {
        const char* r = reinterpret_cast<const char*>(list->records + i);
        __builtin_prefetch(r + offsetof(FramegenPrimRecord, pos));
        __builtin_prefetch(r + sizeof(FramegenPrimRecord) - 1);
        const char* p = reinterpret_cast<const char*>(placements + 3 * size_t(i));
        __builtin_prefetch(p);
        __builtin_prefetch(p + 3 * sizeof(FramegenVertexPlacement) - 1);
    }
};
constexpr uint32_t kPrefetchAhead = 8;  // steps of the fills' loops

// A neighbour inside the grid with its cell, position and best distance so far, and its fine
// cell once the fine cells' size is known. v is the neighbour's place among the neighbours.
struct EdgeEntry { float x, y, best; uint32_t v; int16_t cx, cy, fx, fy; };
// A triangle with a neighbour near: how many neighbours its box names (0 when it holds more),
// plus kBrokenCorners when the sum of its corners' coordinates is NaN, and their places (a box
// naming one has its place twice).
struct EdgeNear { uint32_t i, kind, place[2]; };
constexpr uint32_t kBrokenCorners = 4;

// How the summed table's words are laid out: a box's count, the sum of its entries' places plus
// one and, when pairs are named, the sum of their squares.
struct EdgeNames {
    static constexpr int kSquareShift = 40;
    bool pairs;
    int place_shift;
    uint64_t count_mask, place_mask;
    // The places of the one or two entries of a box, from its sums; how many, 0 when the box
    // holds more than that count or none.
    int named(uint64_t found, uint32_t place[2]) const {
        const uint64_t n = found & count_mask, sum = found >> place_shift & place_mask;
        if (n == 1) {
            place[0] = place[1] = uint32_t(sum - 1);
            return 1;
        }
        if (n != 2 || !pairs) return 0;
        // (a - b)^2 = 2 (a^2 + b^2) - (a + b)^2, a perfect square below 2^23: its root is exact
        const uint64_t squares = found >> kSquareShift;
        const uint64_t gap = uint64_t(std::sqrt(double(2 * squares - sum * sum)));
        place[0] = uint32_t((sum - gap) / 2 - 1), place[1] = uint32_t((sum + gap) / 2 - 1);
        return 2;
    }
};

#if defined(__SSE2__)
// What the screen of the triangles reads: their corners, the summed table over the fine cells
// fx0..fx1, fy0..fy1 (sw words a row) and the positions of the neighbours it names, x and y side
// by side in the order of the sorted entries.
struct EdgeScreen {
    const float* sx;
    const float* sy;
    const uint64_t* sat;
    const float* xy;
    size_t sw;
    int fx0, fx1, fy0, fy1;
    float scale;
    EdgeNames names;
};

#endif

#if defined(__SSE2__)
// Before the distance is worked out, a pair is screened with products alone: the nearest point
// can only lie strictly between the ends when 0 < dot < len2 (tp = dot / len2 with len2 >= 1,
// and rounding keeps the quotient's sign and order against 1), and the distance can only be
// under best when |cross| <= (best + kScreenMargin) * |e|, cross the product of the offset from
// the first end and the edge. With every coordinate within kScreenRange (a neighbour's lies in
// the grid, -1024 .. 2064), the distance the exact test rounds to and the one the cross product
// gives each stray from the true distance to the edge's line by under 0.01 pixel, so the margin
// never screens out a pair the exact test takes. Edges with a corner beyond the range, or not
// finite, skip the distance screen.
constexpr float kScreenRange = 16384.0f, kScreenMargin = 0.0625f;
#endif

// Corners at the same sub-pixel position of the same view take their mean motion, so that
// adjacent triangles stay closed. The sums live in one entry per position, in the order the
// positions are first met; the slots that find them start at a quarter of the vertices and
// double when half full, so that the table stays about as large as the distinct positions
// (each position's sum is the same whatever the table's size). Every vertex that is not
// unchanged has an entry; an entry without a counted motion (count 0) welds nothing. When the
// slots cannot be made or grown, no vertex is welded.
constexpr uint32_t kNoEntry = UINT32_MAX;

struct Weld {
    WeldEntry* entries;
    WeldPosition* at;  // entry e's position
    uint32_t* slots;  // 0: free, else entry + 1 in the bits of `low`, the position's tag above
    uint32_t size, used;
    uint32_t low;   // twice the slots less one: an entry + 1 is at most the slots
    uint32_t full;  // the entries past which the slots grow: half the slots, all once they are 2^31
    bool ok;
    bool nearby;  // slots by screen neighbourhood, see weld_hash
};

constexpr uint32_t kCrowded = 32, kNearbySlots = 1u << 15;

static bool weld_init(Weld& t, WeldEntry* entries, WeldPosition* at, uint32_t n) {
    t.entries = entries;
    t.at = at;
    t.size = table_size(n / 4);
    t.low = t.size * 2 - 1;
    t.full = t.size < (1u << 31) ? t.size / 2 : UINT32_MAX;
    t.used = 0;
    t.nearby = t.size >= kNearbySlots;
    t.slots = static_cast<uint32_t*>(framegen_alloc(size_t(t.size) * sizeof(uint32_t)));
    t.ok = t.slots != nullptr;
    if (t.ok) std::memset(t.slots, 0, size_t(t.size) * sizeof(uint32_t));
    return t.ok;
}

// The bands the finish leaves uncovered at the view edges, and what finds the vertices that widen
// them: per view its rectangle, the bands so far and the limits a pixel inside its edges. A
// vertex lies on an edge of its view when it is within a pixel of one of the limits; the limits
// of vertices without a solved view, or of every vertex when no margins are asked for, are NaN,
// which no position reaches.
struct Bands {
    float rect[8][4], band[8][4], limit[4][8];
#if defined(__SSE2__)
    // The four limits of a view side by side, the upper ones negated: x >= l exactly when
    // -x <= -l, so one compare of (x, y, -x, -y) finds every edge a vertex is on.
    __m128 low_limits[8];
    static __m128 negate_upper() { return _mm_setr_ps(0.0f, 0.0f, -0.0f, -0.0f); }
    // Sets low_limits from limit, once limit is filled in.
    void limits_side_by_side() {
        for (int v = 0; v < 8; v++)
            low_limits[v] =
                _mm_xor_ps(_mm_setr_ps(limit[0][v], limit[1][v], limit[2][v], limit[3][v]), negate_upper());
    }
    int edges_of(float x, float y, uint32_t view) const {
        const __m128 xy = _mm_unpacklo_ps(_mm_set_ss(x), _mm_set_ss(y));
        const __m128 at = _mm_xor_ps(_mm_movelh_ps(xy, xy), negate_upper());
        return _mm_movemask_ps(_mm_cmple_ps(at, low_limits[view]));
    }
#else
    int edges_of(float x, float y, uint32_t view) const {
        return (x <= limit[0][view] ? 1 : 0) | (y <= limit[1][view] ? 2 : 0) | (x >= limit[2][view] ? 4 : 0) |
               (y >= limit[3][view] ? 8 : 0);
    }
#endif
    // Widens the bands of a vertex's view by where it ends, for the edges it lies on.
    void widen(uint32_t view, int edge, float x, float y, float dx, float dy) {
        const float* rc = rect[view];
        float* mg = band[view];
        if (edge & 1) mg[0] = std::max(mg[0], x + dx - rc[0]);
        if (edge & 2) mg[1] = std::max(mg[1], y + dy - rc[1]);
        if (edge & 4) mg[2] = std::max(mg[2], rc[2] - (x + dx));
        if (edge & 8) mg[3] = std::max(mg[3], rc[3] - (y + dy));
    }
    // A vertex at x, y of the view with flags f moves by dx, dy: the bands of the edges it lies on
    // widened when it is not unchanged and its motion is not NaN.
    void meet(uint32_t view, uint8_t f, float x, float y, float dx, float dy) {
        const int edge = edges_of(x, y, view);  // bits: left, top, right, bottom
        if (edge && (f & kMoves) && !motion_nan(dx, dy)) widen(view, edge, x, y, dx, dy);
    }
    // The N vertices of a group with one near an edge met in vertex order: each with its own
    // view (own_view), else with the group's.
    template <int N>
    void meet_group(const uint8_t* flags, bool own_view, uint32_t view, const float (&x)[N], const float (&y)[N],
                    const float (&dx)[N], const float (&dy)[N]) {
        for (int j = 0; j < N; j++) meet(own_view ? flags[j] & kViewBits : view, flags[j], x[j], y[j], dx[j], dy[j]);
    }
};

// What the finish reads and writes when every weld entry has a counted motion: a vertex's
// welded motion is pair sum_of of the means.
struct PackedFinish {
    const uint32_t* sum_of;
    const uint8_t* flags;
    const char* pairs;
    const bool* still;  // per view
    float* x;
    float* y;
    uint32_t n;
};

// The edge fill (framegen_warp_fill.cpp).
void fill_from_edges(Warp& w, const float* sx, const float* sy);

// The record pass (framegen_warp_record.cpp).
uint32_t record_pass(const FramegenPrimList* list, const FramegenVertexPlacement* placements, const WarpCamera& cam,
                     Weld& weld, Warp& w, float* screen_x, float* screen_y);

#if defined(__SSE2__)
SIMD_TARGET_BEGIN("avx2")
// The finish eight vertices a step (framegen_warp_finish.cpp).
namespace finish_avx2 {
template <bool AnyStill, bool ViewUnchecked, bool Edges>
uint32_t groups(const PackedFinish& pf, Bands& out);
}  // namespace finish_avx2
SIMD_TARGET_END
#endif

}  // namespace framegen_warp_detail

#pragma GCC diagnostic pop
