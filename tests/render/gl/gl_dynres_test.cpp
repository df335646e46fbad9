// Dynamic resolution on the OpenGL renderer: requests and their clamp, deferral during a render
// pass, allocation failures, what a step keeps of VRAM, the pending restore at a present, and
// the threaded step through ring opcode 36.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/frontend/dynres.h"
#include "app/frontend/frame_pacing.h"
#include "app/frontend/frontend_debug_video.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_window.h"
#include "app/startup/runtime_settings.h"
#include "common/temp_dir.h"
#include "render/gl_testlib.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/present/present.h"
#include "render/present/present_oversize.h"
#include "render/passes/render_pass_state.h"
#include "render/threaded/render_thread.h"
#include "render/renderer_setup_seams.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"

namespace {

// Opened in binary, so the text compares byte for byte with what was written. A file that cannot
// be opened gives an empty string rather than an error.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fixture for a renderer with a 4x surface, dynamic resolution on and a ceiling of 4. A test that
// needs another state changes the globals itself.
class GlDynres : public testing::Test {
protected:
    std::vector<uint16_t> vram;
    const RenderBackendOps* ops = nullptr;
    // The threaded and dynamic-resolution state is reset before the backend exists, so nothing
    // from an earlier test reaches its creation. Without video the test is skipped before the
    // asserts that need a surface.
    void SetUp() override {
        gl_threaded_reset();
        dynres_power_on();
        ops = gl_test_backend(vram, 4);
        if (ops == nullptr) GTEST_SKIP() << "no video";
        ASSERT_EQ(gl_state.surface_scale, 4);
        ASSERT_EQ(set_dynamic_resolution(true, true), 4);
        ASSERT_EQ(dynres_max_scale(), 4);
    }
    // Runs after a skip or a failed ASSERT as well, hence the test on ops. The render pass is
    // closed and the injected allocation failure cleared first, so a test that stopped halfway
    // does not pass them on.
    void TearDown() override {
        render_pass_close();
        gl_state.fail_surface_from = 0;
        if (ops) gl_test_backend_end();
        gl_threaded_reset();
        dynres_power_on();
    }
    // Takes a fresh snapshot at each call, so its counters can be compared before and after a
    // request.
    static RenderScaleState state() {
        RenderScaleState st{};
        dynres_scale_state(&st);
        return st;
    }
    // The VRAM surface as RGBA at its drawing scale.
    static std::vector<uint32_t> surface() {
        const int S = gl_state.surface_scale;
        std::vector<uint32_t> out(size_t(1024 * S) * size_t(512 * S));
        // Triangles still waiting in the batches are not in the framebuffer yet, so both batches
        // are flushed before the pixels are read.
        gl_flush_untextured_batch();
        gl_flush_textured_batch();
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_state.hr_fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return out;
    }
    // Reads through the backend's own transfer, so the result is 16-bit VRAM at 1x whatever the
    // drawing scale. surface() shows the scaled texels behind it.
    std::vector<uint16_t> read_vram() {
        std::vector<uint16_t> out(1024 * 512);
        ops->vram_transfer_out(0, 0, 1024, 512, out.data());
        return out;
    }
};

// Switched on before the context exists (as start-up does): creation builds the step resources
// and sets the ceiling; without a renderer the call answers the flag.
TEST(GlDynresStartup, ContextCreationSetsTheCeiling) {
    if (gl_test_window() == nullptr) GTEST_SKIP() << "no video";
    dynres_power_on();
    // No context exists yet, so the 1 is the accepted flag and not a scale.
    EXPECT_EQ(set_dynamic_resolution(true, true), 1);
    EXPECT_EQ(set_dynamic_resolution(true, false), 0) << "not allowed (netplay)";
    EXPECT_EQ(set_dynamic_resolution(true, true), 1);
    std::string out;
    ASSERT_EQ(gl_test_create(&out, 3), 1);
    EXPECT_EQ(gl_state.dynres_levels, 3);
    EXPECT_EQ(dynres_max_scale(), 3);
    EXPECT_NE(out.find("tanvelisk: GL dynamic resolution: levels 1x..3x"), std::string::npos) << out;
    EXPECT_EQ(dynres_request_scale(1), 1);
    EXPECT_EQ(gl_state.surface_scale, 1);
    gl_test_shutdown();
    // Drops the request made above. The second creation asks for the same 3x surface but gets no
    // step levels, and a request for 2x then answers 0.
    dynres_power_on();
    ASSERT_EQ(gl_test_create(&out, 3), 1);
    EXPECT_EQ(gl_state.dynres_levels, 0) << "off: no ceiling";
    EXPECT_EQ(dynres_request_scale(2), 0);
    gl_test_shutdown();
}

TEST_F(GlDynres, RequestsAreClampedToOneAndTheCeiling) {
    struct Case {
        int request, scale;
    };
    // Neighbouring rows must end at different scales for the step count below to hold. From 4x
    // they run 1, 3, 4, 1, 2, 1, which is six changes; two equal neighbours would count as one
    // step.
    static const Case cases[] = {{0, 1}, {3, 3}, {9, 4}, {1, 1}, {2, 2}, {-5, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(dynres_request_scale(c.request), 1) << c.request;
        EXPECT_EQ(gl_state.surface_scale, c.scale) << c.request;
        EXPECT_EQ(gl_state.internal_scale, c.scale) << c.request;
        EXPECT_EQ(state().scale, uint32_t(c.scale)) << c.request;
        EXPECT_EQ(state().ceiling, 4);
    }
    EXPECT_EQ(state().steps, 6u) << "every row changed the scale";
}

// The front end's force goes through the governor in use and the same request: clamped to the
// governor's range, 0 releases the force and keeps the level; the read-outs follow.
TEST_F(GlDynres, TheFrontEndForceAppliesAndReleasesALevel) {
    // SetUp switched the renderer side on, but the force needs a started governor as well, so it
    // answers -1 until dynres_start gives the range 1..4.
    dynres_reset();
    EXPECT_EQ(frontend_dynres_force(2), -1) << "governors not started: off";
    dynres_start(1, dynres_max_scale());
    EXPECT_EQ(frontend_dynres_force(2), 2);
    EXPECT_EQ(gl_state.surface_scale, 2);
    EXPECT_EQ(frontend_dynres_force(9), 4);
    EXPECT_EQ(frontend_dynres_force(3), 3);
    char json[1024];
    frontend_dynres_json(json, sizeof json);
    // The comma that ends the searched fragments is part of the match: without it, "forced":3
    // would also be found in a longer number such as 30.
    EXPECT_NE(std::string(json).find("\"enabled\":1,\"requested\":"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"ceiling\":4,\"floor\":1,\"level\":3,"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"forced\":3,"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"last_reason\":\"forced\","), std::string::npos) << json;
    EXPECT_EQ(frontend_dynres_force(0), 3) << "released: the level stays";
    frontend_dynres_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"forced\":0,"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"last_reason\":\"force released\","), std::string::npos) << json;
    int32_t on = 0, level = 0, floor = 0, ceiling = 0;
    frontend_dynres_info(&on, &level, &floor, &ceiling);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(floor, 1);
    EXPECT_EQ(ceiling, 4);
    // Both halves are switched off here, the governors by dynres_reset and the renderer's request
    // by dynres_power_on.
    dynres_reset();
    dynres_power_on();
    EXPECT_EQ(frontend_dynres_force(2), -1) << "off: nothing to force";
    frontend_dynres_info(&on, &level, &floor, &ceiling);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(floor, 0);
}

