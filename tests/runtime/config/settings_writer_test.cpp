/*
 * Checks how user settings reach the disk: the full rewrite of the settings file, the one-line
 * edit of its [controller] section, and the shortening of paths relative to the settings folder.
 * The layout tests compare whole files, so key order, padding and blank lines are part of what is
 * fixed here. full_record and kFullText form a pair, and a change to one needs the matching change
 * in the other. Each test works in its own ScratchDir, while RenameFails swaps a global hook to
 * reach the failure path.
 */
#include "runtime/config/settings_writer.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <fstream>
#include "config_testlib.h"
#include "platform/fs.h"

namespace fs = std::filesystem;

namespace {

// The full writer puts this text first, and its closing blank line separates it from [video]. The
// controller edit does not add it: an absent file becomes just the [controller] section.
const char kBanner[] =
    "# tanvelisk user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n\n";

// Every entry of a folder, so a test can see that no temporary file was left behind.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before a test compares
    // them.
    std::sort(names.begin(), names.end());
    return names;
}

int fail_rename(const char*, const char*) {
    // Fails the way rename itself does, with -1 and errno set, so code that reports errno finds a
    // real error code.
    errno = EIO;
    return -1;
}

// Makes the final rename of every atomic replace fail while it lives.
struct RenameFails {
    // The hook is a global function pointer, so every atomic replace in the process fails until
    // the destructor runs, whichever writer starts it.
    RenameFails() { fs_atomic_rename = fail_rename; }
    // Running in the destructor, this also happens when a failed ASSERT leaves the scope early;
    // otherwise later tests would inherit the broken rename. It puts back ::rename rather than the
    // former value, so with nested objects the inner one ends the failure for both.
    ~RenameFails() { fs_atomic_rename = ::rename; }
};

// A record with every flag set, to values the reader accepts back.
UserSettings full_record(const fs::path& dir) {
    UserSettings u;
    // Sets the flag together with the value, because the writer skips a field whose flag is false.
    // The two auto types differ on purpose of conversion: an int or a string literal sum can go
    // into whatever type the field has.
    auto set = [](bool& has, auto& field, auto value) {
        has = true;
        field = value;
    };
    set(u.has_renderer, u.renderer, 0);
    set(u.has_supersampling, u.supersampling, 4);
    set(u.has_internal_resolution, u.internal_resolution, 2160);
    set(u.has_dynamic_resolution, u.dynamic_resolution, true);
    set(u.has_dynamic_resolution_min, u.dynamic_resolution_min, 1000);
    set(u.has_window_width, u.window_width, 1920);
    set(u.has_antialiasing, u.antialiasing, false);
    set(u.has_texture_filtering, u.texture_filtering, 3);
    set(u.has_fmv_filter, u.fmv_filter, 2);
    set(u.has_geometry_correction, u.geometry_correction, true);
    set(u.has_perspective_texturing, u.perspective_texturing, true);
    set(u.has_crt_filter, u.crt_filter, 3);
    set(u.has_scanlines, u.scanlines, true);
    set(u.has_scanline_strength, u.scanline_strength, 0.75);
    set(u.has_fov_scale, u.fov_scale, 1.0);
    set(u.has_auto_skip_fmv, u.auto_skip_fmv, true);
    set(u.has_turbo_loads, u.turbo_loads, true);
    set(u.has_fast_boot, u.fast_boot, true);
    set(u.has_bios_hle, u.bios_hle, true);
    set(u.has_fullscreen, u.fullscreen, 2);
    set(u.has_low_latency_input, u.low_latency_input, false);
    set(u.has_render_thread, u.render_thread, true);
    set(u.has_present_thread, u.present_thread, true);
    set(u.has_frame_generation, u.frame_generation, true);
    set(u.has_vsync, u.vsync, -1);
    set(u.has_frame_interpolation, u.frame_interpolation, true);
    set(u.has_frame_interpolation_fps, u.frame_interpolation_fps, 120);
    // One flag covers two fields here, so the helper above does not fit.
    u.has_aspect_ratio = true;
    u.aspect_ratio_num = 16;
    u.aspect_ratio_den = 9;
    set(u.has_adaptive_view, u.adaptive_view, true);
    set(u.has_rewind, u.rewind, true);
    set(u.has_rewind_depth, u.rewind_depth, 100);
    set(u.has_rewind_interval, u.rewind_interval, 8);
    set(u.has_frequency, u.frequency, 48000);
    set(u.has_spu_hq, u.spu_hq, true);
    set(u.has_rewind_pad, u.rewind_pad, 1);
    set(u.has_save_state_menu_pad, u.save_state_menu_pad, 2);
    set(u.has_fast_forward_pad, u.fast_forward_pad, 3);
    set(u.has_fast_forward_toggle_pad, u.fast_forward_toggle_pad, 4);
    set(u.has_skip_launcher, u.skip_launcher, true);
    set(u.has_player_name, u.player_name, std::string("Ann \"Q\" \\ \t"));
    set(u.has_lobby_url, u.lobby_url, std::string("https://lobby.example/x"));
    set(u.has_bios_path, u.bios_path, dir / "bios" / "SCPH.BIN");
    set(u.has_disc_path, u.disc_path, fs::path("/other/place/game.cue"));
    set(u.has_disc_selected, u.disc_selected, 2);
    set(u.has_memcard_dir, u.memcard_dir, fs::path("cards"));
    set(u.has_memcard_card1, u.memcard_card1, dir / "cards" / "a.mcd");
    set(u.has_memcard_card2, u.memcard_card2, fs::path("cards\\b.mcd"));
    set(u.has_memcard_enable1, u.memcard_enable1, false);
    set(u.has_memcard_enable2, u.memcard_enable2, true);
    // Gives each player different values so that a mixed-up index shows in the text. For p = 1 the
    // device is "pad1", the mode 1 and the deadzone 200, which become the p2_ lines with mode
    // "analog". kFullText spells out five players, so it depends on kUserSettingsPlayers being 5.
    for (int p = 0; p < kUserSettingsPlayers; ++p) {
        set(u.has_pad_device[p], u.pad_device[p], "pad" + std::to_string(p));
        set(u.has_pad_mode[p], u.pad_mode[p], p % 2 ? 1 : 2);
        set(u.has_pad_deadzone[p], u.pad_deadzone[p], 100 * (p + 1));
    }
    set(u.has_deadzone, u.deadzone, 4000);
    set(u.has_multitap, u.multitap, false);
    set(u.has_multitap_analog, u.multitap_analog, true);
    set(u.has_language, u.language, std::string("fr"));
    set(u.has_timing_mode, u.timing_mode, std::string("medium"));
    set(u.has_timing_extra_early, u.timing_extra_early, 5);
    set(u.has_timing_extra_late, u.timing_extra_late, 6);
    return u;
}

