// The demo's widescreen package as a player turns it on: the package from the program's mods
// folder, enabled in mods/state.toml with its options, on the demo's own game.toml. Start-up
// reports the widescreen it engages, and once the game runs the engine is in the mode the
// options chose; without the selection nothing of it happens.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "program_harness_testlib.h"
#include "ws_package_testlib.h"

namespace fs = std::filesystem;

TEST(WsPackage, EnabledAtSixteenByNineSquashesTheProjection) {
    REQUIRE_WS_PACKAGE();
    const fs::path scratch = ws_scratch("ws_pkg_16_9");
    ProgramRun run("ws-16-9", ws_options("aspect = \"16:9\"", scratch.string()));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    // The boot phase: while the BIOS runs (the game has not written its status magic yet) the
    // display is held at 4:3.
    const int boot_mode = ws_mode_of(run);
    if (run.read_u32(0x800F0000) != 0x4F4D4544) EXPECT_EQ(boot_mode, 0) << "widened before the game started";
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();
    ASSERT_TRUE(run.wait_frame(run.frame() + 10));
    EXPECT_EQ(ws_mode_of(run), 1) << run.output();
    const std::string out = run.output();
    EXPECT_TRUE(has_line(out, "tanvelisk: mod selected fixed display aspect 16:9")) << out;
    EXPECT_TRUE(has_line(out, "tanvelisk: widescreen 16:9 (GTE X-squash + stretched present*; engages at game entry)"))
        << out;
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    fs::remove_all(scratch);
}

TEST(WsPackage, NativeWideAtTwentyOneByNineUsesTheWideSurface) {
    REQUIRE_WS_PACKAGE();
    const fs::path scratch = ws_scratch("ws_pkg_nw");
    ProgramRun run("ws-native-wide", ws_options("aspect = \"21:9\", native_wide = true", scratch.string()));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();
    ASSERT_TRUE(run.wait_frame(run.frame() + 10));
    EXPECT_EQ(ws_mode_of(run), 2) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk: widescreen 21:9 (native-wide, present 1:1*; engages at game entry)"))
        << run.output();
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    fs::remove_all(scratch);
}

// The package ships disabled: present in the mods folder but not selected, the game runs at 4:3.
TEST(WsPackage, PresentButNotSelectedLeavesTheGameAtFourByThree) {
    REQUIRE_WS_PACKAGE();
    ProgramRun run("ws-disabled", ws_options("", ""));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();
    ASSERT_TRUE(run.wait_frame(run.frame() + 10));
    EXPECT_EQ(ws_mode_of(run), 0) << run.output();
    EXPECT_FALSE(has_line(run.output(), "tanvelisk: widescreen *")) << run.output();
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}


// Adaptive to the window, up to 21:9: a 4:3 window keeps the game at 4:3, a 16:9 one squashes the
// projection for 16:9, a 21:9 one for 21:9, and a window wider still stops at the limit.
TEST(WsPackage, AdaptiveFollowsTheWindowFromFourByThreeToTwentyOneByNine) {
    REQUIRE_WS_PACKAGE();
    const fs::path scratch = ws_scratch("ws_pkg_adaptive");
    ProgramOptions o = ws_options("aspect = \"adaptive\", adaptive_limit = \"21:9\"", scratch.string());
    o.args = {"--hidden-window", "--renderer", "software", "--game",
              ws_demo_game_toml().string()};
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


}  // namespace

