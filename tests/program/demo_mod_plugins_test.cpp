// The demo title's own plug-ins as a player gets them: each example package the build ships
// beside the program, packed as a ZIP, installed with the package manager's install operation
// and switched on with the selection edits, then the real executable on the demo's game.toml
// and disc. Each test looks at what only its plug-in can have done: the HUD's score in guest
// RAM (a function hook writing through the guarded guest access), the pad word the game read
// (a pad transform, the key held in the program's window), the HUD text's colour in a screenshot (the GPU's per-VBlank plug-in step
// uploading a palette), and the bytes of a disc file the game loaded (sectors appended to the
// disc while plug-ins are activated, with the file's directory record patched to them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "mod_install_testlib.h"
#include "mods/mod_selection_edit.h"

namespace fs = std::filesystem;
using namespace TanveliskV4;

namespace {

// The demo's status block (guest/demo/status.h).
constexpr uint32_t kStatus = 0x800F0000;
constexpr uint32_t kFrame = kStatus + 0x04, kSceneFlags = kStatus + 0x14, kCardWrites = kStatus + 0x24,
                   kNotes = kStatus + 0x30, kError = kStatus + 0x3C, kHudScore = kStatus + 0x40,
                   kPadPressed = kStatus + 0x44, kTex15Sum = kStatus + 0x48;
constexpr uint32_t kPadCross = 0x4000;   // pad.h, 1 = pressed
constexpr uint32_t kTitleFrames = 120;   // the title picture, then the scene and the HUD

fs::path bundled(const std::string& id) { return program_path().parent_path() / "mods/bundled" / id / "1.0.0"; }

#define REQUIRE_PACKAGE(id)                                                                            \
    do {                                                                                               \
        ASSERT_TRUE(fs::exists(program_path())) << "build the program first";                         \
        if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR;          \
        ASSERT_TRUE(fs::exists(bundled(id) / "manifest.toml")) << "the build shipped no " << bundled(id); \
    } while (0)

// The shipped package's files as a ZIP archive, names relative to its folder.
std::string archive_of(const std::string& id) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(bundled(id)))
        if (e.is_regular_file())
            files.push_back({fs::relative(e.path(), bundled(id)).generic_string(), read_file(e.path())});
    std::sort(files.begin(), files.end());
    return zip_stored(files);
}

// A run of the demo with the shipped package id installed from its archive and its feature
// switched on with the given option values; more runs on the manager after that (e.g. a
// resource choice), adjust on the run's options (e.g. a window instead of --headless).
struct PackageRun {
    ScopedTempDir top;
    std::unique_ptr<ProgramRun> run;

    PackageRun(const std::string& id, const std::string& feature,
               const std::vector<std::pair<std::string, std::string>>& values,
               const std::function<void(ModPackageManager&, const fs::path& top)>& more = nullptr,
               const std::function<void(ProgramOptions&)>& adjust = nullptr)
        : top(id) {
        auto placed = install_package(top.path(), archive_of(id), id, [&](ModPackageManager& m) {
            std::string error;
            for (const auto& [option, value] : values)
                EXPECT_TRUE(mod_feature_option_set(m, id, feature, option, value, &error)) << option << ": " << error;
            if (more) more(m, top.path());
            EXPECT_TRUE(mod_feature_enable(m, id, feature, true, &error)) << error;
        });
        EXPECT_FALSE(placed.empty());
        ProgramOptions o = demo_game_options(placed);
        if (adjust) adjust(o);
        run = std::make_unique<ProgramRun>(id, o);
    }
};

// Starts the demo with the placed mods folder and waits until its HUD is drawn.
bool start_past_title(ProgramRun& run) {
    if (!run.wait_ready() || !demo_wait_for_game(run)) return false;
    for (int i = 0; i < 600; ++i) {
        const uint32_t frame = run.read_u32(kFrame);
        if (frame != 0xFFFFFFFF && frame > kTitleFrames + 10) return true;
        if (!run.wait_frame(run.frame() + 5)) return false;
    }
    return false;
}

void finish(ProgramRun& run) {
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// What the demo records of a TEX15.TEX it loaded: the sum of its pixel words (its header's
// pixel_offset and pixel_bytes at bytes 32 and 36).
uint32_t tex15_sum(const std::string& file) {
    if (file.size() < 40) return 0;
    const uint32_t offset = le32(file, 32), bytes = le32(file, 36);
    if (offset > file.size() || bytes > file.size() - offset) return 0;
    uint32_t sum = 0;
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) sum += le32(file, offset + i);
    return sum;
}

}  // namespace

// The hook on the HUD routine adds the package's bonus to the score the HUD draws; the game's
// own score (sound notes and card writes) stays under it.
TEST(DemoModPlugins, ScoreBonusHookRaisesTheHudScoreInRam) {
    REQUIRE_PACKAGE("demo.score-bonus");
    PackageRun p("demo.score-bonus", "score-bonus", {{"bonus", "70000"}});
    ProgramRun& run = *p.run;
    ASSERT_TRUE(start_past_title(run)) << run.output();
    // The game sets the score just before it calls the HUD routine; a read may fall between the
    // two, so the bonus must show in most reads.
    int with_bonus = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(run.wait_frame(run.frame() + 3));
        const uint32_t own = run.read_u32(kNotes) * 10 + run.read_u32(kCardWrites) * 100;
        const uint32_t shown = run.read_u32(kHudScore);
        if (shown >= 70000 && shown - 70000 <= own + 1000) with_bonus++;
    }
    EXPECT_GE(with_bonus, 4) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk: demo.score-bonus: +70000 on the HUD score (hook at 0x<x>)"))
        << run.output();
    finish(run);
}

