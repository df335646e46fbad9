// Choosing the active renderer backend, and the small OpenGL queries beside it.
#include <gtest/gtest.h>

#include <string>

#include "render/backend_select.h"
#include "render/gl/gl_backend.h"
#include "runtime/gpu/soft_raster_state.h"

namespace {

struct SelectCase {
    int type;
    const char* printed;
};

// Four requests end on the software operations with active type 0, but only type 2 prints a
// message. SampleModePack's last check, that vk_backend_ops() is null, is the matching condition
// for that case.
TEST(BackendSelect, UnavailableBackendsFallBackToSoftware) {
    const SelectCase cases[] = {
        {2, "tanvelisk: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n"},
        {5, ""},
        {0, ""},
        {-1, ""},
    };
    for (const SelectCase& c : cases) {
        // Neither starting value is an expected result, so a case passes only if renderer_select
        // writes both globals, not if it leaves them as the previous case did.
        g_render_ops = nullptr;
        g_render_type = 3;
        testing::internal::CaptureStdout();
        renderer_select(c.type);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << "type " << c.type;
        EXPECT_EQ(g_render_ops, &soft_backend_ops) << "type " << c.type;
        EXPECT_EQ(renderer_active_type(), 0) << "type " << c.type;
    }
}

TEST(BackendSelect, OpenGlSelectsItsDirectInstance) {
    g_render_ops = nullptr;
    g_render_type = 0;
    testing::internal::CaptureStdout();
    renderer_select(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tanvelisk: renderer = opengl (opengl)\n");
    EXPECT_EQ(g_render_ops, gl_backend_ops());
    EXPECT_EQ(renderer_active_type(), 1);
    // Without the render thread the refresh keeps the direct instance.
    renderer_refresh_gl_ops();
    EXPECT_EQ(g_render_ops, gl_backend_ops());
    // Selecting software again must replace the OpenGL operations, and it also leaves the shared
    // globals on software.
    renderer_select(0);
    EXPECT_EQ(g_render_ops, &soft_backend_ops);
}

// The refresh may touch the operations only while OpenGL is active; otherwise software would be
// replaced behind the caller's back.
TEST(BackendSelect, RefreshWithSoftwareActiveChangesNothing) {
    renderer_select(0);
    renderer_refresh_gl_ops();
    EXPECT_EQ(g_render_ops, &soft_backend_ops);
    EXPECT_EQ(renderer_active_type(), 0);
}

// The low 32 bits of packed carry the kind and bit 32 is set when the override does not apply.
// Kind -1 must therefore give 0xFFFFFFFF without sign extension, which would set bit 32 as well.
struct PackCase {
    int kind, check_mask, override_applies;
    uint64_t packed;
};

TEST(BackendSelect, SampleModePack) {
    const PackCase cases[] = {
        {-1, 1, 1, 0xFFFFFFFFull},
        {1, 1, 1, 1},
        {1, 0, 1, 4},               // without check-mask only kind 2 is kept
        {2, 0, 1, 2},
        {3, 0, 0, 4 | 1ull << 32},  // the override does not apply: bit 32
        {0, 1, 0, 0 | 1ull << 32},
    };
    for (const PackCase& c : cases)
        EXPECT_EQ(gl_sample_mode_pack(c.kind, c.check_mask, c.override_applies), c.packed)
            << c.kind << "," << c.check_mask << "," << c.override_applies;
    EXPECT_STREQ(gl_textured_batching_name(), "LLE");
    EXPECT_EQ(vk_backend_ops(), nullptr);
}

}  // namespace
