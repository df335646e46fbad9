// Camera solve, fit: the rigid fit of paired points (centred sums, Jacobi rotations), the
// deterministic samples of three pairs fitted side by side, and the robust fit of a view.
#include "platform/simd_target.h"
#include "render/framegen/framegen_solve_internal.h"

namespace framegen_solve_detail {

// Points whose coordinate k of point i is at p[i * step + k * stride]: x, y, z triples (step 3,
// stride 1) or separate x, y, z arrays (step 1, stride apart).
struct FitPoints {
    const float* source;
    const float* target;
    size_t step, stride;
};

// The centroids of the indexed points (ca, cb) and the sums s[r][c] of the products of their
// centred coordinates, each sum taken point by point in index order.
[[gnu::always_inline]] static inline void centred_sums_scalar(const FitPoints& pts, const uint32_t* indices, uint32_t n,
                                                       double ca[3], double cb[3], double s[3][3]) {
    const size_t step = pts.step, stride = pts.stride;
    for (int k = 0; k < 3; k++) ca[k] = cb[k] = 0.0;
    for (uint32_t i = 0; i < n; i++) {
        const float* a = pts.source + step * indices[i];
        const float* b = pts.target + step * indices[i];
        for (int k = 0; k < 3; k++) {
            ca[k] += double(a[k * stride]);
            cb[k] += double(b[k * stride]);
        }
    }
    for (int k = 0; k < 3; k++) {
        ca[k] /= double(n);
        cb[k] /= double(n);
    }
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) s[r][c] = 0.0;
    for (uint32_t i = 0; i < n; i++) {
        const float* a = pts.source + step * indices[i];
        const float* b = pts.target + step * indices[i];
        const double ac[3] = {double(a[0]) - ca[0], double(a[stride]) - ca[1], double(a[2 * stride]) - ca[2]};
        const double bc[3] = {double(b[0]) - cb[0], double(b[stride]) - cb[1], double(b[2 * stride]) - cb[2]};
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) s[r][c] += ac[r] * bc[c];
    }
}

