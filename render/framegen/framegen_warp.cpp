// Frame generation vertex warp: per-vertex screen motion from the solved cameras and recorded
// motions, neighbour fills along placed edges and from nearby triangles, welding of shared corners.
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
#pragma GCC diagnostic ignored "-Wpsabi"
#include <immintrin.h>
#endif

namespace {

constexpr int kGridMin = -64, kGridMax = 128;  // grid cells on each axis
constexpr int kEdgeCellLimit = 4096;

// M = R_b * R^T for the view's camera interpolated to fraction b.
void interpolated_camera(const FramegenViewSolve& v, double b, double m[9]) {
    const double aw = std::min(std::fabs(v.q[0]), 1.0);
    const double phi = std::acos(aw);
    const double s = std::sqrt(std::max(1.0 - aw * aw, 0.0));
    double qb[4] = {1.0, 0.0, 0.0, 0.0};
    if (s > 1e-9) {
        const double sign = v.q[0] < 0.0 ? -1.0 : 1.0;
        const double sb = std::sin(phi * b);
        qb[0] = std::cos(phi * b);
        for (int k = 1; k < 4; k++) qb[k] = v.q[k] / s * sign * sb;
    }
    double r[9], rb[9];
    framegen_quat_matrix(v.q, r);
    framegen_quat_matrix(qb, rb);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            m[3 * i + j] = rb[3 * i] * r[3 * j] + rb[3 * i + 1] * r[3 * j + 1] + rb[3 * i + 2] * r[3 * j + 2];
}

bool is_placed(uint8_t placement) { return placement == FRAMEGEN_CAMERA || placement == FRAMEGEN_OBJECT; }

bool motion_nan(float dx, float dy) { return std::isnan(dx) || std::isnan(dy); }

// Sub-pixel key of a screen coordinate (1/16 pixel, round to nearest even); non-finite or
// out-of-range coordinates share one key.
int32_t subpixel_key(float v) {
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
int floor_cell(float f) {
    const int c = int(f);  // toward zero; floor below
    return float(c) > f ? c - 1 : c;
}

// Grid cell of a screen coordinate, saturated well outside the grid.
int cell_of(float v) {
    const float f = v * 0.0625f;
    if (!(f >= float(kGridMin - 2))) return kGridMin - 2;  // also NaN
    if (f >= float(kGridMax + 3)) return kGridMax + 2;
    return floor_cell(f);
}

uint32_t table_size(size_t at_least) {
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
bool table_init(MotionTable& t, size_t at_least, size_t keys, size_t extra, void** rest) {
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

uint32_t table_slot(const MotionTable& t, int32_t kx, int32_t ky) {
    return ((uint32_t(kx) * 73856093u) ^ (uint32_t(ky) * 19349663u)) & t.mask;
}

// The place of the key's sums, added (as nothing yet) when new.
uint32_t table_find(MotionTable& t, int32_t kx, int32_t ky) {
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
VertexHead vertex_head(const FramegenPrimRecord& r, uint32_t k) {
    int32_t key, x, y, p;
    std::memcpy(&key, &r.vkey[k], 4), std::memcpy(&x, &r.sx[k], 4), std::memcpy(&y, &r.sy[k], 4);
    std::memcpy(&p, &r.proj[k], 4);
    return _mm_setr_epi32(key, x, y, p);
}
// The heads of a record's three vertices, turned from four rows of the record, two of them (the
// screen x and y, each with the next word) read by the caller. The projections' row takes the
// word after the record, the next record's first: the caller has a next record.
void record_heads(const FramegenPrimRecord& r, __m128 xs, __m128 ys, VertexHead heads[3]) {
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
VertexKey vertex_key(VertexHead head, const FramegenPrimRecord& r, uint32_t k, const FramegenVertexPlacement& pl) {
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
VertexKey no_vertex_key() {
    return VertexKey{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setr_epi32(0x01000000, 0, 0, 0)};
}
// The key made one that no vertex has (the same byte set).
VertexKey spoiled_key(VertexKey is) {
    is.place = _mm_or_si128(is.place, _mm_setr_epi32(0x01000000, 0, 0, 0));
    return is;
}
bool same_vertex_key(const VertexKey& a, const VertexKey& b) {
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
VertexHead vertex_head(const FramegenPrimRecord&, uint32_t) { return VertexHead{}; }
VertexKey vertex_key(VertexHead, const FramegenPrimRecord& r, uint32_t k, const FramegenVertexPlacement& pl) {
    VertexKey c{};
    c.w[0] = r.vkey[k];
    std::memcpy(c.w + 1, &r.pos[3 * k], 12), std::memcpy(c.w + 4, &r.proj[k], 4);
    std::memcpy(c.w + 5, &r.sx[k], 4), std::memcpy(c.w + 6, &r.sy[k], 4);
    c.w[7] = uint32_t(uint8_t(pl.view)) | uint32_t(pl.placement) << 8;
    if (pl.placement == FRAMEGEN_OBJECT) std::memcpy(c.w + 8, pl.prev, 12);
    return c;
}
// A key no vertex has: a bit above the view and placement, which vertex_key leaves clear.
VertexKey no_vertex_key() {
    VertexKey c{};
    c.w[7] = 1u << 24;
    return c;
}
// The key made one that no vertex has (the same bit set).
VertexKey spoiled_key(VertexKey is) {
    is.w[7] |= 1u << 24;
    return is;
}
bool same_vertex_key(const VertexKey& a, const VertexKey& b) { return std::memcmp(a.w, b.w, sizeof a.w) == 0; }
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
inline __attribute__((always_inline)) uint32_t placed_motion(const WarpCamera& cam, const FramegenPrimRecord& r,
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


// Cells of a box's corners x0, x1, y0, y1 on a grid of 1 / scale pixels (scale a power of two):
// each coordinate's cell saturated to [lo - 1, hi + 1] of its axis (NaN to lo - 1). A cell
// never decreases as the coordinate grows, so these cells bound the cells of everything inside
// the box. The four side by side where SSE is at hand, each lane as the plain version.
void fine_cells(const float box[4], float scale, const int lo[4], const int hi[4], int cells[4]) {
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi32(1);
    const __m128 lo1 = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo)), one));
    const __m128 hi1 = _mm_cvtepi32_ps(_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), one));
    const __m128 f = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(box), _mm_set1_ps(scale)), lo1), hi1);
    const __m128i c = _mm_cvttps_epi32(f);  // toward zero; floor below
    const __m128i below = _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(c), f));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells), _mm_add_epi32(c, below));
#else
    for (int k = 0; k < 4; k++) {
        const float f = box[k] * scale;
        cells[k] = !(f >= float(lo[k] - 1)) ? lo[k] - 1 : f >= float(hi[k] + 1) ? hi[k] + 1 : floor_cell(f);
    }
#endif
}

// The three edges of a triangle side by side: edge k runs from corner k to corner k + 1 (corner
// 2 back to corner 0); lane 3 is unused. Each lane works out exactly what the plain version
// below does, in the same order, so the results are the same bit for bit.
#if defined(__SSE2__)
using Lanes = __m128;
Lanes lanes3(const float* c) { return _mm_setr_ps(c[0], c[1], c[2], 0.0f); }
Lanes lanes4(const float* c) { return _mm_loadu_ps(c); }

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

struct EdgeLanes {
    Lanes ax, ay, bx, by, ex, ey, len2;
    Lanes x0, x1, y0, y1;  // the edges' boxes
    Lanes loose;  // all ones where an end lies beyond kScreenRange: no distance screen
    int live;  // bit k: edge k has both ends placed (and, once worked out, is at least 1 long)
    void edges() {
        bx = _mm_shuffle_ps(ax, ax, _MM_SHUFFLE(3, 0, 2, 1));
        by = _mm_shuffle_ps(ay, ay, _MM_SHUFFLE(3, 0, 2, 1));
        ex = _mm_sub_ps(bx, ax), ey = _mm_sub_ps(by, ay);
        len2 = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
        live &= _mm_movemask_ps(_mm_cmpge_ps(len2, _mm_set1_ps(1.0f)));
        box(x0, x1, y0, y1);
        const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        const __m128 far = _mm_max_ps(_mm_max_ps(_mm_and_ps(ax, abs_mask), _mm_and_ps(bx, abs_mask)),
                                      _mm_max_ps(_mm_and_ps(ay, abs_mask), _mm_and_ps(by, abs_mask)));
        loose = _mm_cmpnle_ps(far, _mm_set1_ps(kScreenRange));  // NaN too
    }
    void box(__m128& x0, __m128& x1, __m128& y0, __m128& y1) const {
        const __m128 one = _mm_set1_ps(1.0f);
        x0 = _mm_sub_ps(_mm_min_ps(bx, ax), one), x1 = _mm_add_ps(_mm_max_ps(bx, ax), one);
        y0 = _mm_sub_ps(_mm_min_ps(by, ay), one), y1 = _mm_add_ps(_mm_max_ps(by, ay), one);
    }
    void boxes(float* x0, float* x1, float* y0, float* y1) const {
        __m128 bx0, bx1, by0, by1;
        box(bx0, bx1, by0, by1);
        _mm_storeu_ps(x0, bx0), _mm_storeu_ps(x1, bx1), _mm_storeu_ps(y0, by0), _mm_storeu_ps(y1, by1);
    }
    uint32_t test(float x, float y, float best, float* tp_out, float* d_out) const {
        const __m128 px = _mm_set1_ps(x), py = _mm_set1_ps(y);
        const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(px, x0), _mm_cmple_ps(px, x1)),
                                         _mm_and_ps(_mm_cmpge_ps(py, y0), _mm_cmple_ps(py, y1)));
        const __m128 dx = _mm_sub_ps(px, ax), dy = _mm_sub_ps(py, ay);
        const __m128 dot = _mm_add_ps(_mm_mul_ps(dx, ex), _mm_mul_ps(dy, ey));
        const __m128 cross = _mm_sub_ps(_mm_mul_ps(dx, ey), _mm_mul_ps(dy, ex));
        const float reach = best + kScreenMargin;
        const __m128 close = _mm_or_ps(
            _mm_cmple_ps(_mm_mul_ps(cross, cross), _mm_mul_ps(_mm_set1_ps(reach * reach), len2)), loose);
        const __m128 may = _mm_and_ps(_mm_and_ps(inside, close),
                                      _mm_and_ps(_mm_cmpgt_ps(dot, _mm_setzero_ps()), _mm_cmplt_ps(dot, len2)));
        if (!(_mm_movemask_ps(may) & live)) return 0;
        return near(px, py, inside, dot, best, tp_out, d_out);
    }
    // The same for two neighbours at once (bits 0..2 the first's, 4..6 the second's), without
    // the screen: the screen only sets aside pairs this would not take, and the two together
    // cost less than a branch on each screen's answer.
    uint32_t test2(float x, float y, float best, float x2, float y2, float best2, float* tp_out,
                   float* d_out) const {
        return near(x, y, best, tp_out, d_out) | near(x2, y2, best2, tp_out + 4, d_out + 4) << 4;
    }
    uint32_t test1(float x, float y, float best, float* tp_out, float* d_out) const {
        return near(x, y, best, tp_out, d_out);
    }
    uint32_t near(float x, float y, float best, float* tp_out, float* d_out) const {
        const __m128 px = _mm_set1_ps(x), py = _mm_set1_ps(y);
        const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(px, x0), _mm_cmple_ps(px, x1)),
                                         _mm_and_ps(_mm_cmpge_ps(py, y0), _mm_cmple_ps(py, y1)));
        const __m128 dx = _mm_sub_ps(px, ax), dy = _mm_sub_ps(py, ay);
        const __m128 dot = _mm_add_ps(_mm_mul_ps(dx, ex), _mm_mul_ps(dy, ey));
        return near(px, py, inside, dot, best, tp_out, d_out);
    }
    // Live edges whose box holds the point, with 0 < tp < 1 and d < best.
    uint32_t near(__m128 px, __m128 py, __m128 inside, __m128 dot, float best, float* tp_out, float* d_out) const {
        const __m128 tp = _mm_div_ps(dot, len2);
        const __m128 between = _mm_and_ps(_mm_cmpgt_ps(tp, _mm_setzero_ps()), _mm_cmplt_ps(tp, _mm_set1_ps(1.0f)));
        const __m128 qx = _mm_sub_ps(_mm_add_ps(ax, _mm_mul_ps(tp, ex)), px);
        const __m128 qy = _mm_sub_ps(_mm_add_ps(ay, _mm_mul_ps(tp, ey)), py);
        const __m128 d = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(qx, qx), _mm_mul_ps(qy, qy)));
        _mm_storeu_ps(tp_out, tp);
        _mm_storeu_ps(d_out, d);
        const __m128 nearer = _mm_cmplt_ps(d, _mm_set1_ps(best));
        return uint32_t(_mm_movemask_ps(_mm_and_ps(_mm_and_ps(inside, between), nearer))) & uint32_t(live);
    }
};
#else
struct Lanes { float v[4]; };
Lanes lanes3(const float* c) { return Lanes{{c[0], c[1], c[2], 0.0f}}; }
Lanes lanes4(const float* c) { return Lanes{{c[0], c[1], c[2], c[3]}}; }

