// Fixed-point matrix interpolation in the geometry engine's format: a rotation of nine signed
// 16-bit elements in 4.12 (4,096 = 1.0), row-major, and a translation of three signed 32-bit
// elements. Rotations move by quaternion slerp, translations linearly; every result is rounded
// to nearest with halves away from zero.
#pragma once
#include <cstdint>

struct GteMatrix {
    int16_t m[9];   // 4.12, row-major
    int32_t t[3];
};

struct GteQuat {
    double w, x, y, z;
};

// 1 when every row is within 163.84 of unit length and every pair of rows is near orthogonal.
int32_t gte_matrix_is_rotation(const int16_t* rotation);
// Copies both rotations; a copy with a negative determinant (64-bit arithmetic) gets its third row
// negated. Returns how many copies were negated (0, 1 or 2).
int32_t gte_matrix_unreflect(const int16_t* a, const int16_t* b, int16_t* out_a, int16_t* out_b);
int64_t gte_matrix_determinant(const int16_t* rotation);
GteQuat gte_matrix_to_quat(const int16_t* rotation);
// 1 when interpolated into out; 0 when it gave up and out is b.
int32_t gte_slerp(const int16_t* a, const int16_t* b, double t, double max_angle, int16_t* out);
// Rotation by gte_slerp; translation linear when the rotation interpolated, else b's.
int32_t gte_matrix_interpolate(const GteMatrix& a, const GteMatrix& b, double t, double max_angle, GteMatrix* out);
// Rounding to nearest, halves away from zero, clamped to the 32-bit range.
int32_t gte_round_i32(double v);
