// Frame generation camera solve: vertex pairing by key, a deterministic random-sample fit of the
// rigid camera motion per view, refinement on the inliers, acceptance checks and placement.
#include "render/framegen/framegen_solve.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "render/framegen/framegen_cpu.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include "render/framegen/framegen_solve_internal.h"

namespace framegen_solve_detail {
namespace {

// The depth of the histogram's bin in which half the n depths are reached.
double median_of_bins(const uint32_t (&bins)[64], uint32_t n, float lo, double span) {
    uint32_t running = 0;
    int bin = 0;
    for (; bin < 64; bin++) {
        running += bins[bin];
        if (2ull * running >= n) break;
    }
    if (bin == 64) bin = 63;
    return double(lo) + span * (bin + 0.5) / 64.0;
}

// Median depth of the view's target vertices through a 64-bin histogram over [min, max]
// (lo and hi, found as the vertices were kept); depth(i) is vertex i's.
template <typename Depth>
double median_depth(Depth depth, uint32_t n, float lo, float hi) {
    if (n == 0) return 0.0;
    if (!(hi > lo)) return lo;
    uint32_t bins[64] = {};
    const double span = double(hi) - double(lo);
    for (uint32_t i = 0; i < n; i++) {
        const double f = (double(depth(i)) - double(lo)) / span * 63.999;
        int bin = f >= 0.0 && f < 64.0 ? int(f) : 0;  // NaN depths land in bin 0
        bins[bin]++;
    }
    return median_of_bins(bins, n, lo, span);
}

// The bins of median_depth for depths in an array, four at a time (each lane as one depth
// alone, so each lands in the same bin), counted in four histograms by lane, so that depths
// in a row in one bin (neighbours mostly are) do not each wait on the count the one before
// stored. Built for plain x86-64 and for AVX2, as count_inliers is.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void depth_bins(const float* depths, uint32_t n, float lo, double span, uint32_t (&bins)[64]) {
    uint32_t part[4][64] = {};
    const double low = double(lo);
    const F64x4 low4 = {low, low, low, low}, span4 = {span, span, span, span};
    const F64x4 scale = {63.999, 63.999, 63.999, 63.999}, zero = {0.0, 0.0, 0.0, 0.0}, top = {64.0, 64.0, 64.0, 64.0};
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        F32x4v z;
        std::memcpy(&z, depths + i, sizeof z);
        const F64x4 f = (__builtin_convertvector(z, F64x4) - low4) / span4 * scale;
        const F64x4 in = ((f >= zero) & (f < top)) ? f : zero;  // NaN depths land in bin 0
        const I32x4 bin = __builtin_convertvector(in, I32x4);
        part[0][bin[0]]++, part[1][bin[1]]++, part[2][bin[2]]++, part[3][bin[3]]++;
    }
    for (; i < n; i++) {
        const double f = (double(depths[i]) - low) / span * 63.999;
        part[0][f >= 0.0 && f < 64.0 ? int(f) : 0]++;
    }
    for (int b = 0; b < 64; b++) bins[b] = part[0][b] + part[1][b] + part[2][b] + part[3][b];
}

// median_depth of n depths in an array.
double median_depth_of(const float* depths, uint32_t n, float lo, float hi) {
    if (n == 0) return 0.0;
    if (!(hi > lo)) return lo;
    uint32_t bins[64];
    const double span = double(hi) - double(lo);
    depth_bins(depths, n, lo, span, bins);
    return median_of_bins(bins, n, lo, span);
}

// The checks of a solved view; median() gives the median depth of its target vertices, asked
// for only where the move's check needs it. least is a median no smaller than the one median()
// would give (see least_median), or NaN.
template <typename Median>
const char* check_view(const FramegenViewSolve& v, const FramegenSolverParams& prm, double least, Median median) {
    if (float(v.inliers) < prm.min_inlier_fraction * float(v.pairs)) return kFewInliers;
    if (v.inliers < prm.min_pairs) return kFewInliers;
    if (2.0 * std::acos(std::min(std::fabs(v.q[0]), 1.0)) > double(prm.max_turn)) return kTurnedTooFar;
    const double move = std::sqrt(v.t[0] * v.t[0] + v.t[1] * v.t[1] + v.t[2] * v.t[2]);
    const double limit = double(prm.max_move);
    // A positive median at least least makes a limit at least least * limit (each step of the
    // products and of median_of_bins keeps the order), so a move within that one is within.
    if (least > 0.0 && limit >= 0.0 && !(move > least * limit)) return nullptr;
    const double m = median();
    if (m > 0.0 && move > m * limit) return kMovedTooFar;
    return nullptr;
}

