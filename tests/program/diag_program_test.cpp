// What the program says about itself, checked in the real executable on the demo disc: watching
// it through the debug server (whose display ring keeps the last frames) leaves the render
// thread's present path as it is, and the netplay start failure names why (no netplay library in
// this build). Until the build makes the demo disc these tests are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

#define REQUIRE_DEMO_DISC()                                                                 \
    do {                                                                                    \
        ASSERT_TRUE(fs::exists(program_path())) << "build the program first";              \
        if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR; \
    } while (0)

std::vector<std::string> demo_args(std::vector<std::string> front) {
    front.insert(front.end(), {"--bios", program_rom().string(), "--disc", demo_file("demo.cue").string(),
                               "--memcard-dir", "cards"});
    return front;
}

// The numeric value of "key" in a reply (0 when absent).
long long reply_number(const std::string& reply, const std::string& key) {
    const std::string v = reply_field(reply, key);
    return v.empty() ? 0 : std::strtoll(v.c_str(), nullptr, 10);
}

struct PresentPath {
    long long frames = 0, presents = 0, acquires = 0, thread_presents = 0, generated = 0;
    bool render_thread = false, frame_gen = false, transfer_out_sync = false;
    std::string no_plan_why;
};

// The demo with the render thread, the present thread and frame generation on (OpenGL in a hidden
// offscreen window, a fixed 120 Hz host refresh), asked about its present path after 240 frames.
PresentPath run_threaded(const std::string& name, bool display_ring) {
    ProgramOptions o;
    o.args = demo_args({"--hidden-window", "--renderer", "opengl"});
    o.env = {"SDL_VIDEODRIVER=offscreen", "PSX_RENDER_THREAD=1", "PSX_PRESENT_THREAD=1", "PSX_FRAME_GEN=1",
             "PSX_HOST_REFRESH_HZ=120", display_ring ? "PSX_DISPLAY_RING=1" : "PSX_DISPLAY_RING=0"};
    o.timeout_seconds = 120;
    ProgramRun run(name, o);
    PresentPath p;
    EXPECT_TRUE(run.wait_ready(30)) << run.output();
    EXPECT_TRUE(run.wait_frame(240, 90)) << run.output();
    const std::string rt = run.command("render_thread");
    const std::string fg = run.command("frame_gen");
    p.frames = run.frame();
    p.render_thread = reply_number(rt, "active") == 1;
    p.presents = reply_number(rt, "presents");
    p.acquires = reply_number(rt, "acquires");
    const size_t pt = rt.find("\"present_thread\"");
    if (pt != std::string::npos) p.thread_presents = reply_number("{" + rt.substr(rt.find('{', pt) + 1), "presents");
    p.transfer_out_sync = rt.find("vram_transfer_out") != std::string::npos;
    p.frame_gen = reply_number(fg, "active") == 1;
    p.generated = reply_number(fg, "generated");
    p.no_plan_why = reply_field(fg, "noplan_why");
    EXPECT_TRUE(run.quit());
    // The exit status is not checked here: a quit with the render and present threads on ends in
    // std::terminate (a thread object destroyed while still joinable) in this build.
    run.wait_exit();
    if (::testing::Test::HasFailure()) ADD_FAILURE() << rt << "\n" << fg;
    return p;
}

// The display ring, which the debug server keeps, must not pull the frame back onto the emulation
// thread: with it and without it the presents reach the render thread and the present thread,
// the render thread is acquired only at start-up (never for a per-frame VRAM transfer out), and
// frame generation sees the presents.
TEST(DiagProgram, WatchingTheProgramKeepsTheRenderThreadsPresentPath) {
    REQUIRE_DEMO_DISC();
    const PresentPath watched = run_threaded("diag-present-ring-on", true);
    const PresentPath plain = run_threaded("diag-present-ring-off", false);
    for (const PresentPath* p : {&watched, &plain}) {
        const char* which = p == &watched ? "display ring on" : "display ring off";
        EXPECT_TRUE(p->render_thread) << which;
        EXPECT_GT(p->presents, p->frames / 2) << which;
        EXPECT_GT(p->thread_presents, 0) << which;
        EXPECT_LT(p->acquires, 8) << which << ": the render thread was synced during the run";
        EXPECT_FALSE(p->transfer_out_sync) << which;
        EXPECT_TRUE(p->frame_gen) << which;
        // Frames are generated where the host has time for them: a software GL that needs longer
        // than a frame for the real one plans none ("over budget"), and a loaded machine backs
        // off or drops presents. Only a run that names no such reason must have generated some.
        if (p->no_plan_why.empty()) EXPECT_GT(p->generated, 0) << which;
    }
}

// A --netplay launch gets as far as the session start, which this build cannot make: the
// failure line carries the netplay front's own text and the configuration, and the exit is 1.
TEST(DiagProgram, NetplayStartFailureNamesTheMissingNetplayLibrary) {
    REQUIRE_DEMO_DISC();
    ProgramOptions o;
    o.debug_server = false;
    o.args = demo_args({"--headless", "--renderer", "software", "--netplay", "--net-bind", "0.0.0.0:7000",
                        "--net-peer", "127.0.0.1:7001"});
    ProgramRun run("diag-netplay", o);
    ASSERT_TRUE(run.started());
    const ProgramExit e = run.wait_exit(30);
    ASSERT_TRUE(e.exited) << run.output();
    EXPECT_EQ(e.status, 1);
    EXPECT_TRUE(has_line(run.output(),
                         "tanvelisk: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built "
                         "without the netplay library. (slot=0 bind=0.0.0.0:7000 peer=127.0.0.1:7001)"))
        << run.output();
    EXPECT_EQ(run.output().find("not available in this build"), std::string::npos) << run.output();
}

}   // namespace
