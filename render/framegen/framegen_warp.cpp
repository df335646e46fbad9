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
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#include <immintrin.h>
#endif

#include "render/framegen/framegen_warp_internal.h"

namespace framegen_warp_detail {
namespace {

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

// Whether the finish takes eight vertices a step; asked of the CPU once.
bool finish_wide = framegen_avx2_at_hand();

}  // namespace
}  // namespace framegen_warp_detail

using namespace framegen_warp_detail;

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
