// The settings dialogs driven by scripted button-box answers: the display keys written to
// velmora-port.ini (with its .bak) and exported, the notices, a failed save; the controller
// dialog with SDL2 virtual gamepads: device choice, pad mode, deadzone and live binding capture.
#include "app/frontend/settings_dialogs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/frontend/host_input.h"
#include "app/frontend/message_boxes.h"
#include "app/frontend/pad_mapping.h"
#include "app/startup/port_ini.h"
#include "common/temp_dir.h"
#include "app/fake_ms_clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/sdl_display.h"
#include "platform/sdl_input.h"

namespace {

// A file that cannot be opened gives an empty string, so finding a key in the result also proves
// that the file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lists the logged boxes in the order they were shown, repeats included, so a test can compare the
// whole walk through the dialogs.
std::vector<std::string> box_titles() {
    std::vector<std::string> t;
    for (const SdlBoxRecord& r : sdl_button_box_log()) t.push_back(r.title);
    return t;
}

// Gives each test its own settings file in a temporary folder. The dialogs also work on
// process-wide state (g_port_ini, the environment, the box script, the rename hook), so SetUp sets
// a known start and TearDown clears what a test changed.
class SettingsDialogs : public testing::Test {
protected:
    ScopedTempDir dir;
    std::string ini;
    void SetUp() override {
        ini = dir / "velmora-port.ini";
        // The unnamed stream is closed at the end of this statement, so the load below reads the
        // complete file.
        std::ofstream(ini) << "# Quendalor native port settings\naspect=4:3\nfullscreen=1\n";
        port_ini_load(g_port_ini, ini);
        env_live_set("PS1_VELMORA_FILL_SCREEN", "0");
        env_live_set("PS1_VELMORA_OUTPUT_ASPECT", "4:3");
    }
    void TearDown() override {
        sdl_button_box_unscript();
        // Undone here rather than in the failed-save test, so that it also happens when an
        // assertion ends that test early.
        fs_atomic_rename = ::rename;
        g_port_ini = PortIni{};
        unsetenv("PS1_VELMORA_FILL_SCREEN");
        for (const char* v : {"PS1_VELMORA_OUTPUT_ASPECT", "PS1_VELMORA_WINDOW_WIDTH", "PS1_VELMORA_WINDOW_HEIGHT",
                              "PSX_INTERNAL_RESOLUTION", "PS1_VELMORA_REFRESH_HZ"})
            unsetenv(v);
    }
};

TEST_F(SettingsDialogs, ResolutionPresetWritesExportsSavesAndAnnounces) {
    // The numbers answer the boxes one by one in the order they open. Four answers therefore mean
    // four log entries: main box 0, preset list 1, notice 2, main box 3.
    sdl_button_box_script({0, 2, 0, 5});   // Resolution preset, 1440p 21:9, OK, Back
    display_settings_dialog();
    const std::string text = read_file(ini);
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("# Quendalor native port settings\n", 0), 0u) << "banner first";
    for (const char* line : {"resolution=1440p\n", "width=3440\n", "height=1440\n", "aspect=21:9\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_NE(read_file(ini + ".bak").find("aspect=4:3"), std::string::npos) << "the previous file is kept";
    EXPECT_EQ(env_live_get("PS1_VELMORA_OUTPUT_ASPECT"), "21:9");
    EXPECT_EQ(env_live_get("PS1_VELMORA_WINDOW_WIDTH"), "3440");
    const auto& log = sdl_button_box_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2].title, "Quendalor");
    EXPECT_EQ(log[2].text, kSettingsSavedText);
    EXPECT_EQ(log[3].title, "Display settings") << "back at the main box";
}

