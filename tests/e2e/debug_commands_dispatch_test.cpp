// The dispatch, function-trace, watch and CD-ROM debug commands over a real client while the
// demo ROM runs: golden tables of their edge cases, and a disc change on a two-disc roster.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/frontend/turbo_loads.h"
#include "common/temp_dir.h"
#include "debug_rows_testlib.h"
#include "debug_session_testlib.h"
#include "diagnostics/commands/debug_cmd_dispatch.h"
#include "diagnostics/server/debug_instruments.h"
#include "runtime/cdrom/disc_roster.h"
#include "runtime/core/callout.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/devices/dma_context.h"

namespace {

// Holds its own JSON quotes, so rows can append it straight after a colon as the complete value of
// a field that reads zero.
const std::string ZERO = "\"0x00000000\"";

// Builds the inside of a "regs" object with all 32 registers at zero, in register-number order:
// "zero":"0x00000000","at":"0x00000000" and so on. The caller adds the braces.
std::string zero_regs() {
    const char* names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                             "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                             "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    std::string out;
    // The comma goes before every entry but the first. Wrapping it in std::string makes each + a
    // string concatenation, since two bare literals could not be added.
    for (int i = 0; i < 32; ++i) out += std::string(i ? "," : "") + "\"" + names[i] + "\":" + ZERO;
    return out;
}

}  // namespace

