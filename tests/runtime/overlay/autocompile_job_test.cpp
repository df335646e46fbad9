// The autocompile job with helper scripts standing in for the compile tool chain: result lines,
// failure booking and its back-off, the status, shutdown of the child's process group and the
// arguments the child receives.
#include "runtime/overlay/autocompile_status.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/temp_dir.h"
#include "runtime/overlay/autocompile_config.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_runtime.h"
#include "overlay_testlib.h"
#include "../core/interp_testlib.h"
#include "runtime/overlay/overlay_store_setup.h"

namespace fs = std::filesystem;

namespace {

// Time in milliseconds as the job sees it. The tests move it by hand to step through the back-off,
// while waiting for real child processes uses the steady clock.
uint64_t fake_now = 0;
uint64_t fake_clock() { return fake_now; }

// A file that cannot be opened reads as an empty string, which the shutdown test relies on while
// it waits for the pid file.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a fresh job, configuration and clock, since all three are process-wide. The
// destructor body runs before dir is destroyed, so the job is reset while its directory still
// exists.
struct JobFixture {
    ScopedTempDir dir{"tanvelisk-ovl4-job"};
    JobFixture() {
        autocompile_job_reset();
        autocompile_config_reset();
        fake_now = 1000;
        autocompile_clock_set(fake_clock);
    }
    ~JobFixture() {
        autocompile_job_reset();
        autocompile_config_reset();
        autocompile_clock_set(nullptr);
    }
    // A helper script standing in for the compile script; the command runs it through /bin/sh.
    void configure(const std::string& body, std::vector<std::string> extra = {}) {
        const std::string script = dir / "helper.sh";
        // The temporary stream closes at the end of the statement, so the script is complete on
        // disk before any spawn.
        std::ofstream(script) << body;
        AutocompileCommand c;
        c.argv = {"/bin/sh", script};
        c.argv.insert(c.argv.end(), extra.begin(), extra.end());
        // text is argv joined with single spaces; argv keeps the arguments apart.
        for (const std::string& a : c.argv) c.text += (c.text.empty() ? "" : " ") + a;
        // googletest allows one stdout capture at a time, so this one ends inside configure and a
        // test may start its own afterwards.
        testing::internal::CaptureStdout();
        overlay_autocompile_configure(c, dir.path().string());
        autocompile_child_env_set((dir / "cache").c_str(), (dir / "caps.json").c_str());
        testing::internal::GetCapturedStdout();
    }
    // Frames until the run is closed; false after 20 s.
    bool run_to_end() {
        // The run is closed by polling autocompile_finish, as a host frame would. The deadline
        // turns a hung script into a failed assertion instead of a blocked test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (autocompile_running()) {
            autocompile_finish();
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::string status() {
        char buf[8192];
        autocompile_status_json(buf, sizeof buf);
        return buf;
    }
};

TEST(AutocompileJob, ResultLinesAcceptOnlyNameEqualsDigitsAfterTheCounts) {
    struct Case {
        const char* line;
        bool ok;
    };
    // Further fields may follow the three counts, separated by a space or tab, and a trailing
    // blank is accepted. Text before the marker, a missing count or a value with a non-digit
    // refuses the line.
    const Case cases[] = {
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1", true},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 ms=120\tfuncs_2=7 ", true},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 ms=12x", false},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 note", false},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1x", false},
        {"PSX_SHARD_RESULT ok= failed=0 skipped=1", false},
        {"PSX_SHARD_RESULT ok=1 failed=2", false},
        {"xPSX_SHARD_RESULT ok=1 failed=2 skipped=3", false},
    };
    for (const Case& c : cases) {
        uint32_t a = 99, b = 99, s = 99;
        EXPECT_EQ(autocompile_result_scan(c.line, &a, &b, &s), c.ok) << c.line;
        // One sum checks all three counts: ok=3, failed=0, skipped=1 gives 300 + 0 + 1 = 301. A
        // count left at its initial 99 would change the sum.
        if (c.ok) EXPECT_EQ(a * 100 + b * 10 + s, 301u) << c.line;
    }
}

