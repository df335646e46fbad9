// The renderer and video options at start-up: the backend lines, the supersampling clamp and the
// environment overrides with their refusals.
#include "app/startup/video_options.h"
#include "app/frontend/host_menus.h"

#include "app/frontend/host_frame.h"
#include "app/startup/runtime_settings.h"
#include "app/startup/title_config.h"
#include "app/config_steps_testlib.h"
#include "render/backend_select.h"
#include "render/gl/gl_backend.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/color_profile.h"
#include "render/gl/renderer_options.h"
#include "mods/mod_policy.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Lines of want appear in out in this order.
bool lines_in_order(const std::string& out, const std::vector<std::string>& want) {
    // Position where the next search starts. It only moves forward, so a line printed earlier than
    // its predecessor in want is not found; an empty want gives true.
    size_t at = 0;
    for (const std::string& w : want) {
        // The added newline makes the end of the line count: a wanted "requested: software" does
        // not match "requested: software (headless)". The start is not anchored, so text in front
        // of w on the same line is accepted.
        at = out.find(w + "\n", at);
        if (at == std::string::npos) return false;
        // Leaves at on the newline that ended the match. With out "a\nb\n" and want {"a", "b"}, at
        // becomes 1 and "b\n" is then found at 2. Other lines may stand between two wanted ones.
        at += w.size();
    }
    return true;
}

// One start-up run. The tests build it first and write runtime_settings afterwards, just before
// calling the code under test.
struct VideoRun {
    ScratchDir dir;
    // Initialised from dir, so dir has to stay declared above it.
    StepContext s{dir.path};
    // The selected backend is global state; going back to type 0 keeps an OpenGL choice from
    // reaching the next case.
    ~VideoRun() { renderer_select(0); }
};

// Runs renderer_choice alone, without the rest of the video step. Headless turns a type 1 request
// into software, while the hidden-context flag gives OpenGL even for type 0. Type 2 prints its
// notice and continues as OpenGL.
TEST(VideoOptions, RendererBackendLines) {
    // The first four fields are the input; lines is the expected output in order, and active the
    // type in use when the build has an OpenGL instance.
    struct Case { int type; bool hl, hl_gl, netplay; std::vector<std::string> lines; int active; };
    const Case cases[] = {
        {2, false, false, false,
         {"tanvelisk: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL instead.",
          "tanvelisk: renderer backend requested: opengl"}, 1},
        {1, false, false, false, {"tanvelisk: renderer backend requested: opengl"}, 1},
        {0, false, false, false, {"tanvelisk: renderer backend requested: software"}, 0},
        {1, true, false, false, {"tanvelisk: renderer backend requested: software (headless)"}, 0},
        {0, true, false, false, {"tanvelisk: renderer backend requested: software"}, 0},
        {0, true, true, false, {"tanvelisk: renderer backend requested: opengl (hidden context)"}, 1},
        {1, false, false, true,
         {"tanvelisk: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)",
          "tanvelisk: renderer backend requested: opengl (netplay dual-raster)"}, 1},
        {0, false, false, true, {"tanvelisk: renderer backend requested: software (netplay sim)"}, 0},
    };
    for (const Case& c : cases) {
        VideoRun v;
        runtime_settings.renderer = c.type;
        // headless and headless_opengl are plain globals outside the run's context, so each case
        // writes both, and they are cleared after the loop.
        headless = c.hl;
        headless_opengl = c.hl_gl;
        v.s.ctx.netplay.enabled = c.netplay;
        Output o = capture([&] { renderer_choice(v.s.ctx); });
        EXPECT_TRUE(lines_in_order(o.out, c.lines)) << c.type << c.hl << c.hl_gl << c.netplay << "\n" << o.out;
        // A build without an OpenGL instance falls back to software after the request.
        const int active = gl_backend_ops() ? c.active : 0;
        // With no OpenGL instance this expects 0 even where the printed line says opengl, because
        // the request is reported before the instance is tried.
        EXPECT_EQ(renderer_active_type(), active) << o.out;
        // Uses c.active, not the local active: the flag follows the request. The netplay case with
        // type 1 expects dual raster even in a build where active came out as 0.
        EXPECT_EQ(netplay_dual_raster, c.netplay && c.active == 1);
        EXPECT_EQ(netplay_simulation, c.netplay);
    }
    headless = headless_opengl = false;
}

