// Camera solve, outliers: the inlier counts of a motion, the marks and the outliers moved to the
// front, and the bound that tells a candidate can fit no more pairs than the best.
#include "platform/simd_target.h"
#include "render/framegen/framegen_solve_internal.h"

namespace framegen_solve_detail {

// Over outliers: the smallest of |r| - h, the largest |a|^2, |b|^2 and h^2, and whether any sum
// of these squares is not below 1e300 (a value not finite); see outlier_bound.
struct OutlierRanges {
    double slack, reach2, b2_max, h2_max;
    bool unfit;
};

// The ranges over slots from..end - 1 of the arrays (a's x, y, z, then b's, stride apart, and
// the squared thresholds) for the motion r, t, one outlier at a time; folded into o.
static void outlier_ranges_plain(const float* a, const float* b, const double* h2, size_t stride, const double (&r)[9],
                          const double (&t)[3], uint32_t from, uint32_t end, OutlierRanges& o) {
    for (uint32_t i = from; i < end; i++) {
        const double x = a[i], y = a[stride + i], z = a[2 * stride + i], h = h2[i];
        const double u = b[i], v = b[stride + i], w = b[2 * stride + i];
        const double rx = r[0] * x + r[1] * y + r[2] * z + t[0] - u;
        const double ry = r[3] * x + r[4] * y + r[5] * z + t[1] - v;
        const double rz = r[6] * x + r[7] * y + r[8] * z + t[2] - w;
        const double d2 = rx * rx + ry * ry + rz * rz, a2 = x * x + y * y + z * z, b2 = u * u + v * v + w * w;
        const double d = std::sqrt(d2) - std::sqrt(h);
        o.slack = d < o.slack ? d : o.slack;
        o.reach2 = a2 > o.reach2 ? a2 : o.reach2;
        o.b2_max = b2 > o.b2_max ? b2 : o.b2_max;
        o.h2_max = h > o.h2_max ? h : o.h2_max;
        o.unfit |= !(d2 + a2 + b2 + h < 1e300);
    }
}

#if defined(__SSE2__)
// The outlier ranges four slots at a time, compiled for AVX2 alone as the fits' wide forms are.
SIMD_TARGET_BEGIN("avx2")
namespace fit_avx2 {

static inline __m256d four_lanes(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }

// One coordinate of four residuals: r[0] x + r[1] y + r[2] z + t - w, in that order.
static inline __m256d residual_row(const __m256d* r, __m256d t, __m256d x, __m256d y, __m256d z, __m256d w) {
    __m256d e = _mm256_add_pd(_mm256_mul_pd(r[0], x), _mm256_mul_pd(r[1], y));
    e = _mm256_add_pd(e, _mm256_mul_pd(r[2], z));
    return _mm256_sub_pd(_mm256_add_pd(e, t), w);
}

static inline __m256d squares(__m256d x, __m256d y, __m256d z) {
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)), _mm256_mul_pd(z, z));
}

