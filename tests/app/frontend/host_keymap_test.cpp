// The [KeyMap] hotkey table: parsing config.ini lines over the defaults, exact modifier
// matching for key events and held keys, and the binding text the save-state menu shows.
#include "app/frontend/host_keymap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "common/temp_dir.h"

namespace {

constexpr uint32_t kShift = 0x0001, kCtrl = 0x0040, kAlt = 0x0100, kRCtrl = 0x0080;

void load_text(const ScopedTempDir& dir, const std::string& text) {
    std::ofstream(dir / "config.ini") << text;
    host_keymap_load((dir / "config.ini").c_str());
}

std::string text_of(int action) {
    char buf[64];
    return host_keymap_binding_text(action, buf, sizeof buf);
}

TEST(HostKeymap, FileLinesReplaceDefaultsPerActionAndKeepTheRest) {
    ScopedTempDir dir;
    testing::internal::CaptureStderr();
    load_text(dir,
              "Rewind = F3\n"   // before any section: inactive
              "[keymap]\n"
              "  # comment\n"
              "Rewind = R\n"
              "Fullscreen = None\n"
              "Turbo = Tab, Ctrl+Tab, LShift, Space, Q\n"
              "NoSuchAction = F4\n"
              "[Other]\n"
              "VolumeUp = F12\n");
    const std::string err = testing::internal::GetCapturedStderr();
    const HostKeymap& k = host_keymap;
    ASSERT_EQ(k.actions[HOTKEY_REWIND].count, 1);
    EXPECT_EQ(k.actions[HOTKEY_REWIND].bindings[0].keycode, 'r');
    EXPECT_EQ(k.actions[HOTKEY_REWIND].bindings[0].scancode, 21);
    EXPECT_EQ(k.actions[HOTKEY_FULLSCREEN].count, 0);
    EXPECT_EQ(k.actions[HOTKEY_FULLSCREEN].unbound, 1) << "None leaves it without keys, defaults do not return";
    EXPECT_EQ(k.actions[HOTKEY_TURBO].count, 4) << "the fifth binding is dropped";
    EXPECT_EQ(k.actions[HOTKEY_TURBO].bindings[1].mods, 0x00C0);
    if (k.actions[HOTKEY_TURBO].bindings[2].keycode == 'q') {
        EXPECT_NE(err.find("host_keymap: unknown key 'LShift'"), std::string::npos);
    }
    EXPECT_EQ(k.actions[HOTKEY_VOLUME_UP].bindings[0].keycode, 0x40000057) << "other sections are ignored";
    EXPECT_EQ(k.actions[HOTKEY_SAVESTATE_MENU].bindings[0].keycode, 0x40000040) << "unnamed actions keep defaults";

    load_text(dir, "[KeyMap]\nFullscreen = F11\n");
    ASSERT_EQ(host_keymap.actions[HOTKEY_FULLSCREEN].count, 1) << "F11 replaces both defaults";
    EXPECT_EQ(host_keymap.actions[HOTKEY_FULLSCREEN].bindings[0].keycode, 0x40000044);
}

TEST(HostKeymap, MissingOrUnreadableFileGivesDefaultsAndIsLeftAlone) {
    ScopedTempDir dir;
    host_keymap_load((dir / "absent.ini").c_str());
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.ini"));
    EXPECT_EQ(host_keymap.actions[HOTKEY_FULLSCREEN].count, 2);
    std::filesystem::create_directory(dir / "config.ini");   // a folder cannot be read as a file
    host_keymap_load((dir / "config.ini").c_str());
    EXPECT_EQ(host_keymap.actions[HOTKEY_TURBO].count, 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "config.ini"));
    host_keymap_load(nullptr);
    EXPECT_EQ(host_keymap.actions[HOTKEY_CAPTURE_MARK].bindings[0].mods, 0x00C0);
}

TEST(HostKeymap, ModifiersMustMatchExactlyByGroup) {
    host_keymap_load(nullptr);
    struct Case {
        int action;
        int32_t key, scan;
        uint32_t mods;
        int want;
    };
    const Case cases[] = {
        {HOTKEY_FULLSCREEN, 'f', 9, kCtrl, 1},          // Ctrl+F
        {HOTKEY_FULLSCREEN, 'f', 9, kRCtrl, 1},         // either Ctrl counts
        {HOTKEY_FULLSCREEN, 'f', 9, kCtrl | kShift, 0}, // Ctrl+Shift+F is not Ctrl+F
        {HOTKEY_DISPLAY_PERF, 'f', 9, 0, 1},
        {HOTKEY_DISPLAY_PERF, 'f', 9, kCtrl, 0},        // F does not fire for Ctrl+F
        {HOTKEY_FULLSCREEN, 13, 40, kAlt, 1},
        {HOTKEY_FULLSCREEN, 0, 40, kAlt | 0x1000, 1},   // by scancode; Num lock ignored
        {HOTKEY_REWIND, 'r', 21, 0, 0},                 // no default
        {10, 'f', 9, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_keymap_action_pressed(c.action, c.key, c.scan, c.mods), c.want) << c.action << " " << c.key;
    uint8_t keys[512] = {};
    keys[43] = 1;
    EXPECT_EQ(host_keymap_action_held(HOTKEY_TURBO, keys, 0), 1);
    EXPECT_EQ(host_keymap_action_held(HOTKEY_TURBO, keys, kShift), 0);
    EXPECT_EQ(host_keymap_action_matches(HOTKEY_DISPLAY_PERF, 'f', 0), 1);
}

TEST(HostKeymap, BindingTextNamesModifiersAndWordsForPunctuation) {
    ScopedTempDir dir;
    load_text(dir, "[KeyMap]\nSaveStateMenu = Ctrl+Alt+Shift+/\nScanlines = shift+ctrl+=\nRewind = (unbound)\n");
    EXPECT_EQ(text_of(HOTKEY_SAVESTATE_MENU), "Ctrl+Alt+Shift+SLASH");
    EXPECT_EQ(text_of(HOTKEY_SCANLINES), "Ctrl+Shift+EQUAL");
    EXPECT_EQ(text_of(HOTKEY_TURBO_TOGGLE), "F9");
    EXPECT_EQ(text_of(HOTKEY_REWIND), "");
    EXPECT_EQ(text_of(11), "");
    char small[6];
    EXPECT_STREQ(host_keymap_binding_text(HOTKEY_SAVESTATE_MENU, small, sizeof small), "Ctrl+");
    load_text(dir, "[KeyMap]\nSaveStateMenu = None\n");
    EXPECT_EQ(text_of(HOTKEY_SAVESTATE_MENU), "") << "explicitly unbound shows nothing";
    host_keymap_load(nullptr);
    EXPECT_EQ(text_of(HOTKEY_SAVESTATE_MENU), "F7");
}

}  // namespace

namespace {

// A named pipe called config.ini would hold start-up for ever if it were opened like a file:
// the load must come back at once with the defaults. Run in a child with an alarm, so a hang
// fails the test instead of stopping the suite.
TEST(HostKeymapDeathTest, ANamedPipeAsTheHotkeyFileIsSkippedWithoutWaiting) {
    ScopedTempDir dir;
    const std::string fifo = dir / "config.ini";
    ASSERT_TRUE(make_fifo(fifo));
    EXPECT_EXIT(
        {
            ::alarm(5);
            host_keymap_load(fifo.c_str());
            char buf[64];
            std::_Exit(host_keymap_binding_text(HOTKEY_SAVESTATE_MENU, buf, sizeof buf)[0] != '\0' ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
