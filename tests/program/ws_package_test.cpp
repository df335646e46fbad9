// The demo's widescreen package as a player turns it on: the package from the program's mods
// folder, enabled in mods/state.toml with its options, on the demo's own game.toml. Start-up
// reports the widescreen it engages, and once the game runs the engine is in the mode the
// options chose; without the selection nothing of it happens.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {


constexpr const char* kPackage = "demo.widescreen";

// A run on the demo's game.toml with the package in its mods folder; values: the feature's
// option values as TOML inline-table text, empty for no selection at all.
ProgramOptions ws_options(const std::string& values, const std::string& state_dir) {
    ProgramOptions o;
    o.args = {"--headless", "--game", (program_path().parent_path() / "demo/game.toml").string()};
    o.files = {{program_rom(), "bios/openbios.bin"},
               {demo_package_manifest(kPackage), demo_package_relative(kPackage)}};
    if (!values.empty()) {
        const fs::path state = fs::path(state_dir) / "state.toml";
        fs::create_directories(state_dir);
        std::FILE* f = std::fopen(state.c_str(), "w");
        if (f) {
            std::fprintf(f,
                         "format_version = 2\n[[package]]\nid = \"demo.widescreen\"\nenabled = true\n"
                         "[[feature]]\npackage_id = \"demo.widescreen\"\nid = \"widescreen\"\nenabled = true\n"
                         "values = { %s }\n",
                         values.c_str());
            std::fclose(f);
        }
        o.files.push_back({state, "mods/state.toml"});
    }
    return o;
}

// The engine's mode as the debug server reports it, -1 when it does not answer.
int ws_mode_of(ProgramRun& run) {
    const std::string reply = run.command("ws_nw");
    return reply_ok(reply) ? std::stoi(reply_field(reply, "mode")) : -1;
}


}  // namespace

TEST(WsPackage, EnabledAtSixteenByNineSquashesTheProjection) {
    REQUIRE_DEMO_PACKAGE(kPackage);
    const fs::path scratch = fs::temp_directory_path() / ("ws_pkg_16_9_" + std::to_string(std::random_device{}()));
    ProgramRun run("ws-16-9", ws_options("aspect = \"16:9\"", scratch.string()));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();
    ASSERT_TRUE(run.wait_frame(run.frame() + 10));
    EXPECT_EQ(ws_mode_of(run), 1) << run.output();
    const std::string out = run.output();
    EXPECT_TRUE(has_line(out, "tanvelisk: mod selected fixed display aspect 16:9")) << out;
    EXPECT_TRUE(has_line(out, "tanvelisk: widescreen 16:9 (*engages at game entry)")) << out;
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    fs::remove_all(scratch);
}

TEST(WsPackage, NativeWideAtTwentyOneByNineUsesTheWideSurface) {
    REQUIRE_DEMO_PACKAGE(kPackage);
    const fs::path scratch = fs::temp_directory_path() / ("ws_pkg_nw_" + std::to_string(std::random_device{}()));
    ProgramRun run("ws-native-wide", ws_options("aspect = \"21:9\", native_wide = true", scratch.string()));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();
    ASSERT_TRUE(run.wait_frame(run.frame() + 10));
    EXPECT_EQ(ws_mode_of(run), 2) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk: widescreen 21:9 (*engages at game entry)")) << run.output();
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    fs::remove_all(scratch);
}