// The ranges of outlier_bound over slots from..end - 1 of the arrays (a's x, y, z, then b's,
// stride apart, and the squared thresholds), four slots at a time, each lane with the same
// operations as one outlier alone; folded into o. Their smallest and largest values do not
// depend on the order they are taken in while none is NaN (and a NaN makes o unfit).
static void outlier_ranges(const float* a, const float* b, const double* h2, size_t stride, const double (&r)[9],
                    const double (&t)[3], uint32_t from, uint32_t end, OutlierRanges& o) {
    __m256d rr[9], tt[3];
    for (int k = 0; k < 9; k++) rr[k] = _mm256_set1_pd(r[k]);
    for (int k = 0; k < 3; k++) tt[k] = _mm256_set1_pd(t[k]);
    __m256d slack = _mm256_set1_pd(o.slack), reach2 = _mm256_set1_pd(o.reach2);
    __m256d b2_max = _mm256_set1_pd(o.b2_max), h2_max = _mm256_set1_pd(o.h2_max);
    __m256d unfit = _mm256_setzero_pd();
    const __m256d limit = _mm256_set1_pd(1e300);
    uint32_t i = from;
    for (; i + 4 <= end; i += 4) {
        const __m256d x = four_lanes(a + i), y = four_lanes(a + stride + i), z = four_lanes(a + 2 * stride + i);
        const __m256d u = four_lanes(b + i), v = four_lanes(b + stride + i), w = four_lanes(b + 2 * stride + i);
        const __m256d h = _mm256_loadu_pd(h2 + i);
        const __m256d d2 = squares(residual_row(rr + 0, tt[0], x, y, z, u), residual_row(rr + 3, tt[1], x, y, z, v),
                                   residual_row(rr + 6, tt[2], x, y, z, w));
        const __m256d a2 = squares(x, y, z), b2 = squares(u, v, w);
        const __m256d d = _mm256_sub_pd(_mm256_sqrt_pd(d2), _mm256_sqrt_pd(h));
        slack = _mm256_blendv_pd(slack, d, _mm256_cmp_pd(d, slack, _CMP_LT_OQ));
        reach2 = _mm256_blendv_pd(reach2, a2, _mm256_cmp_pd(a2, reach2, _CMP_GT_OQ));
        b2_max = _mm256_blendv_pd(b2_max, b2, _mm256_cmp_pd(b2, b2_max, _CMP_GT_OQ));
        h2_max = _mm256_blendv_pd(h2_max, h, _mm256_cmp_pd(h, h2_max, _CMP_GT_OQ));
        const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(d2, a2), b2), h);
        unfit = _mm256_or_pd(unfit, _mm256_cmp_pd(sum, limit, _CMP_NLT_UQ));
    }
    alignas(32) double l[5][4];
    _mm256_store_pd(l[0], slack);
    _mm256_store_pd(l[1], reach2);
    _mm256_store_pd(l[2], b2_max);
    _mm256_store_pd(l[3], h2_max);
    _mm256_store_pd(l[4], unfit);
    for (int k = 0; k < 4; k++) {
        o.slack = l[0][k] < o.slack ? l[0][k] : o.slack;
        o.reach2 = l[1][k] > o.reach2 ? l[1][k] : o.reach2;
        o.b2_max = l[2][k] > o.b2_max ? l[2][k] : o.b2_max;
        o.h2_max = l[3][k] > o.h2_max ? l[3][k] : o.h2_max;
        uint64_t bits;
        std::memcpy(&bits, &l[4][k], sizeof bits);
        o.unfit |= bits != 0;
    }
    outlier_ranges_plain(a, b, h2, stride, r, t, i, end, o);
}

}  // namespace fit_avx2
SIMD_TARGET_END
#endif

// Residual of every pair under the motion against its threshold: r = R a + t - b.
struct Residual {
    double r[9], t[3];
    explicit Residual(const FramegenRigid& m) {
        framegen_quat_matrix(m.q, r);
        std::memcpy(t, m.t, sizeof t);
    }
};

