// The real executable on a guest that holds the CPU in a self-looping GPU list of whole-VRAM
// fills (tests/e2e/fixtures/gpu_fill_loop.S, started from a disc by the build's own ROM). The
// fills take guest time, so the walk would last minutes; SIGTERM while it runs ends the run
// through the orderly shutdown with the guest still inside the block that started the list.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/spawn.h"
#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t MARKER = 0x800F0200;     // 0x0F111100 once the node is built
constexpr uint32_t GO = 0x800F0204;         // the byte that starts the list
constexpr uint32_t EXE_ENTRY = 0x80010000;
constexpr uint32_t EXE_SPIN = 0x80010100;   // where the guest spins once a walk has ended

// A disc (cue/bin) in folder whose SYSTEM.CNF boots the fixture; empty with why on failure.
fs::path make_fill_disc(const fs::path& folder, std::string* why) {
    const fs::path root = folder / "disc-root";
    fs::create_directories(root);
    std::error_code ec;
    fs::copy_file(GUEST_DIR "/gpu_fill_loop.exe", root / "FILL.EXE", ec);
    if (ec) return *why = "the fixture EXE was not built", fs::path();
    std::ofstream(root / "SYSTEM.CNF", std::ios::binary) << "BOOT = cdrom:\\FILL.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\n"
                                                            "STACK = 801FFF00\r\n";
    SpawnResult r = platform_spawn({"genisoimage", "-quiet", "-iso-level", "1", "-V", "FILL", "-o",
                                    (folder / "fill.iso").string(), root.string()});
    if (r.status != 0) return *why = "genisoimage failed: " + r.output, fs::path();
    r = platform_spawn({PSXFIX_PATH, "cdimage", "--iso", (folder / "fill.iso").string(), "--out",
                        (folder / "fill.bin").string(), "--cue", (folder / "fill.cue").string()});
    if (r.status != 0) return *why = "psxfix cdimage failed: " + r.output, fs::path();
    return folder / "fill.cue";
}

TEST(GpuFillListProgram, SigtermWhileTheCpuIsHeldInAListOfFillsEndsTheRun) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first: " << program_path();
    if (!tool_on_path("genisoimage")) GTEST_SKIP() << "genisoimage is installed by tools/setup.sh";
    const fs::path folder = output_dir() / "gpu-fill-disc";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string why;
    const fs::path cue = make_fill_disc(folder, &why);
    ASSERT_FALSE(cue.empty()) << why;

    ProgramOptions o;
    o.args = {"--headless", "--renderer", "software", "--bios", program_rom().string(), "--disc", cue.string(),
              "--memcard-dir", "cards"};
    ProgramRun run("gpu-fill-list", o);
    ASSERT_TRUE(run.wait_ready()) << run.output();
    bool built = false;
    for (int i = 0; i < 300 && !built; ++i) {
        built = run.read_u32(MARKER) == 0x0F111100u;
        if (!built) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(built) << "the disc's program never ran\n" << run.output();
    char go[64];
    std::snprintf(go, sizeof go, "\"addr\":\"%08X\",\"val\":\"1\"", GO);
    ASSERT_TRUE(reply_ok(run.command("write_ram", go)));
    // The list starts at the guest's next instruction and holds the CPU from then on (the
    // debug server cannot answer while it does); give it a moment to be well under way.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    const ProgramExit e = run.wait_exit(20);
    EXPECT_TRUE(e.exited) << run.output();
    EXPECT_FALSE(e.timed_out) << "SIGTERM was not served while the list ran\n" << run.output();
    EXPECT_EQ(e.status, 0) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk runtime: execution completed, PC=0x<x>")) << run.output();
    EXPECT_NE(read_file(run.dir() / "psx_last_run_report.json").find("\"exit_origin\": \"signal_sigterm\""),
              std::string::npos)
        << read_file(run.dir() / "psx_last_run_report.json");
    // Stopped inside the hold: the guest never got past the block that started the list.
    const std::string trace = read_file(run.dir() / "psx_cps_exit_trace.json");
    const size_t at = trace.find("\"final_pc\": \"0x");
    ASSERT_NE(at, std::string::npos) << trace;
    const uint32_t pc = uint32_t(std::stoul(trace.substr(at + 15, 8), nullptr, 16));
    EXPECT_GE(pc, EXE_ENTRY) << trace;
    EXPECT_LT(pc, EXE_SPIN) << "the walk had ended before the signal\n" << trace;
    fs::remove_all(folder);
}

}  // namespace
