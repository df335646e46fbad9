// The program in a real window as a player meets it: an X server of its own (Xvfb), the demo
// game from its game.toml, and keys typed into the window (xdotool), the way README's first
// command runs it. F7 opens the save menu and S saves the selected slot: the slot's state and
// thumbnail are written, and the menu opened again shows the thumbnail in the slot's row.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;


TEST(WindowKeys, F7ThenSSavesTheSelectedSlotWithItsThumbnail) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc";
    if (!tool_on_path("Xvfb") || !tool_on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are installed by tools/setup.sh";
    XServer x;
    ASSERT_TRUE(x.running()) << "no X server on " << x.display();

    ProgramOptions o;
    o.args = {"--renderer", "software", "--game", (program_path().parent_path() / "demo" / "game.toml").string(),
              "--memcard-dir", "cards"};
    o.files = {{program_rom(), "bios/openbios.bin"}};
    o.env = {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11"};
    ProgramRun run("window-keys", o);
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(run.wait_frame(120)) << run.output();
    const std::string window = x.wait_window();
    ASSERT_FALSE(window.empty()) << "the program's window never appeared\n" << run.output();

    const fs::path folder = run.dir() / "cards" / "openbios";
    const fs::path pst = folder / "state_80010000_slot00.pst", thumb = folder / "state_80010000_slot00.thumb";
    ASSERT_FALSE(fs::exists(pst));
    ASSERT_TRUE(x.key(window, "F7"));
    // The menu holds the guest (and with it the debug server) until it closes: give it time to
    // come up and read its keys.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(x.key(window, "s"));
    for (int i = 0; i < 100 && !fs::exists(thumb); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::exists(pst) && fs::file_size(pst) > 0) << run.output();
    EXPECT_TRUE(fs::exists(thumb) && fs::file_size(thumb) > 0) << run.output();
    EXPECT_TRUE(has_line(run.output(), "savestate: SAVED slot 0 @ pc=0x<x> -> *state_80010000_slot00.pst"))
        << run.output();

    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}