// Inlier count of a motion, in blocks with a branch-free inner loop the compiler vectorises.
// Without flags it stops once the motion can no longer beat the best count (its exact count is
// then of no use); with flags it marks every pair (1: inlier) and counts them all, and with
// changed too it tells whether any mark differs from the one it replaced. With a usable
// screen, each block is first looked at in single precision (twice the lanes): a residual
// clearly inside or clearly outside its threshold, by more than the difference the precision
// can make, is decided there; a block with any other is counted or marked again in double
// precision. Either way the count and the marks are the double-precision ones. Built twice, for plain x86-64
// and for AVX2 where the processor has it: the lanes do the same operations, so the count is
// the same. A ThreadSanitizer build has one
// version: its runtime is not up yet when the loader runs the version chooser.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
uint32_t count_inliers(const PairData& p, const FramegenRigid& m, uint32_t best, uint8_t* flags,
                       bool* changed, const FloatScreen* screen, bool* deep) {
    const Residual res(m);
    const double r0 = res.r[0], r1 = res.r[1], r2 = res.r[2], r3 = res.r[3], r4 = res.r[4], r5 = res.r[5];
    const double r6 = res.r[6], r7 = res.r[7], r8 = res.r[8], t0 = res.t[0], t1 = res.t[1], t2 = res.t[2];
    const uint32_t n = p.n, stride = p.stride;
    const float* __restrict ax = p.a;
    const float* __restrict ay = p.a + stride;
    const float* __restrict az = p.a + 2 * size_t(stride);
    const float* __restrict bx = p.b;
    const float* __restrict by = p.b + stride;
    const float* __restrict bz = p.b + 2 * size_t(stride);
    const double* __restrict h2 = p.h2;
    // The single-precision residual of a coordinate differs from the double-precision one by at
    // most 7 * 2^-24 times the sum of its terms' magnitudes (rounding the coefficients, the
    // products and four sums), a sum of at most s_max + |t0| + |t1| + |t2|. With e 2^-20 times
    // that bound, the residual vectors differ by delta = 2e at most. A squared residual is then
    // clearly inside when below h2 * (1 - 2 delta / h_min - 2^-18) and clearly outside when
    // above h2 * (1 + delta / h_min)^2 * (1 + 2^-19) (the small terms cover the roundings of the
    // sums of squares, of the thresholds and of these factors). Used while delta is at most a
    // quarter of the smallest threshold; the screen's ranges keep every value normal and finite
    // in a float.
    float fr[9] = {}, ft[3] = {}, in_factor = 0.0f, out_factor = 0.0f, deep_factor = 0.0f;
    bool screened = false;
    if (screen && screen->usable) {
        const double t_sum = std::fabs(t0) + std::fabs(t1) + std::fabs(t2);
        // A fitted motion's rotation has no coefficient above 1 (its quaternion is a unit one);
        // any other motion's larger coefficients grow the terms alike.
        double r_max = 1.0;
        for (int k = 0; k < 9; k++) r_max = std::max(r_max, std::fabs(res.r[k]));
        const double delta = 2.0 * ((screen->s_max * r_max + t_sum) * 0x1p-20 + 1e-30);
        const double h_min = std::sqrt(screen->h2_min);
        if (t_sum < 1e15 && delta <= h_min * 0.25) {
            screened = true;
            for (int k = 0; k < 9; k++) fr[k] = float(res.r[k]);
            for (int k = 0; k < 3; k++) ft[k] = float(res.t[k]);
            in_factor = float(1.0 - 2.0 * delta / h_min - 0x1p-18);
            const double grow = 1.0 + delta / h_min;
            out_factor = float(grow * grow * (1.0 + 0x1p-19));
            // Within half its threshold h: the residual plus delta below h / 2, which the same
            // steps bound with h / 2 for h (half the smallest threshold, so twice delta / h_min).
            deep_factor = float(0.25 * (1.0 - 4.0 * delta / h_min - 0x1p-17));
        }
    }
    // The single-precision squared residual of pair i, and whether it is clearly inside or
    // clearly outside the pair's threshold.
    const float f0 = fr[0], f1 = fr[1], f2 = fr[2], f3 = fr[3], f4 = fr[4], f5 = fr[5];
    const float f6 = fr[6], f7 = fr[7], f8 = fr[8], g0 = ft[0], g1 = ft[1], g2 = ft[2];
    auto single = [&](size_t i) {
        const float x = ax[i], y = ay[i], z = az[i];
        const float rx = f0 * x + f1 * y + f2 * z + g0 - bx[i];
        const float ry = f3 * x + f4 * y + f5 * z + g1 - by[i];
        const float rz = f6 * x + f7 * y + f8 * z + g2 - bz[i];
        return rx * rx + ry * ry + rz * rz;
    };
    auto clearly_in = [&](size_t i) { return single(i) < float(h2[i]) * in_factor ? 1u : 0u; };
    auto clearly_out = [&](size_t i) { return single(i) > float(h2[i]) * out_factor ? 1u : 0u; };
    auto clearly_deep = [&](size_t i) { return single(i) < float(h2[i]) * deep_factor ? 1u : 0u; };
    // Clearly outside on the x residual alone: the double-precision squared residual is at
    // least the square of its x coordinate (each added square only grows the sum), whose
    // single-precision value lies within delta of the double-precision one as the vector's
    // does, and one square rounds fewer times than the sum of three, so out_factor's margins
    // hold for it.
    auto clearly_out_x = [&](size_t i) {
        const float rx = f0 * ax[i] + f1 * ay[i] + f2 * az[i] + g0 - bx[i];
        return rx * rx > float(h2[i]) * out_factor ? 1u : 0u;
    };
    uint32_t count = 0;
    if (flags) {
        uint8_t* __restrict in = flags;
        uint8_t diff = 0;
        // With deep asked for: whether every inlier is clearly within half its threshold (as
        // the screen tells; a block counted in double precision tells nothing).
        bool all_deep = deep != nullptr;
        for (uint32_t start = 0; start < n; start += 256) {
            const uint32_t end = std::min(n, start + 256);
            if (screened) {
                // The marks of a block decided in single precision replace the old ones at once.
                uint8_t marks[256];
                uint32_t unsure = 0;
                // The marks, and where deep_asked the inliers not clearly within half their
                // threshold.
                auto mark_block = [&](auto deep_asked) {
                    uint32_t shallow = 0;
                    for (size_t i = start; i < end; i++) {
                        const uint32_t inside = clearly_in(i), outside = clearly_out(i);
                        marks[i - start] = uint8_t(inside);
                        unsure += 1 - (inside | outside);
                        if constexpr (decltype(deep_asked)::value) shallow += inside & (1 - clearly_deep(i));
                    }
                    return shallow;
                };
                if (all_deep)
                    all_deep = mark_block(std::true_type{}) == 0;
                else
                    mark_block(std::false_type{});
                if (unsure == 0) {
                    for (size_t i = start; i < end; i++) {
                        if (changed) diff |= uint8_t(in[i] ^ marks[i - start]);
                        in[i] = marks[i - start];
                    }
                    continue;
                }
            }
            all_deep = false;
            for (size_t i = start; i < end; i++) {
                const double x = ax[i], y = ay[i], z = az[i];
                const double rx = r0 * x + r1 * y + r2 * z + t0 - double(bx[i]);
                const double ry = r3 * x + r4 * y + r5 * z + t1 - double(by[i]);
                const double rz = r6 * x + r7 * y + r8 * z + t2 - double(bz[i]);
                const uint8_t mark = rx * rx + ry * ry + rz * rz < h2[i] ? 1 : 0;
                if (changed) diff |= uint8_t(in[i] ^ mark);  // the marks are only read when they are set
                in[i] = mark;
            }
        }
        for (size_t i = 0; i < n; i++) count += in[i];
        if (changed) *changed = diff != 0;
        if (deep) *deep = all_deep && screened;
        return count;
    }
    if (screened) {
        // Most motions counted here miss nearly every pair (samples with an outlier among their
        // three): the pairs their x residual alone shows outside leave at most the rest to
        // fit, which is soon too few to beat best, for a third of the arithmetic a pair. That
        // bound is then the count returned (the count of a motion that cannot beat best is of
        // no use). A motion that misses fewer than half a block's pairs so is counted in full.
        uint32_t open = 0;  // pairs not shown outside
        for (uint32_t start = 0; start < n; start += 256) {
            const uint32_t end = std::min(n, start + 256);
            uint32_t shown = 0;
            for (size_t i = start; i < end; i++) shown += clearly_out_x(i);
            open += end - start - shown;
            if (open + (n - end) <= best) return open;
            if (2 * shown < end - start) break;
        }
    }
    for (uint32_t start = 0; start < n; start += 256) {
        const uint32_t end = std::min(n, start + 256);
        if (screened) {
            uint32_t inside = 0, unsure = 0;
            for (size_t i = start; i < end; i++) {
                const uint32_t in = clearly_in(i), out = clearly_out(i);
                inside += in;
                unsure += 1 - (in | out);
            }
            if (unsure == 0) {
                count += inside;
                if (count + (n - end) <= best) break;
                continue;
            }
        }
        uint64_t block = 0;  // as wide as the lanes, so the comparisons add up in them
        for (size_t i = start; i < end; i++) {
            const double x = ax[i], y = ay[i], z = az[i];
            const double rx = r0 * x + r1 * y + r2 * z + t0 - double(bx[i]);
            const double ry = r3 * x + r4 * y + r5 * z + t1 - double(by[i]);
            const double rz = r6 * x + r7 * y + r8 * z + t2 - double(bz[i]);
            block += rx * rx + ry * ry + rz * rz < h2[i] ? 1 : 0;
        }
        count += uint32_t(block);
        if (count + (n - end) <= best) break;
    }
    return count;
}