const char kFullText[] =
    "[video]\n"
    "renderer          = \"software\"\n"
    "supersampling     = 4\n"
    "internal_resolution = \"4k\"\n"
    "dynamic_resolution = true\n"
    "dynamic_resolution_min = 1000\n"
    "window_width      = 1920\n"
    "antialiasing      = false\n"
    "texture_filtering = \"xbr\"\n"
    "fmv_filter        = \"sharp\"\n"
    "geometry_correction   = true\n"
    "perspective_texturing = true\n"
    "crt_filter        = \"trinitron\"\n"
    "scanlines         = true\n"
    "scanline_strength = 0.75\n"
    "fov_scale         = 1\n"
    "auto_skip_fmv     = true\n"
    "fast_boot         = true\n"
    "bios_hle          = true\n"
    "fullscreen        = 2\n"
    "low_latency_input = false\n"
    "render_thread = true\n"
    "present_thread = true\n"
    "frame_generation = true\n"
    "vsync             = \"adaptive\"\n"
    "frame_interpolation = true\n"
    "frame_interpolation_fps = 120\n"
    "aspect_ratio      = \"16:9\"\n"
    "adaptive_view     = true\n"
    "rewind            = true\n"
    "rewind_depth      = 100\n"
    "rewind_interval   = 8\n"
    "\n[audio]\nfrequency = 48000\nspu_hq = true\n"
    "\n[hotkeys]\nrewind_pad = 1\nsave_state_menu_pad = 2\nfast_forward_pad = 3\nfast_forward_toggle_pad = 4\n"
    "\n[launcher]\nskip_launcher = true\n"
    "\n[netplay]\nplayer_name = \"Ann \\\"Q\\\" \\\\ \\u0009\"\nlobby_url = \"https://lobby.example/x\"\n"
    "\n[bios]\npath = \"bios/SCPH.BIN\"\n"
    "\n[disc]\npath = \"/other/place/game.cue\"\nselected = 2\n"
    "\n[memcard]\ndir     = \"cards\"\ncard1   = \"cards/a.mcd\"\ncard2   = \"cards/b.mcd\"\n"
    "enable1 = false\nenable2 = true\n"
    "\n[controller]\n"
    "p1_device = \"pad0\"\np1_mode   = \"digital\"\np1_deadzone = 100\n"
    "p2_device = \"pad1\"\np2_mode   = \"analog\"\np2_deadzone = 200\n"
    "p3_device = \"pad2\"\np3_mode   = \"digital\"\np3_deadzone = 300\n"
    "p4_device = \"pad3\"\np4_mode   = \"analog\"\np4_deadzone = 400\n"
    "p5_device = \"pad4\"\np5_mode   = \"digital\"\np5_deadzone = 500\n"
    "multitap  = false\nmultitap_analog = true\ndeadzone  = 100\n"
    "\n[localization]\nlanguage = \"fr\"\n"
    "\n[lorrisk_timing]\nmode = \"medium\"\nextra_early = 5\nextra_late = 6\n";

}  // namespace

