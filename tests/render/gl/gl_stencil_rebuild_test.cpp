// The wide-surface stencil rebuild: whole surfaces at 1x, pending rectangles above 1x, and the
// whole surface again above 1x when PSX_GL_WIDE_STENCIL_FULL is on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "render/gl_testlib.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_stencil_rebuild.h"
#include "render/gl/gl_wide.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/backend.h"

namespace {

// The surface's colour alpha set over its whole area while its stencil stays 0, as a draw that
// left the stencil behind would.
void alpha_without_stencil(GLuint fbo) {
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

int stencil_at(GLuint fbo, int x, int y) {
    uint8_t v = 9;
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &v);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return v & 1;
}

TEST(GlStencilRebuild, WholeAt1xPendingAboveAndWholeAgainWhenFull) {
    if (gl_test_window() == nullptr) GTEST_SKIP() << "no video";
    struct Case {
        int scale;
        const char* full;
        bool pending;
        int want;   // stencil bit 0 at a point outside any pending rectangle, then inside
        int want_pending;
    };
    static const Case cases[] = {
        {1, nullptr, false, 1, 1},   // 1x: the whole surface
        {2, nullptr, false, 0, 0},   // above 1x nothing pending: nothing stamped
        {2, nullptr, true, 0, 1},    // only the pending rectangle
        {2, "1", false, 1, 1},       // full: the whole surface
    };
    for (const Case& c : cases) {
        if (c.full)
            setenv("PSX_GL_WIDE_STENCIL_FULL", c.full, 1);
        else
            unsetenv("PSX_GL_WIDE_STENCIL_FULL");
        gl_wide_power_on();
        std::vector<uint16_t> vram;
        const RenderBackendOps* ops = gl_test_backend(vram, c.scale);
        ASSERT_NE(ops, nullptr);
        set_wide_fast(0);
        ops->set_wide_mode(428, 54);
        ops->add_wide_surface(0);
        const int cur = gl_state.wide_current;
        ASSERT_GE(cur, 0);
        const GLuint fbo = gl_state.wide_slots[cur].fbo;
        gl_wide_stencil_rebuild();   // the start state counts as current
        alpha_without_stencil(fbo);
        gl_state.wide_pending[cur] = c.pending ? GlStencilRect{10, 20, 10, 20} : GlStencilRect{};
        gl_wide_stencil_mark_stale();
        gl_wide_stencil_rebuild();
        const int S = c.scale;
        EXPECT_EQ(stencil_at(fbo, 300 * S, 300 * S), c.want) << c.scale << (c.full ? " full" : "");
        EXPECT_EQ(stencil_at(fbo, 15 * S, 15 * S), c.want_pending) << c.scale << (c.full ? " full" : "");
        EXPECT_TRUE(gl_wide_stencils_current());
        const GlStencilRect& p = gl_state.wide_pending[cur];
        EXPECT_FALSE(p.x0 < p.x1 && p.y0 < p.y1) << "nothing left pending";
        gl_test_backend_end();
    }
    unsetenv("PSX_GL_WIDE_STENCIL_FULL");
    gl_wide_power_on();
}

}  // namespace
