// The player's settings at start-up: which keys override the title, the values refused or
// replaced, the legacy values mods own, the environment overrides, a broken file, the memory
// card folder of the command line.
#include "app/startup/player_settings.h"

#include "app/startup/command_line.h"
#include "app/frontend/frontend_frame.h"
#include "app/startup/runtime_settings.h"
#include "app/config_steps_testlib.h"

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;

namespace {

struct PlayerRun {
    ScratchDir dir;
    StepContext s{dir.path};
    Output o;
    bool ok = false;
    // Writes settings.toml (when text is given) and runs the step.
    void run(const char* text) {
        if (text) write_file(dir.path / "settings.toml", text);
        headless = true;   // no message box
        o = capture([&] { ok = player_settings_apply(s.ctx, dir.path / "settings.toml"); });
    }
};

TEST(PlayerSettings, OnlyKeysPresentOverrideTheTitle) {
    using Get = std::function<double()>;
    RuntimeSettings& r = runtime_settings;
    struct Case { const char* text; Get get; std::function<void()> title; double title_value, player_value; };
    const Case cases[] = {
        {"[video]\nrenderer = \"software\"\n", [&] { return r.renderer; }, [&] { r.renderer = 1; }, 1, 0},
        {"[video]\nsupersampling = 6\n", [&] { return r.supersampling; }, [&] { r.supersampling = 3; }, 3, 6},
        {"[video]\ninternal_resolution = \"1440p\"\n", [&] { return r.internal_resolution; },
         [&] { r.internal_resolution = 1080; }, 1080, 1440},
        {"[video]\ndynamic_resolution = true\n", [&] { return r.dynamic_resolution; },
         [&] { r.dynamic_resolution = false; }, 0, 1},
        {"[video]\nwindow_width = 1920\n", [&] { return r.window_width; }, [&] { r.window_width = 1280; }, 1280, 1920},
        {"[video]\nantialiasing = false\n", [&] { return r.antialiasing; }, [&] { r.antialiasing = true; }, 1, 0},
        {"[video]\ntexture_filtering = \"bilinear\"\n", [&] { return r.texture_filtering; },
         [&] { r.texture_filtering = 0; }, 0, 1},
        {"[video]\ngeometry_correction = true\n", [&] { return r.geometry_correction; },
         [&] { r.geometry_correction = false; }, 0, 1},
        {"[video]\ncrt_filter = \"composite\"\n", [&] { return r.crt_filter; }, [&] { r.crt_filter = 1; }, 1, 2},
        {"[video]\nscanline_strength = 0.25\n", [&] { return r.scanline_strength; },
         [&] { r.scanline_strength = 0.5; }, 0.5, 0.25},
        {"[video]\nfov_scale = 1.5\n", [&] { return r.fov_scale; }, [&] { r.fov_scale = 2.0; }, 2.0, 1.5},
        {"[video]\nfullscreen = 2\n", [&] { return r.fullscreen; }, [&] { r.fullscreen = 0; }, 0, 2},
        {"[video]\nvsync = \"off\"\n", [&] { return r.vsync; }, [&] { r.vsync = 1; }, 1, 0},
        {"[video]\nrender_thread = true\n", [&] { return r.render_thread; }, [&] { r.render_thread = false; }, 0, 1},
        {"[audio]\nfrequency = 48000\n", [&] { return r.frequency; }, [&] { r.frequency = 44100; }, 44100, 48000},
        {"[audio]\nspu_hq = true\n", [&] { return r.spu_hq; }, [&] { r.spu_hq = false; }, 0, 1},
    };
    for (const Case& c : cases) {
        for (bool present : {false, true}) {
            PlayerRun p;
            c.title();
            p.run(present ? c.text : "[video]\n");
            ASSERT_TRUE(p.ok);
            EXPECT_EQ(c.get(), present ? c.player_value : c.title_value) << c.text << (present ? "" : " (absent)");
        }
    }
}

TEST(PlayerSettings, SupersamplingDropsTheTitlesInternalResolution) {
    PlayerRun p;
    runtime_settings.internal_resolution = 1080;
    p.run("[video]\nsupersampling = 2\n");
    EXPECT_EQ(runtime_settings.internal_resolution, 0);
    EXPECT_EQ(runtime_settings.supersampling, 2);
}

TEST(PlayerSettings, PadChordsOutsideTheirRangesTakeTheDefault) {
    struct Case { int32_t value, fallback, expect; };
    const Case cases[] = {{50, 1272, 1272}, {-3, 0, 0},      {0, 2040, 0},       {1, 1272, 1},
                          {26, 1272, 26},   {27, 1272, 1272}, {99, 1528, 1528},   {100, 1272, 100},
                          {111, 1272, 111}, {112, 2040, 2040}, {1000, 1272, 1272}, {1001, 0, 1001}};
    for (const Case& c : cases) EXPECT_EQ(pad_chord_or_default(c.value, c.fallback), c.expect) << c.value;

    PlayerRun p;
    p.run("[hotkeys]\nrewind_pad = 50\nsave_state_menu_pad = 0\nfast_forward_pad = 1100\nfast_forward_toggle_pad = -3\n");
    EXPECT_EQ(frontend_settings.rewind_pad, 1272);
    EXPECT_EQ(frontend_settings.save_state_menu_pad, 0);
    EXPECT_EQ(frontend_settings.fast_forward_pad, 1100);
    EXPECT_EQ(frontend_settings.fast_forward_toggle_pad, 0);
}

TEST(PlayerSettings, FieldOfViewScaleFromTheFileAndTheEnvironment) {
    struct Case { const char* file; const char* env; double expect; const char* err; };
    const Case cases[] = {
        {"0", nullptr, 1.0, "tanvelisk: settings.toml [video] fov_scale 0 ignored (must be > 0 and <= 8)\n"},
        {"9", nullptr, 1.0, "tanvelisk: settings.toml [video] fov_scale 9 ignored (must be > 0 and <= 8)\n"},
        {"8", nullptr, 8.0, ""},
        {"1.25", "2.5 ", 2.5, ""},
        {"1.25", "2.5a", 1.25, "tanvelisk: PSX_GTE_FOV_SCALE=\"2.5a\" ignored (must be a number > 0 and <= 8)\n"},
        {"1.25", "0", 1.25, "tanvelisk: PSX_GTE_FOV_SCALE=\"0\" ignored (must be a number > 0 and <= 8)\n"},
        {"1.25", "1e999", 1.25, "tanvelisk: PSX_GTE_FOV_SCALE=\"1e999\" ignored (must be a number > 0 and <= 8)\n"},
    };
    for (const Case& c : cases) {
        ScopedEnv env("PSX_GTE_FOV_SCALE", c.env);
        PlayerRun p;
        p.run((std::string("[video]\nfov_scale = ") + c.file + "\n").c_str());
        EXPECT_DOUBLE_EQ(runtime_settings.fov_scale, c.expect) << c.file << " " << (c.env ? c.env : "");
        EXPECT_EQ(p.o.err, c.err);
    }
}

TEST(PlayerSettings, FrameInterpolationIsModOwnedUnlessTheEnvironmentAsks) {
    const char* kLine = "tanvelisk: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n";
    struct Case { const char* on; const char* fps; bool expect_on; int32_t expect_fps; };
    const Case cases[] = {
        {nullptr, nullptr, false, 0}, {"1", nullptr, true, 0}, {"0", nullptr, false, 0},
        {nullptr, "60", false, 0},    {nullptr, "120", false, 120}, {"1", "90", true, 90},
    };
    for (const Case& c : cases) {
        ScopedEnv on("PSX_FRAME_INTERPOLATION", c.on);
        ScopedEnv fps("PSX_FRAME_INTERPOLATION_FPS", c.fps);
        PlayerRun p;
        p.run("[video]\nframe_interpolation = true\nframe_interpolation_fps = 60\n");
        EXPECT_NE(p.o.out.find(kLine), std::string::npos) << p.o.out;
        EXPECT_EQ(runtime_settings.frame_interpolation, c.expect_on) << (c.on ? c.on : "-") << (c.fps ? c.fps : "-");
        EXPECT_EQ(runtime_settings.frame_interpolation_fps, c.expect_fps) << (c.fps ? c.fps : "-");
    }
}

TEST(PlayerSettings, WideAspectAndFmvSkipAreModOwned) {
    PlayerRun p;
    frontend_settings.auto_skip_fmv = 1;
    p.run("[video]\naspect_ratio = \"16:9\"\n");
    EXPECT_EQ(p.o.out,
              "tanvelisk: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n"
              "tanvelisk: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n");
    EXPECT_EQ(frontend_settings.auto_skip_fmv, 0);
    EXPECT_EQ(runtime_settings.aspect_num, 4);
    EXPECT_EQ(runtime_settings.aspect_den, 3);
}

TEST(PlayerSettings, APositionalBiosPathBeatsSettingsToml) {
    for (bool positional : {false, true}) {
        ScratchDir dir;
        write_file(dir.path / "settings.toml", "[bios]\npath = \"/elsewhere/scph1001.bin\"\n");
        std::vector<std::string> args = {"tanvelisk-game"};
        if (positional) args.push_back((dir.path / "mine.bin").string());
        StepContext s(dir.path, args);
        headless = true;
        Output o = capture([&] {
            parse_command_line(s.ctx);
            EXPECT_TRUE(player_settings_apply(s.ctx, dir.path / "settings.toml"));
        });
        EXPECT_TRUE(s.ctx.bios_arg_given);
        EXPECT_EQ(std::string(s.ctx.bios_arg), positional ? (dir.path / "mine.bin").string() : "/elsewhere/scph1001.bin");
    }
}

TEST(PlayerSettings, ABrokenFileIsSetAsideAndStartUpGoesOn) {
    PlayerRun p;
    write_file(p.dir.path / "settings.toml.bad", "older broken copy");
    runtime_settings.renderer = 1;
    p.run("[video\nrenderer = \"software\"\n");
    ASSERT_TRUE(p.ok);
    const fs::path bad = p.dir.path / "settings.toml.bad";
    EXPECT_FALSE(fs::exists(p.dir.path / "settings.toml"));
    EXPECT_EQ(read_file(bad), "[video\nrenderer = \"software\"\n");
    EXPECT_EQ(p.o.err.rfind("Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it were "
                            "ignored this run (renderer, BIOS/disc paths, everything).\n\nThe broken file was "
                            "preserved as:\n" + bad.string() + "\n\nFix the syntax error",
                            0),
              0u)
        << p.o.err;
    EXPECT_EQ(runtime_settings.renderer, 1);
}

TEST(PlayerSettings, MemcardDirOfTheCommandLine) {
    {
        PlayerRun p;
        p.s.ctx.memcard_dir_arg = "rel/cards";
        p.run(nullptr);
        ASSERT_TRUE(p.ok);
        EXPECT_TRUE(fs::is_directory(p.dir.path / "rel" / "cards"));
        EXPECT_EQ(p.o.out, "tanvelisk: CLI writable-state directory = " + (p.dir.path / "rel/cards").string() + "\n");
        EXPECT_EQ(p.s.ctx.memcard_dir, (p.dir.path / "rel/cards").string());
    }
    {
        PlayerRun p;
        write_file(p.dir.path / "blocker", "a file where the folder should go");
        const std::string arg = (p.dir.path / "blocker" / "cards").string();
        p.s.ctx.memcard_dir_arg = arg.c_str();
        p.run(nullptr);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.o.err.rfind("tanvelisk: cannot create --memcard-dir " + arg + ": ", 0), 0u) << p.o.err;
    }
    {
        PlayerRun p;   // no folder anywhere: the base directory
        p.run(nullptr);
        EXPECT_EQ(p.s.ctx.memcard_dir, p.dir.path.string());
    }
}

}  // namespace

