// Set-up of the capture store at start-up, the compiler tier and the checks of the compile
// command.
#include "runtime/overlay/overlay_store_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "common/temp_dir.h"
#include "runtime/overlay/autocompile_config.h"
#include "runtime/overlay/capture_writer.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/overlay/overlay_testlib.h"

namespace fs = std::filesystem;

namespace {

// SetupFixture removes these before and after each case, so neither the shell that started the
// tests nor an earlier case can decide a result. A variable that a new case sets through the
// fixture has to be added here, or it stays set for the tests that follow.
const char* const kEnvNames[] = {"PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT", "PSX_OVERLAY_BACKEND",
                                 "PSX_OVERLAY_AUTOCOMPILE_CMD", "PSX_OVERLAY_AUTOCOMPILE_OFF",
                                 "PSX_OVERLAY_AUTOCOMPILE_CWD"};

void clear_env() {
    for (const char* n : kEnvNames) unsetenv(n);
}

// A base folder (the executable's), a project root beside it, and the set-up record.
struct SetupFixture {
    // dir comes before base and project because members are initialised in order of declaration
    // and both paths are built from it. base and project are siblings under dir, which lets a test
    // put a file in the folder above the executable.
    ScopedTempDir dir{"tanvelisk-ovl4-setup"};
    std::string base = dir / "base", project = dir / "project";
    OverlayCacheSetup s;
    SetupFixture() {
        clear_env();
        // The set-up leaves its results in process-wide state that the tests read through free
        // functions such as overlay_capture_path(). The reset therefore runs on both ends of a
        // fixture's life, and two fixtures must not be alive at once.
        overlay_setup_reset();
        fs::create_directories(base);
        fs::create_directories(project);
        // These are the defaults of every case; a test changes single fields of s, or the
        // environment, before it calls run().
        s.filled = s.overlay_cache = true;
        s.base_dir = base;
        s.project_root = project;
        s.game_id = "GAME1";
    }
    ~SetupFixture() {
        clear_env();
        overlay_setup_reset();
    }
    // Runs the set-up; its stdout.
    std::string run() {
        // Both streams are captured for the time of the call only, so the output of a failed
        // expectation is not swallowed. stdout is returned and stderr is left in err.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        try {
            init_overlay_capture_store(s);
        } catch (...) {
            // GoogleTest allows one active capture per stream and aborts on a second, so both have
            // to be ended before the exception goes on. The test that expects a throw calls run()
            // again in its next round and relies on this. err keeps its old value on this path.
            testing::internal::GetCapturedStderr();
            testing::internal::GetCapturedStdout();
            throw;
        }
        err = testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }
    std::string err;
};

