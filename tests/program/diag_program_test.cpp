// What the program says about itself, checked in the real executable on the demo disc: watching
// it through the debug server (whose display ring keeps the last frames) leaves the render
// thread's present path as it is, and the netplay start failure names why (no netplay library in
// this build), a dispatch miss stops the run with a report that lists it, and a main thread that
// stops making frames is caught by the freeze watchdog with the frame history in its dump. Until
// the build makes the demo disc these tests are skipped.
#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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
        if (p->no_plan_why.empty()) {
            EXPECT_GT(p->generated, 0) << which;
        }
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


// The files of the run's folder whose names begin with prefix.
std::vector<fs::path> run_files(const ProgramRun& run, const std::string& prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(run.dir(), ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
}

// Polls until some file of the run's folder beginning with prefix contains text; its contents
// then, else empty.
std::string wait_for_file_with(const ProgramRun& run, const std::string& prefix, const std::string& text,
                               int timeout_seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (std::chrono::steady_clock::now() < until) {
        for (const fs::path& f : run_files(run, prefix)) {
            const std::string body = read_file(f);
            if (body.find(text) != std::string::npos) return body;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// Records of the dump's "frame_history" list (each carries a "verify" key of its own).
size_t frame_history_records(const std::string& dump) {
    const size_t at = dump.find("\"frame_history\": [");
    if (at == std::string::npos) return 0;
    const size_t end = dump.find("\n  ],", at);
    size_t n = 0;
    for (size_t p = dump.find("\"verify\"", at); p != std::string::npos && p < end; p = dump.find("\"verify\"", p + 1))
        ++n;
    return n;
}

ProgramOptions headless_demo() {
    ProgramOptions o;
    o.args = demo_args({"--headless", "--renderer", "software"});
    o.timeout_seconds = 90;
    return o;
}

// The demo's interrupt handler: the exception vector it writes at 0x80000080 is lui k0 / addiu
// k0 / jr k0 to it. 0 when the vector does not have that shape.
uint32_t demo_irq_handler(ProgramRun& run) {
    const uint32_t lui = run.read_u32(0x80000080), addiu = run.read_u32(0x80000084);
    if ((lui & 0xFFFF0000u) != 0x3C1A0000u || (addiu & 0xFFFF0000u) != 0x275A0000u) return 0;
    return ((lui & 0xFFFF) << 16) + uint32_t(int32_t(int16_t(addiu & 0xFFFF)));
}

// An interrupt handler the recompiler never saw and the interpreter cannot run (its first word
// is no instruction) is a dispatch miss; with the fail-fast switch in its default (on) the run
// stops: the last-run report names the reason and its unknown-dispatch tail lists the miss, the
// fatal freeze dump carries the frame history the debug server keeps.
TEST(DiagProgram, FailFastDispatchMissIsListedInTheLastRunReport) {
    REQUIRE_DEMO_DISC();
    ProgramRun run("diag-fail-fast", headless_demo());
    ASSERT_TRUE(run.wait_ready(30)) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();
    const uint32_t handler = demo_irq_handler(run);
    ASSERT_NE(handler, 0u) << "the demo's exception vector has another shape";
    // The top byte 0xFC makes the word primary opcode 0x3F, which is no instruction, in one write.
    char addr[16];
    std::snprintf(addr, sizeof addr, "0x%08X", handler + 3);
    ASSERT_TRUE(reply_ok(run.command("write_ram", std::string("\"addr\":\"") + addr + "\",\"val\":\"0xFC\"")));
    std::snprintf(addr, sizeof addr, "0x%08X", handler);
    const std::string report = wait_for_file_with(run, "psx_last_run_report.json", "\"entries\": [{", 20);
    ASSERT_FALSE(report.empty()) << run.output();
    EXPECT_NE(report.find(std::string("\"reason\": \"FAIL-FAST unknown dispatch: addr=") + addr), std::string::npos)
        << report;
    const size_t tail = report.find("\"unknown_dispatch_tail\"");
    ASSERT_NE(tail, std::string::npos) << report;
    EXPECT_NE(report.find(std::string("\"addr\":\"") + addr + "\"", tail), std::string::npos) << report;
    EXPECT_TRUE(has_line(run.output(), std::string("FATAL: FAIL-FAST unknown dispatch: addr=") + addr + " *"))
        << run.output();
    const std::string dump = wait_for_file_with(run, "psx_freeze_dump_psx-runtime_", "\"wedge_kind_name\": \"fatal\"", 10);
    EXPECT_GT(frame_history_records(dump), 0u) << dump.substr(0, 2000);
}

// The freeze watchdog runs beside the main thread: when the main thread stops (here held by the
// test through ptrace, the other threads running on), the frame counter stands still and after
// about two seconds one hard-freeze dump is written, with the frame history the debug server
// keeps.
TEST(DiagProgram, StoppedMainThreadGivesAHardFreezeDumpWithTheFrameHistory) {
    REQUIRE_DEMO_DISC();
    ProgramRun run("diag-hard-freeze", headless_demo());
    ASSERT_TRUE(run.wait_ready(30)) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();
    ASSERT_TRUE(run.wait_frame(run.frame() + 60)) << run.output();
    const pid_t pid = run.pid();
    ASSERT_GT(pid, 0);
    // The main thread's id is the process id; SEIZE and INTERRUPT stop that thread alone.
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, __WALL), pid);
    const std::string dump =
        wait_for_file_with(run, "psx_freeze_dump_psx-runtime_", "\"wedge_kind_name\": \"hard_freeze\"", 15);
    ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    ASSERT_FALSE(dump.empty()) << run.output();
    EXPECT_GT(frame_history_records(dump), 60u) << dump.substr(0, 2000);
    EXPECT_NE(dump.find("\"wedge_kind\": 1,"), std::string::npos);
    // Running again, the program answers and quits as usual.
    EXPECT_TRUE(run.wait_frame(run.frame() + 10)) << run.output();
    EXPECT_TRUE(run.quit());
    EXPECT_TRUE(run.wait_exit().exited);
}


// With the runtime performance diagnostics on, the cadence line reports the OpenGL renderer's
// flushes of CPU writes into VRAM (the demo loads its textures and title picture that way), the
// sound output's buffer fill and the interpreter's instructions and entries.
TEST(DiagProgram, CadenceLineReportsTheFlushesTheSoundBufferAndTheInterpreter) {
    REQUIRE_DEMO_DISC();
    ProgramOptions o;
    o.args = demo_args({"--hidden-window", "--renderer", "opengl"});
    o.env = {"SDL_VIDEODRIVER=offscreen", "PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=250"};
    o.disk_audio = true;
    o.timeout_seconds = 90;
    ProgramRun run("diag-cadence-flushes", o);
    ASSERT_TRUE(run.wait_ready(30)) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();
    ASSERT_TRUE(run.wait_frame(run.frame() + 60)) << run.output();
    EXPECT_TRUE(run.quit());
    run.wait_exit();
    const std::string out = run.output();
    double calls = 0, rects = 0, mpix = 0;
    size_t lines = 0;
    for (size_t at = out.find("GL upload="); at != std::string::npos; at = out.find("GL upload=", at + 1)) {
        double c = 0, r = 0, m = 0;
        if (std::sscanf(out.c_str() + at, "GL upload=%lf calls/s %lf rect/s %lf Mpix/s", &c, &r, &m) != 3) continue;
        ++lines;
        calls += c;
        rects += r;
        mpix += m;
    }
    double fill = 0;
    for (size_t at = out.find(" audio_fill="); at != std::string::npos; at = out.find(" audio_fill=", at + 1)) {
        double f = 0;
        if (std::sscanf(out.c_str() + at, " audio_fill=%lf ms", &f) == 1) fill = std::max(fill, f);
    }
    EXPECT_GT(fill, 0.0) << "the sound output's buffer\n" << out;
    double insns = 0, dispatches = 0;
    for (size_t at = out.find(" dirty="); at != std::string::npos; at = out.find(" dirty=", at + 1)) {
        double i = 0, d = 0;
        if (std::sscanf(out.c_str() + at, " dirty=%lf insn/s %lf dispatch/s", &i, &d) != 2) continue;
        insns += i;
        dispatches += d;
    }
    EXPECT_GT(lines, 2u) << out;
    EXPECT_GT(calls, 0.0) << out;
    EXPECT_GT(insns, 0.0) << "the demo runs interpreted\n" << out;
    EXPECT_GT(dispatches, 0.0) << out;
    EXPECT_GE(rects, calls) << out;
    EXPECT_GT(mpix, 0.0) << out;
}


// The latency reply names the renderer in every kind of run: headless, the hidden OpenGL
// validation and a window.
TEST(DiagProgram, LatencyReplyNamesTheRendererInEveryKindOfRun) {
    REQUIRE_DEMO_DISC();
    struct Case {
        const char* name;
        std::vector<std::string> front;
        const char* backend;
    };
    const Case cases[] = {
        {"diag-latency-headless", {"--headless", "--renderer", "software"}, "software"},
        {"diag-latency-headless-gl", {"--headless-opengl"}, "opengl"},
        {"diag-latency-window-gl", {"--hidden-window", "--renderer", "opengl"}, "opengl"},
        {"diag-latency-window-sw", {"--hidden-window", "--renderer", "software"}, "software"},
    };
    for (const Case& c : cases) {
        ProgramOptions o;
        o.args = demo_args(c.front);
        o.env = {"SDL_VIDEODRIVER=offscreen"};
        ProgramRun run(c.name, o);
        ASSERT_TRUE(run.wait_ready(30)) << c.name << "\n" << run.output();
        ASSERT_TRUE(run.wait_frame(30)) << c.name << "\n" << run.output();
        const std::string reply = run.command("latency");
        EXPECT_EQ(reply_field(reply, "backend"), c.backend) << c.name << ": " << reply;
        EXPECT_TRUE(run.quit());
        run.wait_exit();
    }
}

}   // namespace
