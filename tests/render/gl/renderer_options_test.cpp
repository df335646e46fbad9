// The renderer's named option operations: what each stores for out-of-range arguments, the
// environment override of bloom, the derived precise-depth and mask flags, and the flush that
// uniform-backed options make before they change (none when the value stays).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "render/gl_testlib.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_depth_epoch.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/backend.h"

namespace {

// Puts the shared globals back to their start values. The plain tests run it with no OpenGL
// context made, so whatever they call afterwards has to work without one too.
void power_on() {
    gl_state_reset();
    gl_draw_state_reset();
    gl_options_reset();
    gl_batches_reset();
}

// Looks through the 128 entries of a batch site table for one site. A site that is not in the
// table gives 0, so a flush that never happened and one counted zero times read the same.
uint64_t site_count(const BatchSiteCounter* table, uint32_t site) {
    for (int i = 0; i < 128; i++)
        if (table[i].site == site) return table[i].count;
    return 0;
}

// Each row is an action and a condition on the state it leaves. Several actions first store a
// valid value that differs from the expected one: post_aa(2) comes before post_aa(3), so reading 0
// afterwards proves a write and not the power-on value.
TEST(RendererOptions, OutOfRangeArgumentsWithoutAContext) {
    struct Row {
        const char* what;
        std::function<void()> act;
        std::function<bool()> holds;
    };
    // Out-of-range arguments are handled in three ways here: replaced by a default (dithering 3
    // gives 0), clamped to the nearest limit (anisotropy 99 gives 16), or ignored (filter 4 leaves
    // filter 2). The return value need not be the stored one: post_aa(3) returns 1 while the mode
    // becomes 0.
    const std::vector<Row> rows = {
        {"post_aa 3 -> 0", [] { post_aa(2); EXPECT_EQ(post_aa(3), 1); }, [] { return get_post_aa() == 0; }},
        {"set_ws_ablate 7 -> 0", [] { set_ws_ablate(2); set_ws_ablate(7); }, [] { return get_ws_ablate() == 0; }},
        {"set_fmv_filter 4 keeps the filter", [] { set_fmv_filter(2); set_fmv_filter(4); },
         [] { return gl_options.fmv_filter == 2; }},
        {"set_pgxp_seam 5 -> 2", [] { set_pgxp_seam(5); }, [] { return get_pgxp_seam() == 2; }},
        {"set_pgxp_seam -1 -> 0", [] { set_pgxp_seam(1); set_pgxp_seam(-1); }, [] { return get_pgxp_seam() == 0; }},
        {"anisotropy 0 -> 1", [] { texture_lod(1, 8); texture_lod(1, 0); },
         [] { return get_texture_lod_aniso() == 1 && get_texture_lod() == 1; }},
        {"anisotropy 99 -> 16", [] { texture_lod(0, 99); },
         [] { return get_texture_lod_aniso() == 16 && get_texture_lod() == 0; }},
        {"dithering 3 -> 0", [] { dithering(3); }, [] { return get_dithering() == 0; }},
        {"dithering 2", [] { dithering(2); }, [] { return get_dithering() == 2; }},
        {"gamma 1.004 -> 1.0", [] { set_post_gamma(1.004f); }, [] { return get_post_gamma() == 1.0f; }},
        {"gamma 9 -> 3, NaN -> 1", [] { set_post_gamma(9.0f); },
         [] { const bool three = get_post_gamma() == 3.0f; set_post_gamma(NAN); return three && get_post_gamma() == 1.0f; }},
        {"set_display_aspect 0:9 -> 4:3", [] { set_display_aspect(16, 9); EXPECT_EQ(set_display_aspect(0, 9), 4); },
         [] { return gl_options.aspect_w == 4 && gl_options.aspect_h == 3; }},
        {"set_display_aspect 16:9", [] { EXPECT_EQ(set_display_aspect(16, 9), 16); },
         [] { return gl_options.aspect_w == 16 && gl_options.aspect_h == 9; }},
        {"set_scanlines strength 1.5 -> 1", [] { set_scanlines(true, 1.5f); },
         [] { float s = 0; return get_scanlines(&s) == 1 && s == 1.0f; }},
        {"set_wide_fast 5 -> 1", [] { EXPECT_EQ(set_wide_fast(5), 1); }, [] { return get_wide_fast() == 1; }},
        {"set_bezel (null) removes the bezel without a context",
         [] { gl_options.bezel_texture = 0; EXPECT_EQ(set_bezel(nullptr, 64, 64), 1); },
         [] { return gl_options.bezel_texture == 0; }},
        {"a bezel image without a context is refused",
         [] { const uint8_t px[4] = {1, 2, 3, 4}; EXPECT_EQ(set_bezel(px, 1, 1), 0); },
         [] { return gl_options.bezel_texture == 0; }},
        {"no post preset is loaded", [] {}, [] { return post_shader_loaded() == 0; }},
        {"select_texture_bank 0x10000 is no bank", [] { EXPECT_EQ(select_texture_bank(0x10000), 1); },
         [] { return gl_options.selected_bank == 0 && !gl_options.bank_live_palette; }},
        {"a bank without a pipeline is refused", [] { EXPECT_EQ(select_texture_bank(5), 0); },
         [] { return gl_options.selected_bank == 0; }},
        {"swap interval without a context", [] { set_swap_interval(-1); },
         [] { return gl_state.swap_interval == -1 && get_swap_interval() == -2 && gl_options.swap_generation == 1; }},
    };
    for (const Row& r : rows) {
        // A fresh start per row keeps rows independent of their order. The swap interval row needs
        // it, as it expects swap_generation to be exactly 1 after one call.
        power_on();
        r.act();
        // Some conditions also act: the gamma row sets NaN inside its check, after reading the 3.0
        // that its action left.
        EXPECT_TRUE(r.holds()) << r.what;
    }
}

TEST(RendererOptions, PowerOnValues) {
    power_on();
    EXPECT_EQ(get_accurate_blending(), 1);
    EXPECT_EQ(get_dithering(), 1);
    EXPECT_EQ(get_wide_fast(), 1);
    EXPECT_EQ(get_texture_lod_aniso(), 1);
    EXPECT_FLOAT_EQ(gl_options.bloom_threshold, 0.55f);
    EXPECT_FLOAT_EQ(get_post_gamma(), 1.0f);
    EXPECT_FLOAT_EQ(gl_draw.pgxp_depth_threshold, 4096.0f);
    float strength = 0;
    // Scanlines are off at power-on, yet the strength is still reported as 0.5: the getter fills
    // it in whether or not the effect is on.
    EXPECT_EQ(get_scanlines(&strength), 0);
    EXPECT_FLOAT_EQ(strength, 0.5f);
    // With all settings at power-on nothing asks for precise depths. The tests below rely on this
    // 0 when they switch on one setting at a time.
    EXPECT_EQ(gl_wants_precise_depth(), 0);
}

TEST(RendererOptions, BloomFromTheEnvironmentWinsAndIsClamped) {
    struct Case {
        const char* env;   // null: unset
        float arg, want;
    };
    const Case cases[] = {
        {"1.5", 0.2f, 1.5f}, {"1.5", 0.0f, 1.5f}, {"9", 0.5f, 2.0f}, {"", 0.7f, 0.7f},
        {nullptr, 3.0f, 2.0f}, {nullptr, -1.0f, 0.0f}, {nullptr, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        if (c.env) setenv("PSX_BLOOM", c.env, 1);
        else unsetenv("PSX_BLOOM");
        // The variable is set before the reset and before set_bloom, so the row's value is in
        // place whichever of them reads it.
        power_on();
        set_bloom(c.arg);
        const std::string row = std::string(c.env ? c.env : "(unset)") + " arg " + std::to_string(c.arg);
        EXPECT_FLOAT_EQ(get_bloom(), c.want) << row;
        // Bloom above 0 makes the batches keep the primitive mask, which needs precise depths.
        EXPECT_EQ(gl_options.post_fx_mask_needed, c.want > 0.0f) << row;
        EXPECT_EQ(gl_draw.bloom != 0, c.want > 0.0f) << row;
        EXPECT_EQ(gl_wants_precise_depth() != 0, c.want > 0.0f) << row;
    }
    // Clears the override for the strength checks below and for later tests, since the environment
    // belongs to the whole process.
    unsetenv("PSX_BLOOM");
    power_on();
    BloomDebugInfo info{};
    bloom_debug(2.5f, -1.0f, &info);   // both out of range: nothing applied
    EXPECT_FLOAT_EQ(info.strength, 0.0f);
    EXPECT_FLOAT_EQ(info.threshold, 0.55f);
    // With both values in range they are applied and reported back in the same call, and the mask
    // flag follows the new strength.
    bloom_debug(1.0f, 0.8f, &info);
    EXPECT_FLOAT_EQ(info.strength, 1.0f);
    EXPECT_FLOAT_EQ(info.threshold, 0.8f);
    EXPECT_EQ(info.mask_needed, 1);
}

// From power-on one setting at a time is turned on and off again, so it is the sole reason for the
// flag. A setter that left its request behind would fail the second check.
TEST(RendererOptions, PreciseDepthWantedFollowsEachPrecisionSetting) {
    const std::vector<std::pair<const char*, std::function<void(bool)>>> setters = {
        {"depth", [](bool on) { set_pgxp_depth(on); }},
        {"colour perspective", [](bool on) { set_pgxp_color_perspective(on); }},
        {"seam", [](bool on) { set_pgxp_seam(on ? 1 : 0); }},
    };
    for (const auto& s : setters) {
        power_on();
        s.second(true);
        EXPECT_EQ(gl_wants_precise_depth(), 1) << s.first;
        s.second(false);
        EXPECT_EQ(gl_wants_precise_depth(), 0) << s.first;
    }
    // Turning PGXP depth on arms a depth clear and forgets the pending precise depths.
    power_on();
    // Both values are set by hand to the opposite of what is expected, so the checks below can see
    // set_pgxp_depth change them.
    gl_depth.valid = true;
    gl_draw.aux_valid = 1;
    set_pgxp_depth(true);
    EXPECT_FALSE(gl_depth.valid);
    EXPECT_EQ(gl_depth.reason, DEPTH_SET_PGXP);
    EXPECT_EQ(gl_draw.aux_valid, 0);
}

// Runs the options against a real backend. The backend draws into vram, so the vector has to stay
// in place until TearDown has ended the backend. Options are reset here on both sides because
// gl_test_backend does not do it.
class RendererOptionsGl : public testing::Test {
protected:
    std::vector<uint16_t> vram;
    const RenderBackendOps* ops = nullptr;
    void SetUp() override {
        ASSERT_NE(gl_test_window(), nullptr);
        gl_options_reset();
        ops = gl_test_backend(vram);
        ASSERT_NE(ops, nullptr);
    }
    void TearDown() override {
        gl_test_backend_end();
        gl_options_reset();
    }
    // Reads an integer uniform back from the program. OpenGL leaves v alone when the query fails,
    // so a bad location shows up as -1 and cannot pass for a wanted 0.
    GLint uniform(GLuint program, GLint location) {
        GLint v = -1;
        glGetUniformiv(program, location, &v);
        return v;
    }
};

// Rows hold a pointer to a GlUniforms member and not a location, because locations are known once
// the programs are linked; the pointer is applied to gl_state.u when the value is read.
TEST_F(RendererOptionsGl, UniformOptionsFlushQueuedPrimitivesFirstAndPushTheValue) {
    struct Row {
        const char* what;
        std::function<void()> set;
        GLint GlUniforms::*location;
        GLint want;
    };
    const Row rows[] = {
        {"dithering 2", [] { dithering(2); }, &GlUniforms::tex_dither, 2},
        {"accurate off", [] { accurate_blending(false); }, &GlUniforms::tex_accurate, 0},
        {"anisotropy 99", [] { texture_lod(1, 99); }, &GlUniforms::tex_aniso, 16},
    };
    for (const Row& r : rows) {
        // Clears the queue and the site counters, so each row can expect exactly one flush from
        // SITE_OPTIONS.
        gl_batches_reset();
        const int32_t x[3] = {0, 10, 0}, y[3] = {0, 0, 10};
        const uint16_t c[3] = {0x1234, 0x1234, 0x1234};
        gl_submit_untextured(GL_TRIANGLES, x, y, c, 3, -1);
        // Without three vertices waiting, the count of 0 after the setter would prove nothing.
        ASSERT_EQ(gl_untextured.count, 3) << r.what;
        r.set();
        EXPECT_EQ(gl_untextured.count, 0) << r.what << ": the queued triangle keeps the old setting";
        EXPECT_EQ(site_count(gl_untextured_sites, SITE_OPTIONS), 1u) << r.what;
        EXPECT_EQ(uniform(gl_state.textured_program, gl_state.u.*r.location), r.want) << r.what;
    }
    // Options are not reset between rows, so the dithering and blending values from the first two
    // are still in force. They have to reach the flat program as well as the textured one.
    EXPECT_EQ(uniform(gl_state.flat_program, gl_state.u.flat_dither), 2);
    EXPECT_EQ(uniform(gl_state.flat_program, gl_state.u.flat_accurate), 0);
    // The same dithering mode again changes nothing and flushes nothing.
    gl_batches_reset();
    ops->draw_triangle_flat(0, 0, 10, 0, 0, 10, 0x1234);
    const int queued = gl_untextured.count;   // the triangle's pixel runs at 1x
    // The no-flush check below needs something in the queue. The exact number does not matter,
    // just that it stays the same.
    ASSERT_GT(queued, 0);
    dithering(2);
    EXPECT_EQ(gl_untextured.count, queued);
    EXPECT_EQ(site_count(gl_untextured_sites, SITE_OPTIONS), 0u);
}

TEST_F(RendererOptionsGl, GammaInvalidatesThePresentOnlyWhenItChanges) {
    // Backend start-up may leave tiles marked, so the marks are cleared by hand before looking for
    // new ones.
    for (uint64_t& row : gl_state.dirty_tiles) row = 0;
    gl_coh.present_state = 0;
    set_post_gamma(1.004f);   // rounds to the gamma in force
    EXPECT_EQ(gl_state.dirty_tiles[0], 0u);
    EXPECT_EQ(gl_coh.present_state, 0);
    set_post_gamma(1.8f);
    EXPECT_FLOAT_EQ(get_post_gamma(), 1.8f);
    // A real change marks the whole picture: all 64 bits of each row are set, and the present
    // state goes from 0 to 2.
    for (uint64_t row : gl_state.dirty_tiles) EXPECT_EQ(row, ~0ull);
    EXPECT_EQ(gl_coh.present_state, 2);
}

TEST_F(RendererOptionsGl, BezelAndBanks) {
    const std::vector<uint8_t> rgba(4 * 8 * 2, 0x7F);
    EXPECT_EQ(set_bezel(rgba.data(), 8, 2), 1);
    // The name is kept so that glIsTexture can show the texture was deleted, not merely dropped
    // from the options.
    const GLuint bezel = gl_options.bezel_texture;
    EXPECT_NE(bezel, 0u);
    EXPECT_EQ(set_bezel(nullptr, 0, 0), 1);
    EXPECT_EQ(gl_options.bezel_texture, 0u);
    EXPECT_FALSE(glIsTexture(bezel));
    // No bank provider has bank 7; HD-texture mode refuses every bank.
    EXPECT_EQ(select_texture_bank_live_clut(7), 0);
    EXPECT_EQ(gl_options.selected_bank, 0u);
    // Set directly and put back before the next call, so the last case runs outside HD-texture
    // mode.
    gl_state.hd_texture_mode = true;
    EXPECT_EQ(select_texture_bank(7), 0);
    gl_state.hd_texture_mode = false;
    // 0x10000 means no bank and succeeds where bank 7 was refused. The live palette flag stays off
    // even through the live CLUT call, as there is no bank to apply it to.
    EXPECT_EQ(select_texture_bank_live_clut(0x10000), 1);
    EXPECT_FALSE(gl_options.bank_live_palette);
}

}  // namespace