// The rows run in order against one session, and many depend on state set by an earlier row, so
// moving one can break those below it. The id in each expected reply is the row's place in the
// table; inserting a row means renumbering the rest.
TEST(DebugCommandsDispatch, GoldenDispatchTracesAndWatches) {
    // The tables expect totals of zero and unarmed watches, so anything left by an earlier test in
    // this process has to go first.
    debug_cmd_dispatch_reset();
    callout_reset();
    GoldenTable table;
    auto add = [&](const std::string& c, const std::string& f, const std::string& e) { table.add(c, f, e); };
    std::vector<GoldenRow>& rows = table.rows;
    // In the patterns <n> stands for a number, <x> for hex digits and <*> for any text. The hit
    // and miss counts depend on the running ROM and stay open; the segment counts are exact
    // because the power-on hook records those misses.
    add("dispatch_stats", "", ok_head(1) + "\"static_hits\":<n>,\"miss_total\":<n>,\"miss_unique\":<n>,"
                                        "\"segment_miss_total\":5,\"segment_miss_unique\":2}\n");
    // Most frequent first; the tail never exceeds what was recorded.
    add("segment_misses", "",
        ok_head(2) + "\"total\":5,\"unique\":2,\"summary\":[{\"pc\":\"0x80010000\",\"home\":\"0x00010000\",\"count\":3,"
                  "\"kind\":\"game\"},{\"pc\":\"0x80010004\",\"home\":\"0x00010000\",\"count\":2,\"kind\":\"game\"}]}\n\n");
    // A tail of 10000 is cut to the five records held. Sequence 4 comes from i = 4 in the hook,
    // where 4 % 2 = 0 gives address 0x80010000.
    add("segment_misses", "\"tail\":10000",
        ok_head(3) + "\"total\":5,\"unique\":2,\"tail\":5,\"entries\":[{\"seq\":0,<*>},{\"seq\":1,<*>},{\"seq\":2,<*>},"
                  "{\"seq\":3,<*>},{\"seq\":4,\"pc\":\"0x80010000\",\"home\":\"0x00010000\",\"ra\":\"0x00000000\","
                  "\"sp\":\"0x00000000\",\"frame\":0,\"kind\":\"game\"}]}\n\n");
    add("dispatch_check", "\"addr\":\"0x80010000\"",
        ok_head(4) + "\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n\n");
    // Without addr the command looks up address 0. The reply says found while total is 0, so found
    // alone does not prove that a dispatch was recorded.
    add("dispatch_check", "", ok_head(5) + "\"addr\":\"0x00000000\",\"found\":true,\"total\":0}\n\n");
    add("dispatch_tail", "\"count\":9", ok_head(6) + "\"total\":0,\"count\":0,\"addrs\":[\n]}\n\n");
    add("card_mgr_trace", "\"count\":4", ok_head(7) + "\"total\":0,\"oldest\":0,\"entries\":[]}\n");
    add("card_mgr_clear", "", "{\"id\":8,\"ok\":true}\n");
    // One bound is enough to make the filter active. The upper bound was not given, so only its
    // form is checked.
    add("fn_filter", "\"lo\":\"80010000\"", ok_head(9) + "\"lo\":\"0x80010000\",\"hi\":\"0x<x>\",\"active\":1}\n\n");
    // Giving hi alone keeps the lo of the row before. The fn_stats row below then reports both
    // bounds.
    add("fn_filter", "\"hi\":\"80020000\"", ok_head(10) + "\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"active\":1}\n\n");
    add("fn_stats", "",
        ok_head(11) + "\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,\"stack_overflows\":0,"
                   "\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,\"filter_lo\":\"0x80010000\","
                   "\"filter_hi\":\"0x80020000\",\"active\":1,\"direct_seen\":0,\"direct_no_cpu\":0,"
                   "\"direct_filtered\":0}\n\n");
    add("fn_disable", "", ok_head(12) + "\"active\":0}\n\n");
    add("fn_clear", "", "{\"id\":13,\"ok\":true}\n");
    // The sequence bound is given as hex text and answered in decimal: "0x10" comes back as 16. A
    // count of 0 is accepted and yields an empty list.
    add("fn_entry_dump", "\"count\":0,\"seq_lo\":\"0x10\"",
        ok_head(14) + "\"total\":0,\"oldest\":0,\"seq_lo\":16,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    add("fn_exit_dump", "", ok_head(15) + "\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    add("fn_entry_tail", "\"count\":9999", ok_head(16) + "\"total\":0,\"entries\":[],\"emitted\":0}\n");
    add("dirty_insn_gate", "\"hi\":\"80030000\"", ok_head(17) + "\"gate_lo\":\"0x00000000\",\"gate_hi\":\"0x80030000\"}\n\n");
    // The freeze address loses its segment bits, 0x80012340 becoming 0x00012340, while the freeze
    // target further down keeps all of 0x8001ABCD.
    add("insn_freeze", "\"addr\":\"80012340\",\"nth\":3", ok_head(18) + "\"freeze_addr\":\"0x00012340\",\"nth\":3}\n\n");
    add("insn_freeze_status", "",
        ok_head(19) + "\"freeze_addr\":\"0x00012340\",\"nth\":3,\"count\":0,\"frozen\":0,\"insn_log_seq\":0}\n\n");
    // The two omitted fields behave differently: the address stays as it was, but nth falls back
    // to 1 instead of keeping 3.
    add("insn_freeze", "", ok_head(20) + "\"freeze_addr\":\"0x00012340\",\"nth\":1}\n\n");
    add("insn_freeze_target", "\"target\":\"8001ABCD\"", ok_head(21) + "\"freeze_on_target\":\"0x8001ABCD\"}\n\n");
    // Nothing has frozen yet, so valid is 0 and the captured words are zero. The target is the one
    // armed by the row before, not part of a capture.
    add("insn_freeze_snapshot", "",
        ok_head(22) + "\"valid\":0,\"pc\":" + ZERO + ",\"insn\":" + ZERO + ",\"tcb\":" + ZERO +
            ",\"target\":\"0x8001ABCD\",\"regs\":{" + zero_regs() + "}}\n\n");
    add("ra_load_watch", "\"value\":\"80055555\"",
        ok_head(23) + "\"watch\":\"0x80055555\",\"valid\":0,\"load_pc\":" + ZERO + ",\"insn\":" + ZERO +
            ",\"before_ra\":" + ZERO + ",\"src_addr\":" + ZERO + ",\"regs\":{" + zero_regs() + "}}\n\n");
    add("s3_smear_watch", "\"lo\":\"80010000\",\"hi\":\"80020000\"",
        ok_head(24) + "\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"excl\":" + ZERO + ",\"valid\":0,\"pc\":" +
            ZERO + ",\"insn\":" + ZERO + ",\"s3_old\":" + ZERO + ",\"s3_new\":" + ZERO + ",\"call_target\":" + ZERO +
            ",\"frame\":0}\n\n");
    // A lone hi does not move the window: 0x80090000 is ignored and the reply repeats the range
    // armed above.
    add("s3_smear_watch", "\"hi\":\"80090000\"", ok_head(25) + "\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",<*>}\n\n");
    // Call/return watch: lo alone is refused and leaves the window; hi <= lo records nothing.
    add("callret_watch", "\"lo\":\"80010000\",\"hi\":\"80010000\"",
        ok_head(26) + "\"lo\":\"0x80010000\",\"hi\":\"0x80010000\",\"armed\":false,\"note\":\"empty window (hi <= lo) - NOT "
                   "recording\"}\n\n");
    // This window is 0x80000 bytes, the 512 KB of the BIOS ROM at its physical address.
    add("callret_watch", "\"lo\":\"1FC00000\",\"hi\":\"1FC80000\"",
        ok_head(27) + "\"lo\":\"0x1FC00000\",\"hi\":\"0x1FC80000\",\"armed\":true}\n\n");
    add("callret_watch", "\"lo\":\"80010000\"",
        "{\"id\":28,\"ok\":false,\"error\":\"lo without hi\",\"armed\":true,\"lo\":\"0x1FC00000\",\"hi\":\"0x1FC80000\","
        "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n\n");
    // A request without fields only reads. It shows that the refused row above left the window
    // armed with both bounds intact.
    add("callret_watch", "", ok_head(29) + "\"armed\":true,\"lo\":\"0x1FC00000\",\"hi\":\"0x1FC80000\",\"total\":<n>,\"entries\":[<*>]}\n");
    add("callret_watch", "\"disarm\":true", ok_head(30) + "\"armed\":false,\"lo\":" + ZERO + ",\"hi\":" + ZERO + "}\n\n");
    // Arms again so that the next row has something to disarm, this time with the number 1 in
    // place of true.
    add("callret_watch", "\"lo\":\"1FC00000\",\"hi\":\"1FC80000\"", ok_head(31) + "<*>\"armed\":true}\n\n");
    add("callret_watch", "\"disarm\":1", ok_head(32) + "\"armed\":false,\"lo\":" + ZERO + ",\"hi\":" + ZERO + "}\n\n");
    // A lo of 0 without hi is not refused like the lone nonzero lo above; it counts as a disarm
    // and adds a note.
    add("callret_watch", "\"lo\":0",
        ok_head(33) + "\"armed\":false,\"lo\":" + ZERO + ",\"hi\":" + ZERO +
            ",\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n\n");
    add("callret_watch", "", ok_head(34) + "\"armed\":false,\"lo\":" + ZERO + ",\"hi\":" + ZERO + ",\"total\":0,\"entries\":[]}\n");
    DebugSessionOptions options;
    options.pause_at_start = true;
    // The misses are planted before the client's first request, because the first row already
    // reports them.
    options.after_power_on = [] {
        segment_miss_reset();
        // i % 2 alternates between two addresses: i = 0, 2, 4 give 0x80010000 three times and i =
        // 1, 3 give 0x80010004 twice. The second argument is constant, so both report the same
        // home.
        for (uint32_t i = 0; i < 5; ++i) segment_miss_record(0x80010000 + 4 * (i % 2), 0x00010000, 0, 0, 0, 0);
    };
    golden_check(rows, options);
    // These records and watches are global and outlive the session, so they are cleared again for
    // the tests that follow.
    segment_miss_reset();
    callout_reset();
    debug_cmd_dispatch_reset();
}

TEST(DebugCommandsDispatch, GoldenCdromReadLogRosterAndRates) {
    GoldenTable table;
    auto add = [&](const std::string& c, const std::string& f, const std::string& e) { table.add(c, f, e); };
    std::vector<GoldenRow>& rows = table.rows;
    // Only 100 <= lba <= 200 among the newest four, at most two of them.
    add("cd_read_log", "\"tail\":4,\"lba_lo\":100,\"lba_hi\":200,\"max_entries\":2",
        ok_head(1) + "\"total\":6,\"count\":4,\"entries\":[\n{\"lba\":150,\"dest\":\"0x00010000\",\"size\":2048}\n,"
                  "{\"lba\":200,\"dest\":\"0x00010800\",\"size\":2048}\n]}\n\n");
    // A negative tail returns the whole log, oldest first, instead of nothing.
    add("cd_read_log", "\"tail\":-1",
        ok_head(2) + "\"total\":6,\"count\":6,\"entries\":[\n{\"lba\":50,<*>}\n,{\"lba\":100,<*>}\n,{\"lba\":300,<*>}\n,"
                  "{\"lba\":150,<*>}\n,{\"lba\":200,<*>}\n,{\"lba\":160,<*>}\n]}\n\n");
    // Needs a process with no disc list registered, which is why the roster test below resets its
    // list when it ends.
    add("disc_select", "", "{\"id\":3,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n");
    // The rate is capped at 4096. The next row shows that 0 does not bring it down, and the bursts
    // row repeats the same figure.
    add("cdrom_instant_rate", "\"n\":99999", ok_head(4) + "\"instant_max_per_frame\":4096}\n\n");
    add("cdrom_instant_rate", "\"n\":0", ok_head(5) + "\"instant_max_per_frame\":4096}\n\n");
    add("cd_overwrite", "",
        ok_head(6) + "\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},\"last\":{\"prev_int\":0,"
                  "\"new_int\":0,\"frame\":0}}\n\n");
    add("cdrom_bursts", "\"count\":0", ok_head(7) + "\"total\":<n>,\"instant_max_per_frame\":4096,\"bursts\":[<*>]}\n\n");
    add("cdrom_timing", "\"reset\":1", ok_head(8) + "<*>}\n\n");
    add("cd_reinsert", "", ok_head(9) + "\"has_disc\":<*>}\n");
    DebugSessionOptions options;
    options.pause_at_start = true;
    options.after_power_on = [] {
        cd_read_log_clear();
        // The newest four are 300, 150, 200 and 160. The range 100 to 200 drops 300, and a maximum
        // of two leaves 150 and 200, taken from the older end. LBA 200 gets its own destination so
        // the two entries differ in that field too.
        for (int32_t lba : {50, 100, 300, 150, 200, 160})
            cd_read_log_add(lba, lba == 200 ? 0x10800 : 0x10000, 2048);
    };
    golden_check(rows, options);
}

// The turbo switches take only 0 and 1 (anything else reads them), and the load-transition ring
// answers the newest records with their sequence numbers, clamping the count to 1..512.
TEST(DebugCommandsDispatch, GoldenTurboSwitchesAndLoadTransitions) {
    GoldenTable table;
    auto add = [&](const std::string& c, const std::string& f, const std::string& e) { table.add(c, f, e); };
    std::vector<GoldenRow>& rows = table.rows;
    // The common end of the turbo_loads replies. The 7 is the value planted in the power-on hook,
    // and holds only if no turbo frame is counted while the rows run.
    const std::string loads_tail = ",\"load_active\":<n>,\"game_started\":<n>,\"turbo_frames\":7}\n\n";
    add("turbo_loads", "", ok_head(1) + "\"enabled\":0" + loads_tail);
    add("turbo_loads", "\"n\":1", ok_head(2) + "\"enabled\":1" + loads_tail);
    // The value 2 proves something only because the row before left the switch at 1; the -1 sent
    // to the audio sink below works the same way.
    add("turbo_loads", "\"n\":2", ok_head(3) + "\"enabled\":1" + loads_tail);
    add("turbo_loads", "\"n\":0", ok_head(4) + "\"enabled\":0" + loads_tail);
    // Enabled and active are separate: turning the switch on does not by itself make the sink
    // active. The 3 comes from the hook.
    add("turbo_audio_sink", "\"n\":1", ok_head(5) + "\"enabled\":1,\"active\":0,\"discarded_spu_frames\":3}\n\n");
    add("turbo_audio_sink", "\"n\":-1", ok_head(6) + "\"enabled\":1,\"active\":0,\"discarded_spu_frames\":3}\n\n");
    // Record 598 is even, so read is 0; 598 >> 1 = 299 and 598 >> 2 = 149 are odd, so load and
    // turbo are 1; 598 % 8 = 6. Record 599 differs in read, now 1, and in the run of 7.
    add("load_transitions", "\"count\":2",
        ok_head(7) + "\"total\":600,\"edges\":[\n{\"seq\":598,\"frame\":598,\"host_ms\":5980,\"read\":0,\"load\":1,"
                  "\"turbo\":1,\"load_run\":6}\n,{\"seq\":599,\"frame\":599,\"host_ms\":5990,\"read\":1,\"load\":1,"
                  "\"turbo\":1,\"load_run\":7}\n]}\n\n");
    add("load_transitions", "\"count\":0", ok_head(8) + "\"total\":600,\"edges\":[\n{\"seq\":599,<*>}\n]}\n\n");
    // 9,999 asks for more than the ring holds: the 512 newest, from sequence 88.
    add("load_transitions", "\"count\":9999", ok_head(9) + "\"total\":600,\"edges\":[\n{\"seq\":88,<*>{\"seq\":599,<*>}\n]}\n\n");
    DebugSessionOptions options;
    options.pause_at_start = true;
    options.after_power_on = [] {
        turbo_loads_reset();
        turbo_frames = 7;
        turbo_discarded_spu_frames = 3;
        // 600 records overfill the 512-entry ring and push out the first 88, so sequence numbers
        // no longer equal ring positions.
        for (uint32_t i = 0; i < 600; ++i)
            load_transition_record({i, i * 10, uint8_t(i & 1), uint8_t(i >> 1 & 1), uint8_t(i >> 2 & 1), uint8_t(i % 8), 0});
    };
    golden_check(rows, options);
    // The switches keep what the last accepted request set: 0 for the loads, and 1 for the sink,
    // which the -1 did not change.
    EXPECT_EQ(turbo_loads_enabled, 0u);
    EXPECT_EQ(turbo_audio_sink_enabled, 1u);
    turbo_loads_reset();
}

// A roster of two discs made here, one path with a backslash: the list is valid JSON and
// selecting disc 2 mounts it.
TEST(DebugCommandsDispatch, DiscSelectListsAndSwitchesARoster) {
    // Declared first so that the directory outlives the session that opens the images in it.
    ScopedTempDir dir;
    const std::string one = (dir.path() / "one.iso").string(), two = (dir.path() / "tw\\o.iso").string();
    // Each image is 40 sectors of 2048 zero bytes, 81,920 in all, which is where the 40 sectors in
    // the second reply come from.
    for (const std::string& path : {one, two}) {
        std::ofstream out(path, std::ios::binary);
        const std::vector<char> sectors(2048 * 40, 0);
        out.write(sectors.data(), std::streamsize(sectors.size()));
    }
    const char* paths[2] = {one.c_str(), two.c_str()};
    // Doubles each backslash as JSON requires, so tw\o.iso is expected as tw\\o.iso. Other
    // characters pass through unchanged.
    auto escaped = [](const std::string& path) {
        std::string out;
        for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return out;
    };
    DebugSessionOptions options;
    options.pause_at_start = true;
    options.after_power_on = [&] { cdrom_set_disc_list(paths, 2, 1); };
    // n = 0 lists the roster without switching. After n = 2 the new image's 40 sectors and single
    // track show at once while has_disc is still false, so that flag does not mean the mount
    // failed. n = 5 is outside the list: it is refused and disc 2 stays selected.
    std::vector<GoldenRow> rows = {
        {debug_request("disc_select", 1, "\"n\":0"),
         ok_head(1) + "\"count\":2,\"selected\":1,\"discs\":[\"" + one + "\",\"" + escaped(two) +
             "\"],\"has_disc\":<*>,\"sectors\":<n>,\"tracks\":<n>}\n"},
        {debug_request("disc_select", 2, "\"n\":2"),
         ok_head(2) + "\"count\":2,\"selected\":2,\"discs\":[<*>],\"has_disc\":false,\"sectors\":40,\"tracks\":1}\n"},
        {debug_request("disc_select", 3, "\"n\":5"), "{\"id\":3,\"ok\":false,\"count\":2,\"selected\":2,<*>}\n"},
    };
    golden_check(rows, options);
    // The list holds paths into the temporary directory, and the golden CD-ROM table expects no
    // roster at all.
    cdrom_roster_reset();
}
