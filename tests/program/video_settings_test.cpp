// Picture settings as a player sets them, in the real executable on the demo disc: each one
// must change what the program does (the lines it prints, the renderer's scale, the picture).
// The game window is a hidden one on SDL's offscreen driver, with OpenGL on llvmpipe unless a
// test says otherwise. Until the build makes the demo disc these tests are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

#define REQUIRE_DEMO_DISC()                                                      \
    do {                                                                          \
        if (!demo_disc_built()) GTEST_SKIP() << "the build did not make the demo disc"; \
    } while (0)

std::vector<std::string> window_args(const char* renderer) {
    return {"--hidden-window", "--renderer", renderer,  "--bios",         program_rom().string(),
            "--disc",          demo_file("demo.cue").string(), "--memcard-dir", "cards"};
}

// The first line of the output that matches pattern, empty when none.
std::string line_of(const std::string& text, const std::string& pattern) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line_matches(pattern, line)) return line;
        at = end + 1;
    }
    return {};
}

// Runs the program until host frame frames and quits it; the output of the whole run.
std::string run_until(ProgramRun& run, int64_t frames) {
    EXPECT_TRUE(run.wait_ready()) << run.output();
    EXPECT_TRUE(run.wait_frame(frames)) << run.output();
    EXPECT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    return run.output();
}

// The game window as presented (after post-processing and bezel) written to the run folder's
// relative path; false when the program did not write it.
bool window_shot(ProgramRun& run, const std::string& relative_path) {
    const std::string reply = run.command("present_shot", "\"path\":\"" + relative_path + "\"");
    if (!reply_ok(reply)) return false;
    const int before = std::atoi(reply_field(reply, "seq").c_str());
    for (int i = 0; i < 100; ++i) {
        const std::string r = run.command("present_shot_seq");
        if (std::atoi(reply_field(r, "seq").c_str()) > before) return reply_field(r, "wrote") == "1";
        run.wait_frame(run.frame() + 2, 5);
    }
    return false;
}

// The mean saturation (max - min channel, 0..255) over the picture.
double mean_saturation(const Image& im) {
    double sum = 0;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const uint8_t* p = im.at(x, y);
            sum += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
        }
    return im.width > 0 && im.height > 0 ? sum / (double(im.width) * im.height) : 0;
}

// The OpenGL window of the demo at host frame 300 with a settings file, a launcher file and the
// files placed beside the program; its output and the window picture.
struct WindowRun {
    std::string output;
    Image picture;
};
WindowRun window_picture(const std::string& name, const std::string& settings, const std::string& port_ini,
                         std::vector<ProgramOptions::PlacedFile> files = {}, std::vector<std::string> env = {},
                         const char* renderer = "opengl") {
    ProgramOptions o;
    o.args = window_args(renderer);
    o.settings_toml = settings;
    o.files = std::move(files);
    o.env = std::move(env);
    if (!port_ini.empty()) {
        // The launcher's file must be in place before the program starts.
        const fs::path ini = output_dir() / (name + ".velmora-port.ini");
        std::ofstream(ini) << port_ini;
        o.files.push_back({ini, "velmora-port.ini"});
    }
    ProgramRun run(name, o);
    WindowRun w;
    EXPECT_TRUE(run.wait_ready()) << run.output();
    EXPECT_TRUE(run.wait_frame(300)) << run.output();
    EXPECT_TRUE(window_shot(run, "window.png")) << run.output();
    w.picture = load_png(run.dir() / "window.png");
    EXPECT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    w.output = run.output();
    return w;
}

}  // namespace

