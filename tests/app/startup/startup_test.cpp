/*
 * Runs program_main with the entries of the global startup_steps table replaced by fakes, and
 * checks exit status, printed lines, step order and what is left behind. FakeSteps fills the table
 * and clears the shared recorders, run_main supplies the arguments and captures both streams, and
 * the test then reads the recorders. Because the table, the recorders, the CPU context and the
 * current folder are process-wide, a test sets them up before the run and puts back what later
 * tests depend on. Separate cases cover the real steps up to the devices, the information probes,
 * the plug-in audit and the debug server's lifetime.
 */
#include "app/startup/startup.h"

#include "app/startup/launcher_lines.h"
#include "app/startup/port_ini.h"
#include "app/startup/startup_steps.h"
#include "app/app_testlib.h"
#include "diagnostics/server/debug_poll.h"
#include "mods/mod_plugin_registry.h"
#include "platform/socket.h"
#include "runtime/core/bios_image.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/precise_slices.h"
#include "runtime/devices/audio_out.h"
#include "runtime/overlay/bios_backend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Fake steps: each records its position; the one at fail_at fails.
std::vector<int> calls;
// The fake steps are numbered 7 to 17, so -1 matches none of them and lets a run go to the end.
int fail_at = -1;
bool shutdown_called = false;

// The number is recorded before the comparison with fail_at, so a failing step appears as the last
// entry of calls. Each N makes a separate function, which is how a table of plain function
// pointers can tell the steps apart.
template <int N>
bool fake_step(StartupContext&) {
    calls.push_back(N);
    if (N == fail_at) {
        std::fprintf(stderr, "tanvelisk: fake step %d failed\n", N);
        return false;
    }
    return true;
}

void fake_shutdown(StartupContext&) { shutdown_called = true; }

// Holds the fake table for one scope. The destructor puts the production steps back, so it also
// covers a test that leaves early through an ASSERT. Constructing it clears calls and
// shutdown_called, so recorders are fresh for each run in a loop that builds one per pass.
struct FakeSteps {
    FakeSteps(int fail) {
        calls.clear();
        fail_at = fail;
        shutdown_called = false;
        // Entries go in by position. The eighth, fake_step<14>, is host_bringup, which is why
        // open_audio_step below records 14 when it takes that place.
        startup_steps = {fake_step<7>,  fake_step<8>,  fake_step<9>,  fake_step<10>, fake_step<11>, fake_step<12>,
                         fake_step<13>, fake_step<14>, fake_step<15>, fake_step<16>, fake_step<17>, fake_shutdown};
    }
    ~FakeSteps() { startup_steps_default(); }
};

struct Captured {
    int status;
    std::string out, err;
};

// The program name is inserted as the first argument, so callers list just the options. Both
// streams are captured around the call, and the returned strings hold everything the run printed.
Captured run_main(std::vector<std::string> args) {
    args.insert(args.begin(), "tanvelisk-game");
    Args a(args);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = program_main(a.argc(), a.argv());
    std::fflush(stdout);
    std::fflush(stderr);
    Captured c;
    c.status = status;
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

// A final newline adds no empty entry: "a\nb\n" gives two lines. The exact line counts checked
// below rely on this.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) v.push_back(l);
    return v;
}

const std::regex kBuildLine("PS1_VELMORA_BUILD:[0-9a-f]{64}");

TEST(Startup, StepsRunInOrderAndAFailureStopsThemWithStatus1) {
    // The halt variable must not be in force here: with the value 1, a run that reaches its end
    // exits the process, as the death test below expects.
    ScopedEnv h("PSX_EXIT_HALT", nullptr);
    ScratchDir dir;
    // The exit trace is looked for in the current folder, so each test that may write it moves
    // into a scratch folder first.
    ScopedCwd cwd(dir.path);
    for (int fail = 7; fail <= 17; ++fail) {
        FakeSteps steps(fail);
        Captured c = run_main({"--headless"});
        EXPECT_EQ(c.status, 1) << fail;
        std::vector<int> expect;
        // The failing step itself is included: for fail = 9 the expected calls are 7, 8, 9, and
        // nothing after them.
        for (int k = 7; k <= fail; ++k) expect.push_back(k);
        EXPECT_EQ(calls, expect) << fail;
        EXPECT_FALSE(shutdown_called) << fail;
        EXPECT_FALSE(fs::exists(dir.path / "psx_cps_exit_trace.json")) << fail;
        EXPECT_NE(c.err.find("fake step " + std::to_string(fail) + " failed"), std::string::npos);
        EXPECT_EQ(c.out.find("execution completed"), std::string::npos);
    }
}