TEST(AutocompileJob, JsonEscapingCoversControlQuoteAndHighBytes) {
    char out[64];
    const char text[] = "a\tb\nc\rd\"e\\f\x01g\xC3";
    // The length is passed without the terminator. The carriage return is dropped, so c, CR, d
    // comes out as cd, and the byte 0xC3 is escaped by itself rather than decoded as UTF-8.
    json_escape_into(out, sizeof out, text, sizeof text - 1);
    EXPECT_STREQ(out, "a\\tb\\ncd\\\"e\\\\f\\u0001g\\u00c3");
    // With 12 bytes of room the text is cut after 12 - 8 = 4 of its ten characters and is still
    // terminated.
    char small[12];
    json_escape_into(small, sizeof small, "abcdefghij", 10);
    EXPECT_STREQ(small, "abcd");   // stops at size - 8
}

TEST(AutocompileJob, ASuccessfulRunSeesItsResultAndTheChildGetsItsEnvironment) {
    JobFixture f;
    // env.txt is a relative path, so finding it in the fixture's directory also shows which
    // working directory the child was given.
    f.configure("echo \"$PSX_OVERLAY_CACHE_DIR|$PSX_OVERLAY_CAPTURES|$PSX_OVERLAY_LIVE_AUTOCOMPILE|"
                "$PSX_OVERLAY_FLAVOR|$PSX_OVERLAY_ARCH_ABI|$(pwd)\" > env.txt\n"
                "echo 'PSX_SHARD_RESULT ok=2 failed=0 skipped=1'\n");
    ASSERT_TRUE(overlay_autocompile_spawn());
    // No autocompile_finish lies between the two spawns, so the first run still counts as open
    // even if its script has already exited.
    EXPECT_FALSE(overlay_autocompile_spawn()) << "one run at a time";
    ASSERT_TRUE(f.run_to_end());
    EXPECT_EQ(read_text(f.dir / "env.txt"), f.dir / "cache" + "|" + f.dir / "caps.json" + "|1|2|linux-x64|" +
                                                 f.dir.path().string() + "\n");
    const std::string st = f.status();
    EXPECT_NE(st.find("\"runs\":1,\"fails\":0,"), std::string::npos) << st;
    EXPECT_NE(st.find("\"last_exit\":0,\"consecutive_fails\":0,\"retry_ms\":0,\"shard_ok\":2,\"shard_fail\":0,"
                      "\"shard_skipped\":1,"), std::string::npos) << st;
    // fake_now has not moved since the first spawn, so any waiting time would refuse this one.
    EXPECT_TRUE(overlay_autocompile_spawn()) << "no back-off after a success";
    ASSERT_TRUE(f.run_to_end());
}

