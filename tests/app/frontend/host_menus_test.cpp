// Window events, function keys and hotkeys fed through SDL's event queue; the save-state menu
// loop with keys and a virtual gamepad on an injected clock; the post-load input guard.
#include "app/frontend/host_menus.h"

#include <gtest/gtest.h>

#include "app/frontend/host_close.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/frontend/frontend_frame.h"
#include "app/frontend/host_input.h"
#include "app/frontend/netplay_admission.h"
#include "app/startup/exit_trace.h"
#include "diagnostics/crash_handlers.h"
#include "app/frontend/pad_mapping.h"
#include "app/startup/port_ini.h"
#include "app/frontend/savestate_notices.h"
#include "common/temp_dir.h"
#include "app/fake_ms_clock.h"
#include "platform/sdl_display.h"
#include "platform/sdl_events.h"
#include "platform/sdl_input.h"
#include "e2e/rom_demo_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/guest_threads.h"
#include "runtime/savestate/snapshot_identity.h"
#include "runtime/core/seam_log.h"
#include "runtime/savestate/savestate_menu.h"
#include "runtime/savestate/savestate_service.h"
#include "runtime/savestate/slot_files.h"
#include "runtime/savestate/volume.h"

namespace {

// SDL builds the code of a key without a character as 0x40000000 plus its scancode: F1 is scancode
// 58 (0x3A), so 0x4000003A, and F7 is 64 (0x40), so 0x40000040. Return and Escape use their ASCII
// values instead. A call to key() must pass a code and scancode that belong together.
constexpr int32_t F1 = 0x4000003A, RETURN = 13, RIGHT = 0x4000004F, LEFT = 0x40000050, ESC = 27;
constexpr int32_t KP_PLUS = 0x40000057, F7 = 0x40000040;
// Each mask is the left-hand key's bit alone.
constexpr uint32_t SHIFT = 0x0001, CTRL = 0x0040, ALT = 0x0100;

// Only queues an event; the keys array that stands for held keys does not change, so a test that
// needs a key held sets that as well. A failed ASSERT_TRUE here leaves just this helper, and the
// calling test runs on.
void key(int32_t code, int32_t scan, uint32_t mods = 0, bool repeat = false, bool down = true) {
    HostEvent ev;
    ev.kind = down ? HostEventKind::key_down : HostEventKind::key_up;
    ev.keycode = code;
    ev.scancode = scan;
    ev.mods = mods;
    ev.repeat = repeat;
    ASSERT_TRUE(sdl_push_host_event(ev));
}

// Empties the queue, so that events SDL posted by itself, such as those for newly attached
// devices, do not mix with the ones a test pushes.
void drain_system_events() {
    HostEvent ev;
    while (sdl_poll_host_event(&ev)) {
    }
}

// File-level state, because the listener is a free function and cannot reach the fixture. SetUp
// zeroes messages but not shown, so a test that compares shown clears it first.
int messages = 0;
std::vector<std::string> shown;
// Other seams report here too, hence the filter on the name. The text is copied into a std::string
// at once, so a later message cannot change what was recorded.
void count_messages(const char* name) {
    if (std::strcmp(name, "osd_show_message") != 0) return;
    messages += 1;
    shown.push_back(osd_last_message());
}

class HostMenus : public testing::Test {
protected:
    ScopedTempDir dir;
    // Indexed by scancode, 1 for down. SetUp hands over the array itself, so a later write such as
    // keys[40] = 1 is seen as Return being held.
    uint8_t keys[SDL_INPUT_KEY_COUNT] = {};
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body. Input has to be running before
        // the queue is drained, so that start-up events go too.
        ASSERT_TRUE(sdl_input_start());
        drain_system_events();
        host_input_reset();
        host_menus_reset();
        savestate_menu_reset();
        savestate_service_reset();
        host_keymap_load(nullptr);
        sdl_keyboard_state_override(keys);
        // Entries in at_times are absolute times on this clock: with a start of 1000, an entry at
        // 1040 fires 40 ms into the test.
        fake_ms = 1000;
        at_times.clear();
        host_menus_set_clock(fake_now, fake_sleep);
        // The settings path lies inside the temporary folder, so the tests work with their own
        // file name and not a user's settings.
        g_port_ini = PortIni{dir / "velmora-port.ini", {}};
        messages = 0;
    }
    void TearDown() override {
        // Unhooked first, so the resets below cannot report into count_messages.
        seam_listener = nullptr;
        sdl_button_box_unscript();
        // keys is a member of the fixture and dies with it, so the override must be gone before
        // the fixture is destroyed.
        sdl_keyboard_state_override(nullptr);
        host_menus_set_clock(nullptr, nullptr);
        host_menus_reset();
        savestate_menu_reset();
        savestate_service_reset();
        savestate_slots_reset();
        host_input_reset();
        g_port_ini = PortIni{};
        drain_system_events();
    }
};

