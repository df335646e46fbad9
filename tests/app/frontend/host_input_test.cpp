// Host pad reading and pad sampling with SDL2 virtual game controllers and a scripted keyboard:
// mapping to the PS1 word, digital sticks, re-pairing, wheels, policies, PSX_HOLD_PADS and the
// mouse policy's stale clicks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/frontend/controller_source.h"
#include "app/frontend/host_input.h"
#include "app/frontend/host_menus.h"
#include "app/frontend/keybinds.h"
#include "app/frontend/mouse_policy.h"
#include "app/frontend/pad_mapping.h"
#include "mods/mod_controller.h"
#include "platform/sdl_input.h"
#include "runtime/devices/pad.h"

namespace {

// Indexed by SDL scancode, for example 27 for X, 40 for Return and 41 for Escape. A nonzero entry
// is a key held down.
uint8_t keys[512];

void reset_input() {
    host_input_reset();
    host_menus_reset();   // no post-load input guard armed by an earlier test's state load
    std::fill(std::begin(keys), std::end(keys), 0);
    // The override reads this array live: a test changes an entry after the reset and the next
    // read sees it, with no further call.
    sdl_keyboard_state_override(keys);
    pad_power_on();
}

// Kind 2 is a gamepad slot, while the tests below use kind 1 for the keyboard. Mode 1 is analog
// and mode 2 is digital.
void gamepad_slot(int n, int mode) {
    pad_slots[n].kind = 2;
    pad_slots[n].mode = mode;
}

// Changes to a virtual pad become visible only after an SDL update, so it comes before the read.
// The pad must also report itself as present; otherwise the word would mean nothing.
uint16_t read0() {
    sdl_input_update();
    PadReport r{};
    EXPECT_EQ(host_read_pad(0, &r, false, false), 1);
    return r.buttons;
}

TEST(HostInput, VirtualGamepadMapsAndDigitalStickDrivesTheDpad) {
    reset_input();
    ASSERT_TRUE(sdl_input_start());
    const int dev = sdl_virtual_gamepad_attach("Tanvelisk Test Pad");
    ASSERT_GE(dev, 0) << sdl_input_error();
    gamepad_slot(0, 1);
    testing::internal::CaptureStdout();
    open_controller_for_slot();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("opened controller for slot 1"), std::string::npos);
    ASSERT_NE(pad_slots[0].gamepad, nullptr);

    sdl_virtual_gamepad_set_button(dev, 0, true);   // A
    // Button bits are active low: Cross is bit 14, and 0xFFFF without 0x4000 is 0xBFFF.
    EXPECT_EQ(read0(), 0xBFFF) << "A is Cross";
    sdl_virtual_gamepad_set_button(dev, 0, false);
    sdl_virtual_gamepad_set_axis(dev, 5, 32767);   // right trigger
    EXPECT_EQ(read0(), 0xFDFF) << "R2";
    // The outputs start at 9, a value none of the checks expects, so a call that wrote nothing
    // would not pass. The full axis value 32767 comes back as 255.
    uint32_t caps = 0, left = 9, right = 9;
    ctlsrc_gamepad_info(0, 0, &caps, &left, &right);
    EXPECT_EQ(caps, 7u) << "gamepad with both triggers";
    EXPECT_EQ(right, 255u);
    sdl_virtual_gamepad_set_axis(dev, 5, -32768);   // the trigger's rest position