// The package ships disabled: present in the mods folder but not selected, the game runs at 4:3.
TEST(WsPackage, PresentButNotSelectedLeavesTheGameAtFourByThree) {
    REQUIRE_DEMO_PACKAGE(kPackage);
    ProgramRun run("ws-disabled", ws_options("", ""));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();
    ASSERT_TRUE(run.wait_frame(run.frame() + 10));
    EXPECT_EQ(ws_mode_of(run), 0) << run.output();
    EXPECT_FALSE(has_line(run.output(), "tanvelisk: widescreen *")) << run.output();
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

namespace {

// The view ratio the engine squashes the projection by, "num:den" as gpu_state's widescreen
// object reports it (1:1 unsquashed), empty when it does not answer.
std::string ws_squash_of(ProgramRun& run) {
    const std::string reply = run.command("gpu_state");
    const size_t at = reply.find("\"squash\":[");
    if (!reply_ok(reply) || at == std::string::npos) return "";
    int den = 0, num = 0;
    if (std::sscanf(reply.c_str() + at, "\"squash\":[%d,%d]", &den, &num) != 2) return "";
    return std::to_string(num) + ":" + std::to_string(den);
}

}  // namespace

// Adaptive to the window, up to 21:9: a 4:3 window keeps the game at 4:3, a 16:9 one squashes the
// projection for 16:9, a 21:9 one for 21:9, and a window wider still stops at the limit.
TEST(WsPackage, AdaptiveFollowsTheWindowFromFourByThreeToTwentyOneByNine) {
    REQUIRE_DEMO_PACKAGE(kPackage);
    const fs::path scratch = fs::temp_directory_path() / ("ws_pkg_adaptive_" + std::to_string(std::random_device{}()));
    ProgramOptions o = ws_options("aspect = \"adaptive\", adaptive_limit = \"21:9\"", scratch.string());
    o.args = {"--hidden-window", "--renderer", "software", "--game",
              (program_path().parent_path() / "demo/game.toml").string()};
    ProgramRun run("ws-adaptive", o);
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();
    const auto window = [&](int w, int h) {
        const std::string reply = run.command("window_size", "\"w\":" + std::to_string(w) + ",\"h\":" + std::to_string(h));
        EXPECT_TRUE(reply_ok(reply)) << reply;
        EXPECT_TRUE(run.wait_frame(run.frame() + 10));
    };
    // The view ratio is the display aspect over 4:3: 16:9 gives 4:3, 21:9 gives 7:4.
    window(640, 480);
    EXPECT_EQ(ws_mode_of(run), 0) << run.output();
    EXPECT_EQ(ws_squash_of(run), "1:1");
    window(640, 360);
    EXPECT_EQ(ws_mode_of(run), 1) << run.output();
    EXPECT_EQ(ws_squash_of(run), "4:3");
    window(840, 360);
    EXPECT_EQ(ws_mode_of(run), 1);
    EXPECT_EQ(ws_squash_of(run), "7:4");
    window(1200, 360);
    EXPECT_EQ(ws_squash_of(run), "7:4") << "a window wider than the limit stays at 21:9";
    window(640, 480);
    EXPECT_EQ(ws_mode_of(run), 0);
    EXPECT_EQ(ws_squash_of(run), "1:1");
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    fs::remove_all(scratch);
}

namespace {

// The columns of the HUD's top band (rows 6..21, where both icons lie) in which some pixel is
// not the band's own colour, between x0 and x1: the first and last such column, -1 when none.
struct Span {
    int first = -1, last = -1;
    int width() const { return first < 0 ? 0 : last - first + 1; }
};
Span icon_columns(const Image& im, int x0, int x1) {
    Span s;
    const uint8_t* band = im.at(200, 5);   // the band, clear of text and icons
    for (int x = x0; x < x1; ++x)
        for (int y = 6; y < 22; ++y) {
            const uint8_t* p = im.at(x, y);
            if (std::abs(p[0] - band[0]) > 8 || std::abs(p[1] - band[1]) > 8 || std::abs(p[2] - band[2]) > 8) {
                if (s.first < 0) s.first = x;
                s.last = x;
                break;
            }
        }
    return s;
}

Image shot_at(ProgramRun& run, int64_t frame, const std::string& name) {
    if (!run.frame_shot(frame, name)) return {};
    return load_png(run.dir() / name);
}

}  // namespace

// The HUD under the squashed projection: the frame is stretched to 16:9 when presented, so the
// HUD is drawn 3/4 as wide, each icon still against its own screen edge. Measured on the same
// frame of a 4:3 run and a 16:9 run: the left icon starts at column 0 and the right one ends at
// the last column in both, and each is 3/4 as wide at 16:9 (the band's text starts at column
// 24, 18 squashed: the left icon is looked for before it).
TEST(WsPackage, SixteenByNineKeepsTheHudIconsAtTheEdgesInFourByThreeProportions) {
    REQUIRE_DEMO_PACKAGE(kPackage);
    constexpr int64_t FRAME_AT = 300;
    const fs::path scratch = fs::temp_directory_path() / ("ws_pkg_hud_" + std::to_string(std::random_device{}()));
    Image narrow, wide;
    {
        ProgramRun run("ws-hud-4-3", ws_options("", ""));
        ASSERT_TRUE(run.wait_ready()) << run.output();
        narrow = shot_at(run, FRAME_AT, "hud43.png");
        ASSERT_TRUE(run.quit());
        run.wait_exit();
    }
    {
        ProgramRun run("ws-hud-16-9", ws_options("aspect = \"16:9\"", scratch.string()));
        ASSERT_TRUE(run.wait_ready()) << run.output();
        wide = shot_at(run, FRAME_AT, "hud169.png");
        EXPECT_EQ(ws_mode_of(run), 1);
        ASSERT_TRUE(run.quit());
        run.wait_exit();
    }
    fs::remove_all(scratch);
    ASSERT_FALSE(narrow.empty());
    ASSERT_FALSE(wide.empty());
    ASSERT_EQ(wide.width, narrow.width);
    const int w = narrow.width;
    const Span l43 = icon_columns(narrow, 0, 18), r43 = icon_columns(narrow, w - 24, w);
    const Span l169 = icon_columns(wide, 0, 18), r169 = icon_columns(wide, w - 24, w);
    ASSERT_EQ(l43.first, 0);
    ASSERT_EQ(r43.last, w - 1);
    ASSERT_GE(l43.width(), 8);
    ASSERT_GE(r43.width(), 8);
    EXPECT_EQ(l169.first, 0) << "the left icon left its edge";
    EXPECT_EQ(r169.last, w - 1) << "the right icon left its edge (past the frame, or inward)";
    EXPECT_NEAR(l169.width(), l43.width() * 3 / 4, 1) << "left icon " << l169.width() << " vs " << l43.width();
    EXPECT_NEAR(r169.width(), r43.width() * 3 / 4, 1) << "right icon " << r169.width() << " vs " << r43.width();
}

// A state saved while the game runs squashed for 16:9 loads back into the same view: the mode,
// the squash ratio and the widened margin are those of the run, not a 4:3 default.
TEST(WsPackage, SaveStateAtSixteenByNineLoadsBackAtSixteenByNine) {
    REQUIRE_DEMO_PACKAGE(kPackage);
    const fs::path scratch = fs::temp_directory_path() / ("ws_pkg_state_" + std::to_string(std::random_device{}()));
    ProgramRun run("ws-state-16-9", ws_options("aspect = \"16:9\"", scratch.string()));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();
    ASSERT_TRUE(run.wait_frame(run.frame() + 10));
    ASSERT_EQ(ws_mode_of(run), 1);
    ASSERT_EQ(ws_squash_of(run), "4:3");
    // The save is made once the 3D scene is drawn and widened (the title picture is not).
    const auto widened = [&] { return run.command("gpu_state").find("\"x_margin\":53") != std::string::npos; };
    for (int i = 0; i < 100 && !widened(); ++i) ASSERT_TRUE(run.wait_frame(run.frame() + 3));
    ASSERT_TRUE(widened());
    ASSERT_TRUE(run.save_slot(2)) << run.output();
    ASSERT_TRUE(run.wait_frame(run.frame() + 30));
    ASSERT_TRUE(run.load_slot(2)) << run.output();
    ASSERT_TRUE(run.wait_frame(run.frame() + 10));
    EXPECT_EQ(ws_mode_of(run), 1);
    EXPECT_EQ(ws_squash_of(run), "4:3");
    const std::string state = run.command("gpu_state");
    EXPECT_NE(state.find("\"x_margin\":53"), std::string::npos) << state.substr(state.find("\"ws\""), 400);
    EXPECT_NE(state.find("\"present_native_43\":0"), std::string::npos) << state;
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    fs::remove_all(scratch);
}
