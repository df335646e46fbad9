/*
 * Drives user_settings_load with small TOML texts and checks the record it returns. Most texts go
 * through load_text into a scratch file, and set_flags turns the record's has_ flags into a list
 * of names, so one comparison shows both a missing flag and one raised by mistake. The tests keep
 * three outcomes apart: a key that is taken and flagged, a key that is refused while its
 * neighbours still load, and a file that is refused whole through parse_failed.
 */
#include "runtime/config/user_settings.h"

#include <gtest/gtest.h>
#include <functional>
#include "config_testlib.h"

namespace fs = std::filesystem;

namespace {

// Goes through a real file, so reading is tested along with parsing. The return value is built
// before tmp is destroyed, which keeps the directory in scope while the loader reads from it.
UserSettings load_text(const std::string& text) {
    ScratchDir tmp;
    const fs::path p = tmp.path / "settings.toml";
    write_text_file(p, text);
    return user_settings_load(p);
}

// Every set flag of the record, so a test can check that nothing else was set.
std::vector<std::pair<const char*, bool>> flags(const UserSettings& u) {
    // These names are the labels the tests expect, and they are not always the TOML key: [bios]
    // path shows up as "bios_path" and p4_device as "pad_device4". The order counts too, because
    // the tests compare whole vectors. A new has_ flag must be added here by hand, or a test
    // cannot notice that it was raised.
    std::vector<std::pair<const char*, bool>> f = {
        {"renderer", u.has_renderer}, {"supersampling", u.has_supersampling},
        {"internal_resolution", u.has_internal_resolution}, {"dynamic_resolution", u.has_dynamic_resolution},
        {"dynamic_resolution_min", u.has_dynamic_resolution_min}, {"window_width", u.has_window_width},
        {"antialiasing", u.has_antialiasing}, {"texture_filtering", u.has_texture_filtering},
        {"fmv_filter", u.has_fmv_filter}, {"geometry_correction", u.has_geometry_correction},
        {"perspective_texturing", u.has_perspective_texturing}, {"crt_filter", u.has_crt_filter},
        {"scanlines", u.has_scanlines}, {"scanline_strength", u.has_scanline_strength}, {"fov_scale", u.has_fov_scale},
        {"auto_skip_fmv", u.has_auto_skip_fmv}, {"turbo_loads", u.has_turbo_loads}, {"fast_boot", u.has_fast_boot},
        {"bios_hle", u.has_bios_hle}, {"fullscreen", u.has_fullscreen}, {"low_latency_input", u.has_low_latency_input},
        {"render_thread", u.has_render_thread}, {"present_thread", u.has_present_thread},
        {"frame_generation", u.has_frame_generation}, {"vsync", u.has_vsync},
        {"frame_interpolation", u.has_frame_interpolation}, {"frame_interpolation_fps", u.has_frame_interpolation_fps},
        {"skip_launcher", u.has_skip_launcher}, {"player_name", u.has_player_name}, {"lobby_url", u.has_lobby_url},
        {"aspect_ratio", u.has_aspect_ratio}, {"adaptive_view", u.has_adaptive_view}, {"rewind", u.has_rewind},
        {"rewind_depth", u.has_rewind_depth}, {"rewind_interval", u.has_rewind_interval},
        {"rewind_pad", u.has_rewind_pad}, {"save_state_menu_pad", u.has_save_state_menu_pad},
        {"fast_forward_pad", u.has_fast_forward_pad}, {"fast_forward_toggle_pad", u.has_fast_forward_toggle_pad},
        {"spu_hq", u.has_spu_hq}, {"frequency", u.has_frequency}, {"bios_path", u.has_bios_path},
        {"disc_path", u.has_disc_path}, {"disc_selected", u.has_disc_selected}, {"memcard_dir", u.has_memcard_dir},
        {"memcard_card1", u.has_memcard_card1}, {"memcard_card2", u.has_memcard_card2},
        {"memcard_enable1", u.has_memcard_enable1}, {"memcard_enable2", u.has_memcard_enable2},
        {"deadzone", u.has_deadzone}, {"multitap", u.has_multitap}, {"multitap_analog", u.has_multitap_analog},
        {"language", u.has_language}, {"timing_mode", u.has_timing_mode},
        {"timing_extra_early", u.has_timing_extra_early}, {"timing_extra_late", u.has_timing_extra_late},
    };
    // Labels count players from 1 while the record's arrays count from 0, so "pad_device4" reports
    // has_pad_device[3]. Each table holds five names, so raising kUserSettingsPlayers above 5
    // without extending them would read past their ends.
    static const char* const dev[] = {"pad_device1", "pad_device2", "pad_device3", "pad_device4", "pad_device5"};
    static const char* const mode[] = {"pad_mode1", "pad_mode2", "pad_mode3", "pad_mode4", "pad_mode5"};
    static const char* const dz[] = {"pad_deadzone1", "pad_deadzone2", "pad_deadzone3", "pad_deadzone4", "pad_deadzone5"};
    for (int p = 0; p < kUserSettingsPlayers; ++p) {
        // Pushed player by player, not field by field, so "pad_deadzone1" comes before "pad_mode2"
        // in an expected list.
        f.push_back({dev[p], u.has_pad_device[p]});
        f.push_back({mode[p], u.has_pad_mode[p]});
        f.push_back({dz[p], u.has_pad_deadzone[p]});
    }
    return f;
}

// Keeps the order of the flags() table whatever the order of keys in the file. An empty result
// means that the file set nothing.
std::vector<std::string> set_flags(const UserSettings& u) {
    std::vector<std::string> out;
    for (const auto& [name, set] : flags(u))
        if (set) out.push_back(name);
    return out;
}

}  // namespace

