// Execution-trace debug commands over logs the execution core fills while guest programs of our
// own run through the interpreter (guest thread switches, BIOS vector calls, the function-entry
// trace), and over the dispatch-miss and TTY rings, the dump files and the instruments' rings
// before the server has allocated them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "diagnostics/debug_cmd_testlib.h"
#include "runtime/trace/client_path.h"
#include "diagnostics/commands/debug_cmd_bios.h"
#include "diagnostics/commands/debug_cmd_trace.h"
#include "diagnostics/commands/debug_cmd_watch.h"
#include "diagnostics/commands/debug_commands.h"
#include "diagnostics/server/debug_instruments.h"
#include "runtime/trace/dispatch_miss.h"
#include "diagnostics/json_check_testlib.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/exc_testlib.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/hle_bios.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/run_loop.h"

namespace fs = std::filesystem;

namespace {

// Every value of "key" in a reply, in order (quoted values without their quotes).
std::vector<std::string> values(const std::string& reply, const std::string& key) {
    std::vector<std::string> out;
    const std::regex re("\"" + key + "\":\"?([^\",}]*)");
    for (std::sregex_iterator it(reply.begin(), reply.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}
std::string value(const std::string& reply, const std::string& key) {
    const std::vector<std::string> v = values(reply, key);
    return v.empty() ? "<none>" : v.front();
}
std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// Guest addresses of the instruction words equal to word in a program loaded at base.
std::vector<uint32_t> find_words(const std::string& program, uint32_t word, uint32_t base = 0x80010000) {
    const std::vector<uint8_t> bytes = guest_file(program);
    std::vector<uint32_t> at;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        const uint32_t w = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                           uint32_t(bytes[i + 3]) << 24;
        if (w == word) at.push_back(base + uint32_t(i));
    }
    return at;
}

constexpr uint32_t JALR_T2 = 0x0140F809;       // jalr $t2: the fixture's BIOS vector calls
constexpr uint32_t JAL_TRACED = 0x0C000400;    // jal 0x80001000
constexpr uint32_t TRACED = 0x80001000;

// Runs bios_calls.bin on a core at power-on; arm runs just before the program starts.
void run_bios_calls(void (*arm)() = nullptr) {
    exc_test_power_on();
    dispatch_miss_reset();
    dispatch_trace_reset();
    if (arm) arm();
    ASSERT_FALSE(guest_file("bios_calls.bin").empty());
    load_guest("bios_calls.bin", 0x10000);
    bios_call_hook = hle_bios_call_hook;   // the HLE layer logs every vector call
    run_guest(0x80010000);
    ASSERT_EQ(ram_word(0x80020000), 2u) << "traced ran twice";
}

TEST(DebugCmdExecTraces, ThreadSwitchesFillTheContextRingWithSaveRestorePairs) {
    ASSERT_FALSE(guest_file("exc_threads.bin").empty());
    setenv("PSX_HLE_SCHEDULER", "1", 1);   // TCB mode: every switch saves into and restores from a TCB
    exc_test_power_on();
    load_guest("exc_threads.bin", 0x10000);
    g_cpu.pc = 0x80010000;
    scheduler_run(&g_cpu);
    unsetenv("PSX_HLE_SCHEDULER");

    // The fixture's two TCBs; thread 0 changes to thread 1 five times, thread 1 back four
    // times, then returns to the host and thread 0 is restored once more.
    const std::string tcb0 = hex8(0x80000400), tcb1 = hex8(0x800004C0);
    const std::string reply = run_command(cmd_thread_ctx_ring, "{\"count\":300}");
    EXPECT_EQ(json_error(reply), "") << reply;
    EXPECT_EQ(value(reply, "total"), "19");
    EXPECT_EQ(value(reply, "available"), "19");
    const std::vector<std::string> ops = values(reply, "op"), tcbs = values(reply, "tcb"), sps = values(reply, "sp");
    ASSERT_EQ(ops.size(), 19u);
    for (size_t i = 0; i + 1 < 18; i += 2) {
        EXPECT_EQ(ops[i], "save") << "record " << i;
        EXPECT_EQ(ops[i + 1], "restore") << "record " << i + 1;
        EXPECT_EQ(tcbs[i], i % 4 == 0 ? tcb0 : tcb1) << "record " << i;
        EXPECT_EQ(tcbs[i + 1], i % 4 == 0 ? tcb1 : tcb0) << "record " << i + 1;
    }
    EXPECT_EQ(ops[18], "restore");
    EXPECT_EQ(tcbs[18], tcb0);
    EXPECT_EQ(sps[1], hex8(0x801E0000)) << "thread 1 starts on the stack the fixture gave it";

    // The window: the newest records, oldest first; 0 gives the header and an empty list.
    EXPECT_EQ(values(run_command(cmd_thread_ctx_ring, "{\"count\":3}"), "seq"), (std::vector<std::string>{"16", "17", "18"}));
    EXPECT_EQ(run_command(cmd_thread_ctx_ring, "{\"count\":0}"),
              "{\"id\":7,\"ok\":true,\"total\":19,\"available\":19,\"entries\":[]}\n");

    // The stack-region ring sees every switch between the two stacks.
    const std::string sp = run_command(cmd_sp_ring, "{\"count\":2}");
    EXPECT_EQ(json_error(sp), "") << sp;
    EXPECT_EQ(values(sp, "new_sp"), (std::vector<std::string>{hex8(0x801E0000), hex8(0x801FFF00)}));
    EXPECT_EQ(values(sp, "tcb"), (std::vector<std::string>{tcb1, tcb0}));
}

TEST(DebugCmdExecTraces, BiosVectorCallsShowInTheCallLogAndTheHleLog) {
    run_bios_calls();
    const std::vector<uint32_t> calls = find_words("bios_calls.bin", JALR_T2);
    ASSERT_EQ(calls.size(), 4u);

    const std::string tail = run_command(cmd_bioscall_dump, "{\"tail\":10}");
    EXPECT_EQ(json_error(tail), "") << tail;
    EXPECT_EQ(value(tail, "total"), "4");
    EXPECT_EQ(values(tail, "table"), (std::vector<std::string>{hex8(0xA0), hex8(0xB0), hex8(0xC0), hex8(0xA0)}));
    EXPECT_EQ(values(tail, "index"), (std::vector<std::string>{"60", "61", "18", "60"}));
    EXPECT_EQ(values(tail, "a0"), (std::vector<std::string>{hex8(0x48), hex8(0x69), hex8(0x11), hex8(0x21)}));
    EXPECT_EQ(values(tail, "a3")[2], hex8(0x44));
    std::vector<std::string> ras;
    for (uint32_t at : calls) ras.push_back(hex8(at + 8));
    EXPECT_EQ(values(tail, "ra"), ras);

    // Counts per function; the filters pick by index and table.
    const std::string counts = run_command(cmd_bioscall_dump, "{}");
    EXPECT_EQ(json_error(counts), "") << counts;
    EXPECT_EQ(value(counts, "unique"), "3");
    EXPECT_EQ(run_command(cmd_bioscall_dump, "{\"index\":60}"),
              "{\"id\":7,\"ok\":true,\"total\":4,\"unique\":3,\"counts\":[{\"table\":\"0x000000A0\",\"index\":60,"
              "\"count\":2}]}\n\n");
    EXPECT_EQ(values(run_command(cmd_bioscall_dump, "{\"table\":\"0xB0\"}"), "index"), (std::vector<std::string>{"61"}));
    EXPECT_EQ(values(run_command(cmd_bioscall_dump, "{\"tail\":2,\"table\":\"0xC0\"}"), "index"),
              (std::vector<std::string>{"18"}));
    EXPECT_EQ(value(run_command(cmd_bioscall_dump, "{\"tail\":2}"), "tail"), "2");

    // The HLE log holds the same calls with their vector and function number.
    const std::string hle = run_command(cmd_hle_dump, "{\"tail\":10}");
    EXPECT_EQ(json_error(hle), "") << hle;
    EXPECT_EQ(values(hle, "vec"), (std::vector<std::string>{"0xA0", "0xB0", "0xC0", "0xA0"}));
    EXPECT_EQ(values(hle, "fn"), (std::vector<std::string>{"0x3C", "0x3D", "0x12", "0x3C"}));
    EXPECT_EQ(values(hle, "ra"), ras);
    EXPECT_EQ(values(run_command(cmd_hle_dump, "{\"tail\":10,\"fn\":60}"), "seq"), (std::vector<std::string>{"0", "3"}));
    EXPECT_EQ(values(run_command(cmd_hle_dump, "{\"tail\":1}"), "seq"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(values(run_command(cmd_hle_dump, "{\"tail\":1,\"since\":1}"), "seq"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(run_command(cmd_hle_dump, "{\"tail\":1,\"since\":99}"),
              "{\"id\":7,\"ok\":true,\"total\":4,\"start\":99,\"entries\":[],\"truncated\":0}\n\n");
    EXPECT_EQ(run_command(cmd_hle_dump, "{}"),
              "{\"id\":7,\"ok\":true,\"backend\":\"" + std::string(bios_mode_name()) +
                  "\",\"boot_skip\":0,\"boot_turbo_active\":0,\"total\":4}\n\n");
}

TEST(DebugCmdExecTraces, ArmedFunctionCallsEnterTheFunctionTraceWithRaAndArguments) {
    run_bios_calls([] {
        EXPECT_EQ(run_command(cmd_fntrace_arm, "{\"target\":\"80001000\"}"),
                  "{\"id\":7,\"ok\":true,\"target\":\"0x80001000\",\"armed\":1}\n");
    });
    const std::vector<uint32_t> calls = find_words("bios_calls.bin", JAL_TRACED);
    ASSERT_EQ(calls.size(), 2u);

    // Newest first without sequence bounds.
    const std::string dump = run_command(cmd_fntrace_dump, "{}");
    EXPECT_EQ(json_error(dump), "") << dump;
    EXPECT_EQ(value(dump, "total"), "2");
    EXPECT_EQ(value(dump, "armed"), "1");
    EXPECT_EQ(values(dump, "target"), (std::vector<std::string>{hex8(TRACED), hex8(TRACED)}));
    EXPECT_EQ(values(dump, "ra"), (std::vector<std::string>{hex8(calls[1] + 8), hex8(calls[0] + 8)}));
    EXPECT_EQ(values(dump, "a0"), (std::vector<std::string>{hex8(2), hex8(1)}));
    // With a bound: oldest first; seq_hi 0 reads to the newest; seq_lo past the total gives none.
    EXPECT_EQ(values(run_command(cmd_fntrace_dump, "{\"seq_hi\":0}"), "a0"), (std::vector<std::string>{hex8(1), hex8(2)}));
    const std::string past = run_command(cmd_fntrace_dump, "{\"seq_lo\":9}");
    EXPECT_EQ(value(past, "seq_lo"), "2");
    EXPECT_EQ(value(past, "seq_hi"), "2");
    EXPECT_EQ(value(past, "emitted"), "0");
    EXPECT_EQ(value(run_command(cmd_fntrace_dump, "{\"target_lo\":\"80001004\"}"), "emitted"), "0");
    EXPECT_EQ(value(run_command(cmd_fntrace_dump, "{\"count\":1}"), "emitted"), "1");

    // Clearing sets the total to 0 and keeps the records.
    EXPECT_EQ(run_command(cmd_fntrace_clear, "{}"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_EQ(value(run_command(cmd_fntrace_dump, "{}"), "total"), "0");
}

TEST(DebugCmdExecTraces, FunctionTraceArming) {
    fntrace_clear_targets();
    EXPECT_EQ(run_command(cmd_fntrace_arm, "{}"), "{\"id\":7,\"ok\":false,\"error\":\"missing target\"}\n");
    for (uint32_t i = 0; i < 33; ++i) run_command(cmd_fntrace_arm, "{\"target\":\"" + hex8(0x80010000 + i * 4) + "\"}");
    // A 33rd distinct target is not added; a repeat is not added twice.
    EXPECT_EQ(run_command(cmd_fntrace_arm, "{\"target\":\"80010000\"}"),
              "{\"id\":7,\"ok\":true,\"target\":\"0x80010000\",\"armed\":32}\n");
    const std::string armed = run_command(cmd_fntrace_armed, "{}");
    EXPECT_EQ(json_error(armed), "") << armed;
    EXPECT_EQ(value(armed, "count"), "32");
    EXPECT_NE(armed.find("\"0x8001007C\"]}"), std::string::npos) << armed;
    // "0xFFFFFFFF" and -1 set the all-functions flag; a bare number is decimal.
    EXPECT_EQ(run_command(cmd_fntrace_arm, "{\"target\":-1}"), "{\"id\":7,\"ok\":true,\"target\":\"0xFFFFFFFF\",\"armed\":32}\n");
    EXPECT_TRUE(fntrace_all_targets());
    EXPECT_EQ(run_command(cmd_fntrace_arm, "{\"target\":\"0\"}"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_FALSE(fntrace_all_targets());
    EXPECT_EQ(fntrace_target_count(), 0u);
    run_command(cmd_fntrace_arm, "{\"target\":\"0xFFFFFFFF\"}");
    EXPECT_TRUE(fntrace_all_targets());
    EXPECT_EQ(run_command(cmd_fntrace_arm, "{\"target\":4096}"), "{\"id\":7,\"ok\":true,\"target\":\"0x00001000\",\"armed\":1}\n");
    EXPECT_EQ(run_command(cmd_fntrace_arm_clear, "{}"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_FALSE(fntrace_all_targets());
    EXPECT_EQ(run_command(cmd_fntrace_armed, "{}"), "{\"id\":7,\"ok\":true,\"count\":0,\"targets\":[]}\n");
}

TEST(DebugCmdExecTraces, DispatchMissSummaryRanksByCountAndIsRebuiltFromTheRing) {
    dispatch_miss_reset();
    const uint32_t misses[] = {0x1000, 0x2000, 0x2000, 0x3000, 0x3000, 0x1000, 0x3000};
    for (uint32_t p : misses) dispatch_miss_record(0x80000000 | p, p, 0x80010010, 1, 2);
    const std::string summary = run_command(cmd_unknown_dispatch_log, "{\"tail\":0}");
    EXPECT_EQ(summary,
              "{\"id\":7,\"ok\":true,\"total\":7,\"unique\":3,\"summary\":[{\"phys\":\"0x00003000\",\"count\":3},"
              "{\"phys\":\"0x00001000\",\"count\":2},{\"phys\":\"0x00002000\",\"count\":2}]}\n\n");
    // Every counted miss is still in the ring, so the rebuilt table answers the same.
    EXPECT_EQ(run_command(cmd_unknown_dispatch_log, "{}"), summary);
    // Tail: the newest records, oldest first.
    const std::string tail = run_command(cmd_unknown_dispatch_log, "{\"tail\":2}");
    EXPECT_EQ(json_error(tail), "") << tail;
    EXPECT_EQ(value(tail, "tail"), "2");
    EXPECT_EQ(values(tail, "phys"), (std::vector<std::string>{hex8(0x1000), hex8(0x3000)}));
    EXPECT_EQ(values(tail, "addr"), (std::vector<std::string>{hex8(0x80001000), hex8(0x80003000)}));
    EXPECT_EQ(values(tail, "seq"), (std::vector<std::string>{"5", "6"}));
}

TEST(DebugCmdExecTraces, ASummaryAfterTheRingWrappedCountsOnlyWhatTheRingStillHolds) {
    dispatch_miss_reset();
    dispatch_miss_record(0x80005000, 0x5000, 0, 0, 0);
    for (uint32_t i = 0; i < DISPATCH_MISS_RING_SIZE; ++i) dispatch_miss_record(0x80006000, 0x6000, 0, 0, 0);
    EXPECT_EQ(run_command(cmd_unknown_dispatch_log, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":65537,\"unique\":2,\"summary\":[{\"phys\":\"0x00006000\",\"count\":65536},"
              "{\"phys\":\"0x00005000\",\"count\":1}]}\n\n");
    // The first miss has left the ring, so the rebuilt table no longer counts it.
    EXPECT_EQ(run_command(cmd_unknown_dispatch_log, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":65537,\"unique\":1,\"summary\":[{\"phys\":\"0x00006000\",\"count\":65536}]}"
              "\n\n");
    dispatch_miss_reset();
}

TEST(DebugCmdExecTraces, GuestTtyBytesComeBackHexEncoded) {
    guest_tty_reset();
    for (char c : std::string("ok\n")) guest_tty_putc(c);
    EXPECT_EQ(run_command(cmd_guest_tty_dump, "{}"), "{\"id\":7,\"ok\":true,\"total\":3,\"tail\":3,\"hex\":\"6f6b0a\"}\n");
    EXPECT_EQ(run_command(cmd_guest_tty_dump, "{\"tail\":2}"), "{\"id\":7,\"ok\":true,\"total\":3,\"tail\":2,\"hex\":\"6b0a\"}\n");
    EXPECT_EQ(run_command(cmd_guest_tty_dump, "{\"tail\":0}"), "{\"id\":7,\"ok\":true,\"total\":3,\"tail\":0,\"hex\":\"\"}\n");
    guest_tty_reset();
}

TEST(DebugCmdExecTraces, DirtyRamStatsCountMatchesPastTheSkip) {
    run_bios_calls();
    const std::string all = run_command(cmd_dirty_ram_stats, "{}");
    EXPECT_EQ(json_error(all), "") << all;
    const std::string matching = value(all, "per_pc_matching");
    EXPECT_EQ(value(all, "per_pc_emitted"), matching);
    ASSERT_NE(matching, "0") << "the interpreter counted the fixture's entries";
    const std::string skipped = run_command(cmd_dirty_ram_stats, "{\"skip\":100000}");
    EXPECT_EQ(json_error(skipped), "") << skipped;
    EXPECT_EQ(value(skipped, "per_pc_matching"), matching);
    EXPECT_EQ(value(skipped, "per_pc_skipped"), matching);
    EXPECT_EQ(value(skipped, "per_pc_emitted"), "0");
    EXPECT_NE(skipped.find("\"per_pc\":[]"), std::string::npos);
    // A window that holds none of the fixture's code.
    EXPECT_EQ(value(run_command(cmd_dirty_ram_stats, "{\"lo\":\"1F000000\",\"hi\":\"1F000100\"}"), "per_pc_matching"), "0");
}

TEST(DebugCmdExecTraces, DumpFilesStayInsideTheDiagnosticsFolder) {
    ScopedTempDir dir("dbg-dump");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    debug_client_path_set_base_here();
    fs::create_directory("out");
    const std::string refused = "{\"id\":7,\"ok\":false,\"error\":\"" + std::string(DEBUG_CLIENT_PATH_ERROR) + "\"}\n\n";
    EXPECT_EQ(run_command(cmd_dirty_insn_dump_file, "{\"path\":\"../x.json\"}"), refused);
    EXPECT_EQ(run_command(cmd_dirty_insn_dump_file, "{\"path\":\"/tmp/dbg3-x.json\"}"), refused);
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "x.json"));
    EXPECT_FALSE(fs::exists("/tmp/dbg3-x.json"));
    // A quote in the name (a bare value keeps it): the file is written and the echoed name is
    // escaped, so the reply stays valid JSON.
    const std::string quoted = run_command(cmd_dirty_insn_dump_file, "{\"path\":out/a\"b.json}");
    EXPECT_EQ(json_error(quoted), "") << quoted;
    EXPECT_EQ(quoted, "{\"id\":7,\"ok\":true,\"file\":\"out/a\\\"b.json\",\"entries\":0}\n\n");
    auto read = [](const fs::path& p) { return read_text(p.string()); };
    EXPECT_EQ(read(dir.path() / "out" / "a\"b.json"), "[]\n");
    // The default names, in the diagnostics folder.
    EXPECT_EQ(run_command(cmd_dirty_insn_dump_file, "{}"),
              "{\"id\":7,\"ok\":true,\"file\":\"dirty_insn_log.json\",\"entries\":0}\n\n");
    EXPECT_EQ(read(dir.path() / "dirty_insn_log.json"), "[]\n");
    EXPECT_EQ(run_command(cmd_dirty_block_dump_file, "{}"),
              "{\"id\":7,\"ok\":true,\"file\":\"dirty_block_log.json\",\"entries\":0}\n\n");
    EXPECT_EQ(read(dir.path() / "dirty_block_log.json"), "[]\n");
    // A folder that does not exist: nothing can be created there.
    EXPECT_EQ(run_command(cmd_dirty_block_dump_file, "{\"path\":\"missing/x.json\"}"),
              "{\"id\":7,\"ok\":false,\"error\":\"open failed\"}\n\n");
    fs::current_path(before);
    debug_client_path_set_base_here();
}

TEST(DebugCmdExecTraces, DumpsOfRingsTheServerHasNotAllocatedSayNotInitialized) {
    debug_instruments_reset();
    struct Case {
        DebugCommandHandler handler;
        const char* error;
    };
    const Case cases[] = {
        {cmd_wtrace_dump, "trace not initialized"},        {cmd_wtrace_boot_dump, "boot trace not initialized"},
        {cmd_wtrace_boot_summary, "boot trace not initialized"}, {cmd_wtrace_all_dump, "wtrace_all not initialized"},
        {cmd_wtrace_trans_dump, "wtrace_trans not initialized"}, {cmd_call_focus_dump, "call_focus not initialized"},
        {cmd_mmio_dump, "mmio trace not initialized"},     {cmd_rtrace_dump, "rtrace not initialized"},
        {cmd_gp1_dump, "gp1 trace not initialized"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_command(c.handler, "{}"), "{\"id\":7,\"ok\":false,\"error\":\"" + std::string(c.error) + "\"}\n")
            << c.error;
    // The ring resets still answer ok.
    for (DebugCommandHandler reset : {cmd_wtrace_reset, cmd_wtrace_boot_reset, cmd_wtrace_all_reset,
                                      cmd_wtrace_trans_reset, cmd_call_focus_reset, cmd_mmio_clear, cmd_rtrace_clear})
        EXPECT_EQ(run_command(reset, "{}"), "{\"id\":7,\"ok\":true}\n");
}

}  // namespace