    // The same deflection is read in both modes. Analog leaves the buttons alone and puts stick Y
    // at 0x00; digital clears bit 4, Up, and reports the stick as centred at 0x80.
    sdl_virtual_gamepad_set_axis(dev, 1, -32768);   // left stick up
    EXPECT_EQ(read0(), 0xFFFF) << "analog mode: the stick is not the d-pad";
    PadReport r{};
    host_read_pad(0, &r, false, false);
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.sticks[1], 0x00);
    pad_slots[0].mode = 2;
    EXPECT_EQ(read0(), 0xFFEF) << "digital mode: stick up is Up";
    host_read_pad(0, &r, false, false);
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.sticks[1], 0x80);
    // Remapping ls_up turns the left stick into a digital stick in analog mode.
    pad_slots[0].mode = 1;
    mapping_entry_set(default_mapping, "ls_up", "dpup");
    sdl_virtual_gamepad_set_button(dev, 11, true);
    // pad_slot_sticks is called directly here, without read0, so the test has to run the SDL
    // update itself.
    sdl_input_update();
    uint8_t sticks[4];
    pad_slot_sticks(pad_slots[0], 1, sticks);
    EXPECT_EQ(sticks[1], 0x00) << "d-pad up drives stick Y to 0";
    sdl_virtual_gamepad_set_button(dev, 11, false);
    sdl_virtual_gamepad_set_axis(dev, 1, 0);

    // Player 1 in gamepad mode still answers its keyboard keys.
    keys[27] = 1;   // X
    EXPECT_EQ(read0(), 0xBFFF);
    keys[27] = 0;
    // While suppressed: present, neutral, the current type.
    host_read_pad(0, &r, true, false);
    EXPECT_EQ(r.buttons, 0xFFFF);
    EXPECT_EQ(r.present, 1);
    EXPECT_EQ(r.type, 1);

    // The slot gives up its handle while the device still exists; only then is the virtual pad
    // removed.
    close_player_gamepads();
    sdl_virtual_gamepad_detach(dev);
    reset_input();
}

TEST(HostInput, UnpluggedPadPairsWithPlayerOneAgain) {
    reset_input();
    ASSERT_TRUE(sdl_input_start());
    int dev = sdl_virtual_gamepad_attach("Tanvelisk Pad One");
    ASSERT_GE(dev, 0);
    gamepad_slot(0, 1);
    // With both slots willing to take any gamepad, the pad could go to either one. The test fixes
    // that player 1 gets it, both at first and after it is plugged in again.
    gamepad_slot(1, 1);   // player 2 accepts any gamepad too
    testing::internal::CaptureStdout();
    open_controller_for_slot();
    const int32_t first = pad_slots[0].instance_id;
    ASSERT_GE(first, 0);
    EXPECT_EQ(pad_slots[1].gamepad, nullptr);
    sdl_virtual_gamepad_detach(dev);
    // Slots notice an unplugged pad in this call, which clears the stale handle; detaching alone
    // is not relied on for that.
    open_controller_for_slot();
    EXPECT_EQ(pad_slots[0].gamepad, nullptr);
    dev = sdl_virtual_gamepad_attach("Tanvelisk Pad One");
    ASSERT_GE(dev, 0);
    open_controller_for_slot();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(pad_slots[0].gamepad, nullptr) << "back with player 1";
    EXPECT_EQ(pad_slots[1].gamepad, nullptr);
    close_player_gamepads();
    sdl_virtual_gamepad_detach(dev);
    reset_input();
}

TEST(HostInput, WheelBecomesAJogCon) {
    reset_input();
    ASSERT_TRUE(sdl_input_start());
    const int dev = sdl_virtual_gamepad_attach("Logitech G29 Racing Wheel");
    ASSERT_GE(dev, 0);
    // The slot asks for digital mode, yet the wheel reports type 2 below: a detected wheel takes
    // precedence over the mode of the slot.
    gamepad_slot(0, 2);
    testing::internal::CaptureStdout();
    open_controller_for_slot();
    const std::string out = testing::internal::GetCapturedStdout();
    // SDL gives each attached device a new instance number, so the expected text is built from the
    // actual one.
    const int32_t id = pad_slots[0].instance_id;
    EXPECT_EQ(out, "tanvelisk runtime: opened controller for slot 1 (instance " + std::to_string(id) +
                       "): Logitech G29 Racing Wheel\n"
                       "tanvelisk runtime: steering wheel detected for slot 1; using JogCon SIO input\n");
    EXPECT_EQ(pad_slots[0].is_wheel, 1);
    // The port already has its new type here, before the first read, so opening the controller is
    // what sets it.
    EXPECT_EQ(pad_ports[0].type, PAD_JOGCON);
    EXPECT_EQ(pad_ports[0].dualshock, 1);
    PadReport r{};
    host_read_pad(0, &r, false, false);
    EXPECT_EQ(r.type, 2);
    close_player_gamepads();
    sdl_virtual_gamepad_detach(dev);
    reset_input();
}

// An answer outside the modes a policy may return.
uint32_t answer_three(const ControllerPolicyQuery*) { return 3; }