// Marks every pair that the motion carries within tolerance; returns the count and lists the
// inliers' slots in pairs.idx, in pair order (the refits add them up in that order). With
// marked set, the marks are the motion's already and only the list is made. With changed
// given, no list is made when no mark changed (the motion is then final and no refit reads it).
uint32_t classify(Pairs& p, const FramegenRigid& m, const FloatScreen* screen, bool* changed,
                  bool marked) {
    if (!marked) {
        const uint32_t marks = count_inliers(pair_data(p), m, 0, p.inlier, changed, screen);
        if (changed && !*changed) return marks;
    }
    // In locals: a store to the list could otherwise be the pair count, read again each time.
    const uint32_t n = p.n;
    const uint32_t* at = p.at;
    const uint8_t* inlier = p.inlier;
    uint32_t* idx = p.idx;
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t slot = at ? at[i] : i;
        idx[count] = slot;  // branch-free: kept when the pair is an inlier
        count += inlier[slot];
    }
    return count;
}

// The first inlier of marks in lo..hi - 1, else hi; eight marks (each 0 or 1) tested at once.
static uint32_t next_inlier(const uint8_t* marks, uint32_t lo, uint32_t hi) {
    for (; lo + 8 <= hi; lo += 8) {
        uint64_t w;
        std::memcpy(&w, marks + lo, sizeof w);
        if (w) return lo + uint32_t(__builtin_ctzll(w)) / 8;
    }
    while (lo < hi && !marks[lo]) lo++;
    return lo;
}