// An empty path, an absent file, an empty file and a file with unknown tables all count as "no
// settings", not as errors. The valid renderer line under [video2] shows that a table name has to
// match in full, not just by its beginning.
TEST(UserSettings, MissingEmptyAndUnknownGiveTheInitialRecord) {
    ScratchDir tmp;
    // The braced list becomes an initializer_list that lives as long as the loop, so binding u by
    // reference to its elements is valid.
    for (const UserSettings& u : {user_settings_load(""), user_settings_load(tmp.path / "absent.toml"),
                                  load_text(""), load_text("[other]\nx = 1\n[video2]\nrenderer = 'software'\n")}) {
        EXPECT_FALSE(u.parse_failed);
        // Flags and values are checked separately because a default is present without its flag:
        // renderer is 1 here while has_renderer is false. That lets a caller tell a default from a
        // file that asks for the same value.
        EXPECT_TRUE(set_flags(u).empty());
        EXPECT_EQ(u.renderer, 1);
        EXPECT_EQ(u.window_width, 1280);
        EXPECT_EQ(u.rewind_pad, 1272);
        EXPECT_EQ(u.save_state_menu_pad, 2040);
        EXPECT_EQ(u.fast_forward_pad, 1528);
        EXPECT_EQ(u.frequency, 44100);
        EXPECT_EQ(u.pad_device[0], "keyboard");
        EXPECT_EQ(u.pad_device[4], "none");
        EXPECT_EQ(u.pad_deadzone[2], 3277);
        EXPECT_EQ(u.language, "en");
        EXPECT_EQ(u.timing_mode, "stock");
        EXPECT_TRUE(u.memcard_enable1 && u.memcard_enable2 && u.multitap && u.antialiasing);
    }
}