TEST(AutocompileJob, FailuresBackOffAndTheThirdWarnsOnce) {
    JobFixture f;
    f.configure("exit 0\n");   // no output, no result line: a failed run
    // One capture spans the first three runs, because the warning is expected only once the third
    // has failed.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(overlay_autocompile_spawn());
    ASSERT_TRUE(f.run_to_end());
    EXPECT_FALSE(overlay_autocompile_spawn()) << "held back for one second";
    // The first failure is booked at 1000. At 1999 the spawn is still refused and at 2000 it is
    // accepted, so the end of the wait is inclusive.
    fake_now += 999;
    EXPECT_FALSE(overlay_autocompile_spawn());
    fake_now += 1;
    ASSERT_TRUE(overlay_autocompile_spawn());
    ASSERT_TRUE(f.run_to_end());
    // The second failure is booked at 2000; by 4000 its wait must be over.
    fake_now += 2000;
    ASSERT_TRUE(overlay_autocompile_spawn());
    ASSERT_TRUE(f.run_to_end());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tanvelisk: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 0).\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("  Last compiler output:\n    (no output captured)\n"), std::string::npos) << out;
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(autocompile_degraded_reason()).rfind("overlay autocompile failed 3 consecutive runs", 0), 0u);
    // Runs four to ten. Each step of 300000 ms is enough to outlast the wait before it, and each
    // run must end without printing the warning again.
    for (int i = 3; i < 10; ++i) {
        fake_now += 300000;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(overlay_autocompile_spawn()) << i;
        ASSERT_TRUE(f.run_to_end());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "warned once";
    }
    const std::string st = f.status();
    EXPECT_NE(st.find("\"fails\":10,"), std::string::npos) << st;
    EXPECT_NE(st.find("\"consecutive_fails\":10,\"retry_ms\":300000,"), std::string::npos) << st;
    // The tenth failure is booked at 4000 + 7 * 300000 = 2104000, so its wait ends at 2404000.
    // This moves the clock to 2403999, one millisecond short.
    fake_now += 299999;
    EXPECT_FALSE(overlay_autocompile_spawn());
}