#if defined(__SSE2__)
// The same sums with a point's x, y, z (and a spare lane, zero) in the lanes of one vector,
// compiled for AVX2 alone so that the rest keeps the build's instruction set: each lane adds,
// subtracts and multiplies as the scalar sums do (no fused products), in the same order, so the
// sums are the same. For the refits over many pairs, where the processor has AVX2.
SIMD_TARGET_BEGIN("avx2")
namespace fit_avx2 {

static inline __m128 point_floats(const float* p, size_t stride) {
    __m128 f = _mm_load_ss(p);
    f = _mm_insert_ps(f, _mm_load_ss(p + stride), 0x10);
    return _mm_insert_ps(f, _mm_load_ss(p + 2 * stride), 0x20);
}

static inline __m256d point_lanes(const float* p, size_t stride) { return _mm256_cvtps_pd(point_floats(p, stride)); }

// One point's centred products added by diagonals (see centred_sums).
static inline void add_diagonals(__m256d ac, __m256d bc, __m256d& s0, __m256d& s1, __m256d& s2) {
    s0 = _mm256_add_pd(s0, _mm256_mul_pd(ac, bc));
    s1 = _mm256_add_pd(s1, _mm256_mul_pd(ac, _mm256_permute4x64_pd(bc, 0xC9)));  // y, z, x
    s2 = _mm256_add_pd(s2, _mm256_mul_pd(ac, _mm256_permute4x64_pd(bc, 0xD2)));  // z, x, y
}

// The centroids and the sums by diagonals (see centred_sums) into the caller's arrays.
static inline void store_sums(__m256d ma, __m256d mb, __m256d s0, __m256d s1, __m256d s2, double ca[3], double cb[3],
                       double s[3][3]) {
    alignas(32) double lanes[5][4];
    _mm256_store_pd(lanes[0], ma);
    _mm256_store_pd(lanes[1], mb);
    _mm256_store_pd(lanes[2], s0);
    _mm256_store_pd(lanes[3], s1);
    _mm256_store_pd(lanes[4], s2);
    for (int k = 0; k < 3; k++) {
        ca[k] = lanes[0][k], cb[k] = lanes[1][k];
        for (int d = 0; d < 3; d++) s[k][(k + d) % 3] = lanes[2 + d][k];
    }
}

static void centred_sums(const FitPoints& pts, const uint32_t* indices, uint32_t n, double ca[3], double cb[3],
                  double s[3][3]) {
    const size_t step = pts.step, stride = pts.stride;
    const float* const source = pts.source;
    const float* const target = pts.target;
    __m256d sa = _mm256_setzero_pd(), sb = _mm256_setzero_pd();
    for (uint32_t i = 0; i < n; i++) {
        sa = _mm256_add_pd(sa, point_lanes(source + step * indices[i], stride));
        sb = _mm256_add_pd(sb, point_lanes(target + step * indices[i], stride));
    }
    const __m256d count = _mm256_set1_pd(double(n));
    const __m256d ma = _mm256_div_pd(sa, count), mb = _mm256_div_pd(sb, count);
    // The nine products by diagonals: lane r of sum d takes a's r times b's (r + d) mod 3, so
    // that b's lanes are turned twice a point and a's not at all.
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0;
    for (uint32_t i = 0; i < n; i++) {
        const __m256d ac = _mm256_sub_pd(point_lanes(source + step * indices[i], stride), ma);
        const __m256d bc = _mm256_sub_pd(point_lanes(target + step * indices[i], stride), mb);
        add_diagonals(ac, bc, s0, s1, s2);
    }
    store_sums(ma, mb, s0, s1, s2, ca, cb, s);
}

// The same sums, the first pass copying each point's six coordinates to staged (6 n + 2
// floats: a's x, y, z, then b's) in index order, from which the second pass reads them in a
// row, instead of gathering them again from six arrays through the indices. The second pass
// reads four floats from a point's a and from its b, the fourth lane another point's or the
// zero the last store left past the end; that lane's sums are not used.
static void centred_sums_staged(const FitPoints& pts, const uint32_t* indices, uint32_t n, double ca[3], double cb[3],
                         double s[3][3], float* staged) {
    const size_t step = pts.step, stride = pts.stride;
    const float* const source = pts.source;
    const float* const target = pts.target;
    __m256d sa = _mm256_setzero_pd(), sb = _mm256_setzero_pd();
    for (uint32_t i = 0; i < n; i++) {
        const __m128 a = point_floats(source + step * indices[i], stride);
        const __m128 b = point_floats(target + step * indices[i], stride);
        _mm_storeu_ps(staged + 6 * size_t(i), a);
        _mm_storeu_ps(staged + 6 * size_t(i) + 3, b);
        sa = _mm256_add_pd(sa, _mm256_cvtps_pd(a));
        sb = _mm256_add_pd(sb, _mm256_cvtps_pd(b));
    }
    const __m256d count = _mm256_set1_pd(double(n));
    const __m256d ma = _mm256_div_pd(sa, count), mb = _mm256_div_pd(sb, count);
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0;
    for (uint32_t i = 0; i < n; i++) {
        const __m256d ac = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(staged + 6 * size_t(i))), ma);
        const __m256d bc = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(staged + 6 * size_t(i) + 3)), mb);
        add_diagonals(ac, bc, s0, s1, s2);
    }
    store_sums(ma, mb, s0, s1, s2, ca, cb, s);
}

// The lanes of now where go is set, those of old elsewhere.
static inline __m256d keep(__m256d old, __m256d now, __m256d go) { return _mm256_blendv_pd(old, now, go); }

