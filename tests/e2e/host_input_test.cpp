// Host input end to end: the real host frame samples the pads at every VBlank while the demo
// ROM reads pad 1 through SIO0 and stores the button word in kernel RAM. A virtual game
// controller, a scripted keyboard and PSX_HOLD_PADS each reach that word within two frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "app/frontend/controller_source.h"
#include "app/frontend/frontend_frame.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_input.h"
#include "app/frontend/keybinds.h"
#include "app/frontend/pad_mapping.h"
#include "app/startup/startup.h"
#include "mods/mod_controller.h"
#include "platform/sdl_host.h"
#include "platform/sdl_input.h"
#include "rom_demo_testlib.h"

namespace {

uint8_t keys[512];
int virtual_pad = -1;
void (*press)(uint32_t frame) = nullptr;
std::vector<uint16_t> words;   // the ROM's pad word seen at each host frame, before it runs

void frame_hook(uint32_t frame) {
    words.push_back(uint16_t(rom_demo_word(ROM_PAD_BUTTONS)));
    if (press) press(frame);
    host_vblank_frame();
}

void power_on(bool headless_run) {
    // The host's SDL hints, as its bring-up sets them: gamepad input counts while no window has
    // the focus, such as the hidden GL window an earlier test in this program left open.
    sdl_host_set_hints(false);
    rom_demo_power_on(false);
    host_frame_reset();
    frontend_frame_reset();
    host_input_reset();
    std::fill(std::begin(keys), std::end(keys), 0);
    sdl_keyboard_state_override(keys);
    headless = headless_run;
    words.clear();
    press = nullptr;
}

void restore() {
    headless = false;
    press = nullptr;
    sdl_keyboard_state_override(nullptr);
    close_player_gamepads();
    pad_mapping_reset();
    frontend_frame_reset();
}

// Checks that the word seen two frames after the press (and after) is the expected one, and
// that nothing was pressed before it.
void expect_press_seen(uint16_t expected) {
    ASSERT_GE(words.size(), 8u);
    EXPECT_EQ(words[3], 0xFFFF) << "released before the press at frame 4";
    EXPECT_EQ(words[5], expected) << "within two frames of the press";
    EXPECT_EQ(words.back(), expected);
}

TEST(HostInputEndToEnd, VirtualGamepadPressReachesTheGuest) {
    power_on(false);
    ASSERT_TRUE(sdl_input_start());
    virtual_pad = sdl_virtual_gamepad_attach("Tanvelisk E2E Pad");
    ASSERT_GE(virtual_pad, 0);
    pad_slots[0].kind = 2;
    pad_slots[0].mode = 2;   // digital: the demo ROM reads a digital pad
    testing::internal::CaptureStdout();
    open_controller_for_slot();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(pad_slots[0].gamepad, nullptr);
    press = [](uint32_t frame) {
        if (frame == 4) sdl_virtual_gamepad_set_button(virtual_pad, 0, true);   // A: Cross
        sdl_input_update();
    };
    rom_demo_run(8, frame_hook);
    expect_press_seen(0xBFFF);
    sdl_virtual_gamepad_set_button(virtual_pad, 0, false);
    restore();
    sdl_virtual_gamepad_detach(virtual_pad);
}

TEST(HostInputEndToEnd, ScriptedKeyboardKeyReachesTheGuest) {
    power_on(false);
    pad_slots[0].kind = 1;
    pad_slots[0].mode = 2;
    open_controller_for_slot();
    press = [](uint32_t frame) {
        if (frame == 4) keys[40] = 1;   // Return: Start
    };
    rom_demo_run(8, frame_hook);
    expect_press_seen(0xFFF7);
    restore();
}

TEST(HostInputEndToEnd, HoldPadsDriveAHeadlessRun) {
    power_on(true);
    rom_demo_run(4, frame_hook);
    EXPECT_EQ(words.back(), 0xFFFF) << "everything released";
    setenv("PSX_HOLD_PADS", "ffef", 1);   // Up
    host_input_reset();
    testing::internal::CaptureStdout();
    words.clear();
    rom_demo_run(4, frame_hook);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tanvelisk: PSX_HOLD_PADS 1 port(s)\n");
    ASSERT_GE(words.size(), 3u);
    EXPECT_EQ(words[2], 0xFFEF) << "within two frames";
    unsetenv("PSX_HOLD_PADS");
    host_input_reset();
    restore();
}

}  // namespace
