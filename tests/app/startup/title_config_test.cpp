// The title configuration at start-up: where game.toml is looked for, what a loaded one prints
// and hands to the runtime, in which order, and how a bad one ends start-up.
#include "app/startup/title_config.h"

#include "app/frontend/frontend_frame.h"
#include "app/startup/runtime_settings.h"
#include "app/config_steps_testlib.h"
#include "render/gl/renderer_options.h"
#include "runtime/core/code_guard.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

TEST(TitleConfig, GameTomlIsLookedForOnlyUpToTheProjectRoot) {
    // scratch/proj (marker) / inst / bin (the executable's folder); scratch/loose/bin has no marker.
    ScratchDir dir;
    // The first tree has a marker file at its top and the second has none, which gives the search
    // one base inside a project and one outside any.
    const fs::path proj = dir.path / "proj", bin = proj / "inst" / "bin";
    const fs::path loose_bin = dir.path / "loose" / "bin";
    fs::create_directories(bin);
    fs::create_directories(loose_bin);
    fs::create_directories(dir.path / "cwd");
    // An empty file is enough, since its presence is what marks the project root.
    write_file(proj / "CMakeLists.txt", "");
    ScopedCwd cwd(dir.path / "cwd");
    // place is the folder the file is written to, base is the folder the search starts from, and
    // found says whether that search may reach it.
    struct Case { fs::path place; fs::path base; bool found; const char* why; };
    const Case cases[] = {
        {bin, bin, true, "beside the executable"},
        {proj / "inst", bin, true, "an ancestor below the root"},
        {proj, bin, true, "the project root itself"},
        {dir.path, bin, false, "above the project root"},
        {loose_bin, loose_bin, true, "beside an executable outside any project"},
        {dir.path / "loose", loose_bin, false, "above an executable outside any project"},
        {dir.path / "cwd", loose_bin, true, "the current folder"},
    };
    // A relative --game name follows the same bounds, whatever folder it names.
    for (const char* name : {"game.toml", "titles/my game.toml"}) {
        for (const Case& c : cases) {
            // The second name carries a folder of its own, titles, which has to exist under place
            // before the file can be written.
            fs::create_directories((c.place / name).parent_path());
            write_file(c.place / name, "");
            const fs::path got = resolve_game_config_from(name, c.base);
            // A search that finds nothing returns an empty path, not the name it was given.
            EXPECT_EQ(got, c.found ? c.place / name : fs::path()) << name << ": " << c.why;
            // Each case must leave no file behind. One left beside the executable would be found
            // by the next case with the same base, and "above the project root" could no longer
            // come out empty.
            fs::remove(c.place / name);
        }
    }
    EXPECT_EQ(resolve_game_config_from(dir.path / "missing.toml", bin), fs::path());   // absolute: no search
}

TEST(TitleConfig, LoadedTitlePrintsItsLinesAndSetsUpTheEngineInOrder) {
    ScratchDir dir;
    write_file(dir.path / "game.toml",
               game_toml("players = 3\ndisc = \"Disc One.bin\"\n", "[video]\nsupersampling = 3\ntexture_window_batching = true\n"));
    StepContext s(dir.path);
    const std::string path = (dir.path / "game.toml").string();
    s.ctx.game_arg = path.c_str();
    // Set up before the step so that the engine calls made during it are recorded; in_order below
    // then checks their sequence.
    SeamRecord seams;
    bool ok = false;
    // Turned off first, so that the 1 read after the step must come from the file.
    set_texture_window_batching(false);
    Output o = capture([&] { ok = title_config_step(s.ctx); });
    ASSERT_TRUE(ok) << o.err;
    EXPECT_EQ(get_texture_window_batching(), 1) << "game.toml asks for texture-window batching";
    EXPECT_EQ(o.out,
              "tanvelisk: idle_skip disabled\n"
              "tanvelisk: overlay_region_floor = 0x30000 (game text end), text_image_lo = 0x10000\n"
              "tanvelisk: loaded game config " + path + " (Fixture Title, FIX-00001)\n");
    EXPECT_EQ(game_title, "Fixture Title");
    EXPECT_EQ(s.ctx.game_id, "FIX-00001");
    // The file says players = 3, yet two ports come out active.
    EXPECT_EQ(s.ctx.active_ports, 2);
    EXPECT_EQ(s.ctx.entry_pc, 0x80010000u);
    // The relative disc name is joined to the folder that holds game.toml, and its space survives.
    EXPECT_EQ(s.ctx.default_disc_path, (dir.path / "Disc One.bin").string());
    EXPECT_EQ(runtime_settings.supersampling, 3);
    EXPECT_EQ(game_config_path, path);
    EXPECT_TRUE(seams.in_order({
        "idle_skip_set_enabled", "precise_slice_env_init",
        "overclock_set_suspend", "overclock_clear_guards", "overclock_set_guard_reader",
        "overclock_set_multiplier",
    })) << testing::PrintToString(seams.names);
}