// Start-up: the floor comes from the minimum resolution over the title's reference lines, the
// ceiling from the renderer; a range of one level is inert; PSX_DYNRES_FORCE forces a level
// (clamped) and PSX_DYNRES_TRACE opens the trace with its header.
TEST_F(GlDynres, StartUpChoosesTheLevelRange) {
    // The settings are global, so the whole struct is saved and put back at the end.
    const RuntimeSettings saved = runtime_settings;
    runtime_settings.resolution_reference_lines = 240;
    runtime_settings.env_dynres_min = 0;
    runtime_settings.dynres_request = 1;
    struct Case { int32_t min_lines; int floor; bool on; const char* line; };
    // The expected floor is the lowest level whose lines reach the minimum, held to the ceiling.
    // With 240 reference lines, 700 needs 3x (720 lines), while 2000 is beyond 4x (960 lines), so
    // floor and ceiling meet at 4.
    const Case cases[] = {
        {480, 2, true, "tanvelisk: dynamic resolution on: 2x..4x (480..960 lines)\n"},
        {1, 1, true, "tanvelisk: dynamic resolution on: 1x..4x (240..960 lines)\n"},
        {700, 3, true, "tanvelisk: dynamic resolution on: 3x..4x (720..960 lines)\n"},
        {2000, 4, false, "tanvelisk: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n"},
    };
    for (const Case& c : cases) {
        runtime_settings.dynamic_resolution_min = c.min_lines;
        testing::internal::CaptureStdout();
        setup_dynamic_resolution();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.min_lines;
        EXPECT_EQ(dynres_enabled(), c.on) << c.min_lines;
        EXPECT_EQ(dynres_gov.floor, c.floor) << c.min_lines;
        // The main-thread and the render-thread governor must get the same range, because either
        // may take over later.
        EXPECT_EQ(rt_dynres_gov.floor, c.floor) << c.min_lines;
        EXPECT_EQ(dynres_gov.level, 4) << "starts at the ceiling";
    }
    ScopedTempDir dir("tanvelisk_gov_trace");
    const std::string trace = dir / "trace.csv";
    setenv("PSX_DYNRES_TRACE", trace.c_str(), 1);
    // The last row left the minimum at 2000, so the range is still the single level 4. The 9
    // therefore shows two things at once: the clamp to 4, and that a force enables an inert range.
    setenv("PSX_DYNRES_FORCE", "9", 1);
    testing::internal::CaptureStdout();
    setup_dynamic_resolution();
    testing::internal::GetCapturedStdout();
    // Both variables are removed before the checks, so a failing ASSERT cannot leave them set for
    // later tests.
    unsetenv("PSX_DYNRES_FORCE");
    unsetenv("PSX_DYNRES_TRACE");
    EXPECT_TRUE(dynres_enabled()) << "a forced level turns it on even when inert";
    EXPECT_EQ(dynres_gov.forced, 4);
    EXPECT_EQ(rt_dynres_gov.forced, 4);
    ASSERT_NE(dynres_trace_file(), nullptr);
    // The trace is still open, and its header may sit in the stdio buffer until it is flushed.
    std::fflush(dynres_trace_file());
    EXPECT_EQ(read_text(trace), "t_s,level,load,late,vblank_hz,decision\n");
    dynres_reset();
    EXPECT_EQ(dynres_trace_file(), nullptr);
    runtime_settings = saved;
}