// The limit depends on the backend type: 40 becomes 32 with OpenGL and 8 becomes 4 with software.
// Factors exactly at the limit, 32 and 4, pass unchanged and without a message.
TEST(VideoOptions, SupersamplingIsClampedToTheBackendsMaximum) {
    // A null line means that no clamping may be reported at all.
    struct Case { int type, factor; const char* line; int requested; };
    const Case cases[] = {
        {1, 40, "tanvelisk: supersampling 40x clamped to 32x (opengl maximum)", 32},
        {0, 8, "tanvelisk: supersampling 8x clamped to 4x (software maximum)", 4},
        {1, 32, nullptr, 32},
        {0, 4, nullptr, 4},
    };
    for (const Case& c : cases) {
        VideoRun v;
        runtime_settings.supersampling = c.factor;
        // Selecting type 0 first gives a known backend; only the type number is then overwritten,
        // so the order of these two statements matters.
        renderer_select(0);
        g_render_type = c.type;   // the backend chosen; the OpenGL instance itself is not needed here
        Output o = capture([&] { video_options_apply(v.s.ctx); });
        if (c.line) {
            EXPECT_TRUE(lines_in_order(o.out, {c.line})) << o.out;
        }
        else EXPECT_EQ(o.out.find("clamped"), std::string::npos) << o.out;
        EXPECT_EQ(runtime_settings.requested_scale, c.requested);
        // The precision line is expected in every case, clamped or not, and with zeros because
        // nothing here turns a correction on.
        EXPECT_TRUE(lines_in_order(o.out, {"VELMORA_PRECISION geometry=0 perspective=0 cpu_tracking=0 culling=0"}));
    }
}