namespace {

TEST(PlayerSettings, PlayersDevicesModesDeadzonesAndTheTitlesLock) {
    for (bool lock : {false, true}) {
        PlayerRun p;
        p.s.ctx.title_pad_mode[0] = p.s.ctx.title_pad_mode[1] = 2;
        p.s.ctx.pad_mode[0] = p.s.ctx.pad_mode[1] = 2;
        p.s.ctx.lock_mode = lock;
        p.s.ctx.fallback_deadzone = 3000;
        p.run("[controller]\np1_device = \"gamepad1\"\np1_mode = \"analog\"\np2_mode = \"analog\"\n"
              "p2_deadzone = 5000\n");
        EXPECT_EQ(p.s.ctx.pad_device[0], "gamepad1");
        EXPECT_EQ(p.s.ctx.pad_mode[0], lock ? 2 : 1) << lock;
        EXPECT_EQ(p.s.ctx.pad_mode[1], lock ? 2 : 1) << lock;
        EXPECT_EQ(p.s.ctx.pad_deadzone[0], 3000);   // the title's fallback
        EXPECT_EQ(p.s.ctx.fallback_deadzone, 5000);
        EXPECT_EQ(p.s.ctx.global_deadzone, -1);
    }
}

TEST(PlayerSettings, DiscNumberAndPathFromTheFile) {
    PlayerRun p;
    p.s.ctx.disc_list = {(p.dir.path / "game (Disc 1).iso").string(), (p.dir.path / "game (Disc 2).iso").string()};
    p.s.ctx.default_disc_path = p.s.ctx.disc_list[0];
    p.run("[disc]\nselected = 5\n");
    EXPECT_EQ(p.s.ctx.selected_disc, 2);   // at most the number of discs
    EXPECT_NE(p.s.ctx.default_disc_path.find("Disc 2"), std::string::npos) << p.s.ctx.default_disc_path;

    PlayerRun q;   // no number: the position of the disc path in the list
    q.s.ctx.disc_list = {"/d/a (Disc 1).iso", "/d/a (Disc 2).iso"};
    q.run("[disc]\npath = \"/elsewhere/a (Disc 2).iso\"\n");
    EXPECT_EQ(q.s.ctx.selected_disc, 2);
}

}  // namespace
