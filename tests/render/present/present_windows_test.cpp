// High-resolution windows: placement, merging, the count and memory limits, the warn-once
// messages and the stencil switch; window mode comes from a GPU limit or a budget forced at
// context creation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "render/gl_testlib.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_wide.h"
#include "render/present/present.h"
#include "render/present/present_oversize.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/backend.h"
#include "render/present/present_windows.h"

namespace {

// Requested 4x with a 2048 limit: the full surface stops at 2x, a 4x window fits.
class PresentWindows : public testing::Test {
protected:
    // The limits take effect when the context is created, so the variables are set before
    // gl_test_create and cleared right after it, which keeps them from reaching the next context.
    // A null argument leaves that limit at its default.
    void create(const char* max_dim, const char* budget_mb) {
        if (gl_test_window() == nullptr) GTEST_SKIP() << "no video";
        if (max_dim) setenv("PSX_GL_MAX_DIM", max_dim, 1);
        if (budget_mb) setenv("PSX_GL_VRAM_BUDGET_MB", budget_mb, 1);
        ASSERT_EQ(gl_test_create(nullptr, 4), 1);
        unsetenv("PSX_GL_MAX_DIM");
        unsetenv("PSX_GL_VRAM_BUDGET_MB");
        ASSERT_TRUE(gl_state.hires_window);
        // The requested 4x survives as internal_scale, which the windows use, while the surface
        // for all of VRAM stays at 1x. That is why the tests below can address hr_fbo in plain
        // VRAM pixels.
        ASSERT_EQ(gl_state.internal_scale, 4);
        ASSERT_EQ(gl_state.surface_scale, 1);
    }
    void TearDown() override {
        if (gl_state.gl_context) gl_test_shutdown();
    }
    // Lists the windows in table order, which is the order they were made in and not sorted by
    // column. The array has room for a full table of four.
    static std::vector<std::pair<int, int>> ranges() {
        HiresWindow w[4];
        const int n = hires_window_tiles(w);
        std::vector<std::pair<int, int>> out;
        for (int k = 0; k < n; k++) out.push_back({w[k].x0, w[k].x1});
        return out;
    }
    using Ranges = std::vector<std::pair<int, int>>;
};

TEST_F(PresentWindows, RequestsAreAlignedClampedReusedAndMerged) {
    create("2048", nullptr);
    struct Case {
        int x0, x1, want0, want1;
    };
    static const Case cases[] = {
        {100, 420, 64, 448},     // aligned out to 64 columns
        {960, 1024, 960, 1024},  // already aligned
        {1000, 1030, 960, 1024}, // clamped to 1024, then aligned
    };
    for (const Case& c : cases) {
        // Without this reset the third case would fall inside the [960,1024) window left by the
        // second, so no window would be made and no line printed.
        present_reset_hires_windows();
        testing::internal::CaptureStdout();
        const HiresWindow* w = hires_window_for(c.x0, c.x1);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(w, nullptr) << c.x0;
        EXPECT_EQ(w->x0, c.want0) << c.x0;
        EXPECT_EQ(w->x1, c.want1) << c.x0;
        EXPECT_NE(out.find("tanvelisk: GL high-resolution window x=["), std::string::npos) << out;
    }
    // A range inside an existing window returns it unchanged; a near one is merged into one window.
    testing::internal::CaptureStdout();
    // The table now holds just [960,1024) from the last case. Columns 970 to 1000 lie inside it,
    // so the request must not raise the grow count.
    const uint64_t grown = hires_window_grow_count();
    EXPECT_NE(hires_window_for(970, 1000), nullptr);
    EXPECT_EQ(hires_window_grow_count(), grown);
    // 900 to 950 aligns out to [896,960), which touches the window starting at 960, so the two
    // become one window of 128 columns.
    const HiresWindow* merged = hires_window_for(900, 950);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(ranges(), (Ranges{{896, 1024}}));
    EXPECT_EQ(hires_window_for(-20, 0), nullptr) << "empty after the clamp";
}

TEST_F(PresentWindows, AtMostFourWindowsAndAFailurePrintsOnceUntilReset) {
    create("2048", nullptr);   // a window may span at most 512 columns at 4x
    testing::internal::CaptureStdout();
    // The closest pair, [256,320) and [384,448), is 64 columns apart and stays separate, so these
    // four requests fill the table.
    for (int x : {0, 576, 256, 384}) ASSERT_NE(hires_window_for(x, x + 64), nullptr) << x;
    EXPECT_EQ(ranges(), (Ranges{{0, 64}, {576, 640}, {256, 320}, {384, 448}}));
    // The table is full and this range joins none of its windows. The request returns null and
    // evicts nothing.
    EXPECT_EQ(hires_window_for(960, 1024), nullptr) << "a fifth disjoint window";
    EXPECT_EQ(hires_window_for(832, 896), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    // The message carries the aligned range, the number of windows already held and both limits.
    // No budget was forced here, so it shows the default 2048 MiB.
    const std::string line = "tanvelisk: GL high-resolution window [960,1024) at 4x does not fit beside 4 tiles "
                             "(GPU limit 2048, 2048 MiB budget); that display presents at 1x\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find("[832,896)"), std::string::npos) << "printed once";
    EXPECT_EQ(ranges().size(), 4u) << "the table is unchanged";

    // An allocation GL refuses prints its own line once, until the table is reset.
    present_reset_hires_windows();
    // Makes surface allocation fail from here on, so the requests pass the limit checks and then
    // fail in GL.
    gl_state.fail_surface_from = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(hires_window_for(0, 64), nullptr);
    EXPECT_EQ(hires_window_for(128, 192), nullptr);
    std::string failed = testing::internal::GetCapturedStdout();
    // 64 columns by 512 rows at 4x give 256x2048. The whole output is compared with this one line,
    // so a second message from the [128,192) request would fail the test.
    const std::string alloc = "tanvelisk: GL high-resolution window 256x2048 failed to allocate; that display presents at 1x\n";
    EXPECT_EQ(failed, alloc);
    present_reset_hires_windows();
    testing::internal::CaptureStdout();
    EXPECT_EQ(hires_window_for(0, 64), nullptr);
    failed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed, alloc) << "printed again after the reset";
    // gl_state is global, so a value left at 1 would make allocations in later tests fail too.
    gl_state.fail_surface_from = 0;
}

TEST_F(PresentWindows, TheBudgetLimitsTheColumnsAtScaleFour) {
    // One column at 4x is 4 by 2048 pixels of 8 bytes, or 64 KiB. All 1024 columns would need 64
    // MiB, over the 32 MiB budget, which is what forces window mode here.
    create(nullptr, "32");   // 64 KiB per column at 4x: 640 columns need 40 MiB
    testing::internal::CaptureStdout();
    EXPECT_EQ(hires_window_for(0, 640), nullptr);
    const HiresWindow* w = hires_window_for(0, 320);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(w, nullptr);
    // "Beside 0 tiles" shows that the request was too large by itself. The refusal leaves the
    // budget free, so the 320 columns asked for next, at 20 MiB, still fit.
    EXPECT_NE(out.find("[0,640) at 4x does not fit beside 0 tiles"), std::string::npos) << out;
    EXPECT_NE(out.find("x=[0,320) at 4x: 1280x2048 (20 MiB; 1 tile)"), std::string::npos) << out;
    EXPECT_EQ(hires_window_estimate(640, 4), 40ull << 20);
}

// A new window starts from VRAM at 1x, with the mask bit in its stencil.
TEST_F(PresentWindows, ANewWindowHoldsVramAndItsMaskStencil) {
    create("2048", nullptr);
    // VRAM surface column 70, row 5: white with the mask bit; column 71 white without it.
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, gl_state.hr_fbo);
    glEnable(GL_SCISSOR_TEST);
    // The scissor narrows each clear to one VRAM pixel. It has to be off again before the window
    // is made, or it could clip the drawing that fills it.
    glScissor(70, 5, 1, 1);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(71, 5, 1, 1);
    glClearColor(1, 1, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    testing::internal::CaptureStdout();
    const HiresWindow* w = hires_window_for(64, 128);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(w, nullptr);
    uint8_t px[4] = {};
    // Bit 0 of 9 is set, so a read that never wrote st[1] would fail the check for a clear mask
    // bit below.
    uint8_t st[2] = {9, 9};
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, w->fbo);
    // Column 70 is 6 columns into the window, so its 4x4 block covers x 24 to 27 and y 20 to 23.
    // Reading the far corner (27, 23) shows that the whole block was filled.
    glReadPixels((70 - 64) * 4 + 3, 5 * 4 + 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels((70 - 64) * 4 + 3, 5 * 4, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &st[0]);
    // x 28 is the first texel of column 71, right beside the x 27 read above, so the two stencil
    // reads pin the edge between the columns.
    glReadPixels((71 - 64) * 4, 5 * 4, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &st[1]);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(st[0] & 1, 1);
    EXPECT_EQ(st[1] & 1, 0);
}

// The VRAM-surface present finds (or makes) the window over the displayed columns.
TEST_F(PresentWindows, ThePresentUsesAWindowOverTheDisplay) {
    create("2048", nullptr);
    presenter_reset();
    testing::internal::CaptureStdout();
    // The display covers columns 100 to 420, which align out to the [64,448) window expected
    // below.
    EXPECT_EQ(present_oversize(100, 0, 320, 240, 0, 1), 1);
    invalidate_present();
    EXPECT_EQ(present_oversize(100, 0, 320, 240, 0, 1), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ranges(), (Ranges{{64, 448}}));
    EXPECT_EQ(hires_window_grow_count(), 1u) << "the second present reused it";
}

// Fills, copies and uploads reach the window surfaces at full scale, mask bit and stencil too.
TEST(PresentWindowsDrawing, FillsCopiesAndUploadsReachTheWindows) {
    if (gl_test_window() == nullptr) GTEST_SKIP() << "no video";
    std::vector<uint16_t> vram;
    setenv("PSX_GL_MAX_DIM", "2048", 1);
    const RenderBackendOps* ops = gl_test_backend(vram, 4);
    unsetenv("PSX_GL_MAX_DIM");
    ASSERT_NE(ops, nullptr);
    ASSERT_TRUE(gl_state.hires_window);
    testing::internal::CaptureStdout();
    const HiresWindow* w = hires_window_for(64, 192);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(w, nullptr);
    const GLuint fbo = w->fbo;
    // Reads the texel at offset (2, 2) of a pixel's 4x4 block and packs it to 15 bits. The mask
    // bit is not part of the result: an uploaded 0x83E0 comes back as 0x03E0, and the mask is
    // checked through the stencil.
    auto texel = [&](int x, int y, uint8_t* stencil) {
        uint8_t px[4] = {};
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, fbo);
        glReadPixels((x - 64) * 4 + 2, y * 4 + 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels((x - 64) * 4 + 2, y * 4 + 2, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
        return uint16_t((px[0] >> 3) | ((px[1] >> 3) << 5) | ((px[2] >> 3) << 10));
    };
    uint8_t st = 9;
    ops->fill(70, 5, 10, 10, 0x001F);
    EXPECT_EQ(texel(72, 7, &st), 0x001F);
    EXPECT_EQ(st & 1, 0);
    // Moves (70,5) to (120,40), so the pixel read at (72,7) before should now be at (122,42).
    // Source and target both lie in the window's columns 64 to 191.
    ops->copy(70, 5, 120, 40, 10, 10);
    EXPECT_EQ(texel(122, 42, &st), 0x001F) << "copied within the window";
    const std::vector<uint16_t> pixels(16, uint16_t(0x83E0));   // green with the mask bit
    ops->upload(150, 60, 4, 4, pixels.data());
    // This fill touches column 0, outside the window, so it cannot produce the green texel
    // expected next.
    ops->fill(0, 0, 1, 1, 0);   // a GL operation lands the pending CPU write
    EXPECT_EQ(texel(151, 61, &st), 0x03E0) << "the upload stamped into the window";
    EXPECT_EQ(st & 1, 1) << "with its mask bit in the stencil";
    // This test does not use the PresentWindows fixture, so it has to shut its backend down
    // itself.
    gl_test_backend_end();
}

TEST(PresentWindowsEnv, WideStencilFullIsOnForAFirstCharacterOne) {
    struct Case {
        const char* value;
        bool on;
    };
    static const Case cases[] = {{"1", true}, {"10", true}, {"0", false}, {nullptr, false}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("PSX_GL_WIDE_STENCIL_FULL", c.value, 1);
        else
            unsetenv("PSX_GL_WIDE_STENCIL_FULL");
        // The setting is read again at power-on. Without this call each case would still see the
        // value of the one before.
        gl_wide_power_on();
        EXPECT_EQ(gl_wide_stencil_full(), c.on) << (c.value ? c.value : "unset");
    }
    // Unsetting the variable is not enough: the second power-on makes the stored switch follow it,
    // so later tests start with it off.
    unsetenv("PSX_GL_WIDE_STENCIL_FULL");
    gl_wide_power_on();
}

}  // namespace