struct EdgeLanes {
    Lanes ax, ay, bx, by, ex, ey, len2;
    int live;
    void edges() {
        for (int k = 0; k < 3; k++) {
            bx.v[k] = ax.v[(k + 1) % 3], by.v[k] = ay.v[(k + 1) % 3];
            ex.v[k] = bx.v[k] - ax.v[k], ey.v[k] = by.v[k] - ay.v[k];
            len2.v[k] = ex.v[k] * ex.v[k] + ey.v[k] * ey.v[k];
            if (!(len2.v[k] >= 1.0f)) live &= ~(1 << k);
        }
    }
    void boxes(float* x0, float* x1, float* y0, float* y1) const {
        for (int k = 0; k < 3; k++) {
            x0[k] = std::min(ax.v[k], bx.v[k]) - 1.0f, x1[k] = std::max(ax.v[k], bx.v[k]) + 1.0f;
            y0[k] = std::min(ay.v[k], by.v[k]) - 1.0f, y1[k] = std::max(ay.v[k], by.v[k]) + 1.0f;
        }
    }
    // Live edges whose box holds (x, y), with 0 < tp < 1 and d < best, tp the place along the
    // edge of the nearest point, d the distance to it.
    uint32_t test(float x, float y, float best, float* tp_out, float* d_out) const {
        float x0[3], x1[3], y0[3], y1[3];
        boxes(x0, x1, y0, y1);
        uint32_t near = 0;
        for (int k = 0; k < 3; k++) {
            if (!(live >> k & 1) || !(x >= x0[k] && x <= x1[k] && y >= y0[k] && y <= y1[k])) continue;
            const float tp = ((x - ax.v[k]) * ex.v[k] + (y - ay.v[k]) * ey.v[k]) / len2.v[k];
            if (!(tp > 0.0f && tp < 1.0f)) continue;
            const float px = ax.v[k] + tp * ex.v[k] - x, py = ay.v[k] + tp * ey.v[k] - y;
            tp_out[k] = tp;
            d_out[k] = std::sqrt(px * px + py * py);
            if (d_out[k] < best) near |= 1u << k;
        }
        return near;
    }
    // The same for two neighbours (bits 0..2 the first's, 4..6 the second's).
    uint32_t test2(float x, float y, float best, float x2, float y2, float best2, float* tp_out,
                   float* d_out) const {
        return test(x, y, best, tp_out, d_out) | test(x2, y2, best2, tp_out + 4, d_out + 4) << 4;
    }
    uint32_t test1(float x, float y, float best, float* tp_out, float* d_out) const {
        return test(x, y, best, tp_out, d_out);
    }
};
#endif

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
// Whether the screen takes eight triangles a step; asked of the CPU once.
bool edge_screen_wide = framegen_avx2_at_hand();
}  // namespace

#if defined(__SSE2__)
// The screen of fill_from_edges eight triangles a step, compiled for AVX2 alone so that the rest
// keeps the build's instruction set. Each lane does what a lane of the four-wide screen does, in
// the same order (no fused products), and a group's "far corner" answer is taken per four, as
// there, so the candidates come out the same, in the same order.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace edge_avx2 {
namespace {

// Corner k of eight triangles as one lane, from their 24 coordinates on one axis: the first
// four triangles in the low half, the next four in the high half, each half shuffled as the
// four-wide screen shuffles its four (shuffles within halves are the cheap ones).
void corners8(const float* p, __m256 (&c)[3]) {
    const __m256 v0 = _mm256_loadu2_m128(p + 12, p), v1 = _mm256_loadu2_m128(p + 16, p + 4);
    const __m256 v2 = _mm256_loadu2_m128(p + 20, p + 8);
    const __m256 t0 = _mm256_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 1, 2, 2));
    const __m256 t1 = _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(0, 0, 1, 1));
    const __m256 t2 = _mm256_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 2, 3, 3));
    const __m256 t3 = _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 1, 2, 2));
    c[0] = _mm256_shuffle_ps(v0, t0, _MM_SHUFFLE(2, 0, 3, 0));
    c[1] = _mm256_shuffle_ps(t1, t2, _MM_SHUFFLE(2, 0, 2, 0));
    c[2] = _mm256_shuffle_ps(t3, v2, _MM_SHUFFLE(3, 0, 2, 0));
}

void corners8(const EdgeScreen& s, uint32_t i, __m256 (&c)[2][3]) {
    corners8(s.sx + 3 * i, c[0]);
    corners8(s.sy + 3 * i, c[1]);
}

// The corners' boxes widened by 1: x0, x1, y0, y1.
void boxes8(const __m256 (&c)[2][3], __m256 box[4]) {
    for (int axis = 0; axis < 2; axis++) {
        const __m256 mn = _mm256_min_ps(_mm256_min_ps(c[axis][0], c[axis][1]), c[axis][2]);
        const __m256 mx = _mm256_max_ps(_mm256_max_ps(c[axis][0], c[axis][1]), c[axis][2]);
        box[2 * axis] = _mm256_add_ps(mn, _mm256_set1_ps(-1.0f));
        box[2 * axis + 1] = _mm256_add_ps(mx, _mm256_set1_ps(1.0f));
    }
}

__m256i cells8(__m256 v, __m256 sc, __m256 lo_v, __m256 hi_v) {
    const __m256 f = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(v, sc), lo_v), hi_v);
    const __m256i q = _mm256_cvttps_epi32(f);
    return _mm256_add_epi32(q, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(q), f, _CMP_GT_OS)));
}

// The edges of eight triangles (edge k from corner k to the next), their squared lengths and
// those times the squared reach per lane, worked out once for the one or two neighbours per lane.
struct Edges8 {
    __m256 ex[3], ey[3], len2[3], reach_len2[3];
    Edges8(const __m256 (&c)[2][3], __m256 reach2) {
        for (int k = 0; k < 3; k++) {
            ex[k] = _mm256_sub_ps(c[0][(k + 1) % 3], c[0][k]), ey[k] = _mm256_sub_ps(c[1][(k + 1) % 3], c[1][k]);
            len2[k] = _mm256_add_ps(_mm256_mul_ps(ex[k], ex[k]), _mm256_mul_ps(ey[k], ey[k]));
            reach_len2[k] = _mm256_mul_ps(reach2, len2[k]);
        }
    }
};

// Whether any edge of eight triangles may come near one neighbour per lane.
int may_reach8(const __m256 (&c)[2][3], const Edges8& e, __m256 px, __m256 py) {
    __m256 any = _mm256_setzero_ps();
    for (int k = 0; k < 3; k++) {
        const __m256 dx = _mm256_sub_ps(px, c[0][k]), dy = _mm256_sub_ps(py, c[1][k]);
        const __m256 dot = _mm256_add_ps(_mm256_mul_ps(dx, e.ex[k]), _mm256_mul_ps(dy, e.ey[k]));
        const __m256 cross = _mm256_sub_ps(_mm256_mul_ps(dx, e.ey[k]), _mm256_mul_ps(dy, e.ex[k]));
        const __m256 close = _mm256_cmp_ps(_mm256_mul_ps(cross, cross), e.reach_len2[k], _CMP_LE_OS);
        const __m256 between = _mm256_and_ps(_mm256_cmp_ps(dot, _mm256_setzero_ps(), _CMP_GT_OS),
                                             _mm256_cmp_ps(dot, e.len2[k], _CMP_LT_OS));
        any = _mm256_or_ps(any, _mm256_and_ps(close, between));
    }
    return _mm256_movemask_ps(any);
}

// The low and the high words of eight 64-bit sums (four in a, four in b), each eight in order.
void halves8(__m256i a, __m256i b, __m256i& lo, __m256i& hi) {
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i sa = _mm256_permutevar8x32_epi32(a, split), sb = _mm256_permutevar8x32_epi32(b, split);
    lo = _mm256_permute2x128_si256(sa, sb, 0x20), hi = _mm256_permute2x128_si256(sa, sb, 0x31);
}

// EdgeNames::named for eight boxes' sums side by side: bits of the boxes holding any entry, one
// or two, two; how many are named; the places of the first and the second named entry (0 where
// none is named).
// The count and the sum of places fit 32 bits; where two are named the sum of places and the
// squares' field are below 2^24, so the difference whose root is taken is the same whole number
// below 2^23 in 32 bits as in 64: a perfect square, held exactly as a float, whose root a float
// gives exactly too. Worked out for every lane, as pairs are common but not in a pattern.
void named8(const EdgeNames& nm, const uint64_t found[8], int& held, int& named1, int& named2, __m256i& count,
            __m256i& place0, __m256i& place1) {
    __m256i lo, hi;
    halves8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(found)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(found + 4)), lo, hi);
    const __m256i one = _mm256_set1_epi32(1);
    __m256i n, sum;
    if (nm.pairs) {
        n = _mm256_and_si256(lo, _mm256_set1_epi32(0xFFFF));
        sum = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi32(lo, 16), _mm256_slli_epi32(hi, 16)),
                               _mm256_set1_epi32(0xFFFFFF));
    } else {
        n = lo, sum = hi;
    }
    const __m256i is1 = _mm256_cmpeq_epi32(n, one);
    const __m256i is2 = nm.pairs ? _mm256_cmpeq_epi32(n, _mm256_set1_epi32(2)) : _mm256_setzero_si256();
    held = ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(n, _mm256_setzero_si256()))) & 0xFF;
    named1 = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(is1, is2)));
    named2 = _mm256_movemask_ps(_mm256_castsi256_ps(is2));
    count = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_add_epi32(is1, _mm256_add_epi32(is2, is2)));
    const __m256i single = _mm256_and_si256(is1, _mm256_sub_epi32(sum, one));
    const __m256i squares = _mm256_srli_epi32(hi, EdgeNames::kSquareShift - 32);
    const __m256i diff = _mm256_sub_epi32(_mm256_add_epi32(squares, squares), _mm256_mullo_epi32(sum, sum));
    const __m256i gap = _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(diff)));
    const __m256i first = _mm256_sub_epi32(_mm256_srli_epi32(_mm256_sub_epi32(sum, gap), 1), one);
    const __m256i second = _mm256_sub_epi32(_mm256_srli_epi32(_mm256_add_epi32(sum, gap), 1), one);
    place0 = _mm256_or_si256(single, _mm256_and_si256(is2, first));
    place1 = _mm256_or_si256(single, _mm256_and_si256(is2, second));
}

// The positions of eight neighbours by their places: each one's x and y read as one pair, four
// registers of two pairs, then the x's and the y's each taken out in order.
inline __attribute__((always_inline)) void positions8(const float* xy, const uint32_t place[8], float* x, float* y) {
    auto two = [&](uint32_t a, uint32_t b) {
        const __m128 lo = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(xy + 2 * size_t(a))));
        return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(xy + 2 * size_t(b)));
    };
    // lanes x0 y0 x1 y1 | x4 y4 x5 y5 and x2 y2 x3 y3 | x6 y6 x7 y7
    const __m256 a = _mm256_set_m128(two(place[4], place[5]), two(place[0], place[1]));
    const __m256 b = _mm256_set_m128(two(place[6], place[7]), two(place[2], place[3]));
    _mm256_store_ps(x, _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm256_store_ps(y, _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Row out of the summed table from the row above and the row's cells in (sw words each, the
// first cell of each row is before the table's first column and stays 0): eight words a step
// where none of their cells holds an entry, the row's sum so far added to the row above as it
// is; the sums are of whole numbers, the same in any order.
void sum_row(const uint64_t* in, const uint64_t* above, uint64_t* out, size_t sw) {
    uint64_t line = 0;
    out[0] = 0;
    size_t c = 1;
    for (__m256i run = _mm256_setzero_si256(); c + 8 <= sw; c += 8) {
        const __m256i in0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + c));
        const __m256i in1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + c + 4));
        const __m256i any = _mm256_or_si256(in0, in1);
        if (!_mm256_testz_si256(any, any)) [[unlikely]] {
            for (size_t j = c; j < c + 8; j++) {
                line += in[j];
                out[j] = above[j] + line;
            }
            run = _mm256_set1_epi64x(int64_t(line));
            continue;
        }
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + c));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + c + 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), _mm256_add_epi64(a0, run));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c + 4), _mm256_add_epi64(a1, run));
    }
    for (; c < sw; c++) {
        line += in[c];
        out[c] = above[c] + line;
    }
}