// Applying a level rescales once, records the step for the trace and smooths the switch cost.
TEST_F(GlDynres, ApplyingALevelRecordsTheStep) {
    dynres_start(1, 4);
    host_frame_level_switch_ticks = 0;
    dynres_apply_level(4);
    DynresStep step{};
    EXPECT_FALSE(dynres_take_step(&step)) << "the scale in force: nothing to do";
    dynres_apply_level(2);
    EXPECT_EQ(gl_state.surface_scale, 2);
    // Taking a step consumes it: the first call fills the struct, and the next one finds nothing
    // until another level is applied.
    ASSERT_TRUE(dynres_take_step(&step));
    EXPECT_EQ(step.from, 4);
    EXPECT_EQ(step.to, 2);
    EXPECT_GT(step.ms, 0.0);
    EXPECT_FALSE(dynres_take_step(&step)) << "taken once";
    EXPECT_GT(host_frame_level_switch_ticks, 0u);
    EXPECT_NE(dynres_gov.switch_cost_s, 0.004);
    // The total is in seconds and the step in milliseconds. They agree because one step has been
    // made since the governors started.
    EXPECT_NEAR(dynres_switch_total_s(), step.ms / 1000.0, 1e-9);
    host_frame_level_switch_ticks = 0;
    dynres_reset();
}

// The host frame feeds the governor of the rendering mode: when the render thread starts, the
// render-thread governor starts again from the level in force (keeping its forced level) and
// holds for the transition; when it stops, the main-thread governor does.
uint64_t fake_ticks = 1;
uint64_t fake_counter() { return fake_ticks; }
// One tick is a microsecond, so the 20000 ticks added per frame below are 20 ms, the same as
// pacing_frame_ms.
uint64_t fake_frequency() { return 1000000; }
// Sleeping moves the clock forward instead of waiting, so two seconds of frames pass at once and
// the times are exact.
void fake_sleep(uint32_t ms) { fake_ticks += uint64_t(ms) * 1000; }
const PacerClock fake_pacer = {fake_counter, fake_frequency, fake_sleep};