TEST_F(HostMenus, FunctionKeyMenusOnlyWithoutCtrlAltOrGui) {
    // With no scripted answers, the log serves as the proof: had either press opened a box, it
    // would hold an entry.
    sdl_button_box_script({});
    key(F1, 58, CTRL);
    key(F1, 58, ALT);
    EXPECT_TRUE(handle_menu_keys());
    EXPECT_TRUE(sdl_button_box_log().empty()) << "F1 with Ctrl or Alt is a hotkey press";
    // One answer per box, in order: button 2 in the first, button 0 in the second. That is why the
    // log must hold exactly two entries.
    sdl_button_box_script({2, 0});   // Diagnostics, OK
    key(F1, 58, SHIFT);
    handle_menu_keys();
    const auto& log = sdl_button_box_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].title, "Game settings");
    EXPECT_EQ(log[1].text, "Settings file:\n" + g_port_ini.path) << "not the F9 text";
    EXPECT_TRUE(post_load_input_guard()) << "the key that closed the box does not reach the game";
}

// One press and two repeats go through the same queue for both keys, and only the volume key may
// act on the repeats.
TEST_F(HostMenus, HeldFullscreenActsOnceAndHeldVolumeKeepsRising) {
    seam_listener = count_messages;
    key(RETURN, 40, ALT);
    key(RETURN, 40, ALT, true);
    key(RETURN, 40, ALT, true);
    handle_menu_keys();
    EXPECT_EQ(messages, 1) << "repeats do not toggle again";
    EXPECT_STREQ(osd_last_message(), "Fullscreen change failed") << "no window in this test";
    volume_percent_set(50);
    key(KP_PLUS, 87);
    key(KP_PLUS, 87, 0, true);
    key(KP_PLUS, 87, 0, true);
    handle_menu_keys();
    // Three events at 5 percent each: 50 + 3 * 5 = 65. Had the repeats been ignored, the result
    // would be 55.
    EXPECT_EQ(volume_percent_get(), 65);
    // The volume outlives the test, so it is left at full for whatever runs next.
    volume_percent_set(100);
}

TEST_F(HostMenus, RemovingAThirdGamepadLeavesThePlayersPads) {
    int devs[3];
    for (int i = 0; i < 3; ++i) devs[i] = sdl_virtual_gamepad_attach(("Tanvelisk Menu Pad " + std::to_string(i)).c_str());
    pad_slots[0].kind = pad_slots[1].kind = 2;
    pad_slots[0].mode = pad_slots[1].mode = 1;
    testing::internal::CaptureStdout();
    open_controller_for_slot();
    ASSERT_NE(pad_slots[0].gamepad, nullptr);
    ASSERT_NE(pad_slots[1].gamepad, nullptr);
    const SdlGamepad p1 = pad_slots[0].gamepad, p2 = pad_slots[1].gamepad;
    // Two slots can hold only two of the three pads. The asserts below make sure index 2 is the
    // one left over; otherwise the event would name a player's pad and the test would prove
    // nothing.
    const int32_t third = sdl_joystick_instance(2);
    ASSERT_NE(third, pad_slots[0].instance_id);
    ASSERT_NE(third, pad_slots[1].instance_id);
    // Attaching the pads queued events of its own. Without this drain handle_menu_keys would work
    // through them as well as the removal.
    drain_system_events();
    HostEvent ev;
    // The removal is only announced: the device stays attached until the end, so the handler has
    // nothing but the instance id to tell whose pad went away.
    ev.kind = HostEventKind::gamepad_removed;
    ev.instance = third;
    sdl_push_host_event(ev);
    handle_menu_keys();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pad_slots[0].gamepad, p1);
    EXPECT_EQ(pad_slots[1].gamepad, p2);
    close_player_gamepads();
    // Detached from last to first, because removing an earlier device could shift the index of the
    // later ones.
    for (int i = 2; i >= 0; --i) sdl_virtual_gamepad_detach(devs[i]);
}

void press_escape() { key(ESC, 41); }

