// Seam widening of precise triangles: the edges are pushed outward by a fraction of a pixel so
// that neighbouring PGXP triangles leave no gaps at raised internal scales, and the attributes of
// moved corners are interpolated anew at their new positions.
#pragma once

struct SeamWidening {
    float x[3], y[3];     // the moved corners
    float bary[3][3];     // per corner, its weights with respect to the triangle before widening
    bool moved;
};

// false (nothing moved) when width <= 0, the doubled area is below 1e-4 in magnitude or an edge is
// shorter than 1e-5.
bool pgxp_seam_widen(const float* x, const float* y, float width, SeamWidening* out);
// out[c] = sum_j bary[j] a_j for count components of stride floats; with perspective weights q:
// sum_j bary[j] q_j a_j / sum_j bary[j] q_j when that denominator exceeds 1e-12.
void pgxp_seam_reinterpolate(const float* bary, const float* attributes, int stride, int count,
                             const float* q, float* out);
// The widening of the seam setting: 2: 0.5 at internal scale 2 or more; 1: PSX_PGXP_SEAM_PX
// (default 1.0) divided by the internal scale from 2 up; else none.
float pgxp_seam_width(int seam, int internal_scale);