// A failed parse must not give a half-filled record. The renderer line is valid and stands before
// the broken [audio header, yet renderer stays at its default of 1 and no flag is raised.
TEST(UserSettings, SyntaxErrorOrUnreadableFileSetsParseFailedOnly) {
    UserSettings u = load_text("[video]\nrenderer = 'software'\n[audio\nfrequency = 48000\n");
    EXPECT_TRUE(u.parse_failed);
    EXPECT_TRUE(set_flags(u).empty());
    EXPECT_EQ(u.renderer, 1);

    ScratchDir tmp;
    // A directory under the expected name exists but cannot be read as a file. Unlike the absent
    // path in the test above, which quietly gives defaults, this has to be reported as a failure.
    fs::create_directory(tmp.path / "settings.toml");
    u = user_settings_load(tmp.path / "settings.toml");
    EXPECT_TRUE(u.parse_failed);
    EXPECT_TRUE(set_flags(u).empty());

    // Bytes that are not UTF-8 are refused before the TOML reader sees them (it would read
    // past its buffer while describing the error), inside a value and in a bare word alike.
    for (const char* text : {"\x27\xFF\x27", "[video]\nrenderer = 'soft\xC3ware'\n", "\xED\xA0\x80 = 1\n"}) {
        // 0xFF does not occur in UTF-8 at all, 0xC3 needs a continuation byte but is followed by
        // 'w', and ED A0 80 would encode a surrogate, which UTF-8 forbids. A check that looked
        // just at lead bytes would miss the last two.
        u = load_text(text);
        EXPECT_TRUE(u.parse_failed) << text;
        EXPECT_TRUE(set_flags(u).empty()) << text;
    }
    // Valid multi-byte text still loads.
    u = load_text("[netplay]\nplayer_name = 'J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x8E\xAE'\n");
    // The name holds sequences of two, three and four bytes, and must come back byte for byte.
    // When editing such literals, note that a C++ hex escape swallows each hex digit after it;
    // here 'r' and the space end the escapes.
    EXPECT_FALSE(u.parse_failed);
    EXPECT_EQ(u.player_name, "J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x8E\xAE");
}

