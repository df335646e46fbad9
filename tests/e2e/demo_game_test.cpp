// The demo game's EXE in the machine: frames advance, the two display buffers alternate, the
// scene reaches VRAM and the pad moves the camera and changes the scene.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <set>
#include <vector>

#include "demo_game_testlib.h"
#include "rom_demo_testlib.h"
#include "runtime/config/game_config.h"
#include "runtime/config/psx_exe.h"
#include "common/temp_dir.h"
#include "runtime/devices/memcard.h"
#include "runtime/devices/pad.h"
#include "runtime/gpu/gpu_state.h"

namespace {

std::vector<uint32_t> displayed_seen;
void note_displayed(uint32_t) { displayed_seen.push_back(demo_status(DEMO_DISPLAYED)); }

// Distinct colours in one 320x240 display buffer of VRAM.
size_t colours_in_buffer(int buffer) {
    const uint16_t* vram = gpu_vram_image();
    std::set<uint16_t> seen;
    const int y0 = buffer ? 240 : 0;
    for (int y = 0; y < 240; y += 2)
        for (int x = 0; x < 320; x += 2) seen.insert(vram[(y0 + y) * 1024 + x] & 0x7FFF);
    return seen.size();
}

TEST(DemoGame, FramesAdvanceAndTheBuffersAlternate) {
    std::string error;
    ASSERT_TRUE(demo_game_power_on(error)) << error;
    displayed_seen.clear();
    demo_game_run(40, note_displayed);
    EXPECT_EQ(demo_status(DEMO_MAGIC), DEMO_STATUS_MAGIC);
    EXPECT_EQ(demo_status(DEMO_ERROR), 0u);
    const uint32_t frames = demo_status(DEMO_FRAME);
    EXPECT_GE(frames, 30u) << "the game should draw a frame at (nearly) every VBlank";
    EXPECT_EQ(demo_status(DEMO_SWAPS), frames);
    EXPECT_EQ(demo_status(DEMO_CD_FILES), 0u) << "no disc in the drive";
    // Each swap shows the other buffer: consecutive swaps never show the same one.
    uint32_t last_swaps = 0, last_shown = 2, alternations = 0;
    (void)last_swaps;
    for (uint32_t shown : displayed_seen) {
        if (last_shown != 2 && shown != last_shown) ++alternations;
        last_shown = shown;
    }
    EXPECT_GE(alternations, 20u);
    // Both buffers hold a picture: ground, cubes and HUD give many colours, not a clear.
    EXPECT_GT(colours_in_buffer(0), 40u);
    EXPECT_GT(colours_in_buffer(1), 40u);
    if (const char* out = std::getenv("DEMO_VRAM_PNG")) rom_demo_write_vram_png(out);
}

uint16_t held_buttons = 0xFFFF;
void hold_buttons(uint32_t) { pad_set_buttons(0, held_buttons); }

TEST(DemoGame, ThePadMovesTheCameraAndChangesTheScene) {
    // A digital pad's buttons, or an analog pad's left stick (0x80 centre).
    struct Case { const char* name; uint16_t pressed; bool analog; uint8_t lx, ly; int dx_sign, dz_sign, yaw_moves; uint32_t flags; };
    static const Case cases[] = {
        {"nothing", 0x0000, false, 0x80, 0x80, 0, 0, 0, 0},
        {"up walks forward", 0x0010, false, 0x80, 0x80, 0, 1, 0, 0},
        {"down walks back", 0x0040, false, 0x80, 0x80, 0, -1, 0, 0},
        {"right turns", 0x0020, false, 0x80, 0x80, 0, 0, 1, 0},
        {"cross toggles the colour", 0x4000, false, 0x80, 0x80, 0, 0, 0, 1},
        {"circle adds the cube", 0x2000, false, 0x80, 0x80, 0, 0, 0, 2},
        {"analog at rest", 0x0000, true, 0x80, 0x80, 0, 0, 0, 0},
        {"stick forward walks forward", 0x0000, true, 0x80, 0x00, 0, 1, 0, 0},
        {"stick back walks back", 0x0000, true, 0x80, 0xFF, 0, -1, 0, 0},
        {"stick right turns", 0x0000, true, 0xFF, 0x80, 0, 0, 1, 0},
        {"analog cross", 0x4000, true, 0x80, 0x80, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(demo_game_power_on(error)) << error;
        pad_set_analog(0, c.analog ? 1 : 0, c.lx, c.ly, 0x80, 0x80);
        held_buttons = uint16_t(~c.pressed);
        demo_game_run(20, hold_buttons);
        const int32_t x = int32_t(demo_status(DEMO_CAMERA_X)), z = int32_t(demo_status(DEMO_CAMERA_Z));
        const uint32_t yaw = demo_status(DEMO_CAMERA_YAW);
        auto sign = [](int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
        EXPECT_EQ(sign(x), c.dx_sign) << c.name << " x " << x;
        EXPECT_EQ(sign(z - -200), c.dz_sign) << c.name << " z " << z;
        EXPECT_EQ(yaw != 0, c.yaw_moves != 0) << c.name << " yaw " << yaw;
        EXPECT_EQ(demo_status(DEMO_SCENE_FLAGS), c.flags) << c.name;
        EXPECT_EQ(demo_status(DEMO_ERROR), 0u) << c.name;
    }
    held_buttons = 0xFFFF;
    pad_set_buttons(0, 0xFFFF);
    pad_set_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
}

}  // namespace

namespace {

// The EXE's word at a guest address, or 0 outside its image.
uint32_t exe_word(const PsxExeImage& exe, uint32_t addr) {
    const uint32_t off = addr - exe.t_addr();
    if (addr < exe.t_addr() || off + 4 > exe.payload.size()) return 0;
    return uint32_t(exe.payload[off]) | uint32_t(exe.payload[off + 1]) << 8 | uint32_t(exe.payload[off + 2]) << 16 |
           uint32_t(exe.payload[off + 3]) << 24;
}

// The game.toml made at build time loads, and its addresses point where the EXE has the code
// they describe: a stale or hand-written address would patch some other instruction.
TEST(DemoGame, ItsGameTomlMatchesTheExe) {
    std::string error;
    const auto exe = psx_exe_load_file(GUEST_DIR "/demo_disc_root/DEMO.EXE", error);
    ASSERT_TRUE(exe) << error;
    GameConfig cfg;
    ASSERT_NO_THROW(cfg = game_config_load(GUEST_DIR "/demo_game.toml"));
    EXPECT_EQ(cfg.entry_pc, exe->pc0());
    EXPECT_EQ(cfg.load_address, exe->t_addr());
    EXPECT_TRUE(game_text_size_check(const_cast<PsxExeImage&>(*exe), cfg.text_size, error)) << error;
    ASSERT_EQ(cfg.discs.size(), 1u);
    EXPECT_EQ(cfg.discs[0].filename(), "demo.cue");
    // The HUD's right edge stays at 320: its squash is anchored at the screen edges (a widened
    // bound there would push the right-hand HUD out of a squashed frame).
    for (const SignedXBoundSite& b : cfg.signed_x_bounds) {
        EXPECT_EQ(exe_word(*exe, b.address), b.expected);
        EXPECT_NE(exe_word(*exe, b.address), 0x24080140u) << "the HUD's right edge is listed as a widened bound";
    }
    struct Site { const char* name; const std::vector<uint32_t>* list; uint32_t opcode; };
    const Site sites[] = {{"slti_sites", &cfg.slti_sites, 0x0A}, {"slti_lower_sites", &cfg.slti_lower_sites, 0x0A}};
    for (const Site& s : sites) {
        ASSERT_EQ(s.list->size(), 1u) << s.name;
        EXPECT_EQ(exe_word(*exe, (*s.list)[0]) >> 26, s.opcode) << s.name;
    }
    EXPECT_LT(cfg.nw_left_hud_packet_lo, cfg.nw_left_hud_packet_hi);
    // The translation table names the HUD string where the EXE keeps it.
    std::ifstream table(GUEST_DIR "/demo_xlate/demo_hud.toml");
    std::stringstream text;
    text << table.rdbuf();
    const std::string t = text.str();
    const size_t at = t.find("ram_addr = 0x");
    ASSERT_NE(at, std::string::npos);
    const uint32_t hud_text = uint32_t(std::stoul(t.substr(at + 13, 8), nullptr, 16));
    const uint32_t off = hud_text - exe->t_addr();
    ASSERT_LT(off + 20, exe->payload.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(exe->payload.data() + off)), "HELLO FROM THE DEMO");
}

}  // namespace

namespace {

// With the demo disc in the drive the game reads its textures from the disc's ISO9660 root
// (CD-ROM commands, DMA channel 3) and keeps drawing at the frame rate after the load.
TEST(DemoGame, LoadsItsTexturesFromTheDisc) {
    std::string error;
    ASSERT_TRUE(demo_game_power_on(error, GUEST_DIR "/demo.cue")) << error;
    demo_game_run(120);
    EXPECT_EQ(demo_status(DEMO_ERROR), 0u);
    EXPECT_GE(demo_status(DEMO_CD_FILES), 4u) << "TEX4, TEX8, TEX15 and FONT";
    const uint32_t before = demo_status(DEMO_FRAME);
    EXPECT_GT(before, 20u);
    demo_game_run(60);
    EXPECT_GE(demo_status(DEMO_FRAME) - before, 55u);
    // The 4-bit texture's CLUT is the file's: compare VRAM with the file's CLUT words.
    std::ifstream f(GUEST_DIR "/demo_disc_root/TEX4.TEX", std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(file.size(), 56u);
    auto u16 = [&](size_t o) { return uint16_t(file[o] | file[o + 1] << 8); };
    auto u32 = [&](size_t o) { return uint32_t(u16(o)) | uint32_t(u16(o + 2)) << 16; };
    const uint16_t clut_x = u16(20), clut_y = u16(22), count = u16(24);
    const uint32_t clut_off = u32(40);
    ASSERT_EQ(count, 16u);
    ASSERT_LE(clut_off + 32, file.size());
    const uint16_t* vram = gpu_vram_image();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(vram[clut_y * 1024 + clut_x + i], u16(clut_off + 2 * i)) << "CLUT entry " << i;
    // One texture gets new contents every second.
    const uint32_t reuploads = demo_status(DEMO_TEX_REUPLOADS);
    EXPECT_GE(reuploads, 1u);
    demo_game_run(130);
    EXPECT_GE(demo_status(DEMO_TEX_REUPLOADS), reuploads + 2);
    if (const char* out = std::getenv("DEMO_DISC_VRAM_PNG")) rom_demo_write_vram_png(out);
}

}  // namespace

namespace {

// The game writes its record to the card in slot 1 at frame 90 and reads it back at frame 100;
// the card file on the host holds it, and a second boot on the same card counts on from it.
TEST(DemoGame, WritesItsRecordToTheMemoryCardAndReadsItBack) {
    ScopedTempDir dir("demo-card");
    for (uint32_t boot = 1; boot <= 2; ++boot) {
        std::string error;
        ASSERT_TRUE(demo_game_power_on(error)) << error;
        memcard_open_images(dir.path().c_str(), nullptr);
        ASSERT_TRUE(memcard_present(0));
        demo_game_run(130);
        EXPECT_EQ(demo_status(DEMO_ERROR), 0u) << "boot " << boot;
        EXPECT_EQ(demo_status(DEMO_CARD_WRITES), 1u) << "boot " << boot;
        EXPECT_EQ(demo_status(DEMO_CARD_READS_OK), 1u) << "boot " << boot;
        EXPECT_EQ(demo_status(DEMO_CARD_LAST), boot);
        memcard_flush_all();
        std::string path;
        uint8_t magic[2];
        int present = 0, dirty = 0;
        memcard_status(0, &path, magic, &present, &dirty);
        std::ifstream f(path, std::ios::binary);
        std::vector<uint8_t> card((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_EQ(card.size(), MEMCARD_SIZE) << path;
        const uint8_t* rec = card.data() + 1023 * MEMCARD_FRAME_SIZE;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec), 8), "TNVLDEMO");
        EXPECT_EQ(rec[8], boot);
    }
    memcard_open_images(nullptr, nullptr);
}

}  // namespace

namespace {

// The way a player meets it: the build's ROM boots the demo disc (SYSTEM.CNF names DEMO.EXE),
// from the cue sheet and from the CHD alike, and the game runs with nothing wrong.
TEST(DemoGame, BootsFromItsDiscThroughTheRom) {
    for (const char* disc : {GUEST_DIR "/demo.cue", GUEST_DIR "/demo.chd"}) {
        rom_demo_power_on(false, false, disc);
        rom_demo_run(300);
        EXPECT_EQ(demo_status(DEMO_MAGIC), DEMO_STATUS_MAGIC) << disc;
        EXPECT_EQ(demo_status(DEMO_ERROR), 0u) << disc;
        EXPECT_GE(demo_status(DEMO_CD_FILES), 6u) << disc;
        EXPECT_GT(demo_status(DEMO_FRAME), 150u) << disc;
        EXPECT_EQ(demo_status(DEMO_MDEC_TITLE), 2u) << disc;
        EXPECT_GE(demo_status(DEMO_NOTES), 4u) << disc;
    }
}

}  // namespace
