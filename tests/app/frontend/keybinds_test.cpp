// Keyboard bindings: the file (created, parsed, left alone when unreadable), the key names, the
// exclusivity of the setters and the held-over flags.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/frontend/keybinds.h"
#include "app/app_testlib.h"
#include "common/temp_dir.h"
#include "platform/sdl_input.h"

namespace {


// Drives the process-wide binding table through its public calls and a real keybinds.ini in a
// temporary folder. A test that reads or sets bindings first calls keybinds_reset, because
// bindings made by one test would otherwise still be there for the next. Rows run from 0 to 23 in
// the order of the file's keys, and players count from 1 to 5. Key codes are SDL scancodes, with 0
// for no key. The file tests capture stdout or stderr around keybinds_load, since the line it logs
// is part of what they check.
enum : int { ROW_UP = 0, ROW_CROSS = 4, ROW_TRIANGLE = 7, ROW_START = 14 };

TEST(Keybinds, MissingFileIsCreatedWithTheHeaderAndFiveIdenticalPlayers) {
    ScopedTempDir dir;
    keybinds_reset();
    testing::internal::CaptureStdout();
    // The argument ends in a slash here, is a file inside the folder in the next test, and a bare
    // folder further on; each leads to the same keybinds.ini.
    keybinds_load((dir.path().string() + "/").c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string path = dir / "keybinds.ini";
    EXPECT_EQ(out, "[Keybinds] Wrote " + path + "\n");
    const std::string text = read_file(path);
    const size_t first = text.find("[player1]\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(first, 934u) << "the header with its empty line";
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // that line.
    EXPECT_EQ(text.rfind("# Tanvelisk Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    // 10 is the length of "[player1]" plus its newline, so the section starts at the first binding
    // and keeps whatever stands before the next header.
    const std::string section = text.substr(first + 10, text.find("[player2]") - first - 10);
    EXPECT_NE(section.find("up        = Up\n"), std::string::npos);
    EXPECT_NE(section.find("select    = Right Shift\n"), std::string::npos);
    EXPECT_NE(section.find("rs_right  = None\n"), std::string::npos);
    for (int p = 2; p <= 5; ++p) {
        const std::string head = "[player" + std::to_string(p) + "]\n";
        const size_t at = text.find(head);
        ASSERT_NE(at, std::string::npos);
        // The comparison has the first section's full length, so the last player's section must
        // also end in the same characters although no header follows it.
        EXPECT_EQ(text.substr(at + head.size(), section.size()), section) << p;
    }
    EXPECT_EQ(keybinds_get(1, ROW_CROSS), 27) << "defaults stay in force";
}

TEST(Keybinds, FileLinesBindPrimaryAndSecondaryAndOddSectionsAreIgnored) {
    ScopedTempDir dir;
    keybinds_reset();
    write_file(dir / "keybinds.ini",
              "[player1]\ncross = X, Mouse1\ntriangle = space\n"
              "[Player2]\ncross = B\n"                       // capital P: not a player section
              "[player3]\n"
              "up=None\ndown=None\nleft=None\nright=None\ncross=None\ncircle=None\nsquare=None\ntriangle=None\n"
              "l1=None\nr1=None\nl2=None\nr2=None\nl3=None\nr3=None\nstart=None\nselect=None\n"
              "ls_up=None\nls_down=None\nls_left=None\nls_right=None\n"
              "rs_up=None\nrs_down=None\nrs_left=None\nrs_right=None, Q\n");
    testing::internal::CaptureStdout();
    keybinds_load((dir / "tanvelisk-game.bin").c_str());   // a file name: its folder is used
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + (dir / "keybinds.ini") + "\n");
    // Still X: the "cross = B" under the ignored [Player2] header does not fall through to the
    // player named before it.
    EXPECT_EQ(keybinds_get(1, ROW_CROSS), 27);
    EXPECT_EQ(keybinds_get_secondary(1, ROW_CROSS), KEYBIND_MOUSE1);
    EXPECT_EQ(keybinds_get(1, ROW_TRIANGLE), 44);
    EXPECT_EQ(keybinds_get(2, ROW_CROSS), 27) << "[Player2] is not a section";
    EXPECT_EQ(keybinds_get(3, ROW_UP), 82) << "an all-None player gets the defaults back";
    // Row 23 is rs_right and 20 is Q. "None, Q" gives no primary but keeps its secondary, and
    // restoring the default primaries does not wipe it.
    EXPECT_EQ(keybinds_get_secondary(3, 23), 20) << "its secondaries stay";
    // A later plain line clears the secondary.
    write_file(dir / "keybinds.ini", "[player1]\ncross = X\n");
    testing::internal::CaptureStdout();
    keybinds_load(dir.path().string().c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(keybinds_get_secondary(1, ROW_CROSS), 0);
}

// Loads a mode-000 keybinds.ini; as root the load runs in a child that gives up root first,
// since root reads any file. True when the defaults applied and the one line was printed.
bool load_unreadable(const ScopedTempDir& dir) {
    // Gives a bool instead of using EXPECT, because a failure recorded in a forked child would
    // never reach the parent's test result.
    auto load = [&] {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        keybinds_load(dir.path().string().c_str());
        const bool quiet = testing::internal::GetCapturedStdout().empty();
        const bool said = testing::internal::GetCapturedStderr().find("cannot be read") != std::string::npos;
        // Both captures were already collected above, so a failed first check cannot leave one of
        // them open. 27 is the default X, while the file asks for B.
        return quiet && said && keybinds_get(1, ROW_CROSS) == 27;
    };
    if (geteuid() != 0) return load();
    // The child's new user must still be able to enter the folder, so that only the file's own
    // mode stands in its way.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    // The child has its own copy of the bindings, which ends with it; load therefore checks the
    // key before the child exits.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        // _exit skips exit handlers and destructors, so the child neither finishes the test
        // program a second time nor removes the parent's temporary folder.
        _exit(load() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal counts as a failure, as do exit codes 1 (wrong result) and 2 (root
    // not given up).
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Keybinds, UnreadableFileIsLeftAloneAndTheDefaultsApply) {
    ScopedTempDir dir;
    keybinds_reset();
    const std::string path = dir / "keybinds.ini";
    const std::string text = "[player1]\ncross = B\n";
    write_file(path, text);
    chmod(path.c_str(), 0);
    EXPECT_TRUE(load_unreadable(dir));
    // Makes the file readable again, or read_file below could not compare it when the tests run as
    // an ordinary user.
    chmod(path.c_str(), 0644);
    EXPECT_EQ(read_file(path), text) << "byte-identical";
}

TEST(Keybinds, AFolderInThePlaceOfTheFileIsLeftAlone) {
    ScopedTempDir dir;
    keybinds_reset();
    std::filesystem::create_directory(dir / "keybinds.ini");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    keybinds_load(dir.path().string().c_str());
    // Empty output means that neither the "Wrote" nor the "Loaded" line appeared.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be read"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "keybinds.ini"));
    EXPECT_EQ(keybinds_get(1, ROW_CROSS), 27);
}

TEST(Keybinds, KeyNamesAndTexts) {
    // Names match in any case and have aliases. Mouse codes such as 515 lie above SDL's 512
    // scancodes, so they cannot clash with a key. Unknown text gives 0, just as "None" does, so a
    // caller cannot tell them apart.
    const struct {
        const char* text;
        int code;
    } cases[] = {{"X", 27}, {"Return", 40}, {"Right Shift", 229}, {"enter", 40}, {"LSHIFT", 225},
                 {"esc", 41}, {"Mouse3", 515}, {"RMB", 515}, {"mouse x2", 517}, {"None", 0},
                 {"", 0}, {"no such key", 0}};
    for (const auto& c : cases) EXPECT_EQ(keybinds_parse_key(c.text), c.code) << c.text;
    EXPECT_EQ(keybinds_input_count(), 24);
    EXPECT_STREQ(keybinds_input_key(23), "rs_right");
    // One past the last row gives a printable "?", not a null pointer.
    EXPECT_STREQ(keybinds_input_key(24), "?");
    EXPECT_STREQ(keybinds_input_label(4), "Cross (X)");
}

TEST(Keybinds, SettingAKeyRemovesItElsewhere) {
    keybinds_reset();
    // Set before the primary, so that the next call has a secondary to clear. A is also triangle's
    // default, so one call has to remove it from two rows.
    keybinds_set_secondary(1, ROW_START, 4);   // A as Start's secondary
    keybinds_set(1, ROW_CROSS, 4);             // A for cross
    EXPECT_EQ(keybinds_get(1, ROW_CROSS), 4);
    EXPECT_EQ(keybinds_get(1, ROW_TRIANGLE), 0) << "A left triangle";
    EXPECT_EQ(keybinds_get_secondary(1, ROW_START), 0) << "and every secondary";
    EXPECT_EQ(keybinds_get(2, ROW_TRIANGLE), 4) << "other players keep theirs";
    // Player 9 and, below, row 24 are just the kind of index that must be ignored: players end at
    // 5 and rows at 23.
    keybinds_set(9, ROW_CROSS, 5);
    keybinds_set(1, 24, 5);
    EXPECT_EQ(keybinds_get(1, ROW_CROSS), 4) << "out of range changes nothing";
    keybinds_reset_player(1);
    EXPECT_EQ(keybinds_get(1, ROW_TRIANGLE), 4);
}

TEST(Keybinds, PadWordSticksAndHeldOverKeys) {
    keybinds_reset();
    uint8_t keys[512] = {};
    keys[27] = 1;   // X: cross
    keys[82] = 1;   // Up: up and ls_up
    // The pad word is active low: a pressed input clears its bit. Cross (0x4000) and up (0x0010)
    // give 0xBFEF.
    EXPECT_EQ(keybinds_pad_buttons(keys, 1), 0xFFFF & ~0x4000 & ~0x0010);
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    keybinds_stick_axes(keys, 1, sticks);
    // Stick bytes run from 0 to 0xFF around 0x80, and up is the low end of the vertical one.
    EXPECT_EQ(sticks[1], 0) << "left stick up";
    EXPECT_EQ(sticks[0], 0x80);
    // No key array, or a player outside 1 to 5, reads as nothing pressed.
    EXPECT_EQ(keybinds_pad_buttons(nullptr, 1), 0xFFFF);
    EXPECT_EQ(keybinds_pad_buttons(keys, 6), 0xFFFF);

    // A key held across the start of a hold is not seen until released; a second binding of the
    // same input still works meanwhile.
    keybinds_set_secondary(1, ROW_CROSS, 29);   // Z as cross's secondary (was square)
    keybinds_mark_held_over(1, 27);
    EXPECT_EQ(keybinds_pad_buttons(keys, 1) & 0x4000, 0x4000) << "held-over X does not press cross";
    keys[29] = 1;
    EXPECT_EQ(keybinds_pad_buttons(keys, 1) & 0x4000, 0) << "Z still does";
    // Releases Z, so the checks that follow depend on X alone.
    keys[29] = 0;
    uint8_t filtered[512];
    keybinds_keyboard_state(keys, filtered);
    EXPECT_EQ(filtered[27], 0) << "held-over scancodes are hidden from the frame's state";
    keys[27] = 0;
    // Called for its side effect: the held-over flag is dropped when a poll sees the key up.
    keybinds_pad_buttons(keys, 1);   // seen released
    EXPECT_FALSE(keybinds_key_held_over(1, 27));
    keys[27] = 1;
    EXPECT_EQ(keybinds_pad_buttons(keys, 1) & 0x4000, 0) << "pressed again: counts";

    // Mouse bindings read the mouse buttons.
    keybinds_set(1, ROW_START, KEYBIND_MOUSE1);
    sdl_mouse_buttons_override(1, 1);
    EXPECT_EQ(keybinds_pad_buttons(keys, 1) & 0x0008, 0);
    // The override and the mouse binding are global, so both are undone for later tests.
    sdl_mouse_buttons_override(0, 0);
    keybinds_reset();
}

}  // namespace