// Screens triangles first .. end eight at a time, in chunks of three passes as the four-wide
// screen does, appending the candidates to near_tris; returns the first triangle left (fewer
// than eight) for the narrower screen.
uint32_t screen(const EdgeScreen& s, uint32_t first, uint32_t end, EdgeNear* near_tris, uint32_t& listed) {
    uint32_t candidates = listed;  // in a register: the stores to near_tris may not alias it
    const __m256 sc = _mm256_set1_ps(s.scale);
    const __m256 lo_x = _mm256_set1_ps(float(s.fx0)), hi_x = _mm256_set1_ps(float(s.fx1));
    const __m256 lo_y = _mm256_set1_ps(float(s.fy0)), hi_y = _mm256_set1_ps(float(s.fy1));
    const __m256i ones = _mm256_set1_epi32(1), fx0v = _mm256_set1_epi32(s.fx0), fy0v = _mm256_set1_epi32(s.fy0);
    const __m256 row_words = _mm256_set1_ps(float(s.sw));
    const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const float reach = 0.75f + kScreenMargin;
    const __m128 near2 = _mm_set1_ps(reach * reach), far2 = _mm_set1_ps(INFINITY);
    const uint64_t* sat = s.sat;
    constexpr uint32_t kChunk = 32;
    uint64_t found[kChunk][8];
    int skip[kChunk];  // per eight: outside the table (low bits), broken corners (bits 8..15)
    int held[kChunk], named1[kChunk], named2[kChunk];
    int loose[kChunk];  // per eight: the fours with a corner beyond kScreenRange (or not finite)
    alignas(32) uint32_t kinds[kChunk][8];  // EdgeNear::kind
    alignas(32) float nx[kChunk][2][8], ny[kChunk][2][8];
    alignas(32) uint32_t places[kChunk][2][8];
    __m256 corners[kChunk][2][3];  // kept for the last pass of a chunk
    uint32_t i = first;
    while (i + 8 <= end) {
        const uint32_t eights = std::min(kChunk, (end - i) / 8);
        for (uint32_t g = 0; g < eights; g++) {
            __m256 (&c)[2][3] = corners[g];
            __m256 box[4];
            corners8(s, i + 8 * g, c);
            boxes8(c, box);
            // the boxes are the corners' widened by 1, so they bound every corner; the answer is
            // taken per four triangles, as the narrower screen takes it
            const __m256 far = _mm256_max_ps(
                _mm256_max_ps(_mm256_and_ps(box[0], abs_mask), _mm256_and_ps(box[1], abs_mask)),
                _mm256_max_ps(_mm256_and_ps(box[2], abs_mask), _mm256_and_ps(box[3], abs_mask)));
            loose[g] = _mm256_movemask_ps(_mm256_cmp_ps(far, _mm256_set1_ps(kScreenRange - 1.0f), _CMP_NLE_US));
            const __m256 sum_x = _mm256_add_ps(_mm256_add_ps(c[0][0], c[0][1]), c[0][2]);
            const __m256 sum_y = _mm256_add_ps(_mm256_add_ps(c[1][0], c[1][1]), c[1][2]);
            const int broken = _mm256_movemask_ps(
                _mm256_or_ps(_mm256_cmp_ps(sum_x, sum_x, _CMP_UNORD_Q), _mm256_cmp_ps(sum_y, sum_y, _CMP_UNORD_Q)));
            // the six coordinates added in order, as the exact test takes broken corners
            const __m256 six = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(sum_x, c[1][0]), c[1][1]), c[1][2]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(kinds[g]),
                               _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(six, six, _CMP_UNORD_Q)),
                                                _mm256_set1_epi32(int(kBrokenCorners))));
            const __m256i qx0 = cells8(box[0], sc, lo_x, hi_x), qx1 = cells8(box[1], sc, lo_x, hi_x);
            const __m256i qy0 = cells8(box[2], sc, lo_y, hi_y), qy1 = cells8(box[3], sc, lo_y, hi_y);
            const int outside = _mm256_movemask_ps(
                _mm256_castsi256_ps(_mm256_or_si256(_mm256_cmpgt_epi32(qx0, qx1), _mm256_cmpgt_epi32(qy0, qy1))));
            skip[g] = outside | broken << 8;
            const __m256i l = _mm256_sub_epi32(qx0, fx0v), r = _mm256_add_epi32(_mm256_sub_epi32(qx1, fx0v), ones);
            const __m256i t =
                _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(qy0, fy0v)), row_words));
            const __m256i u = _mm256_cvtps_epi32(
                _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_sub_epi32(qy1, fy0v), ones)), row_words));
            alignas(32) uint32_t at[4][8];  // unsigned: the places are within the table, and widen for free
            _mm256_store_si256(reinterpret_cast<__m256i*>(at[0]), _mm256_add_epi32(t, l));
            _mm256_store_si256(reinterpret_cast<__m256i*>(at[1]), _mm256_add_epi32(t, r));
            _mm256_store_si256(reinterpret_cast<__m256i*>(at[2]), _mm256_add_epi32(u, l));
            _mm256_store_si256(reinterpret_cast<__m256i*>(at[3]), _mm256_add_epi32(u, r));
            for (uint32_t j = 0; j < 8; j++)
                found[g][j] = sat[at[3][j]] - sat[at[1][j]] - sat[at[2][j]] + sat[at[0][j]];
        }
        for (uint32_t g = 0; g < eights; g++) {
            __m256i count, place0, place1;
            named8(s.names, found[g], held[g], named1[g], named2[g], count, place0, place1);
            __m256i* const kind = reinterpret_cast<__m256i*>(kinds[g]);
            _mm256_store_si256(kind, _mm256_or_si256(_mm256_load_si256(kind), count));
            uint32_t (&place)[2][8] = places[g];
            _mm256_store_si256(reinterpret_cast<__m256i*>(place[0]), place0);
            _mm256_store_si256(reinterpret_cast<__m256i*>(place[1]), place1);
            if (!named1[g]) continue;
            // a box naming one has its one place twice: the second neighbours are read only
            // where some box names two
            positions8(s.xy, place[0], nx[g][0], ny[g][0]);
            if (!named2[g]) continue;
            positions8(s.xy, place[1], nx[g][1], ny[g][1]);
        }
        for (uint32_t g = 0; g < eights; g++, i += 8) {
            int reach_mask = 0;
            if (named1[g] & ~skip[g]) {
                const __m256 (&c)[2][3] = corners[g];
                const __m256 reach2 =
                    loose[g] ? _mm256_set_m128(loose[g] & 0xF0 ? far2 : near2, loose[g] & 0x0F ? far2 : near2)
                             : _mm256_set_m128(near2, near2);
                const Edges8 e(c, reach2);
                reach_mask = may_reach8(c, e, _mm256_load_ps(nx[g][0]), _mm256_load_ps(ny[g][0]));
                if (named2[g]) reach_mask |= may_reach8(c, e, _mm256_load_ps(nx[g][1]), _mm256_load_ps(ny[g][1]));
            }
            // the kept triangles in order
            for (uint32_t keep = uint32_t((((held[g] & ~named1[g]) | (named1[g] & reach_mask)) & ~skip[g]) |
                                          skip[g] >> 8);
                 keep; keep &= keep - 1) {
                const uint32_t j = uint32_t(__builtin_ctz(keep));
                near_tris[candidates++] = EdgeNear{i + j, kinds[g][j], {places[g][0][j], places[g][1][j]}};
            }
        }
    }
    listed = candidates;
    return i;
}

}  // namespace
}  // namespace edge_avx2
#pragma GCC pop_options
#endif

bool framegen_warp_wide_screen(bool on) { return framegen_choose_wide(edge_screen_wide, on); }

namespace {

// Neighbour vertices lying on an edge between two placed vertices take the motion interpolated
// along that edge; the nearest edge within 0.75 pixels wins, the first of equal ones in record
// and edge order. The 16-pixel grid decides which edges reach which vertices; a finer grid of
// the neighbours alone finds, per triangle, the few that lie near its edges, and names them when
// there are one or two, so that products of the edges set most triangles aside before anything
// is divided; triangles with none near cost a handful of loads.
void fill_from_edges(Warp& w, const float* sx, const float* sy) {
    // The grid's cells on each axis. Every position the search meets is a vertex's, so clipping
    // to the grid alone clips a finite one as tightly as clipping to the vertices' extent would;
    // a neighbour with a coordinate that is not finite falls outside, and an edge with such an
    // end never comes near.
    constexpr int x0 = kGridMin, x1 = kGridMax, y0 = kGridMin, y1 = kGridMax;

    // The neighbours inside the grid with their cells, positions and best distance so far.
    using Entry = EdgeEntry;
    auto* entries = static_cast<Entry*>(framegen_alloc(size_t(w.neighbours) * sizeof(Entry)));
    if (!entries) return;
    uint32_t count = 0;
    int ex0 = INT_MAX, ex1 = INT_MIN, ey0 = INT_MAX, ey1 = INT_MIN;
    for (uint32_t j = 0; j < w.neighbours; j++) {
        const float x = w.nb_x[j], y = w.nb_y[j];
        const int cx = cell_of(x), cy = cell_of(y);
        if (cx < x0 || cx > x1 || cy < y0 || cy > y1) continue;
        entries[count++] = Entry{x, y, 0.75f, j, int16_t(cx), int16_t(cy), 0, 0};
        ex0 = std::min(ex0, cx), ex1 = std::max(ex1, cx);
        ey0 = std::min(ey0, cy), ey1 = std::max(ey1, cy);
    }
    if (!count) return framegen_release(entries);
    // Fine cells: an eighth of a grid cell where the neighbours' extent allows, coarser when it
    // is very wide, so that the cell tables stay small. Their extent is that of the entries'
    // own fine cells (grid positions are far inside the range of int).
    const long extent = long(ex1 - ex0 + 1) * long(ey1 - ey0 + 1);
    const int sub = extent * 64 <= (1L << 18) ? 8 : extent * 16 <= (1L << 18) ? 4 : extent * 4 <= (1L << 18) ? 2 : 1;
    const float scale = 0.0625f * float(sub);
    int fx0 = INT_MAX, fx1 = INT_MIN, fy0 = INT_MAX, fy1 = INT_MIN;
    for (uint32_t j = 0; j < count; j++) {
        const int fx = floor_cell(entries[j].x * scale), fy = floor_cell(entries[j].y * scale);
        entries[j].fx = int16_t(fx), entries[j].fy = int16_t(fy);  // -512 .. 1031 inside the grid
        fx0 = std::min(fx0, fx), fx1 = std::max(fx1, fx);
        fy0 = std::min(fy0, fy), fy1 = std::max(fy1, fy);
    }
    // The entries are listed by bands of kBand rows of fine cells (fewer rows to walk for a
    // triangle's box), and counted by fine cell for the screening.
    constexpr int kBand = 8;
    const size_t fw = size_t(fx1 - fx0 + 1), bands = size_t(fy1 - fy0) / kBand + 1, cells = fw * bands;
    auto* start = static_cast<uint32_t*>(framegen_alloc((cells + 1) * sizeof(uint32_t)));
    // The sorted entries, followed by the edge each has been placed on so far (its first corner,
    // kNoEdge for none) and the place along it: the motion is worked out once, for the last;
    // then the entries' positions alone, x and y side by side, which the screens read (8 bytes
    // an entry, so that the few thousand of them stay in the nearest cache).
    struct OnEdge { uint32_t corner; float tp; };
    constexpr uint32_t kNoEdge = UINT32_MAX;
    static_assert(sizeof(Entry) % alignof(OnEdge) == 0 && sizeof(OnEdge) % alignof(float) == 0,
                  "the edges and the positions follow the entries aligned");
    auto* sorted = start ? static_cast<Entry*>(framegen_alloc(size_t(count) *
                                                              (sizeof(Entry) + sizeof(OnEdge) + 2 * sizeof(float))))
                         : nullptr;
    const size_t sw = fw + 1, sat_size = sw * (size_t(fy1 - fy0) + 2);
    using Near = EdgeNear;
    // The summed table, the triangles found near neighbours, then kBand rows of cells to build
    // the table with.
    static_assert(sizeof(Near) % sizeof(uint64_t) == 0, "the rows follow the triangles aligned");
    auto* sat = sorted ? static_cast<uint64_t*>(framegen_alloc((sat_size + size_t(kBand) * sw) * sizeof(uint64_t) +
                                                               size_t(w.list->count) * sizeof(Near)))
                       : nullptr;
    if (!sat) {
        framegen_release(entries);
        framegen_release(start);
        framegen_release(sorted);
        return;
    }
    // Entries by band and fine column, bands contiguous: cell c holds start[c] .. start[c + 1].
    std::memset(start, 0, (cells + 1) * sizeof(uint32_t));
    auto band_index = [&](const Entry& e) {
        return size_t(e.fy - fy0) / kBand * fw + size_t(e.fx - fx0);
    };
    for (uint32_t j = 0; j < count; j++) start[band_index(entries[j]) + 1]++;
    for (size_t c = 0; c < cells; c++) start[c + 1] += start[c];
    for (uint32_t j = 0; j < count; j++) sorted[start[band_index(entries[j])]++] = entries[j];
    for (size_t c = cells; c > 0; c--) start[c] = start[c - 1];
    start[0] = 0;
    framegen_release(entries);
    OnEdge* const on_edge = reinterpret_cast<OnEdge*>(sorted + count);
    float* const sorted_xy = reinterpret_cast<float*>(on_edge + count);
    for (uint32_t j = 0; j < count; j++) {
        on_edge[j] = OnEdge{kNoEdge, 0.0f};
        sorted_xy[2 * j] = sorted[j].x, sorted_xy[2 * j + 1] = sorted[j].y;
    }
    // Per cell corner, the entries in the cells above and left of it, so that a box of cells is
    // counted with four reads and, when it holds one or two entries, they are named too: each
    // entry adds 1, its place p in `sorted` plus one shifted by place_shift and, up to
    // kPairEntries entries, p squared shifted by kSquareShift. The count (below 2^16) and the sum
    // of all places (below 2^24) fit their fields, so a box's come out whole; the squares' field
    // wraps, but holds two squares (below 2^24) whole, and a sum and a sum of squares name two
    // places. With more entries the count and the places take 32 bits each and only single
    // entries are named.
    constexpr int kSquareShift = EdgeNames::kSquareShift;
    constexpr uint32_t kPairEntries = 2800;
    const bool pairs = count <= kPairEntries;
    const int place_shift = pairs ? 16 : 32;
    const uint64_t count_mask = pairs ? 0xFFFF : 0xFFFFFFFF, place_mask = pairs ? 0xFFFFFF : 0xFFFFFFFF;
    const EdgeNames names{pairs, place_shift, count_mask, place_mask};
    // Built a band at a time: the band's entries are added to kBand rows of cells (cleared
    // once, and only the cells used cleared again after each band), which the table's rows
    // then sum, so that the table itself is written once. The sums are of whole numbers, the
    // same in any order.
    uint64_t* const band_rows = reinterpret_cast<uint64_t*>(reinterpret_cast<Near*>(sat + sat_size) + w.list->count);
    std::memset(band_rows, 0, size_t(kBand) * sw * sizeof(uint64_t));
    std::memset(sat, 0, sw * sizeof(uint64_t));  // the row above the first
    auto cell_of_entry = [&](uint32_t j, size_t& fx, size_t& fy) {
        fx = size_t(sorted[j].fx - fx0);
        fy = size_t(sorted[j].fy - fy0);
    };
    const size_t rows = size_t(fy1 - fy0) + 1;
    for (size_t band = 0; band < bands; band++) {
        const uint32_t first = start[band * fw], end = start[band * fw + fw];
        for (uint32_t j = first; j < end; j++) {
            size_t fx, fy;
            cell_of_entry(j, fx, fy);
            const uint64_t p = j + 1;
            const uint64_t add = 1 + (p << place_shift) + (pairs ? p * p << kSquareShift : 0);
            band_rows[(fy - band * kBand) * sw + fx + 1] += add;
        }
        for (size_t fy = band * kBand; fy < std::min(rows, band * kBand + kBand); fy++) {
            const uint64_t* in = band_rows + (fy - band * kBand) * sw;
            uint64_t* out = sat + (fy + 1) * sw;
            const uint64_t* above = out - sw;
#if defined(__SSE2__)
            if (edge_screen_wide) {
                edge_avx2::sum_row(in, above, out, sw);
                continue;
            }
#endif
            uint64_t line = 0;
            out[0] = 0;
            size_t c = 1;
#if defined(__SSE2__)
            // Most cells hold no entry: four at a time where none of them does, the row's sum
            // so far added to the row above as it is.
            for (__m128i run = _mm_setzero_si128(); c + 4 <= sw; c += 4) {
                const __m128i in0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + c));
                const __m128i in1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + c + 2));
                const __m128i any = _mm_or_si128(in0, in1);
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) [[unlikely]] {
                    for (size_t j = c; j < c + 4; j++) {
                        line += in[j];
                        out[j] = above[j] + line;
                    }
                    run = _mm_set1_epi64x(int64_t(line));
                    continue;
                }
                const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + c));
                const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + c + 2));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_add_epi64(a0, run));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c + 2), _mm_add_epi64(a1, run));
            }
