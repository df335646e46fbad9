/*
 * Picks the triangles that are depth tested and decides when the depth buffer is cleared. A caller
 * asks for a triangle's mode, runs the epoch check before adding a mode 1 triangle, and the flush
 * later wraps its draw in the setup and finish calls. Ending an epoch just marks the shared record
 * invalid; the clear waits for the next check, which draws it as a mode 2 batch through the
 * untextured flush. The triangle log is independent of this and can be switched while the program
 * runs.
 */
#include "render/gl/gl_depth_epoch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/env.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"

GlDepthEpoch gl_depth{};

namespace {

float env_float(const char* name, float fallback) {
    // Text after a leading number is ignored, so "0.5x" gives 0.5; text that does not start with a
    // number gives the fallback.
    const std::string v = env_string(name, "");
    if (v.empty()) return fallback;
    char* end = nullptr;
    const float f = std::strtof(v.c_str(), &end);
    return end == v.c_str() ? fallback : f;
}

struct TriLog {
    bool read = false;
    std::string path, on_path;
    std::FILE* file = nullptr;
};
TriLog tri_log;

// The open log while its "%s.on" file exists; closed when that file disappears.
std::FILE* tri_log_file() {
    if (!tri_log.read) {
        tri_log.read = true;
        tri_log.path = env_string("PSX_PGXP_TRI_LOG", "");
        if (!tri_log.path.empty()) tri_log.on_path = tri_log.path + ".on";
    }
    if (tri_log.path.empty()) return nullptr;
    std::error_code ec;
    if (!std::filesystem::exists(tri_log.on_path, ec)) {
        if (tri_log.file) std::fclose(tri_log.file);
        tri_log.file = nullptr;
        return nullptr;
    }
    // Append mode keeps the earlier lines when the marker file is removed and created again.
    if (!tri_log.file) tri_log.file = std::fopen(tri_log.path.c_str(), "a");
    return tri_log.file;
}

void add_depth_clear_triangles() {
    GlUntexturedBatch& b = gl_untextured;
    const GlDrawState& d = gl_draw;
    // The area bounds are inclusive, hence the extra 1 on the right and bottom. With an area of
    // 0..319 the quad runs from x = -1024 to 1344, 1024 beyond each side.
    const float x0 = float(d.area_x0 - 1024), x1 = float(d.area_x1 + 1025);
    const float y0 = float(d.area_y0), y1 = float(d.area_y1 + 1);
    const float xs[6] = {x0, x1, x0, x1, x0, x1}, ys[6] = {y0, y0, y1, y0, y1, y1};
    for (int i = 0; i < 6; i++) b.v[i] = GeoVertex{xs[i], ys[i], 0.0f, 0.0f, 0.0f, -1.0f};
    b.count = 6;
    b.records = 0;
    b.lines = false;
    b.blend = -1;
    b.set_mask = d.set_mask;
    b.wide_class = 0;
    b.depth_mode = 2;
    b.is_3d = false;
}

}  // namespace

void gl_depth_reset() { gl_depth = GlDepthEpoch{}; }

float gl_depth_near() {
    static const float near = env_float("PSX_PGXP_DEPTH_NEAR", 1024.0f);
    return near;
}

float gl_depth_tolerance() {
    static const float tol = [] {
        const float t = env_float("PSX_PGXP_DEPTH_TOL", 0.02f);
        return t < 0.0f ? 0.0f : t > 0.5f ? 0.5f : t;
    }();
    return tol;
}

int gl_triangle_depth_mode(int blend) {
    const GlDrawState& d = gl_draw;
    if (blend != -1 || !d.pgxp_depth || !d.precise_xy_on || !d.aux_valid) return 0;
    // The nearest vertex decides: one depth below the near threshold is enough to leave the whole
    // triangle untested.
    float m = d.sz[0];
    if (d.sz[1] < m) m = d.sz[1];
    if (d.sz[2] < m) m = d.sz[2];
    return m >= gl_depth_near() ? 1 : 0;
}

void gl_depth_epoch_check(const float sz[3]) {
    GlDepthEpoch& e = gl_depth;
    const float a = (sz[0] + sz[1] + sz[2]) * 0.33333334f;
    const float threshold = gl_draw.pgxp_depth_threshold;
    // Just a rise counts as a jump. With a threshold of 500, going from an average of 1000 to 1500
    // clears, while going from 1500 to 1000 only updates the average. A threshold of 0 turns jumps
    // off.
    if (e.used && threshold > 0.0f && a - e.last_average >= threshold) {
        e.last_average = a;
        e.reason = DEPTH_JUMP;
    } else {
        e.last_average = a;
        if (e.valid) {
            e.used = true;
            e.tested++;
            return;
        }
    }
    e.valid = true;
    // Both batches must be drawn first: they belong to the old depth contents, and the clear quad
    // overwrites the untextured batch from vertex 0. The flush after it draws the quad alone,
    // before the caller adds its triangle.
    gl_flush_untextured_at(SITE_DEPTH_CLEAR);
    gl_flush_textured_at(SITE_DEPTH_CLEAR);
    add_depth_clear_triangles();
    gl_flush_untextured_at(SITE_DEPTH_CLEAR);
    e.clears++;
    if (e.reason >= 0 && e.reason < 5) e.clears_by[e.reason]++;
    gl_tri_log_clear();
    e.used = true;
    e.tested++;
}

void gl_depth_epoch_end(int reason) {
    // Until a first check has run there is no depth to discard, so the stored reason stays as it
    // was.
    if (!gl_depth.used) return;
    gl_depth.valid = false;
    gl_depth.reason = reason;
}

void gl_depth_setup(int mode, GLint zbias_location) {
    if (mode == 1) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_FALSE);
        gl_fn.Uniform1f(zbias_location, gl_depth_tolerance());
    } else if (mode == 2) {
        glEnable(GL_DEPTH_TEST);
        // GL writes depth only while the depth test is enabled, so the clear quad keeps the test
        // on and lets every fragment pass.
        glDepthFunc(GL_ALWAYS);
        glDepthMask(GL_TRUE);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    }
}

void gl_depth_finish(int mode, GLint zbias_location, void (*draw)(void*), void* ctx) {
    if (mode == 1) {
        // The main draw tested with the tolerance but wrote no depth. The same geometry is now
        // drawn again without the bias and with colour off, so the exact depths are stored.
        // Stencil and blending are switched off for this pass and restored to what they were.
        gl_fn.Uniform1f(zbias_location, 0.0f);
        const bool stencil = glIsEnabled(GL_STENCIL_TEST), blend = glIsEnabled(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_TRUE);
        draw(ctx);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil) glEnable(GL_STENCIL_TEST);
        if (blend) glEnable(GL_BLEND);
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
    } else if (mode == 2) {
        glDisable(GL_DEPTH_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
}

void gl_tri_log(char letter, int depth_mode, int blend, int valid, const float* x, const float* y,
                const float* z) {
    std::FILE* f = tri_log_file();
    if (!f) return;
    const GlDrawState& d = gl_draw;
    std::fprintf(f, "%c %d %d %d", letter, depth_mode, blend, valid);
    for (int i = 0; i < 3; i++) std::fprintf(f, " %.3f %.3f %.1f", x[i], y[i], z ? z[i] : 0.0f);
    std::fprintf(f, " area %d %d %d %d\n", d.area_x0, d.area_y0, d.area_x1, d.area_y1);
}

void gl_tri_log_clear() {
    if (std::FILE* f = tri_log_file()) std::fputs("C\n", f);
}
