// The demo game from its disc in the real executable, as a player meets it: it boots from the
// .cue and from the .chd alike, draws the scene and HUD at a fixed frame as the goldens show
// (software and OpenGL), the pad moves the camera (the scene changes, the HUD's text does not),
// two display buffers alternate, the textures are uploaded again while it runs, the memory card
// file gets the game's record, the melody is heard over the CD's audio, and save states work on
// the configured title. The game's status block (guest/demo/status.h) says what it did.
// Until the build makes the demo disc these tests are skipped.
//
// Timing, in host frames: the game spends about 70 frames loading from the disc before its own
// frame counter moves, then shows the title picture for 120 of its frames; by host frame 300 the
// scene and HUD have been up for over a second and nothing has been pressed yet, so the picture
// there is the same on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "program_harness_testlib.h"
#include "runtime/savestate/savestate_menu.h"
#include "runtime/savestate/slot_files.h"

namespace fs = std::filesystem;

namespace {

// The status block (guest/demo/status.h) at 0x800F0000: the words read here.
constexpr uint32_t STATUS = 0x800F0000;
enum Word : uint32_t {
    MAGIC = 0x00, FRAME = 0x04, CAMERA_X = 0x08, CAMERA_Z = 0x0C, CAMERA_YAW = 0x10, FLAGS = 0x14, SWAPS = 0x18,
    DISPLAYED = 0x1C, TEX_REUPLOADS = 0x20, CARD_WRITES = 0x24, CARD_READS_OK = 0x28, CARD_LAST = 0x2C,
    NOTES = 0x30, MDEC_TITLE = 0x34, CD_FILES = 0x38, ERROR = 0x3C,
};
constexpr uint32_t DEMO_MAGIC = 0x4F4D4544;   // 'DEMO'
constexpr uint32_t CD_FILES_LOADED = 6;       // TEX4, TEX8, TEX15, FONT, MELODY.SPU, TITLE.MDC

constexpr uint32_t PAD_UP = 0xFFEF;   // the pad word with Up held (active low)

// The host frame of the goldens: well after the title, before anything is pressed.
constexpr int64_t GOLDEN_FRAME = 300;

// Where the picture has the 3D scene, and the HUD's top text line over it (hud.c: "HELLO FROM
// THE DEMO", nineteen 8x8 glyphs at (24, 10)).
constexpr Rect SCENE{0, 40, 320, 170};
constexpr Rect HUD_TEXT{24, 10, 152, 8};

// The memory card record (card.c): card frame 1023 of 128 bytes, "TNVLDEMO" then the count.
constexpr size_t CARD_BYTES = 131072;
constexpr size_t CARD_RECORD_AT = 1023 * 128;
const std::string CARD_RECORD_MAGIC = "TNVLDEMO";

struct Status {
    uint32_t w[16] = {};
    uint32_t operator[](Word k) const { return w[k / 4]; }
};

bool read_status(ProgramRun& run, Status* s) {
    const std::vector<uint8_t> b = run.read_ram(STATUS, 64);
    if (b.size() != 64) return false;
    for (int i = 0; i < 16; ++i)
        s->w[i] = uint32_t(b[i * 4]) | uint32_t(b[i * 4 + 1]) << 8 | uint32_t(b[i * 4 + 2]) << 16 | uint32_t(b[i * 4 + 3]) << 24;
    return true;
}

std::vector<std::string> disc_args(const std::string& disc) {
    return {"--bios", program_rom().string(), "--disc", demo_file(disc).string(), "--memcard-dir", "cards"};
}

ProgramOptions demo_options(const std::string& disc, std::vector<std::string> front) {
    ProgramOptions o;
    o.args = std::move(front);
    for (const std::string& a : disc_args(disc)) o.args.push_back(a);
    return o;
}

// The record count in a card file, or -1 when the record frame does not hold the game's record.
int64_t card_record(const std::string& card) {
    if (card.size() != CARD_BYTES || card.compare(CARD_RECORD_AT, 8, CARD_RECORD_MAGIC) != 0) return -1;
    const auto b = [&](size_t i) { return uint32_t(uint8_t(card[CARD_RECORD_AT + 8 + i])); };
    return int64_t(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
}

// The sound with every run of at least min_frames silent frames taken out: gaps the host's
// device left where the program could not feed it in time.
std::vector<int16_t> without_gaps(const std::vector<int16_t>& stereo, size_t min_frames) {
    std::vector<int16_t> out;
    const size_t frames = stereo.size() / 2;
    for (size_t i = 0; i < frames;) {
        size_t j = i;
        while (j < frames && stereo[j * 2] == 0 && stereo[j * 2 + 1] == 0) ++j;
        if (j - i < min_frames) out.insert(out.end(), stereo.begin() + long(i * 2), stereo.begin() + long(j * 2));
        if (j < frames) out.insert(out.end(), stereo.begin() + long(j * 2), stereo.begin() + long(j * 2 + 2));
        i = j + 1;
    }
    return out;
}

#define REQUIRE_DEMO_DISC()                                                             \
    do {                                                                                \
        ASSERT_TRUE(fs::exists(program_path())) << "build the program first";          \
        if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR; \
    } while (0)

// The CHD holds the same disc as the cue sheet: the game boots from it, loads every file and
// draws the very picture the cue run's golden holds.
TEST(DemoProgram, BootsFromTheChdAsFromTheCue) {
    REQUIRE_DEMO_DISC();
    ProgramRun run("demo-chd", demo_options("demo.chd", {"--headless", "--renderer", "software"}));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << "the game's frames do not advance\n" << run.output();
    ASSERT_TRUE(run.frame_shot(GOLDEN_FRAME, "golden_frame.png"));
    expect_matches_golden(run.dir() / "golden_frame.png", "demo_software.png", {8, 0.002});
    Status s;
    ASSERT_TRUE(read_status(run, &s));
    EXPECT_GT(s[FRAME], 200u);
    EXPECT_EQ(s[CD_FILES], CD_FILES_LOADED);
    EXPECT_EQ(s[MDEC_TITLE], 2u) << "the title picture was shown and ended";
    EXPECT_EQ(s[ERROR], 0u);
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

// One run from the .cue in which the picture, the buffers, the card, the camera and the
// re-uploads are seen in the same few seconds.
TEST(DemoProgram, PlaysFromTheCue) {
    REQUIRE_DEMO_DISC();
    ProgramRun run("demo-cue", demo_options("demo.cue", {"--headless", "--renderer", "software"}));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << "the game's frames do not advance\n" << run.output();

    // The card before the game's save frame (its frame 90): no record in it yet.
    Status a, b;
    ASSERT_TRUE(read_status(run, &a));
    ASSERT_LT(a[FRAME], 80u) << "the test came too late to see the card before the save";
    EXPECT_EQ(a[CARD_WRITES], 0u);
    const std::string card_before = read_file(run.dir() / "cards" / "card1.mcd");
    EXPECT_EQ(card_record(card_before), -1) << "the card holds a record before the game wrote one";

    // The picture at the golden frame, exactly as displayed then: the 3D scene and the HUD's
    // letters (the golden was looked at: readable text, not the stand-in font's boxes).
    ASSERT_TRUE(run.frame_shot(GOLDEN_FRAME, "golden_frame.png"));
    expect_matches_golden(run.dir() / "golden_frame.png", "demo_software.png", {8, 0.002});

    // Two buffers: the displayed one alternates from frame to frame and the flips add up.
    ASSERT_TRUE(read_status(run, &a));
    std::set<uint32_t> displayed;
    for (int i = 0; i < 12; ++i) {
        displayed.insert(run.read_u32(STATUS + DISPLAYED));
        run.wait_frame(run.frame() + 1);
    }
    ASSERT_TRUE(read_status(run, &b));
    EXPECT_EQ(displayed, (std::set<uint32_t>{0, 1})) << "both buffers are shown";
    EXPECT_GT(b[SWAPS], a[SWAPS] + 6) << "a flip at (nearly) every frame";

    // The card was written at the save frame and read back.
    EXPECT_EQ(b[CARD_WRITES], 1u);
    EXPECT_EQ(b[CARD_READS_OK], 1u);
    EXPECT_EQ(b[CARD_LAST], 1u) << "a blank card's first record counts 1";

    // Up held for half a second walks the camera forward: the status block shows it, the scene
    // changes, the HUD's text line does not.
    ASSERT_EQ(b[MDEC_TITLE], 2u) << "the title picture is over";
    ASSERT_TRUE(run.frame_shot(run.frame(), "before.png"));
    ASSERT_TRUE(read_status(run, &a));
    ASSERT_TRUE(run.press(PAD_UP, 30));
    ASSERT_TRUE(run.wait_frame(run.frame() + 40));
    ASSERT_TRUE(read_status(run, &b));
    EXPECT_TRUE(b[CAMERA_X] != a[CAMERA_X] || b[CAMERA_Z] != a[CAMERA_Z]) << "the camera moved";
    EXPECT_EQ(b[CAMERA_YAW], a[CAMERA_YAW]) << "Up does not turn";
    ASSERT_TRUE(run.frame_shot(run.frame(), "after.png"));
    const Image before = load_png(run.dir() / "before.png"), after = load_png(run.dir() / "after.png");
    EXPECT_GT(image_diff(before, after, 16, SCENE).over_fraction, 0.05) << "the scene changed";
    const ImageDiff hud = image_diff(before, after, 16, HUD_TEXT);
    EXPECT_TRUE(hud.same_size);
    EXPECT_EQ(hud.over_pixels, 0) << "the HUD's text stayed";

    // Textures uploaded again while it runs: the game counts them and the GPU's upload tracker
    // saw the same rectangle more than once.
    ASSERT_TRUE(read_status(run, &b));
    EXPECT_GE(b[TEX_REUPLOADS], 4u) << "one a second";
    const std::string uploads = run.command("a0_history");
    ASSERT_TRUE(reply_ok(uploads)) << uploads.substr(0, 200);
    std::multiset<std::string> rects;
    for (size_t at = uploads.find("{\"i\":"); at != std::string::npos; at = uploads.find("{\"i\":", at + 1)) {
        const std::string entry = uploads.substr(at, uploads.find('}', at) - at);
        rects.insert(reply_field(entry, "x") + "," + reply_field(entry, "y") + "," + reply_field(entry, "w") + "," +
                     reply_field(entry, "h"));
    }
    // The 15-bit texture: 64x64 halfwords at (448, 0) (assets.h), sent once at boot, once from
    // the disc and once a second after that.
    EXPECT_GE(rects.count("448,0,64,64"), 3u) << "the re-uploaded texture's rectangle: " << uploads.substr(0, 400);

    EXPECT_EQ(b[ERROR], 0u);
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();

    // The card file in the run's folder now holds the record the game read back.
    const std::string card_after = read_file(run.dir() / "cards" / "card1.mcd");
    ASSERT_EQ(card_after.size(), CARD_BYTES);
    EXPECT_EQ(card_record(card_after), int64_t(b[CARD_LAST])) << "the record in the card file";
    EXPECT_EQ(card_after.compare(0, CARD_RECORD_AT, card_before, 0, CARD_RECORD_AT), 0)
        << "nothing but the record frame changed";
}

// The OpenGL renderer on llvmpipe draws the same game: the presented picture of the golden
// frame against its own golden, and the HUD's text in the renderer's own full-size output
// against the software picture's.
TEST(DemoProgram, OpenGLDrawsTheSceneAndTheHud) {
    REQUIRE_DEMO_DISC();
    ProgramRun run("demo-opengl", demo_options("demo.cue", {"--headless-opengl", "--renderer", "opengl"}));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << "the game's frames do not advance\n" << run.output();
    ASSERT_TRUE(run.wait_frame(GOLDEN_FRAME + 2));
    // The presented-image ring keeps each frame's output as presented (at half size): the frame
    // is exact, so the golden is tight; llvmpipe may still round a few edge pixels differently
    // between Mesa versions: 8 levels a channel over at most 1% of the pixels.
    const std::string reply = run.command("present_image_ring_get", "\"frame\":" + std::to_string(GOLDEN_FRAME) +
                                                                        ",\"path\":\"presented.png\"");
    ASSERT_TRUE(reply_ok(reply)) << reply;
    expect_matches_golden(run.dir() / "presented.png", "demo_opengl_presented.png", {8, 0.01});

    // The renderer's own picture at 1x: the HUD's text line is sprites of the font texture, the
    // same texels the software renderer draws.
    ASSERT_TRUE(run.renderer_shot("renderer.png"));
    const Image shot = load_png(run.dir() / "renderer.png");
    ASSERT_EQ(shot.width, 320);
    ASSERT_EQ(shot.height, 240);
    const ImageDiff hud = image_diff(shot, load_png(golden_dir() / "demo_software.png"), 16, HUD_TEXT);
    EXPECT_TRUE(hud.same_size);
    EXPECT_LT(hud.over_fraction, 0.02) << hud.over_pixels << " pixels of the HUD's text differ from the software picture";

    Status s;
    ASSERT_TRUE(read_status(run, &s));
    EXPECT_EQ(s[ERROR], 0u);
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

// The melody's notes (C major, from C5 up to G5; tools/demo_assets_gen.cpp) and their chromatic
// neighbours: the strongest of these in a window of the output must be one of the melody's.
struct Note {
    const char* name;
    double hz;
    bool melody;
};
const Note NOTES_AROUND_THE_MELODY[] = {
    {"B4", 493.88, false}, {"C5", 523.25, true},  {"C#5", 554.37, false}, {"D5", 587.33, true},
    {"D#5", 622.25, false}, {"E5", 659.26, true}, {"F5", 698.46, true},   {"F#5", 739.99, false},
    {"G5", 783.99, true},  {"G#5", 830.61, false},
};

// Save states on the demo's own game.toml (which names the entry point, and so turns save
// states on): a save writes the slot file and its thumbnail, a load brings the same status
// block back; the save menu's slot row shows that thumbnail. The same run (with an audio device
// on a hidden window) writes its sound to SDL's disk driver: the melody over the CD's chord.
TEST(DemoProgram, SavesAndLoadsStatesAndPlaysTheMelody) {
    REQUIRE_DEMO_DISC();
    ProgramOptions o;
    o.args = {"--hidden-window", "--renderer", "software", "--game", demo_file("demo_game.toml").string()};
    for (const std::string& a : disc_args("demo.cue")) o.args.push_back(a);
    // A run from a game.toml takes the build's own ROM from beside the program.
    o.files = {{program_rom(), "bios/openbios.bin"}};
    o.disk_audio = true;
    ProgramRun run("demo-states", o);
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << "the game's frames do not advance\n" << run.output();
    ASSERT_TRUE(run.wait_frame(250));

    // A byte the game leaves alone, just past its status block, marks the RAM at the save.
    constexpr uint32_t MARK = STATUS + 0x80;
    const auto mark = [&](uint32_t v) {
        char fields[64];
        std::snprintf(fields, sizeof fields, "\"addr\":\"0x%08X\",\"val\":\"0x%02X\"", MARK, v);
        return reply_ok(run.command("write_ram", fields));
    };
    ASSERT_TRUE(mark(0x5A));
    Status at_request, saved, loaded;
    ASSERT_TRUE(read_status(run, &at_request));
    ASSERT_TRUE(run.save_slot(2)) << run.output();
    ASSERT_TRUE(read_status(run, &saved));
    const fs::path folder = run.dir() / "cards" / "openbios";
    const fs::path pst = folder / "state_80010000_slot02.pst", thumb = folder / "state_80010000_slot02.thumb";
    EXPECT_TRUE(fs::exists(pst) && fs::file_size(pst) > 0) << pst;
    EXPECT_TRUE(fs::exists(thumb) && fs::file_size(thumb) > 0) << thumb;

    // Later the RAM is not what was saved; the load brings the saved block back.
    ASSERT_TRUE(mark(0xA5));
    ASSERT_TRUE(run.wait_frame(run.frame() + 60));
    ASSERT_TRUE(run.load_slot(2)) << run.output();
    ASSERT_TRUE(read_status(run, &loaded));
    EXPECT_EQ(run.read_ram(MARK, 1), std::vector<uint8_t>{0x5A}) << "the RAM came back from the slot";
    EXPECT_GE(loaded[FRAME], at_request[FRAME]);
    EXPECT_LT(loaded[FRAME], saved[FRAME] + 30) << "the game's frame went back to the save";
    for (Word w : {MAGIC, CAMERA_X, CAMERA_Z, CAMERA_YAW, FLAGS, CARD_WRITES, CARD_READS_OK, CARD_LAST, MDEC_TITLE,
                   CD_FILES, ERROR})
        EXPECT_EQ(loaded[w], saved[w]) << "status word +0x" << std::hex << uint32_t(w);
    ASSERT_TRUE(run.wait_frame(run.frame() + 10));
    EXPECT_GT(run.read_u32(STATUS + FRAME), loaded[FRAME]) << "the game runs on after the load";

    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();

    // The save menu (F7) lists the slot with the thumbnail the program wrote. The debug server
    // cannot press host keys, so the menu's own code draws its page here, on the run's files.
    savestate_configure(folder.string().c_str(), 0, 0x80010000, nullptr, 0);
    ASSERT_EQ(savestate_menu_set(1, 2), 2);
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(savestate_menu_render(&pixels, &w, &h), 1);
    ASSERT_EQ(w, MENU_WIDTH);
    // Slot 2 is the middle row (rows of 114 lines from 58); its thumbnail box is 136x102 at
    // (146, 175). An empty slot's box is one flat colour with "NEW" in it; this one is the
    // game's picture, many colours.
    std::set<uint32_t> colours, empty_row;
    for (int y = 175; y < 175 + 102; ++y)
        for (int x = 146; x < 146 + 136; ++x) colours.insert(pixels[size_t(y) * size_t(w) + size_t(x)]);
    for (int y = 61; y < 61 + 102; ++y)
        for (int x = 146; x < 146 + 136; ++x) empty_row.insert(pixels[size_t(y) * size_t(w) + size_t(x)]);
    EXPECT_GT(colours.size(), 100u) << "slot 2's row shows its thumbnail";
    EXPECT_LT(empty_row.size(), 8u) << "slot 1 (never saved) shows the empty box";
    savestate_menu_reset();
    savestate_slots_reset();

    // The sound: silent while the game loads, then the melody over the CD's A major chord. On a
    // busy machine the host's device runs dry now and then and the driver writes silence for it;
    // those gaps (a runs of zero frames no music has) are taken out so that the windows hold the
    // game's own sound. The windows are an eighth of a second (bins 8 Hz apart; a semitone here
    // is 30 Hz or more).
    const std::vector<int16_t> audio = without_gaps(load_s16_stereo(run.audio_file()), 16);
    const size_t rate = 44100, window = rate / 8;
    ASSERT_GT(audio.size() / 2, 3 * rate) << "less than three seconds of sound";
    std::vector<double> candidates;
    for (const Note& n : NOTES_AROUND_THE_MELODY) candidates.push_back(n.hz);
    std::set<std::string> heard;
    int melody_windows = 0, other_windows = 0;
    std::map<double, int> under;   // the strongest of A3 and its neighbours, window by window
    // Every window of the output: the tune loops every six seconds (C D E C twice, E F G twice,
    // then plucked bass notes an octave and more below), a beat a quarter of a second. On a
    // loaded machine the driver's stream also gets stretched and cut where the gaps were, so
    // the counts ask for a clear majority rather than every window.
    const size_t frames = audio.size() / 2;
    for (size_t first = 0; first + window <= frames; first += window) {
        double power = 0;
        const double f = dominant_frequency(audio, int(rate), first, window, candidates, &power);
        for (const Note& n : NOTES_AROUND_THE_MELODY) {
            if (n.hz != f || power < 0.05) continue;
            (n.melody ? melody_windows : other_windows) += 1;
            if (n.melody) heard.insert(n.name);
        }
        // The CD's chord (220, 277 and 330 Hz) plays under it the whole time.
        ++under[dominant_frequency(audio, int(rate), first, window, {196.0, 207.65, 220.0, 233.08, 246.94})];
    }
    EXPECT_GT(audio_energy(audio, 0, frames), 1e-3) << "the output is (nearly) silent";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    // The sanitizer build runs the program several times slower than the console: the host
    // device is starved most of the time and what it plays is cut to pieces, so only the
    // sound's presence and one of the melody's notes are asked of it there; the plain build
    // checks the tune.
    EXPECT_GE(heard.size(), 1u) << "of C5 D5 E5 F5 G5, heard none";
    return;
#endif
    EXPECT_GE(heard.size(), 3u) << "of C5 D5 E5 F5 G5, heard: " << testing::PrintToString(heard);
    EXPECT_GT(melody_windows, 2 * other_windows) << "the melody's notes against their neighbours";
    // Under load the driver's rate correction bends the pitch a little, which moves a window's
    // A towards A#3 now and then: the A shows in a good share of the windows, not in all.
    // Under heavy load (the sanitizer build with every test running at once) the share drops
    // further; one window in twelve still tells the chord from silence or a wrong track.
    EXPECT_GE(under[220.0] * 12, int(frames / window)) << "the CD's A under the melody";
}

}  // namespace