TEST_F(SettingsDialogs, ImageFitAppliesAtOnceWithoutNotice) {
    sdl_button_box_script({2, 0, 2, 2, 5});   // Image fit: Fill Screen; Image fit: Fit 16:9; Back
    display_settings_dialog();
    const auto& log = sdl_button_box_log();
    EXPECT_EQ(box_titles(), (std::vector<std::string>{"Display settings", "Image fit", "Display settings",
                                                      "Image fit", "Display settings"}))
        << "no notice after an image-fit choice";
    // Entries 0, 2 and 4 are the main box, each with the text it had when shown: before any
    // choice, after Fill Screen, and after Fit 16:9, which turns filling off again.
    EXPECT_EQ(log[0].text.rfind("Fill Screen: Off\n", 0), 0u);
    EXPECT_EQ(log[2].text.rfind("Fill Screen: On\n", 0), 0u) << "the main box follows the environment at once";
    EXPECT_EQ(log[4].text.rfind("Fill Screen: Off\n", 0), 0u);
    EXPECT_EQ(env_live_get("PS1_VELMORA_OUTPUT_ASPECT"), "16:9");
    EXPECT_NE(read_file(ini).find("aspect=16:9\n"), std::string::npos);
    EXPECT_NE(read_file(ini).find("fill=0\n"), std::string::npos);

    sdl_button_box_script({2, 0, 5});
    display_settings_dialog();
    EXPECT_NE(read_file(ini).find("aspect=16:9\n"), std::string::npos) << "Fill Screen keeps the aspect key";
}

TEST_F(SettingsDialogs, RefreshRateAndPictureQualityKeys) {
    sdl_button_box_script({3, 0, 0, 5});   // Desktop
    display_settings_dialog();
    EXPECT_NE(read_file(ini).find("refresh=0\n"), std::string::npos);
    EXPECT_NE(read_file(ini).find("fullscreen=1\n"), std::string::npos) << "Desktop leaves fullscreen alone";
    sdl_button_box_script({3, 3, 0, 4, 4, 2, 0, 5});   // 144 Hz; Picture quality, Bloom, Medium
    display_settings_dialog();
    const std::string text = read_file(ini);
    EXPECT_NE(text.find("refresh=144\n"), std::string::npos);
    // A fixed rate also changes the fullscreen key, from the 1 written by SetUp to 2, unlike the
    // Desktop choice above.
    EXPECT_NE(text.find("fullscreen=2\n"), std::string::npos);
    EXPECT_NE(text.find("bloom=0.25\n"), std::string::npos);
    EXPECT_EQ(box_titles(), (std::vector<std::string>{"Display settings", "Refresh rate", "Quendalor",
                                                      "Display settings", "Picture quality", "Bloom", "Quendalor",
                                                      "Display settings"}))
        << "after a quality choice the dialog is back at the main box";
    sdl_button_box_script({4, 3, -1, -1});   // Color style closed: nothing written; main box closed
    display_settings_dialog();
    EXPECT_EQ(read_file(ini).find("style="), std::string::npos);
}

TEST_F(SettingsDialogs, AFailedSaveSaysSoAndLeavesTheFileAsItWas) {
    const std::string before = read_file(ini);
    if (geteuid() == 0) {
        fs_atomic_rename = [](const char*, const char*) {   // root writes into read-only folders
            errno = EACCES;
            return -1;
        };
    }
    // Read and execute remain, so the existing file can still be opened while nothing can be
    // created or replaced in the folder. Permission bits do not stop root, hence the failing
    // rename above.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    sdl_button_box_script({2, 3, 0, 5});   // Image fit, Fit 21:9 (no notice asked), OK, Back
    display_settings_dialog();
    // Comes before the first ASSERT, which may leave the test early: files in a folder without
    // write permission could not be removed afterwards.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    ASSERT_GE(sdl_button_box_log().size(), 3u);
    // Box 2 is the notice. A successful image-fit choice shows none and goes straight back to the
    // main box, so the failure alone adds this box.
    EXPECT_EQ(sdl_button_box_log()[2].text, kSettingsSaveFailedText);
    EXPECT_EQ(read_file(ini), before);
    EXPECT_EQ(g_port_ini.values["aspect"], "21:9") << "memory keeps the choice for a later save";
}

// ---- controller dialog

int pad_dev = -1;