#endif
            for (; c < sw; c++) {
                line += in[c];
                out[c] = above[c] + line;
            }
        }
        for (uint32_t j = first; j < end; j++) {
            size_t fx, fy;
            cell_of_entry(j, fx, fy);
            band_rows[(fy - band * kBand) * sw + fx + 1] = 0;
        }
    }
    // The places in `sorted` of the one or two entries of a box.
    auto named = [&](uint64_t found, uint32_t place[2]) { return names.named(found, place); };

    const int lo[4] = {fx0, fx0, fy0, fy0}, hi[4] = {fx1, fx1, fy1, fy1};
    // Whether a triangle's corners are taken as broken: the sum of its six coordinates is NaN
    // (a NaN corner, or infinities of both signs).
    auto broken_corners = [&](uint32_t base) {
        return std::isnan(sx[base] + sx[base + 1] + sx[base + 2] + sy[base] + sy[base + 1] + sy[base + 2]);
    };
    // The fine cells of a box clipped to the table; false when nothing is left.
    auto box_cells = [&](const float box[4], int q[4]) {
        fine_cells(box, scale, lo, hi, q);
        q[0] = std::max(q[0], fx0), q[1] = std::min(q[1], fx1);
        q[2] = std::max(q[2], fy0), q[3] = std::min(q[3], fy1);
        return q[0] <= q[1] && q[2] <= q[3];
    };
    // A triangle's record for the exact test, from its box's sums.
    auto near_of = [&](uint32_t i, uint64_t found) {
        Near nt{i, 0, {0, 0}};
        nt.kind = uint32_t(named(found, nt.place)) + (broken_corners(3 * i) ? kBrokenCorners : 0);
        return nt;
    };
    // First the triangles with a neighbour in that box that an edge may reach (or a NaN
    // corner), without a branch on each triangle's answer: most triangles have none, but not in
    // a pattern. A group of four or eight triangles then lists the ones it keeps a step each, so
    // that the listing costs the few kept rather than every triangle.
    Near* near_tris = reinterpret_cast<Near*>(sat + sat_size);
    uint32_t candidates = 0;
#if defined(__SSE2__)
    {
        // The same box and cells in registers: the box's corners as lanes x0, x1, y0, y1.
        const __m128 sc = _mm_set1_ps(scale), one = _mm_setr_ps(-1.0f, 1.0f, -1.0f, 1.0f);
        const __m128i lov = _mm_setr_epi32(fx0, fx0, fy0, fy0), hiv = _mm_setr_epi32(fx1, fx1, fy1, fy1);
        // Clamping the scaled box to the table's cells before rounding down gives the same cells
        // as clamping the cells after (the limits are whole), NaN going to the low limit.
        const __m128 lof = _mm_cvtepi32_ps(lov), hif = _mm_cvtepi32_ps(hiv);
        // One triangle's cells and whether it is a candidate, from its box (lanes x0, x1, y0,
        // y1) and whether its corners are finite.
        auto screen = [&](uint32_t i, __m128 box, bool finite) {
            const __m128 f = _mm_min_ps(_mm_max_ps(_mm_mul_ps(box, sc), lof), hif);
            __m128i q = _mm_cvttps_epi32(f);
            q = _mm_add_epi32(q, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(q), f)));
            const int qx0 = _mm_cvtsi128_si32(q), qx1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(q, 1));
            const int qy0 = _mm_cvtsi128_si32(_mm_shuffle_epi32(q, 2));
            const int qy1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(q, 3));
            const bool inside = qx0 <= qx1 && qy0 <= qy1;
            const size_t l = size_t(qx0 - fx0), r = size_t(qx1 - fx0) + 1;
            const size_t t = size_t(qy0 - fy0) * sw, u = (size_t(qy1 - fy0) + 1) * sw;
            const uint64_t found = sat[u + r] - sat[t + r] - sat[u + l] + sat[t + l];
            near_tris[candidates] = near_of(i, found);
            candidates += ((inside && (found & count_mask) != 0) || !finite) ? 1 : 0;
        };
        // The same for four triangles from their boxes' x0, x1, y0 and y1 side by side: each
        // lane as above, the table's rows reached through a product of whole numbers below 2^24
        // (exact as floats).
        const __m128 lo_x = _mm_set1_ps(float(fx0)), hi_x = _mm_set1_ps(float(fx1));
        const __m128 lo_y = _mm_set1_ps(float(fy0)), hi_y = _mm_set1_ps(float(fy1));
        const __m128i ones = _mm_set1_epi32(1), fx0v = _mm_set1_epi32(fx0), fy0v = _mm_set1_epi32(fy0);
        const __m128 row_words = _mm_set1_ps(float(sw));
        auto cells4 = [&](__m128 v, __m128 lo_v, __m128 hi_v) {
            const __m128 f = _mm_min_ps(_mm_max_ps(_mm_mul_ps(v, sc), lo_v), hi_v);
            const __m128i q = _mm_cvttps_epi32(f);
            return _mm_add_epi32(q, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(q), f)));
        };
        // Whether any edge of four triangles (corners as lanes) may come near one neighbour per
        // lane: the products of EdgeLanes::test for the starting best, each lane's values worked
        // out as there, so that no pair that test takes is lost here. Four triangles with a
        // corner beyond kScreenRange (or not finite) skip the distance part.
        auto may_reach = [&](const __m128 (&c)[2][3], __m128 px, __m128 py, bool loose) {
            const float reach = 0.75f + kScreenMargin;
            const __m128 reach2 = _mm_set1_ps(loose ? INFINITY : reach * reach);
            __m128 any = _mm_setzero_ps();
            for (int k = 0; k < 3; k++) {
                const __m128 ax = c[0][k], ay = c[1][k], bx = c[0][(k + 1) % 3], by = c[1][(k + 1) % 3];
                const __m128 ex = _mm_sub_ps(bx, ax), ey = _mm_sub_ps(by, ay);
                const __m128 len2 = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
                const __m128 dx = _mm_sub_ps(px, ax), dy = _mm_sub_ps(py, ay);
                const __m128 dot = _mm_add_ps(_mm_mul_ps(dx, ex), _mm_mul_ps(dy, ey));
                const __m128 cross = _mm_sub_ps(_mm_mul_ps(dx, ey), _mm_mul_ps(dy, ex));
                const __m128 close = _mm_cmple_ps(_mm_mul_ps(cross, cross), _mm_mul_ps(reach2, len2));
                const __m128 between = _mm_and_ps(_mm_cmpgt_ps(dot, _mm_setzero_ps()), _mm_cmplt_ps(dot, len2));
                any = _mm_or_ps(any, _mm_and_ps(close, between));
            }
            return _mm_movemask_ps(any);
        };
        // Corner k of four triangles as one lane, and their boxes' x0, x1, y0 and y1. Each lane
        // takes the least and greatest in the same order as the single triangle below, and the
        // corner sums add alike.
        auto corners4 = [&](uint32_t i, __m128 (&c)[2][3]) {
            for (int axis = 0; axis < 2; axis++) {
                const float* p = (axis ? sy : sx) + 3 * i;
                const __m128 v0 = _mm_loadu_ps(p), v1 = _mm_loadu_ps(p + 4), v2 = _mm_loadu_ps(p + 8);
                const __m128 t0 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 1, 2, 2));
                const __m128 t1 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(0, 0, 1, 1));
                const __m128 t2 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 2, 3, 3));
                const __m128 t3 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 1, 2, 2));
                c[axis][0] = _mm_shuffle_ps(v0, t0, _MM_SHUFFLE(2, 0, 3, 0));
                c[axis][1] = _mm_shuffle_ps(t1, t2, _MM_SHUFFLE(2, 0, 2, 0));
                c[axis][2] = _mm_shuffle_ps(t3, v2, _MM_SHUFFLE(3, 0, 2, 0));
            }
        };
        auto boxes4 = [&](const __m128 (&c)[2][3], __m128 box[4]) {
            for (int axis = 0; axis < 2; axis++) {
                const __m128 mn = _mm_min_ps(_mm_min_ps(c[axis][0], c[axis][1]), c[axis][2]);
                const __m128 mx = _mm_max_ps(_mm_max_ps(c[axis][0], c[axis][1]), c[axis][2]);
                box[2 * axis] = _mm_add_ps(mn, _mm_set1_ps(-1.0f));
                box[2 * axis + 1] = _mm_add_ps(mx, _mm_set1_ps(1.0f));
            }
        };
        // Triangles in chunks of kChunk fours, in three passes so that each has many
        // independent reads in flight: the boxes' sums from the table; the neighbours they
        // name; whether an edge may reach those, and the candidates in triangle order. A box
        // naming its one or two neighbours is kept only when an edge may reach one of them;
        // one holding more is walked.
        constexpr uint32_t kChunk = 64;
        uint64_t found[kChunk][4];
        int skip[kChunk];  // per four: outside the table (low bits), broken corners (bits 4..7)
        int held[kChunk], named1[kChunk], named2[kChunk];  // per four: boxes with any, one or two, two
        int unsummed[kChunk];  // per four: the sum of the six coordinates is NaN
        alignas(16) float nx[kChunk][2][4], ny[kChunk][2][4];
        uint32_t places[kChunk][4][2];
        const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        // Eight a step where the CPU has AVX2, the rest four at a time, then one.
        const EdgeScreen wide{sx, sy, sat, sorted_xy, sw, fx0, fx1, fy0, fy1, scale, names};
        uint32_t i = edge_screen_wide ? edge_avx2::screen(wide, 0, w.list->count, near_tris, candidates) : 0;
        while (i + 4 <= w.list->count) {
            const uint32_t fours = std::min(kChunk, (w.list->count - i) / 4);
            for (uint32_t g = 0; g < fours; g++) {
                __m128 c[2][3], box[4];
                corners4(i + 4 * g, c);
                boxes4(c, box);
                const __m128 sum_x = _mm_add_ps(_mm_add_ps(c[0][0], c[0][1]), c[0][2]);
                const __m128 sum_y = _mm_add_ps(_mm_add_ps(c[1][0], c[1][1]), c[1][2]);
                const int broken =
                    _mm_movemask_ps(_mm_or_ps(_mm_cmpunord_ps(sum_x, sum_x), _mm_cmpunord_ps(sum_y, sum_y)));
                const __m128 six = _mm_add_ps(_mm_add_ps(_mm_add_ps(sum_x, c[1][0]), c[1][1]), c[1][2]);
                unsummed[g] = _mm_movemask_ps(_mm_cmpunord_ps(six, six));
                const __m128i qx0 = cells4(box[0], lo_x, hi_x), qx1 = cells4(box[1], lo_x, hi_x);
                const __m128i qy0 = cells4(box[2], lo_y, hi_y), qy1 = cells4(box[3], lo_y, hi_y);
                const int outside = _mm_movemask_ps(
                    _mm_castsi128_ps(_mm_or_si128(_mm_cmpgt_epi32(qx0, qx1), _mm_cmpgt_epi32(qy0, qy1))));
                skip[g] = outside | broken << 4;
                const __m128i l = _mm_sub_epi32(qx0, fx0v), r = _mm_add_epi32(_mm_sub_epi32(qx1, fx0v), ones);
                const __m128i t =
                    _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(qy0, fy0v)), row_words));
                const __m128i u = _mm_cvtps_epi32(
                    _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_sub_epi32(qy1, fy0v), ones)), row_words));
                alignas(16) uint32_t at[4][4];  // unsigned, as in the eight-wide screen
                _mm_store_si128(reinterpret_cast<__m128i*>(at[0]), _mm_add_epi32(t, l));
                _mm_store_si128(reinterpret_cast<__m128i*>(at[1]), _mm_add_epi32(t, r));
                _mm_store_si128(reinterpret_cast<__m128i*>(at[2]), _mm_add_epi32(u, l));
                _mm_store_si128(reinterpret_cast<__m128i*>(at[3]), _mm_add_epi32(u, r));
                for (uint32_t j = 0; j < 4; j++)
                    found[g][j] = sat[at[3][j]] - sat[at[1][j]] - sat[at[2][j]] + sat[at[0][j]];
            }
            for (uint32_t g = 0; g < fours; g++) {
                held[g] = named1[g] = named2[g] = 0;
                for (uint32_t j = 0; j < 4; j++) {
                    uint32_t (&place)[2] = places[g][j];
                    place[0] = place[1] = 0;
                    const int n = named(found[g][j], place);
                    held[g] |= (found[g][j] & count_mask) != 0 ? 1 << j : 0;
                    named1[g] |= n != 0 ? 1 << j : 0;
                    named2[g] |= n == 2 ? 1 << j : 0;
                    nx[g][0][j] = sorted[place[0]].x, ny[g][0][j] = sorted[place[0]].y;
                    nx[g][1][j] = sorted[place[1]].x, ny[g][1][j] = sorted[place[1]].y;
                }
            }
            for (uint32_t g = 0; g < fours; g++, i += 4) {
                int reach = 0;
                if (named1[g] & ~skip[g]) {
                    __m128 c[2][3], box[4];
                    corners4(i, c);
                    boxes4(c, box);
                    // the boxes are the corners' widened by 1, so they bound every corner
                    const __m128 far =
                        _mm_max_ps(_mm_max_ps(_mm_and_ps(box[0], abs_mask), _mm_and_ps(box[1], abs_mask)),
                                   _mm_max_ps(_mm_and_ps(box[2], abs_mask), _mm_and_ps(box[3], abs_mask)));
                    const bool loose = _mm_movemask_ps(_mm_cmpnle_ps(far, _mm_set1_ps(kScreenRange - 1.0f))) != 0;
                    reach = may_reach(c, _mm_load_ps(nx[g][0]), _mm_load_ps(ny[g][0]), loose);
                    if (named2[g]) reach |= may_reach(c, _mm_load_ps(nx[g][1]), _mm_load_ps(ny[g][1]), loose);
                }
                for (uint32_t keep = uint32_t((((held[g] & ~named1[g]) | (named1[g] & reach)) & ~skip[g]) |
                                              skip[g] >> 4);
                     keep; keep &= keep - 1) {
                    const uint32_t j = uint32_t(__builtin_ctz(keep));
                    const uint32_t kind = uint32_t((named1[g] >> j & 1) + (named2[g] >> j & 1) +
                                                   (unsummed[g] >> j & 1) * kBrokenCorners);
                    near_tris[candidates++] = Near{i + j, kind, {places[g][j][0], places[g][j][1]}};
                }
            }
        }
        for (; i < w.list->count; i++) {
            const float* px = sx + 3 * i;
            const float* py = sy + 3 * i;
            const __m128 a = _mm_setr_ps(px[0], px[0], py[0], py[0]);
            const __m128 b = _mm_setr_ps(px[1], px[1], py[1], py[1]);
            const __m128 c = _mm_setr_ps(px[2], px[2], py[2], py[2]);
            const __m128 mn = _mm_min_ps(_mm_min_ps(a, b), c), mx = _mm_max_ps(_mm_max_ps(a, b), c);
            // lanes 0 and 2 the least, 1 and 3 the greatest, then widened by 1
            const __m128 box = _mm_add_ps(_mm_shuffle_ps(_mm_unpacklo_ps(mn, mx), _mm_unpackhi_ps(mn, mx),
                                                         _MM_SHUFFLE(3, 2, 1, 0)), one);
            const __m128 sum = _mm_add_ps(_mm_add_ps(a, b), c);  // NaN when any corner is
            screen(i, box, _mm_movemask_ps(_mm_cmpunord_ps(sum, sum)) == 0);
        }
    }