// Each row loads a single key and expects exactly one flag, the stored value and an empty skipped
// list. A key that also raised a neighbour's flag would fail here.
TEST(UserSettings, KeysAcceptedStoredAndFlagged) {
    using Get = std::function<double(const UserSettings&)>;
    // The getter returns double so that integers, booleans and fractions share one expect column;
    // a double holds any 32-bit integer exactly. Text fields are compared inside the getter, which
    // then yields 1 for a match. The flag member is a label from flags(), not the TOML key.
    struct Case { const char* toml; const char* flag; Get get; double expect; };
    // Some rows store something other than what was written. Strength is clamped to 0..1, so 2
    // gives 1.0 and -0.5 gives 0.0. Rewind values snap to a nearby step: depth 75 lies midway
    // between 50 and 100 and gives 50, interval 6 lies midway between 4 and 8 and gives 4, and
    // interval 14 gives 15. The depth of -2147483648 matters because subtracting it from a
    // positive step overflows 32-bit arithmetic; the result must still be 50.
    const Case cases[] = {
        {"[video]\nrenderer = 'vulkan'", "renderer", [](auto& u) { return u.renderer; }, 2},
        {"[video]\nsupersampling = 32", "supersampling", [](auto& u) { return u.supersampling; }, 32},
        {"[video]\ninternal_resolution = 'native'", "internal_resolution", [](auto& u) { return u.internal_resolution; }, 1},
        {"[video]\ninternal_resolution = 'Display'", "internal_resolution", [](auto& u) { return u.internal_resolution; }, -1},
        {"[video]\ninternal_resolution = '8640'", "internal_resolution", [](auto& u) { return u.internal_resolution; }, 8640},
        {"[video]\ninternal_resolution = 1080", "internal_resolution", [](auto& u) { return u.internal_resolution; }, 1080},
        {"[video]\ndynamic_resolution = true", "dynamic_resolution", [](auto& u) { return u.dynamic_resolution; }, 1},
        {"[video]\ndynamic_resolution_min = '720p'", "dynamic_resolution_min", [](auto& u) { return u.dynamic_resolution_min; }, 720},
        {"[video]\nwindow_width = 7680", "window_width", [](auto& u) { return u.window_width; }, 7680},
        {"[video]\nantialiasing = false", "antialiasing", [](auto& u) { return u.antialiasing; }, 0},
        {"[video]\ntexture_filtering = 'xbr'", "texture_filtering", [](auto& u) { return u.texture_filtering; }, 3},
        {"[video]\nfmv_filter = 'sharp'", "fmv_filter", [](auto& u) { return u.fmv_filter; }, 2},
        {"[video]\ngeometry_correction = true", "geometry_correction", [](auto& u) { return u.geometry_correction; }, 1},
        {"[video]\nperspective_texturing = true", "perspective_texturing", [](auto& u) { return u.perspective_texturing; }, 1},
        {"[video]\ncrt_filter = 'composite'", "crt_filter", [](auto& u) { return u.crt_filter; }, 2},
        {"[video]\nscanlines = true", "scanlines", [](auto& u) { return u.scanlines; }, 1},
        {"[video]\nscanline_strength = 2", "scanline_strength", [](auto& u) { return u.scanline_strength; }, 1.0},
        {"[video]\nscanline_strength = -0.5", "scanline_strength", [](auto& u) { return u.scanline_strength; }, 0.0},
        {"[video]\nscanline_strength = 0.25", "scanline_strength", [](auto& u) { return u.scanline_strength; }, 0.25},
        {"[video]\nfov_scale = 2", "fov_scale", [](auto& u) { return u.fov_scale; }, 2.0},
        {"[video]\nfov_scale = 50.5", "fov_scale", [](auto& u) { return u.fov_scale; }, 50.5},
        {"[video]\nauto_skip_fmv = true", "auto_skip_fmv", [](auto& u) { return u.auto_skip_fmv; }, 1},
        {"[video]\nturbo_loads = true", "turbo_loads", [](auto& u) { return u.turbo_loads; }, 1},
        {"[video]\nfast_boot = true", "fast_boot", [](auto& u) { return u.fast_boot; }, 1},
        {"[video]\nbios_hle = true", "bios_hle", [](auto& u) { return u.bios_hle; }, 1},
        {"[video]\nfullscreen = true", "fullscreen", [](auto& u) { return u.fullscreen; }, 1},
        {"[video]\nfullscreen = false", "fullscreen", [](auto& u) { return u.fullscreen; }, 0},
        {"[video]\nfullscreen = 2", "fullscreen", [](auto& u) { return u.fullscreen; }, 2},
        {"[video]\nfullscreen = 5", "fullscreen", [](auto& u) { return u.fullscreen; }, 0},
        {"[video]\nfullscreen = -1", "fullscreen", [](auto& u) { return u.fullscreen; }, 0},
        {"[video]\nfullscreen = 4294967297", "fullscreen", [](auto& u) { return u.fullscreen; }, 1},  // low 32 bits
        {"[video]\nlow_latency_input = false", "low_latency_input", [](auto& u) { return u.low_latency_input; }, 0},
        {"[video]\nrender_thread = true", "render_thread", [](auto& u) { return u.render_thread; }, 1},
        {"[video]\npresent_thread = true", "present_thread", [](auto& u) { return u.present_thread; }, 1},
        {"[video]\nframe_generation = true", "frame_generation", [](auto& u) { return u.frame_generation; }, 1},
        {"[video]\nvsync = 'vrr'", "vsync", [](auto& u) { return u.vsync; }, 2},
        {"[video]\nvsync = 'adaptive'", "vsync", [](auto& u) { return u.vsync; }, -1},
        {"[video]\nvsync = 'immediate'", "vsync", [](auto& u) { return u.vsync; }, 0},
        {"[video]\nvsync = 'vsync'", "vsync", [](auto& u) { return u.vsync; }, 1},
        {"[video]\nframe_interpolation = true", "frame_interpolation", [](auto& u) { return u.frame_interpolation; }, 1},
        {"[video]\nframe_interpolation_fps = 0", "frame_interpolation_fps", [](auto& u) { return u.frame_interpolation_fps; }, 0},
        {"[video]\nframe_interpolation_fps = 120", "frame_interpolation_fps", [](auto& u) { return u.frame_interpolation_fps; }, 120},
        {"[video]\naspect_ratio = '21:9'", "aspect_ratio", [](auto& u) { return u.aspect_ratio_num * 100 + u.aspect_ratio_den; }, 2109},
        {"[video]\nadaptive_view = true", "adaptive_view", [](auto& u) { return u.adaptive_view; }, 1},
        {"[video]\nrewind = true", "rewind", [](auto& u) { return u.rewind; }, 1},
        {"[video]\nrewind_depth = 125", "rewind_depth", [](auto& u) { return u.rewind_depth; }, 100},
        {"[video]\nrewind_depth = 75", "rewind_depth", [](auto& u) { return u.rewind_depth; }, 50},
        {"[video]\nrewind_depth = -1000", "rewind_depth", [](auto& u) { return u.rewind_depth; }, 50},
        {"[video]\nrewind_depth = 999999", "rewind_depth", [](auto& u) { return u.rewind_depth; }, 200},
        {"[video]\nrewind_depth = -2147483648", "rewind_depth", [](auto& u) { return u.rewind_depth; }, 50},
        {"[video]\nrewind_interval = 14", "rewind_interval", [](auto& u) { return u.rewind_interval; }, 15},
        {"[video]\nrewind_interval = 6", "rewind_interval", [](auto& u) { return u.rewind_interval; }, 4},
        {"[video]\nrewind_interval = 10", "rewind_interval", [](auto& u) { return u.rewind_interval; }, 8},
        {"[audio]\nfrequency = 48000", "frequency", [](auto& u) { return u.frequency; }, 48000},
        {"[audio]\nfrequency = 32040", "frequency", [](auto& u) { return u.frequency; }, 32040},
        {"[audio]\nspu_hq = true", "spu_hq", [](auto& u) { return u.spu_hq; }, 1},
        {"[hotkeys]\nrewind_pad = 2098151", "rewind_pad", [](auto& u) { return u.rewind_pad; }, 2098151},
        {"[hotkeys]\nsave_state_menu_pad = 0", "save_state_menu_pad", [](auto& u) { return u.save_state_menu_pad; }, 0},
        {"[hotkeys]\nfast_forward_pad = 77", "fast_forward_pad", [](auto& u) { return u.fast_forward_pad; }, 77},
        {"[hotkeys]\nfast_forward_toggle_pad = 9", "fast_forward_toggle_pad", [](auto& u) { return u.fast_forward_toggle_pad; }, 9},
        {"[launcher]\nskip_launcher = true", "skip_launcher", [](auto& u) { return u.skip_launcher; }, 1},
        {"[netplay]\nplayer_name = 'Ann'", "player_name", [](auto& u) { return u.player_name == "Ann"; }, 1},
        {"[netplay]\nlobby_url = 'http://x'", "lobby_url", [](auto& u) { return u.lobby_url == "http://x"; }, 1},
        {"[bios]\npath = 'bios/scph.bin'", "bios_path", [](auto& u) { return u.bios_path == "bios/scph.bin"; }, 1},
        {"[disc]\npath = \"C:\\\\games\\\\g.cue\"", "disc_path", [](auto& u) { return u.disc_path == "C:\\games\\g.cue"; }, 1},
        {"[disc]\nselected = 0", "disc_selected", [](auto& u) { return u.disc_selected; }, 1},
        {"[disc]\nselected = 3", "disc_selected", [](auto& u) { return u.disc_selected; }, 3},
        {"[memcard]\ndir = 'cards'", "memcard_dir", [](auto& u) { return u.memcard_dir == "cards"; }, 1},
        {"[memcard]\ncard1 = 'a.mcd'", "memcard_card1", [](auto& u) { return u.memcard_card1 == "a.mcd"; }, 1},
        {"[memcard]\ncard2 = '/x/b.mcd'", "memcard_card2", [](auto& u) { return u.memcard_card2 == "/x/b.mcd"; }, 1},
        {"[memcard]\nenable1 = false", "memcard_enable1", [](auto& u) { return u.memcard_enable1; }, 0},
        {"[memcard]\nenable2 = false", "memcard_enable2", [](auto& u) { return u.memcard_enable2; }, 0},
        {"[localization]\nlanguage = 'fr'", "language", [](auto& u) { return u.language == "fr"; }, 1},
        {"[lorrisk_timing]\nmode = 'Medium'", "timing_mode", [](auto& u) { return u.timing_mode == "medium"; }, 1},
        {"[lorrisk_timing]\nmode = 'PERMISSIVE'", "timing_mode", [](auto& u) { return u.timing_mode == "permissive"; }, 1},
        {"[lorrisk_timing]\nextra_early = 60", "timing_extra_early", [](auto& u) { return u.timing_extra_early; }, 60},
        {"[lorrisk_timing]\nextra_late = 0", "timing_extra_late", [](auto& u) { return u.timing_extra_late; }, 0},
        {"[controller]\nmultitap = false", "multitap", [](auto& u) { return u.multitap; }, 0},
        {"[controller]\nmultitap_analog = false", "multitap_analog", [](auto& u) { return u.multitap_analog; }, 0},
        {"[controller]\np4_device = 'pad2'", "pad_device4", [](auto& u) { return u.pad_device[3] == "pad2"; }, 1},
        {"[controller]\np5_analog = false", "pad_mode5", [](auto& u) { return u.pad_mode[4]; }, 2},
        {"[controller]\np1_mode = 'digital'", "pad_mode1", [](auto& u) { return u.pad_mode[0]; }, 2},
        {"[controller]\np2_mode = 'nonsense'", "pad_mode2", [](auto& u) { return u.pad_mode[1]; }, 1},
        {"[controller]\np3_deadzone = 32767", "pad_deadzone3", [](auto& u) { return u.pad_deadzone[2]; }, 32767},
    };
    // Other rows are accepted with a fallback and still flagged: fullscreen 5 and -1 become 0,
    // disc selected 0 becomes 1, and an unknown p2_mode becomes 1. The aspect ratio getter packs
    // two fields into one number, so 21:9 is 21 * 100 + 9 = 2109. Timing modes are stored in lower
    // case however they are written.
    for (const Case& c : cases) {
        const UserSettings u = load_text(c.toml);
        EXPECT_FALSE(u.parse_failed) << c.toml;
        EXPECT_EQ(set_flags(u), std::vector<std::string>{c.flag}) << c.toml;
        // Exact comparison of doubles works because the fractions in the table, 0.25 and 50.5,
        // have exact binary forms. A value such as 0.1 could fail if the field is narrower than
        // double.
        EXPECT_EQ(c.get(u), c.expect) << c.toml;
        EXPECT_TRUE(u.skipped.empty()) << c.toml << ": " << (u.skipped.empty() ? "" : u.skipped[0]);
    }
}

