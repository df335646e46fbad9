// The widescreen picture itself, on the same scene frame of the demo (its own frame counter,
// with the camera still) in runs with and without the package, on the software renderer and on
// OpenGL: at 16:9 the frame the console draws is the squashed projection that the present
// stretches to 16:9, so the 3D scene fills the whole width and every shape in it, the cubes
// among them, comes back to its 4:3 proportions; a package that is present but not selected
// leaves the picture exactly as a run without it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "program_harness_testlib.h"
#include "ws_package_testlib.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t SCENE_FRAME = 300;   // the scene, past the title picture, camera untouched
constexpr int SCENE_TOP = 28;           // below the HUD's top band
constexpr int SCENE_BOTTOM = 214;       // above its bottom line

struct Renderer {
    const char* name;
    std::vector<std::string> args;   // before --game
};
const Renderer RENDERERS[] = {
    {"software", {"--headless"}},
    {"opengl", {"--headless-opengl", "--renderer", "opengl"}},
};

// One run's picture of the scene frame: values selects the package's options ("" not selected);
// without the package the mods folder holds nothing.
Image scene_picture(const Renderer& r, const std::string& values, bool with_package, const std::string& tag) {
    const fs::path scratch = ws_scratch("ws_pic");
    ProgramOptions o = ws_options(values, scratch.string());
    o.args = r.args;
    o.args.insert(o.args.end(), {"--game", ws_demo_game_toml().string()});
    if (!with_package) o.files.resize(1);   // the ROM only
    ProgramRun run(std::string("ws-pic-") + r.name + "-" + tag, o);
    Image im;
    if (run.wait_ready()) im = ws_shot_at_game_frame(run, SCENE_FRAME, tag + ".png");
    if (!im.empty()) save_png(output_dir() / ("ws_pic_" + std::string(r.name) + "_" + tag + ".png"), im);
    run.quit();
    run.wait_exit();
    fs::remove_all(scratch);
    return im;
}

// How far the narrow picture's columns, moved about the centre by scale s, are from the wide
// picture's: the mean channel difference over the scene rows of the middle columns.
double column_distance(const Image& narrow, const Image& wide, double s) {
    const int cx = narrow.width / 2;
    double sum = 0;
    int n = 0;
    for (int y = SCENE_TOP; y < SCENE_BOTTOM; ++y)
        for (int x = narrow.width / 5; x < narrow.width * 4 / 5; ++x) {
            const int xw = int(std::lround(cx + (x - cx) * s));
            const uint8_t *a = narrow.at(x, y), *b = wide.at(xw, y);
            for (int c = 0; c < 3; ++c) sum += std::abs(int(a[c]) - int(b[c]));
            n += 3;
        }
    return sum / n;
}

// The horizontal scale between the two pictures' scenes: the s in 0.60..1.10 at which the wide
// picture's columns match the narrow one's best.
double scene_x_scale(const Image& narrow, const Image& wide, double* best_distance) {
    double best_s = 0, best = 1e9;
    for (int k = 60; k <= 110; ++k) {
        const double d = column_distance(narrow, wide, k / 100.0);
        if (d < best) best = d, best_s = k / 100.0;
    }
    *best_distance = best;
    return best_s;
}

// The share of near-black pixels in a band of columns over the lower scene rows (the ground).
double dark_share(const Image& im, int x0, int x1) {
    int dark = 0, all = 0;
    for (int y = im.height / 2; y < SCENE_BOTTOM; ++y)
        for (int x = x0; x < x1; ++x, ++all) {
            const uint8_t* p = im.at(x, y);
            if (p[0] < 16 && p[1] < 16 && p[2] < 16) ++dark;
        }
    return all ? double(dark) / all : 1.0;
}

}  // namespace

// At 16:9 the scene covers the frame edge to edge (no side bars: the ground reaches both edges),
// and the scene is the 4:3 one squashed by 3/4 about the centre, which the 16:9 present undoes:
// the shapes on screen, the cubes with them, keep the proportions they have at 4:3.
TEST(WsPicture, SixteenByNineFillsTheWidthAndKeepsTheShapes) {
    REQUIRE_WS_PACKAGE();
    for (const Renderer& r : RENDERERS) {
        SCOPED_TRACE(r.name);
        const Image narrow = scene_picture(r, "", true, "4-3");
        const Image wide = scene_picture(r, "aspect = \"16:9\"", true, "16-9");
        ASSERT_FALSE(narrow.empty());
        ASSERT_FALSE(wide.empty());
        ASSERT_EQ(wide.width, narrow.width);
        ASSERT_EQ(wide.height, narrow.height);
        const int w = wide.width;
        EXPECT_LT(dark_share(wide, 0, 4), 0.05) << "a dark bar on the left";
        EXPECT_LT(dark_share(wide, w - 4, w), 0.05) << "a dark bar on the right";
        double best = 0;
        const double s = scene_x_scale(narrow, wide, &best);
        // Presented at 16:9 the frame is stretched by 4/3: the scene's aspect on screen is s x 4/3
        // of the 4:3 run's.
        EXPECT_NEAR(s * 4.0 / 3.0, 1.0, 0.05) << "scene x scale " << s << " (distance " << best << ")";
        EXPECT_LT(best, column_distance(narrow, wide, 1.0) / 2) << "the match at the best scale is no match";
    }
}