// Follows one record through write, load and second write. Comparing the two texts catches a key
// that the reader drops or the writer spells differently, without a check for each field.
TEST(SettingsWriter, FullRecordLayoutAndRoundTrip) {
    ScratchDir tmp;
    const fs::path file = tmp.path / "settings.toml";
    const UserSettings a = full_record(tmp.path);
    ASSERT_TRUE(user_settings_write(file, a));
    const std::string first = read_text_file(file);
    EXPECT_EQ(first, std::string(kBanner) + kFullText);   // no turbo_loads line; 1000 stays bare

    // Read back and written again: every written key survives with its value.
    const UserSettings b = user_settings_load(file);
    ASSERT_FALSE(b.parse_failed);
    // The name holds quotes, a backslash and a tab, so equality here proves that the reader undoes
    // the writer's escaping.
    EXPECT_EQ(b.player_name, a.player_name);
    EXPECT_FALSE(b.has_turbo_loads);
    // The file says "4k" here, and the reader turns the word back into 2160.
    EXPECT_EQ(b.internal_resolution, 2160);
    EXPECT_EQ(b.dynamic_resolution_min, 1000);
    // The loaded path stays relative, just as the file has it; it is not joined to the folder. The
    // second write leaves a relative path alone, which is what lets both texts match.
    EXPECT_EQ(b.bios_path, fs::path("bios/SCPH.BIN"));
    ASSERT_TRUE(user_settings_write(file, b));
    EXPECT_EQ(read_text_file(file), first);
    // The replace goes through a temporary file, so a lone settings.toml shows that it was renamed
    // and not left beside the result.
    EXPECT_EQ(entries(tmp.path), std::vector<std::string>{"settings.toml"});
}