TEST(TitleConfig, AFileThatCannotBeLoadedEndsStartUp) {
    ScratchDir dir;
    ScopedCwd cwd(dir.path);
    // The table header lacks its closing bracket, so the file exists and is found but cannot be
    // parsed.
    write_file(dir.path / "broken.toml", "[game\nname = 1\n");
    struct Case { const char* arg; std::string prefix; };
    // The two messages name the file differently: one that was found is reported by its full path,
    // one that was not by the name as typed.
    const Case cases[] = {
        {"broken.toml", "tanvelisk: failed to load --game " + (dir.path / "broken.toml").string() + ": TOML syntax error"},
        {"no_such_game.toml", "tanvelisk: failed to load --game no_such_game.toml: game config not found"},
    };
    for (const Case& c : cases) {
        StepContext s(dir.path);
        s.ctx.game_arg = c.arg;
        // Starts as true, so the false expected below has to come from the step.
        bool ok = true;
        Output o = capture([&] { ok = title_config_step(s.ctx); });
        EXPECT_FALSE(ok) << c.arg;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // error text begins with the prefix.
        EXPECT_EQ(o.err.rfind(c.prefix, 0), 0u) << o.err;
        EXPECT_EQ(o.out.find("loaded game config"), std::string::npos);
    }
}

// Without an override the floor is load address plus text size with the 0x80000000 base dropped:
// 0x80010000 + 0x20000 gives 0x30000. In the second row the end is 0x8000, not above 0x10000, so
// 0x98000 stands. A floor in game.toml replaces the text end (0x80050000 gives 0x50000), and so
// does a valid environment value (0x80040000 gives 0x40000). An empty or too low one changes
// nothing.
TEST(TitleConfig, OverlayRegionFloorFromTextEndGameTomlAndEnvironment) {
    struct Case { const char* load; const char* size; const char* runtime; const char* env; uint32_t floor, lo; };
    const Case cases[] = {
        {"0x80010000", "0x20000", "", nullptr, 0x30000, 0x10000},
        {"0x80000000", "0x8000", "", nullptr, 0x98000, 0x10000},       // text end at or below 0x10000
        {"0x80020000", "0x10000", "", nullptr, 0x30000, 0x20000},
        {"0x80020000", "0x10000", "overlay_region_floor = \"0x80050000\"\n", nullptr, 0x50000, 0x20000},
        {"0x80020000", "0x10000", "", "0xFFFF", 0x30000, 0x20000},      // too low: ignored
        {"0x80020000", "0x10000", "", "0x80040000", 0x40000, 0x20000},
        {"0x80020000", "0x10000", "", "", 0x30000, 0x20000},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        // Written out in full instead of through game_toml, because the load address and text size
        // vary by row. The entry point follows the load address.
        write_file(dir.path / "game.toml",
                   "[game]\nname = \"T\"\nid = \"T-1\"\nexe = \"main.exe\"\nload_address = \"" + std::string(c.load) +
                       "\"\nentry_pc = \"" + c.load + "\"\ntext_size = \"" + c.size +
                       "\"\nstack_base = \"0x801FFFF0\"\n[recompiler]\nseeds = \"s\"\n[runtime]\n" + c.runtime);
        ScopedEnv env("PSX_OVERLAY_REGION_FLOOR", c.env);
        StepContext s(dir.path);
        const std::string path = (dir.path / "game.toml").string();
        s.ctx.game_arg = path.c_str();
        // Both globals keep their values between rows, so each row starts from the same pair. The
        // second row expects exactly this pair back.
        overlay_region_floor = 0x98000;
        text_image_lo = 0x10000;
        bool ok = false;
        Output o = capture([&] { ok = title_config_step(s.ctx); });
        ASSERT_TRUE(ok) << o.err;
        EXPECT_EQ(overlay_region_floor, c.floor) << c.load << " " << c.size << " " << c.runtime << (c.env ? c.env : "");
        EXPECT_EQ(text_image_lo, c.lo) << c.load;
    }
    // Puts the starting pair back, so that tests running after this one do not see the last row's
    // addresses.
    overlay_region_floor = 0x98000;
    text_image_lo = 0x10000;
}