// Present in the mods folder but not selected, the package changes not one pixel: the scene
// frame is the same as in a run without it, on both renderers.
TEST(WsPicture, PackageNotSelectedIsPixelIdenticalToARunWithoutIt) {
    REQUIRE_WS_PACKAGE();
    for (const Renderer& r : RENDERERS) {
        SCOPED_TRACE(r.name);
        const Image plain = scene_picture(r, "", false, "plain");
        const Image present = scene_picture(r, "", true, "present");
        ASSERT_FALSE(plain.empty());
        ASSERT_FALSE(present.empty());
        const ImageDiff d = image_diff(plain, present, 0);
        EXPECT_TRUE(d.same_size);
        EXPECT_EQ(d.over_pixels, 0) << "max channel difference " << d.max_channel_diff;
    }
}

namespace {

// The last "wide" record of the present ring: its output width and the display width, false
// when the ring holds none.
bool last_wide_present(const std::string& ring, int* out_w, int* src_w) {
    const size_t at = ring.rfind("\"wide\",");
    return at != std::string::npos && std::sscanf(ring.c_str() + at, "\"wide\",%d,%d", out_w, src_w) == 2;
}

// The source size and image rectangle of the last present line of the native-wide path (1).
bool last_wide_present_line(const std::string& out, int* sw, int* sh, int* iw, int* ih) {
    bool found = false;
    for (size_t at = out.find("VELMORA_PRESENT path=1 "); at != std::string::npos;
         at = out.find("VELMORA_PRESENT path=1 ", at + 1)) {
        int x = 0, y = 0;
        found = std::sscanf(out.c_str() + at, "VELMORA_PRESENT path=1 source=%dx%d drawable=%*dx%*d image_rect=%d,%d,%d,%d",
                            sw, sh, &x, &y, iw, ih) == 6;
    }
    return found;
}

}  // namespace

// Native wide at 21:9 in a window: the engine runs in mode 2 and the present shows the wide
// surface (the display width plus the extra on both sides, 21:9 itself), on both renderers. The
// OpenGL presenter reports the rectangle it draws into: one scale for both axes, the surface
// shown 1:1 and not the 4:3 frame stretched.
TEST(WsPicture, NativeWidePresentsTheWideSurfaceOneToOne) {
    REQUIRE_WS_PACKAGE();
    for (const char* renderer : {"software", "opengl"}) {
        SCOPED_TRACE(renderer);
        const bool gl = std::string(renderer) == "opengl";
        const fs::path scratch = ws_scratch("ws_nw_present");
        ProgramOptions o = ws_options("aspect = \"21:9\", native_wide = true", scratch.string());
        o.args = {"--hidden-window", "--renderer", renderer, "--game", ws_demo_game_toml().string()};
        o.env = {"PS1_VELMORA_WINDOW_WIDTH=840", "PS1_VELMORA_WINDOW_HEIGHT=360"};
        ProgramRun run(std::string("ws-nw-present-") + renderer, o);
        ASSERT_TRUE(run.wait_ready()) << run.output();
        ASSERT_FALSE(ws_shot_at_game_frame(run, SCENE_FRAME, "scene.png").empty()) << run.output();
        EXPECT_EQ(ws_mode_of(run), 2);
        const std::string nw = run.command("ws_nw");
        const int extra = std::atoi(reply_field(nw, "nw_extra").c_str());
        int out_w = 0, src_w = 0;
        ASSERT_TRUE(last_wide_present(run.command("present_ring", "\"n\":4"), &out_w, &src_w)) << nw;
        ASSERT_TRUE(run.quit());
        EXPECT_EQ(run.wait_exit().status, 0) << run.output();
        fs::remove_all(scratch);
        EXPECT_EQ(src_w, 320);
        EXPECT_EQ(out_w, src_w + extra);
        EXPECT_EQ(out_w * 9, 240 * 21) << "the wide surface is " << out_w << " by 240";
        if (!gl) continue;
        int sw = 0, sh = 0, iw = 0, ih = 0;
        ASSERT_TRUE(last_wide_present_line(run.output(), &sw, &sh, &iw, &ih)) << run.output();
        EXPECT_EQ(sw, out_w);
        EXPECT_EQ(sh, 240);
        const double sx = double(iw) / sw, sy = double(ih) / sh;
        EXPECT_NEAR(sx / sy, 1.0, 0.01) << "presented " << sw << "x" << sh << " as " << iw << "x" << ih;
    }
}