// Each case sets one variable, runs the whole video step and inspects the resulting state. Values
// that are not accepted end at a fixed result: strength "1.5" at 0.5, slots "0" at 3, frames "-1"
// at 2. Supersample is held in thousandths, so "1.5x" gives 1500 and the refused "4.5" gives 1000.
TEST(VideoOptions, EnvironmentOverridesAndTheirLimits) {
    struct Case {
        // check is called after the step, so it reads the state that this case produced. A null
        // line leaves the output unchecked, apart from the frame generation cases below.
        const char* name; const char* value; std::function<bool()> check; const char* line;
    };
    // A reference to the global, not a copy; the lambdas in the table would otherwise keep testing
    // old values.
    RuntimeSettings& r = runtime_settings;
    const Case cases[] = {
        {"PSX_SCANLINE_STRENGTH", "1.5", [&] { return r.scanline_strength == 0.5; }, nullptr},
        {"PSX_SCANLINE_STRENGTH", "0", [&] { return r.scanline_strength == 0.0; }, nullptr},
        {"PSX_PRESENT_THREAD_SLOTS", "0", [&] { return host_frame_requests.present_slots == 3; }, nullptr},
        {"PSX_PRESENT_THREAD_SLOTS", "4", [&] { return host_frame_requests.present_slots == 4; }, nullptr},
        {"PSX_RENDER_THREAD_FRAMES", "-1", [&] { return host_frame_requests.frames_in_flight == 2; }, nullptr},
        {"PSX_RENDER_THREAD_FRAMES", "5", [&] { return host_frame_requests.frames_in_flight == 5; }, nullptr},
        {"PSX_FRAME_GEN_METHOD", "", [&] { return r.frame_generation_method == 0; }, nullptr},
        {"PSX_FRAME_GEN_METHOD", "reprojection", [&] { return host_frame_requests.frame_generation_method == 1; },
         nullptr},
        {"PSX_FRAME_GEN_METHOD", "warp", [&] { return r.frame_generation_method == 0; },
         "tanvelisk: PSX_FRAME_GEN_METHOD=warp ignored (redraw|reprojection)"},
        {"PSX_RENDER_THREAD", "0", [&] { return !host_frame_requests.render_thread; }, nullptr},
        {"PSX_RENDER_THREAD", "yes", [&] { return host_frame_requests.render_thread; }, nullptr},
        {"PSX_INTERNAL_RESOLUTION", "1080i", [&] { return r.env_internal_resolution == 0; },
         "tanvelisk: PSX_INTERNAL_RESOLUTION=1080i not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, "
         "or lines)"},
        {"PSX_INTERNAL_RESOLUTION", "720p", [&] { return r.env_internal_resolution == 720 && r.supersampling == 3; },
         "tanvelisk: internal resolution 720p (reference 240 lines): 3x requested"},
        {"PSX_DYNRES_MIN", "tiny", [&] { return r.env_dynres_min == 0; },
         "tanvelisk: PSX_DYNRES_MIN=tiny not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)"},
        {"PSX_DYNRES", "0", [&] { return r.dynres_request == 0; }, nullptr},
        {"PSX_SUPERSAMPLE", "4.5", [&] { return r.supersample == 1000; },
         "tanvelisk: PSX_SUPERSAMPLE=4.5 not understood (1.0..4.0)"},
        {"PSX_SUPERSAMPLE", "1.5x", [&] { return r.supersample == 1500; },
         "tanvelisk: supersample 1.5x on the internal-resolution target"},
        {"PSX_AA_MODE", "smaa", [&] { return r.antialiasing_mode == 0; },
         "tanvelisk: PSX_AA_MODE=smaa not understood (off, fxaa, fxaa_hq)"},
        {"PSX_AA_MODE", "fxaa_hq", [&] { return r.antialiasing_mode == 2; }, nullptr},
        {"PSX_INTERNAL_RESOLUTION", "display", [&] { return r.supersampling == 1; },
         "tanvelisk: internal resolution Match display (reference 240 lines): measured when the game window opens"},
    };
    for (const Case& c : cases) {
        // Declared before the run, so the variable is already set when the context is built and
        // outlives it, since locals are destroyed in reverse order.
        ScopedEnv env(c.name, c.value);
        VideoRun v;
        // Software allows up to 4x, so the 3x that 720p asks for (720 / 240 lines) is not clamped.
        runtime_settings.renderer = 0;
        Output o = capture([&] { video_options_step(v.s.ctx); });
        EXPECT_TRUE(c.check()) << c.name << "=" << c.value << "\n" << o.out;
        if (c.line) {
            // Both streams are joined because the table does not say which one a message goes to.
            EXPECT_NE((o.out + o.err).find(std::string(c.line) + "\n"), std::string::npos) << o.out << o.err;
        }
        // An accepted or empty method must leave the error stream empty; "warp" is left out
        // because its case carries a line.
        if (std::string(c.name) == "PSX_FRAME_GEN_METHOD" && !c.line) {
            EXPECT_EQ(o.err, "");
        }
    }
}

