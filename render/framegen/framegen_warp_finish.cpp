// Vertex warp, the finish eight vertices a step where the processor has AVX2.
#include "platform/simd_target.h"
#include "render/framegen/framegen_warp_internal.h"

namespace framegen_warp_detail {

#if defined(__SSE2__)
// The finish eight vertices a step, compiled for AVX2 alone. Each lane adds as the four-wide
// finish does, and a group with a vertex on an edge of the view, or with vertices of more than
// one view, is looked at lane by lane in vertex order, as there.
SIMD_TARGET_BEGIN("avx2")
namespace finish_avx2 {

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

template uint32_t groups<false, true, false>(const PackedFinish& pf, Bands& out);
template uint32_t groups<false, true, true>(const PackedFinish& pf, Bands& out);
template uint32_t groups<false, false, true>(const PackedFinish& pf, Bands& out);
template uint32_t groups<true, false, true>(const PackedFinish& pf, Bands& out);

}  // namespace finish_avx2
SIMD_TARGET_END
#endif

}  // namespace framegen_warp_detail