// The last outlier of marks in lo + 1..hi, else lo; eight marks tested at once.
static uint32_t last_outlier(const uint8_t* marks, uint32_t lo, uint32_t hi) {
    for (; hi >= lo + 8; hi -= 8) {
        uint64_t w;
        std::memcpy(&w, marks + hi - 7, sizeof w);
        const uint64_t outliers = ~w & 0x0101010101010101ull;
        if (outliers) return hi - 7 + uint32_t(63 - __builtin_clzll(outliers)) / 8;
    }
    while (lo < hi && marks[hi]) hi--;
    return hi;
}

// Moves the outliers of the motion to the front of the pair arrays, in place. The outliers of
// one good motion are mostly those of any other: counted in this order, a motion that cannot
// beat the best meets its outliers first and stops early. The counts are the same in any order.
// false when the slot map cannot be had (the pairs then stay in their own order). With marked
// set, the pairs' marks are the motion's already; else deep tells as count_inliers does.
bool order_outliers_first(Pairs& p, const FramegenRigid& m, const FloatScreen* screen, bool marked, bool* deep) {
    const size_t stride = p.cap;
    if (!p.at) {
        p.at = static_cast<uint32_t*>(framegen_alloc(2 * stride * sizeof(uint32_t)));
        if (!p.at) return false;
        uint32_t* const at = p.at;  // in a local: its stores could otherwise be the count
        const uint32_t n = p.n;
        for (uint32_t i = 0; i < n; i++) at[i] = at[stride + i] = i;
    }
    if (!marked) count_inliers(pair_data(p), m, 0, p.inlier, nullptr, screen, deep);
    if (p.n == 0) return true;
    // In locals: the swaps' stores could otherwise be the pairs' arrays.
    float* const a = p.a;
    float* const b = p.b;
    double* const h2 = p.h2;
    uint32_t* const bidx = p.bidx;
    uint8_t* const inlier = p.inlier;
    uint32_t* const at = p.at;
    uint32_t* const pair = at + stride;
    uint32_t lo = 0, hi = p.n - 1;
    for (;;) {
        lo = next_inlier(inlier, lo, hi);
        hi = last_outlier(inlier, lo, hi);
        if (lo >= hi) break;
        for (size_t k = 0; k < 3; k++) {
            std::swap(a[k * stride + lo], a[k * stride + hi]);
            std::swap(b[k * stride + lo], b[k * stride + hi]);
        }
        std::swap(h2[lo], h2[hi]);
        std::swap(bidx[lo], bidx[hi]);
        std::swap(pair[lo], pair[hi]);
        at[pair[lo]] = lo;
        at[pair[hi]] = hi;
        // Both now in place: the scans go on past them, rather than reading the marks just
        // written (a wide read of a narrow store waits for the store to complete).
        inlier[lo++] = 0;
        inlier[hi--] = 1;
    }
    return true;
}

