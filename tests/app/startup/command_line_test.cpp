/*
 * Feeds argument lists to the command-line parser and compares what it leaves behind: the
 * StartupContext, the process-wide headless and window flags, and the text on stderr. Most tests
 * go through parse(), which sets up a fresh context, runs the parser and copies the outcome into a
 * Parsed. The path-storage and netplay tests build their context by hand, because they look at
 * pointers and fields that Parsed does not carry. PSX_HEADLESS can switch headless on as well, so
 * the tests that read that flag fix the variable before they parse.
 */
#include "app/startup/command_line.h"

#include "app/app_testlib.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fs = std::filesystem;

namespace {

// Holds copies as strings, so a result can be compared after the argument list and context it came
// from are gone. parse() overwrites each field, so the default BIOS path seen in the tables comes
// from the context and not from the initialiser here.
struct Parsed {
    std::string bios = "bios/OpenBIOS.BIN";
    bool bios_given = false;
    std::string game, disc, memcard, title;
    int renderer = -1;
    bool headless = false, headless_opengl = false, hidden = false, net = false;
};

std::string text(const char* s) { return s ? s : "<none>"; }

// Runs the switch loop over args (argv[0] added) from a fresh context.
Parsed parse(std::vector<std::string> args, std::string* err = nullptr) {
    args.insert(args.begin(), "tanvelisk-game");
    Args a(args);
    // The headless and window flags live outside ctx, so a new context alone would not clear them:
    // a case with --headless is followed by cases that expect false. It has to run before the
    // parser, whose results it could otherwise wipe out.
    main_static_init();
    StartupContext ctx;
    ctx.argc = a.argc();
    ctx.argv = a.argv();
    // Must come before the parse, as the switches write over these defaults.
    netplay_config_defaults(&ctx.netplay);
    // Only one stderr capture may be open at a time in GoogleTest, so the start and the fetch
    // below depend on the same condition.
    if (err) testing::internal::CaptureStderr();
    parse_command_line(ctx);
    if (err) *err = testing::internal::GetCapturedStderr();
    Parsed p;
    p.bios = text(ctx.bios_arg);
    p.bios_given = ctx.bios_arg_given;
    // Checked on each parse, so both flags must agree whether the BIOS came from --bios, from a
    // positional word or from the default.
    EXPECT_EQ(ctx.bios_arg_given, ctx.bios_on_command_line);
    p.game = text(ctx.game_arg);
    p.disc = text(ctx.disc_arg);
    p.memcard = text(ctx.memcard_dir_arg);
    p.title = text(ctx.window_title_arg);
    p.renderer = ctx.renderer_arg;
    p.headless = headless;
    p.headless_opengl = headless_opengl;
    p.hidden = hidden_window;
    p.net = ctx.netplay.enabled;
    return p;
}

TEST(CommandLine, SwitchesFillTheirFields) {
    // A null value keeps the variable unset for this test, so a setting in the developer's shell
    // cannot turn headless on.
    ScopedEnv h("PSX_HEADLESS", nullptr);
    // Each value is different, so two swapped fields would show. "software" must give 0, which
    // differs from the -1 of a renderer that was not chosen.
    Parsed p = parse({"--bios", "b.bin", "--game", "g.toml", "--disc", "d.cue", "--memcard-dir", "cards",
                      "--window-title", "My Title", "--renderer", "software", "--hidden-window", "--launcher"});
    EXPECT_EQ(p.bios, "b.bin");
    EXPECT_TRUE(p.bios_given);
    EXPECT_EQ(p.game, "g.toml");
    EXPECT_EQ(p.disc, "d.cue");
    EXPECT_EQ(p.memcard, "cards");
    EXPECT_EQ(p.title, "My Title");
    EXPECT_EQ(p.renderer, 0);
    EXPECT_TRUE(p.hidden);
    EXPECT_FALSE(p.headless);
    EXPECT_FALSE(p.net);
}

TEST(CommandLine, ValuesSwitchesAndPositionals) {
    ScopedEnv h("PSX_HEADLESS", nullptr);
    // A row states the whole outcome, so a switch that also disturbs another field fails too.
    struct Case {
        std::vector<std::string> args;
        std::string bios, disc;
        bool bios_given;
        int renderer;
        bool headless, headless_opengl;
    };
    // A switch's value must be consumed even when nothing here reads it: if "4370" were left over,
    // it would become the positional BIOS. Names match by exact case, so "OpenGL" after "opengl"
    // is rejected and the earlier 1 stays instead of falling back to -1.
    const Case cases[] = {
        {{"--bios"}, "bios/OpenBIOS.BIN", "<none>", false, -1, false, false},         // last: no value
        {{"--disc", "--bios"}, "bios/OpenBIOS.BIN", "--bios", false, -1, false, false}, // a value may look like a switch
        {{"first.bin"}, "first.bin", "<none>", true, -1, false, false},
        {{"--renderer", "opengl"}, "bios/OpenBIOS.BIN", "<none>", false, 1, false, false},
        {{"--renderer", "vulkan"}, "bios/OpenBIOS.BIN", "<none>", false, 2, false, false},
        {{"--renderer", "metal"}, "bios/OpenBIOS.BIN", "<none>", false, -1, false, false},  // name consumed
        {{"--renderer", "opengl", "--renderer", "OpenGL"}, "bios/OpenBIOS.BIN", "<none>", false, 1, false, false},
        {{"--renderer"}, "bios/OpenBIOS.BIN", "<none>", false, -1, false, false},
        {{"--debug-port", "4370", "--netplay-query", "q"}, "bios/OpenBIOS.BIN", "<none>", false, -1, false, false},
        {{"--headless"}, "bios/OpenBIOS.BIN", "<none>", false, -1, true, false},
        {{"--headless-opengl"}, "bios/OpenBIOS.BIN", "<none>", false, -1, true, true},
        {{"--HEADLESS", "-x", "--velmora-settings-info"}, "bios/OpenBIOS.BIN", "<none>", false, -1, false, false},
        {{"--bios", "a.bin", "--disc", "d.cue", "b.bin"}, "a.bin", "d.cue", true, -1, false, false},
    };
    for (const Case& c : cases) {
        // The rows share the same EXPECT lines, so the joined arguments are what identifies a
        // failing row.
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        Parsed p = parse(c.args);
        EXPECT_EQ(p.bios, c.bios) << joined;
        EXPECT_EQ(p.disc, c.disc) << joined;
        EXPECT_EQ(p.bios_given, c.bios_given) << joined;
        EXPECT_EQ(p.renderer, c.renderer) << joined;
        EXPECT_EQ(p.headless, c.headless) << joined;
        EXPECT_EQ(p.headless_opengl, c.headless_opengl) << joined;
    }
}

// A BIOS chosen either way, by position or by --bios, closes the slot for later positional words.
// The full text is compared, so an additional message would fail as well.
TEST(CommandLine, PositionalAfterTheBiosIsReportedAndIgnored) {
    ScopedEnv h("PSX_HEADLESS", nullptr);
    std::string err;
    Parsed p = parse({"one.bin", "two.bin"}, &err);
    EXPECT_EQ(p.bios, "one.bin");
    EXPECT_EQ(err, "tanvelisk: ignoring unexpected positional argument after BIOS selection: two.bin\n");
    p = parse({"--bios", "x.bin", "extra"}, &err);
    EXPECT_EQ(p.bios, "x.bin");
    EXPECT_EQ(err, "tanvelisk: ignoring unexpected positional argument after BIOS selection: extra\n");
}

TEST(CommandLine, IgnoredSwitchesAreNamedOnStderr) {
    ScopedEnv h("PSX_HEADLESS", nullptr);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // For "--disk x.iso" only the unknown switch is named; the word after it draws no message of
    // its own. An unknown renderer name is reported together with the accepted ones, while a
    // missing value gets a different text.
    const Case cases[] = {
        {{"--disk", "x.iso"}, "tanvelisk: ignoring unknown command-line switch: --disk\n"},
        {{"-x"}, "tanvelisk: ignoring unknown command-line switch: -x\n"},
        {{"--bios"}, "tanvelisk: ignoring --bios: it needs a value\n"},
        {{"--headless", "--renderer"}, "tanvelisk: ignoring --renderer: it needs a value\n"},
        {{"--renderer", "vulkan9"}, "tanvelisk: ignoring --renderer vulkan9: expected software, opengl or vulkan\n"},
        // The probe switches and the switches it knows say nothing.
        {{"--velmora-settings-info", "--launcher", "--no-launcher", "--headless", "--renderer", "opengl"}, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        std::string err;
        parse(c.args, &err);
        EXPECT_EQ(err, c.err) << joined;
    }
}

TEST(CommandLine, SplitPathsAreJoinedToTheLongestExistingEntry) {
    ScopedEnv h("PSX_HEADLESS", nullptr);
    ScratchDir dir;
    // The arguments are relative names, so they exist only while the scratch folder is the working
    // directory. Being declared after dir, this object is destroyed before it.
    ScopedCwd cwd(dir.path);
    write_file(dir.path / "My Disc.cue", "");
    write_file(dir.path / "My Disc.cue extra", "");   // longer join also exists
    fs::create_directories(dir.path / "Save Games");
    fs::create_symlink(dir.path / "missing target", dir.path / "Dead Link");   // dangling: does not count
    struct Case { std::vector<std::string> args; std::string disc, memcard, bios; };
    // Words that are not joined are read again as arguments, so the bios column shows where the
    // join ended. In "My Disc.cue nope" the join "My Disc.cue" exists and the one with "nope" does
    // not, so "nope" becomes the BIOS. "Dead Link" is only a dangling link, so "Dead" stands alone
    // and "Link" is left over.
    const Case cases[] = {
        {{"--disc", "My", "Disc.cue", "--headless"}, "My Disc.cue", "<none>", "bios/OpenBIOS.BIN"},
        {{"--disc", "My", "Disc.cue", "extra", "--x"}, "My Disc.cue extra", "<none>", "bios/OpenBIOS.BIN"},
        // None of the joins exists: the first word alone, the rest read anew (a positional BIOS).
        {{"--disc", "Other", "Disc.cue"}, "Other", "<none>", "Disc.cue"},
        // Joining goes past words that do not exist until a join does.
        {{"--disc", "My", "Disc.cue", "nope"}, "My Disc.cue", "<none>", "nope"},
        // A joined folder counts as well.
        {{"--memcard-dir", "Save", "Games"}, "<none>", "Save Games", "bios/OpenBIOS.BIN"},
        {{"--disc", "Dead", "Link"}, "Dead", "<none>", "Link"},
        // The scan stops at "--": "Disc.cue" is never joined.
        {{"--disc", "My", "--headless", "Disc.cue"}, "My", "<none>", "Disc.cue"},
    };
    for (const Case& c : cases) {
        std::string joined;
        // A bar instead of a blank keeps the word boundaries visible, which is what these cases
        // are about.
        for (const std::string& a : c.args) joined += a + "|";
        Parsed p = parse(c.args);
        EXPECT_EQ(p.disc, c.disc) << joined;
        EXPECT_EQ(p.memcard, c.memcard) << joined;
        EXPECT_EQ(p.bios, c.bios) << joined;
    }
}

TEST(CommandLine, ConsumedPathsStayValid) {
    // Many path values: every pointer handed out must still read back its own text.
    std::vector<std::string> args = {"tanvelisk-game"};
    // The values grow from 2 characters (k = 0) to 42 (k = 39). Short strings usually sit inside
    // the std::string object itself, so storage that moves its strings while growing would break
    // the early pointers.
    for (int k = 0; k < 40; ++k) {
        args.push_back("--disc");
        args.push_back("d" + std::to_string(k) + std::string(k, 'x'));
    }
    Args a(args);
    StartupContext ctx;
    ctx.argc = a.argc();
    ctx.argv = a.argv();
    std::vector<const char*> handed;
    // i stands on the switch when it is passed in, and the call may move it forward. Words other
    // than --disc are skipped, so the loop works wherever i ends up within the value.
    for (int i = 1; i < ctx.argc; i += 1) {
        if (std::strcmp(ctx.argv[i], "--disc") != 0) continue;
        handed.push_back(consume_path_argument(ctx, &i));
    }
    // Must stop the test on a mismatch, because the loop below indexes handed up to 39.
    ASSERT_EQ(handed.size(), 40u);
    for (int k = 0; k < 40; ++k) EXPECT_EQ(std::string(handed[k]), "d" + std::to_string(k) + std::string(k, 'x'));
}

TEST(CommandLine, NetplaySwitches) {
    ScopedEnv h("PSX_HEADLESS", nullptr);
    std::string long_bind(80, 'b');
    // "-3" has to be taken as a value despite its dash. 4000000000 is above the signed 32-bit
    // maximum of 2147483647, so the session id must be read as unsigned.
    Args a({"tanvelisk-game", "--net-slot", "1", "--net-input-player", "abc", "--net-bind", long_bind, "--net-peer",
            "10.0.0.2:7777", "--net-delay", "-3", "--net-session-id", "4000000000"});
    StartupContext ctx;
    ctx.argc = a.argc();
    ctx.argv = a.argv();
    netplay_config_defaults(&ctx.netplay);
    parse_command_line(ctx);
    const NetplayConfig& n = ctx.netplay;
    // The list has no --netplay, so a --net- switch with a value is enough to enable netplay.
    EXPECT_TRUE(n.enabled);
    EXPECT_EQ(n.slot, 1);
    EXPECT_EQ(n.input_player, 0);   // no number
    // The 80-character text is cut to 63 characters and still ends properly, instead of being
    // refused.
    EXPECT_EQ(std::string(n.bind), std::string(63, 'b'));
    EXPECT_STREQ(n.peer, "10.0.0.2:7777");
    EXPECT_EQ(n.delay, -3);
    EXPECT_EQ(n.session_id, 4000000000u);
    EXPECT_EQ(n.slots, 2);           // defaults untouched
    EXPECT_EQ(n.prediction, 4);

    // Each switch gets a fresh context, since enabled would otherwise stay true from the one
    // before.
    for (const char* sw : {"--netplay", "--net-delay", "--net-peer"}) {
        Args b({"tanvelisk-game", sw, "2"});
        StartupContext c2;
        c2.argc = b.argc();
        c2.argv = b.argv();
        netplay_config_defaults(&c2.netplay);
        parse_command_line(c2);
        EXPECT_TRUE(c2.netplay.enabled) << sw;
    }
    // A value switch without its value enables nothing.
    Args b({"tanvelisk-game", "--net-bind"});
    StartupContext c3;
    c3.argc = b.argc();
    c3.argv = b.argv();
    netplay_config_defaults(&c3.netplay);
    parse_command_line(c3);
    EXPECT_FALSE(c3.netplay.enabled);
    EXPECT_STREQ(c3.netplay.bind, "0.0.0.0:7777");
}

TEST(CommandLine, PsxHeadlessEnvironment) {
    struct Case { const char* value; bool headless; };
    // Only the first character counts: unset, empty or a leading '0' means off, so "0yes" is off,
    // while a single blank is on.
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0yes", false},
                          {"1", true}, {"yes", true}, {" ", true}};
    for (const Case& c : cases) {
        // Set before parse() and scoped to the loop body, so one row's value is gone before the
        // next row starts.
        ScopedEnv h("PSX_HEADLESS", c.value);
        EXPECT_EQ(parse({}).headless, c.headless) << (c.value ? c.value : "<unset>");
    }
}

}  // namespace