// Covers the smallest output and the choice between a preset word, a bare number and no line at
// all.
TEST(SettingsWriter, EmptyRecordAndResolutionForms) {
    ScratchDir tmp;
    const fs::path file = tmp.path / "sub" / "dir" / "settings.toml";   // parents are created
    ASSERT_TRUE(user_settings_write(file, UserSettings{}));
    // The [video] and [audio] headers appear even with nothing to put under them, while the other
    // sections are left out of an empty record.
    EXPECT_EQ(read_text_file(file), std::string(kBanner) + "[video]\n\n[audio]\n");

    struct Case { int32_t value; const char* line; };
    // A value that matches a preset is written as its word, and other values from 2 to 8640 as a
    // bare number. A value outside that, such as 0, 9000 or -5, drops the line although its flag
    // is set, so the reader never meets a number it would refuse. A null line marks those cases.
    const Case cases[] = {
        {2160, "internal_resolution = \"4k\"\n"}, {-1, "internal_resolution = \"display\"\n"},
        {1, "internal_resolution = \"native\"\n"}, {1000, "internal_resolution = 1000\n"},
        {2, "internal_resolution = 2\n"},         {8640, "internal_resolution = 8640\n"},
        {0, nullptr}, {9000, nullptr}, {-5, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh record for each case keeps the previous value out; the file itself is replaced
        // on each pass.
        UserSettings u;
        u.has_internal_resolution = true;
        u.internal_resolution = c.value;
        ASSERT_TRUE(user_settings_write(file, u));
        const std::string text = read_text_file(file);
        if (c.line) {
            EXPECT_NE(text.find(c.line), std::string::npos) << c.value;
        } else {
            // Looks for the bare key, so that a line with some other value would fail as well.
            EXPECT_EQ(text.find("internal_resolution"), std::string::npos) << c.value;
        }
    }

    // The shared deadzone is written when player 1 has none of its own.
    UserSettings u;
    u.has_deadzone = true;
    u.deadzone = 4000;
    ASSERT_TRUE(user_settings_write(file, u));
    // Searching from the section header also proves that no per-player line comes before the
    // shared one.
    EXPECT_NE(read_text_file(file).find("\n[controller]\ndeadzone  = 4000\n"), std::string::npos);
}

// Both writers must report the failed rename and leave neither a changed file nor a temporary one
// behind.
TEST(SettingsWriter, FailedReplaceLeavesTheOldFileByteIdentical) {
    ScratchDir tmp;
    const fs::path file = tmp.path / "settings.toml";
    // The CR LF endings and the hand-written comment make any rewrite visible: a successful
    // controller edit would turn the endings into LF, and a full write would lose the comment.
    const std::string old = "[video]\r\nrenderer = \"vulkan\"\r\n# mine\r\n";
    write_text_file(file, old);
    UserSettings u;
    u.has_renderer = true;
    u.renderer = 0;
    {
        // The inner scope ends the failure before the checks below, which need the real rename no
        // longer but should not run with a global hook still changed.
        RenameFails fails;
        EXPECT_FALSE(user_settings_write(file, u));
        EXPECT_FALSE(user_settings_write_controller(file, "multitap", true));
    }
    EXPECT_EQ(read_text_file(file), old);
    EXPECT_EQ(entries(tmp.path), std::vector<std::string>{"settings.toml"});
}

// The controller edit works on lines of text and does not rewrite the file from parsed values, so
// comments and other sections survive. Each case gives the whole file before and after.
TEST(SettingsWriter, ControllerLineSurgery) {
    struct Case { const char* name; const char* before; const char* key; bool value; const char* after; };
    // A matching line is replaced whole, so its indentation and trailing comment go: "  multitap =
    // true # old" becomes "multitap = false". The key must match in full, or multitap would hit
    // multitap_analog. A new line goes after the last non-blank line of the section, which keeps
    // the blank line before the next header. An appended section first gets a newline if the file
    // lacks one, but a replaced last line stays without.
    const Case cases[] = {
        {"missing section appended", "[video]\nrenderer = \"opengl\"\n", "multitap", true,
         "[video]\nrenderer = \"opengl\"\n\n[controller]\nmultitap = true\n"},
        {"missing section, no final newline", "[video]\nx = 1", "multitap", false,
         "[video]\nx = 1\n\n[controller]\nmultitap = false\n"},
        {"multitap=false replaced, multitap_analog kept", "[controller]\nmultitap=false\nmultitap_analog = true\n",
         "multitap", true, "[controller]\nmultitap = true\nmultitap_analog = true\n"},
        {"commented line kept, new line after the last body line",
         "[controller]\n# multitap = true\nmultitap_analog = true\n\n[audio]\nx = 1\n", "multitap", true,
         "[controller]\n# multitap = true\nmultitap_analog = true\nmultitap = true\n\n[audio]\nx = 1\n"},
        {"indented key with a blank before =", "[controller]\n  multitap = true # old\n[audio]\n", "multitap", false,
         "[controller]\nmultitap = false\n[audio]\n"},
        {"empty body: right after the header", "  [controller] # pads\n\n[audio]\n", "multitap_analog", false,
         "  [controller] # pads\nmultitap_analog = false\n\n[audio]\n"},
        {"only the first match is replaced", "[controller]\nmultitap = false\nmultitap = false\n", "multitap", true,
         "[controller]\nmultitap = true\nmultitap = false\n"},
        {"a key in another section is not touched", "[video]\nmultitap = false\n[controller]\n", "multitap", true,
         "[video]\nmultitap = false\n[controller]\nmultitap = true\n"},
        {"CR LF comes back as LF", "[video]\r\nx = 1\r\n[controller]\r\nmultitap = false\r\n", "multitap", true,
         "[video]\nx = 1\n[controller]\nmultitap = true\n"},
        {"CR LF without the section", "[video]\r\nx = 1\r\n", "multitap", true,
         "[video]\nx = 1\n\n[controller]\nmultitap = true\n"},
        {"no final newline kept", "[controller]\nmultitap=true", "multitap", false, "[controller]\nmultitap = false"},
    };
    for (const Case& c : cases) {
        // A new folder per case, so no file from an earlier case can affect the result.
        ScratchDir tmp;
        const fs::path file = tmp.path / "settings.toml";
        write_text_file(file, c.before);
        ASSERT_TRUE(user_settings_write_controller(file, c.key, c.value)) << c.name;
        EXPECT_EQ(read_text_file(file), c.after) << c.name;
    }
}

// Tells apart the one case that may start from nothing, an absent file, from those where a write
// would lose existing content.
TEST(SettingsWriter, ControllerWriteRefusals) {
    ScratchDir tmp;
    const fs::path file = tmp.path / "settings.toml";

    // Only a file that does not exist counts as empty.
    ASSERT_TRUE(user_settings_write_controller(file, "multitap", true));
    // The leading newline is the blank line that goes before an appended section, written even
    // when nothing stands above it.
    EXPECT_EQ(read_text_file(file), "\n[controller]\nmultitap = true\n");

    const std::string old = "[video]\nrenderer = \"vulkan\"\n";
    write_text_file(file, old);
    // A null or empty key is refused without touching the file, as it would produce a line with no
    // name.
    EXPECT_FALSE(user_settings_write_controller(file, nullptr, true));
    EXPECT_FALSE(user_settings_write_controller(file, "", true));
    EXPECT_EQ(read_text_file(file), old);

    // A folder in its place: refused with a message, the folder stays.
    const fs::path folder = tmp.path / "folder" / "settings.toml";
    // create_directories makes settings.toml itself a folder: the path exists but cannot be read
    // as text. Treating that read failure as an empty file would let the edit go on and replace
    // what is there.
    fs::create_directories(folder);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(user_settings_write_controller(folder, "multitap", true));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));

    // A file without read permission is refused and left as it is.
    fs::permissions(file, fs::perms::none);
    // Opening the file shows whether the permission bits bind this process; for root they do not,
    // and the refusal below could not happen.
    if (std::ifstream(file).good()) {
        // Running with rights that read any file: the folder case above covers the refusal.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        return;
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(user_settings_write_controller(file, "multitap", true));
    // Ends the capture and drops the text; the message is checked in the folder case.
    testing::internal::GetCapturedStderr();
    // Reading must be allowed again before the next line can compare the content.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text_file(file), old);
}

