// Crash handlers and the last-run report: faults, aborts and fatal stops in child processes,
// each leaving a whole JSON report (and a fatal freeze dump) in the folder it ran in.
#include "diagnostics/crash_handlers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "common/temp_dir.h"
#include "diagnostics/diag_context.h"
#include "diagnostics/runtime_hooks.h"
#include "json_check_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/fault_reports.h"
#include "runtime/core/host_frame.h"
#include "runtime/trace/dispatch_miss.h"
#include "runtime/trace/fatal.h"

namespace {

// The child writes this name relative to its working directory, which child_setup makes the
// temporary folder; the parent then reads it as dir / REPORT.
const char* const REPORT = "psx_last_run_report.json";

// The child's start: handlers installed, the CPU registered, the folder entered.
void child_setup(const ScopedTempDir& dir) {
    // This runs inside the child process, so the working directory of the test program itself does
    // not change.
    std::filesystem::current_path(dir.path());
    cpu_context_init(&g_cpu);
    // Recognisable values that the tests look for in the reports: the pc in the CPU block,
    // register 31 as the "ra" of a dispatch miss, and 77 as the frame.
    g_cpu.pc = 0x80012340;
    g_cpu.gpr[31] = 0x80010008;
    cur_frame = 77;
    // Gives the report its frame number and CPU; the test of a report without a CPU takes both
    // away again with null pointers.
    set_guest_frame_counter(&cur_frame, &g_cpu);
    install_crash_handlers();
}

// Volatile, so the compiler cannot see a constant invalid address and drop or replace the store.
// Address 0x10 lies in the first page, which Linux normally leaves unmapped, so the store ends in
// SIGSEGV.
volatile uintptr_t low_address = 0x10;
__attribute__((noinline)) void store_to_address_0x10() { *reinterpret_cast<volatile int*>(low_address) = 1; }

// Clears ecx, loads 1 into eax, sign-extends it into edx and divides by ecx. The processor raises
// a divide error, which Linux delivers as SIGFPE.
__attribute__((noinline)) void divide_by_zero() {
    // Written as machine code: a C++ division by zero would be caught by the sanitizer first.
    asm volatile("xor %%ecx, %%ecx\n\tmov $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
}

// Returns everything from the quoted key to the end of the text, not just that section, so callers
// cut it further themselves. A missing key gives an empty string.
std::string section(const std::string& text, const std::string& key) {
    const size_t at = text.find("\"" + key + "\"");
    return at == std::string::npos ? "" : text.substr(at);
}

// The block given to EXPECT_EXIT runs in a child process; the checks after it run in the parent,
// on the files the child left. Death by SIGSEGV itself, not by an exit code, shows that the
// handler lets the original signal end the process once the report is written.
TEST(CrashHandlersDeathTest, StoreToLowAddressReportsWriteFaultWithCpuAndStackScan) {
    ScopedTempDir dir("crash-store");
    EXPECT_EXIT(
        {
            child_setup(dir);
            store_to_address_0x10();
        },
        ::testing::KilledBySignal(SIGSEGV),
        "tanvelisk: the program crashed \\(signal 11, a write at 0x10\\); crash report written to "
        ".*/psx_last_run_report.json");
    const std::string text = read_text(dir / REPORT);
    EXPECT_EQ(json_error(text), "") << text;
    // Faults such as this one carry the reason "seh", unlike an abort, which is named after its
    // signal number.
    EXPECT_NE(text.find("\"reason\": \"seh\""), std::string::npos);
    EXPECT_NE(text.find("\"access\": \"write\""), std::string::npos);
    EXPECT_NE(text.find("\"fault_addr\": \"0x0000000000000010\""), std::string::npos);
    EXPECT_NE(text.find("\"pc\": \"0x80012340\""), std::string::npos) << "CPU block";
    EXPECT_NE(text.find("\"frame\": 77"), std::string::npos);
    const std::string scan = section(text, "stack_scan");
    // The child is a copy of this test program, so the parent's own executable name is the module
    // that the child's stack scan has to contain.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    // Cut at the first closing bracket, so that the same module name further down in the report
    // cannot satisfy the check.
    EXPECT_NE(scan.substr(0, scan.find(']')).find("\"module\":\"" + exe + "\""), std::string::npos) << scan;
    EXPECT_NE(text.find("\"native_stack\": {"), std::string::npos) << "the full report replaced the placeholder";
    // The crash also leaves the fatal freeze dump.
    EXPECT_EQ(files_starting(dir.path().string(), "psx_freeze_dump_psx-runtime_").size(), 1u);
}

TEST(CrashHandlersDeathTest, IntegerDivisionFaultHasNoAccessKind) {
    ScopedTempDir dir("crash-div");
    EXPECT_EXIT(
        {
            child_setup(dir);
            divide_by_zero();
        },
        ::testing::KilledBySignal(SIGFPE), "");
    const std::string text = read_text(dir / REPORT);
    EXPECT_EQ(json_error(text), "") << text;
    // A division fault is not a memory access, so the kind is unknown and the address is reported
    // as 0.
    EXPECT_NE(text.find("\"access\": \"?\""), std::string::npos);
    EXPECT_NE(text.find("\"fault_addr\": \"0x0000000000000000\""), std::string::npos);
}

TEST(CrashHandlersDeathTest, AbortWritesReportNamedAfterTheSignalAndEndsWithIt) {
    ScopedTempDir dir("crash-abort");
    EXPECT_EXIT(
        {
            child_setup(dir);
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT),
        "tanvelisk: the program crashed \\(abort, signal 6\\); crash report written to .*/psx_last_run_report.json");
    const std::string text = read_text(dir / REPORT);
    EXPECT_EQ(json_error(text), "") << text;
    EXPECT_NE(text.find("\"reason\": \"signal_6\""), std::string::npos) << text.substr(0, 200);
    // An abort must not be reported as a fault as well: the fault reason is absent from the whole
    // text.
    EXPECT_EQ(text.find("\"seh\""), std::string::npos);
    EXPECT_EQ(files_starting(dir.path().string(), "psx_freeze_dump_").size(), 1u);
}

TEST(CrashHandlersDeathTest, FatalStopWritesReportAndOneFatalDumpThenExits1) {
    ScopedTempDir dir("crash-fatal");
    EXPECT_EXIT(
        {
            child_setup(dir);
            fatal_halt("guest stopped at 0x80001234");
        },
        ::testing::ExitedWithCode(1), "FATAL: guest stopped at 0x80001234");
    const std::string text = read_text(dir / REPORT);
    EXPECT_EQ(json_error(text), "") << text;
    // Not rewritten by the exit-time callback: the reason stays the fatal one.
    EXPECT_NE(text.find("\"reason\": \"guest stopped at 0x80001234\""), std::string::npos) << text.substr(0, 200);
    const auto dumps = files_starting(dir.path().string(), "psx_freeze_dump_psx-runtime_");
    // Ends the test when the number is wrong, since dumps[0] is read next.
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].substr(dumps[0].size() - 7), "_0.json") << dumps[0];
    const std::string dump = read_text(dir / dumps[0]);
    EXPECT_EQ(json_error(dump), "") << dump;
    // The line break and indentation are part of the match, so the number 4 and the name "fatal"
    // must stand next to each other.
    EXPECT_NE(dump.find("\"wedge_kind\": 4,\n  \"wedge_kind_name\": \"fatal\""), std::string::npos);
    EXPECT_NE(dump.find("\"main_stack\": [],\n  \"main_stack_samples\":[]"), std::string::npos);
    // The stop reason is also left in the heartbeat file, so three files tell of one fatal stop:
    // report, dump and heartbeat.
    const std::string heartbeat = read_text(dir / "psx_freeze_heartbeat.json");
    EXPECT_EQ(json_error(heartbeat), "") << heartbeat;
    EXPECT_NE(heartbeat.find("\"fatal\": \"guest stopped at 0x80001234\""), std::string::npos);
}