#else
    // A box holding every edge's box: the corners' box widened by 1 pixel (cells grow with the
    // coordinate, so its cells hold theirs).
    auto corner_box = [&](uint32_t base, float box[4]) {
        const float c0 = sx[base], c1 = sx[base + 1], c2 = sx[base + 2];
        const float c3 = sy[base], c4 = sy[base + 1], c5 = sy[base + 2];
        box[0] = std::min({c0, c1, c2}) - 1.0f, box[1] = std::max({c0, c1, c2}) + 1.0f;
        box[2] = std::min({c3, c4, c5}) - 1.0f, box[3] = std::max({c3, c4, c5}) + 1.0f;
    };
    for (uint32_t i = 0; i < w.list->count; i++) {
        float box[4];
        int q[4];
        corner_box(3 * i, box);
        const bool finite = !broken_corners(3 * i);
        const bool inside = box_cells(box, q);
        const size_t l = size_t(q[0] - fx0), r = size_t(q[1] - fx0) + 1;
        const size_t t = size_t(q[2] - fy0) * sw, u = (size_t(q[3] - fy0) + 1) * sw;
        const uint64_t found = sat[u + r] - sat[t + r] - sat[u + l] + sat[t + l];
        near_tris[candidates] = near_of(i, found);
        candidates += ((inside && (found & count_mask) != 0) || !finite) ? 1 : 0;
    }
#endif
    for (uint32_t c = 0; c < candidates; c++) {
        // the corners and flags of a triangle a few candidates on, which the screen read long
        // before (the candidates lie apart, so that each would wait on memory)
        if (c + kPrefetchAhead < candidates) {
            const uint32_t ahead = 3 * near_tris[c + kPrefetchAhead].i;
            __builtin_prefetch(sx + ahead);
            __builtin_prefetch(sy + ahead);
            __builtin_prefetch(w.flags + ahead);
        }
        const uint32_t i = near_tris[c].i;
        const uint32_t base = 3 * i;
        // Edges that can place anything: both ends placed and at least 1 pixel long; each with
        // its box widened by 1 pixel, as only vertices in that box can come within 0.75 of it
        // (the margin keeps rounding of the distance from mattering). The three edges side by
        // side, edge k from corner k to the next; the fourth lane is never live.
        EdgeLanes e;
        auto edges = [&] {
            // the corners, and the next triangle's first in lane 3 where there is one (lane 3 is
            // never live, and no lane's values reach another's)
            if (i + 1 < w.list->count) {
                e.ax = lanes4(sx + base), e.ay = lanes4(sy + base);
            } else {
                e.ax = lanes3(sx + base), e.ay = lanes3(sy + base);
            }
            // The corners' kPlaced bits as bits 7, 15 and 23 of a word (the byte after them is
            // another vertex's flags or the first of the edge marks after them): each edge's
            // ends' bits together, then taken to bits 0, 1 and 2 by one product (the three
            // terms land on separate bits).
            static_assert(kPlaced == 0x80, "the placed bit is each byte's top bit");
            uint32_t f;
            std::memcpy(&f, w.flags + base, sizeof f);
            f &= 0x808080u;
            const uint32_t ends = f & (f >> 8 | f << 16);
            e.live = int((ends >> 7) * 0x4081u >> 14 & 7u);
            if (!e.live) return false;
            e.edges();
            return e.live != 0;
        };
        int q[4];
        bool ready = false;  // edges worked out
        const bool broken = near_tris[c].kind & kBrokenCorners;
        if (broken) {
            // With broken corners the box is the union of the edges' boxes.
            float box[4];
            if (!edges()) continue;
            ready = true;
            float bx0[4], bx1[4], by0[4], by1[4];
            e.boxes(bx0, bx1, by0, by1);
            bool first = true;
            for (uint32_t k = 0; k < 3; k++) {
                if (!(e.live >> k & 1)) continue;
                if (first) box[0] = bx0[k], box[1] = bx1[k], box[2] = by0[k], box[3] = by1[k], first = false;
                box[0] = std::min(box[0], bx0[k]), box[1] = std::max(box[1], bx1[k]);
                box[2] = std::min(box[2], by0[k]), box[3] = std::max(box[3], by1[k]);
            }
            if (!box_cells(box, q)) continue;
            const size_t l = size_t(q[0] - fx0), r = size_t(q[1] - fx0) + 1;
            const size_t t = size_t(q[2] - fy0) * sw, u = (size_t(q[3] - fy0) + 1) * sw;
            if (sat[u + r] - sat[t + r] - sat[u + l] + sat[t + l] == 0) continue;
        }
        // The edges of every candidate are worked out, and each neighbour in its cells goes
        // straight to the per-edge test: one outside the box is outside every edge's box too.
        if (!ready && !edges()) continue;
        // Each edge reaches only the grid cells its ends' cells span, clipped to the grid, and
        // none when that is more than the limit. Worked out for the rare edge that comes near.
        auto reaches = [&](uint32_t k, const Entry& en) {
            const uint32_t a = base + k, b = base + (k + 1) % 3;
#if defined(__SSE2__)
            // the four cells at once, each lane as cell_of works it out: saturated (NaN to the
            // low end), then rounded down
            const __m128 f = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_setr_ps(sx[a], sx[b], sy[a], sy[b]), _mm_set1_ps(0.0625f)),
                                                   _mm_set1_ps(float(kGridMin - 2))),
                                        _mm_set1_ps(float(kGridMax + 2)));
            const __m128i t = _mm_cvttps_epi32(f);  // toward zero; floor below
            alignas(16) int cells[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(cells),
                            _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), f))));
            const int ax = cells[0], bx = cells[1], ay = cells[2], by = cells[3];
#else
            const int ax = cell_of(sx[a]), bx = cell_of(sx[b]), ay = cell_of(sy[a]), by = cell_of(sy[b]);
#endif
            const int cx0 = std::max(std::min(ax, bx), x0), cx1 = std::min(std::max(ax, bx), x1);
            const int cy0 = std::max(std::min(ay, by), y0), cy1 = std::min(std::max(ay, by), y1);
            if (cx0 > cx1 || cy0 > cy1 || long(cx1 - cx0 + 1) * long(cy1 - cy0 + 1) > kEdgeCellLimit) return false;
            return en.cx >= cx0 && en.cx <= cx1 && en.cy >= cy0 && en.cy <= cy1;
        };
        // Per edge: inside its box, strictly between its ends, and the distance to it; only
        // edges nearer than the best so far can place (the best only shrinks).
        auto visit = [&](Entry& en) {
            float tp[4], d[4];
            uint32_t near = e.test(en.x, en.y, en.best, tp, d);
            for (uint32_t k = 0; near; k++, near >>= 1) {
                if (!(near & 1) || !(d[k] < en.best) || !reaches(k, en)) continue;
                en.best = d[k];
                on_edge[&en - sorted] = OnEdge{base + k, tp[k]};
            }
        };
        // A box naming its one or two neighbours: the band walk would meet others only outside
        // the box, where no edge's box reaches.
        if (!broken) {
            const uint32_t n = near_tris[c].kind;
            if (n) {
                // one alone or both at once
                Entry& a = sorted[near_tris[c].place[0]];
                Entry& b = sorted[near_tris[c].place[1]];
                float tp[8], d[8];
                uint32_t near =
                    n == 2 ? e.test2(a.x, a.y, a.best, b.x, b.y, b.best, tp, d) : e.test1(a.x, a.y, a.best, tp, d);
                // in order: the first's edges, then the second's
                for (; near; near &= near - 1) {
                    const uint32_t k = uint32_t(__builtin_ctz(near)), edge = k & 3;
                    Entry& en = k < 4 ? a : b;
                    if (!(d[k] < en.best) || !reaches(edge, en)) continue;
                    en.best = d[k];
                    on_edge[&en - sorted] = OnEdge{base + edge, tp[k]};
                }
                continue;
            }
            // the cells of the corners' box widened by 1, as the screen found them
            const float c0 = sx[base], c1 = sx[base + 1], c2 = sx[base + 2];
            const float c3 = sy[base], c4 = sy[base + 1], c5 = sy[base + 2];
            const float box[4] = {std::min({c0, c1, c2}) - 1.0f, std::max({c0, c1, c2}) + 1.0f,
                                  std::min({c3, c4, c5}) - 1.0f, std::max({c3, c4, c5}) + 1.0f};
            if (!box_cells(box, q)) continue;
        }
        // A band's entries in the box's columns, those of its rows alone: one in a row outside
        // lies outside every edge's box.
        const int qx0 = q[0], qx1 = q[1], qy0 = q[2], qy1 = q[3];
        for (size_t band = size_t(qy0 - fy0) / kBand; band <= size_t(qy1 - fy0) / kBand; band++) {
            const size_t row = band * fw;
            const uint32_t stop = start[row + size_t(qx1 - fx0) + 1];
            for (uint32_t j = start[row + size_t(qx0 - fx0)]; j < stop; j++)
                if (sorted[j].fy >= qy0 && sorted[j].fy <= qy1) visit(sorted[j]);
        }
    }
    // Each neighbour placed on an edge takes the motion of the edge's first corner interpolated
    // towards that of the second.
    for (uint32_t j = 0; j < count; j++) {
        if (j + kPrefetchAhead < count && on_edge[j + kPrefetchAhead].corner != kNoEdge)
            w.prefetch(on_edge[j + kPrefetchAhead].corner / 3);
        const OnEdge& o = on_edge[j];
        if (o.corner == kNoEdge) continue;
        const uint32_t a = o.corner, b = a - a % 3 + (a % 3 + 1) % 3;
        float adx, ady, bdx, bdy;
        w.placed(a, adx, ady);
        w.placed(b, bdx, bdy);
        const uint32_t v = sorted[j].v;
        w.nb_dx[v] = adx + (bdx - adx) * o.tp;
        w.nb_dy[v] = ady + (bdy - ady) * o.tp;
        w.nb_edge[v] = 1;
    }
    framegen_release(start);
    framegen_release(sorted);
    framegen_release(sat);
}

// Remaining neighbour vertices take the mean motion of the placed corners of the triangles they
// belong to, pooled over every triangle meeting at the same sub-pixel position.
uint32_t fill_from_triangles(Warp& w) {
    // Only the neighbours the edges left add to the table or read it, and each key keeps one
    // sum however large the table is (the sums at a key come in neighbour order either way), so
    // it is sized by those alone: twice as many slots as they have keys at most. They are listed
    // first, each with the place of its key's sums once found, so that the passes over them
    // neither test the others nor look anything up twice.
    uint32_t left = 0;
    for (uint32_t j = 0; j < w.neighbours; j++) left += w.nb_edge[j] ? 0 : 1;
    MotionTable t;
    void* rest;
    if (!table_init(t, size_t(left) * 2, left, (2 * size_t(left) + 1) * sizeof(uint32_t), &rest)) return 0;
    uint32_t* const which = static_cast<uint32_t*>(rest);  // the neighbours the edges left, and one spare
    uint32_t* const sum_at = which + left + 1;            // the place of each one's sums
    // listed without a branch: which neighbours the edges placed follows no pattern
    uint32_t q = 0;
    for (uint32_t j = 0; j < w.neighbours; j++) {
        which[q] = j;
        q += w.nb_edge[j] ? 0 : 1;
    }
    uint32_t guessed = 0;
    uint32_t record = UINT32_MAX;  // the triangle whose mean is at hand
    float ax = 0.0f, ay = 0.0f, dev = 0.0f;
    int used = 0;
    for (q = 0; q < left; q++) {
        const uint32_t j = which[q], v = w.nb[j];
        if (v / 3 != record) {
            record = v / 3;
            // The mean of the corners' motions the record pass kept that count, once per
            // triangle. It keeps zeros for the others, and a sum that starts at +0 is never -0,
            // so adding those changes no bit of the sums, nor their squares the largest one: no
            // branch per corner.
            const float* mx = w.nb_m + 6 * size_t(j);
            const float* my = mx + 3;
            const uint32_t counted = w.nb_tri[j];
            const float sum_x = ((0.0f + mx[0]) + mx[1]) + mx[2], sum_y = ((0.0f + my[0]) + my[1]) + my[2];
            used = std::popcount(counted);
            if (used) {
                ax = sum_x / float(used), ay = sum_y / float(used);
                dev = 0.0f;
                for (uint32_t k = 0; k < 3; k++) {
                    const float ox = mx[k] - ax, oy = my[k] - ay;
                    dev = std::max(dev, counted >> k & 1 ? ox * ox + oy * oy : 0.0f);
                }
            }
        }
        // a neighbour whose triangle has no counted corner adds nothing, but takes the mean of
        // others at its position
        const uint32_t e = table_find(t, subpixel_key(w.nb_x[j]), subpixel_key(w.nb_y[j]));
        sum_at[q] = e;
        if (!used) continue;
        MotionSum& s = t.sums[e];
        s.sdx += ax;
        s.sdy += ay;
        s.count++;
        if (dev > 1.0f) guessed++;
    }
    for (q = 0; q < left; q++) {
        const MotionSum& s = t.sums[sum_at[q]];
        if (!s.count) continue;
        const uint32_t j = which[q];
        w.nb_dx[j] = s.sdx / float(s.count);
        w.nb_dy[j] = s.sdy / float(s.count);
    }
    framegen_release(t.slots);
    return guessed;
}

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