// "Match display" measures the game window's display once the window is open (the offscreen
// driver's display is what there is to measure here) and renders at the scale that height gives:
// the renderer's own picture is the display area at that scale.
TEST(VideoProgram, MatchDisplayMeasuresTheWindowsDisplay) {
    REQUIRE_DEMO_DISC();
    ProgramOptions o;
    o.args = window_args("opengl");
    o.settings_toml = "[video]\nrenderer = \"opengl\"\ninternal_resolution = \"display\"\n";
    ProgramRun run("video-match-display", o);
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(run.wait_frame(120)) << run.output();
    const std::string out = run.output();
    const std::string line = line_of(out, "tanvelisk: internal resolution Match display: <n> px -> <n>x requested");
    ASSERT_FALSE(line.empty()) << out;
    int display_h = 0, scale = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "tanvelisk: internal resolution Match display: %d px -> %dx", &display_h, &scale),
              2);
    EXPECT_GT(display_h, 0) << "the display was not measured";
    // The title's reference lines are 240: the scale is the display height over 240, rounded up.
    EXPECT_EQ(scale, (display_h + 239) / 240) << line;
    EXPECT_GE(scale, 2) << line;
    EXPECT_TRUE(has_line(out, "VELMORA_DISPLAY renderer=opengl requested_scale=" + std::to_string(scale) + " *")) << out;
    ASSERT_TRUE(run.renderer_shot("renderer.png"));
    const Image shot = load_png(run.dir() / "renderer.png");
    EXPECT_EQ(shot.width, 320 * scale);
    EXPECT_EQ(shot.height, 240 * scale);
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

// The launcher's colour styles load the presets the build ships beside the program and change
// the picture: "Crisp and vibrant" strengthens the colours; "Neutral" keeps them and only
// sharpens edges.
TEST(VideoProgram, ColourStylesLoadTheirShippedPresets) {
    REQUIRE_DEMO_DISC();
    const fs::path shipped = program_path().parent_path() / "velmora-postfx";
    std::vector<ProgramOptions::PlacedFile> presets;
    for (const char* f : {"neutral.pfx", "vibrant.pfx", "colour_style.glsl"}) {
        ASSERT_TRUE(fs::exists(shipped / f)) << "the build does not ship " << (shipped / f);
        presets.push_back({shipped / f, std::string("velmora-postfx/") + f});
    }
    const std::string settings = "[video]\nrenderer = \"opengl\"\n";
    const WindowRun raw = window_picture("video-style-none", settings, "", presets);
    const WindowRun neutral = window_picture("video-style-neutral", settings, "style=neutral\n", presets);
    const WindowRun vibrant = window_picture("video-style-vibrant", settings, "style=vibrant\n", presets);
    for (const WindowRun* r : {&neutral, &vibrant}) {
        EXPECT_FALSE(has_line(r->output, "tanvelisk: post effect * not loaded: *")) << r->output;
        ASSERT_FALSE(r->picture.empty());
    }
    ASSERT_FALSE(raw.picture.empty());
    const ImageDiff dn = image_diff(raw.picture, neutral.picture, 12);
    const ImageDiff dv = image_diff(raw.picture, vibrant.picture, 12);
    ASSERT_TRUE(dn.same_size && dv.same_size);
    EXPECT_GT(dn.over_pixels, 200) << "the neutral style left the picture as it was";
    EXPECT_GT(dv.over_fraction, 0.05) << "the vibrant style left the picture as it was";
    const double s_raw = mean_saturation(raw.picture), s_neutral = mean_saturation(neutral.picture),
                 s_vibrant = mean_saturation(vibrant.picture);
    EXPECT_GT(s_vibrant, s_raw * 1.15) << "raw " << s_raw << " vibrant " << s_vibrant;
    EXPECT_NEAR(s_neutral, s_raw, s_raw * 0.1 + 1.0) << "raw " << s_raw << " neutral " << s_neutral;
}

