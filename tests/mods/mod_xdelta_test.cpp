// The stock disc's source file behind a cue sheet, the trusted xdelta3 decoder run (with the
// system's xdelta3 and small scripts standing in for a failing or hanging decoder), and the
// argument quoting for a command line.
#include "mods/mod_xdelta.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "mods/mod_runtime.h"
#include "mods_testlib.h"
#include "platform/spawn.h"

namespace fs = std::filesystem;

namespace {

const char kXdelta[] = "/usr/bin/xdelta3";

// Passing owner_all replaces the whole mode, which gives the execute bit the script needs to be
// started by path. The not-exec file below is written with write_text alone and so lacks that bit.
void write_script(const fs::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

std::string last_error() { return mod_runtime().last_error; }

}  // namespace

TEST(XdeltaRun, RebuildsATargetFromAPatchMadeByTheEncoder) {
    ScopedTempDir dir("modrt-xd");
    std::string source(100000, 'a'), target = source;
    // The target differs from the source at every 997th byte, 101 places in all, with '0' at 0,
    // '7' at 997 and '4' at 1994, so an output that is just the source cannot pass.
    for (size_t i = 0; i < target.size(); i += 997) target[i] = char('0' + i % 10);
    write_text(dir.path() / "source.bin", source);
    write_text(dir.path() / "target.bin", target);
    const SpawnResult enc = platform_spawn({kXdelta, "-e", "-f", "-s", dir / "source.bin", dir / "target.bin",
                                            dir / "patch.vcdiff"});
    ASSERT_EQ(enc.status, 0);
    ASSERT_TRUE(xdelta3_run(kXdelta, dir.path() / "source.bin", dir.path() / "patch.vcdiff", dir.path() / "out.bin"))
        << last_error();
    EXPECT_EQ(read_all(dir.path() / "out.bin"), target);

    // A relative output whose name begins with '-' is a file, never an option.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    const bool ok = xdelta3_run(kXdelta, "source.bin", "patch.vcdiff", "-o.bin");
    // The working directory belongs to the whole process, so it goes back before ASSERT_TRUE can
    // leave the test.
    fs::current_path(cwd);
    ASSERT_TRUE(ok) << last_error();
    EXPECT_EQ(read_all(dir.path() / "-o.bin"), target);

    TanveliskV4::ModPlanDerivedDisc entry;
    entry.output_size = int64_t(target.size());
    EXPECT_TRUE(derived_disc_output_ok(dir.path() / "out.bin", entry));
    entry.output_size += 1;
    EXPECT_FALSE(derived_disc_output_ok(dir.path() / "out.bin", entry));
    entry.output_size = 0;
    EXPECT_FALSE(derived_disc_output_ok(dir.path(), entry));                // a folder
    EXPECT_FALSE(derived_disc_output_ok(dir.path() / "missing.bin", entry));
}

TEST(XdeltaRun, FailuresSayWhatHappened) {
    ScopedTempDir dir("modrt-xd-fail");
    write_script(dir.path() / "exit3", "exit 3\n");
    write_script(dir.path() / "killed", "kill -9 $$\n");
    // exec turns the shell itself into sleep. Without it sleep would be a child of the shell and
    // would live on after the shell is killed at the timeout.
    write_script(dir.path() / "sleeper", "exec sleep 30\n");
    write_text(dir.path() / "not-exec", "x");
    struct Case { fs::path decoder; int timeout; std::string message; };
    // System error 2 is ENOENT, no such file, and 13 is EACCES, here a file without the execute
    // bit. The 1 second given to the sleeper row returns in its message.
    const Case cases[] = {
        {dir.path() / "exit3", 600, "trusted xdelta3 decoder failed with exit code 3"},
        {dir.path() / "killed", 600, "trusted xdelta3 decoder was killed by signal 9"},
        {dir.path() / "sleeper", 1, "trusted xdelta3 decoder timed out after 1 s"},
        {dir.path() / "missing", 600, "cannot start trusted xdelta3 decoder (system error 2)"},
        {dir.path() / "not-exec", 600, "cannot start trusted xdelta3 decoder (system error 13)"},
    };
    for (const Case& c : cases) {
        // The error text outlives a call, so without this a decoder run that reports nothing would
        // show the previous row's message.
        mod_runtime().last_error.clear();
        EXPECT_FALSE(xdelta3_run(c.decoder, "s", "p", "o", c.timeout)) << c.decoder;
        EXPECT_EQ(last_error(), c.message);
    }
    // The hung decoder was killed and reaped: no child of ours is left.
    int status = 0;
    // waitpid would return 0 for a child still running and its process id for one that ended
    // unreaped; -1 with ECHILD means there is no child at all.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(DiscCueOpen, TheFirstUsableFileLineNamesTheSource) {
    ScopedTempDir dir("modrt-cue");
    const fs::path d = dir.path();
    struct Case { const char* what; const char* name; std::string text; std::string answer; std::string error; };
    const Case cases[] = {
        {"quoted name with spaces", "a.cue", "REM x\n  FILE \"My Game (Disc 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n",
         (d / "My Game (Disc 1).bin").string(), ""},
        {"upper-case extension", "b.CUE", "file plain.bin binary\r\n", (d / "plain.bin").string(), ""},
        {"unclosed quote passed over", "c.cue", "FILE \"broken.bin BINARY\nFILE second.bin BINARY\n",
         (d / "second.bin").string(), ""},
        {"FILE alone passed over", "d.cue", "FILE\nFILE   \t\n", "",
         "disc CUE has no source file: " + (d / "d.cue").string()},
        {"no FILE line", "e.cue", "TRACK 01 MODE1/2352\n", "", "disc CUE has no source file: " + (d / "e.cue").string()},
        {"not a sheet", "f.cue2", "", (d / "f.cue2").string(), ""},
        {"an image", "g.bin", "", (d / "g.bin").string(), ""},
    };
    for (const Case& c : cases) {
        // Rows without text get no file on disk, so f.cue2 and g.bin must come back as given,
        // without being opened.
        if (!c.text.empty()) write_text(d / c.name, c.text);
        ModRuntime& rt = mod_runtime();
        rt.stock_disc_path = d / c.name;
        rt.last_error.clear();
        // A wrong start value shows that the call sets out in each row; in the two failing rows it
        // must be emptied.
        fs::path out = "stale";
        disc_cue_open(out);
        EXPECT_EQ(out.string(), c.answer) << c.what;
        EXPECT_EQ(rt.last_error, c.error) << c.what;
    }
    mod_runtime().stock_disc_path = d / "missing.cue";
    fs::path out;
    disc_cue_open(out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(last_error(), "cannot open disc CUE: " + (d / "missing.cue").string());
    mod_runtime().stock_disc_path.clear();
    mod_runtime().last_error.clear();
}

TEST(CommandLineQuote, QuotesWhatTheSplittingWouldBreak) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"", ""},
        {"C:\\tools\\xdelta3.exe", "C:\\tools\\xdelta3.exe"},
        {"C:\\Program Files\\xdelta3.exe", "\"C:\\Program Files\\xdelta3.exe\""},
        {"a b\\", "\"a b\\\\\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a\\\\b c", "\"a\\\\b c\""},
        {"tab\there", "\"tab\there\""},
        {"v\vt", "\"v\vt\""},
        {"line\nfeed", "\"line\nfeed\""},
    };
    for (const Case& c : cases) EXPECT_EQ(command_line_quote(c.in), c.out) << c.in;
}
