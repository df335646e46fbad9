/*
 * Turns head-set quaternions and eye positions into relative rotations, translations and
 * fixed-point view records. xr_eye_relative_pose and xr_eye_pass_view both check their input,
 * build two rotations with xr_pose_matrix and combine them through rbt_times and rbt_vector. They
 * work in opposite directions: the first expresses A in B's frame, the second B in A's. No state
 * is kept between calls.
 */
#include "render/placeholders/xr_view.h"

#include <cmath>

namespace {

constexpr double S[3] = {1, -1, -1};

bool finite3(const double* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// S (RB^T x M) S for a matrix M, and S (RB^T x v) for a vector.
void rbt_times(const double* rb, const double* m, double* out) {
    // Indexing rb as 3 * k + i reads it by columns, which applies the transpose, the inverse of a
    // rotation. The sign product negates entries that mix x with y or z and leaves the others
    // alone.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += rb[3 * k + i] * m[3 * k + j];
            out[3 * i + j] = S[i] * s * S[j];
        }
}

void rbt_vector(const double* rb, const double* v, double* out) {
    for (int i = 0; i < 3; ++i) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += rb[3 * k + i] * v[k];
        out[i] = S[i] * s;
    }
}

bool scale_ok(double scale) { return std::isfinite(scale) && scale >= 1 && scale <= 65536; }

}  // namespace

bool xr_pose_matrix(const XrPose& q, double* m) {
    // Checked before the norm, because a NaN would make both range comparisons below false and
    // slip through.
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) return false;
    const double n2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // A moderately scaled quaternion is accepted and normalised: (0, 0, 0, 1.2) has squared norm
    // 1.44 and gives the identity.
    if (n2 < 0.5 || n2 > 1.5) return false;
    const double n = std::sqrt(n2), x = q.x / n, y = q.y / n, z = q.z / n, w = q.w / n;
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - y * w),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    for (int i = 0; i < 9; ++i) m[i] = r[i];
    return true;
}

bool xr_eye_relative_pose(const XrPose& a, const double* pa, const XrPose& b, const double* pb, double scale,
                          double* matrix, double* translation) {
    double ra[9], rb[9];
    if (!scale_ok(scale) || !finite3(pa) || !finite3(pb) || !xr_pose_matrix(a, ra) || !xr_pose_matrix(b, rb))
        return false;
    const double d[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
    rbt_times(rb, ra, matrix);
    rbt_vector(rb, d, translation);
    for (int i = 0; i < 3; ++i) {
        translation[i] *= scale;
        // Both outputs are already written here, so their contents count only after a true return.
        if (std::fabs(translation[i]) > 65536) return false;
    }
    return true;
}

int32_t xr_eye_pass_view(const XrPose& a, const double* pa, const XrPose& b, const double* pb, const double* fov,
                         double scale, uint32_t width, uint32_t height, PassViewRecord* out) {
    if (width < 1 || width > 1024 || height < 1 || height > 512 || !scale_ok(scale) || !finite3(pa) || !finite3(pb))
        return 0;
    // The bound sits just under a quarter turn (about 1.5708), which keeps every tangent finite.
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(fov[i]) || std::fabs(fov[i]) >= 1.56) return 0;
    const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
    // Keeps the divisors of the projection scales positive and away from zero.
    if (!(tr - tl > 0.05) || !(tu - td > 0.05)) return 0;
    double ra[9], rb[9];
    if (!xr_pose_matrix(a, ra) || !xr_pose_matrix(b, rb)) return 0;
    double rot[9], t[3];
    // Subtracted the other way round from xr_eye_relative_pose, since A is the reference frame
    // here.
    const double d[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    rbt_times(ra, rb, rot);
    rbt_vector(ra, d, t);
    // Filled locally and copied out at the end, so a failed check leaves *out untouched.
    PassViewRecord r{};
    r.size = 76;
    for (int i = 0; i < 9; ++i) r.rotation[i] = int32_t(std::lround(rot[i] * 4096));
    for (int i = 0; i < 3; ++i) {
        const double v = std::round(t[i] * scale);
        if (std::fabs(v) > 65536) return 0;
        r.translation[i] = int32_t(v);
    }
    const double w = width, h = height;
    const double sx = w / (tr - tl), sy = h / (tu - td);
    // With width 320, tl -1.5 and tr 0.5, sx is 160 and ox is 240 - 160 = 80; a symmetric field
    // gives 0.
    const double ox = -tl * sx - w / 2, oy = tu * sy - h / 2;
    const double proj[4] = {sx, sy, ox, oy};
    int32_t* slots[4] = {&r.proj_scale_x, &r.proj_scale_y, &r.proj_offset_x, &r.proj_offset_y};
    for (int i = 0; i < 4; ++i) {
        // 32767 * 65536 still fits a signed 32-bit integer, so the conversion cannot overflow.
        if (std::fabs(proj[i]) > 32767) return 0;
        *slots[i] = int32_t(std::lround(proj[i] * 65536));
    }
    r.enable = 1;
    r.flags = 0;
    *out = r;
    return 1;
}