TEST(TitleConfig, RuntimeLinesForIdleSkipAndDeprecatedKeys) {
    struct Case { const char* env; const char* runtime; const char* line; };
    // For idle_skip the environment beats the file in both directions: "1" enables it with no key
    // present, and "yes" disables it although the file says true. With no variable the file
    // decides, and the printed line then lacks the override note.
    const Case cases[] = {
        {nullptr, "idle_skip = true\n", "tanvelisk: idle_skip enabled\n"},
        {"1", "", "tanvelisk: idle_skip enabled (environment override)\n"},
        {"yes", "idle_skip = true\n", "tanvelisk: idle_skip disabled (environment override)\n"},
        {nullptr, "turbo_loads = true\noffer_turbo_loads = false\n",
         "tanvelisk: game.toml [runtime] turbo_loads / offer_turbo_loads is DEPRECATED and ignored; load acceleration "
         "is off unless the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n"},
        {nullptr, "offer_turbo_loads = true\n", "tanvelisk: game.toml [runtime] offer_turbo_loads is DEPRECATED"},
        {nullptr, "turbo_audio_sink = true\n", "tanvelisk: turbo_audio_sink enabled (opt-in)\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir.path / "game.toml", game_toml("", std::string("[runtime]\n") + c.runtime));
        ScopedEnv env("PSX_IDLE_SKIP", c.env);
        StepContext s(dir.path);
        const std::string path = (dir.path / "game.toml").string();
        s.ctx.game_arg = path.c_str();
        Output o = capture([&] { EXPECT_TRUE(title_config_step(s.ctx)); });
        // A substring search, so a row may give just the start of a long line, as the
        // offer_turbo_loads row does.
        EXPECT_NE(o.out.find(c.line), std::string::npos) << c.runtime << "\n" << o.out;
    }
}

TEST(TitleConfig, DirectShortcutSelectsAChordOfOneButton) {
    // chord is a pointer to a member, so one table can check a different settings field in each
    // row.
    struct Case { const char* name; const char* button; bool ok; int32_t FrontendSettings::*chord; int32_t value; };
    // An accepted value is 1000 plus one bit for the button number: button 0 gives 1000 + 1 =
    // 1001, button 4 gives 1000 + 16 = 1016, and the touchpad, button 20, gives 1000 + (1 << 20).
    // Refused rows expect 1272, which is what rewind_pad holds when nothing has changed it.
    const Case cases[] = {
        {"rewind", "a", true, &FrontendSettings::rewind_pad, 1001},
        {"fast_forward", "back", true, &FrontendSettings::fast_forward_pad, 1016},
        {"save_state_menu", "TouchPad", true, &FrontendSettings::save_state_menu_pad, 1000 + (1 << 20)},
        {"fast_forward_toggle", "dpdown", true, &FrontendSettings::fast_forward_toggle_pad, 1000 + (1 << 12)},
        {"jump", "a", false, &FrontendSettings::rewind_pad, 1272},
        {"rewind", "south", false, &FrontendSettings::rewind_pad, 1272},   // an SDL3-only name
        {"rewind", "misc2", false, &FrontendSettings::rewind_pad, 1272},   // a button SDL2 lacks
        {"rewind", "", false, &FrontendSettings::rewind_pad, 1272},
    };
    for (const Case& c : cases) {
        // Resets the settings for each row. Otherwise the chord stored by the first row would
        // still be in rewind_pad when the refused rows expect its initial value.
        main_static_init();
        // Starts as the opposite of the expected result, so the call has to set it.
        bool ok = !c.ok;
        Output o = capture([&] { ok = direct_shortcut_apply(c.name, c.button); });
        EXPECT_EQ(ok, c.ok) << c.name << " " << c.button;
        EXPECT_EQ(frontend_settings.*c.chord, c.value) << c.name << " " << c.button;
        if (!c.ok) {
            EXPECT_EQ(o.err, std::string("tanvelisk: [controller] direct_shortcut '") + c.name + "' / button '" +
                                 c.button + "' not recognised; ignored\n");
        }
    }
    // Letter case does not matter, as "TouchPad" above and "touchpad" here both match, but a
    // trailing space does: "a " is unknown and gives -1.
    EXPECT_EQ(gamepad_button_from_string("touchpad"), 20);
    EXPECT_EQ(gamepad_button_from_string("a "), -1);
}

}  // namespace