TEST_F(GlDynres, TheHostFrameSwitchesGovernorWithTheRenderThread) {
    pacer_clock = &fake_pacer;
    pacing_frame_ms = 20.0;
    host_frame_accounting_reset();
    dynres_start(1, 4);
    // The surface is at 3x while the render-thread governor is forced to 2. The two values differ,
    // so the checks can tell the forced level from the level in force.
    ASSERT_EQ(dynres_request_scale(3), 1);
    dynres_force(&rt_dynres_gov, 2);
    game_started_set(true);
    gpu.display_disabled = 0;
    host_frame_dynres_accounting();   // baselines
    fake_ticks += 20000;
    host_frame_dynres_accounting();   // game entry
    ASSERT_TRUE(gl_start_render_thread(2));
    fake_ticks += 20000;
    host_frame_dynres_accounting();
    EXPECT_STREQ(host_frame_transition_text(), "render thread started");
    EXPECT_EQ(rt_dynres_gov.forced, 2) << "its forced level kept";
    EXPECT_EQ(rt_dynres_gov.level, 2);
    // The hold ends one second after the switch was noticed. With no sleeps in between, the clock
    // stands at 1 + 2 x 20000 = 40001 ticks, so the hold lasts until 1.040001 s.
    EXPECT_NEAR(rt_dynres_gov.hold_until, double(fake_ticks) / 1e6 + 1.0, 1e-9);
    dynres_force(&rt_dynres_gov, 0);
    // A hundred frames of 20 ms make two seconds: the first is spent in the hold, the second
    // leaves room for at least one measuring window.
    for (int i = 0; i < 100; ++i) {
        fake_ticks += 20000;
        gl_end_frame();
        host_frame_dynres_accounting();
    }
    EXPECT_GE(rt_dynres_gov.windows, 1u) << "the render-thread governor measures";
    EXPECT_EQ(dynres_gov.windows, 0u) << "the main-thread governor does not";
    // The queued commands are finished before the thread is left, so the scale compared below is
    // the final one.
    render_thread_drain();
    gl_threaded_leave();
    fake_ticks += 20000;
    host_frame_dynres_accounting();
    EXPECT_STREQ(host_frame_transition_text(), "render thread stopped");
    EXPECT_EQ(dynres_gov.level, int(state().scale)) << "started again from the level in force";
    // The clock, the frame time and the started flag are globals that the fixture does not
    // restore.
    pacer_clock_default();
    pacing_frame_ms = 0.0;
    host_frame_accounting_reset();
    game_started_set(false);
    dynres_reset();
}

TEST_F(GlDynres, TheCurrentScaleTouchesNothing) {
    // An unchanged framebuffer name shows that the surface was not re-created. The request still
    // answers 1, since the wanted scale is in force.
    const GLuint fbo = gl_state.hr_fbo;
    EXPECT_EQ(dynres_request_scale(4), 1);
    EXPECT_EQ(gl_state.hr_fbo, fbo);
    const RenderScaleState st = state();
    EXPECT_EQ(st.steps, 0u);
    EXPECT_EQ(st.hr_reallocs, 0u);
    EXPECT_EQ(st.refused, 0u);
    EXPECT_EQ(st.deferred, 0u);
}

TEST_F(GlDynres, ARenderPassDefersTheStepToThePendingScale) {
    render_pass_open(0, 0, 64, 64);
    // Answers 0 because nothing was rescaled yet. The wanted scale waits in pending, where 0 means
    // that no step is waiting, as scales start at 1.
    EXPECT_EQ(dynres_rescale_surfaces(2), 0);
    EXPECT_EQ(state().pending, 2);
    EXPECT_EQ(state().deferred, 1u);
    EXPECT_EQ(dynres_request_scale(2), 0) << "a direct request is deferred too";
    EXPECT_EQ(gl_state.surface_scale, 4);
    render_pass_close();
    // Closing the pass is followed by an explicit call that carries out the waiting step and
    // clears pending.
    dynres_apply_pending();
    EXPECT_EQ(gl_state.surface_scale, 2);
    EXPECT_EQ(state().pending, 0);
}