TEST(SettingsWriter, BaseRelativePaths) {
    ScratchDir tmp;
    const fs::path base = tmp.path / "game";
    // Only bios exists below base, so the cases with "later" and "not/yet" show that the result
    // does not depend on the folders being there.
    fs::create_directories(base / "bios");
    struct Case { fs::path path; fs::path expect; };
    // The two cases with ".." differ: base/later/../bios/y.bin normalises to a place below base
    // and is shortened, while base/../x.bin ends up outside and comes back with its ".." intact.
    // Path equality compares element by element, so a normalised result would fail there.
    const Case cases[] = {
        {base / "bios" / "x.bin", "bios/x.bin"},                   // below the folder: relative
        {base / "later" / ".." / "bios" / "y.bin", "bios/y.bin"},  // normalised first
        {base / "not" / "yet" / "z.bin", "not/yet/z.bin"},         // need not exist
        {tmp.path / "other" / "x.bin", tmp.path / "other" / "x.bin"},  // outside: absolute, unchanged
        {base / ".." / "x.bin", base / ".." / "x.bin"},
        {"/elsewhere/x.bin", "/elsewhere/x.bin"},
        {"bios/rel.bin", "bios/rel.bin"},                          // relative paths stay as written
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(make_base_relative_path(c.path, base), c.expect) << c.path;
    // With an empty base there is nothing to be relative to, so the path comes back unchanged.
    EXPECT_EQ(make_base_relative_path(base / "x", ""), base / "x");
    // The first argument is the settings file, not its folder; the base is taken from its parent.
    // The result uses forward slashes and carries no quote marks.
    EXPECT_EQ(toml_quote_path(base / "settings.toml", base / "bios" / "x.bin"), "bios/x.bin");
    EXPECT_EQ(toml_quote_path(base / "settings.toml", "cards\\a.mcd"), "cards/a.mcd");
    EXPECT_EQ(toml_quote_path(base / "settings.toml", "/media/disc/g.cue"), "/media/disc/g.cue");
}