namespace {

// Runs the step on a game.toml with the given [game] extras and later tables.
Output run_title(const ScratchDir& dir, StepContext& s, const std::string& rest, bool* ok) {
    write_file(dir.path / "game.toml", game_toml("", rest));
    // The context keeps just a pointer to these characters, and callers still hold the context
    // after this function returns, so a plain local would leave game_arg dangling. A later call
    // reassigns the string, so game_arg in an earlier context must not be read after that.
    static std::string path;
    path = (dir.path / "game.toml").string();
    s.ctx.game_arg = path.c_str();
    return capture([&] { *ok = title_config_step(s.ctx); });
}

TEST(TitleConfig, GuestCycleScaleLine) {
    // A null line means that no [timing] text may appear at all.
    struct Case { const char* timing; const char* env; const char* line; };
    // A usable environment value replaces the one in the file: 4 over 2 charges 1/4. "0" and "x"
    // are not usable, so the file's 3 stands. A scale of 1 prints nothing, just like no setting.
    const Case cases[] = {
        {"", nullptr, nullptr},
        {"guest_cycle_scale = 2\n", nullptr,
         "[timing] guest_cycle_scale 2 (instructions charge 1/2 of their guest cycles; VBlank/timers/CD/SPU/DMA "
         "unchanged)\n"},
        {"guest_cycle_scale = 2\nguest_cycle_scale_gated = true\n", "4",
         "[timing] guest_cycle_scale 4, mod gate (instructions charge 1/4 of their guest cycles; "
         "VBlank/timers/CD/SPU/DMA unchanged)\n"},
        {"guest_cycle_scale = 3\n", "0", "[timing] guest_cycle_scale 3 (instructions charge 1/3"},
        {"guest_cycle_scale = 3\n", "x", "[timing] guest_cycle_scale 3 (instructions charge 1/3"},
        {"", "1", nullptr},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ScopedEnv env("PSX_GUEST_CYCLE_SCALE", c.env);
        StepContext s(dir.path);
        SeamRecord seams;
        bool ok = false;
        Output o = run_title(dir, s, std::string("[timing]\n") + c.timing, &ok);
        ASSERT_TRUE(ok) << o.err;
        if (c.line) {
            EXPECT_NE(o.err.find(c.line), std::string::npos) << c.timing << o.err;
        }
        else EXPECT_EQ(o.err.find("[timing]"), std::string::npos) << o.err;
        // Checked for every row, including those that print nothing: the overclock set-up runs in
        // this order even when no scale is asked for.
        EXPECT_TRUE(seams.in_order({"overclock_set_suspend", "overclock_clear_guards", "overclock_set_guard_reader",
                                    "overclock_set_multiplier"}));
    }
}

TEST(TitleConfig, ControllerValuesAndTheOverlayCacheRecord) {
    ScratchDir dir;
    StepContext s(dir.path);
    bool ok = false;
    Output o = run_title(dir, s,
                         "[controller]\np1_mode = \"digital\"\np2_device = \"gamepad0\"\ndeadzone = 4000\n"
                         "lock_mode = true\nanti_deadzone = 100\n[runtime]\noverlay_cache = true\n",
                         &ok);
    ASSERT_TRUE(ok) << o.err;
    // "digital" arrives as 2. The file gives no mode for the second pad and no device for the
    // first, so the 1 and "keyboard" checked below are what those settings hold when left out.
    EXPECT_EQ(s.ctx.pad_mode[0], 2);
    EXPECT_EQ(s.ctx.pad_mode[1], 1);
    EXPECT_EQ(s.ctx.pad_device[0], "keyboard");
    EXPECT_EQ(s.ctx.pad_device[1], "gamepad0");
    EXPECT_EQ(s.ctx.global_deadzone, 4000);
    // The single deadzone key fills both fields. They differ when it is missing, as the second
    // half shows: -1 for the global one and 3277 for the fallback.
    EXPECT_EQ(s.ctx.fallback_deadzone, 4000);
    EXPECT_EQ(s.ctx.anti_deadzone, 100);
    EXPECT_TRUE(s.ctx.lock_mode);
    EXPECT_TRUE(overlay_cache_setup.filled);
    EXPECT_EQ(overlay_cache_setup.game_config_path, (dir.path / "game.toml").string());

    StepContext plain(dir.path);   // without overlay_cache the record stays empty
    // overlay_cache_setup is global and still filled from the first run, so this run has to empty
    // it and not merely leave it alone.
    o = run_title(dir, plain, "", &ok);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(overlay_cache_setup.filled);
    EXPECT_EQ(plain.ctx.global_deadzone, -1);
    EXPECT_EQ(plain.ctx.fallback_deadzone, 3277);
}

}  // namespace

