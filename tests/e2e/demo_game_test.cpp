// The demo game's EXE in the machine: frames advance, the two display buffers alternate, the
// scene reaches VRAM and the pad moves the camera and changes the scene.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "demo_game_testlib.h"
#include "rom_demo_testlib.h"
#include "runtime/devices/pad.h"
#include "runtime/gpu/gpu_state.h"

namespace {

std::vector<uint32_t> displayed_seen;
void note_displayed(uint32_t) { displayed_seen.push_back(demo_status(DEMO_DISPLAYED)); }

// Distinct colours in one 320x240 display buffer of VRAM.
size_t colours_in_buffer(int buffer) {
    const uint16_t* vram = gpu_vram_image();
    std::set<uint16_t> seen;
    const int y0 = buffer ? 256 : 0;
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
    struct Case { const char* name; uint16_t pressed; int dx_sign, dz_sign, yaw_moves; uint32_t flags; };
    static const Case cases[] = {
        {"nothing", 0x0000, 0, 0, 0, 0},
        {"up walks forward", 0x0010, 0, 1, 0, 0},
        {"down walks back", 0x0040, 0, -1, 0, 0},
        {"right turns", 0x0020, 0, 0, 1, 0},
        {"cross toggles the colour", 0x4000, 0, 0, 0, 1},
        {"circle adds the cube", 0x2000, 0, 0, 0, 2},
    };
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(demo_game_power_on(error)) << error;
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
}

}  // namespace