// The smallest median median_depth can give for depths in [lo, hi]: that of the first bin where
// there are bins, lo where all depths are equal, NaN (none known) without depths.
double least_median(uint32_t n, float lo, float hi) {
    if (n == 0) return std::nan("");
    if (!(hi > lo)) return lo;
    const double span = double(hi) - double(lo);
    return double(lo) + span * (0 + 0.5) / 64.0;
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
    const int first = v == 0 ? sc.first_view : 0;
    if (first < 0) return kOutOfMemory;
    // As collected; the first view's before the target was walked.
    const uint32_t na = v == 0 ? sc.first_source : collect_corners(a, vs.view_key, sc.va, nullptr, nullptr);
    if (na == kNone) return kOutOfMemory;
    const uint32_t nb = first ? sc.first_count : target_vertices(b, vs.view_key, sc);
    if (nb == kNone) return kOutOfMemory;
    vs.vertices = nb;
    // Pairs never outnumber the target's distinct vertices; a later view with more of them
    // gets larger arrays.
    Pairs& p = sc.pairs;
    if (p.cap < nb + 1) {
        pairs_release(p);
        p.cap = nb + 1;
    }
    const size_t cap = p.cap;
    if (!grab(p.a, cap * 3) || !grab(p.b, cap * 3) || !grab(p.h2, cap) || !grab(p.bidx, cap) ||
        !grab(p.inlier, cap) || !grab(p.idx, cap))
        return kOutOfMemory;
    framegen_release(p.at);  // a new view's pairs start in their own order
    p.at = nullptr;
    if (!pair_by_table(sc.va.v, na, sc.vb.v, sc.order, nb, prm.inlier_tolerance, p))
        pair_vertices(sc.va.v, sort_unique(sc.va.v, na, nullptr), sc.vb.v, sc.order, nb, prm.inlier_tolerance, p);
    vs.pairs = p.n;
    if (p.n < prm.min_pairs) return kFewPairs;
    if (prm.iterations < 1) return kNoConsistentCamera;
    FramegenRigid m;
    // The source's vertices are read no more once paired: their storage stages the refits' sums.
    const Spare spare{reinterpret_cast<float*>(sc.va.v), sc.va.v ? sc.va.cap * sizeof(SourceVertex) / sizeof(float) : 0};
    if (const char* fail = fit_view(p, prm, &m, &vs.inliers, spare)) return fail;
    std::memcpy(vs.q, m.q, sizeof vs.q);
    std::memcpy(vs.t, m.t, sizeof vs.t);
    const TaggedVertex* vb = sc.vb.v;
    const float* depths = sc.depths;
    const float lo = sc.z_range[0], hi = sc.z_range[1];
    auto median = [&]() {
        return depths ? median_depth_of(depths, nb, lo, hi)
                      : median_depth([&](uint32_t i) { return vb[i].z; }, nb, lo, hi);
    };
    if (const char* fail = check_view(vs, prm, least_median(nb, lo, hi), median)) return fail;
    vs.ok = 1;
    if (out) {
        tag_paired_vertices(p, prm, nb);
        place_view(b, v, p, sc.corner, sc.unique_of, out);
    }
    return nullptr;
}

}  // namespace
}  // namespace framegen_solve_detail

using namespace framegen_solve_detail;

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

int framegen_vertex_compare(const FramegenViewVertex* a, const FramegenViewVertex* b) {
    return compare_vertices(*a, *b);
}

uint32_t framegen_view_vertices(const FramegenPrimList* list, uint32_t view_key, FramegenViewVertex* out) {
    VertexStore<FramegenViewVertex> store{out, size_t(list->count) * 3 + 1, false};
    return sort_unique(out, collect_corners(list, view_key, store, nullptr, nullptr), nullptr);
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
    uint32_t first = 0;
    while (first < b->count && !framegen_prim_keyed(b->records[first])) first++;
    if (first == b->count) return fail(kNoProjections);
    // The first view is that of the first keyed record. Its source vertices are collected first
    // and the target walked after them: the target list is then the one of the two the caches
    // hold best when the solve is done, and the warp that follows reads it again.
    Scratch scratch{};
    scratch.va.growable = scratch.vb.growable = true;
    const uint32_t first_key = b->records[first].view_key;
    scratch.first_source = collect_corners(a, first_key, scratch.va, nullptr, nullptr);
    // One walk over the target finds its views and collects the first view's vertices (most
    // frames have one view); without storage for those, it finds the views alone.
    ViewScan scan{};
    uint32_t entries = kNone;
    if (grab(scratch.corner, size_t(b->count) * 3)) {
        entries = collect_corners(b, first_key, scratch.vb, scratch.corner, &scan);
    } else {
        for (uint32_t i = first; i < b->count && scan.views <= 4; i++)
            if (framegen_prim_keyed(b->records[i])) scan_view(scan, b->records[i].view_key);
    }
    scratch.first_view = -1;
    if (scan.views <= 4 && entries != kNone) {
        scratch.first_count = target_unique(scratch, entries);
        scratch.first_entries = entries;
        if (scratch.first_count != kNone) scratch.first_view = 1;
    }
    if (scan.views > 4) {
        scratch_release(scratch);
        return fail(kTooManyViews);
    }
    const uint32_t views = scan.views;
    const uint32_t* keys = scan.keys;
    const uint32_t* records = scan.records;
    state->ok = 1;
    state->views = views;
    const bool single = views == 1;
    if (!single) reset_placements(placements, 3 * b->count);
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
        place_single_view(b, *params, accepted != 0, scratch, placements, state);
    else
        complete_triangles(b, placements, state);
    scratch_release(scratch);
    return 1;
}