TEST(HostInput, InvalidPolicyAnswerIsReportedAndTheSlotModeStays) {
    reset_input();
    pad_slots[0].kind = 1;
    pad_slots[0].mode = 2;
    ASSERT_TRUE(mod_set_controller_presentation(0, answer_three, 1, true));
    // Two rounds show that the message is not limited to once: each read with a bad answer reports
    // it again and still falls back to the slot.
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStderr();
        PadReport r{};
        host_read_pad(0, &r, false, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "tanvelisk: mod controller policy returned invalid mode 3 (player 1)\n");
        EXPECT_EQ(r.type, 0) << "digital, the slot's mode";
    }
    reset_input();
}

TEST(HostInput, DeveloperInputLetsAnyGamepadDrivePlayerOne) {
    reset_input();
    ASSERT_TRUE(sdl_input_start());
    const int dev = sdl_virtual_gamepad_attach("Tanvelisk Dev Pad");
    ASSERT_GE(dev, 0);
    PadReport r{};
    EXPECT_EQ(host_read_pad(0, &r, false, false), 0) << "no controller configured";
    // The value is accepted with spaces around it and in capitals.
    setenv("PSX_DEV_INPUT", " YES ", 1);
    // The setting is remembered after it has been read, so the source is reset once the variable
    // is set; the read above has already seen it unset.
    controller_source_reset();
    sdl_virtual_gamepad_set_button(dev, 1, true);   // B: Circle
    sdl_input_update();
    EXPECT_EQ(host_read_pad(0, &r, false, false), 1);
    // No slot was configured or opened; the pad is read directly. Circle is bit 13, so 0xFFFF
    // becomes 0xDFFF.
    EXPECT_EQ(r.buttons, 0xDFFF);
    EXPECT_EQ(host_read_pad(1, &r, false, false), 0) << "player 2 only with its own slot";
    // The variable goes away before the final reset, so developer input does not carry over into
    // the next test.
    unsetenv("PSX_DEV_INPUT");
    sdl_virtual_gamepad_detach(dev);
    reset_input();
}

TEST(HostInput, AdmitAndPauseReadersUseTheSlotOnly) {
    reset_input();
    PadReport r{};
    EXPECT_EQ(admit_read_pad(0, &r), 0) << "no slot";
    pad_slots[0].kind = 1;
    pad_slots[0].mode = 2;
    // One key serves two readers: the pad word gets Start, bit 3, which gives 0xFFF7, and the
    // pause menu takes the same key as confirm.
    keys[40] = 1;   // Return: Start, and confirm in the pause loop
    ASSERT_EQ(admit_read_pad(0, &r), 1);
    EXPECT_EQ(r.buttons, 0xFFF7);
    EXPECT_EQ(r.type, 0);
    PauseMenuInput in = pause_menu_nav_input();
    EXPECT_TRUE(in.confirm);
    EXPECT_FALSE(in.back);
    keys[40] = 0;
    keys[41] = 1;   // Escape
    in = pause_menu_nav_input();
    EXPECT_TRUE(in.back);
    EXPECT_FALSE(in.confirm);
    // The read still succeeds and returns a neutral word although X is held. host_read_pad
    // differs: for player 1 it adds the keyboard to a gamepad slot.
    pad_slots[0].kind = 2;   // a gamepad slot without a pad: the keyboard is not merged here
    keys[27] = 1;
    ASSERT_EQ(admit_read_pad(0, &r), 1);
    EXPECT_EQ(r.buttons, 0xFFFF);
    reset_input();
}

TEST(HostInput, ForcedButtonsMirrorTheDpadOntoTheStickInAnalogMode) {
    // Each row holds the slot mode, the forced word and the expected stick X, stick Y and pad
    // type. In 0xFF1F bits 5, 6 and 7 are clear, so the opposite directions Right and Left meet on
    // X and 255 wins.
    const struct {
        int mode;
        uint16_t word;
        uint8_t x, y, type;
    } cases[] = {
        {1, 0xFFDF, 255, 0x80, 1},   // Right
        {1, 0xFF1F, 255, 255, 1},    // Right, Left and Down: right and down win
        {1, 0xFFEF, 0x80, 0, 1},     // Up
        {2, 0xFFDF, 0x80, 0x80, 0},  // digital: sticks stay centred
    };
    for (const auto& c : cases) {
        // A fresh start for each row keeps a type requested by one mode from showing up in the
        // next.
        reset_input();
        pad_slots[0].kind = 1;
        pad_slots[0].mode = c.mode;
        pad_apply_forced_buttons(c.word);
        EXPECT_EQ(pad_get_buttons(0), c.word);
        uint8_t s[4];
        pad_get_sticks(0, s);
        EXPECT_EQ(s[0], c.x) << std::hex << c.word;
        EXPECT_EQ(s[1], c.y) << std::hex << c.word;
        // A type change is requested only if the port does not have that type yet; otherwise the
        // request stays at PAD_TYPE_NONE.
        EXPECT_EQ(pad_ports[0].requested_type, c.type == pad_ports[0].type ? PAD_TYPE_NONE : c.type);
    }
    reset_input();
}