// These values are refused instead of clamped, and types are not converted: antialiasing takes no
// 1 for true, and frequency takes no 44100.0. Numbers that match a stored code are refused as
// well: internal_resolution = 1 fails although 'native' is stored as 1.
TEST(UserSettings, RefusedValuesLeaveTheFlagClear) {
    // Many rows sit one step past a value that KeysAcceptedStoredAndFlagged takes: supersampling
    // 33 against 32, window_width 7681 against 7680, extra_early 61 against 60, p3_deadzone 32768
    // against 32767. If a limit moves, change both tables. The nan row is needed because
    // comparisons with NaN are false, so a clamp made of comparisons alone could let it through.
    // The row "video = 1" puts a number where a table belongs.
    static const char* const cases[] = {
        "[video]\nrenderer = 'OpenGL'",        "[video]\nrenderer = 1",
        "[video]\nsupersampling = 0",          "[video]\nsupersampling = 33",
        "[video]\ninternal_resolution = 1",    "[video]\ninternal_resolution = '8641'",
        "[video]\ninternal_resolution = 720.0", "[video]\ndynamic_resolution_min = 'tiny'",
        "[video]\nwindow_width = 639",         "[video]\nwindow_width = 7681",
        "[video]\nantialiasing = 1",           "[video]\ntexture_filtering = 'Bilinear'",
        "[video]\nfmv_filter = 'xbr'",         "[video]\ncrt_filter = 'CRT'",
        "[video]\nscanline_strength = 'x'",    "[video]\nscanline_strength = nan",
        "[video]\nfov_scale = '2'",            "[video]\nfullscreen = 'yes'",
        "[video]\nfullscreen = 1.0",           "[video]\nvsync = 'On'",
        "[video]\nvsync = 1",                  "[video]\nframe_interpolation_fps = 60",
        "[video]\nframe_interpolation_fps = -120", "[video]\naspect_ratio = '5:4'",
        "[video]\naspect_ratio = 1.78",        "[video]\nrewind_depth = 1.5",
        "[audio]\nfrequency = 22050",          "[audio]\nfrequency = 44100.0",
        "[hotkeys]\nrewind_pad = -1",          "[hotkeys]\nfast_forward_pad = 2098152",
        "[netplay]\nplayer_name = ''",         "[netplay]\nlobby_url = 5",
        "[bios]\npath = ''",                   "[disc]\nselected = '2'",
        "[memcard]\nenable1 = 'no'",           "[localization]\nlanguage = ''",
        "[lorrisk_timing]\nmode = 'hard'",     "[lorrisk_timing]\nextra_early = 61",
        "[lorrisk_timing]\nextra_late = -1",   "[controller]\np1_device = ''",
        "[controller]\np2_analog = 1",         "[controller]\np3_deadzone = 32768",
        "[controller]\ndeadzone = -1",         "[controller]\np6_device = 'pad'",
        "video = 1\n[audio]\nx = 1",           "[controller]\np1_mode = 2",
    };
    for (const char* text : cases) {
        const UserSettings u = load_text(text);
        // The text is well-formed TOML, so a refused value must not be reported as a broken file.
        EXPECT_FALSE(u.parse_failed) << text;
        EXPECT_TRUE(set_flags(u).empty()) << text;
    }
}

