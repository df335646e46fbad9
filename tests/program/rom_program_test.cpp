// The real executable on the build's own ROM (no disc), driven over the loopback debug server as
// every program test drives it: the server answers, frames advance, a pad press reaches the
// guest, the picture at frame 120 matches its golden on the software and the OpenGL renderer,
// and quit ends the run through the orderly shutdown.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

// Kernel RAM words the ROM keeps (guest/include/rom_layout.inc).
constexpr uint32_t ROM_MARKER = 0x80000100;        // 0x5053 "PS" and the ROM generation
constexpr uint32_t ROM_FRAME_COUNT = 0x80000118;
constexpr uint32_t ROM_PAD_BUTTONS = 0x80000120;   // halfword, active low

ProgramOptions rom_options(std::vector<std::string> extra) {
    ProgramOptions o;
    o.args = {"--bios", program_rom().string(), "--memcard-dir", "cards"};
    o.args.insert(o.args.begin(), extra.begin(), extra.end());
    return o;
}

TEST(RomProgram, AnswersAdvancesTakesThePadAndQuits) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first: " << program_path();
    ProgramRun run("rom-software", rom_options({"--headless", "--renderer", "software"}));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_ready()) << run.output();

    EXPECT_EQ(run.read_u32(ROM_MARKER), 0x50530003u);
    const int64_t first = run.frame();
    ASSERT_TRUE(run.wait_frame(first + 10));
    const uint32_t guest_frames = run.read_u32(ROM_FRAME_COUNT);
    EXPECT_GE(run.frame(), first + 10);
    EXPECT_GT(guest_frames, 0u) << "the guest's own loop finished frames";

    // Nothing held: the guest reads all buttons up.
    EXPECT_EQ(run.read_u32(ROM_PAD_BUTTONS) & 0xFFFF, 0xFFFFu);

    // Held over the server, the word reaches the guest's pad read; released, it goes back.
    struct Case {
        const char* what;
        uint32_t word;
    };
    const Case cases[] = {{"Cross", 0xBFFF}, {"Up and Start", 0xFFE7}};
    for (const Case& c : cases) {
        ASSERT_TRUE(run.hold(c.word)) << c.what;
        ASSERT_TRUE(run.wait_frame(run.frame() + 3));
        EXPECT_EQ(run.read_u32(ROM_PAD_BUTTONS) & 0xFFFF, c.word) << c.what;
        ASSERT_TRUE(run.release());
        ASSERT_TRUE(run.wait_frame(run.frame() + 3));
        EXPECT_EQ(run.read_u32(ROM_PAD_BUTTONS) & 0xFFFF, 0xFFFFu) << c.what << " released";
    }
    // A press for a few frames ends by itself.
    ASSERT_TRUE(run.press(0xFFDF, 30));
    ASSERT_TRUE(run.wait_frame(run.frame() + 3));
    EXPECT_EQ(run.read_u32(ROM_PAD_BUTTONS) & 0xFFFF, 0xFFDFu) << "Right, pressed for 30 frames";
    ASSERT_TRUE(run.wait_frame(run.frame() + 40));
    EXPECT_EQ(run.read_u32(ROM_PAD_BUTTONS) & 0xFFFF, 0xFFFFu) << "the press ended";

    // The picture once the demo has run for two seconds, exactly as displayed at frame 120, and
    // the live display a moment later (the ROM's picture is still).
    ASSERT_TRUE(run.frame_shot(120, "frame120.png"));
    expect_matches_golden(run.dir() / "frame120.png", "rom_software.png", {0, 0.0});
    ASSERT_TRUE(run.screenshot("now.png"));
    expect_matches_golden(run.dir() / "now.png", "rom_software.png", {0, 0.0});

    // This run has no save states configured: the harness reports the refusal.
    EXPECT_FALSE(run.save_slot(2));
    EXPECT_FALSE(run.load_slot(2));

    // A request the server refuses says so and changes nothing.
    EXPECT_FALSE(reply_ok(run.command("screenshot_file", "\"path\":\"../outside.png\"")));
    EXPECT_FALSE(fs::exists(run.dir().parent_path() / "outside.png"));

    ASSERT_TRUE(run.quit());
    const ProgramExit exit = run.wait_exit();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk: debug server LISTENING on 127.0.0.1:<n>"));
    // quit ends the process from the server's hand-off (status 0, exit origin recorded) rather
    // than by returning from the run loop.
    EXPECT_NE(read_file(run.dir() / "psx_last_run_report.json").find("\"exit_origin\": \"tcp_quit\""),
              std::string::npos);
    for (const char* card : {"cards/card1.mcd", "cards/card2.mcd"})
        EXPECT_EQ(fs::file_size(run.dir() / card), 131072u) << card;
}

TEST(RomProgram, OpenGLOnAHiddenWindowMatchesItsGolden) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first: " << program_path();
    ProgramRun run("rom-opengl", rom_options({"--headless-opengl", "--renderer", "opengl"}));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(run.wait_frame(120));
    ASSERT_TRUE(run.renderer_shot("frame120.png"));
    // llvmpipe rasterises edges and blends a little differently from the software renderer, and
    // may change between Mesa versions: a few levels per channel over a small share of pixels.
    expect_matches_golden(run.dir() / "frame120.png", "rom_opengl.png", {8, 0.01});
    // And it is the same scene the software renderer draws, up to edge pixels.
    const ImageDiff d = image_diff(load_png(run.dir() / "frame120.png"), load_png(golden_dir() / "rom_software.png"), 16);
    EXPECT_TRUE(d.same_size);
    EXPECT_LT(d.over_fraction, 0.02) << d.over_pixels << " pixels differ from the software picture";
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

TEST(RomProgram, AHiddenWindowRunWritesItsSoundToTheDiskDriver) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first: " << program_path();
    ProgramOptions o = rom_options({"--hidden-window", "--renderer", "software"});
    o.disk_audio = true;
    ProgramRun run("rom-audio", o);
    ASSERT_TRUE(run.wait_ready()) << run.output();
    // The rate the sound checks assume: the device opens at the settings' 44,100 Hz.
    const std::string stats = run.command("audio_stats");
    EXPECT_EQ(reply_field(stats, "host_rate"), "44100") << stats;
    ASSERT_TRUE(run.wait_frame(run.frame() + 90));
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    // The ROM makes no sound: at least a second of silence, written as whole stereo frames.
    const std::vector<int16_t> audio = load_s16_stereo(run.audio_file());
    EXPECT_EQ(fs::file_size(run.audio_file()) % 4, 0u);
    EXPECT_GE(audio.size() / 2, 44100u) << "less than a second of audio written";
    EXPECT_EQ(audio_energy(audio, 0, audio.size() / 2), 0.0);
}

}  // namespace