// A jump to code nothing can run stops the run; the report's unknown-dispatch tail ends with
// that miss, after the ones only logged before it.
TEST(CrashHandlersDeathTest, FailFastDispatchMissIsTheLastEntryOfTheReportsTail) {
    ScopedTempDir dir("crash-dispatch-miss");
    EXPECT_EXIT(
        {
            child_setup(dir);
            diagnostics_attach_runtime_hooks();
            g_cpu.read32 = [](uint32_t) -> uint32_t { return 0; };   // no trampoline at the target
            dispatch_miss_reset();
            for (uint32_t i = 0; i < 60; ++i) dispatch_miss_record(0x80100000 + 16 * i, 0x100000 + 16 * i, 0, 0, 0);
            unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
            g_cpu.gpr[4] = 0x11;
            g_cpu.gpr[5] = 0x22;
            fail_fast_unknown_dispatch(&g_cpu, 0x80123450, 0x00123450);
        },
        ::testing::ExitedWithCode(1), "FAIL-FAST unknown dispatch: addr=0x80123450");
    const std::string text = read_text(dir / REPORT);
    EXPECT_EQ(json_error(text), "") << text;
    // The fatal stop that follows rewrites the report with its own reason; the tail stays.
    EXPECT_NE(text.find("\"reason\": \"FAIL-FAST unknown dispatch: addr=0x80123450"), std::string::npos)
        << text.substr(0, 300);
    const std::string tail = section(text, "unknown_dispatch_tail");
    ASSERT_FALSE(tail.empty());
    // Keeps only this block, up to its closing brace, so that numbers elsewhere in the report
    // cannot match.
    const std::string block = tail.substr(0, tail.find("\n  }"));
    // The loop logs 60 misses, numbered 0 to 59, and the fatal one becomes number 60, which makes
    // 61. The tail holds the last 50, so it begins at 61 - 50 = 11.
    EXPECT_NE(block.find("\"total\": 61,"), std::string::npos) << block;
    EXPECT_NE(block.find("\"count\": 50,"), std::string::npos) << block;
    // Oldest first: records 11..60 of the 61 made.
    EXPECT_EQ(block.find("{\"seq\":10,"), std::string::npos) << block;
    // Miss 11 was logged at 0x80100000 + 16 * 11 = 0x801000B0. Comparing the positions checks that
    // older entries are printed first.
    EXPECT_LT(block.find("{\"seq\":11,\"addr\":\"0x801000B0\""), block.find("{\"seq\":59,")) << block;
    EXPECT_NE(block.find("{\"seq\":60,\"addr\":\"0x80123450\",\"phys\":\"0x00123450\",\"ra\":\"0x80010008\","
                         "\"a0\":\"0x00000011\",\"a1\":\"0x00000022\",\"frame\":77}]"),
              std::string::npos)
        << block;
}