// The HUD under the squashed projection: the frame is stretched to 16:9 when presented, so the
// HUD is drawn 3/4 as wide, each icon still against its own screen edge. Measured on the same
// frame of a 4:3 run and a 16:9 run: the left icon starts at column 0 and the right one ends at
// the last column in both, and each is 3/4 as wide at 16:9 (the band's text starts at column
// 24, 18 squashed: the left icon is looked for before it).
TEST(WsPackage, SixteenByNineKeepsTheHudIconsAtTheEdgesInFourByThreeProportions) {
    REQUIRE_WS_PACKAGE();
    constexpr int64_t FRAME_AT = 300;
    const fs::path scratch = ws_scratch("ws_pkg_hud");
    Image narrow, wide;
    {
        ProgramRun run("ws-hud-4-3", ws_options("", ""));
        ASSERT_TRUE(run.wait_ready()) << run.output();
        narrow = ws_shot_at(run, FRAME_AT, "hud43.png");
        ASSERT_TRUE(run.quit());
        run.wait_exit();
    }
    {
        ProgramRun run("ws-hud-16-9", ws_options("aspect = \"16:9\"", scratch.string()));
        ASSERT_TRUE(run.wait_ready()) << run.output();
        wide = ws_shot_at(run, FRAME_AT, "hud169.png");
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
    REQUIRE_WS_PACKAGE();
    const fs::path scratch = ws_scratch("ws_pkg_state");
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

namespace {

struct UiItem {
    int root, x, w, y, anchor;
};

// The grouped HUD candidates of the last pre-scan, as "ws_ui_groups" lists them.
std::vector<UiItem> ui_items(const std::string& reply) {
    static const std::regex item(
        "\\{\"i\":\\d+,\"op\":\"\\w+\",\"key\":\"\\w+\",\"root\":(\\d+),\"x\":(-?\\d+),\"w\":(\\d+),"
        "\"y\":(-?\\d+),\"h\":\\d+,\"band\":\\d+,\"family\":\\d+,\"anchor\":(-?\\d+)");
    std::vector<UiItem> out;
    for (std::sregex_iterator it(reply.begin(), reply.end(), item), end; it != end; ++it)
        out.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]),
                       std::stoi((*it)[5])});
    return out;
}

uint64_t ui_transforms(ProgramRun& run) {
    const std::string reply = run.command("gpu_state");
    const size_t at = reply.find("\"transforms\":");
    return at == std::string::npos ? 0 : std::stoull(reply.substr(at + 13));
}

}  // namespace

// The HUD squash at 16:9 groups the HUD by its lines and anchors each group at the screen edge
// it belongs to: the top line of text is one group at the left edge (not cut into thirds), the
// two icons go to their own edges, the frame counter bottom left stays left and the score
// bottom right goes right. The GPU counts the primitives it squashed about those anchors.
TEST(WsPackage, SixteenByNineAnchorsEachHudLineAtItsEdge) {
    REQUIRE_WS_PACKAGE();
    const fs::path scratch = ws_scratch("ws_pkg_groups");
    ProgramRun run("ws-groups-16-9", ws_options("aspect = \"16:9\"", scratch.string()));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_FALSE(ws_shot_at_game_frame(run, 300, "scene.png").empty()) << run.output();
    const std::vector<UiItem> items = ui_items(run.command("ws_ui_groups"));
    const uint64_t squashed = ui_transforms(run);
    ASSERT_TRUE(run.wait_frame(run.frame() + 5));
    const uint64_t later = ui_transforms(run);
    ASSERT_TRUE(run.quit());
    run.wait_exit();
    fs::remove_all(scratch);
    ASSERT_FALSE(items.empty());
    int top_root = -1, top = 0, bottom_left = 0, bottom_right = 0, icons = 0;
    for (const UiItem& it : items) {
        SCOPED_TRACE("item at " + std::to_string(it.x) + "," + std::to_string(it.y));
        if (it.y == 10) {   // the line of text in the top band
            if (top_root < 0) top_root = it.root;
            EXPECT_EQ(it.root, top_root) << "the top line is split";
            EXPECT_EQ(it.anchor, 0);
            ++top;
        } else if (it.y == 6) {   // the icons
            EXPECT_EQ(it.anchor, it.x < 160 ? 0 : 320);
            ++icons;
        } else if (it.y == 224) {
            EXPECT_EQ(it.anchor, it.x < 160 ? 0 : 320);
            ++(it.x < 160 ? bottom_left : bottom_right);
        }
    }
    EXPECT_GE(top, 4);
    EXPECT_EQ(icons, 2);
    EXPECT_GE(bottom_left, 6);
    EXPECT_GE(bottom_right, 6);
    EXPECT_GT(squashed, 0u);
    EXPECT_GT(later, squashed) << "the HUD is squashed every frame";
}
