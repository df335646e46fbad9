// OpenGL context creation and shutdown on a hidden offscreen window, the entry-point table, and
// the choice of the internal scale within the GPU limit and the memory budget.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "render/gl_testlib.h"
#include "platform/sdl_gl.h"
#include "render/backend_select.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_context.h"
#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "runtime/gpu/soft_raster_state.h"

namespace {

// Checks GL context creation, fallback and shutdown on a hidden window, plus the scale and
// environment arithmetic that needs no context. The context tests create, compare the printed
// messages with the resulting gl_state and active renderer, then shut down so the next creation
// starts fresh. The scale tests go through settle(), or call the choosing and parsing functions
// directly. All of them share the global gl_state, and some also change the entry-point resolver
// or the process environment, so each test has to put back what it changed.
constexpr uint64_t MiB = 1ull << 20;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". The allocation messages looked for here cannot overlap, so one hit means one
// message.
int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) n++;
    return n;
}

// The whole sequence runs twice because the second round only passes if shutdown released or reset
// everything that creation depends on.
TEST(GlContext, CreatesOnHiddenWindowAndAgainAfterShutdown) {
    ASSERT_NE(gl_test_window(), nullptr);
    for (int round = 0; round < 2; round++) {
        std::string out;
        ASSERT_EQ(gl_test_create(&out), 1) << out;
        EXPECT_TRUE(contains(out, "tanvelisk: OpenGL context created (")) << out;
        EXPECT_TRUE(contains(out, "tanvelisk: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, "
                                  "texture window, GPU copy/upload)\n"))
            << out;
        EXPECT_TRUE(contains(out, "tanvelisk: GL textured batching = LLE\n")) << out;
        EXPECT_EQ(renderer_active_type(), 1);
        EXPECT_EQ(g_render_ops, gl_backend_ops());
        EXPECT_STREQ(g_render_ops->name, "opengl");
        EXPECT_TRUE(gl_context_exists());
        EXPECT_TRUE(gl_state.gl_ready);
        EXPECT_EQ(gl_backend_ready(), 1);
        EXPECT_NE(gl_state.hr_fbo, 0u);
        EXPECT_NE(gl_state.vram_u16_fbo, 0u);
        EXPECT_EQ(gl_state.surface_level, 1);
        // Every uniform the drawing and present code sets exists in its program.
        const GLint* loc = reinterpret_cast<const GLint*>(&gl_state.u);
        // GlUniforms is walked as a flat array of GLint, so it must hold nothing but uniform
        // locations. GL reports -1 for a name that is not active in the linked program, which
        // includes a uniform the shader compiler dropped as unused.
        for (size_t i = 0; i < sizeof(GlUniforms) / sizeof(GLint); i++) EXPECT_GE(loc[i], 0) << "uniform " << i;
        // The first flush must upload the whole of VRAM, and every present tile is dirty.
        ASSERT_EQ(gl_cpu_writes_count(), 1);
        // The rectangle's right and bottom edges are inclusive, so 1023 and 511 cover the full
        // 1024x512 image.
        const VramRect r = gl_cpu_writes()[0];
        EXPECT_EQ(r.x0, 0);
        EXPECT_EQ(r.y0, 0);
        EXPECT_EQ(r.x1, 1023);
        EXPECT_EQ(r.y1, 511);
        // One bit stands for one 16-pixel tile, so the 64 set bits of a row span 64 x 16 = 1024
        // pixels, the full VRAM width.
        for (uint64_t row : gl_state.dirty_tiles) EXPECT_EQ(row, ~0ull);
        // Creation leaves the GL state reset.
        GLint binding = -1;
        // Starting from -1 keeps a query that writes nothing from passing as "no program bound".
        glGetIntegerv(GL_CURRENT_PROGRAM, &binding);
        EXPECT_EQ(binding, 0);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &binding);
        EXPECT_EQ(binding, 0);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
        EXPECT_EQ(binding, 0);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
        EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
        gl_test_shutdown();
        EXPECT_FALSE(gl_context_exists());
        EXPECT_EQ(gl_backend_ready(), 0);
    }
    gl_shutdown();   // a second shutdown with nothing left is harmless
}