// Runs the menu loop three times: an empty slot that keeps the menu open, a save after wrapping
// round, and a load of a slot with a file. Most keys are queued before the loop starts, so it
// handles them in that order.
TEST_F(HostMenus, SaveStateMenuKeysWrapSaveLoadAndRefuseAnEmptySlot) {
    rom_demo_power_on(false);
    rom_demo_run(4);
    testing::internal::CaptureStdout();
    savestate_configure((dir / "states").c_str(), SNAPSHOT_BUILD_BIOS_IDENTITY, 0x80010000, "scph1001", 0);
    testing::internal::GetCapturedStdout();
    // The opener (F7) acts only after release: its second press before the key-up is ignored.
    key(F7, 64);
    handle_menu_keys();
    ASSERT_TRUE(savestate_menu_open);
    key(F7, 64);                               // still the opener: ignored
    key(LEFT, 80);                             // slot 0 -> 11
    key(RIGHT, 79);                            // 11 -> 0
    key(LEFT, 80);                             // 0 -> 11
    key(F7, 64, 0, false, false);              // released
    key('3', 32);                              // slot 2, empty
    key(RETURN, 40);                           // load: empty
    // The queued keys leave the menu open, so a timed Escape is what ends the loop.
    at_times = {{1040, press_escape}};
    shown.clear();
    seam_listener = count_messages;
    savestate_menu_loop();
    EXPECT_EQ(shown, (std::vector<std::string>{"Slot 3 is empty", "Save states closed"}));
    EXPECT_FALSE(savestate_menu_open);
    // Slots count from 0 in the code and from 1 on screen: index 2 is the "Slot 3" of the message.
    // Closing keeps the selection.
    EXPECT_EQ(savestate_menu_slot, 2);
    EXPECT_STREQ(osd_last_message(), "Save states closed");
    EXPECT_FALSE(savestate_request_pending()) << "an empty slot loads nothing and the menu stayed open";

    savestate_menu_reset();
    // Setting the flag directly skips the opening key, so no F7 release has to come first in this
    // run.
    savestate_menu_open = true;
    savestate_menu_set(1, 2);
    seam_listener = nullptr;
    key(RETURN, 40);
    at_times = {{1100, press_escape}};
    savestate_menu_loop();
    EXPECT_STREQ(osd_last_message(), "Save states closed");

    // Wrap: Right on 11.
    savestate_menu_open = true;
    savestate_menu_slot = 11;
    savestate_menu_set(1, 11);
    key(RIGHT, 79);
    key(RETURN, 40, SHIFT);                    // Shift+Return saves slot 0 and closes the menu
    // No Escape is scheduled for this run: the save itself has to close the menu.
    savestate_menu_loop();
    EXPECT_EQ(savestate_menu_slot, 0);
    EXPECT_FALSE(savestate_menu_open);
    // The menu only files a request. No slot file is expected until savestate_service runs below.
    EXPECT_TRUE(savestate_request_pending());
    char status[256];
    savestate_status_json(status, sizeof status);
    EXPECT_NE(std::string(status).find("\"last_op\":\"save\""), std::string::npos) << status;
    testing::internal::CaptureStderr();
    savestate_service(&g_cpu, g_cpu.pc);   // the next safe point writes the slot file
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(slot_exists(0), 1);

    // Return loads a slot that has a file.
    savestate_service_reset();
    hle_scheduler_set_default(true);
    // Sixteen bytes will do, because the test ends at the pending request and does not go on to
    // restore the state.
    const uint8_t blob[16] = {1};
    ASSERT_EQ(slot_write_blob(4, blob, sizeof blob), 1);
    host_menus_reset();
    savestate_menu_open = true;
    savestate_menu_slot = 4;
    savestate_menu_set(1, 4);
    key(RETURN, 40);
    // Counted from the current fake_ms, since the earlier loops have moved the clock on.
    at_times = {{fake_ms + 100, press_escape}};   // ends the loop should the load be refused
    savestate_menu_loop();
    // Leaving by Escape would show "Save states closed", as in the first two runs, so an empty
    // text tells the two ways out apart.
    EXPECT_STREQ(osd_last_message(), "") << "the accepted load closed it, not Escape";
    EXPECT_TRUE(savestate_request_pending());
    savestate_status_json(status, sizeof status);
    EXPECT_NE(std::string(status).find("\"last_op\":\"load\""), std::string::npos) << status;
}

int stick_dev = -1;
void close_menu_key() { key(ESC, 41); }

