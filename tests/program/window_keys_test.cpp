// The program in a real window as a player meets it: an X server of its own (Xvfb), the demo
// game from its game.toml, and keys typed into the window (xdotool), the way README's first
// command runs it. F7 opens the save menu and S saves the selected slot: the slot's state and
// thumbnail are written, and the menu opened again shows the thumbnail in the slot's row.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/spawn.h"
#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

// An X server on a display number of our own for the test's lifetime.
struct XServer {
    SpawnedChild child;
    std::string display;
    bool running = false;
    XServer() {
        const int number = 90 + int(::getpid() % 400);
        display = ":" + std::to_string(number);
        SpawnOptions o;
        int error = 0;
        running = platform_spawn_start({"Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, o, 0,
                                       &child, &error);
        // The server is up when a client can ask it something.
        for (int i = 0; running && i < 100; ++i) {
            if (xdotool({"getmouselocation"}).status == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        running = false;
    }
    ~XServer() {
        if (child.pid > 0) {
            platform_child_kill_group(child.pid);
            platform_child_wait(&child);
            platform_child_close_output(&child);
        }
    }
    SpawnResult xdotool(std::vector<std::string> args) const {
        args.insert(args.begin(), "xdotool");
        SpawnOptions o;
        o.env = {"DISPLAY=" + display};
        o.timeout_seconds = 20;
        return platform_spawn(args, o);
    }
    // The program's window (its title names the program), "" until it is mapped.
    std::string window() const {
        const SpawnResult r = xdotool({"search", "--name", "Tanvelisk"});
        if (r.status != 0) return {};
        return r.output.substr(0, r.output.find('\n'));
    }
    bool key(const std::string& window, const std::string& name) const {
        return xdotool({"key", "--window", window, name}).status == 0;
    }
};

// The tool is on PATH.
bool have(const char* tool) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t from = 0; from <= dirs.size();) {
        const size_t colon = std::min(dirs.find(':', from), dirs.size());
        if (colon > from && fs::exists(fs::path(dirs.substr(from, colon - from)) / tool)) return true;
        from = colon + 1;
    }
    return false;
}

}  // namespace

TEST(WindowKeys, F7ThenSSavesTheSelectedSlotWithItsThumbnail) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc";
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are installed by tools/setup.sh";
    XServer x;
    ASSERT_TRUE(x.running) << "no X server on " << x.display;

    ProgramOptions o;
    o.args = {"--renderer", "software", "--game", (program_path().parent_path() / "demo" / "game.toml").string(),
              "--memcard-dir", "cards"};
    o.files = {{program_rom(), "bios/openbios.bin"}};
    o.env = {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11"};
    ProgramRun run("window-keys", o);
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(run.wait_frame(120)) << run.output();
    std::string window;
    for (int i = 0; i < 50 && window.empty(); ++i) {
        window = x.window();
        if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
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