// A resolver that hides one entry point.
const char* hidden_name = nullptr;
// Forwards each lookup to the SDL resolver except the one equal to hidden_name, which gets null as
// if the driver lacked it. A null hidden_name hides nothing.
void* hiding_resolver(const char* name) {
    if (hidden_name != nullptr && std::strcmp(name, hidden_name) == 0) return nullptr;
    return sdl_gl_get_proc_address(name);
}

// Hides one entry point at a time and creates a context. Losing an optional one, such as
// glGenQueries, still yields the GL renderer; losing a required one must end in the software
// renderer with no context left behind.
TEST(GlContext, MissingEntryPoints) {
    ASSERT_NE(gl_test_window(), nullptr);
    struct Case {
        const char* name;
        bool created;
    };
    const Case cases[] = {
        {"glGenQueries", true},   {"glQueryCounter", true}, {"glFenceSync", true},
        {"glMapBuffer", true},    {"glDeleteProgram", true}, {"glCreateShader", false},
        {"glBlitFramebuffer", false},
        // The framebuffer hook replaces this one: it must still count as missing.
        {"glBindFramebuffer", false},
        {"glFramebufferRenderbuffer", false},
    };
    // The resolver is a global, so it is saved here and restored after the loop. The loop uses
    // only EXPECT checks: an ASSERT would return early and leave the hiding resolver installed for
    // later tests.
    const GlProcResolver saved = gl_proc_resolver;
    gl_proc_resolver = hiding_resolver;
    for (const Case& c : cases) {
        hidden_name = c.name;
        std::string out;
        EXPECT_EQ(gl_test_create(&out), c.created ? 1 : 0) << c.name;
        // The three escaped bytes are a UTF-8 dash. The space after them matters: a hex escape
        // takes in as many hex digits as follow, and the "f" of "falling" is one.
        const bool fell_back =
            contains(out, "tanvelisk: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
        EXPECT_EQ(fell_back, !c.created) << c.name << "\n" << out;
        EXPECT_EQ(renderer_active_type(), c.created ? 1 : 0) << c.name;
        EXPECT_EQ(g_render_ops, c.created ? gl_backend_ops() : &soft_backend_ops) << c.name;
        EXPECT_EQ(gl_context_exists(), c.created) << c.name;
        gl_test_shutdown();
    }
    hidden_name = nullptr;
    gl_proc_resolver = saved;
}

TEST(GlContext, NoWindowNoContext) {
    ASSERT_NE(gl_test_window(), nullptr);   // video is up
    gl_state_reset();
    // Type 1 is selected first so that the later check for type 0 shows the failed creation
    // switched the renderer, not that it was already software.
    renderer_select(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_create_context(nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the very start, so this is a prefix test. The text
    // after the bracket is left out of the comparison.
    EXPECT_EQ(out.rfind("tanvelisk: GL context creation failed (", 0), 0u) << out;
    EXPECT_EQ(renderer_active_type(), 0);
    EXPECT_FALSE(gl_context_exists());
    gl_test_shutdown();
}

// Required entry points fill the indices below GL_ENTRY_REQUIRED and optional ones follow up to
// GL_ENTRY_COUNT. Moving a name across that boundary changes whether its absence stops creation.
// The index one past the end gives null.
TEST(GlContext, EntryTableOrder) {
    EXPECT_STREQ(gl_entry_name(0), "glCreateShader");
    EXPECT_STREQ(gl_entry_name(GL_ENTRY_REQUIRED - 1), "glFramebufferRenderbuffer");
    EXPECT_STREQ(gl_entry_name(GL_ENTRY_REQUIRED), "glGenQueries");
    EXPECT_STREQ(gl_entry_name(GL_ENTRY_COUNT - 1), "glDeleteSync");
    EXPECT_EQ(gl_entry_name(GL_ENTRY_COUNT), nullptr);
}

// One input and its expected result. reasons is a bit set: 1 for the texture limit, 2 for the
// memory budget, 4 for the 32x ceiling. A max_dim or budget of 0 means that limit does not apply.
struct ScaleCase {
    int32_t requested, max_dim;
    uint64_t budget;
    int32_t scale;
    uint32_t reasons;
};

// The surface is 1024 x scale pixels wide, so the width meets the texture limit first: with 8192,
// 12x needs 12288 and is refused, while 8x needs exactly 8192 and fits. Reasons add up over all
// the refused steps, which is why 40x reports 7 although the last steps before 16x fail on the
// texture limit alone.
TEST(GlScale, SurfaceScaleWithinLimitAndBudget) {
    const ScaleCase cases[] = {
        // 32..23 break both limits, 22..17 the texture limit only, 16 fits; 40 > 32 is the ceiling.
        {40, 16384, 2048 * MiB, 16, 7},
        {16, 16384, 2048 * MiB, 16, 0},
        {8, 8192, 2048 * MiB, 8, 0},
        {12, 8192, 2048 * MiB, 8, 1},
        {32, 0, 0, 32, 0},              // no limit and no budget
        {32, 0, 256 * MiB, 8, 2},       // budget only
        {4, 1024, 0, 1, 1},             // nothing from 4 down to 2 fits
        {1, 512, 1, 1, 0},              // scale 1 never clamps
        {0, 16384, 2048 * MiB, 1, 0},
    };
    for (const ScaleCase& c : cases) {
        const GlScaleChoice got = gl_choose_surface_scale(c.requested, c.max_dim, c.budget);
        EXPECT_EQ(got.scale, c.scale) << c.requested << " " << c.max_dim << " " << c.budget;
        EXPECT_EQ(got.reasons, c.reasons) << c.requested << " " << c.max_dim << " " << c.budget;
    }
}

// Runs gl_settle_scale on a fresh state holding just these three inputs and returns what it
// printed. The results stay in gl_state for the caller to check until the next call resets them.
// For hires, "0" refuses the window, "1" forces it and null lets the scales decide.
std::string settle(int32_t requested, int32_t max_dim, uint64_t budget, const char* hires) {
    gl_state_reset();
    gl_state.requested_scale = requested;
    gl_state.gpu_max_dim = max_dim;
    gl_state.vram_budget_bytes = budget;
    testing::internal::CaptureStdout();
    gl_settle_scale(hires);
    return testing::internal::GetCapturedStdout();
}

TEST(GlScale, ClampAndWindowMessages) {
    // Window mode refused, the surface clamp is reported with all three reasons.
    std::string out = settle(40, 16384, 2048 * MiB, "0");
    EXPECT_EQ(out, "tanvelisk: GL internal scale 40x clamped to 16x (texture limit memory budget ceiling ; "
                   "GPU max texture 16384, budget 2048 MiB)\n");
    EXPECT_FALSE(gl_state.hires_window);
    EXPECT_EQ(gl_state.surface_scale, 16);
    EXPECT_EQ(gl_state.internal_scale, 16);
    EXPECT_EQ(gl_state.scale_limit_reasons, 7u);
    // Allowed, a window reaches the 32x ceiling there (32 x 512 fits 16384, 32 x 32 x 1.25 MiB the
    // budget), which beats the surface's 16x.
    out = settle(40, 16384, 2048 * MiB, nullptr);
    EXPECT_EQ(out, "tanvelisk: GL internal scale 40x: the full-VRAM surface stops at 16x here (GPU max texture "
                   "16384, budget 2048 MiB); keeping VRAM at 1x and the displayed area at 32x "
                   "(high-resolution window)\n");
    EXPECT_TRUE(gl_state.hires_window);
    EXPECT_EQ(gl_state.internal_scale, 32);
    // In window mode the value is 1 when the window stops below the request, here 32 for 40, and 0
    // when it reaches it.
    EXPECT_EQ(gl_state.scale_limit_reasons, 1u);

    // Scale 1 never clamps and never opens a window, even when forced.
    EXPECT_EQ(settle(1, 512, 1, "1"), "");
    EXPECT_FALSE(gl_state.hires_window);

    // Forced window mode with a scale that fits completely.
    out = settle(4, 16384, 2048 * MiB, "1");
    EXPECT_EQ(out, "tanvelisk: GL internal scale 4x: the full-VRAM surface stops at 4x here (GPU max texture "
                   "16384, budget 2048 MiB); keeping VRAM at 1x and the displayed area at 4x "
                   "(high-resolution window)\n");
    EXPECT_TRUE(gl_state.hires_window);
    // With a window the full-VRAM surface stays at 1x and only internal_scale carries the higher
    // value; without one the two are equal.
    EXPECT_EQ(gl_state.surface_scale, 1);
    EXPECT_EQ(gl_state.internal_scale, 4);
    EXPECT_EQ(gl_state.scale_limit_reasons, 0u);

    // Without forcing, the window is used only when it buys a higher scale: a 6144 limit stops the
    // surface at 6x but lets a window reach 12x; "0" refuses it.
    out = settle(12, 6144, 2048 * MiB, nullptr);
    // The window is limited by 512 x scale instead of 1024 x scale: 12 x 512 = 6144 just fits,
    // while the surface already reaches 6144 at 6x.
    EXPECT_TRUE(gl_state.hires_window) << out;
    EXPECT_EQ(gl_state.internal_scale, 12);
    EXPECT_EQ(gl_state.scale_limit_reasons, 0u);
    out = settle(12, 6144, 2048 * MiB, "0");
    EXPECT_FALSE(gl_state.hires_window);
    EXPECT_EQ(gl_state.surface_scale, 6);
    EXPECT_EQ(out, "tanvelisk: GL internal scale 12x clamped to 6x (texture limit ; GPU max texture 6144, "
                   "budget 2048 MiB)\n");
    out = settle(16, 6144, 2048 * MiB, "1");
    // 16 x 512 = 8192 exceeds the 6144 limit, so even a forced window comes down to 12x.
    EXPECT_EQ(gl_state.internal_scale, 12);
    EXPECT_EQ(gl_state.scale_limit_reasons, 1u);   // the window stops below the request
    gl_state_reset();
}

// A budget is a whole number of MiB; an unset, empty or partly non-numeric value gives the default
// of 2048, while "0" is kept and switches the budget off. The size check looks at the value before
// each further digit: 1677721 may still take a 7, but 16777217 may not take a 0.
TEST(GlScale, EnvironmentValues) {
    struct Budget {
        const char* value;
        uint64_t bytes;
    };
    const Budget budgets[] = {
        {nullptr, 2048 * MiB}, {"", 2048 * MiB},    {"0", 0},
        {"512", 512 * MiB},    {"512MB", 2048 * MiB}, {"5a12", 2048 * MiB},
        {"-5", 2048 * MiB},    {"16777216", 16777216 * MiB},
        {"16777217", 16777217 * MiB},          // passes the limit on the last digit: taken
        {"167772170", 2048 * MiB},             // passes it with digits left: default
    };
    for (const Budget& b : budgets)
        EXPECT_EQ(gl_parse_vram_budget(b.value), b.bytes) << (b.value ? b.value : "(unset)");

    // The setting can lower a known GPU limit but not raise it, and zero or text leaves it
    // unchanged. Only when the GPU limit is unknown (0) is the setting used as it stands.
    EXPECT_EQ(gl_apply_max_dim(16384, "8192"), 8192);
    EXPECT_EQ(gl_apply_max_dim(16384, "32768"), 16384);
    EXPECT_EQ(gl_apply_max_dim(16384, "0"), 16384);
    EXPECT_EQ(gl_apply_max_dim(16384, "abc"), 16384);
    EXPECT_EQ(gl_apply_max_dim(0, "32768"), 32768);
    EXPECT_EQ(gl_apply_max_dim(16384, nullptr), 16384);
}

TEST(GlContext, EnvironmentReadAtCreation) {
    ASSERT_NE(gl_test_window(), nullptr);
    // The variables must be set before gl_test_create, since creation is what reads them. The
    // second creation below shows they are read again each time.
    setenv("PSX_GL_MAX_DIM", "8192", 1);
    setenv("PSX_GL_VRAM_BUDGET_MB", "0", 1);
    std::string out;
    ASSERT_EQ(gl_test_create(&out), 1) << out;
    EXPECT_EQ(gl_state.gpu_max_dim, 8192);
    EXPECT_EQ(gl_state.vram_budget_bytes, 0u);
    gl_test_shutdown();
    setenv("PSX_GL_MAX_DIM", "1000000", 1);
    setenv("PSX_GL_VRAM_BUDGET_MB", "512MB", 1);
    ASSERT_EQ(gl_test_create(&out), 1) << out;
    // A million is above what the GPU offers, so the driver's own limit stays. That differs
    // between machines, hence a range instead of an exact value.
    EXPECT_GE(gl_state.gpu_max_dim, 1024);
    EXPECT_LT(gl_state.gpu_max_dim, 1000000);
    EXPECT_EQ(gl_state.vram_budget_bytes, 2048 * MiB);
    gl_test_shutdown();
    // The environment belongs to the whole process, so leftovers would change the limits seen by
    // later tests.
    unsetenv("PSX_GL_MAX_DIM");
    unsetenv("PSX_GL_VRAM_BUDGET_MB");
}

// Each refused allocation retries one scale lower. From 8x with 3x and above refused, that gives
// six messages, 8x to 3x, and success at 2x.
TEST(GlContext, SurfaceAllocationStepsDown) {
    ASSERT_NE(gl_test_window(), nullptr);
    gl_state_reset();
    renderer_select(1);
    // The request has to come after gl_state_reset, which would otherwise wipe it, and before
    // creation, which uses it.
    gl_backend_ops()->set_scale(8);
    gl_state.fail_surface_from = 3;   // 8x..3x refused: lands at 2x
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_create_context(gl_test_window()), 1);
    std::string out = testing::internal::GetCapturedStdout();
    for (int level = 8; level >= 3; level--) {
        const std::string line = "tanvelisk: GL hr surface " + std::to_string(level * 1024) + "x" +
                                 std::to_string(level * 512) + " (" + std::to_string(level) +
                                 "x) failed to allocate; retrying at " + std::to_string(level - 1) + "x\n";
        EXPECT_EQ(count_of(out, line), 1) << line << out;
    }
    EXPECT_EQ(count_of(out, "failed to allocate"), 6) << out;
    EXPECT_EQ(gl_state.surface_retries, 6);
    EXPECT_EQ(gl_state.surface_level, 2);
    // After creation get_scale reports the scale actually reached, not the 8x requested.
    EXPECT_EQ(gl_backend_ops()->get_scale(), 2);
    EXPECT_TRUE(contains(out, "internal scale 2x, mask-bit stencil")) << out;
    EXPECT_FLOAT_EQ(gl_state.surface_sample_shift, 0.25f - 1.0f / 64.0f);
    gl_test_shutdown();

    // Refused even at 1x: the software renderer takes over.
    gl_state_reset();
    renderer_select(1);
    gl_state.requested_scale = 2;
    gl_state.fail_surface_from = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_create_context(gl_test_window()), 0);
    out = testing::internal::GetCapturedStdout();
    // Only the 2x refusal announces a retry. The refusal at 1x has no lower scale to try and goes
    // straight to the fallback message.
    EXPECT_EQ(count_of(out, "failed to allocate"), 1) << out;
    EXPECT_TRUE(contains(out, "tanvelisk: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n"))
        << out;
    EXPECT_EQ(renderer_active_type(), 0);
    EXPECT_FALSE(gl_context_exists());
    gl_test_shutdown();
}

// Exercises the backend table without a context. Scale requests are clamped to 1..32, while an
// unknown texture filter becomes 0 instead of the nearest valid one; filter 3 is set first so that
// 0 proves a change.
TEST(GlContext, DirectInstanceOwnSlots) {
    gl_state_reset();
    const RenderBackendOps* ops = gl_backend_ops();
    EXPECT_EQ(ops, gl_backend_ops());
    EXPECT_EQ(ops->hd_texture_event, nullptr);
    EXPECT_EQ(ops->hd_upload, nullptr);
    ops->set_scale(40);
    EXPECT_EQ(gl_state.requested_scale, 32);
    ops->set_scale(-3);
    EXPECT_EQ(gl_state.requested_scale, 1);
    ops->texture_filter(3);
    EXPECT_EQ(ops->get_texture_filter(), 3);
    ops->texture_filter(7);
    EXPECT_EQ(ops->get_texture_filter(), 0);
    // init stores this pointer in both the GL and the software rasterizer state, so the array is
    // static to outlive the test body. It is also 1 MiB, a lot for the stack.
    static uint16_t vram[1024 * 512];
    ops->init(vram);
    EXPECT_EQ(gl_state.cpu_vram, vram);
    EXPECT_EQ(soft_state.vram, vram);
    gl_state_reset();
}

}  // namespace