// Missing parent folders are created and an existing file is replaced. The stream is a temporary
// that closes at the end of its statement, so the text is on disk when the function returns.
void write_file(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// The script succeeds at once, so it can stand for an interpreter or a compiler. The permissions
// call replaces the whole mode, which leaves no bits for group or others whatever the umask was.
void write_executable(const std::string& path) {
    write_file(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(path, fs::perms::owner_all);
}

TEST(OverlaySetup, CaptureLocationComesFromEnvironmentThenEnvFilesThenBase) {
    // arrange and expect take the fixture because the temporary folder's name is not known until
    // the case runs. Both lambdas build their paths from it.
    struct Case {
        const char* name;
        std::function<void(SetupFixture&)> arrange;
        std::function<std::string(const SetupFixture&)> expect;
    };
    const Case cases[] = {
        {"nothing set", [](SetupFixture&) {},
         [](const SetupFixture& f) { return f.base + "/overlay_captures.json"; }},
        {"relative variable resolves against the project root",
         [](SetupFixture&) { setenv("PSX_OVERLAY_CAPTURES", "caps/c.json", 1); },
         [](const SetupFixture& f) { return f.project + "/caps/c.json"; }},
        {"capture root alone adds the game id",
         [](SetupFixture& f) { setenv("PSX_OVERLAY_CAPTURE_ROOT", (f.dir / "root").c_str(), 1); },
         [](const SetupFixture& f) { return f.dir / "root" + "/GAME1/overlay_captures.json"; }},
        {"env file value in apostrophes resolves against the file's folder, comments skipped",
         [](SetupFixture& f) {
             // The first line names wrong.json behind a '#', and the second has leading blanks,
             // spaces around '=' and apostrophes. Only project/sub/e.json comes out if the comment
             // is skipped, the blanks are trimmed and the quotes are removed.
             write_file(f.project + "/.env", "# PSX_OVERLAY_CAPTURES=wrong.json\n  PSX_OVERLAY_CAPTURES = 'sub/e.json'\n");
         },
         [](const SetupFixture& f) { return f.project + "/sub/e.json"; }},
        {"an unrelated key does not stop the search",
         [](SetupFixture& f) {
             // The first file holds another key and a line without '=', neither of which may end
             // the search. The root "r" is then found in .env of the same folder and gives
             // project/r/GAME1/overlay_captures.json.
             write_file(f.project + "/.tanvelisk.env", "OTHER=1\nno equals here\n");
             write_file(f.project + "/.env", "PSX_OVERLAY_CAPTURE_ROOT=\"r\"\n");
         },
         [](const SetupFixture& f) { return f.project + "/r/GAME1/overlay_captures.json"; }},
        {"the executable folder's env file",
         [](SetupFixture& f) { write_file(f.base + "/.tanvelisk.env", "PSX_OVERLAY_CAPTURES=x.json\n"); },
         [](const SetupFixture& f) { return f.base + "/x.json"; }},
        {"an env file above the executable without a project marker is ignored",
         [](SetupFixture& f) { write_file(f.dir / ".tanvelisk.env", "PSX_OVERLAY_CAPTURES=above.json\n"); },
         [](const SetupFixture& f) { return f.base + "/overlay_captures.json"; }},
        {"an env file in the marked folder above the executable is read",
         [](SetupFixture& f) {
             // An empty .gitignore is enough to mark the folder. The env file is the same as in
             // the previous case, so the marker alone turns the result from
             // base/overlay_captures.json into dir/above.json.
             write_file(f.dir / ".gitignore", "");
             write_file(f.dir / ".tanvelisk.env", "PSX_OVERLAY_CAPTURES=above.json\n");
         },
         [](const SetupFixture& f) { return f.dir / "above.json"; }},
        {"a folder that cannot be created falls back to the base",
         [](SetupFixture& f) {
             // A regular file stands where the capture path needs a folder. Creating a folder
             // there fails whatever rights the test runs with, which a read-only folder would not
             // ensure for root.
             write_file(f.dir / "blocker", "a file");
             setenv("PSX_OVERLAY_CAPTURES", (f.dir / "blocker" + "/c.json").c_str(), 1);
         },
         [](const SetupFixture& f) { return f.base + "/overlay_captures.json"; }},
        {"a path of 768 bytes or more falls back to the base",
         [](SetupFixture& f) {
             // Four names of 200 characters plus separators and ".json" pass 800 bytes before the
             // temporary folder is counted. Each name stays below the usual limit of 255 bytes for
             // one name, so it is the length of the whole path that matters here.
             setenv("PSX_OVERLAY_CAPTURES", (f.dir / std::string(800, 'a').substr(0, 200) + "/" +
                                             std::string(200, 'b') + "/" + std::string(200, 'c') + "/" +
                                             std::string(200, 'd') + ".json").c_str(), 1);
         },
         [](const SetupFixture& f) { return f.base + "/overlay_captures.json"; }},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case gives new folders and a cleared environment. arrange has to
        // come before run(), since the set-up reads the environment and the files during that
        // call.
        SetupFixture f;
        c.arrange(f);
        const std::string out = f.run();
        const std::string want = c.expect(f);
        EXPECT_STREQ(overlay_capture_path(), want.c_str()) << c.name;
        // The printed line must name the path in use after a fallback, not the one that was asked
        // for.
        EXPECT_NE(out.find("tanvelisk: additive overlay capture store = " + want + " (+ .d history)\n"),
                  std::string::npos) << c.name << "\n" << out;
        EXPECT_TRUE(overlay_runtime_initialised()) << c.name;
        // The cache root stays under the base folder in every case, even when the captures go to
        // the project or to a folder of their own.
        EXPECT_STREQ(overlay_cache_root(), (f.base + "/cache").c_str()) << c.name;
    }
    {
        // This is the blocked folder again, now for its message. rfind with position 0 matches
        // only at the start of stderr, and the check ends at ": " so that the system's own error
        // text may vary.
        SetupFixture f;
        write_file(f.dir / "blocker", "a file");
        setenv("PSX_OVERLAY_CAPTURES", (f.dir / "blocker" + "/c.json").c_str(), 1);
        f.run();
        EXPECT_EQ(f.err.rfind("tanvelisk: cannot create overlay capture store " + f.dir / "blocker" + ": ", 0), 0u)
            << f.err;
    }
}

TEST(OverlaySetup, AGameIdThatIsNotAPlainNameStopsTheSetUp) {
    // The list covers a climb out of the folder, both kinds of separator and the bare parent name.
    // The backslash is refused on Linux too, where it would be a legal character in a file name.
    for (const char* id : {"../x", "a/b", "a\\b", ".."}) {
        SetupFixture f;
        f.s.game_id = id;
        EXPECT_THROW(f.run(), std::runtime_error) << id;
        EXPECT_FALSE(overlay_runtime_initialised()) << id;
        // Joined to the base or the project folder, "../x" would land on dir/x. Its absence shows
        // that the id was refused before a folder was made from it.
        EXPECT_FALSE(fs::exists(f.dir / "x")) << id;
    }
}

TEST(OverlaySetup, HistoryAndBlockListAreConfigured) {
    SetupFixture f;
    f.s.overlay_capture_history = true;
    // The folder is relative and must be created under the project root, not under the
    // executable's folder or the current one.
    f.s.overlay_capture_persist_dir = "hist";
    f.s.overlay_native_block = {0x80010000, 0x80020000};
    const std::string out = f.run();
    EXPECT_TRUE(fs::is_directory(f.project + "/hist"));
    EXPECT_STREQ(overlay_capture_game_tag(), "GAME1");
    EXPECT_NE(out.find("tanvelisk: overlay native blocklist seeded with 2 entries\n"), std::string::npos) << out;
    // The list was seeded with 0x80010000 and is asked for 0x00010000, which is the same RAM
    // without the segment bits: 0x80010000 & 0x1FFFFFFF = 0x00010000. An entry has to match by
    // physical address.
    EXPECT_TRUE(native_block_contains(0x00010000));
}

TEST(OverlaySetup, WithoutAToolChainOnlyTheTccTierSaysSo) {
    struct Case {
        const char* backend;
        bool note;
    };
    // The fixture creates no overlay_toolchain folder, so neither backend has anything to
    // configure. Only tcc prints the note; with gcc the same gap stays silent.
    for (const Case& c : {Case{"tcc", true}, Case{"gcc", false}}) {
        SetupFixture f;
        f.s.overlay_backend = c.backend;
        const std::string out = f.run();
        EXPECT_EQ(out.find("tcc tier active but no bundled toolchain at " + f.base + "/overlay_toolchain"
                           " (overlay gaps -> interpreter)\n") != std::string::npos, c.note) << c.backend << out;
        EXPECT_EQ(out.find("autocompile enabled"), std::string::npos) << c.backend;
        EXPECT_FALSE(autocompile_config().initialised) << c.backend;
        // enabled starts as true, so the check passes only if the call really writes false. The
        // other two results are not wanted here.
        bool enabled = true;
        autocapture_stats_get(&enabled, nullptr, nullptr);
        EXPECT_FALSE(enabled) << c.backend;
    }
}

TEST(OverlaySetup, TheBundledToolChainGivesAnArgumentListAndEnvironmentSwitchesDecide) {
    struct Case {
        const char* off;   // PSX_OVERLAY_AUTOCOMPILE_OFF, null: unset
        const char* cmd;   // PSX_OVERLAY_AUTOCOMPILE_CMD, null: unset
        bool configured;
        bool overridden;
    };
    const Case cases[] = {
        {nullptr, nullptr, true, false},
        {"0", nullptr, true, false},      // "0" does not disable
        {"1", nullptr, false, false},
        {"no", nullptr, false, false},
        {nullptr, "", true, false},       // an empty command changes nothing
        {nullptr, "/bin/true --x", true, true},
    };
    for (const Case& c : cases) {
        SetupFixture f;
        const std::string tc = f.base + "/overlay_toolchain";
        // Only the interpreter, the include folder and the recompiler are created. The script and
        // tcc/tcc appear in the expected argument list but do not exist, and still no problem may
        // be recorded at the end, so the path checks must not extend to them.
        write_executable(tc + "/python/python3");
        fs::create_directories(tc + "/include");
        write_file(tc + "/tanvelisk-game", "");
        f.s.overlay_backend = "tcc";
        f.s.game_config_path = f.project + "/game.toml";
        // The variable is set only for a non-null pointer, which keeps "unset" and "set but empty"
        // apart. The row with "" depends on that difference.
        if (c.off) setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", c.off, 1);
        if (c.cmd) setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", c.cmd, 1);
        const std::string out = f.run();
        const std::string label = std::string(c.off ? c.off : "-") + " / " + (c.cmd ? c.cmd : "-");
        EXPECT_EQ(autocompile_config().initialised, c.configured) << label << out;
        EXPECT_EQ(out.find("overridden by environment") != std::string::npos, c.overridden) << label;
        // A disabled row has no command or folders to compare, so the message is the last thing
        // checked.
        if (!c.configured) {
            EXPECT_NE(out.find("tanvelisk: overlay autocompile disabled by environment\n"), std::string::npos);
            continue;
        }
        const std::string cap = f.base + "/overlay_captures.json";
        EXPECT_NE(out.find("tanvelisk: overlay autocompile enabled (tcc); cache=" + f.base + "/cache; captures=" + cap),
                  std::string::npos) << label << out;
        // The compile runs in the project folder, while the cache and the captures stay under the
        // base folder.
        EXPECT_EQ(autocompile_config().working_dir, f.project);
        EXPECT_EQ(autocompile_config().cache_dir, f.base + "/cache");
        EXPECT_EQ(autocompile_config().capture_path, cap);
        // An override replaces the whole command: "/bin/true --x" gives exactly two words, with
        // none of the bundled arguments added.
        if (c.overridden) {
            EXPECT_EQ(autocompile_config().command.argv, (std::vector<std::string>{"/bin/true", "--x"}));
            continue;
        }
        EXPECT_NE(out.find("tanvelisk: tcc tier using bundled toolchain (" + tc + ")\n"), std::string::npos) << out;
        EXPECT_EQ(autocompile_config().command.argv,
                  (std::vector<std::string>{tc + "/python/python3", tc + "/compile_overlays.py", "--captures", cap,
                                            "--game-toml", f.project + "/game.toml", "--recompiler",
                                            tc + "/tanvelisk-game", "--runtime-include", tc + "/include",
                                            "--project-root", tc, "--out-dir", f.base + "/cache", "--compiler", "tcc",
                                            "--tcc", tc + "/tcc/tcc"}));
        EXPECT_EQ(autocompile_degraded_reason(), nullptr) << autocompile_degraded_reason();
    }
}

TEST(OverlayBackend, TierFollowsConfigurationEnvironmentAndCompilers) {
    struct Case {
        const char* wanted;
        const char* env;
        bool gcc;
        int tier;
    };
    // A known name in the environment beats the configuration: "tcc" with "gcc" set gives 1. An
    // unknown one is ignored, so "gcc" with "bogus" gives 1. "auto" gives 1 with gcc present and 3
    // without it, and null or an unknown configured name behaves the same in the rows below. An
    // explicit "gcc" gives 1 even when no gcc was found, and "auto-no-gcc" gives 3 even when there
    // is one.
    const Case cases[] = {
        {"", "auto", false, 3},          {"", "auto", true, 1},          {"gcc", "auto-no-gcc", true, 3},
        {"gcc", "bogus", false, 1},      {"tcc", "bogus", true, 3},      {"auto-no-gcc", nullptr, true, 3},
        {"gcc", nullptr, false, 1},      {nullptr, nullptr, true, 1},    {"weird", nullptr, false, 3},
        {"tcc", "gcc", false, 1},
    };
    for (const Case& c : cases) {
        // A row without a value must remove the variable, or the row before it would still be in
        // force.
        if (c.env) setenv("PSX_OVERLAY_BACKEND", c.env, 1);
        else unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(overlay_backend_resolve(c.wanted, c.gcc), c.tier)
            << (c.wanted ? c.wanted : "null") << " / " << (c.env ? c.env : "-") << " / " << c.gcc;
    }
    // No fixture cleans up in this test, so it removes the variable itself.
    unsetenv("PSX_OVERLAY_BACKEND");
    EXPECT_STREQ(overlay_backend_name(1), "gcc");
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    // A number without a name of its own, here 9, reads as "auto".
    EXPECT_STREQ(overlay_backend_name(9), "auto");
}

TEST(OverlayBackend, CommandWordsKeepQuotedSpansAndInterpretNothingElse) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    // Double quotes join blanks into a word and are dropped, also in the middle: --recompiler="a
    // b" becomes --recompiler=a b. Nothing is expanded as a shell would do it, so $(touch p) just
    // splits at its blank and apostrophes stay in the words. An empty pair of quotes makes one
    // empty word, while empty text makes none.
    const Case cases[] = {
        {"py -3 a.py", {"py", "-3", "a.py"}},
        {"  \"my tools/py\"   x ", {"my tools/py", "x"}},
        {"--recompiler=\"a b\" $(touch p) `x` 'q r'", {"--recompiler=a b", "$(touch", "p)", "`x`", "'q", "r'"}},
        {"\"\"", {""}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(command_words(c.text), c.words) << c.text;
}

struct PathFixture {
    ScopedTempDir dir{"tanvelisk-ovl4-path"};
    // PATH is saved before a test replaces it, because the tests that follow in the same process
    // need it to find their compilers.
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    PathFixture() { autocompile_config_reset(); }
    ~PathFixture() {
        setenv("PATH", old_path.c_str(), 1);
        autocompile_config_reset();
    }
    // Returns stdout and hands stderr to err if the caller wants it. It does not reset the
    // configuration, so a test that configures twice calls autocompile_config_reset() in between
    // to see only the second result.
    std::string configure(const std::string& text, const std::string& cwd, std::string* err = nullptr) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        overlay_autocompile_configure(autocompile_command_from_text(text), cwd);
        const std::string e = testing::internal::GetCapturedStderr();
        if (err) *err = e;
        return testing::internal::GetCapturedStdout();
    }
};

TEST(OverlayBackend, CommandLengthLimitIsExactly8191Characters) {
    PathFixture p;
    std::string err;
    // "/bin/true " is 10 characters long, so 8181 further ones make 8191, the longest text
    // accepted. The second command has one more.
    p.configure("/bin/true " + std::string(8191 - 10, 'x'), "", &err);
    EXPECT_TRUE(autocompile_config().initialised);
    EXPECT_EQ(autocompile_config().command.text.size(), 8191u);
    autocompile_config_reset();
    p.configure("/bin/true " + std::string(8192 - 10, 'x'), "/w", &err);
    // A command over the limit leaves no words to run, yet the working folder is stored all the
    // same. The refusal shows on stderr only and is not recorded as a degraded reason.
    EXPECT_FALSE(autocompile_config().initialised);
    EXPECT_TRUE(autocompile_config().command.argv.empty());
    EXPECT_EQ(autocompile_config().working_dir, "/w");
    EXPECT_EQ(err.rfind("tanvelisk: overlay autocompile command is 8192 chars, over the 8191-char limit;", 0), 0u)
        << err;
    EXPECT_EQ(autocompile_degraded_reason(), nullptr);
}

TEST(OverlayBackend, InterpreterAndPathChecksRecordTheFirstProblem) {
    PathFixture p;
    const std::string tools = p.dir / "my tools";
    write_executable(tools + "/py thon");
    write_executable(p.dir / "bin/gcc");
    // The search has to get past a missing folder, a folder with a space in its name and an empty
    // entry ("::") before it reaches bin/gcc. Since PATH is replaced entirely, a compiler
    // installed on the machine cannot satisfy the check.
    setenv("PATH", (p.dir / "nothing" + ":" + tools + "::" + p.dir / "bin").c_str(), 1);
    EXPECT_TRUE(gcc_on_path());

    // A quoted first word with a space is searched whole.
    std::string out = p.configure("\"py thon\" s.py", "");
    EXPECT_EQ(out, "tanvelisk: overlay autocompile interpreter: " + tools + "/py thon\n");
    EXPECT_EQ(autocompile_degraded_reason(), nullptr);

    // A relative --recompiler is looked up under the working folder; one beginning with '/' as
    // written.
    write_file(p.dir / "work/rec", "");
    autocompile_config_reset();
    // One option is given as two words and the other with '=', so both spellings are covered.
    // work/rec exists and must cause no message; only the include folder is reported.
    out = p.configure("\"py thon\" --recompiler rec --runtime-include=/no/such/include", p.dir / "work");
    EXPECT_NE(out.find("overlay autocompile --runtime-include \"/no/such/include\" does not exist (resolved to "
                       "\"/no/such/include\")"), std::string::npos) << out;
    EXPECT_EQ(out.find("--recompiler"), std::string::npos) << out;

    // Two problems: both printed, the first recorded.
    autocompile_config_reset();
    out = p.configure("nosuchpython --recompiler missing --runtime-include inc", p.dir / "work");
    EXPECT_NE(out.find("tanvelisk: overlay autocompile interpreter 'nosuchpython' does not resolve on PATH"),
              std::string::npos) << out;
    EXPECT_NE(out.find("--recompiler \"missing\" does not exist (resolved to \"" + p.dir / "work/missing" + "\")"),
              std::string::npos) << out;
    EXPECT_NE(out.find("--runtime-include \"inc\""), std::string::npos) << out;
    // This is an ASSERT because the next line builds a std::string from the pointer, which must
    // not be null.
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    // The recorded sentence differs from the printed one: it puts the name in double quotes, where
    // the printed line uses apostrophes. A change to one text does not cover the other.
    EXPECT_EQ(std::string(autocompile_degraded_reason()),
              "overlay autocompile interpreter \"nosuchpython\" does not resolve on PATH; every compile run will fail "
              "and overlay execution will stay in the interpreter.");
}

}  // namespace

// A compile command from the title's game.toml runs with the player's rights, so it runs only
// when the game.toml and the program it starts are the player's (or root's) and nobody else
// could have changed them, in folders likewise; otherwise the start-up says why and overlays
// stay in the interpreter.
TEST(OverlaySetup, ConfiguredCommandsRunOnlyFromTrustedFiles) {
    struct Case {
        const char* name;
        const char* program;           // the command's first word ("<dir>" is the case's folder)
        fs::perms toml_perms, dir_perms, program_perms;
        bool runs;
        const char* why;
    };
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
    const fs::perms rwx = fs::perms::owner_all;
    const Case cases[] = {
        {"all trusted", "<dir>/bin/cc", rw, rwx, rwx, true, ""},
        {"a name found on PATH", "true", rw, rwx, rwx, true, ""},
        {"game.toml writable by the group", "<dir>/bin/cc", rw | fs::perms::group_write, rwx, rwx, false,
         "game.toml: file owned by another user or writable by group or others"},
        {"program writable by others", "<dir>/bin/cc", rw, rwx, rwx | fs::perms::others_write, false,
         "/bin/cc: file owned by another user or writable by group or others"},
        {"program in a folder anyone may write", "<dir>/bin/cc", rw, fs::perms::all, rwx, false,
         "/bin: folder owned by another user or writable by group or others"},
        {"a name not on PATH", "tanvelisk-no-such-compiler", rw, rwx, rwx, false,
         "tanvelisk-no-such-compiler: not found on PATH"},
    };
    for (const Case& c : cases) {
        SetupFixture f;
        const std::string toml = f.project + "/game.toml", bin = f.project + "/bin";
        write_file(toml, "[runtime]\n");
        write_executable(bin + "/cc");
        // The modes are set after the files are written and replace the old ones entirely, so the
        // umask has no effect on what the case tests.
        fs::permissions(toml, c.toml_perms);
        fs::permissions(bin + "/cc", c.program_perms);
        fs::permissions(bin, c.dir_perms);
        std::string program = c.program;
        // "<dir>" is 5 characters long, so "<dir>/bin/cc" becomes the project folder followed by
        // "/bin/cc". A bare name is left alone and has to be found on PATH.
        if (program.rfind("<dir>", 0) == 0) program = f.project + program.substr(5);
        f.s.overlay_backend = "tcc";
        f.s.game_config_path = toml;
        f.s.overlay_autocompile_cmd_tcc = program + " --x";
        const std::string out = f.run();
        fs::permissions(bin, rwx);
        EXPECT_EQ(autocompile_config().initialised, c.runs) << c.name << "\n" << out;
        if (c.runs) {
            // A name found on PATH stays in the argument list as written: "true", not the full
            // path it resolved to.
            EXPECT_EQ(autocompile_config().command.argv, (std::vector<std::string>{c.program[0] == '<' ? program : "true", "--x"}))
                << c.name;
            continue;
        }
        EXPECT_NE(out.find("tanvelisk: overlay autocompile command of " + toml + " refused ("), std::string::npos)
            << c.name << "\n" << out;
        // why holds only the end of the reason, since the temporary folder in front of it changes
        // with every run. The closing "); overlays run in the interpreter" ties it to the end of
        // the message.
        EXPECT_NE(out.find(std::string(c.why) + "); overlays run in the interpreter\n"), std::string::npos)
            << c.name << "\n" << out;
    }
}