// Each key the reader does not take is listed once, in reading order, with its value as the file
// writes it; keys it takes (clamped or snapped ones too) and keys it does not know are not.
TEST(UserSettings, SkippedKeysAreListedWithTheirValues) {
    // The skipped strings are compared whole: table in brackets, key, then value. Text is shown in
    // double quotes even if the file used single ones, so 'vulkan9' is listed as "vulkan9".
    struct Case {
        const char* toml;
        std::vector<std::string> skipped;
    };
    // Reading order is the loader's own, not the file's: in the second row crt_filter is written
    // before window_width but listed after it. In that row scanline_strength = 7 and rewind_depth
    // = 3 are missing from the list because they are clamped and therefore taken. An array is
    // named by its kind, not printed. p6_device is absent because it is an unknown key, there
    // being five players.
    const Case cases[] = {
        {"[video]\nrenderer = 'vulkan9'\ninternal_resolution = 'huge'\n",
         {"[video] renderer = \"vulkan9\"", "[video] internal_resolution = \"huge\""}},
        {"[video]\ncrt_filter = 'CRT'\nwindow_width = 639\nscanline_strength = 7\nrewind_depth = 3\n",
         {"[video] window_width = 639", "[video] crt_filter = \"CRT\""}},
        {"[video]\nfullscreen = 1.5\nantialiasing = 1\n", {"[video] antialiasing = 1", "[video] fullscreen = 1.5"}},
        {"[audio]\nfrequency = 22050\nspu_hq = [1]\n", {"[audio] frequency = 22050", "[audio] spu_hq = (an array)"}},
        {"[lorrisk_timing]\nmode = 'hard'\n[controller]\np1_mode = 2\np6_device = 'pad'\n",
         {"[lorrisk_timing] mode = \"hard\"", "[controller] p1_mode = 2"}},
        {"[video]\nrenderer = 'software'\nunknown_key = 'x'\n[other]\nrenderer = 'bad'\n", {}},
        {"[video]\nrenderer = 'software'\n[audio\n", {}},   // a file the reader refuses lists nothing
    };
    for (const Case& c : cases) EXPECT_EQ(load_text(c.toml).skipped, c.skipped) << c.toml;
}