// Adds a virtual gamepad opened for player 1 and a fake clock for the binding capture. Player 2
// starts without a pad. A failed assertion in SetUp skips the test body but still runs TearDown,
// which therefore has to cope with a half-finished start.
class ControllerDialog : public SettingsDialogs {
protected:
    void SetUp() override {
        SettingsDialogs::SetUp();
        ASSERT_TRUE(sdl_input_start());
        host_input_reset();
        pad_dev = sdl_virtual_gamepad_attach("Tanvelisk Dialog Pad");
        ASSERT_GE(pad_dev, 0);
        // Must be set before open_player_controllers, which fills pad_slots[0] according to the
        // settings.
        g_port_ini.values["player0.kind"] = "2";
        testing::internal::CaptureStdout();
        open_player_controllers();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(pad_slots[0].gamepad, nullptr);
        fake_ms = 1000;
        at_times.clear();
        // Capture waits now run on fake_ms, so a 15-second timeout passes without a real wait.
        controller_capture_set_clock(fake_now, fake_sleep);
    }
    void TearDown() override {
        controller_capture_set_clock(nullptr, nullptr);
        // The index is already -1 when attaching failed or when a test unplugged the pad itself.
        if (pad_dev >= 0) sdl_virtual_gamepad_detach(pad_dev);
        pad_dev = -1;
        host_input_reset();
        SettingsDialogs::TearDown();
    }
};

TEST_F(ControllerDialog, PlayerBoxLinesDeviceModeAndDeadzone) {
    struct Case {
        int answer;
        const char* key;
        const char* value;
        const char* line;
    };
    // The shown percentage is cut, not rounded: 1638 of the axis maximum 32767 is 4.99%, shown as
    // 4%, and 6553 is 19.99%, shown as 19%.
    const Case cases[] = {{0, "player1.deadzone", "1638", "Deadzone: 4%"}, {3, "player1.deadzone", "6553", "Deadzone: 19%"}};
    for (const Case& c : cases) {
        // Back on the player box ends the whole dialog instead of returning to the player list.
        // The four boxes are Controllers, Player 2, Deadzone and Player 2 again, so entry 3
        // carries the updated line.
        sdl_button_box_script({1, 3, c.answer, 4});   // Player 2, Deadzone, choice, Back
        controller_settings_dialog();
        EXPECT_EQ(g_port_ini.values[c.key], c.value);
        const auto& log = sdl_button_box_log();
        ASSERT_EQ(log.size(), 4u);
        EXPECT_NE(log[3].text.find(c.line), std::string::npos) << log[3].text;
    }
    sdl_button_box_script({1, 0, 1, 4});   // Player 2: Keyboard
    controller_settings_dialog();
    EXPECT_EQ(g_port_ini.values["player1.kind"], "1");
    // Choosing the keyboard stores an empty GUID, so no pad stays tied to this player.
    EXPECT_EQ(g_port_ini.values["player1.guid"], "");
    EXPECT_EQ(g_port_ini.values["player0.kind"], "2") << "the other player is untouched";
    EXPECT_NE(sdl_button_box_log()[3].text.find("Device: Keyboard"), std::string::npos);
    EXPECT_NE(read_file(ini).find("player1.kind=1\n"), std::string::npos);
}

int second_dev = -1;
// Boxes are counted from zero: 0 is the player list, 1 the player box, 2 the device list. Setting
// pad_dev to -1 keeps this hook and TearDown from detaching the pad a second time.
void unplug_first_while_open(int box) {
    if (box == 2 && pad_dev >= 0) {   // the device list is open
        sdl_virtual_gamepad_detach(pad_dev);
        pad_dev = -1;
    }
}

TEST_F(ControllerDialog, ChosenPadKeepsItsGuidWhenTheListChangesBeforeTheAnswer) {
    second_dev = sdl_virtual_gamepad_attach("Tanvelisk Second Pad");
    ASSERT_EQ(second_dev, 1);
    char first[64], second[64];
    sdl_joystick_guid_text(0, first, sizeof first);
    sdl_joystick_guid_text(1, second, sizeof second);
    // With equal GUIDs the final check could not tell which pad was stored.
    ASSERT_STRNE(first, second);
    // The player picks "2: ..." while the first pad is unplugged: the second pad moves to the
    // front of the system list, and its GUID is the one stored.
    sdl_button_box_script({0, 0, 4, 4});   // Player 1, Choose device, second pad, Back
    sdl_button_box_script_hook(unplug_first_while_open);
    testing::internal::CaptureStdout();
    controller_settings_dialog();
    testing::internal::GetCapturedStdout();
    sdl_button_box_script_hook(nullptr);
    const auto& log = sdl_button_box_log();
    ASSERT_GE(log.size(), 3u);
    // The label still says 2 because the list was built before the unplugging. The answer 4 refers
    // to this list, not to the new system order.
    EXPECT_EQ(log[2].labels[4], "2: Tanvelisk Second Pad");
    EXPECT_EQ(g_port_ini.values["player0.kind"], "2");
    EXPECT_EQ(g_port_ini.values["player0.guid"], second);
    // The second pad is now device 0, so the index saved in second_dev would no longer reach it.
    sdl_virtual_gamepad_detach(0);
}