TEST(AutocompileJob, ALongLineANonZeroExitOrFailedShardsFailTheRun) {
    struct Case {
        const char* name;
        std::string body;
        int last_exit;
    };
    // Each of the first four bodies has a well-formed result line, so only the named condition can
    // fail the run. In the last, t=x breaks the digits rule and the second line does not begin
    // with the marker, so neither counts. A child ended by a signal reports -1 as its exit code.
    const Case cases[] = {
        {"line of 1100 characters", "printf '%01100d\\n' 0\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n", 0},
        {"exit code 3", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\nexit 3\n", 3},
        {"failed shards", "echo 'PSX_SHARD_RESULT ok=1 failed=2 skipped=0'\n", 0},
        {"killed by a signal", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\nkill -9 $$\n", -1},
        {"result found only in the tail", "printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0 t=x\\nx PSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'\n", 0},
    };
    for (const Case& c : cases) {
        // A fixture per case starts the counters from zero, so one failure reads as fails 1.
        JobFixture f;
        f.configure(c.body);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(overlay_autocompile_spawn()) << c.name;
        ASSERT_TRUE(f.run_to_end()) << c.name;
        testing::internal::GetCapturedStdout();
        const std::string st = f.status();
        EXPECT_NE(st.find("\"fails\":1,"), std::string::npos) << c.name << st;
        EXPECT_NE(st.find("\"last_exit\":" + std::to_string(c.last_exit) + ","), std::string::npos) << c.name << st;
    }
}

TEST(AutocompileJob, StatusIsOneJsonObjectWithItsKeysInOrder) {
    JobFixture f;
    // The shell's printf turns \t and \n into real control characters, which the status must
    // escape again. Without a result line the run fails, but its output still reaches output_tail.
    f.configure("printf 'tab\\there \"quoted\"\\n'\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(overlay_autocompile_spawn());
    ASSERT_TRUE(f.run_to_end());
    testing::internal::GetCapturedStdout();
    const std::string st = f.status();
    const char* keys[] = {"degraded", "degraded_reason", "configured", "state", "runs", "fails", "rescans",
                          "last_exit", "consecutive_fails", "retry_ms", "shard_ok", "shard_fail", "shard_skipped",
                          "shard_fail_total", "shard_result_seen", "publish_ready", "publish_ready_highwater",
                          "publish_preparing", "publish_prepare_count", "publish_prepare_fail",
                          "publish_prepare_retry", "publish_prepare_giveup", "publish_prepare_total_us",
                          "publish_prepare_max_us", "publish_prepare_last_us", "output_tail"};
    size_t at = 0;
    for (const char* k : keys) {
        // Searching on from the previous key enforces the order. The closing quote and colon keep
        // publish_ready from matching publish_ready_highwater.
        const size_t p = st.find(std::string("\"") + k + "\":", at);
        ASSERT_NE(p, std::string::npos) << k << " in " << st;
        at = p + 1;
    }
    EXPECT_EQ(st.front(), '{');
    EXPECT_EQ(st.back(), '}');
    EXPECT_NE(st.find("\"state\":\"idle\""), std::string::npos);
    EXPECT_NE(st.find("\"output_tail\":\"tab\\there \\\"quoted\\\"\\n\"}"), std::string::npos) << st;
}

TEST(AutocompileJob, ShutdownDuringARunLeavesNoProcessOfTheChildsGroup) {
    JobFixture f;
    // The background sleep is a second process in the group; killing just the shell would leave it
    // running.
    f.configure("echo $$ > pid.txt\nsleep 30 &\nsleep 30\n");
    ASSERT_TRUE(overlay_autocompile_spawn());
    const std::string pid_file = f.dir / "pid.txt";
    // Waits up to 2000 * 5 ms = 10 s. An empty read covers both a missing file and one created but
    // not yet written.
    for (int i = 0; i < 2000 && read_text(pid_file).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int pid = std::atoi(read_text(pid_file).c_str());
    // With pid 0 the kill below would ask about the test's own group and succeed for the wrong
    // reason.
    ASSERT_GT(pid, 0);
    // A negative pid addresses the whole group, and signal 0 only checks that it exists.
    EXPECT_EQ(kill(-pid, 0), 0) << "the child leads its own group";
    autocompile_shutdown();
    EXPECT_FALSE(autocompile_running());
    // Killed members stay visible until they are reaped (the orphan by the system's reaper).
    bool gone = false;
    for (int i = 0; i < 400 && !gone; ++i) {
        // ESRCH means that no member of the group is left; another error would not prove that.
        gone = kill(-pid, 0) == -1 && errno == ESRCH;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone);
}

TEST(AutocompileJob, ACapturePathWithShellCharactersReachesTheChildAsOneArgument) {
    ScopedTempDir d{"tanvelisk-ovl4-args"};
    OverlayCacheSetup s;
    s.filled = s.overlay_cache = true;
    s.base_dir = d / "base";
    s.project_root = d / "project";
    fs::create_directories(s.base_dir);
    fs::create_directories(s.project_root);
    s.game_id = "G";
    // If a shell ever parsed this path, the space would split it and the two touch commands would
    // create files p and q, which the end of the test looks for.
    const std::string odd = d / "a b\"c$(touch p)`touch q`" + "/caps.json";
    const std::string record = d / "args.txt";
    // Writes each argument on a line of its own, so the record shows where one ends and the next
    // begins.
    std::ofstream(d / "rec.sh") << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$REC\"\n";
    setenv("PSX_OVERLAY_CAPTURES", odd.c_str(), 1);
    setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", ("/bin/sh \"" + d / "rec.sh" + "\"").c_str(), 1);
    setenv("REC", record.c_str(), 1);
    overlay_setup_reset();
    autocompile_job_reset();
    testing::internal::CaptureStdout();
    init_overlay_capture_store(s);
    testing::internal::GetCapturedStdout();
    // Removed straight after the set-up, so that later tests in this process do not inherit them.
    unsetenv("PSX_OVERLAY_CAPTURES");
    unsetenv("PSX_OVERLAY_AUTOCOMPILE_CMD");
    unsetenv("REC");
    // The configured command takes no capture path; the built one passes it as one argument.
    AutocompileCommand cmd = build_overlay_autocompile_command({"/bin/sh", d.path().string(), odd, "", d / "base", ""},
                                                               "tcc");
    // Puts the recorder in the place of the script that /bin/sh would run; the arguments after it
    // stay as built.
    cmd.argv[1] = d / "rec.sh";
    testing::internal::CaptureStdout();
    overlay_autocompile_configure(cmd, s.project_root);
    testing::internal::GetCapturedStdout();
    // The child inherits REC from this process, so it has to be set before the spawn.
    setenv("REC", record.c_str(), 1);
    ASSERT_TRUE(overlay_autocompile_spawn());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (autocompile_running() && std::chrono::steady_clock::now() < until) {
        autocompile_finish();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    unsetenv("REC");
    const std::string args = read_text(record);
    // The newlines on both sides show that the path arrived whole and as a single argument.
    EXPECT_NE(args.find("--captures\n" + odd + "\n"), std::string::npos) << args;
    // The test itself creates only base and project, so this directory comes from the code under
    // test.
    EXPECT_TRUE(fs::is_directory(fs::path(odd).parent_path()));
    EXPECT_FALSE(fs::exists(d / "p") || fs::exists(s.project_root + "/p") || fs::exists("p"));
    EXPECT_FALSE(fs::exists(d / "q") || fs::exists(s.project_root + "/q") || fs::exists("q"));
    autocompile_job_reset();
    overlay_setup_reset();
}

TEST(AutocompileJob, AnnouncedShardsArePublishedOnePerHostFrame) {
    overlay_test_power_on();
    load_guest("ovl_funcs.bin", 0x100000);
    const OverlayTestCache cache = overlay_test_cache();
    const std::string tree = cache.tree("tcc");
    overlay_test_init(cache);
    JobFixture f;
    // One function of 0x14 bytes at 0x80100000, the KSEG0 address of 0x100000, where the guest
    // file was loaded. All three shards describe this same range.
    const std::vector<std::pair<uint32_t, uint32_t>> f1 = {{0x80100000, 0x14}};
    // With set -e a failed compile ends the script before it can announce that shard or print the
    // result line.
    std::string body = "set -e\n";
    for (int n = 1; n <= 3; ++n) {
        const std::string so = tree + "/00100000_0000000" + std::to_string(n) + ".so";
        const std::string src = f.dir / ("s" + std::to_string(n) + ".c");
        write_file_text(src, shard_source(shard_func(0x80100000)));
        // The manifest is in place before the run starts; the script itself builds only the shared
        // object.
        write_file_text(shard_sidecar(so, ".ranges"), manifest_text({{0x80100000, ram_ranges_crc(f1), f1}}));
        body += "tcc -shared -fPIC -I '" + std::string(TEST_SOURCE_DIR) + "/..' -o '" + so + "' '" + src + "'\n";
        // Announced after the compile command, so the file is finished when the job reads the
        // line.
        body += "echo 'PSX_SHARD_PUBLISHED " + so + "'\n";
    }
    body += "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=0'\n";
    f.configure(body);
    const int before = overlay_loaded_count();
    ASSERT_TRUE(overlay_autocompile_spawn());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int frames_publishing = 0;
    while (autocompile_running() && std::chrono::steady_clock::now() < until) {
        const int was = overlay_loaded_count();
        autocompile_finish();
        const int now = overlay_loaded_count();
        EXPECT_LE(now - was, 1) << "one shard per host frame";
        // Adds up what autocompile_finish loaded. As no call may add more than one, a total of 3
        // means three separate frames, and its match with the overall count shows that nothing was
        // loaded outside those calls.
        frames_publishing += now - was;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(autocompile_running());
    EXPECT_EQ(overlay_loaded_count() - before, 3) << overlay_loader_last_msg_get();
    EXPECT_EQ(frames_publishing, 3);
    const std::string st = f.status();
    EXPECT_NE(st.find("\"fails\":0,"), std::string::npos) << st;
    EXPECT_NE(st.find("\"publish_ready_highwater\":1,"), std::string::npos) << st;
    EXPECT_NE(st.find("\"publish_prepare_count\":3,\"publish_prepare_fail\":0,"), std::string::npos) << st;
    overlay_runtime_reset();
}

}  // namespace