namespace {

// A bezel package for any title (psx.bezel) with its artwork resource set to artwork, enabled in
// the mod state: the files to place beside the program.
std::vector<ProgramOptions::PlacedFile> bezel_package(const std::string& name, const fs::path& artwork) {
    const fs::path manifest = output_dir() / (name + ".manifest.toml"), state = output_dir() / (name + ".state.toml");
    std::ofstream(manifest) << "format_version = 9\nid = \"test.bezel\"\nversion = \"1.0.0\"\nname = \"Bezel\"\n"
                               "[[target]]\ngame_id = \"*\"\n"
                               "[[feature]]\nid = \"frame\"\nname = \"Frame\"\n"
                               "[[plugin]]\nfeature = \"frame\"\nid = \"psx.bezel\"\n"
                               "[[resource]]\nfeature = \"frame\"\nid = \"artwork\"\nlabel = \"Artwork\"\n"
                               "format = \"file\"\n";
    std::ofstream(state) << "format_version = 2\n[[package]]\nid = \"test.bezel\"\nenabled = true\n"
                            "[[feature]]\npackage_id = \"test.bezel\"\nid = \"frame\"\nenabled = true\n"
                            "[feature.resources]\nartwork = \"" << artwork.string() << "\"\n";
    return {{manifest, "mods/installed/test.bezel/1.0.0/manifest.toml"}, {state, "mods/state.toml"}};
}

}  // namespace

// A bezel mod's artwork fills the window around the picture; a broken image is reported and the
// run goes on without it.
TEST(VideoProgram, BezelModShowsItsArtworkAroundThePicture) {
    REQUIRE_DEMO_DISC();
    Image art;
    art.width = 64;
    art.height = 48;
    art.rgb.assign(size_t(art.width) * art.height * 3, 0);
    for (size_t i = 0; i < art.rgb.size(); i += 3) art.rgb[i] = 255, art.rgb[i + 2] = 255;   // magenta
    const fs::path png = output_dir() / "video_bezel_art.png";
    ASSERT_TRUE(save_png(png, art));
    const std::string settings = "[video]\nrenderer = \"opengl\"\naspect_ratio = \"4:3\"\n";
    // A 16:9 window around the 4:3 picture.
    const std::vector<std::string> wide = {"PS1_VELMORA_WINDOW_WIDTH=1280", "PS1_VELMORA_WINDOW_HEIGHT=720"};
    const WindowRun with =
        window_picture("video-bezel", settings, "fill=0\n", bezel_package("video-bezel", png), wide);
    EXPECT_TRUE(has_line(with.output, "tanvelisk: bezel artwork 64x48 from *video_bezel_art.png")) << with.output;
    ASSERT_FALSE(with.picture.empty());
    // The window is wider than the 4:3 picture: its left and right edges show the artwork.
    int magenta = 0, edge = 0;
    for (int y = 0; y < with.picture.height; y += 4)
        for (int x : {1, with.picture.width - 2}) {
            const uint8_t* p = with.picture.at(x, y);
            ++edge;
            if (p[0] > 200 && p[1] < 60 && p[2] > 200) ++magenta;
        }
    EXPECT_EQ(with.picture.width, 1280);
    EXPECT_GT(magenta, edge * 9 / 10) << magenta << " of " << edge << " edge pixels show the artwork\n" << with.output;

    const fs::path broken = output_dir() / "video_bezel_broken.png";
    std::ofstream(broken) << "not a picture";
    const WindowRun without = window_picture("video-bezel-broken", settings, "fill=0\n",
                                             bezel_package("video-bezel-broken", broken), wide);
    EXPECT_TRUE(has_line(without.output, "tanvelisk: bezel artwork not loaded: *video_bezel_broken.png")) << without.output;
    EXPECT_FALSE(without.picture.empty()) << "the run did not go on";
}

// PSX_FRAME_INTERPOLATION switches temporal blending on in the OpenGL window (the settings value
// alone is mod-owned and cleared): the presenter reports the blending and its rate.
TEST(VideoProgram, InterpolationFromTheEnvironmentSwitch) {
    REQUIRE_DEMO_DISC();
    ProgramOptions o;
    o.args = window_args("opengl");
    o.settings_toml = "[video]\nrenderer = \"opengl\"\nframe_interpolation = true\n";
    o.env = {"PSX_FRAME_INTERPOLATION=1", "PSX_FRAME_INTERPOLATION_FPS=120"};
    ProgramRun run("video-interp-env", o);
    const std::string out = run_until(run, 60);
    EXPECT_TRUE(has_line(out, "tanvelisk: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value"))
        << out;
    EXPECT_TRUE(has_line(out, "tanvelisk: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest frames/s *"))
        << out;
}