// These helpers take no arguments so that at_times can hold them as timed events; they read
// pad_dev when they run, not when they are scheduled.
void press_south() { sdl_virtual_gamepad_set_button(pad_dev, 0, true); }
void release_south() { sdl_virtual_gamepad_set_button(pad_dev, 0, false); }
void stick_left() { sdl_virtual_gamepad_set_axis(pad_dev, 0, -32768); }
void unplug() {
    sdl_virtual_gamepad_detach(pad_dev);
    pad_dev = -1;
}

TEST_F(ControllerDialog, CaptureTakesOnlyAFreshInputAndNothingOnTimeoutOrUnplug) {
    const std::string no_binding =
        "No binding saved. The capture was cancelled, timed out, or the controller disconnected.";
    // A button held since Begin for the whole 15 seconds stores nothing.
    press_south();
    sdl_button_box_script({0, 1, 4, 0, 7, 4});   // Player 1, Map buttons, cross, Begin, OK, Back, Back
    controller_settings_dialog();
    // The fake clock started at 1000, so a full timeout ends near 16000; the bound leaves 10 ms of
    // slack.
    EXPECT_GE(fake_ms, 1000u + 14990u);
    for (const auto& kv : g_port_ini.values) EXPECT_NE(kv.first.rfind("map.", 0), 0u) << "no map key";
    ASSERT_GE(sdl_button_box_log().size(), 5u);
    // Entry 4 is the notice, after Controllers, Player 1, Map buttons and the box with Begin.
    EXPECT_EQ(sdl_button_box_log()[4].text, no_binding);
    // Lets the next capture start with no button held.
    release_south();

    // The stick pushed fully left after a neutral moment stores the axis name with "-".
    at_times = {{1100, stick_left}};
    sdl_button_box_script({0, 1, 2, 0, 7, 4});   // left
    controller_settings_dialog();
    // The key contains the pad's GUID and not the player number, so a binding belongs to the
    // controller.
    const std::string key = std::string("map.") + pad_slots[0].guid + ".left";
    EXPECT_EQ(g_port_ini.values[key], "leftx-");
    EXPECT_NE(read_file(ini).find(key + "=leftx-\n"), std::string::npos);
    // A stick still pushed would count as held input in the next capture.
    sdl_virtual_gamepad_set_axis(pad_dev, 0, 0);

    // Unplugging during the capture ends it at once.
    const uint32_t start = fake_ms;
    // Scheduled relative to the current fake time, which the earlier captures have moved on.
    at_times = {{start + 50, unplug}};
    sdl_button_box_script({0, 1, 5, 0, 7, 4});   // circle
    controller_settings_dialog();
    // Ending within 200 ms, with the unplugging at 50 ms, rules out the 15-second timeout as the
    // cause.
    EXPECT_LT(fake_ms - start, 200u);
    EXPECT_EQ(sdl_button_box_log()[4].text, no_binding);
}

TEST_F(ControllerDialog, MapButtonsWithoutAPadAsksForOne) {
    sdl_button_box_script({1, 1, 0, 0, 7, 4});   // Player 2 has no pad: up, OK, Back, Back
    controller_settings_dialog();
    // The notice follows Map buttons directly: without a pad no Begin box opens and no capture
    // runs. Afterwards the player is back in the button list.
    EXPECT_EQ(box_titles(), (std::vector<std::string>{"Controllers", "Player 2", "Map buttons", "Quendalor",
                                                      "Map buttons", "Player 2"}));
    EXPECT_EQ(sdl_button_box_log()[3].text, "Select a connected controller first.");
}

}  // namespace