// The bound of the reference motion m, whose outliers are the first n - count slots (see
// order_outliers_first). Not usable without a usable screen or with any value not finite.
OutlierBound outlier_bound(const Pairs& p, const FramegenRigid& m, const FloatScreen& screen, uint32_t count) {
    OutlierBound ob{};
    ob.usable = false;
    if (!screen.usable || count > p.n) return ob;
    const Residual res(m);
    std::memcpy(ob.r, res.r, sizeof ob.r);
    std::memcpy(ob.t, res.t, sizeof ob.t);
    double r_max = 1.0, t_sum = 0.0;
    for (int k = 0; k < 9; k++) r_max = std::max(r_max, std::fabs(res.r[k]));
    for (int k = 0; k < 3; k++) t_sum += std::fabs(res.t[k]);
    if (!(r_max < 1e15) || !(t_sum < 1e15)) return ob;
    // An outlier with a value not finite (the sum of its squares, all at least 0, is then not
    // below 1e300) is not judged: the bound is not used.
    OutlierRanges o{1e300, 0.0, 0.0, 0.0, false};
    const uint32_t outliers = p.n - count;
#if defined(__SSE2__)
    if (fit_lanes)
        fit_avx2::outlier_ranges(p.a, p.b, p.h2, p.cap, res.r, res.t, 0, outliers, o);  // four at a time
    else
#endif
        outlier_ranges_plain(p.a, p.b, p.h2, p.cap, res.r, res.t, 0, outliers, o);
    const double slack = o.slack, reach2 = o.reach2, b2_max = o.b2_max, h2_max = o.h2_max;
    const bool unfit = o.unfit;
    // The magnitudes of an outlier's coordinates sum to at most sqrt(3) (|a| + |b|).
    const double s_max = 1.7320508075688772 * (std::sqrt(reach2) + std::sqrt(b2_max)) * (1.0 + 1e-9);
    if (unfit || !(slack > 0.0) || !(s_max < 1e15)) return ob;
    ob.slack = slack;
    ob.reach = std::sqrt(reach2);
    ob.scale = 1.0 + std::max(s_max, screen.s_max) * r_max + t_sum + std::sqrt(h2_max);
    ob.s_max = s_max;
    ob.usable = true;
    return ob;
}

// How far a motion lies from the bound's reference: the Frobenius norm of the difference of
// their rotation matrices (dr) and the length of that of their translations (dt), with the
// motion's largest rotation entry (at least 1) and the sum of its translation's magnitudes.
struct MotionGap {
    double r_max, t_sum, dr, dt;
};

// false when the motion's entries are too large to bound.
static bool motion_gap(const OutlierBound& ob, const FramegenRigid& m, MotionGap& gap) {
    const Residual res(m);
    double r_max = 1.0, t_sum = 0.0, dr2 = 0.0, dt2 = 0.0;
    for (int k = 0; k < 9; k++) {
        r_max = std::max(r_max, std::fabs(res.r[k]));
        const double d = res.r[k] - ob.r[k];
        dr2 += d * d;
    }
    for (int k = 0; k < 3; k++) {
        t_sum += std::fabs(res.t[k]);
        const double d = res.t[k] - ob.t[k];
        dt2 += d * d;
    }
    if (!(r_max < 1e15) || !(t_sum < 1e15)) return false;
    gap = MotionGap{r_max, t_sum, std::sqrt(dr2), std::sqrt(dt2)};
    return true;
}

// Whether a motion that far from the reference can turn no outlier of it into an inlier.
static bool no_gain_within(const OutlierBound& ob, const MotionGap& gap) {
    const double shrink = gap.dr * ob.reach + gap.dt;
    const double margin = 1e-9 * (ob.scale + ob.s_max * gap.r_max + gap.t_sum);
    return shrink * (1.0 + 1e-9) + margin < ob.slack * (1.0 - 1e-9);
}

// Whether the motion m can turn no outlier of the bound's reference into an inlier (see
// OutlierBound); false whenever in doubt.
bool no_gain_possible(const OutlierBound& ob, const FramegenRigid& m) {
    MotionGap gap;
    return ob.usable && motion_gap(ob, m, gap) && no_gain_within(ob, gap);
}

// Whether the motion m gives every pair the mark the bound's reference gives it, where the
// reference's inliers all lie within half their thresholds: no outlier can become an inlier
// (no_gain_possible), and an inlier's residual grows by at most |dR| |a| + |dt| (|a| at most
// the screen's s_max), less than half the smallest threshold. false whenever in doubt.
bool keeps_marks(const OutlierBound& ob, const FloatScreen& screen, const FramegenRigid& m) {
    MotionGap gap;
    if (!ob.usable || !screen.usable || !motion_gap(ob, m, gap) || !no_gain_within(ob, gap)) return false;
    const double grow = gap.dr * screen.s_max + gap.dt;
    const double margin = 1e-9 * (ob.scale + screen.s_max * gap.r_max + gap.t_sum);
    return grow * (1.0 + 1e-9) + margin < 0.5 * std::sqrt(screen.h2_min) * (1.0 - 1e-9);
}

}  // namespace framegen_solve_detail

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
