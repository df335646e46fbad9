// Vertex warp, the edge fill's wide screen: eight triangles a step, and the summed table's rows.
// Included by the edge fill alone, whose file it is part of (its helpers stay local to it).
#pragma once

#include "platform/simd_target.h"
#include "render/framegen/framegen_warp_internal.h"

namespace framegen_warp_detail {

#if defined(__SSE2__)
// The screen of fill_from_edges eight triangles a step, compiled for AVX2 alone so that the rest
// keeps the build's instruction set. Each lane does what a lane of the four-wide screen does, in
// the same order (no fused products), and a group's "far corner" answer is taken per four, as
// there, so the candidates come out the same, in the same order.
SIMD_TARGET_BEGIN("avx2")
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
SIMD_TARGET_END
#endif

}  // namespace framegen_warp_detail