TEST_F(GlDynres, AFailedAllocationKeepsALargerSurfaceAndRefusesAStepUp) {
    // Makes surface allocations fail from this level upwards; 0 turns the failure off. With 1, the
    // step to 2x finds no new storage and has to reuse the old.
    gl_state.fail_surface_from = 1;
    EXPECT_EQ(dynres_request_scale(2), 1) << "the 4x surface is large enough for 2x";
    EXPECT_EQ(gl_state.surface_scale, 2);
    // surface_level is the size that was allocated and surface_scale the size drawn at. They part
    // here: 2x is drawn inside storage made for 4x.
    EXPECT_EQ(gl_state.surface_level, 4);
    EXPECT_EQ(state().hr_reallocs, 0u);
    EXPECT_EQ(dynres_request_scale(4), 1) << "and for 4x again";
    gl_state.fail_surface_from = 0;
    // With allocation working again, the step to 1x shrinks the storage. A later 4x then no longer
    // fits in what is kept, which the refusal below depends on.
    ASSERT_EQ(dynres_request_scale(1), 1);
    EXPECT_EQ(gl_state.surface_level, 1);
    gl_state.fail_surface_from = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(dynres_request_scale(4), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tanvelisk: dynamic resolution 1x -> 4x refused (the surface could not be allocated)\n");
    EXPECT_EQ(gl_state.surface_scale, 1);
    // The two steps that reused the 4x storage do not count as refused.
    EXPECT_EQ(state().refused, 1u);
}

// VRAM keeps its 1x values through 4x -> 2x -> 4x; the drawing area keeps full detail, the rest
// of VRAM holds its 1x pixel in every texel.
TEST_F(GlDynres, StepsKeepVramAt1xAndTheDrawingAreaAtFullDetail) {
    ops->fill(0, 0, 1024, 512, 0);
    ops->set_modulation_color(128, 128, 128, 0);
    // Drawn before the drawing area is narrowed to 100..199 by 100..179, because it lies outside
    // that area.
    ops->draw_triangle_flat(700, 300, 913, 311, 705, 497, 0x7C1F);   // outside every carried rectangle
    ops->set_draw_area(100, 100, 199, 179);
    ops->draw_triangle_flat(100, 100, 197, 113, 104, 178, 0x03FF);
    const std::vector<uint16_t> before = read_vram();
    const std::vector<uint32_t> a4 = surface();
    ASSERT_EQ(dynres_request_scale(2), 1);
    EXPECT_EQ(state().last_rects, 1) << "the drawing area";
    const std::vector<uint32_t> b2 = surface();
    auto at = [](const std::vector<uint32_t>& v, int S, int x, int y) { return v[size_t(y) * 1024 * S + x]; };
    int detail = 0;
    // At 2x the drawing area covers texels 200..399 by 200..359. The loops stop one VRAM pixel
    // (two texels) short of its right and bottom edges.
    for (int y = 200; y < 358; y++)
        for (int x = 200; x < 398; x++) {
            // A carried texel is picked, not averaged: 2x texel (201, 200) must equal 4x texel
            // (402, 400).
            ASSERT_EQ(at(b2, 2, x, y), at(a4, 4, 2 * x, 2 * y)) << x << "," << y;
            // Counts texels that differ from the first texel of their VRAM pixel. For x = 201 that
            // is 201 / 2 * 4 = 400. A count of zero would mean the area had been reduced to 1x
            // too.
            detail += at(b2, 2, x, y) != at(a4, 4, x / 2 * 4, y / 2 * 4);
        }
    EXPECT_GT(detail, 0) << "the edge keeps sub-pixel detail inside the drawing area";
    // VRAM 700..919 by 300..499, around the first triangle. Here x = 1403 belongs to VRAM pixel
    // 701 and must show that pixel's first 4x texel, at 2804.
    for (int y = 600; y < 1000; y += 3)
        for (int x = 1400; x < 1840; x += 3) ASSERT_EQ(at(b2, 2, x, y), at(a4, 4, x / 2 * 4, y / 2 * 4)) << x << "," << y;
    ASSERT_EQ(dynres_request_scale(4), 1);
    const std::vector<uint32_t> c4 = surface();
    // Going up cannot bring back the 4x detail: the drawing area now holds the 2x texels enlarged,
    // so the comparison is with b2 and not with a4.
    for (int y = 400; y < 716; y += 2)
        for (int x = 400; x < 796; x += 2) ASSERT_EQ(at(c4, 4, x, y), at(b2, 2, x / 2, y / 2)) << x << "," << y;
    for (int y = 1200; y < 2000; y += 5)
        for (int x = 2800; x < 3680; x += 5) ASSERT_EQ(at(c4, 4, x, y), at(a4, 4, x / 4 * 4, y / 4 * 4)) << x << "," << y;
    EXPECT_EQ(read_vram(), before);
    EXPECT_EQ(state().hr_reallocs, 2u);
    EXPECT_FLOAT_EQ(gl_state.surface_sample_shift, 0.109375f);
}

// The rectangles a step carries at full detail, from ring opcode 36's display rectangle.
TEST_F(GlDynres, CarriedRectanglesFollowTheDisplayAndTheDrawingArea) {
    struct Case {
        int32_t disabled, x, y, w, h;    // display rectangle of the step
        int area[4];                     // drawing area, inclusive
        int rects;
        const char* what;
    };
    // Drawing areas are inclusive, so 0..319 by 0..239 is exactly a 320x240 display and counts
    // once. One that starts at x = 320 shares no pixel with it and makes a second rectangle. In
    // the last row right is less than left, so the display alone is left.
    static const Case cases[] = {
        {0, 0, 0, 320, 240, {0, 0, 319, 239}, 1, "the drawing area inside the display"},
        {0, 0, 0, 320, 240, {320, 0, 639, 239}, 2, "display and drawing area"},
        {1, 0, 0, 320, 240, {320, 0, 639, 239}, 1, "display disabled: the drawing area only"},
        {0, 0, 0, 0, 240, {0, 0, 99, 99}, 1, "an empty display"},
        {0, 0, 0, 320, 240, {10, 10, 5, 5}, 1, "an invalid drawing area"},
    };
    int scale = 4;
    for (const Case& c : cases) {
        ops->set_draw_area(c.area[0], c.area[1], c.area[2], c.area[3]);
        // Alternates between 2 and 4 so that each row is a real step; a repeated scale would leave
        // last_rects from the row before.
        scale = scale == 4 ? 2 : 4;
        // The order of the words is fixed: scale, disabled flag, then x, y, width and height. The
        // step is executed directly, without a render thread.
        const int32_t words[6] = {scale, c.disabled, c.x, c.y, c.w, c.h};
        dynres_execute_step(words);
        ASSERT_EQ(gl_state.surface_scale, scale) << c.what;
        EXPECT_EQ(state().last_rects, c.rects) << c.what;
    }
}

// Wide surfaces are re-created at the new scale with their margins carried over.
TEST_F(GlDynres, WideSurfacesFollowTheStep) {
    // A width of 428 with margins of 54 leaves a centre of 320, so x = 10, sampled below, lies in
    // the left margin.
    ops->set_wide_mode(428, 54);
    ops->add_wide_surface(0);
    ASSERT_GE(gl_state.wide_current, 0);
    ops->wide_fill(0, 0, 512, 0x001F);   // the whole surface red
    ASSERT_EQ(dynres_request_scale(2), 1);
    const GlWideSlot& w = gl_state.wide_slots[gl_state.wide_current];
    ASSERT_NE(w.fbo, 0u);
    EXPECT_EQ(w.scale, 2);
    EXPECT_EQ(state().wide_reallocs, 1u);
    GLint tw = 0;
    glBindTexture(GL_TEXTURE_2D, w.texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Asks GL for the real size, because the scale field alone would not prove that the texture
    // was re-created.
    EXPECT_EQ(tw, 428 * 2);
    uint8_t px[4] = {};
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, w.fbo);
    glReadPixels(10 * 2, 100 * 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // A full 5-bit red may widen to 248 or 255 depending on the conversion, so the check allows a
    // little room.
    EXPECT_GE(px[0], 240) << "the left margin kept its red";
    EXPECT_EQ(px[1], 0);
}

TEST_F(GlDynres, TheTimingSwitchPrintsTheStageTimes) {
    setenv("PSX_DYNRES_TIMING", "1", 1);
    // This drops what SetUp switched on, so dynamic resolution is enabled a second time, now with
    // the variable set.
    dynres_power_on();
    ASSERT_EQ(set_dynamic_resolution(true, true), 4);
    testing::internal::CaptureStdout();
    ASSERT_EQ(dynres_request_scale(2), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_DYNRES_TIMING");
    // Searching backwards from position 0 can match at the start alone, so this tests the
    // beginning of the line.
    EXPECT_EQ(out.rfind("tanvelisk: dynamic resolution 4x -> 2x in ", 0), 0u) << out;
    EXPECT_NE(out.find(" ms (drain "), std::string::npos) << out;
    EXPECT_NE(out.find(", rects back "), std::string::npos) << out;
    EXPECT_GE(state().last_ms, state().last_seed_ms);
}

TEST_F(GlDynres, SwitchingOffAt2xRestoresTheCeilingAtTheNextPresent) {
    presenter_reset();
    ASSERT_EQ(dynres_request_scale(2), 1);
    // Switching off still answers the ceiling, 4, but the surface stays at 2x with the restore
    // waiting in pending.
    EXPECT_EQ(set_dynamic_resolution(false, true), 4);
    EXPECT_EQ(state().pending, 4);
    EXPECT_EQ(gl_state.surface_scale, 2) << "nothing before the present";
    testing::internal::CaptureStdout();
    EXPECT_EQ(present_oversize(0, 0, 320, 240, 0, 1), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_state.surface_scale, 4);
    EXPECT_EQ(state().pending, 0);
}

// Threaded: the step travels as ring opcode 36; a step the render thread refuses is forgotten, so
// the same request later is queued again and carried out.
TEST_F(GlDynres, ThreadedStepsAreQueuedAndARefusedOneIsQueuedAgain) {
    ASSERT_TRUE(gl_start_render_thread(2));
    // The 1 means that the step was queued. gl_state changes later on the render thread, so it is
    // read after a drain.
    EXPECT_EQ(dynres_request_scale(2), 1);
    EXPECT_EQ(state().scale, 2u) << "the producer reports the queued scale";
    render_thread_drain();
    EXPECT_EQ(gl_state.surface_scale, 2);
    // Shrinks the storage to 1x first; with the 4x storage still there, the failing step below
    // could reuse it and would not be refused.
    ASSERT_EQ(dynres_request_scale(1), 1);
    render_thread_drain();
    ASSERT_EQ(gl_state.surface_level, 1);
    // Set after a drain, when the render thread has no queued work that could meet the failure
    // early.
    gl_state.fail_surface_from = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(dynres_request_scale(4), 1);
    render_thread_drain();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_state.surface_scale, 1) << "refused on the render thread";
    gl_state.fail_surface_from = 0;
    EXPECT_EQ(dynres_request_scale(4), 1);
    render_thread_drain();
    EXPECT_EQ(gl_state.surface_scale, 4) << "the repeat was queued and carried out";
    // A step the ring refuses runs here after a sync.
    gl_end_frame();
    render_thread_drain();
    // Makes the ring turn down the next step. The caller then carries it out itself, so the new
    // scale is visible without a drain.
    gl_threaded.refuse_next = 1;
    EXPECT_EQ(dynres_request_scale(3), 1);
    EXPECT_EQ(gl_state.surface_scale, 3);
    // A 24-bit display: the caller takes the context and rescales itself.
    gl_end_frame();
    render_thread_drain();
    gpu.display_depth = 1;
    EXPECT_EQ(dynres_request_scale(2), 1);
    gpu.display_depth = 0;
    SyncLogEntry e{};
    // The newest entry of the sync log tells why the caller waited, which separates this path from
    // an ordinary queued step.
    ASSERT_EQ(render_thread_recent_syncs(&e, 1), 1);
    EXPECT_STREQ(e.reason, "depth24");
    EXPECT_EQ(gl_state.surface_scale, 2);
    gl_threaded_leave();
}

}  // namespace