TEST(CrashHandlersDeathTest, SecondFatalStopKeepsTheFirstReport) {
    ScopedTempDir dir("crash-fatal-twice");
    // The exit-time path of the first stop raises a second one: it must not rewrite anything.
    EXPECT_EXIT(
        {
            child_setup(dir);
            std::atexit([] { fatal_halt("second stop"); });
            fatal_halt("first stop");
        },
        ::testing::ExitedWithCode(1), "FATAL: first stop");
    // Exit callbacks run while the first stop is ending the process, so the second stop comes
    // after the first report is written. The first reason and the single dump show that it changed
    // neither.
    const std::string text = read_text(dir / REPORT);
    EXPECT_NE(text.find("\"reason\": \"first stop\""), std::string::npos) << text.substr(0, 200);
    EXPECT_EQ(files_starting(dir.path().string(), "psx_freeze_dump_").size(), 1u);
}

TEST(CrashHandlersDeathTest, ReasonIsEscapedWithLineFeedsRemoved) {
    ScopedTempDir dir("crash-escape");
    EXPECT_EXIT(
        {
            child_setup(dir);
            fatal_halt("bad \"word\" at\nline two \\ end");
        },
        ::testing::ExitedWithCode(1), "");
    const std::string text = read_text(dir / REPORT);
    EXPECT_EQ(json_error(text), "") << text;
    // The line feed is dropped without a space in its place, so "at" and "line" join to "atline";
    // the quotes and the backslash are kept, each with a backslash before it.
    EXPECT_NE(text.find("\"reason\": \"bad \\\"word\\\" atline two \\\\ end\""), std::string::npos)
        << text.substr(0, 200);
}

// With no crash or fatal stop before it, a normal exit writes the report from the exit callback.
// The origin has to be set before std::exit, and the exit code 0 is left as it is.
TEST(CrashHandlersDeathTest, NormalExitWritesAtexitWithTheRecordedOrigin) {
    ScopedTempDir dir("crash-atexit");
    EXPECT_EXIT(
        {
            child_setup(dir);
            set_exit_origin("sdl_window_close");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string text = read_text(dir / REPORT);
    EXPECT_EQ(json_error(text), "") << text;
    EXPECT_NE(text.find("\"reason\": \"atexit\",\n  \"exit_origin\": \"sdl_window_close\""), std::string::npos)
        << text.substr(0, 200);
    EXPECT_NE(text.find("\"cpu\": {"), std::string::npos);
}

TEST(CrashHandlersDeathTest, ReportWithoutCpuContextHasNullCpuAndPeeksAtZero) {
    ScopedTempDir dir("crash-no-cpu");
    EXPECT_EXIT(
        {
            child_setup(dir);
            set_guest_frame_counter(nullptr, nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string text = read_text(dir / REPORT);
    EXPECT_EQ(json_error(text), "") << text;
    // The surrounding line breaks and the indentation pin this to the top-level "cpu" key with
    // nothing but null as its value.
    EXPECT_NE(text.find("\n  \"cpu\": null,\n"), std::string::npos);
    // With no registers to take addresses from, the peeks fall back to address 0: the one for ra
    // still covers 64 bytes, while the jump target has length 0 and an empty hex text.
    EXPECT_NE(text.find("\"ram_peeks\": {\"ra\":{\"addr\":\"0x00000000\",\"len\":64,"), std::string::npos);
    EXPECT_NE(text.find("\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}"), std::string::npos);
}

TEST(CrashHandlersDeathTest, SecondStopSignalEndsAtOnceWith128PlusSignal) {
    // Codes 3 and 4 mark the ways to fail: 3 if the first signal left no pending request, 4 if the
    // second one returned. The expected code comes from the second signal: 128 + 2 = 130 for
    // SIGINT, not the 143 that SIGTERM would give.
    ScopedTempDir dir("crash-second-signal");
    // No guest runs here, so the first request stays pending; the second ends the process.
    EXPECT_EXIT(
        {
            child_setup(dir);
            std::raise(SIGTERM);
            if (!exit_request_pending()) std::exit(3);
            std::raise(SIGINT);
            std::exit(4);
        },
        ::testing::ExitedWithCode(128 + SIGINT), "");
}

}  // namespace
