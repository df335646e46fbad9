// What the GPU and the save states ask of the renderer: with no renderer attached every question
// gets the answer of a renderer that is not up; attached, the renderer's own answers, and the VRAM
// image bound before it came still reaches texture replacement.
#include "render/render_queries.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/textures/texpack_session.h"
#include "runtime/savestate/hd_residency.h"

namespace {

struct Detached {
    Detached() {
        render_queries_reset();
        hd_residency_reset();
        gl_seam_reset();
    }
    ~Detached() {
        gl_seam_reset();
        render_queries_install();   // as start-up leaves it
    }
};

TEST(RenderQueries, WithoutARendererEachQuestionGetsTheAnswerOfOneThatIsNotUp) {
    Detached d;
    EXPECT_EQ(render_queries.gl_backend_ready(), 0);
    EXPECT_EQ(render_queries.framegen_is_enabled(), 0);
    EXPECT_EQ(render_queries.select_texture_bank(0), 1) << "deselecting always works";
    EXPECT_EQ(render_queries.select_texture_bank(7), 0);
    EXPECT_EQ(render_queries.select_texture_bank(0x10000), 1) << "only the low 16 bits name a bank";
    // Primitive preparation's test answers still hold.
    EXPECT_EQ(render_queries.gl_wants_precise_depth(), 0);
    gl_seam.wants_precise_depth = 1;
    gl_seam.native_wide = 1;
    EXPECT_EQ(render_queries.gl_wants_precise_depth(), 1);
    EXPECT_EQ(render_queries.gl_native_wide_active(), 1);
    static int taken = 0;
    gl_seam.projected_oversize = [](const ProjectedVertex*, int, int, int, int, int, int) { ++taken; };
    const ProjectedVertex v[3] = {};
    render_queries.projected_oversize(v, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(taken, 1);
    // No pack: nothing to save, nothing restored.
    uint8_t* blob = reinterpret_cast<uint8_t*>(&taken);
    size_t len = 99;
    EXPECT_EQ(hd_residency.save_tracking(&blob, &len), 0);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(len, 0u);
    const uint8_t data[16] = {};
    EXPECT_EQ(hd_residency.load_tracking(data, sizeof data), 0);
}

TEST(RenderQueries, AttachedTheVramImageBoundBeforeReachesTextureReplacement) {
    Detached d;
    std::vector<uint16_t> vram(1024 * 512);
    texpack_bind_vram(nullptr);
    render_queries.texpack_bind_vram(vram.data());   // the renderer initialises before it is attached
    EXPECT_EQ(g_texpack_vram, nullptr);
    render_queries_install();
    EXPECT_EQ(g_texpack_vram, vram.data());
    std::vector<uint16_t> other(1024 * 512);
    render_queries.texpack_bind_vram(other.data());
    EXPECT_EQ(g_texpack_vram, other.data()) << "attached, a new image goes straight through";
    render_queries_install();
    EXPECT_EQ(g_texpack_vram, other.data()) << "installing again hands over no stale image";
    texpack_bind_vram(nullptr);
}

}  // namespace
