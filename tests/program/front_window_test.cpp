// The program in a real window of an X server of the test's own, as a player meets it.
// Closing the window as a window manager closes it (the WM_DELETE_WINDOW message that SDL turns
// into its quit event), also while the OpenGL render thread and the present thread run: the run
// ends through the one shutdown sequence (its closing line, the exit trace, status 0), both
// threads joined on the way (a joinable thread left at exit would abort the process).
// A run without a game.toml has no entry PC, so save states are not configured: the F7 menu
// opens, S is refused with the save-state line on stderr, and no state file is written.
// Ctrl+C in the window is the player's disc change: the lid opens and closes on the same disc,
// and the run goes on (a different disc is chosen only through the debug server).
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/shared_lib.h"
#include "platform/spawn.h"
#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

// Sends the window the WM_PROTOCOLS / WM_DELETE_WINDOW client message a window manager sends
// when the player clicks the close button (there is no window manager on the test's server).
// Xlib is loaded at run time, so the test binary links nothing of X.
bool close_like_a_window_manager(const std::string& display, unsigned long window) {
    std::string error;
    void* x11 = shlib_load_path("libX11.so.6", &error);
    if (x11 == nullptr) return false;
    auto open = reinterpret_cast<Display* (*)(const char*)>(shlib_symbol(x11, "XOpenDisplay"));
    auto atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(shlib_symbol(x11, "XInternAtom"));
    auto send = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(shlib_symbol(x11, "XSendEvent"));
    auto flush = reinterpret_cast<int (*)(Display*)>(shlib_symbol(x11, "XSync"));
    auto close = reinterpret_cast<int (*)(Display*)>(shlib_symbol(x11, "XCloseDisplay"));
    bool sent = false;
    if (open && atom && send && flush && close) {
        if (Display* d = open(display.c_str())) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = window;
            e.xclient.message_type = atom(d, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = long(atom(d, "WM_DELETE_WINDOW", False));
            e.xclient.data.l[1] = CurrentTime;
            sent = send(d, window, False, NoEventMask, &e) != 0;
            flush(d);
            close(d);
        }
    }
    shlib_unload(x11);
    return sent;
}

TEST(FrontWindowClose, ClosingTheWindowWithRenderAndPresentThreadsEndsThroughTheShutdown) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!tool_on_path("Xvfb") || !tool_on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are installed by tools/setup.sh";
    XServer x;
    ASSERT_TRUE(x.running()) << "no X server on " << x.display();
    struct Case {
        const char* name;
        const char* renderer;
        const char* settings;
        bool threads;
    };
    const Case cases[] = {
        {"front-window-close-software", "software", "", false},
        {"front-window-close-threads", "opengl", "[video]\nrender_thread = true\npresent_thread = true\n", true},
    };
    for (const Case& c : cases) {
        ProgramOptions o;
        o.args = {"--renderer", c.renderer, "--bios", program_rom().string(), "--memcard-dir", "cards"};
        o.env = {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11"};
        o.settings_toml = c.settings;
        o.timeout_seconds = 40;
        ProgramRun run(c.name, o);
        ASSERT_TRUE(run.wait_ready()) << run.output();
        ASSERT_TRUE(run.wait_frame(30)) << run.output();
        if (c.threads) {
            ASSERT_TRUE(has_line(run.output(), "tanvelisk: render thread on (OpenGL, *)")) << run.output();
            ASSERT_TRUE(has_line(run.output(), "tanvelisk: present thread on (<n> slots)")) << run.output();
        }
        const std::string window = x.wait_window();
        ASSERT_FALSE(window.empty()) << c.name << ": the program's window never appeared\n" << run.output();

        ASSERT_TRUE(close_like_a_window_manager(x.display(), std::stoul(window))) << c.name;
        const ProgramExit e = run.wait_exit();
        EXPECT_TRUE(e.exited) << c.name << "\n" << run.output();
        EXPECT_EQ(e.status, 0) << c.name << "\n" << run.output();
        EXPECT_TRUE(has_line(run.output(), "tanvelisk runtime: execution completed, PC=0x<x>")) << c.name;
        EXPECT_NE(read_file(run.dir() / "psx_cps_exit_trace.json").find("\"final_pc\": \"0x"), std::string::npos)
            << c.name;
        EXPECT_NE(read_file(run.dir() / "psx_last_run_report.json").find("\"exit_origin\": \"sdl_window_close\""),
                  std::string::npos)
            << c.name << ": " << read_file(run.dir() / "psx_last_run_report.json");
    }
}

TEST(FrontWindowSaves, ARunWithoutAGameTomlRefusesTheMenuSaveAndSaysWhy) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!tool_on_path("Xvfb") || !tool_on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are installed by tools/setup.sh";
    XServer x;
    ASSERT_TRUE(x.running()) << "no X server on " << x.display();
    ProgramOptions o;
    o.args = {"--renderer", "software", "--bios", program_rom().string(), "--memcard-dir", "cards"};
    o.env = {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11"};
    ProgramRun run("front-window-saves", o);
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(run.wait_frame(30)) << run.output();
    const std::string window = x.wait_window();
    ASSERT_FALSE(window.empty()) << "the program's window never appeared\n" << run.output();
    ASSERT_EQ(x.key(window, "F7"), true);
    std::this_thread::sleep_for(std::chrono::seconds(2));   // the menu comes up and reads its keys
    ASSERT_EQ(x.key(window, "s"), true);
    bool refused = false;
    for (int i = 0; i < 50 && !refused; ++i) {
        refused = has_line(run.output(), "savestate: not configured");
        if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(refused) << run.output();
    // The menu stays open after a refused save: Escape closes it, and the run goes on.
    ASSERT_EQ(x.key(window, "Escape"), true);
    const int64_t before = run.frame();
    EXPECT_TRUE(run.wait_frame(before + 10)) << run.output();
    // Ctrl+C in the window opens and closes the lid; the run goes on.
    ASSERT_EQ(x.key(window, "ctrl+c"), true);
    bool lid = false;
    for (int i = 0; i < 50 && !lid; ++i) {
        lid = has_line(run.output(), "[DEBUG] Forzando reinserci*n de CD...");
        if (!lid) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(lid) << run.output();
    EXPECT_TRUE(run.wait_frame(run.frame() + 10)) << run.output();
    bool any_state = false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(run.dir() / "cards", ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->path().extension() == ".pst") any_state = true;
    EXPECT_FALSE(any_state) << "a run without an entry PC wrote a save state";
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

}  // namespace