TEST_F(HostMenus, HeldStickStepsEvery160Ms) {
    stick_dev = sdl_virtual_gamepad_attach("Tanvelisk Stick Pad");
    pad_slots[0].kind = 2;
    pad_slots[0].mode = 1;
    testing::internal::CaptureStdout();
    open_controller_for_slot();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(pad_slots[0].gamepad, nullptr);
    drain_system_events();
    // Pushed fully right before the loop and not let go, so every step after the first comes from
    // holding it.
    sdl_virtual_gamepad_set_axis(stick_dev, 0, 32767);
    savestate_menu_open = true;
    savestate_menu_set(1, 0);
    // Escape at 500 ms falls between the fourth step at 480 and a fifth at 640, so slot 0 becomes
    // 4.
    at_times = {{1000 + 500, close_menu_key}};
    savestate_menu_loop();
    EXPECT_EQ(savestate_menu_slot, 4) << "moves at 0, 160, 320 and 480 ms";
    close_player_gamepads();
    sdl_virtual_gamepad_detach(stick_dev);
}

TEST_F(HostMenus, GuardHoldsWhileConfirmKeyIsDownForAtMost700Ms) {
    EXPECT_FALSE(post_load_input_guard());
    post_load_guard_arm();
    // No key is down, yet the guard holds at 50 ms and has lapsed at 150 ms.
    fake_ms += 50;
    EXPECT_TRUE(post_load_input_guard()) << "the short deadline";
    fake_ms += 100;
    EXPECT_FALSE(post_load_input_guard()) << "nothing held";
    post_load_guard_arm();
    keys[40] = 1;   // Return held
    fake_ms += 400;
    EXPECT_TRUE(post_load_input_guard());
    // 400 + 299 = 699 ms still holds; one more millisecond reaches 700 and ends it although Return
    // is still down.
    fake_ms += 299;
    EXPECT_TRUE(post_load_input_guard());
    fake_ms += 1;
    EXPECT_FALSE(post_load_input_guard()) << "at most 700 ms";
    keys[40] = 0;
    post_load_guard_arm();
    keys[40] = 1;
    fake_ms += 200;
    EXPECT_TRUE(post_load_input_guard());
    keys[40] = 0;
    // The clock has not moved since the check above, so the release alone ends the guard.
    EXPECT_FALSE(post_load_input_guard()) << "released";

    savestate_slot_toast(1, 0, 1);   // "Loaded slot 1" arms it too
    keys[40] = 1;
    // 300 ms is past the point where an idle guard had lapsed, so the held key is what keeps it
    // up.
    fake_ms += 300;
    EXPECT_TRUE(post_load_input_guard());
    keys[40] = 0;
    savestate_slot_toast(0, 0, 1);   // a save does not
    fake_ms += 100;
    EXPECT_FALSE(post_load_input_guard());
}

// The process exit after a window close: says whether the host shutdown ran first.
[[noreturn]] void exit_reporting_shutdown(int status) {
    // Written to stderr because EXPECT_EXIT matches its pattern against the child's stderr.
    if (host_services_shut_down()) std::fprintf(stderr, "host shutdown ran\n");
    std::exit(status);
}

TEST_F(HostMenus, WindowCloseInsideTheMenuTakesTheHostShutdownAndExitsZero) {
    savestate_menu_open = true;
    savestate_menu_set(1, 0);
    // The exit hook is set inside the child, so the parent process keeps its own. Should the loop
    // return instead of exiting, status 3 fails the test.
    EXPECT_EXIT(
        {
            host_close_set_exit(exit_reporting_shutdown);
            HostEvent quit;
            quit.kind = HostEventKind::quit;
            sdl_push_host_event(quit);
            savestate_menu_loop();
            std::exit(3);
        },
        testing::ExitedWithCode(0), "host shutdown ran");
}

// The match end leaves like a window close: its end text, then the one host shutdown path
// (host services, the run-end report and exit trace) with the match's reason as the exit origin.
[[noreturn]] void exit_reporting_run_end(int status) {
    // One line carries all three facts, so a single pattern can check them together.
    std::fprintf(stderr, "origin=%s services=%d run_end=%d\n", exit_origin(), host_services_shut_down() ? 1 : 0,
                 run_end_reported() ? 1 : 0);
    std::exit(status);
}

TEST_F(HostMenus, MatchEndTakesTheOneHostShutdownPathAndExitsZero) {
    // The pattern also fixes the order: the player's text comes out before the exit hook runs. If
    // the call returned, EXPECT_EXIT would fail, as the child did not exit.
    EXPECT_EXIT(
        {
            host_close_set_exit(exit_reporting_run_end);
            netplay_end_and_exit("netplay_link_stall");
        },
        testing::ExitedWithCode(0),
        "tanvelisk: The match ended: could not connect to the other player in time.\n"
        "origin=netplay_link_stall services=1 run_end=1");
}

}  // namespace
