/*
 * Feeds small TOML snippets through game_config_parse_defaults and checks the GameDefaults that
 * come out, or the exact error text when a value is refused. Most tests are tables of rows: load()
 * turns a snippet into a fresh struct, error_of() turns a refused snippet into its message, and a
 * loop compares each row with its expected result. Between them the tables fix the range limits,
 * the spellings accepted, the order in which competing keys override each other, and the split
 * between errors of value and errors of TOML type. Parsing works on text in memory, and the
 * project root is just a path that relative settings are joined to.
 */
#include "runtime/config/game_defaults.h"

#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>
#include "config_testlib.h"

namespace fs = std::filesystem;

namespace {

// Starts from a new struct on each call, so no row can inherit a value from the row before it.
// Exceptions from parsing pass straight through; callers that expect a refusal go through
// error_of() or EXPECT_THROW.
GameDefaults load(const std::string& text, const fs::path& root = "/proj") {
    GameDefaults d;
    game_config_parse_defaults(d, parse_toml_text(text), root);
    return d;
}

// Turns the outcome of a load into one comparable string. The parsed struct is dropped, since
// callers care about the message alone. Any std::exception is caught, so a match proves the
// wording but not the exception type.
std::string error_of(const std::string& text) {
    try {
        load(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    // The sentinel for a load that did not throw. It has to differ from every real message,
    // because OverlayPersistDirMustStayInsideTheProject compares against it to mean "accepted".
    return "<accepted>";
}

}  // namespace

TEST(GameDefaults, NoSectionsGivesTheBuiltInDefaults) {
    // Three fields are dirtied before parsing so the test can tell a reset from a value that was
    // merely left alone: "xx" must return to "en", the route list must be emptied and 9 must drop
    // to 1. The remaining fields are checked from their starting state.
    GameDefaults d;
    d.language = "xx";
    d.warm_cd_routes.push_back({1, {2}, 1, 3});
    d.guest_cycle_scale = 9;
    // The snippet has a [game] table but none of the sections that hold defaults, so each
    // expectation below is about an absent key, not an empty document.
    game_config_parse_defaults(d, parse_toml_text("[game]\nid = 'x'\n"), "/proj");
    EXPECT_EQ(d.language, "en");
    EXPECT_TRUE(d.warm_cd_routes.empty());
    EXPECT_EQ(d.guest_cycle_scale, 1u);
    EXPECT_TRUE(d.openbios && d.bios_hle && d.hle_scheduler && d.antialiasing && d.accurate_blending);
    EXPECT_TRUE(d.low_latency_input && d.offer_frame_interpolation && d.offer_skip_fmv && d.pgxp_position_fallback);
    EXPECT_TRUE(d.multitap && d.multitap_analog);
    // The has_ flags record that a key was given, separately from its value. Here multitap is true
    // while has_multitap is false, which lets a reader of the struct tell a built-in default from
    // a choice made in the file.
    EXPECT_FALSE(d.has_multitap || d.has_multitap_analog || d.has_pad_mode || d.has_timing_section);
    EXPECT_EQ(d.renderer, 1u);
    EXPECT_EQ(d.dithering, 1u);
    // Signed on purpose: AcceptedValues shows 'adaptive' stored as -1, 'immediate' as 0, 'vsync'
    // as 1 and 'vrr' as 2.
    EXPECT_EQ(d.vsync, 1);
    // Held in thousandths, so 1000 means a factor of 1.0 and the upper limit of 4.0 is stored as
    // 4000.
    EXPECT_EQ(d.supersample, 1000u);
    EXPECT_EQ(d.aspect_ratio_num, 4u);
    EXPECT_EQ(d.aspect_ratio_den, 3u);
    EXPECT_EQ(d.buffer_ms, 180u);
    // Pad modes are numbers: 1 is analog and 2 is digital, as PadModeFromText shows.
    EXPECT_EQ(d.p1_mode, 1u);
    EXPECT_EQ(d.p2_mode, 1u);
    EXPECT_EQ(d.timing_mode, "stock");
    EXPECT_EQ(d.depth24_trailing_margin, 8u);
    EXPECT_EQ(d.dynamic_resolution_min, 720);
    EXPECT_EQ(d.resolution_reference_lines, 240u);
    EXPECT_EQ(d.pgxp_tolerance, 0.5);
    EXPECT_EQ(d.pgxp_depth_threshold, 4096.0);
    EXPECT_EQ(d.scanline_strength, 0.5);
    EXPECT_EQ(d.fmv_skip_no_xa_hold, 4u);
    EXPECT_EQ(d.anisotropic_filtering, 1u);
    EXPECT_EQ(d.multitap_port, 1u);
}

// Three keys can set the language. [runtime] language beats [localization] default, which in turn
// beats [localization] language, so 'de' wins in the first load and 'fr' in the second.
TEST(GameDefaults, LanguageKeysInReadingOrder) {
    EXPECT_EQ(load("[localization]\ndefault = 'fr'\n[runtime]\nlanguage = 'de'\n").language, "de");
    EXPECT_EQ(load("[localization]\nlanguage = 'it'\ndefault = 'fr'\n").language, "fr");
    // Four entries go in and two survive: the one with an empty code and the one with no code are
    // skipped without an error. An entry without a label takes its code as the label, hence "fr"
    // twice.
    const GameDefaults d = load(
        "[localization]\nlanguages = [{code = 'en', label = 'English'}, {code = 'fr'}, {code = ''}, {label = 'x'}]\n");
    // ASSERT rather than EXPECT, because the lines below index the vector and would read past its
    // end if entries were missing.
    ASSERT_EQ(d.languages.size(), 2u);
    EXPECT_EQ(d.languages[0].label, "English");
    EXPECT_EQ(d.languages[1].code, "fr");
    EXPECT_EQ(d.languages[1].label, "fr");
    // A value that is not an array is ignored and leaves the list empty, whereas an array holding
    // something other than a table, as in the next line, ends the load.
    EXPECT_TRUE(load("[localization]\nlanguages = 'en'\n").languages.empty());
    EXPECT_THROW(load("[localization]\nlanguages = [1]\n"), toml::type_error);
}

// Limits are tested from the inside here; RejectedValuesWithTheirMessages holds many of the
// neighbouring values just outside. When a range changes, both tables need the new edge.
TEST(GameDefaults, AcceptedValues) {
    using Get = std::function<double(const GameDefaults&)>;
    // One getter type serves fields of different types by widening them to double, which holds any
    // 32-bit integer exactly, so comparing with EXPECT_EQ loses nothing. Some getters pack two
    // facts into one number: has * 10 + value gives 10 for "given as false" and 11 for "given as
    // true". Others return -1 when the has_ flag is unset, so a missing flag fails the row even if
    // the value is right.
    struct Case { const char* toml; Get get; double expect; };
    // Supersample is scaled by 1000 and rounded: 1.0004 gives 1000.4 and becomes 1000, 1.0006
    // gives 1000.6 and becomes 1001. Scanline strength is clamped, so 3 becomes 1.0 and -1 becomes
    // 0.0, while nan falls back to the default 0.5; bloom, by contrast, refuses such values. For
    // internal_resolution, 'native' is stored as 1 and 2 is taken as a line count. An empty
    // overlay_autocompile_cmd or p2_device counts as not given, but debug_port = 0 counts as
    // given. A shortcut button without a shortcut is accepted and dropped.
    const Case cases[] = {
        {"[runtime]\ndebug_port = 65535", [](auto& d) { return d.has_debug_port ? d.debug_port : -1.0; }, 65535},
        {"[runtime]\ndebug_port = 0", [](auto& d) { return d.has_debug_port ? d.debug_port : -1.0; }, 0},
        {"[runtime]\ninstant_max_per_frame = 4096", [](auto& d) { return d.has_instant_max_per_frame ? d.instant_max_per_frame : -1.0; }, 4096},
        {"[runtime]\nfast_boot = true\nopenbios = false", [](auto& d) { return d.fast_boot * 10 + d.openbios; }, 10},
        {"[runtime]\nturbo_loads = false", [](auto& d) { return d.has_turbo_loads * 10 + d.turbo_loads; }, 10},
        {"[runtime]\noffer_turbo_loads = true", [](auto& d) { return d.has_offer_turbo_loads * 10 + d.offer_turbo_loads; }, 11},
        {"[runtime]\noverlay_autocompile_cmd = ''", [](auto& d) { return d.has_overlay_autocompile_cmd; }, 0},
        {"[runtime]\noverlay_autocompile_cmd_tcc = 'tcc'", [](auto& d) { return d.has_overlay_autocompile_cmd_tcc; }, 1},
        {"[runtime]\noverlay_region_floor = 0x80010000", [](auto& d) { return d.overlay_region_floor; }, 0x80010000},
        {"[runtime]\noverlay_region_floor = '80010000'", [](auto& d) { return d.overlay_region_floor; }, 0x80010000},
        {"[runtime]\noverlay_region_floor = 0xA07FFFFF", [](auto& d) { return d.overlay_region_floor; }, 0xA07FFFFF},
        {"[lorrisk_timing]\nmode = 'Swing'", [](auto& d) { return d.timing_mode == "swing" && d.has_timing_section; }, 1},
        {"[lorrisk_timing]\nextra_early = 60\nextra_late = 0", [](auto& d) { return d.timing_extra_early; }, 60},
        {"[timing]\nguest_cycle_scale = 64", [](auto& d) { return d.guest_cycle_scale; }, 64},
        {"[video]\nsupersampling = 32", [](auto& d) { return d.supersampling; }, 32},
        {"[video]\ndepth24_trailing_margin = 0", [](auto& d) { return d.depth24_trailing_margin; }, 0},
        {"[video]\ninternal_resolution = 8640", [](auto& d) { return d.internal_resolution; }, 8640},
        {"[video]\ninternal_resolution = 2", [](auto& d) { return d.internal_resolution; }, 2},
        {"[video]\ninternal_resolution = 'native'", [](auto& d) { return d.internal_resolution; }, 1},
        {"[video]\ninternal_resolution = '4K'", [](auto& d) { return d.internal_resolution; }, 2160},
        {"[video]\ndynamic_resolution_min = 'display'", [](auto& d) { return d.dynamic_resolution_min; }, -1},
        {"[video]\nresolution_reference_lines = 120", [](auto& d) { return d.resolution_reference_lines; }, 120},
        {"[video]\nwindow_width = 7680", [](auto& d) { return d.window_width; }, 7680},
        {"[video]\nantialiasing_mode = 'fxaa_hq'", [](auto& d) { return d.antialiasing_mode; }, 2},
        {"[video]\nbloom = 2", [](auto& d) { return d.bloom; }, 2.0},
        {"[video]\nbloom = 0.5", [](auto& d) { return d.bloom; }, 0.5},
        {"[video]\nsupersample = 2", [](auto& d) { return d.supersample; }, 2000},
        {"[video]\nsupersample = 1.0004", [](auto& d) { return d.supersample; }, 1000},
        {"[video]\nsupersample = 1.0006", [](auto& d) { return d.supersample; }, 1001},
        {"[video]\nsupersample = 4.0", [](auto& d) { return d.supersample; }, 4000},
        {"[video]\ntexture_filtering = 'xbr'", [](auto& d) { return d.texture_filtering; }, 3},
        {"[video]\nfmv_filter = 'bicubic'", [](auto& d) { return d.fmv_filter; }, 3},
        {"[video]\nrenderer = 'software'", [](auto& d) { return d.renderer; }, 0},
        {"[video]\noffer_vulkan = true", [](auto& d) { return d.offer_vulkan; }, 1},
        {"[video]\npgxp_tolerance = 2", [](auto& d) { return d.has_pgxp_tolerance ? d.pgxp_tolerance : -1; }, 2.0},
        {"[video]\npgxp_position_fallback = false", [](auto& d) { return d.has_pgxp_position_fallback * 10 + d.pgxp_position_fallback; }, 10},
        {"[video]\ntexture_lod = 'mipmap'", [](auto& d) { return d.texture_lod; }, 1},
        {"[video]\nanisotropic_filtering = 16", [](auto& d) { return d.anisotropic_filtering; }, 16},
        {"[video]\nanisotropic_filtering = 4294967300", [](auto& d) { return d.anisotropic_filtering; }, 4},  // low 32 bits
        {"[video]\ndithering = 'scaled'", [](auto& d) { return d.dithering; }, 1},
        {"[video]\ndithering = 'fine'", [](auto& d) { return d.dithering; }, 2},
        {"[video]\npgxp_depth_threshold = 100", [](auto& d) { return d.pgxp_depth_threshold; }, 100},
        {"[video]\npgxp_seam = 'wide'", [](auto& d) { return d.pgxp_seam; }, 2},
        {"[video]\ncrt_filter = 'trinitron'", [](auto& d) { return d.crt_filter; }, 3},
        {"[video]\nscanline_strength = 3", [](auto& d) { return d.scanline_strength; }, 1.0},
        {"[video]\nscanline_strength = -1", [](auto& d) { return d.scanline_strength; }, 0.0},
        {"[video]\nscanline_strength = nan", [](auto& d) { return d.scanline_strength; }, 0.5},
        {"[video]\nfmv_skip_total_table = 0x80012345", [](auto& d) { return d.fmv_skip_total_table; }, 0x80012345},
        {"[video]\nfmv_skip_end_total = -1", [](auto& d) { return d.fmv_skip_end_total; }, 0xFFFFFFFF},
        {"[video]\nfmv_skip_no_xa_hold = 3600", [](auto& d) { return d.fmv_skip_no_xa_hold; }, 3600},
        {"[video]\nframe_generation_method = 'reprojection'", [](auto& d) { return d.frame_generation_method; }, 1},
        {"[video]\nvsync = 'vsync'", [](auto& d) { return d.vsync; }, 1},
        {"[video]\nvsync = 'adaptive'", [](auto& d) { return d.vsync; }, -1},
        {"[video]\nvsync = 'immediate'", [](auto& d) { return d.vsync; }, 0},
        {"[video]\nvsync = 'vrr'", [](auto& d) { return d.vsync; }, 2},
        {"[video]\nframe_interpolation_fps = 0", [](auto& d) { return d.frame_interpolation_fps; }, 0},
        {"[video]\nframe_interpolation_fps = 90", [](auto& d) { return d.frame_interpolation_fps; }, 90},
        {"[video]\naspect_ratio = '16:9'", [](auto& d) { return d.aspect_ratio_num * 100 + d.aspect_ratio_den; }, 1609},
        {"[audio]\nbuffer_ms = 30\nspu_hq = true", [](auto& d) { return d.buffer_ms + d.spu_hq; }, 31},
        {"[controller]\ndeadzone = 32767", [](auto& d) { return d.has_deadzone ? d.deadzone : -1.0; }, 32767},
        {"[controller]\nanti_deadzone = 0", [](auto& d) { return d.has_anti_deadzone ? d.anti_deadzone : -1.0; }, 0},
        {"[controller]\nmultitap_port = 2", [](auto& d) { return d.has_multitap_port ? d.multitap_port : -1.0; }, 2},
        {"[controller]\nmultitap = false", [](auto& d) { return d.has_multitap * 10 + d.multitap; }, 10},
        {"[controller]\np1_device = 'pad0'\np2_device = ''", [](auto& d) { return d.has_p1_device * 10 + d.has_p2_device; }, 10},
        {"[controller]\ndirect_shortcut_button = 'l3'", [](auto& d) { return d.direct_shortcut_button.empty(); }, 1},
    };
    for (const Case& c : cases) {
        // The try sits inside the loop so that a row that throws is reported with its snippet and
        // the rows after it still run.
        try {
            EXPECT_EQ(c.get(load(c.toml)), c.expect) << c.toml;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.toml << " threw " << e.what();
        }
    }
}

// Messages are compared in full, so rewording one in the parser means changing its row here. They
// also show which text is case-folded first: controller = 'Analog' is reported as 'analog', while
// renderer = 'OpenGL' is refused and echoed as written.
TEST(GameDefaults, RejectedValuesWithTheirMessages) {
    struct Case { const char* toml; const char* message; };
    // Supersample is range-checked before rounding: 4.0001 would round to an allowed 4000, yet it
    // is refused. The region floor is checked on its physical part, so 0xA07FFFFF passes in
    // AcceptedValues while 0x800000 fails here; a bad floor is printed as eight hex digits if it
    // fits 32 bits and in decimal otherwise, as with 4294967296 and -1. internal_resolution = 1 is
    // refused although 'native' is stored as 1, and 720.0 gets the same message because a float is
    // not a line count.
    static const Case cases[] = {
        {"[runtime]\ndebug_port = -1", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ndebug_port = 65536", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ncontroller = 'Analog'", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"[runtime]\ninstant_max_per_frame = 0", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\ninstant_max_per_frame = 4097", "[runtime] instant_max_per_frame out of range (1..4096): 4097"},
        {"[runtime]\noverlay_region_floor = 0xFFFF",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): 0x0000FFFF"},
        {"[runtime]\noverlay_region_floor = 0x800000",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): 0x00800000"},
        {"[runtime]\noverlay_region_floor = 4294967296",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): 4294967296"},
        {"[runtime]\noverlay_region_floor = -1",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): -1"},
        {"[runtime]\noverlay_region_floor = 'zz'",
         "config field 'runtime.overlay_region_floor': expected hex string, got 'zz' (stoul: no conversion)"},
        {"[runtime]\noverlay_native_block = ['80010000', 'main']",
         "config field 'runtime.overlay_native_block': expected hex string, got 'main' (stoul: no conversion)"},
        {"[lorrisk_timing]\nextra_late = 61", "[lorrisk_timing] extra_late out of range (0..60): 61"},
        {"[lorrisk_timing]\nextra_early = -1", "[lorrisk_timing] extra_early out of range (0..60): -1"},
        {"[timing]\nguest_cycle_scale = 0", "[timing] guest_cycle_scale must be 1..64"},
        {"[timing]\nguest_cycle_scale = 65", "[timing] guest_cycle_scale must be 1..64"},
        {"[video]\nsupersampling = 33", "[video] supersampling out of range (1..32): 33"},
        {"[video]\ndepth24_trailing_margin = 65", "[video] depth24_trailing_margin out of range (0..64): 65"},
        {"[video]\ninternal_resolution = 1",
         "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"},
        {"[video]\ninternal_resolution = -1",
         "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"},
        {"[video]\ninternal_resolution = 8641",
         "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"},
        {"[video]\ninternal_resolution = 720.0",
         "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"},
        {"[video]\ndynamic_resolution_min = 'huge'",
         "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"},
        {"[video]\nresolution_reference_lines = 119", "[video] resolution_reference_lines out of range (120..1024): 119"},
        {"[video]\nwindow_width = 639", "[video] window_width out of range (640..7680): 639"},
        {"[video]\nantialiasing_mode = 'FXAA'", "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"},
        {"[video]\nbloom = 2.5", "[video] bloom out of range (0.0..2.0): 2.5"},
        {"[video]\nbloom = -1", "[video] bloom out of range (0.0..2.0): -1"},
        {"[video]\nbloom = nan", "[video] bloom out of range (0.0..2.0): nan"},
        {"[video]\nsupersample = 4.0001", "[video] supersample out of range (1.0..4.0): 4.0001"},
        {"[video]\nsupersample = 0.999", "[video] supersample out of range (1.0..4.0): 0.999"},
        {"[video]\nsupersample = inf", "[video] supersample out of range (1.0..4.0): inf"},
        {"[video]\ntexture_filtering = 'linear'", "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": linear"},
        {"[video]\nfmv_filter = 'xbr'", "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": xbr"},
        {"[video]\nrenderer = 'OpenGL'", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
        {"[video]\ntexture_lod = 'on'", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
        {"[video]\nanisotropic_filtering = 0", "[video] anisotropic_filtering must be 1..16: 0"},
        {"[video]\nanisotropic_filtering = 17", "[video] anisotropic_filtering must be 1..16: 17"},
        {"[video]\ndithering = 'dither'", "[video] dithering must be \"on\", \"fine\" or \"off\": dither"},
        {"[video]\npgxp_seam = 'narrow'", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
        {"[video]\ncrt_filter = 'lcd'", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": lcd"},
        {"[video]\nfmv_skip_no_xa_hold = 3", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nfmv_skip_no_xa_hold = 3601", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nframe_generation_method = 'warp'", "[video] frame_generation_method must be \"redraw\"|\"reprojection\": warp"},
        {"[video]\nvsync = 'Adaptive'", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": Adaptive"},
        {"[video]\nframe_interpolation_fps = 89", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nframe_interpolation_fps = -5", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\naspect_ratio = '5:4'",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 5:4"},
        {"[audio]\nbuffer_ms = 501", "[audio] buffer_ms out of range (30..500): 501"},
        {"[controller]\ndeadzone = 32768", "[controller] deadzone out of range (0..32767): 32768"},
        {"[controller]\nanti_deadzone = -1", "[controller] anti_deadzone out of range (0..32767): -1"},
        {"[controller]\nmultitap_port = 3", "[controller] multitap_port must be 1 or 2, got 3"},
        {"[controller]\nmultitap_port = 0", "[controller] multitap_port must be 1 or 2, got 0"},
        {"[controller]\ndirect_shortcut = 'rewind'", "[controller] direct_shortcut needs direct_shortcut_button"},
        {"[controller]\ndirect_shortcut = ''\ndirect_shortcut_button = 'l3'",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got ''"},
        {"[controller]\np1_mode = 'HYBRID'",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. "
         "Use \"analog\" or \"digital\" here."},
        // The first rejected value in reading order is the one reported.
        {"[video]\nwindow_width = 1\n[runtime]\ndebug_port = -2", "[runtime] debug_port out of range (0..65535): -2"},
        {"[controller]\ndeadzone = -1\n[audio]\nbuffer_ms = 1", "[audio] buffer_ms out of range (30..500): 1"},
    };
    // A snippet that is wrongly accepted shows up as "<accepted>" in the failure output. In the
    // two rows with two bad values, the section written second is the one reported, which shows
    // that the parser's order of sections decides and not the order in the text.
    for (const Case& c : cases) EXPECT_EQ(error_of(c.toml), c.message) << c.toml;
}

// A value of the wrong TOML type raises toml::type_error instead of a range message. There is no
// conversion from 1 to true or from 2.0 to 2, though an integer is accepted for a float key, as
// pgxp_tolerance = 2 shows in AcceptedValues. The same holds for sections: video = 1 and
// [[runtime]] are not plain tables. Elements of overlay_native_block must be hex strings, even
// though overlay_region_floor also takes an integer.
TEST(GameDefaults, WrongTomlTypesEndTheLoad) {
    static const char* const cases[] = {
        "[runtime]\nfast_boot = 1",          "[runtime]\nwindow_title = 3",   "[runtime]\ndebug_port = '1'",
        "[video]\nsupersampling = 2.0",      "[video]\npgxp_tolerance = 'x'", "[video]\naspect_ratio = 1.7",
        "[controller]\np1_analog = 'yes'",   "[runtime]\noverlay_region_floor = 1.5",
        "[runtime]\noverlay_native_block = [0x80010000]", "video = 1", "[[runtime]]\nx = 1",
        "[lorrisk_timing]\nextra_early = 1.0",
    };
    for (const char* text : cases) EXPECT_THROW(load(text), toml::type_error) << text;
}

// A relative path is joined to the root and an absolute one is kept as it is.
TEST(GameDefaults, PathsResolveAgainstTheProjectRoot) {
    GameDefaults d = load("[runtime]\nmemcard_dir = 'cards'\n[video]\npost_shader = 'fx/crt.pfx'\n", "/proj");
    EXPECT_TRUE(d.has_memcard_dir);
    EXPECT_EQ(d.memcard_dir, fs::path("/proj/cards"));
    EXPECT_EQ(d.post_shader, fs::path("/proj/fx/crt.pfx"));
    // An empty post_shader has to stay empty. Joining it to the root would give a non-empty path
    // to the project directory, and a test for "no shader" by empty() would then fail.
    d = load("[runtime]\nmemcard_dir = '/abs/cards'\n[video]\npost_shader = ''\n", "/proj");
    EXPECT_EQ(d.memcard_dir, fs::path("/abs/cards"));
    EXPECT_TRUE(d.post_shader.empty());
}

// The rule is applied to the text of the path: "cache/../x" is refused although it would resolve
// to a place inside the project.
TEST(GameDefaults, OverlayPersistDirMustStayInsideTheProject) {
    struct Case { const char* value; const char* message; };
    // A null message marks a value that must be accepted. Just a whole ".." component counts as
    // leaving the project, so "..." and "a..b" pass. Backslashes count as separators too, so
    // a\..\b is refused. "C:cache" is refused as a drive prefix, but "1:x" passes because a digit
    // is not a drive letter; "/:x" fails on its leading slash.
    static const Case cases[] = {
        {"cache/captures", nullptr}, {"...", nullptr}, {"a..b", nullptr}, {"", nullptr}, {"1:x", nullptr},
        {"cache/../x", "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"..", "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"a\\\\..\\\\b", "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"C:cache", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"/cache", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"\\\\server\\\\x", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"/:x", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"a\\u0000b", "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("[runtime]\noverlay_capture_persist_dir = \"") + c.value + "\"\n";
        EXPECT_EQ(error_of(text), c.message ? c.message : "<accepted>") << c.value;
    }
}

TEST(GameDefaults, RuntimeListsAndFlags) {
    // An empty window_title still sets its flag, unlike the empty command and device strings in
    // AcceptedValues. Block addresses are read as hex with or without the 0x prefix.
    const GameDefaults d = load(
        "[runtime]\ncontroller = 'DualShock'\ndisc_speed = '4x'\nwindow_title = ''\n"
        "overlay_native_block = ['0x80010000', 'A0020000']\n");
    EXPECT_EQ(d.controller, "dualshock");
    EXPECT_TRUE(d.has_controller && d.has_disc_speed && d.has_window_title);
    ASSERT_EQ(d.overlay_native_block.size(), 2u);
    EXPECT_EQ(d.overlay_native_block[1], 0xA0020000u);
}

// Shows how the shared defaults and the per-pad keys combine. A default_ key sets both pads, and
// p1_mode or p2_mode then overrides its own pad: default_analog = false gives 2 and 2, and adding
// p1_mode = 'analog' turns that into 1 and 2. An unknown mode such as 'xyz' is not an error and
// leaves the pad at 1. In the last row default_mode overwrites the 2 that p1_analog = false had
// set.
TEST(GameDefaults, ControllerModes) {
    struct Case { const char* toml; uint32_t p1, p2; };
    static const Case cases[] = {
        {"default_analog = false\np1_mode = 'analog'", 1, 2},
        {"default_analog = false", 2, 2},
        {"p1_mode = 'Digital'", 2, 1},
        {"p1_mode = 'xyz'\np2_analog = false", 1, 2},
        {"default_mode = 'digital'\np2_mode = 'analog'", 2, 1},
        {"p1_analog = false\ndefault_mode = 'analog'", 1, 1},  // default_mode is read after p1_analog
    };
    for (const Case& c : cases) {
        const GameDefaults d = load(std::string("[controller]\n") + c.toml);
        // The flag must be set even when just one pad or just a shared default is named, since it
        // covers both pads together.
        EXPECT_TRUE(d.has_pad_mode) << c.toml;
        EXPECT_EQ(d.p1_mode, c.p1) << c.toml;
        EXPECT_EQ(d.p2_mode, c.p2) << c.toml;
    }
    // With both keys present the pair is kept; RejectedValuesWithTheirMessages covers a shortcut
    // without its button.
    const GameDefaults d = load("[controller]\ndirect_shortcut = 'fast_forward_toggle'\ndirect_shortcut_button = 'l3'\n");
    EXPECT_EQ(d.direct_shortcut, "fast_forward_toggle");
    EXPECT_EQ(d.direct_shortcut_button, "l3");
}

// The second argument is the fallback for unknown text and is returned unchecked, as the 5 shows.
// In the first two calls it differs from the expected result, so a pass proves the text was
// recognised whatever its case.
TEST(GameDefaults, PadModeFromText) {
    EXPECT_EQ(pad_mode_from_text("DIGITAL", 1), 2);
    EXPECT_EQ(pad_mode_from_text("Analog", 2), 1);
    EXPECT_EQ(pad_mode_from_text("dualshock", 5), 5);
    // "hybrid" is singled out: it throws instead of taking the fallback, so a file that asks for
    // it does not quietly get another mode.
    EXPECT_THROW(pad_mode_from_text("Hybrid", 1), std::runtime_error);
}