// The Jacobi rotations of 4 G matrices at once, matrix k in lane k % 4 of group k / 4's vector
// of each element (see jacobi): every lane does the scalar form's operations in its order, and a
// lane whose matrix has converged, or would skip the rotation, keeps its elements. The groups'
// chains of divisions and roots run side by side.
template <int G>
static void jacobi_lanes(double (&a)[4 * G][4][4], double (&v)[4 * G][4][4], const bool (&use)[4 * G]) {
    __m256d m[G][4][4], e[G][4][4], live[G];
    for (int g = 0; g < G; g++) {
        const double(&x)[4][4][4] = *reinterpret_cast<const double(*)[4][4][4]>(&a[4 * g]);
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) {
                m[g][r][c] = _mm256_set_pd(x[3][r][c], x[2][r][c], x[1][r][c], x[0][r][c]);
                e[g][r][c] = _mm256_set1_pd(r == c ? 1.0 : 0.0);
            }
        const bool* u = use + 4 * g;
        live[g] = _mm256_castsi256_pd(_mm256_set_epi64x(u[3] ? -1 : 0, u[2] ? -1 : 0, u[1] ? -1 : 0, u[0] ? -1 : 0));
    }
    const __m256d one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0), zero = _mm256_setzero_pd();
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    for (int sweep = 0; sweep < 50; sweep++) {
        int any = 0;
        for (int g = 0; g < G; g++) {
            __m256d off = zero;
            for (int p = 0; p < 3; p++)
                for (int q = p + 1; q < 4; q++) off = _mm256_add_pd(off, _mm256_mul_pd(m[g][p][q], m[g][p][q]));
            live[g] = _mm256_and_pd(live[g], _mm256_cmp_pd(off, _mm256_set1_pd(1e-30), _CMP_NLT_UQ));
            any |= _mm256_movemask_pd(live[g]);
        }
        if (!any) break;
        for (int p = 0; p < 3; p++) {
            for (int q = p + 1; q < 4; q++) {
                for (int g = 0; g < G; g++) {
                    const __m256d apq = m[g][p][q];
                    const __m256d tiny = _mm256_set1_pd(1e-300);
                    const __m256d go =
                        _mm256_and_pd(live[g], _mm256_cmp_pd(_mm256_and_pd(apq, magnitude), tiny, _CMP_NLT_UQ));
                    if (_mm256_movemask_pd(go) == 0) continue;
                    const __m256d theta =
                        _mm256_div_pd(_mm256_sub_pd(m[g][q][q], m[g][p][p]), _mm256_mul_pd(two, apq));
                    const __m256d sign =
                        _mm256_blendv_pd(_mm256_set1_pd(-1.0), one, _mm256_cmp_pd(theta, zero, _CMP_GE_OQ));
                    const __m256d root = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(theta, theta), one));
                    const __m256d t = _mm256_div_pd(sign, _mm256_add_pd(_mm256_and_pd(theta, magnitude), root));
                    const __m256d c = _mm256_div_pd(one, _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(t, t), one)));
                    const __m256d sn = _mm256_mul_pd(t, c);
                    __m256d(&x)[4][4] = m[g];
                    for (int r = 0; r < 4; r++) {
                        if (r == p || r == q) continue;
                        const __m256d arp = x[r][p], arq = x[r][q];
                        const __m256d rp = _mm256_sub_pd(_mm256_mul_pd(c, arp), _mm256_mul_pd(sn, arq));
                        const __m256d rq = _mm256_add_pd(_mm256_mul_pd(sn, arp), _mm256_mul_pd(c, arq));
                        x[r][p] = keep(arp, rp, go), x[p][r] = keep(x[p][r], rp, go);
                        x[r][q] = keep(arq, rq, go), x[q][r] = keep(x[q][r], rq, go);
                    }
                    const __m256d shift = _mm256_mul_pd(t, apq);
                    x[p][p] = keep(x[p][p], _mm256_sub_pd(x[p][p], shift), go);
                    x[q][q] = keep(x[q][q], _mm256_add_pd(x[q][q], shift), go);
                    x[p][q] = keep(x[p][q], zero, go), x[q][p] = keep(x[q][p], zero, go);
                    for (int r = 0; r < 4; r++) {
                        const __m256d vrp = e[g][r][p], vrq = e[g][r][q];
                        e[g][r][p] = keep(vrp, _mm256_sub_pd(_mm256_mul_pd(c, vrp), _mm256_mul_pd(sn, vrq)), go);
                        e[g][r][q] = keep(vrq, _mm256_add_pd(_mm256_mul_pd(sn, vrp), _mm256_mul_pd(c, vrq)), go);
                    }
                }
            }
        }
    }
    for (int g = 0; g < G; g++)
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) {
                alignas(32) double lanes[2][4];
                _mm256_store_pd(lanes[0], m[g][r][c]);
                _mm256_store_pd(lanes[1], e[g][r][c]);
                for (int k = 0; k < 4; k++) a[4 * g + k][r][c] = lanes[0][k], v[4 * g + k][r][c] = lanes[1][k];
            }
}

}  // namespace fit_avx2
SIMD_TARGET_END