// Neither a number in place of the [video] table nor a frequency of the wrong type may stop the
// loader from reading the keys that follow.
TEST(UserSettings, BadKeysDoNotSpoilTheirNeighbours) {
    const UserSettings u = load_text(
        "video = 1\n"
        "[audio]\nfrequency = 'fast'\nspu_hq = true\n"
        "[controller]\np2_analog = false\np2_mode = 'analog'\ndeadzone = 5000\np3_deadzone = 100\n");
    // The shared deadzone key raises its own flag and the deadzone flag of each player, so five
    // per-player flags appear although the file names just p3_deadzone. The refused frequency is
    // missing from the list.
    EXPECT_EQ(set_flags(u), (std::vector<std::string>{"spu_hq", "deadzone", "pad_deadzone1", "pad_mode2",
                                                      "pad_deadzone2", "pad_deadzone3", "pad_deadzone4",
                                                      "pad_deadzone5"}));
    // p2_analog = false on its own would leave 2, as the p5_analog row above shows; 'analog' then
    // overwrites it with 1.
    EXPECT_EQ(u.pad_mode[1], 1);  // p2_mode is read after p2_analog
    // The shared 5000 fills the five slots first and p3_deadzone then replaces the third with 100.
    // Applied the other way round, the player's own value would be lost.
    const int32_t expect[] = {5000, 5000, 100, 5000, 5000};
    for (int p = 0; p < kUserSettingsPlayers; ++p) EXPECT_EQ(u.pad_deadzone[p], expect[p]) << "player " << p + 1;
}