TEST(HostInput, HoldPadsOverridesPortsAndSaysSoOnce) {
    // The value is a list of hexadecimal words, one for each port from the first on. A port that
    // is not named stays released and unconnected, and text that is not hexadecimal changes
    // nothing and prints nothing.
    const struct {
        const char* value;
        uint16_t port0, port1;
        bool port1_connected;
        const char* line;
    } cases[] = {
        {"bfff", 0xBFFF, 0xFFFF, false, "tanvelisk: PSX_HOLD_PADS 1 port(s)\n"},
        {"fff7,bfff", 0xFFF7, 0xBFFF, true, "tanvelisk: PSX_HOLD_PADS 2 port(s)\n"},
        {"zz", 0xFFFF, 0xFFFF, false, ""},
    };
    for (const auto& c : cases) {
        // The reset also forgets the value read before and that its line was printed, so every row
        // starts as if it were the first.
        reset_input();
        setenv("PSX_HOLD_PADS", c.value, 1);
        testing::internal::CaptureStdout();
        // The override is applied twice, as on two frames, but its line may appear only once.
        apply_hold_pads();
        apply_hold_pads();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.value;
        EXPECT_EQ(pad_get_buttons(0), c.port0) << c.value;
        EXPECT_EQ(pad_get_buttons(1), c.port1) << c.value;
        EXPECT_EQ(pad_is_connected(1) != 0, c.port1_connected) << c.value;
    }
    unsetenv("PSX_HOLD_PADS");
    reset_input();
}

TEST(HostInput, SamplingWritesThePortAndOnePlayerLeavesPortTwo) {
    reset_input();
    pad_slots[0].kind = 1;
    pad_slots[0].mode = 2;
    pad_slots[1].kind = 1;
    // A recognisable word that no key here produces: if it is still there after sampling, the port
    // was not touched.
    pad_set_buttons(1, 0x1234);
    keys[40] = 1;   // Return: Start
    frontend_sample_pads();
    EXPECT_EQ(pad_get_buttons(0), 0xFFF7);
    EXPECT_EQ(pad_get_buttons(1), 0x1234) << "one player: port 2 is not sampled";
    // Slot 2 was configured from the start, so the player count alone decides whether port 2 is
    // sampled.
    host_input_set_players(2);
    frontend_sample_pads();
    EXPECT_EQ(pad_get_buttons(1), 0xFFF7) << "every player's keyboard map is the same by default";
    reset_input();
}

// The mouse policy on a fake clock, with a focused window.
uint64_t fake_ns = 1000000000;
uint64_t fake_clock() { return fake_ns; }
bool focused() { return true; }
bool capture_ok(bool) { return true; }
// Counts events by their kind. The checks use index 1, which goes up when a hold starts.
int events[8];
uint32_t allow(uint32_t) { return 1; }
void on_event(const MousePolicyEvent* e) { events[e->kind] += 1; }
// Only X is driven, so a right stick X of 200 can have come from nowhere but this callback.
void on_stick(uint64_t, MousePolicyStick* s) {
    s->active = 1;
    s->x = 200;
}