namespace {

TEST(TitleConfig, DiscListAndThePerDiscGameIds) {
    ScratchDir dir;
    // Serials pair with discs by position. The second serial is empty, so that disc gets no entry
    // in the map.
    write_file(dir.path / "game.toml",
               game_toml("discs = [\"a/Disc One.cue\", \"b/disc two.bin\"]\ndisc_serials = [\"SLUS-1\", \"\"]\n"));
    StepContext s(dir.path);
    const std::string path = (dir.path / "game.toml").string();
    s.ctx.game_arg = path.c_str();
    // A leftover from an earlier title, which the step must drop; the size check below would
    // otherwise see two entries.
    disc_game_ids["STALE"] = "x";
    Output o = capture([&] { EXPECT_TRUE(title_config_step(s.ctx)); });
    ASSERT_EQ(s.ctx.disc_list.size(), 2u) << o.err;
    EXPECT_EQ(s.ctx.default_disc_path, (dir.path / "a/Disc One.cue").string());
    // The size is read before the subscript below, because operator[] on a map inserts a missing
    // key and would change the count.
    EXPECT_EQ(disc_game_ids.size(), 1u);
    // The key is the disc's file name without folder or extension, in upper case: "a/Disc One.cue"
    // becomes "DISC ONE".
    EXPECT_EQ(disc_game_ids["DISC ONE"], "SLUS-1");
}

}  // namespace