// The host bring-up opened the audio stream (dummy driver), then a later step fails: the stream
// is closed before program_main returns, so no audio callback runs in the exit handlers.
bool open_audio_step(StartupContext&) {
    calls.push_back(14);
    // A zero result from host_audio_startup counts as a failed step, which would end the run at 14
    // instead of 16 and show up in the calls check.
    return host_audio_startup(44100, 180, true) != 0;
}

TEST(Startup, AFailureAfterTheAudioStreamOpenedClosesIt) {
    ScopedEnv h("PSX_EXIT_HALT", nullptr);
    ScratchDir dir;
    ScopedCwd cwd(dir.path);
    // Failing at 16 leaves step 15 to pass in between, so the stream is already open for a while
    // when the failure comes.
    FakeSteps steps(16);
    startup_steps.host_bringup = open_audio_step;
    Captured c = run_main({"--headless"});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(calls, (std::vector<int>{7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    // A device of 0 together with a resampler that is not ready is the closed state; both are read
    // before host_audio_reset, which would otherwise hide a stream left open.
    EXPECT_EQ(host_audio_device, 0u) << c.err;
    EXPECT_FALSE(resampler_ready.load());
    host_audio_reset();
}

TEST(Startup, ACleanRunWritesTheExitTraceAndShutsTheHostDown) {
    ScopedEnv h("PSX_EXIT_HALT", "0");   // "0" does not halt
    ScratchDir dir;
    ScopedCwd cwd(dir.path);
    FakeSteps steps(-1);
    cpu_context_init(&g_cpu);
    // The slice and dirty-RAM counters printed below start from power-on, whatever guest an
    // earlier test in this program ran.
    dynamic_dispatch_reset();
    precise_slices_reset();
    // Set after cpu_context_init so that the reset cannot overwrite it. No fake step touches the
    // CPU, so this exact value must come back in the completion line.
    g_cpu.pc = 0x80012345;
    Captured c = run_main({"--headless"});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(calls, (std::vector<int>{7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
    EXPECT_TRUE(shutdown_called);
    EXPECT_TRUE(fs::exists(dir.path / "psx_cps_exit_trace.json"));
    std::vector<std::string> out = lines(c.out);
    // An ASSERT, because the indexing below would read past the end of a shorter list. Extra lines
    // after the fifth are allowed.
    ASSERT_GE(out.size(), 5u);
    EXPECT_TRUE(std::regex_match(out[0], kBuildLine)) << out[0];
    EXPECT_EQ(out[1], "PS1_PGXP_HOOKS:1");
    EXPECT_EQ(out[2], "PS1_NATIVE_SETTINGS:1");
    EXPECT_EQ(out[3], "tanvelisk runtime: execution completed, PC=0x80012345");
    EXPECT_EQ(out[4],
              "tanvelisk runtime: [slice diag] slice_fired=0 slice_irq_taken=0 dirty_insns=0 exit_pc=0x00000000 "
              "reason=0 iter=0 dispatchable=0 dirty=0 in_text=0 want=0");
    std::vector<std::string> err = lines(c.err);
    ASSERT_GE(err.size(), 2u);
    EXPECT_EQ(err[0], "tanvelisk: main() entered");
    EXPECT_EQ(err[1], std::string("tanvelisk: execution=ENHANCED identity=") + execution_identity);
    // Clears the program counter set above, so that later tests do not inherit it.
    cpu_context_init(&g_cpu);
}

TEST(StartupDeathTest, ExitHaltStopsAfterTheTrace) {
    ScratchDir dir;
    ScopedCwd cwd(dir.path);
    // The statement runs in a child process, so the environment variable and the fake table set
    // inside it do not reach this one. The trace file outlives the child, which is how the check
    // after it can show that the trace was written before the halt.
    EXPECT_EXIT(
        {
            ::setenv("PSX_EXIT_HALT", "1", 1);
            FakeSteps steps(-1);
            Args a({"tanvelisk-game"});
            program_main(a.argc(), a.argv());
        },
        testing::ExitedWithCode(1), "FATAL: top-level dispatch returned PC=0 \\(abnormal boot exit");
    EXPECT_TRUE(fs::exists(dir.path / "psx_cps_exit_trace.json"));
}

// The production configuration, disc and BIOS steps, stopped before the devices (the program
// tests run the rest in a child process).
bool stop_before_devices(StartupContext&) {
    std::fprintf(stderr, "tanvelisk: stopped before the devices\n");
    return false;
}

TEST(Startup, TheProductionStepsLoadTheBiosBeforeTheDevices) {
    ScratchDir dir;
    ScopedCwd cwd(dir.path);
    startup_steps_default();
    // Only the devices entry is replaced. Everything before it runs for real, and the false result
    // ends start-up before any later step.
    startup_steps.devices = stop_before_devices;
    bios_backend_registry_reset();
    const std::string rom = GUEST_DIR "/synthetic_rom.rom";
    Captured c = run_main({"--headless", "--bios", rom});
    // Restored by hand ahead of the checks, since there is no FakeSteps here and a failing
    // ASSERT_EQ below returns from the test at once.
    startup_steps_default();
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.out.find("tanvelisk runtime: loading BIOS from " + rom + "\n"), std::string::npos) << c.out;
    EXPECT_NE(c.err.find("tanvelisk: stopped before the devices"), std::string::npos) << c.err;
    EXPECT_FALSE(fs::exists(dir.path / "psx_cps_exit_trace.json"));
    // The build's own backend is active and guest ROM holds its image.
    ASSERT_EQ(bios_backend_active(), bios_backend_first_with_code());
    EXPECT_EQ(bios_image_wordsum, psx_bios_image.image_wordsum);
    // Without this check, two zero sums would also compare equal above, and an image that was not
    // loaded could pass.
    EXPECT_NE(bios_image_wordsum, 0u);
}

TEST(Startup, RuntimeProbePrintsOnlyTheBuildLineAndReadsNoIni) {
    // No step is meant to run at all; the fakes turn any that does into an entry in calls.
    FakeSteps steps(-1);
    // The probe must win whether it stands alone, follows ordinary options that are then ignored,
    // or comes after the settings probe.
    for (auto args : {std::vector<std::string>{"--velmora-runtime-info"},
                      std::vector<std::string>{"--headless", "--disc", "x.cue", "--velmora-runtime-info"},
                      std::vector<std::string>{"--velmora-settings-info", "--velmora-runtime-info"}}) {
        Captured c = run_main(args);
        EXPECT_EQ(c.status, 0);
        EXPECT_TRUE(std::regex_match(c.out, std::regex("PS1_VELMORA_BUILD:[0-9a-f]{64}\n"))) << c.out;
        EXPECT_EQ(c.out, std::string("PS1_VELMORA_BUILD:") + build_identity + "\n");
        EXPECT_EQ(c.err, "");
        EXPECT_TRUE(g_port_ini.path.empty());   // never loaded
        EXPECT_TRUE(calls.empty());
    }
}

TEST(Startup, SettingsProbeEndsAfterThePairs) {
    FakeSteps steps(-1);
    ScopedEnv fill("PS1_VELMORA_FILL_SCREEN", nullptr);
    Captured c = run_main({"--headless", "--velmora-settings-info"});
    EXPECT_EQ(c.status, 0);
    // The tests' folder holds no velmora-port.ini: no pairs, and the fill default.
    std::vector<std::string> out = lines(c.out);
    // Two marker lines and the fill line are checked by index below, after the first line. Any
    // settings pair printed would raise the count above four.
    ASSERT_EQ(out.size(), 4u) << c.out;
    EXPECT_EQ(out[1], "PS1_PGXP_HOOKS:1");
    EXPECT_EQ(out[2], "PS1_NATIVE_SETTINGS:1");
    EXPECT_EQ(out[3], "effective_fill=1");
    EXPECT_EQ(c.err, "");
    EXPECT_TRUE(calls.empty());
}

TEST(Startup, PluginAuditVerdicts) {
    // The verdicts over an empty registry; the built-in plug-ins are audited by the mods tests.
    TanveliskV4::mod_plugin_registry_clear();
    FakeSteps steps(-1);
    ScratchDir dir;
    // The second and third cases differ just in argument order: a folder placed after "--headless"
    // is not taken as a root, so the audit has none and fails, while the same folder placed before
    // it passes.
    struct Case { std::vector<std::string> args; int status; const char* verdict; };
    const Case cases[] = {
        {{"--audit-mod-plugins"}, 1, "FAIL"},                                    // no root
        {{"--audit-mod-plugins", "--headless", dir.path.string()}, 1, "FAIL"},   // roots end at "--"
        {{"--audit-mod-plugins", dir.path.string(), "--headless"}, 0, "PASS"},
    };
    for (const Case& c : cases) {
        Captured r = run_main(c.args);
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> out = lines(r.out);
        ASSERT_EQ(out.size(), 5u) << r.out;
        EXPECT_EQ(out[3], "mod plugin audit: 0 manifest(s), 0 declared id(s), 0 registered id(s)");
        EXPECT_EQ(out[4], std::string("mod plugin audit: ") + c.verdict);
        EXPECT_TRUE(calls.empty());
    }
}

TEST(Startup, StaticsStartFromTheirInitialValues) {
    // Every static is first moved off its initial value, so that main_static_init has to do the
    // work. The BIOS path is the exception and is just read back.
    headless = hidden_window = headless_opengl = true;
    game_title = "Other";
    g_port_ini.values["x"] = "y";
    disc_game_ids["A"] = "B";
    main_static_init();
    EXPECT_FALSE(headless || hidden_window || headless_opengl);
    EXPECT_EQ(game_title, "Tanvelisk");
    EXPECT_EQ(build_bios_path, "bios/openbios.bin");
    EXPECT_TRUE(g_port_ini.values.empty());
    EXPECT_TRUE(disc_game_ids.empty());
}

}  // namespace

namespace {

// The recorders for the debug server test, one for each step where it samples the state.
bool listening_at_devices = true;
bool listening_at_host = false;
bool listening_at_guest = false;

// The local starts as false, and null is passed for the two results that are not wanted here.
bool debug_listening() {
    bool listening = false;
    debug_server_status(&listening, nullptr, nullptr);
    return listening;
}
// Samples the server state at the moment this step runs, then succeeds so that the run goes on.
// The two steps below do the same at their own points.
bool devices_step(StartupContext&) {
    listening_at_devices = debug_listening();
    return true;
}
bool host_step(StartupContext&) {
    listening_at_host = debug_listening();
    return true;
}
bool guest_step(StartupContext&) {
    listening_at_guest = debug_listening();
    return true;
}


}  // namespace

TEST(Startup, DebugPortStartsTheServerAfterTheDevicesAndShutdownStopsIt) {
    ScopedEnv h("PSX_EXIT_HALT", nullptr);
    ScratchDir dir;
    ScopedCwd cwd(dir.path);
    // The port is picked at run time, so the test does not depend on a fixed number being free.
    const int port = socket_free_loopback_port();
    ASSERT_GT(port, 0);
    for (bool given : {false, true}) {
        FakeSteps steps(-1);
        startup_steps.devices = devices_step;
        startup_steps.host_bringup = host_step;
        startup_steps.guest_start = guest_step;
        listening_at_devices = true;
        // Each flag starts as the opposite of what is expected. With the option given, host and
        // guest start false and must become true; without it they start true and must become
        // false. A step that is skipped therefore fails the check.
        listening_at_host = listening_at_guest = !given;
        std::vector<std::string> args = {"--headless"};
        if (given) args = {"--headless", "--debug-port", std::to_string(port)};
        Captured c = run_main(args);
        EXPECT_EQ(c.status, 0);
        EXPECT_FALSE(listening_at_devices) << given;
        EXPECT_EQ(listening_at_host, given);
        EXPECT_EQ(listening_at_guest, given);
        EXPECT_FALSE(debug_listening()) << "stopped by the shutdown";
        // One comparison serves both passes: the line must be present when the option was given
        // and absent when it was not.
        EXPECT_EQ(c.out.find("tanvelisk: debug server LISTENING on 127.0.0.1:" + std::to_string(port)) !=
                      std::string::npos,
                  given)
            << c.out;
    }
    cpu_context_init(&g_cpu);
}
