/*
 * Two matrices are blended either as rotations, through unit quaternions, or element by element
 * when one of them fails the rotation test. gte_slerp makes that choice and also decides when two
 * poses are too far apart, in which case the newer matrix is handed back unchanged.
 * gte_matrix_interpolate adds the translation and follows the same verdict, so both halves of a
 * pose move or jump together.
 */
#include "render/present/gte_matrix_interp.h"

#include <algorithm>
#include <cmath>

namespace {

int16_t round_element(double v) {
    // Clamping keeps the value inside the 16-bit range before the narrowing cast: 8.0 in 4.12 is
    // 32768 and becomes 32767.
    const double c = std::clamp(v, -32768.0, 32767.0);
    return int16_t(std::clamp(std::round(c), -32768.0, 32767.0));
}

void negate_third_row(int16_t* m) {
    // Negating -32768 gives 32768, which does not fit in 16 bits, so it is capped at 32767.
    for (int i = 6; i < 9; ++i) m[i] = int16_t(std::min(32767, -int32_t(m[i])));
}

// The rotation matrix of q (not renormalised), in 4.12.
void quat_to_matrix(const GteQuat& q, int16_t* out) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - y * w),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    for (int i = 0; i < 9; ++i) out[i] = round_element(r[i] * 4096.0);
}

}  // namespace

int32_t gte_round_i32(double v) {
    // NaN is the one value unequal to itself. It becomes 0 here because the clamp would not remove
    // it and converting it to an integer is undefined.
    if (!(v == v)) return 0;
    return int32_t(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

int32_t gte_matrix_is_rotation(const int16_t* m) {
    double len[3];
    for (int r = 0; r < 3; ++r) {
        const double a = m[3 * r], b = m[3 * r + 1], c = m[3 * r + 2];
        len[r] = std::sqrt(a * a + b * b + c * c);
        // The tolerance is 4% of 4096, so row lengths from 3932.16 to 4259.84 pass.
        if (std::fabs(len[r] - 4096.0) > 163.84) return 0;
    }
    for (int r = 0; r < 3; ++r)
        for (int s = r + 1; s < 3; ++s) {
            const double dot = double(m[3 * r]) * m[3 * s] + double(m[3 * r + 1]) * m[3 * s + 1] +
                               double(m[3 * r + 2]) * m[3 * s + 2];
            // The same 4% applied to the product of two unit rows: 4096 * 4096 * 0.04 = 671088.64,
            // about 2.3 degrees away from a right angle.
            if (std::fabs(dot) > 671088.64) return 0;
        }
    return 1;
}

int64_t gte_matrix_determinant(const int16_t* m) {
    const int64_t a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

int32_t gte_matrix_unreflect(const int16_t* a, const int16_t* b, int16_t* out_a, int16_t* out_b) {
    int32_t n = 0;
    std::copy(a, a + 9, out_a);
    std::copy(b, b + 9, out_b);
    if (gte_matrix_determinant(out_a) < 0) negate_third_row(out_a), ++n;
    if (gte_matrix_determinant(out_b) < 0) negate_third_row(out_b), ++n;
    return n;
}

GteQuat gte_matrix_to_quat(const int16_t* rotation) {
    double m[9];
    for (int i = 0; i < 9; ++i) m[i] = rotation[i] / 4096.0;
    const double trace = m[0] + m[4] + m[8];
    GteQuat q{};
    // The branch is chosen so that the divisor s stays well away from zero. The identity has trace
    // 3, so s = 4 and w = 1; a half turn about x has trace -1 and takes the m[0] branch, giving x
    // = 1.
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2.0;
        q = {0.25 * s, (m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s};
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2.0;
        q = {(m[7] - m[5]) / s, 0.25 * s, (m[1] + m[3]) / s, (m[2] + m[6]) / s};
    } else if (m[4] > m[8]) {
        const double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2.0;
        q = {(m[2] - m[6]) / s, (m[1] + m[3]) / s, 0.25 * s, (m[5] + m[7]) / s};
    } else {
        const double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2.0;
        q = {(m[3] - m[1]) / s, (m[2] + m[6]) / s, (m[5] + m[7]) / s, 0.25 * s};
    }
    // The input is only nearly orthogonal, so the quaternion is brought to unit length before dot
    // products and acos rely on it.
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n > 0) q = {q.w / n, q.x / n, q.y / n, q.z / n};
    return q;
}

int32_t gte_slerp(const int16_t* a, const int16_t* b, double t, double max_angle, int16_t* out) {
    const auto give_up = [&]() {
        std::copy(b, b + 9, out);
        return 0;
    };
    if (gte_matrix_is_rotation(a) && gte_matrix_is_rotation(b)) {
        int16_t ua[9], ub[9];
        const int32_t n = gte_matrix_unreflect(a, b, ua, ub);
        // Exactly one mirrored matrix means no rotation leads from one to the other, so b is
        // returned as it is.
        if (n == 1) return give_up();
        const GteQuat q1 = gte_matrix_to_quat(ua);
        GteQuat q2 = gte_matrix_to_quat(ub);
        const double d = q1.w * q2.w + q1.x * q2.x + q1.y * q2.y + q1.z * q2.z;
        // q and -q are the same rotation, hence the absolute value. theta is half the turn between
        // the poses: for 90 degrees d is 0.7071, theta is 45 degrees, and the limit is compared
        // with 2 * theta.
        const double theta = std::acos(std::min(std::fabs(d), 1.0));
        const double limit = max_angle > 0 ? max_angle : M_PI;
        if (2 * theta > limit) return give_up();
        // Flipping q2 makes the blend take the shorter way round.
        if (d < 0) q2 = {-q2.w, -q2.x, -q2.y, -q2.z};
        double w1 = 1 - t, w2 = t;
        // For nearly equal poses sin(theta) approaches zero and the division would break down, so
        // the linear weights stay.
        if (theta > 1e-6) {
            w1 = std::sin((1 - t) * theta) / std::sin(theta);
            w2 = std::sin(t * theta) / std::sin(theta);
        }
        const GteQuat q{w1 * q1.w + w2 * q2.w, w1 * q1.x + w2 * q2.x, w1 * q1.y + w2 * q2.y, w1 * q1.z + w2 * q2.z};
        quat_to_matrix(q, out);
        // Both inputs lost their reflection in gte_matrix_unreflect, so the result gets it back.
        if (n == 2) negate_third_row(out);
        return 1;
    }
    // Reached when either matrix is not a rotation, for example a scaled one. A change of more
    // than 1.0 (4096) in one element counts as a jump.
    for (int i = 0; i < 9; ++i)
        if (std::abs(int32_t(b[i]) - int32_t(a[i])) > 4096) return give_up();
    int16_t r[9];
    for (int i = 0; i < 9; ++i) r[i] = round_element((double(b[i]) - a[i]) * t + a[i]);
    std::copy(r, r + 9, out);
    return 1;
}

int32_t gte_matrix_interpolate(const GteMatrix& a, const GteMatrix& b, double t, double max_angle, GteMatrix* out) {
    // The result is built in a local, so out may be the same object as a or b.
    GteMatrix r{};
    const int32_t ok = gte_slerp(a.m, b.m, t, max_angle, r.m);
    for (int i = 0; i < 3; ++i)
        r.t[i] = ok ? gte_round_i32((double(b.t[i]) - a.t[i]) * t + a.t[i]) : b.t[i];
    *out = r;
    return ok;
}