TEST(MousePolicy, StaleClicksStartNoHoldAndStartReleases) {
    reset_input();
    local_mouse_policy_reset();
    mouse_policy_set_clock(fake_clock);
    mouse_policy_set_focus_probe(focused);
    std::fill(std::begin(events), std::end(events), 0);
    const MousePolicyReg reg{32, 1, allow, on_event, on_stick};
    ASSERT_EQ(mouse_policy_register(&reg), 1);
    testing::internal::CaptureStderr();
    // The same registration is offered again and refused, so a second policy cannot replace the
    // first one while it is active.
    EXPECT_EQ(mouse_policy_register(&reg), 0) << "one policy only";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("local mouse policy rejected"), std::string::npos);
    mouse_policy_frame(nullptr, true);
    uint8_t rx = 0x80, ry = 0x80;
    // A neutral pad is shown to the policy before each press, so neither a held button nor a moved
    // stick can get in the way of the click.
    mouse_policy_observe_pad(1, 1, 0xFFFF, &rx, &ry);
    // A click stamped 300 ms ago starts nothing.
    EXPECT_EQ(mouse_policy_handle_input(MOUSE_INPUT_LEFT, true, false, fake_ns - 300000000, true), 0);
    EXPECT_EQ(events[1], 0);
    EXPECT_FALSE(mouse_policy_engaged());
    // The button is released before the next press, so that press counts as a new click and not as
    // one still held.
    mouse_policy_handle_input(MOUSE_INPUT_LEFT, false, false, fake_ns, true);
    fake_ns += 1000000;
    mouse_policy_observe_pad(1, 1, 0xFFFF, &rx, &ry);
    // A fresh click would capture, but SDL video is not running: capture fails, nothing holds.
    EXPECT_EQ(mouse_policy_handle_input(MOUSE_INPUT_LEFT, true, false, fake_ns - 1000, true), 1) << "consumed";
    EXPECT_FALSE(mouse_policy_engaged());
    EXPECT_EQ(events[1], 0);
    // The click belongs to the policy even though capture failed, so the mouse button stays
    // blocked as a pad key until it is let go.
    EXPECT_TRUE(keybinds_key_held_over(1, KEYBIND_MOUSE1)) << "the click does not also press a pad button";
    mouse_policy_handle_input(MOUSE_INPUT_LEFT, false, false, fake_ns, true);
    // With capture working a fresh click holds, the stick callback drives the right stick, and
    // Start releases the hold at the next observation.
    mouse_policy_set_capture(capture_ok);
    fake_ns += 1000000;
    mouse_policy_observe_pad(1, 1, 0xFFFF, &rx, &ry);
    EXPECT_EQ(mouse_policy_handle_input(MOUSE_INPUT_LEFT, true, false, fake_ns - 1000, true), 1);
    EXPECT_TRUE(mouse_policy_engaged());
    EXPECT_EQ(events[1], 1);
    fake_ns += 1000000;
    mouse_policy_observe_pad(1, 1, 0xFFFF, &rx, &ry);
    EXPECT_EQ(rx, 200);
    // Back to the centre by hand: a value of 200 would look like a moved right stick, which ends a
    // hold too, and the test could not tell that Start was the cause. It also shows that the
    // callback no longer writes once the hold is over.
    rx = 0x80;
    fake_ns += 1000000;
    mouse_policy_observe_pad(1, 1, 0xFFF7, &rx, &ry);
    EXPECT_FALSE(mouse_policy_engaged()) << "Start released the hold";
    EXPECT_EQ(rx, 0x80);
    // A hold also ends when the right stick moves, and when the window goes away.
    fake_ns += 1000000;
    mouse_policy_observe_pad(1, 1, 0xFFFF, &rx, &ry);
    // Start ended the hold while the mouse button was still down, so it is let go here before a
    // new click can begin another hold.
    EXPECT_EQ(mouse_policy_handle_input(MOUSE_INPUT_LEFT, false, false, fake_ns - 500, true), 1);
    fake_ns += 1000000;
    mouse_policy_observe_pad(1, 1, 0xFFFF, &rx, &ry);
    ASSERT_EQ(mouse_policy_handle_input(MOUSE_INPUT_LEFT, true, false, fake_ns - 500, true), 1);
    ASSERT_TRUE(mouse_policy_engaged());
    // Far from the centre value 0x80, while the button word stays neutral, so only the stick can
    // end this hold.
    uint8_t moved = 0x10;
    fake_ns += 1000000;
    mouse_policy_observe_pad(1, 1, 0xFFFF, &moved, &ry);
    EXPECT_FALSE(mouse_policy_engaged()) << "the right stick moved";
    // Null takes each fake out again. This matters because the policy would otherwise keep using
    // this test's clock, focus and capture functions in later tests.
    mouse_policy_set_capture(nullptr);
    local_mouse_policy_reset();
    mouse_policy_set_clock(nullptr);
    mouse_policy_set_focus_probe(nullptr);
    reset_input();
}

}  // namespace