// Checks the order of the whole report, then the hint that geometry correction gives at factor 1.
TEST(VideoOptions, ReportLines) {
    VideoRun v;
    RuntimeSettings& r = runtime_settings;
    r.renderer = 1;
    // The internal resolution below replaces this factor: 900 / 240 is 3.75, reported as 4x, and
    // the later supersampling line shows 4x as well.
    r.supersampling = 1;
    r.geometry_correction = true;
    r.texture_filtering = 1;
    r.crt_filter = 3;
    r.internal_resolution = 900;
    r.aspect_num = 16;
    r.aspect_den = 9;
    // Adds "+ sprite tags" to the widescreen line; the widescreen test further down expects the
    // same line without it.
    title_state.sprite_tags = true;
    Output o = capture([&] { video_options_step(v.s.ctx); });
    EXPECT_TRUE(lines_in_order(o.out, {
        "VELMORA_PRECISION geometry=1 perspective=0 cpu_tracking=0 culling=0",
        "tanvelisk: geometry correction on, perspective texturing off",
        "tanvelisk: widescreen 16:9 (GTE X-squash + stretched present + sprite tags; engages at game entry)",
        "tanvelisk: internal resolution 900 lines (reference 240 lines): 4x requested",
        "tanvelisk: supersampling 4x (antialiasing on, texture filter bilinear)",
        "tanvelisk: screen-colour model trinitron",
    })) << o.out;
    EXPECT_TRUE(r.widescreen_active);

    // The 900 lines set above are not cleared by hand here, so this part depends on a new run
    // starting from default settings. That is also why geometry correction is switched on again.
    VideoRun low;   // no internal resolution: the factor stays 1
    r.geometry_correction = true;
    o = capture([&] { video_options_step(low.s.ctx); });
    EXPECT_TRUE(lines_in_order(o.out, {"tanvelisk: geometry correction on, perspective texturing off (needs [video] "
                                       "supersampling >= 2 to be visible)"}))
        << o.out;
    EXPECT_EQ(o.out.find("internal resolution"), std::string::npos);
}

// The widescreen line names the way the picture will be widened: native wide as the display
// policy holds it (the title's flag, or what a mod chose over it), else the projection squash.
// A title that allows native wide but a mod that chose the squash reads as the squash.
TEST(VideoOptions, WidescreenLineFollowsTheNativeWideChoice) {
    // All four combinations of the two flags. The expected line changes with the policy value
    // alone: a title flag of true with policy 0 still reads as the squash.
    struct Case {
        bool title_native_wide;
        uint32_t policy_native_wide;
        const char* line;
    };
    static const Case cases[] = {
        {true, 0, "tanvelisk: widescreen 21:9 (GTE X-squash + stretched present; engages at game entry)"},
        {false, 0, "tanvelisk: widescreen 21:9 (GTE X-squash + stretched present; engages at game entry)"},
        {true, 1, "tanvelisk: widescreen 21:9 (native-wide, present 1:1; engages at game entry)"},
        {false, 1, "tanvelisk: widescreen 21:9 (native-wide, present 1:1; engages at game entry)"},
    };
    for (const Case& c : cases) {
        VideoRun v;
        runtime_settings.renderer = 0;
        // An aspect of 21:9 is what brings out the widescreen line being compared.
        runtime_settings.aspect_num = 21;
        runtime_settings.aspect_den = 9;
        title_state.native_wide = c.title_native_wide;
        mod_policy.native_wide = c.policy_native_wide;
        const Output o = capture([&] { video_options_step(v.s.ctx); });
        EXPECT_NE(o.out.find(std::string(c.line) + "\n"), std::string::npos) << o.out;
    }
    // Both are globals that outlive the runs, so they are switched off for later tests.
    mod_policy.native_wide = 0;
    title_state.native_wide = false;
}