// Effects one renderer draws and the other does not: scanlines change the OpenGL window; a
// screen-colour model chosen with OpenGL, and scanlines with the software renderer, are each
// said once at start-up; the texture filter is named as chosen.
TEST(VideoProgram, RendererLimitedEffectsAreSaidAndScanlinesShowInOpenGL) {
    REQUIRE_DEMO_DISC();
    const std::string gl = "[video]\nrenderer = \"opengl\"\n";
    const WindowRun raw = window_picture("video-effects-raw", gl, "");
    const WindowRun lines =
        window_picture("video-effects-scanlines", gl + "scanlines = true\ntexture_filtering = \"xbr\"\n", "");
    ASSERT_FALSE(raw.picture.empty());
    ASSERT_FALSE(lines.picture.empty());
    const ImageDiff d = image_diff(raw.picture, lines.picture, 12);
    ASSERT_TRUE(d.same_size);
    EXPECT_GT(d.over_fraction, 0.05) << "scanlines left the OpenGL picture as it was";
    EXPECT_TRUE(has_line(lines.output, "tanvelisk: supersampling *x (antialiasing *, texture filter xbr)")) << lines.output;
    EXPECT_FALSE(has_line(lines.output, "tanvelisk: scanlines show with the OpenGL renderer only*")) << lines.output;

    const WindowRun crt = window_picture("video-effects-crt-gl", gl + "crt_filter = \"crt\"\n", "");
    const std::string notice = "tanvelisk: screen-colour model crt applies to the software renderer only; the OpenGL "
                               "picture is shown without it";
    EXPECT_TRUE(has_line(crt.output, notice)) << crt.output;
    EXPECT_EQ(crt.output.find(notice), crt.output.rfind(notice)) << "said more than once";

    ProgramOptions o;
    o.args = window_args("software");
    o.settings_toml = "[video]\nrenderer = \"software\"\nscanlines = true\n";
    ProgramRun run("video-effects-scanlines-sw", o);
    const std::string out = run_until(run, 60);
    EXPECT_TRUE(has_line(out, "tanvelisk: scanlines show with the OpenGL renderer only; the software picture is shown "
                              "without them"))
        << out;
}

// The software renderer draws the screen-colour models: crt, composite and trinitron each change
// its window picture; scanlines, which only OpenGL draws, leave it as it was.
TEST(VideoProgram, ColourModelsChangeTheSoftwarePictureAndScanlinesDoNot) {
    REQUIRE_DEMO_DISC();
    const std::string sw = "[video]\nrenderer = \"software\"\n";
    const auto picture = [&](const std::string& name, const std::string& extra) {
        return window_picture("video-sw-" + name, sw + extra, "", {}, {}, "software");
    };
    const WindowRun raw = picture("raw", "");
    ASSERT_FALSE(raw.picture.empty()) << raw.output;
    for (const char* model : {"crt", "composite", "trinitron"}) {
        SCOPED_TRACE(model);
        const WindowRun r = picture(model, std::string("crt_filter = \"") + model + "\"\n");
        EXPECT_TRUE(has_line(r.output, std::string("tanvelisk: screen-colour model ") + model)) << r.output;
        EXPECT_FALSE(has_line(r.output, "tanvelisk: screen-colour model * applies to the software renderer only*"))
            << r.output;
        const ImageDiff d = image_diff(raw.picture, r.picture, 12);
        ASSERT_TRUE(d.same_size);
        EXPECT_GT(d.over_fraction, 0.05) << model << " left the software picture as it was";
    }
    const WindowRun lines = picture("scanlines", "scanlines = true\n");
    const ImageDiff d = image_diff(raw.picture, lines.picture, 12);
    ASSERT_TRUE(d.same_size);
    EXPECT_LT(d.over_fraction, 0.01) << "the software picture shows scanlines it says it does not draw";
}