// A position's first slot. In a table too large to stay in cache, positions near on screen at
// first get slots near in the table: blocks of 2 x 2 pixels of one view take four slots each,
// side by side along a row of blocks, and the rows are spread by a multiplicative hash. The
// records of a mesh are walked row by row, so the slots in use stay few and in cache. Where
// positions crowd (some position has to look past kCrowded slots) every entry is placed again
// with a hash that scatters them, as a smaller table does from the start.
constexpr uint32_t kCrowded = 32, kNearbySlots = 1u << 15;
uint32_t weld_hash(const Weld& t, int32_t kx, int32_t ky) {
    if (t.nearby)
        return uint32_t(ky >> 5) * 0x9E3779B1u + (uint32_t(kx >> 5) << 2) + ((uint32_t(kx) ^ uint32_t(ky) * 3u) & 3u);
    return (uint32_t(kx) * 73856093u) ^ (uint32_t(ky) * 19349663u);
}

// The bits of a position's hash above those that choose its slot, kept in the slot above its
// entry, so that a look-up passes the slots of other positions without reading their entries:
// with slots by neighbourhood, a slot is often taken by a position of another row of blocks
// met long before, whose entry has left the cache, and rows differ in these bits. None when
// the slots are 2^31.
uint32_t weld_tag(const Weld& t, uint32_t hash) { return hash & ~t.low; }

// Fills cleared slots with every entry.
void weld_place(Weld& t) {
    std::memset(t.slots, 0, size_t(t.size) * sizeof(uint32_t));
    const uint32_t mask = t.size - 1;
    t.low = t.size * 2 - 1;
    t.full = t.size < (1u << 31) ? t.size / 2 : UINT32_MAX;
    for (uint32_t j = 0; j < t.used; j++) {
        const WeldPosition& e = t.at[j];
        const uint32_t hash = weld_hash(t, e.kx, e.ky);
        uint32_t at = hash & mask;
        while (t.slots[at]) at = (at + 1) & mask;
        t.slots[at] = (j + 1) | weld_tag(t, hash);
    }
}

bool weld_init(Weld& t, WeldEntry* entries, WeldPosition* at, uint32_t n) {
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

// Makes the slots twice as many; false (and the table gone) when they cannot be made.
bool weld_grow(Weld& t) {
    auto* grown = static_cast<uint32_t*>(framegen_alloc(size_t(t.size) * 2 * sizeof(uint32_t)));
    framegen_release(t.slots);
    t.slots = grown;
    if (!grown) return t.ok = false;
    t.size *= 2;
    weld_place(t);
    return true;
}

// The entry of a position, added when new; kNoEntry once the table is gone.
inline uint32_t weld_entry(Weld& t, int32_t kx, int32_t ky);

// Where crowded slots are placed again or the table grows: outside the loops that look
// positions up.
__attribute__((noinline)) uint32_t weld_replace(Weld& t, int32_t kx, int32_t ky) {
    t.nearby = false;
    weld_place(t);
    return weld_entry(t, kx, ky);
}
__attribute__((noinline)) uint32_t weld_grown(Weld& t, uint32_t e) {
    return weld_grow(t) ? e : kNoEntry;
}

inline __attribute__((always_inline)) uint32_t weld_entry(Weld& t, int32_t kx, int32_t ky) {
    if (!t.ok) return kNoEntry;
    const uint32_t mask = t.size - 1, hash = weld_hash(t, kx, ky), tag = weld_tag(t, hash);
    uint32_t at = hash & mask;
    // With slots by neighbourhood, the new positions of a mesh's row come in order along a row
    // of blocks, whose slots have left the cache since they were cleared: the slots 16 pixels
    // on (eight blocks, two cache lines) are asked for ahead. Only a hint, so the scattered
    // slots, where it is of no use, need no test.
    __builtin_prefetch(t.slots + ((at + 32) & mask));
    for (uint32_t looked = 1; t.slots[at]; at = (at + 1) & mask, looked++) {
        const uint32_t slot = t.slots[at];
        if ((slot & ~t.low) == tag) {
            const uint32_t e = (slot & t.low) - 1;
            if (t.at[e].kx == kx && t.at[e].ky == ky) return e;
        }
        if (looked == kCrowded && t.nearby) [[unlikely]]
            return weld_replace(t, kx, ky);
    }
    // the count and the limit read before the stores, which GCC cannot tell from the table's
    const uint32_t e = t.used, full = t.full;
    t.used = e + 1;
    t.at[e] = WeldPosition{kx, ky};
    t.entries[e] = WeldEntry{0.0f, 0.0f, 0, 0};
    t.slots[at] = (e + 1) | tag;
    if (e + 1 > full) [[unlikely]]
        return weld_grown(t, e);
    return e;
}

}  // namespace

namespace {

// The record pass, a function of its own so that its loop has the registers to itself: the
// recorded positions, the motions of placed vertices added to their weld entries, the flags and
// weld entries of every vertex, and the neighbours listed; returns the clamped vertices.
__attribute__((noinline)) uint32_t record_pass(const FramegenPrimList* list, const FramegenVertexPlacement* placements,
                                               const WarpCamera& cam, Weld& weld, Warp& w, float* screen_x,
                                               float* screen_y) {
    const uint32_t views = cam.views;
    // One pass over the records: the recorded positions, the motion of camera and object
    // vertices, the flags, and each vertex's weld entry. Triangles of a mesh share corners: the
    // motion and the weld entry of a placed vertex are a function of what its vertex key holds
    // alone, so recent answers are kept in a small direct-mapped cache by vertex key and reused
    // when that matches bit for bit. A line starts with a key no vertex has, and only placed
    // vertices' answers are kept, so that a vertex matching a line is placed: its placement is
    // part of its key, and a hit needs no test of its own. A vertex whose depth was raised is
    // left out too (its line gets a key no vertex has): such vertices are rare, and as each of
    // them comes by the slower way, where it is counted, a hit counts nothing. A corner is met
    // again a row of the mesh's triangles later, after a row's worth of other vertices have
    // taken lines: vertex keys are hashes, so lines are taken at random, and 4096 lines (256 KB,
    // in the second-level cache) lose a twentieth of a 184-vertex row before it comes back where
    // 512 lose nearly a third (with hashed keys the 50,000-triangle scene misses 30.2k times a
    // call, 32.3k with 2048 lines, 35.8k with 1024 and 41.2k with 512; 8192 lines miss 29.0k
    // times and are no faster).
    struct Moved {
        VertexKey is;
        float dx, dy;
        uint32_t at;  // the weld entry's place in the sums (entry + 1), 0 for the spare
        uint8_t flags, counted, unused[2];  // counted: the motion is not NaN
    };
    Moved recent[4096];
    for (Moved& c : recent) c.is = no_vertex_key();  // the rest of a line is read only after a hit
    // A key's line, (key * 2654435761) >> 20, taken as its byte offset in the lines at once.
    static_assert(sizeof(Moved) == 64, "a line is 64 bytes");
    auto line_of = [&](uint32_t key) -> Moved& {
        return *reinterpret_cast<Moved*>(reinterpret_cast<char*>(recent) + ((key * 2654435761u) >> 14 & 0x3FFC0u));
    };
    uint32_t clamped = 0;
    auto weld_key = [](float fx, int8_t view) {
        return int32_t(uint32_t(subpixel_key(fx)) ^ (uint32_t(uint8_t(view)) << 24));
    };
    // The loop works on local copies of the scratch pointers and counts, which its stores of
    // words cannot alias, so they stay in registers. A vertex's flags are its placement's bits
    // and its view's, each read from a table.
    uint8_t* const out_flags = w.flags;
    uint32_t* const out_nb = w.nb;
    float* const nb_dx = w.nb_dx;
    float* const nb_dy = w.nb_dy;
    float* const nb_x = w.nb_x;
    float* const nb_y = w.nb_y;
    uint8_t* const nb_edge = w.nb_edge;
    float* const nb_m = w.nb_m;
    uint8_t* const nb_tri = w.nb_tri;
    uint32_t* const out_sum_of = w.sum_of;
    HeldMotion* const out_held = w.held;
    WeldEntry* const sums = w.sums;
    uint8_t placement_bits[256], view_bits[256];
    for (uint32_t j = 0; j < 256; j++) {
        placement_bits[j] = uint8_t((is_placed(uint8_t(j)) ? kPlaced : 0) | (j != FRAMEGEN_UNCHANGED ? kMoves : 0));
        view_bits[j] = int8_t(j) >= 0 && uint32_t(int8_t(j)) < views ? uint8_t(j) : kNoView;
    }
    uint32_t neighbours = 0, holds = 0;
    // A vertex that is not placed: a neighbour or another vertex that is not unchanged has an
    // entry but no motion yet. Out of line: such vertices are few, and without this step in it
    // the record loop keeps more of its own values in registers.
    auto unplaced_vertex = [&](const FramegenPrimRecord& r, uint32_t k, uint32_t v, const FramegenVertexPlacement& pl,
                               uint32_t* record_sum_of) __attribute__((noinline)) {
        const uint8_t placement = pl.placement;
        uint32_t e = kNoEntry;
        if (placement != FRAMEGEN_UNCHANGED) e = weld_entry(weld, weld_key(r.sx[k], pl.view), subpixel_key(r.sy[k]));
        const uint32_t flags = placement_bits[placement] | view_bits[uint8_t(pl.view)];
        uint32_t nb = kNotNeighbour;
        if (placement == FRAMEGEN_NEIGHBOUR) {
            nb = neighbours++;
            out_nb[nb] = v;
            nb_dx[nb] = nb_dy[nb] = 0.0f;
            nb_x[nb] = r.sx[k], nb_y[nb] = r.sy[k];
            nb_edge[nb] = 0;
        }
        record_sum_of[k] = e + 1;  // kNoEntry to 0
        if (e != kNoEntry) {
            WeldEntry& s = sums[e + 1];
            s.held |= nb != kNotNeighbour ? 1 : 0;
            if (s.held) {
                out_held[holds++] = HeldMotion{e + 1, nb, 0.0f, 0.0f};
            } else {
                s.sdx += 0.0f;  // a zero motion (which turns a sum of -0 into +0)
                s.sdy += 0.0f;
                s.count++;
            }
        }
        return flags;
    };
    // The motions of the placed corners of record r, which holds neighbours first .. the last
    // listed, kept with each of them for the triangle fill once the record's vertices are done,
    // while the record is at hand. A placed corner's motion is in its line then (a NaN one held
    // as -0 and not counted), unless a later corner of the record took the same line; in that
    // case the motions are worked out again, which gives the same bits.
    auto neighbours_mean = [&](const FramegenPrimRecord& r, const FramegenVertexPlacement* pr, const uint8_t* fl,
                               uint32_t first) __attribute__((noinline)) {
        // Stored in place, a word at a time: copied from a local array, the words would be read
        // back as a whole before their stores could be forwarded, and wait for them.
        float* const m = nb_m + 6 * size_t(first);  // x of the three corners, then y; zero where not counted
        uint32_t counted = 0;
        const Moved* ln[3] = {&line_of(r.vkey[0]), &line_of(r.vkey[1]), &line_of(r.vkey[2])};
        const bool own_lines = ln[0] != ln[1] && ln[0] != ln[2] && ln[1] != ln[2];
        for (uint32_t k = 0; k < 3; k++) {
            m[k] = m[3 + k] = 0.0f;
            if (!(fl[k] & kPlaced)) continue;
            float dx, dy;
            if (own_lines) {
                if (!ln[k]->counted) continue;
                dx = ln[k]->dx, dy = ln[k]->dy;
            } else {
                placed_motion(cam, r, k, pr[k], dx, dy);
                if (motion_nan(dx, dy)) continue;
            }
            m[k] = dx, m[3 + k] = dy;
            counted |= 1u << k;
        }
        nb_tri[first] = uint8_t(counted);
        for (uint32_t j = first + 1; j < neighbours; j++) {
            for (uint32_t q = 0; q < 6; q++) nb_m[6 * size_t(j) + q] = m[q];
            nb_tri[j] = uint8_t(counted);
        }
    };
    // Vertex k of record r, vertex v of the list, with the record's placements and weld entries
    // (theirs from the record's first vertex on, so that a vertex's are a fixed offset away);
    // returns its flags, which the caller stores.
    auto record_vertex = [&](const FramegenPrimRecord& r, uint32_t k, uint32_t v, VertexHead head,
                             const FramegenVertexPlacement* record_placements,
                             uint32_t* record_sum_of) __attribute__((always_inline)) {
        const FramegenVertexPlacement& pl = record_placements[k];
        // The motion, entry, flags and whether the motion counts of a vertex met before come
        // from the cache; a placed vertex never marks its entry held.
        Moved& c = line_of(r.vkey[k]);
        const VertexKey is = vertex_key(head, r, k, pl);
        if (!same_vertex_key(c.is, is)) [[unlikely]] {
            const uint8_t placement = pl.placement;
            if (!is_placed(placement)) return unplaced_vertex(r, k, v, pl, record_sum_of);
            float dx = 0.0f, dy = 0.0f;
            const uint32_t clamp = placed_motion(cam, r, k, pl, dx, dy);
            const uint32_t before = weld.used;
            const uint32_t e = weld_entry(weld, weld_key(r.sx[k], pl.view), subpixel_key(r.sy[k]));
            const bool first = weld.used != before;  // the position's entry was made just now
            const uint32_t flags = placement_bits[placement] | view_bits[uint8_t(pl.view)];
            // A NaN motion is not added: the line holds -0, which leaves every sum as it is
            // (x + -0 is x for any x, -0 included), and adds nothing to the count.
            const uint8_t counted = motion_nan(dx, dy) ? 0 : 1;
            if (!counted) dx = dy = -0.0f;
            clamped += clamp;
            c = Moved{is, dx, dy, e + 1 /* kNoEntry to 0 */, uint8_t(flags), counted, {0, 0}};
            if (clamp) [[unlikely]]
                c.is = spoiled_key(is);
            // The motion added from the registers it was worked out in, as a hit adds it from the
            // line: read back from there at once, the pair would wait for both stores to reach
            // the cache instead of being forwarded. A new entry holds zeros and is not held, so
            // it is written whole, as the additions to zero give it (which turn -0 into +0),
            // rather than read back from the stores that cleared it.
            record_sum_of[k] = e + 1;
            WeldEntry& s = sums[e + 1];
            if (first) {
                s = WeldEntry{0.0f + dx, 0.0f + dy, counted, 0};
            } else if (s.held) [[unlikely]] {
                out_held[holds++] = counted ? HeldMotion{e + 1, kNotNeighbour, dx, dy}
                                            : HeldMotion{e + 1, kNotNeighbour, NAN, NAN};
            } else {
                s.sdx += dx;
                s.sdy += dy;
                s.count += counted;
            }
            return flags;
        }
        const uint32_t e = c.at;
        record_sum_of[k] = e;
        WeldEntry& s = sums[e];
        if (s.held) [[unlikely]] {
            out_held[holds++] = c.counted ? HeldMotion{e, kNotNeighbour, c.dx, c.dy}
                                          : HeldMotion{e, kNotNeighbour, NAN, NAN};
        } else {
#if defined(__SSE2__)
            // the two sums added as a pair, each lane as the plain addition
            static_assert(offsetof(WeldEntry, sdy) == offsetof(WeldEntry, sdx) + 4 &&
                              offsetof(Moved, dy) == offsetof(Moved, dx) + 4,
                          "the sums and the motion side by side");
            const __m128 add = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&c.dx)));
            const __m128 sum = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&s.sdx)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&s.sdx), _mm_castps_si128(_mm_add_ps(sum, add)));