// The texture filter is named as chosen, and an effect the renderer in use does not draw is
// said once: the screen-colour models with OpenGL, scanlines with the software renderer.
TEST(VideoOptions, FilterNamesAndEffectsTheRendererDoesNotDraw) {
    // Several rows expect OpenGL behaviour, which a build without the instance cannot show.
    if (!gl_backend_ops()) GTEST_SKIP() << "no OpenGL renderer in this build";
    struct Case {
        int renderer, filter, crt;
        bool scanlines;
        const char* filter_name;   // nullptr: no supersampling line
        bool colour_notice, scanline_notice;
    };
    static const Case cases[] = {
        {1, 0, 0, false, nullptr, false, false},
        {1, 1, 0, false, "bilinear", false, false},
        {1, 3, 0, false, "xbr", false, false},
        {0, 3, 0, false, "xbr", false, false},
        {1, 0, 1, false, nullptr, true, false},    // crt with OpenGL
        {0, 0, 2, false, nullptr, false, false},   // composite with software: drawn
        {1, 0, 0, true, nullptr, false, false},    // scanlines with OpenGL: drawn
        {0, 0, 0, true, nullptr, false, true},     // scanlines with software
        {0, 0, 3, true, nullptr, false, true},
    };
    for (const Case& c : cases) {
        VideoRun v;
        host_menus_reset();   // the scanlines notice is said once per run
        RuntimeSettings& r = runtime_settings;
        r.renderer = c.renderer;
        // With factor 1 and no internal resolution, the supersampling line can only come from the
        // texture filter, so filter 0 must print none.
        r.supersampling = 1;
        r.internal_resolution = 0;
        r.texture_filtering = c.filter;
        r.crt_filter = c.crt;
        r.scanlines = c.scanlines;
        const Output o = capture([&] { video_options_step(v.s.ctx); });
        SCOPED_TRACE(o.out);
        // For a named filter the closing bracket and newline are included, so the name must be
        // complete and last: filter 3 needs "texture filter xbr)". Without a name the bare words
        // must be absent.
        const std::string filter_line =
            c.filter_name ? std::string("texture filter ") + c.filter_name + ")\n" : "texture filter";
        EXPECT_EQ(o.out.find(filter_line) != std::string::npos, c.filter_name != nullptr);
        // Only the end of the notice is compared, which leaves the model's name in front of it
        // open. Comparing with the flag also checks that the notice is absent in the other rows.
        EXPECT_EQ(o.out.find("applies to the software renderer only; the OpenGL picture is shown without it\n") !=
                      std::string::npos,
                  c.colour_notice);
        EXPECT_EQ(o.out.find("tanvelisk: scanlines show with the OpenGL renderer only; the software picture is shown "
                             "without them\n") != std::string::npos,
                  c.scanline_notice);
        r.scanlines = false;
        r.crt_filter = 0;
        r.texture_filtering = 0;
    }
    // The run's picture settings back as a fresh start has them, for the tests that follow.
    gpu_set_color_profile(0);
    // The step passes its settings on to drawing state that stays after the run, so clearing
    // runtime_settings alone would not be enough.
    set_scanlines(false, 0.0f);
    renderer_set_texture_filter(0);
}

// The settings' scanlines are the state F6 flips: on from the settings, the key's first press
// turns them off, and the strength the settings chose stays.
TEST(VideoOptions, SettingsScanlinesAreTheStateTheKeyFlips) {
    // The off case matters too: a strength of 0.25 must be kept even while scanlines are not
    // shown.
    for (const bool on : {true, false}) {
        VideoRun v;
        host_menus_reset();
        RuntimeSettings& r = runtime_settings;
        r.renderer = 1;
        r.scanlines = on;
        // Differs from the 0.5 restored at the end and is exact in binary, so a leftover value
        // cannot pass for it.
        r.scanline_strength = 0.25;
        capture([&] { video_options_step(v.s.ctx); });
        // Starts at a value no setting uses, which shows that the getter really wrote the
        // strength.
        float strength = -1.0f;
        EXPECT_EQ(frontend_get_scanlines(&strength), on);
        EXPECT_FLOAT_EQ(strength, 0.25f);
        float drawn = -1.0f;
        // The state the key works on and the state used for drawing are read separately; both must
        // agree after the step.
        EXPECT_EQ(get_scanlines(&drawn), on);
        EXPECT_FLOAT_EQ(drawn, 0.25f);
    }
    // Puts back the settings, the drawing state and the menu state, since each of them is global
    // and kept apart from the others.
    runtime_settings.scanlines = false;
    runtime_settings.scanline_strength = 0.5;
    set_scanlines(false, 0.0f);
    host_menus_reset();
}

}  // namespace