// Held on the keyboard of the program's window, Cross (the X key) reaches the game pressed and
// released in turn, and each new press toggles the scene's colour again.
TEST(DemoModPlugins, TurboTransformRepeatsAHeldButton) {
    REQUIRE_PACKAGE("demo.turbo");
    if (!tool_on_path("Xvfb") || !tool_on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are installed by tools/setup.sh";
    XServer x;
    ASSERT_TRUE(x.running()) << "no X server on " << x.display();
    PackageRun p("demo.turbo", "turbo", {{"button", "cross"}, {"period", "8"}}, nullptr, [&](ProgramOptions& o) {
        o.args.erase(o.args.begin());   // a window, not --headless
        o.args.insert(o.args.begin(), {"--renderer", "software"});
        o.env = {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11"};
    });
    ProgramRun& run = *p.run;
    ASSERT_TRUE(start_past_title(run)) << run.output();
    std::string window;
    for (int i = 0; i < 50 && window.empty(); ++i) {
        window = x.window();
        if (window.empty()) {
            ASSERT_TRUE(run.wait_frame(run.frame() + 5));
        }
    }
    ASSERT_FALSE(window.empty()) << "the program's window never appeared\n" << run.output();
    ASSERT_EQ(x.xdotool({"keydown", "--window", window, "x"}), 0);
    ASSERT_TRUE(run.wait_frame(run.frame() + 4));
    int pressed = 0, released = 0, colour_changes = 0;
    uint32_t flags = run.read_u32(kSceneFlags);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(run.wait_frame(run.frame() + 1));
        (run.read_u32(kPadPressed) & kPadCross ? pressed : released)++;
        const uint32_t now = run.read_u32(kSceneFlags);
        if ((now ^ flags) & 1) colour_changes++;
        flags = now;
    }
    x.xdotool({"keyup", "--window", window, "x"});
    EXPECT_GT(pressed, 5) << run.output();
    EXPECT_GT(released, 5) << run.output();
    EXPECT_GE(colour_changes, 3) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk: demo.turbo: turbo on cross every 8 frames")) << run.output();
    finish(run);
}

// The HUD's text line is drawn red: its glyph pixels, white in the stock game, are red now.
TEST(DemoModPlugins, HudTintShowsTheHudTextInItsColour) {
    REQUIRE_PACKAGE("demo.hud-tint");
    PackageRun p("demo.hud-tint", "hud-tint", {{"colour", "red"}});
    ProgramRun& run = *p.run;
    ASSERT_TRUE(start_past_title(run)) << run.output();
    ASSERT_TRUE(run.wait_frame(run.frame() + 5));
    ASSERT_TRUE(run.screenshot("hud.png")) << run.output();
    const Image shot = load_png(run.dir() / "hud.png");
    ASSERT_FALSE(shot.empty());
    // The text line: 19 glyphs of 8x8 from (24, 10) of the 320x240 picture.
    const double sx = shot.width / 320.0, sy = shot.height / 240.0;
    int red = 0, white = 0;
    for (int y = int(10 * sy); y < int(18 * sy); ++y)
        for (int x = int(24 * sx); x < int((24 + 19 * 8) * sx); ++x) {
            const uint8_t* p = shot.at(x, y);
            if (p[0] > 100 && p[1] < 40 && p[2] < 40) red++;
            if (p[0] > 100 && p[1] > 100 && p[2] > 100) white++;
        }
    EXPECT_GT(red, 100) << "red " << red << " white " << white << "\n" << run.output();
    EXPECT_EQ(white, 0) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk: demo.hud-tint: HUD text in red")) << run.output();
    finish(run);
}

// The game loads TEX15.TEX through the disc's directory as always, and gets the package's file:
// the striped picture from the appended sectors, not the colour wheel on the disc.
TEST(DemoModPlugins, DiscFileSectorsReplaceTheFileTheGameReads) {
    REQUIRE_PACKAGE("demo.disc-file");
    const std::string stock = read_file(demo_file("demo_disc_root/TEX15.TEX"));
    const std::string sectors = read_file(bundled("demo.disc-file") / "tex15.sectors");
    ASSERT_FALSE(stock.empty());
    ASSERT_EQ(sectors.size() % 2336, 0u);
    ASSERT_FALSE(sectors.empty());
    std::string replacement;
    for (size_t at = 0; at < sectors.size(); at += 2336) replacement += sectors.substr(at + 8, 2048);
    ASSERT_NE(tex15_sum(replacement), tex15_sum(stock));

    PackageRun p("demo.disc-file", "disc-file", {}, [](ModPackageManager& m, const fs::path& top) {
        // The player chooses the package's own sectors file, where the install put it.
        fs::path chosen;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(top / "mods"))
            if (e.path().filename() == "tex15.sectors") chosen = e.path();
        std::string error;
        EXPECT_TRUE(mod_feature_resource_set(m, "demo.disc-file", "disc-file", "sectors", chosen, &error)) << error;
    });
    ProgramRun& run = *p.run;
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();
    EXPECT_EQ(run.read_u32(kTex15Sum), tex15_sum(replacement)) << run.output();
    EXPECT_EQ(run.read_u32(kError), 0u) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk: demo.disc-file: <n> sectors appended at LBA <n>")) << run.output();
    finish(run);
}
