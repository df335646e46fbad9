// Head-set eye poses turned into render-pass view records: the rotation of a pose quaternion,
// the pose of one eye relative to another, and the full view (rotation, translation and
// projection) a stereo eye pass loads. Axes follow the head set (y up, z towards the viewer);
// the geometry engine's have y and z the other way, hence S = diag(1, -1, -1) around each product.
#pragma once
#include <cstdint>

#include "render/passes/render_pass_run.h"

struct XrPose {
    double x, y, z, w;   // orientation quaternion
};

// Row-major rotation of a quaternion; false when a component is not finite or the squared norm
// lies outside 0.5..1.5.
bool xr_pose_matrix(const XrPose& q, double* m);
// Pose of A seen from B: matrix = S (RB^T RA) S, translation = S (RB^T (pa - pb)) x scale (each
// at most 65,536 in magnitude). False when a check fails.
bool xr_eye_relative_pose(const XrPose& a, const double* pa, const XrPose& b, const double* pb, double scale,
                          double* matrix, double* translation);
// fov: left, right, up, down in radians. 1 with the record filled, 0 when a check fails.
int32_t xr_eye_pass_view(const XrPose& a, const double* pa, const XrPose& b, const double* pb, const double* fov,
                         double scale, uint32_t width, uint32_t height, PassViewRecord* out);