#else
            s.sdx += c.dx;
            s.sdy += c.dy;
#endif
            s.count += c.counted;
        }
        return uint32_t(c.flags);
    };
    // The recorded positions of a record are stored a row at a time where SSE is at hand: four
    // words from the record's first vertex, the fourth belonging to the next record, which
    // stores its own over it; the last record one vertex at a time. The flags are stored a byte
    // each as they come, which keeps them out of the registers the vertices' steps use.
    uint32_t i = 0;
    const uint32_t count = list->count;
    const FramegenPrimRecord* const records = list->records;
#if defined(__SSE2__)
    auto record_row = [&](const FramegenPrimRecord& r, uint32_t i) __attribute__((always_inline)) {
        const __m128 xs = _mm_loadu_ps(r.sx), ys = _mm_loadu_ps(r.sy);
        _mm_storeu_ps(screen_x + 3 * i, xs);
        _mm_storeu_ps(screen_y + 3 * i, ys);
        VertexHead heads[3];
        record_heads(r, xs, ys, heads);
        const FramegenVertexPlacement* const pr = placements + 3 * size_t(i);
        uint32_t* const so = out_sum_of + 3 * size_t(i);
        uint8_t* const fl = out_flags + 3 * size_t(i);
        const uint32_t listed = neighbours;
        fl[0] = uint8_t(record_vertex(r, 0, 3 * i, heads[0], pr, so));  // the vertices in order
        fl[1] = uint8_t(record_vertex(r, 1, 3 * i + 1, heads[1], pr, so));
        fl[2] = uint8_t(record_vertex(r, 2, 3 * i + 2, heads[2], pr, so));
        if (neighbours != listed) [[unlikely]]
            neighbours_mean(r, pr, fl, listed);
    };
    // The line of the middle vertex of the record four on is asked for a few records before its
    // turn: in a mesh walked a row of triangles at a time, as the recorder meets them, that is
    // the corner met last a row before, whose line has left the nearest cache since (the other
    // two were met a record or two before, and asking for theirs too costs more than it saves).
    // The record sixteen on is asked for too, both its lines: the records stream from memory,
    // and the processor's own prefetch stops at each 4 KB page, 36 records, and then waits for
    // the first misses of the next page before it streams again.
    constexpr uint32_t kLineAhead = 4, kRecordAhead = 16;
    for (; i + kLineAhead < count; i++) {
        const char* const ahead = reinterpret_cast<const char*>(records + std::min(i + kRecordAhead, count - 1));
        __builtin_prefetch(ahead + offsetof(FramegenPrimRecord, vkey));
        __builtin_prefetch(ahead + sizeof(FramegenPrimRecord) - 1);
        __builtin_prefetch(&line_of(records[i + kLineAhead].vkey[1]));
        record_row(records[i], i);
    }
    for (; i + 1 < count; i++) record_row(records[i], i);
#endif
    for (; i < count; i++) {
        const FramegenPrimRecord& r = records[i];
        const uint32_t listed = neighbours;
        for (uint32_t k = 0; k < 3; k++) {
            screen_x[3 * i + k] = r.sx[k];
            screen_y[3 * i + k] = r.sy[k];
            const uint32_t flags = record_vertex(r, k, 3 * i + k, vertex_head(r, k), placements + 3 * size_t(i),
                                                 out_sum_of + 3 * size_t(i));
            out_flags[3 * i + k] = uint8_t(flags);
        }
        if (neighbours != listed) neighbours_mean(r, placements + 3 * size_t(i), out_flags + 3 * size_t(i), listed);
    }
    w.neighbours = neighbours;
    w.holds = holds;
    return clamped;
}

}  // namespace

namespace {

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

// Whether the finish takes eight vertices a step; asked of the CPU once.
bool finish_wide = framegen_avx2_at_hand();

}  // namespace

#if defined(__SSE2__)
// The finish eight vertices a step, compiled for AVX2 alone. Each lane adds as the four-wide
// finish does, and a group with a vertex on an edge of the view, or with vertices of more than
// one view, is looked at lane by lane in vertex order, as there.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace finish_avx2 {
namespace {

// The template arguments as for the four-wide groups; returns the vertices done, a multiple of 8.
template <bool AnyStill, bool ViewUnchecked, bool Edges>
uint32_t groups(const PackedFinish& pf, Bands& out) {
    Bands b = out;  // a local copy, which the stores of positions cannot touch
    const uint32_t* const sum_of = pf.sum_of;
    const uint8_t* const flags = pf.flags;
    const char* const pairs = pf.pairs;
    float* const sx = pf.x;
    float* const sy = pf.y;
    bool still[8];
    std::memcpy(still, pf.still, sizeof still);
    const uint32_t groups_end = pf.n & ~7u;
    __m256 l0 = _mm256_set1_ps(b.limit[0][0]), l1 = _mm256_set1_ps(b.limit[1][0]);
    __m256 l2 = _mm256_set1_ps(b.limit[2][0]), l3 = _mm256_set1_ps(b.limit[3][0]);
    auto pair = [&](uint32_t v) {
        return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(pairs + 8 * size_t(sum_of[v]))));
    };
    auto pairs2 = [&](uint32_t v) {
        return _mm_loadh_pi(pair(v), reinterpret_cast<const __m64*>(pairs + 8 * size_t(sum_of[v + 1])));
    };
    uint32_t v = 0;
    for (; v < groups_end; v += 8) {
        uint32_t view = 0;
        if constexpr (!ViewUnchecked) {
            uint64_t f8;
            std::memcpy(&f8, flags + v, 8);
            view = uint32_t(f8) & kViewBits;
            if ((f8 & 0x0707070707070707ull) != view * 0x0101010101010101ull) {
                // vertices of more than one view: each with its own
                for (uint32_t j = v; j < v + 8; j++) {
                    float m[2];
                    std::memcpy(m, pairs + 8 * size_t(sum_of[j]), 8);
                    const uint8_t f = flags[j];
                    const uint32_t own = f & kViewBits;
                    const float x = sx[j], y = sy[j];
                    if (still[own]) m[0] = m[1] = 0.0f;
                    b.meet(own, f, x, y, m[0], m[1]);
                    sx[j] = x + m[0];
                    sy[j] = y + m[1];
                }
                continue;
            }
            l0 = _mm256_broadcast_ss(&b.limit[0][view]), l1 = _mm256_broadcast_ss(&b.limit[1][view]);
            l2 = _mm256_broadcast_ss(&b.limit[2][view]), l3 = _mm256_broadcast_ss(&b.limit[3][view]);
        }
        // pairs of vertices 0 1 | 4 5 and 2 3 | 6 7, then their x and their y in vertex order
        const __m256 a = _mm256_set_m128(pairs2(v + 4), pairs2(v)), c = _mm256_set_m128(pairs2(v + 6), pairs2(v + 2));
        __m256 dx = _mm256_shuffle_ps(a, c, _MM_SHUFFLE(2, 0, 2, 0));
        __m256 dy = _mm256_shuffle_ps(a, c, _MM_SHUFFLE(3, 1, 3, 1));
        if constexpr (AnyStill)
            if (still[view]) dx = dy = _mm256_setzero_ps();
        const __m256 x = _mm256_loadu_ps(sx + v), y = _mm256_loadu_ps(sy + v);
        if constexpr (Edges) {
            const __m256 on_edge =
                _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(x, l0, _CMP_LE_OQ), _mm256_cmp_ps(y, l1, _CMP_LE_OQ)),
                             _mm256_or_ps(_mm256_cmp_ps(x, l2, _CMP_GE_OQ), _mm256_cmp_ps(y, l3, _CMP_GE_OQ)));
            if (_mm256_movemask_ps(on_edge)) {
                float px[8], py[8], ddx[8], ddy[8];
                _mm256_storeu_ps(px, x), _mm256_storeu_ps(py, y), _mm256_storeu_ps(ddx, dx), _mm256_storeu_ps(ddy, dy);
                b.meet_group(flags + v, ViewUnchecked, view, px, py, ddx, ddy);
            }
        }
        _mm256_storeu_ps(sx + v, _mm256_add_ps(x, dx));
        _mm256_storeu_ps(sy + v, _mm256_add_ps(y, dy));
    }
    std::memcpy(out.band, b.band, sizeof b.band);
    return v;
}

}  // namespace
}  // namespace finish_avx2
#pragma GCC pop_options
#endif

void framegen_build_warp(const FramegenPrimList* list, FramegenSolveState* state,
                         const FramegenVertexPlacement* placements, float a, float* screen_x, float* screen_y,
                         float (*margins)[4], bool* through_geometry) {
    if (margins) std::memset(margins, 0, 4 * sizeof *margins);
    if (!list) return;
    const uint32_t n = 3 * list->count;
    auto copy_recorded = [&] {
        for (uint32_t i = 0; i < list->count; i++) {
            const FramegenPrimRecord& r = list->records[i];
            for (int k = 0; k < 3; k++) {
                screen_x[3 * i + k] = r.sx[k];
                screen_y[3 * i + k] = r.sy[k];
            }
        }
    };
    if (!state || !state->ok || !(a < 1.0f) || n == 0) return copy_recorded();
    WarpCamera cam;
    cam.frac = a > 0.0f ? double(a) : 0.0;
    cam.views = std::min<uint32_t>(state->views, 4);
    const uint32_t views = cam.views;
    for (uint32_t v = 0; v < views; v++) {
        interpolated_camera(state->view[v], cam.frac, cam.m[v]);
        for (int k = 0; k < 3; k++) {
            cam.t[v][k] = state->view[v].t[k];
            cam.at[v][k] = cam.frac * cam.t[v][k];
        }
#if defined(__SSE2__)
        const double* mv = cam.m[v];
        for (int k = 0; k < 3; k++) cam.xy[v][k] = _mm_setr_pd(mv[k], mv[3 + k]);
        cam.xy[v][3] = _mm_setr_pd(cam.t[v][0], cam.t[v][1]);
        cam.xy[v][4] = _mm_setr_pd(cam.at[v][0], cam.at[v][1]);
#endif
    }
    // All per-vertex scratch in one block: besides saving calls, one large block keeps the
    // allocator from handing memory back to the system between frames (it tunes its release
    // threshold to the largest block), which would cost fresh pages on every call. Most of it
    // is sized for the worst case and never touched: the entries and the held motions as many
    // as there are distinct positions and neighbours' vertices, the neighbours' arrays as
    // there are neighbours. The entries start one place in: before them is a spare that placed
    // vertices add to when the table is gone, so that they need no test (nothing reads the sums
    // then), and entry e's place, e + 1, is also what a vertex keeps for its entry.
    Warp w{list,    placements, &cam,    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
           nullptr, nullptr,    nullptr, nullptr, nullptr, 0,       n,       0};
    const size_t per_vertex = sizeof(WeldEntry) + sizeof(WeldPosition) + sizeof(HeldMotion) + 12 * sizeof(float) + 3;
    static_assert(sizeof(WeldEntry) % alignof(WeldPosition) == 0 && sizeof(WeldPosition) % alignof(HeldMotion) == 0 &&
                      sizeof(HeldMotion) % sizeof(float) == 0,
                  "each array of the block starts aligned");
    w.sums = static_cast<WeldEntry*>(framegen_alloc(size_t(n) * per_vertex + sizeof(WeldEntry)));
    if (!w.sums) return copy_recorded();
    w.sums[0] = WeldEntry{0.0f, 0.0f, 0, 0};  // the spare
    WeldPosition* const weld_at = reinterpret_cast<WeldPosition*>(w.sums + n + 1);
    w.held = reinterpret_cast<HeldMotion*>(weld_at + n);
    w.nb_dx = reinterpret_cast<float*>(w.held + n);
    w.nb_dy = w.nb_dx + n;
    w.nb_x = w.nb_dy + n;
    w.nb_y = w.nb_x + n;
    w.nb_m = w.nb_y + n;
    w.nb = reinterpret_cast<uint32_t*>(w.nb_m + 6 * size_t(n));
    w.sum_of = w.nb + n;
    w.flags = reinterpret_cast<uint8_t*>(w.sum_of + n);
    w.nb_edge = w.flags + n;
    w.nb_tri = w.nb_edge + n;
    Weld weld;
    weld_init(weld, w.sums + 1, weld_at, n);

    const uint32_t clamped = record_pass(list, placements, cam, weld, w, screen_x, screen_y);

    const float* sx = screen_x;  // still the recorded positions
    const float* sy = screen_y;
    uint32_t guessed = 0;
    if (w.neighbours) {
        fill_from_edges(w, sx, sy);
        guessed = fill_from_triangles(w);
    }
    const bool welded = weld.ok;
    uint32_t empty = 0;  // entries without a counted motion
    framegen_release(weld.slots);
    if (welded) {
        // The held motions added in vertex order, the neighbours' included now that they are
        // filled, then each position's mean once.
        for (uint32_t j = 0; j < w.holds; j++) {
            const HeldMotion& h = w.held[j];
            float dx = h.dx, dy = h.dy;
            if (h.nb != kNotNeighbour) dx = w.nb_dx[h.nb], dy = w.nb_dy[h.nb];
            if (motion_nan(dx, dy)) continue;
            WeldEntry& s = w.sums[h.e];
            s.sdx += dx;
            s.sdy += dy;
            s.count++;
        }
        // Each position's mean once, as pair e + 1 of the held motions' memory, which the
        // sums have all been added from (it holds a pair per vertex and more); pair 0 is a zero
        // pair for the vertices without an entry (unchanged ones, whose motion is zero once the
        // welding worked). The entries are only read, so they never have to be written back.
        static_assert(sizeof(HeldMotion) >= 8 && alignof(HeldMotion) >= alignof(float), "a pair per vertex");
        float* const mean = reinterpret_cast<float*>(w.held);
        mean[0] = mean[1] = 0.0f;
        uint32_t e = 0;
#if defined(__SSE2__)
        // Two entries at a time where every count is below 2^31 (it is at most the vertices), so
        // that it converts as a signed word: the sums divided lane by lane as the plain division,
        // and an entry without a counted motion given a mean that nothing reads (the vertices of
        // such entries look at the count first) and counted among the empty ones.
        static_assert(sizeof(WeldEntry) == 16 && offsetof(WeldEntry, count) == 8, "sums, then the count");
        if (n < (1u << 31)) {
            __m128i none = _mm_setzero_si128();  // -1 per lane of an empty entry, two lanes each
            const uint32_t pairs = weld.used / 2;
            const WeldEntry* s = w.sums + 1;
            float* m = mean + 2;
            for (uint32_t j = 0; j < pairs; j++, s += 2, m += 4) {
                const __m128 a = _mm_loadu_ps(&s[0].sdx), b = _mm_loadu_ps(&s[1].sdx);
                const __m128i counts = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 2, 2, 2)));
                none = _mm_add_epi32(none, _mm_cmpeq_epi32(counts, _mm_setzero_si128()));
                _mm_storeu_ps(m, _mm_div_ps(_mm_movelh_ps(a, b), _mm_cvtepi32_ps(counts)));
            }
            e = 2 * pairs;
            uint32_t lanes[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), none);
            empty = (0u - lanes[0]) + (0u - lanes[2]);
        }
