/*
 * Moves a triangle's corners so that each edge shifts outward, and expresses the new corners as
 * weights of the old ones. The width comes from the seam setting and the internal scale, and a
 * width of 0 leaves the triangle alone. The weights then rebuild each moved corner's attributes,
 * which extends the original gradients beyond the old edges instead of stretching them.
 */
#include "render/gl/gl_seam_widen.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/env.h"

// The result starts as the unmoved corners with identity weights, so it is usable even when false
// is returned.
bool pgxp_seam_widen(const float* x, const float* y, float width, SeamWidening* out) {
    out->moved = false;
    for (int i = 0; i < 3; i++) {
        out->x[i] = x[i];
        out->y[i] = y[i];
        for (int j = 0; j < 3; j++) out->bary[i][j] = i == j ? 1.0f : 0.0f;
    }
    // Written as a negation so that a NaN width is refused too.
    if (!(width > 0.0f)) return false;
    const float area2 = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (std::fabs(area2) < 1e-4f) return false;
    // Outward unit normal of edge k (from corner k to corner k + 1).
    float nx[3], ny[3];
    for (int k = 0; k < 3; k++) {
        const int a = k, b = (k + 1) % 3;
        const float dx = x[b] - x[a], dy = y[b] - y[a];
        const float len = std::sqrt(dx * dx + dy * dy);
        if (len < 1e-5f) return false;
        // For a counter-clockwise triangle (positive doubled area) the outside is to the right.
        const float s = area2 > 0.0f ? 1.0f : -1.0f;
        // For (0,0), (4,0), (0,4) the doubled area is 16 and edge 0 gets the normal (0,-1).
        nx[k] = s * dy / len;
        ny[k] = -s * dx / len;
    }
    for (int i = 0; i < 3; i++) {
        const int e1 = (i + 2) % 3, e2 = i;   // the edges meeting at corner i
        const float sx = nx[e1] + nx[e2], sy = ny[e1] + ny[e2];
        const float c = 1.0f + nx[e1] * nx[e2] + ny[e1] * ny[e2];
        float mx, my;
        // Dividing by c puts the corner on both shifted edges: normals (-1,0) and (0,-1) give c =
        // 1 and a move of (-width,-width). As a corner sharpens c nears 0 and the move would grow
        // without bound, so below 0.25 it is just width long.
        if (c >= 0.25f) {
            mx = width * sx / c;
            my = width * sy / c;
        } else {
            const float len = std::sqrt(sx * sx + sy * sy);
            mx = len > 0.0f ? width * sx / len : 0.0f;
            my = len > 0.0f ? width * sy / len : 0.0f;
        }
        out->x[i] = x[i] + mx;
        out->y[i] = y[i] + my;
        const float px = out->x[i], py = out->y[i];
        // At width 0.5 the corner (0,0) of that triangle moves to (-0.5,-0.5), with weights 1.25,
        // -0.125 and -0.125.
        const float b0 = ((x[1] - px) * (y[2] - py) - (x[2] - px) * (y[1] - py)) / area2;
        const float b1 = ((x[2] - px) * (y[0] - py) - (x[0] - px) * (y[2] - py)) / area2;
        out->bary[i][0] = b0;
        out->bary[i][1] = b1;
        out->bary[i][2] = 1.0f - b0 - b1;
    }
    out->moved = true;
    return true;
}

void pgxp_seam_reinterpolate(const float* bary, const float* attributes, int stride, int count,
                             const float* q, float* out) {
    float den = 1.0f;
    if (q) den = bary[0] * q[0] + bary[1] * q[1] + bary[2] * q[2];
    // Weights outside the triangle can be negative and bring the denominator to zero or below;
    // interpolation is then linear.
    const bool persp = q && den > 1e-12f;
    for (int c = 0; c < count; c++) {
        float sum = 0.0f;
        for (int j = 0; j < 3; j++) sum += bary[j] * (persp ? q[j] : 1.0f) * attributes[j * stride + c];
        out[c] = persp ? sum / den : sum;
    }
}

float pgxp_seam_width(int seam, int internal_scale) {
    if (internal_scale < 2) return 0.0f;
    if (seam == 2) return 0.5f;
    if (seam != 1) return 0.0f;
    // The variable is read once, on the first call to get here. Unset, non-numeric or NaN text
    // gives 1 and a negative number 0; 1 at scale 4 yields 0.25.
    static const float px = [] {
        const std::string v = env_string("PSX_PGXP_SEAM_PX", "");
        char* end = nullptr;
        const float f = std::strtof(v.c_str(), &end);
        if (v.empty() || end == v.c_str() || std::isnan(f)) return 1.0f;
        return f < 0.0f ? 0.0f : f;
    }();
    return px / float(internal_scale);
}