#endif
// Whether the fits take the AVX2 forms (the refits' sums, the samples' rotations, the outlier
// ranges); asked of the CPU once (see framegen_solve_wide_fit).
bool fit_lanes = framegen_avx2_at_hand();

// The symmetric matrix of the centred sums s whose eigenvector of the largest eigenvalue is the
// fit's rotation as a quaternion.
static void fit_matrix(const double (&s)[3][3], double (&a)[4][4]) {
    const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2];
    const double syx = s[1][0], syy = s[1][1], syz = s[1][2];
    const double szx = s[2][0], szy = s[2][1], szz = s[2][2];
    const double m[4][4] = {
        {sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
        {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
        {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
        {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz},
    };
    std::memcpy(a, m, sizeof m);
}

// Cyclic Jacobi on K matrices side by side (those of use[k] set): rotate away each off-diagonal
// element in row order until they vanish, the eigenvectors gathered in v. Each matrix takes the
// same steps it would alone; several at once let the chains of divisions and roots of one run
// while another's wait.
template <int K>
static void jacobi(double (&a)[K][4][4], double (&v)[K][4][4], const bool (&use)[K]) {
    bool live[K];
    for (int k = 0; k < K; k++) {
        live[k] = use[k];
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) v[k][r][c] = r == c ? 1.0 : 0.0;
    }
    for (int sweep = 0; sweep < 50; sweep++) {
        bool any = false;
        for (int k = 0; k < K; k++) {
            if (!live[k]) continue;
            double off = 0.0;
            for (int p = 0; p < 3; p++)
                for (int q = p + 1; q < 4; q++) off += a[k][p][q] * a[k][p][q];
            live[k] = !(off < 1e-30);
            any |= live[k];
        }
        if (!any) break;
        for (int p = 0; p < 3; p++) {
            for (int q = p + 1; q < 4; q++) {
                for (int k = 0; k < K; k++) {
                    if (!live[k]) continue;
                    double (&m)[4][4] = a[k];
                    const double apq = m[p][q];
                    if (std::fabs(apq) < 1e-300) continue;
                    const double theta = (m[q][q] - m[p][p]) / (2.0 * apq);
                    const double t =
                        (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                    const double c = 1.0 / std::sqrt(t * t + 1.0);
                    const double sn = t * c;
                    for (int r = 0; r < 4; r++) {
                        if (r == p || r == q) continue;
                        const double arp = m[r][p], arq = m[r][q];
                        m[r][p] = m[p][r] = c * arp - sn * arq;
                        m[r][q] = m[q][r] = sn * arp + c * arq;
                    }
                    m[p][p] -= t * apq;
                    m[q][q] += t * apq;
                    m[p][q] = m[q][p] = 0.0;
                    for (int r = 0; r < 4; r++) {
                        const double vrp = v[k][r][p], vrq = v[k][r][q];
                        v[k][r][p] = c * vrp - sn * vrq;
                        v[k][r][q] = sn * vrp + c * vrq;
                    }
                }
            }
        }
    }
}

// The motion from the diagonalised matrix a, its eigenvectors v and the centroids; 0 when the
// rotation's eigenvector is no direction.
static int fit_motion(const double (&a)[4][4], const double (&v)[4][4], const double ca[3], const double cb[3],
               FramegenRigid* out) {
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

// The rigid fit over the indexed points; the sums are staged in spare where it holds them (the
// same sums either way). Storage the solve has touched already: a new allocation of the size
// would have the system clear its pages on every solve.
static int fit_rigid(const float* source, const float* target, size_t step, size_t stride, const uint32_t* indices,
              uint32_t n, FramegenRigid* out, Spare spare = {nullptr, 0}) {
    if (n < 3) return 0;
    const FitPoints pts{source, target, step, stride};
    double ca[3], cb[3], s[3][3];
#if defined(__SSE2__)
    if (n > 32 && fit_lanes) {
        if (spare.floats && spare.count >= 6 * size_t(n) + 2)
            fit_avx2::centred_sums_staged(pts, indices, n, ca, cb, s, spare.floats);
        else
            fit_avx2::centred_sums(pts, indices, n, ca, cb, s);
    } else
#endif
        centred_sums_scalar(pts, indices, n, ca, cb, s);
    double a[1][4][4], v[1][4][4];
    fit_matrix(s, a[0]);
    jacobi(a, v, {true});
    return fit_motion(a[0], v[0], ca, cb, out);
}

// The fits of kSamples samples of three pairs each at once (those of use[k] set; see jacobi),
// each the same as fit_rigid's of its three alone; ok[k] tells whether fit k is a motion.
constexpr int kSamples = 8;  // as many as the lanes of two groups of fit_avx2::jacobi_lanes
static void fit_samples(const float* source, const float* target, size_t stride, const uint32_t (&slots)[kSamples][3],
                 const bool (&use)[kSamples], FramegenRigid (&out)[kSamples], bool (&ok)[kSamples]) {
    double ca[kSamples][3], cb[kSamples][3], a[kSamples][4][4], v[kSamples][4][4];
    for (int k = 0; k < kSamples; k++) {
        if (!use[k]) {
            std::memset(a[k], 0, sizeof a[k]);  // a lane of its own, unused
            continue;
        }
        double s[3][3];
        centred_sums_scalar(FitPoints{source, target, 1, stride}, slots[k], 3, ca[k], cb[k], s);
        fit_matrix(s, a[k]);
    }
#if defined(__SSE2__)
    if (fit_lanes)
        fit_avx2::jacobi_lanes<kSamples / 4>(a, v, use);
    else
#endif
        jacobi(a, v, use);
    for (int k = 0; k < kSamples; k++) ok[k] = use[k] && fit_motion(a[k], v[k], ca[k], cb[k], &out[k]);
}

// The fit over the indexed pairs of a view.
static int fit_pairs(const Pairs& p, const uint32_t* indices, uint32_t n, FramegenRigid* out, Spare spare = {nullptr, 0}) {
    return fit_rigid(p.a, p.b, 1, p.cap, indices, n, out, spare);
}

// Sampled candidates put off while no candidate has fitted any pair, at most this many: those
// that fit fewer than half of the first kGlance pairs (see fit_view).
constexpr uint32_t kHeld = 16, kGlance = 256;

// The robust fit of one view: deterministic samples of three pairs, the best by inlier count,
// then two refits on the inliers (their sums staged in spare, where it holds them). Returns the
// failure text or nullptr with the motion set.
const char* fit_view(Pairs& p, const FramegenSolverParams& prm, FramegenRigid* motion, uint32_t* inliers,
                     Spare spare) {
    uint32_t best = 0;
    int32_t best_it = INT32_MAX;  // the iteration whose sample gave the best count
    FramegenRigid best_motion{};
    uint32_t s = p.n ^ 0x9E3779B9u;
    uint32_t ordered_at = 0;  // the best count when the outliers were put first
    bool marked = false;      // the pairs' marks are those of the best motion
    bool deep = false;        // the marks' inliers all lie within half their thresholds
    const FloatScreen screen = float_screen(p);  // the same whatever the pairs' order
    OutlierBound bound{};                        // of the motion the pairs were ordered by
    bound.usable = false;
    // The best is the first candidate of the most inliers, whatever order the candidates are
    // counted in: one sampled before the best takes its place with as many inliers, one sampled
    // after it with more.
    auto consider = [&](int32_t it, const FramegenRigid& m) {
        const bool earlier = it < best_it;
        // Until the pairs are first ordered their marks belong to no motion the solve keeps,
        // so a sampled motion's count marks them (counting every pair, as it does anyway
        // while no count is beaten yet): the motion they are then ordered by has marked them.
        const bool marking = ordered_at == 0;
        // Once ordered, a motion that can turn no outlier of the ordering's motion into an
        // inlier cannot fit more pairs than the best (which fits at least that motion's inliers).
        if (!marking && !earlier && no_gain_possible(bound, m)) return;
        const uint32_t beat = earlier && best > 0 ? best - 1 : best;
        const uint32_t count =
            count_inliers(pair_data(p), m, beat, marking ? p.inlier : nullptr, nullptr, &screen, &deep);
        if (count <= beat) return;
        best = count;
        best_it = it;
        best_motion = m;
        // Ordered by the first motion that fits most pairs, again only when a much better
        // one turns up. The ordering marks the pairs by the motion and moves the marks with
        // them, so the first classification of the refinement has them already.
        marked = count > 2 * ordered_at && order_outliers_first(p, m, &screen, marking, &deep);
        if (marked) {
            ordered_at = count;
            bound = outlier_bound(p, m, screen, count);
        }
    };
    // While no candidate fits any pair, one that fits few of the first pairs is put off: counted
    // first it would count every pair (nothing yet to beat); counted once a good one has ordered
    // the pairs, it meets the outliers first and stops early.
    struct Held {
        int32_t it;
        FramegenRigid m;
    } held[kHeld];
    uint32_t held_n = 0;
    auto count_held = [&]() {
        for (uint32_t h = 0; h < held_n; h++) consider(held[h].it, held[h].m);
        held_n = 0;
    };
    if (p.n >= 3) {
        PairData glance = pair_data(p);
        glance.n = kGlance;
        // The samples are drawn and fitted kSamples at a time (see fit_samples): a sample's fit
        // is the same whatever the pairs' order, as a pair's coordinates move with it.
        FramegenRigid fits[kSamples];
        bool fitted[kSamples] = {};
        for (int32_t it = 0; it < prm.iterations; it++) {
            const int sample = it % kSamples;
            if (sample == 0) {
                uint32_t slots[kSamples][3];
                bool use[kSamples] = {};
                for (int j = 0; j < kSamples && j < prm.iterations - it; j++) {
                    uint32_t pick[3];
                    for (int k = 0; k < 3; k++) {
                        s = s * 1664525u + 1013904223u;
                        pick[k] = (s >> 8) % p.n;
                    }
                    use[j] = pick[0] != pick[1] && pick[0] != pick[2] && pick[1] != pick[2];
                    for (int k = 0; k < 3; k++) slots[j][k] = slot_of(p, pick[k]);
                }
                fit_samples(p.a, p.b, p.cap, slots, use, fits, fitted);
            }
            if (!fitted[sample]) continue;
            const FramegenRigid& m = fits[sample];
            if (best == 0 && held_n < kHeld && p.n >= 4 * kGlance &&
                2 * count_inliers(glance, m, 0, nullptr, nullptr, &screen) < kGlance) {
                held[held_n++] = Held{it, m};
                continue;
            }
            consider(it, m);
            if (best > 0) count_held();
        }
        count_held();
    }
    if (best < 3) return kNoConsistentCamera;
    FramegenRigid m = best_motion;
    uint32_t count = 0;
    for (int round = 0; round < 2; round++) {
        bool changed = true;
        // The refit of the marks of the best, where its inliers lie deep within their
        // thresholds, may be shown to mark the pairs the same without counting them.
        if (round == 1 && marked && deep && keeps_marks(bound, screen, m)) changed = false;
        else count = classify(p, m, &screen, round > 0 ? &changed : nullptr, round == 0 && marked);
        if (!changed) {
            // The refit found the inliers it was fitted to: fitted again to them it is the same
            // motion, which marks them again, so it is final as it stands.
            *inliers = count;
            *motion = m;
            return nullptr;
        }
        FramegenRigid refit;
        if (count > 2 && fit_pairs(p, p.idx, count, &refit, spare)) m = refit;
    }
    // The last marks; their list is read no more.
    *inliers = count_inliers(pair_data(p), m, 0, p.inlier, nullptr, &screen);
    *motion = m;
    return nullptr;
}

}  // namespace framegen_solve_detail

using namespace framegen_solve_detail;

int framegen_fit_rigid(const float* source, const float* target, const uint32_t* indices, uint32_t n,
                       FramegenRigid* out) {
    return fit_rigid(source, target, 3, 1, indices, n, out);
}

bool framegen_solve_wide_fit(bool on) { return framegen_choose_wide(fit_lanes, on); }