#endif
        for (; e < weld.used; e++) {
            const WeldEntry& s = w.sums[e + 1];
            if (!s.count) {
                empty++;
                continue;
            }
#if defined(__SSE2__)
            // both sums divided at once, each lane as the plain division
            static_assert(offsetof(WeldEntry, sdy) == offsetof(WeldEntry, sdx) + 4, "the sums side by side");
            const __m128 sums = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&s.sdx)));
            const __m128 means = _mm_div_ps(sums, _mm_set1_ps(float(s.count)));
            _mm_store_sd(reinterpret_cast<double*>(mean + 2 * size_t(e) + 2), _mm_castps_pd(means));
#else
            mean[2 * size_t(e) + 2] = s.sdx / float(s.count);
            mean[2 * size_t(e) + 3] = s.sdy / float(s.count);
#endif
        }
    }
    state->clamped = clamped;
    state->guessed = guessed;

    // Views kept still (the warp flag: views much smaller than the largest), then in one pass per
    // vertex: the welded motion, the still views' motion dropped, the bands left uncovered at the
    // view edges, and the moved position.
    bool still[8] = {};
    if (state->warp_flag) {
        float area[4] = {}, largest = 0.0f;
        for (uint32_t v = 0; v < views; v++) {
            const float* rc = state->view[v].rect;
            area[v] = (rc[2] - rc[0]) * (rc[3] - rc[1]);
            largest = std::max(largest, area[v]);
        }
        const float threshold = 0.15f * largest;
        for (uint32_t v = 0; v < views; v++) still[v] = area[v] < threshold;
    }
    // The rectangles and the margins in a local, which the stores to the positions cannot touch.
    Bands bands{};
    for (float* l : bands.limit) std::fill(l, l + 8, NAN);
    for (uint32_t v = 0; v < views && margins; v++) {
        float* rc = bands.rect[v];
        std::memcpy(rc, state->view[v].rect, sizeof bands.rect[v]);
        bands.limit[0][v] = rc[0] + 1.0f, bands.limit[1][v] = rc[1] + 1.0f;
        bands.limit[2][v] = rc[2] - 1.0f, bands.limit[3][v] = rc[3] - 1.0f;
    }
#if defined(__SSE2__)
    bands.limits_side_by_side();
#endif
    // When every entry has a counted motion, a vertex's welded motion is pair sum_of of the
    // means, read without a test.
    const bool packed = welded && empty == 0;
    const char* const pairs = reinterpret_cast<const char*>(w.held);
    auto pair_of = [&](uint32_t v) { return pairs + 8 * size_t(w.sum_of[v]); };
    // The welded motion of a vertex: its position's mean where that has a counted motion.
    auto welded_motion = [&](uint32_t v, float& dx, float& dy) {
        if (packed) {
            float pair[2];
            std::memcpy(pair, pair_of(v), 8);
            dx = pair[0], dy = pair[1];
            return;
        }
        const uint32_t e = welded ? w.sum_of[v] - 1 : kNoEntry;
        if (e != kNoEntry && w.sums[e + 1].count) {
            float pair[2];
            std::memcpy(pair, pair_of(v), 8);
            dx = pair[0], dy = pair[1];
            return;
        }
        // the vertex's own motion: a placed vertex's worked out again, a neighbour's as filled
        dx = dy = 0.0f;
        if (w.flags[v] & kPlaced) {
            w.placed(v, dx, dy);
        } else if (placements[v].placement == FRAMEGEN_NEIGHBOUR) {
            const uint32_t j = uint32_t(std::lower_bound(w.nb, w.nb + w.neighbours, v) - w.nb);
            dx = w.nb_dx[j], dy = w.nb_dy[j];
        }
    };
    auto finish = [&](uint32_t v) {
        float dx, dy;
        welded_motion(v, dx, dy);
        const uint8_t f = w.flags[v];
        const uint32_t view = f & kViewBits;
        const float x = screen_x[v], y = screen_y[v];
        if (still[view]) dx = dy = 0.0f;
        bands.meet(view, f, x, y, dx, dy);
        screen_x[v] = x + dx;
        screen_y[v] = y + dy;
    };
    uint32_t grouped = 0;  // the vertices done four at a time
#if defined(__SSE2__)
    // Four vertices of one view side by side: each lane adds as the plain version does, and a
    // group with a vertex on an edge of the view widens the bands lane by lane in vertex order.
    __m128 lane_limits[8][4];
    for (int u = 0; u < 8; u++)
        for (int k = 0; k < 4; k++) lane_limits[u][k] = _mm_set1_ps(bands.limit[k][u]);
    // The loop made once per kind of call, so that whether the means are packed, whether any
    // view is kept still and whether margins are asked for are not tested per group. Where no
    // view is kept still, a group's view is not checked (ViewUnchecked) when there is one solved
    // view, or no margins: with one view, every vertex that may widen a band has view 0 (the
    // limits of the others are NaN), so the group is screened against view 0's limits and a
    // vertex found on an edge is looked at with its own view; without margins (Edges false) no
    // group is screened, and a vertex's view is not needed at all.
    auto groups = [&]<bool Packed, bool AnyStill, bool ViewUnchecked, bool Edges>() {
        // local copies, which the stores of positions cannot touch
        const uint32_t* const sum_of = w.sum_of;
        const uint8_t* const flags = w.flags;
        const uint32_t groups_end = n & ~3u;
        uint32_t v = 0;
        for (; v < groups_end; v += 4) {
            uint32_t view = 0;
            if constexpr (!ViewUnchecked) {
                uint32_t f4;
                std::memcpy(&f4, flags + v, 4);
                view = f4 & kViewBits;
                if ((f4 & 0x07070707u) != view * 0x01010101u) {
                    for (uint32_t j = 0; j < 4; j++) finish(v + j);
                    continue;
                }
            }
            __m128 dx, dy;
            if constexpr (Packed) {
                // The four pairs turned into rows of x and of y; the four vertices' slots a fixed
                // offset from the first's.
                const uint32_t* const slots = sum_of + v;
                __m128 m[4];
                for (uint32_t j = 0; j < 4; j++)
                    m[j] = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(pairs + 8 * size_t(slots[j]))));
                const __m128 m01 = _mm_unpacklo_ps(m[0], m[1]), m23 = _mm_unpacklo_ps(m[2], m[3]);
                dx = _mm_movelh_ps(m01, m23), dy = _mm_movehl_ps(m23, m01);
            } else {
                float mx[4], my[4];
                for (uint32_t j = 0; j < 4; j++) welded_motion(v + j, mx[j], my[j]);
                dx = _mm_setr_ps(mx[0], mx[1], mx[2], mx[3]), dy = _mm_setr_ps(my[0], my[1], my[2], my[3]);
            }
            if constexpr (AnyStill)
                if (still[view]) dx = dy = _mm_setzero_ps();
            const __m128 x = _mm_loadu_ps(screen_x + v), y = _mm_loadu_ps(screen_y + v);
            const __m128* l = lane_limits[view];
            const __m128 on_edge = _mm_or_ps(_mm_or_ps(_mm_cmple_ps(x, l[0]), _mm_cmple_ps(y, l[1])),
                                             _mm_or_ps(_mm_cmpge_ps(x, l[2]), _mm_cmpge_ps(y, l[3])));
            if (Edges && _mm_movemask_ps(on_edge)) {
                float px[4], py[4], ddx[4], ddy[4];
                _mm_storeu_ps(px, x), _mm_storeu_ps(py, y), _mm_storeu_ps(ddx, dx), _mm_storeu_ps(ddy, dy);
                bands.meet_group(flags + v, ViewUnchecked, view, px, py, ddx, ddy);
            }
            _mm_storeu_ps(screen_x + v, _mm_add_ps(x, dx));
            _mm_storeu_ps(screen_y + v, _mm_add_ps(y, dy));
        }
        return v;
    };
    const bool any_still = std::find(still, still + 8, true) != still + 8;
    // The loop of the call's kind (AnyStill, ViewUnchecked, Edges), at either width.
    auto of_kind = [&](auto loop) {
        if (!any_still && !margins) return loop.template operator()<false, true, false>();
        if (!any_still && views == 1) return loop.template operator()<false, true, true>();
        if (!any_still) return loop.template operator()<false, false, true>();
        return loop.template operator()<true, false, true>();
    };
    const PackedFinish pf{w.sum_of, w.flags, pairs, still, screen_x, screen_y, n};
    if (packed && finish_wide)
        grouped = of_kind([&]<bool S, bool U, bool E>() { return finish_avx2::groups<S, U, E>(pf, bands); });
    else if (packed)
        grouped = of_kind([&]<bool S, bool U, bool E>() { return groups.template operator()<true, S, U, E>(); });
    else
        grouped = groups.template operator()<false, true, false, true>();
#endif
    for (uint32_t v = grouped; v < n; v++) finish(v);
    if (margins)
        for (uint32_t v = 0; v < views; v++) std::memcpy(margins[v], bands.band[v], sizeof bands.band[v]);
    framegen_release(w.sums);
    if (through_geometry) *through_geometry = clamped != 0;
}

bool framegen_warp_wide_finish(bool on) { return framegen_choose_wide(finish_wide, on); }

int framegen_view_transform(const FramegenSolveState* state, int view, float b, float matrix[9], float offset[3]) {
    if (!state || view < 0 || uint32_t(view) >= std::min<uint32_t>(state->views, 4)) return 0;
    const FramegenViewSolve& v = state->view[view];
    double m[9];
    interpolated_camera(v, double(b), m);
    for (int k = 0; k < 9; k++) matrix[k] = float(m[k]);
    for (int k = 0; k < 3; k++) {
        const double mt = m[3 * k] * v.t[0] + m[3 * k + 1] * v.t[1] + m[3 * k + 2] * v.t[2];
        offset[k] = float(double(b) * v.t[k] - mt);
    }
    return 1;
}

uint32_t framegen_lerp_flat_prims(const FramegenPrimList* list, const FramegenPrimList* other, float f,
                                  float* screen_x, float* screen_y, float tolerance) {
    if (!list || !other || !(f > 0.0f && f < 1.0f)) return 0;
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < list->count; i++) {
        const FramegenPrimRecord& r = list->records[i];
        if (framegen_prim_keyed(r)) continue;
        int examined = 0;
        uint32_t j = cursor;
        const FramegenPrimRecord* match = nullptr;
        for (; j < other->count && examined < 8; j++) {
            const FramegenPrimRecord& o = other->records[j];
            if (framegen_prim_keyed(o)) continue;
            examined++;
            if (o.prim_key == r.prim_key && o.view_key == r.view_key) {
                match = &o;
                break;
            }
        }
        if (!match) continue;
        cursor = j + 1;
        bool within = true, differs = false;
        for (int k = 0; k < 3; k++) {
            const float ddx = std::fabs(match->sx[k] - r.sx[k]), ddy = std::fabs(match->sy[k] - r.sy[k]);
            within &= ddx <= tolerance && ddy <= tolerance;
            differs |= match->sx[k] != r.sx[k] || match->sy[k] != r.sy[k];
        }
        if (!within || !differs) continue;
        for (int k = 0; k < 3; k++) {
            screen_x[3 * i + k] = r.sx[k] + (match->sx[k] - r.sx[k]) * f;
            screen_y[3 * i + k] = r.sy[k] + (match->sy[k] - r.sy[k]) * f;
        }
    }
    return list->count;
}

void framegen_mark_moving_flat_prims(const FramegenPrimList* list, const FramegenPrimList* other, float tolerance,
                                     uint8_t* mask) {
    if (!list || !mask) return;
    std::memset(mask, 0, list->count);
    if (!other || list->count == 0) return;
    const size_t n = size_t(list->count) * 3;
    auto* x = static_cast<float*>(framegen_alloc(n * 2 * sizeof(float)));
    if (!x) return;
    float* y = x + n;
    for (uint32_t i = 0; i < list->count; i++)
        for (int k = 0; k < 3; k++) {
            x[3 * i + k] = list->records[i].sx[k];
            y[3 * i + k] = list->records[i].sy[k];
        }
    framegen_lerp_flat_prims(list, other, 0.5f, x, y, tolerance);
    for (uint32_t i = 0; i < list->count; i++) {
        const FramegenPrimRecord& r = list->records[i];
        const float w = std::max({r.sx[0], r.sx[1], r.sx[2]}) - std::min({r.sx[0], r.sx[1], r.sx[2]});
        const float h = std::max({r.sy[0], r.sy[1], r.sy[2]}) - std::min({r.sy[0], r.sy[1], r.sy[2]});
        if (!(w <= 48.0f && h <= 48.0f)) continue;
        bool moved = false;
        for (int k = 0; k < 3; k++) moved |= x[3 * i + k] != r.sx[k] || y[3 * i + k] != r.sy[k];
        mask[i] = moved ? 1 : 0;
    }
    framegen_release(x);
}
