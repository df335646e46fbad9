// The watchpoint, write-trace, read-trace, cycle-watch and PC-probe debug commands over a real
// client while the demo ROM runs: one golden table in request order (the tables these commands
// own change from row to row), with the instruments' start-up state as the server sets it up.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "debug_session_testlib.h"
#include "diagnostics/commands/debug_commands.h"

namespace {

std::string ok(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true}\n"; }
std::string error_reply(int id, const std::string& text) {
    // The message is inserted without escaping, so it has to be valid inside a JSON string as it
    // stands.
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}
// The comma is written along with the fields and left out when there are none, since
// {"cmd":"watch","id":6,} would not be valid JSON. Callers pass fields already quoted, such as
// "addr":"80010000" with its quotes.
std::string request(const std::string& cmd, int id, const std::string& fields = "") {
    return "{\"cmd\":\"" + cmd + "\",\"id\":" + std::to_string(id) + (fields.empty() ? "" : "," + fields) + "}";
}
// Pads to eight upper-case digits, as the replies do: 0x7514 becomes 0x00007514. Comparisons are
// textual, so the padding and case matter.
std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}
std::string range(int slot, uint32_t lo, uint32_t hi) {
    return "{\"slot\":" + std::to_string(slot) + ",\"lo\":\"" + hex8(lo) + "\",\"hi\":\"" + hex8(hi) + "\"}";
}
// Puts the slot, lo and hi straight into the reply. substr(1) drops the opening brace of range(),
// whose closing brace then ends the reply: slot 2 gives {"id":301,"ok":true,"slot":2,"lo":... and
// so on.
std::string slot_reply(int id, int slot, uint32_t lo, uint32_t hi) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":true," + range(slot, lo, hi).substr(1) + "\n";
}
// Addresses are physical here, as the replies print them. lo may be above hi: the test stores
// 0x2000 to 0x1000, which the server accepts.
struct Range {
    uint32_t lo, hi;
};
// Slot numbers are simply positions in the list, and the count is its size. Editing the vector the
// way the server edits its table therefore gives the right numbering, also after a removal.
std::string ranges_reply(int id, const std::vector<Range>& list) {
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"count\":" + std::to_string(list.size()) +
                      ",\"ranges\":[";
    // The separator goes in front of entries after the first, so an empty list yields [] and no
    // stray comma.
    for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + range(int(i), list[i].lo, list[i].hi);
    return out + "]}\n";
}

// The write-trace ranges the server arms at start-up, in slot order.
const std::vector<Range> DEFAULT_WRITE_RANGES = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0xE044, 0xE054},   {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},   {0x755A, 0x755C},   {0x7520, 0x7524},   {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},   {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40}, {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};

// The physical forms mask off the top three address bits: 0xA0010040 becomes 0x00010040. "region"
// depends on the masked end, so an end of 0 means no region. n is the limit after clamping, not
// the number the request sent.
std::string cyc_reply(int id, uint32_t anchor, uint32_t end, int n) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"anchor\":\"" + hex8(anchor) + "\",\"anchor_phys\":\"" +
           hex8(anchor & 0x1FFFFFFF) + "\",\"end\":\"" + hex8(end) + "\",\"end_phys\":\"" + hex8(end & 0x1FFFFFFF) +
           "\",\"region\":" + ((end & 0x1FFFFFFF) ? "1" : "0") + ",\"max_hits\":" + std::to_string(n) + "}\n";
}

// A slot that was armed and never hit: everything but the address is zero. The caller passes the
// physical address, 0x10000 for a probe requested at 0x80010000.
std::string probe_slot(uint32_t pc) {
    return "{\"pc\":\"" + hex8(pc) +
           "\",\"count\":0,\"t0_zero\":0,\"t0_nonzero\":0,\"last_t0\":\"0x00000000\",\"last_fp\":\"0x00000000\","
           "\"last_v0\":\"0x00000000\",\"last_mode\":\"0x00000000\",\"last_depth\":\"0x00000000\","
           "\"last_ot_base\":\"0x00000000\",\"last_ot_index\":\"0x00000000\",\"last_frame\":0}";
}

TEST(DebugCommandsWatch, AliasesShareTheirTargetsHandlers) {
    EXPECT_EQ(debug_command_find("wtrace_add"), debug_command_find("wtrace_arm"));
    EXPECT_EQ(debug_command_find("wtrace_del"), debug_command_find("wtrace_disarm"));
    EXPECT_EQ(debug_command_find("wtrace_clear"), debug_command_find("wtrace_reset"));
    // Two null results would compare equal too, so the first comparison above means something only
    // if the command is really registered.
    EXPECT_NE(debug_command_find("wtrace_arm"), nullptr);
}

// State carries over from row to row, so inserting or moving a request can change the slots and
// counts expected further down. Sections start at round ids, which lets rows be added to one
// without renumbering the next.
TEST(DebugCommandsWatch, GoldenRepliesFromARealClientWhileTheDemoRuns) {
    std::vector<GoldenRow> rows;
    int id = 0;
    // Captures id by reference and uses its value at the time of the call. In "++id, add(...)" the
    // comma operator completes the increment before the arguments are evaluated, so an expectation
    // built from id carries the same number as its request.
    auto add = [&](const std::string& cmd, const std::string& fields, const std::string& expect) {
        rows.push_back({request(cmd, id, fields), expect});
    };

    // Watchpoints: the same address twice takes two slots; unwatch frees the lower one only.
    ++id, add("watch", "\"addr\":\"80010000\"", "{\"id\":1,\"ok\":true,\"slot\":0,\"addr\":\"0x80010000\"}\n");
    ++id, add("watch", "\"addr\":\"0x80010000\"", "{\"id\":2,\"ok\":true,\"slot\":1,\"addr\":\"0x80010000\"}\n");
    ++id, add("unwatch", "\"addr\":\"80010000\"", ok(3));
    // Getting slot 0 shows that a new watch takes the lowest free slot, and that the unwatch
    // before it left slot 1 in place.
    ++id, add("watch", "\"addr\":\"1F801070\"", "{\"id\":4,\"ok\":true,\"slot\":0,\"addr\":\"0x1F801070\"}\n");
    ++id, add("unwatch", "\"addr\":\"12345678\"", error_reply(5, "watchpoint not found"));
    ++id, add("watch", "", error_reply(6, "missing addr"));
    ++id, add("unwatch", "", error_reply(7, "missing addr"));
    // Slots 0 and 1 are taken, so six more requests fill 2 to 7. Repeating one address is enough,
    // since duplicates are not merged, and the row after the loop is then refused.
    for (int slot = 2; slot < 8; ++slot)
        ++id, add("watch", "\"addr\":\"80020000\"",
                  "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"slot\":" + std::to_string(slot) +
                      ",\"addr\":\"0x80020000\"}\n");
    ++id, add("watch", "\"addr\":\"80030000\"", error_reply(id, "all watchpoint slots full (max 8)"));

    // Write-trace ranges: the start-up table, removal with later ranges moving down, appends
    // masked to physical addresses, the 64-range limit, and the single-range form.
    id = 20;
    add("wtrace_ranges", "", ranges_reply(20, DEFAULT_WRITE_RANGES));
    ++id, add("wtrace_disarm", "\"slot\":0", ok(21));
    // Mirrors the removal of slot 0: the 22 start-up ranges become 21, and what was in slot 1 is
    // now in slot 0.
    std::vector<Range> after(DEFAULT_WRITE_RANGES.begin() + 1, DEFAULT_WRITE_RANGES.end());
    ++id, add("wtrace_ranges", "", ranges_reply(22, after));
    // Slots now run from 0 to 20, so 21 is the first invalid one. A negative slot and an absent
    // one get the same error.
    ++id, add("wtrace_del", "\"slot\":21", error_reply(23, "invalid slot"));
    ++id, add("wtrace_disarm", "\"slot\":-1", error_reply(24, "invalid slot"));
    ++id, add("wtrace_disarm", "", error_reply(25, "invalid slot"));
    ++id, add("wtrace_del", "\"slot\":20", ok(26));   // the last range
    // Keeps the local list in step with the removal of slot 20. Twenty ranges remain, so the next
    // append lands in slot 20 again.
    after.pop_back();
    // The two addresses lie in different segments, yet both lose their top three bits: 80079EB0
    // becomes 0x79EB0 and A0079EC0 becomes 0x79EC0.
    ++id, add("wtrace_add", "\"lo\":\"80079EB0\",\"hi\":\"A0079EC0\"", slot_reply(27, 20, 0x79EB0, 0x79EC0));
    after.push_back({0x79EB0, 0x79EC0});
    ++id, add("wtrace_arm", "\"lo\":\"2000\",\"hi\":\"1000\"", slot_reply(28, 21, 0x2000, 0x1000));   // no order check
    after.push_back({0x2000, 0x1000});
    ++id, add("wtrace_ranges", "", ranges_reply(29, after));
    ++id, add("wtrace_arm", "\"hi\":\"1000\"", error_reply(30, "missing lo"));
    ++id, add("wtrace_arm", "\"lo\":\"1000\"", error_reply(31, "missing hi"));
    ++id, add("wtrace_disarm_all", "", ok(32));
    ++id, add("wtrace_ranges", "", ranges_reply(33, {}));
    std::vector<Range> full;
    // Fills the emptied table with ranges that do not overlap, from 0x10000 up to 0x13F00 for i =
    // 63, so a misplaced slot would show in the full listing below.
    for (int i = 0; i < 64; ++i) {
        const uint32_t lo = 0x10000 + 0x100 * uint32_t(i);
        full.push_back({lo, lo + 0x10});
        ++id;
        char fields[64];
        std::snprintf(fields, sizeof fields, "\"lo\":\"%X\",\"hi\":\"%X\"", lo, lo + 0x10);
        add("wtrace_arm", fields, slot_reply(id, i, lo, lo + 0x10));
    }
    ++id, add("wtrace_arm", "\"lo\":\"1000\",\"hi\":\"2000\"", error_reply(id, "max ranges reached (64)"));
    ++id, add("wtrace_ranges", "", ranges_reply(id, full));
    ++id, add("wtrace_stats", "",
              "{\"id\":" + std::to_string(id) +
                  ",\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":64}\n");
    // A range whose ends are equal is accepted and leaves the table empty, as the next row
    // confirms: this form replaces all 64 ranges instead of adding to them.
    ++id, add("wtrace_range", "\"lo\":\"80001000\",\"hi\":\"80001000\"",
              "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"lo\":\"0x00001000\",\"hi\":\"0x00001000\"}\n");
    ++id, add("wtrace_ranges", "", ranges_reply(id, {}));
    ++id, add("wtrace_range", "\"lo\":\"1000\",\"hi\":\"2000\"",
              "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"lo\":\"0x00001000\",\"hi\":\"0x00002000\"}\n");
    ++id, add("wtrace_range", "\"lo\":\"1000\"", error_reply(id, "missing hi"));
    // The ring resets leave the ranges alone.
    ++id, add("wtrace_clear", "", ok(id));
    ++id, add("wtrace_reset", "", ok(id));
    // The range set by the single-range form has outlasted the refused request and both resets.
    ++id, add("wtrace_ranges", "", ranges_reply(id, {{0x1000, 0x2000}}));

    // The rings nothing records into: zero totals, empty lists, the capacities of their storage.
    id = 200;
    add("wtrace_dump", "",
        "{\"id\":200,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
        "\"entries\":[],\"emitted\":0}\n");
    // Unlike range bounds, the pc filter is echoed as sent, with its segment bits. A bound that is
    // not given stays at its widest, 0xFFFFFFFF for pc_hi.
    ++id, add("wtrace_dump", "\"pc_lo\":\"80010000\",\"count\":99999,\"addr_lo\":\"1\"",
              "{\"id\":201,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x80010000\",\"pc_hi\":\"0xFFFFFFFF\","
              "\"entries\":[],\"emitted\":0}\n");
    ++id, add("wtrace_boot_dump", "\"count\":5", "{\"id\":202,\"ok\":true,\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0}\n");
    ++id, add("wtrace_boot_summary", "\"max_addrs\":4",
              "{\"id\":203,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}\n");
    ++id, add("wtrace_boot_stats", "",
              "{\"id\":204,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,\"ranges\":1,"
              "\"full\":false,\"env_ranges\":0,\"env_error\":\"\"}\n");
    ++id, add("wtrace_boot_reset", "", ok(205));
    ++id, add("wtrace_all_dump", "", "{\"id\":206,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n");
    ++id, add("wtrace_all_stats", "",
              "{\"id\":207,\"ok\":true,\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}\n");
    ++id, add("wtrace_all_reset", "", ok(208));
    ++id, add("wtrace_trans_dump", "\"seq_lo\":\"0x10\"",
              "{\"id\":209,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n");
    ++id, add("wtrace_trans_stats", "",
              "{\"id\":210,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":1,"
              "\"env_ranges\":0,\"env_error\":\"\"}\n");
    ++id, add("wtrace_trans_reset", "", ok(211));
    // The request asks for seq_lo 5, but the reply says 0 because the ring holds nothing to select
    // from.
    ++id, add("call_focus_dump", "\"func\":\"80010000\",\"seq_lo\":5",
              "{\"id\":212,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
              "\"emitted\":0}\n");
    ++id, add("call_focus_stats", "",
              "{\"id\":213,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}\n");
    ++id, add("call_focus_reset", "", ok(214));
    ++id, add("mmio_dump", "\"addr\":\"1F801070\"",
              "{\"id\":215,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n");
    ++id, add("mmio_clear", "", ok(216));
    ++id, add("gp1_dump", "\"count\":1", "{\"id\":217,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n");

    // Read-trace ranges: two at start-up, so the first arm takes slot 2; the ninth is refused.
    id = 300;
    // This listing puts newlines around its entries, so ranges_reply cannot build it.
    add("rtrace_ranges", "",
        "{\"id\":300,\"ok\":true,\"count\":2,\"ranges\":[\n" + range(0, 0x1F801800, 0x1F801804) + "\n,\n" +
            range(1, 0x1F801070, 0x1F801078) + "\n]}\n");
    ++id, add("rtrace_arm", "\"lo\":\"BF801100\",\"hi\":\"1F801110\"", slot_reply(301, 2, 0x1F801100, 0x1F801110));
    ++id, add("rtrace_arm", "\"lo\":\"1000\"", error_reply(302, "missing hi"));
    // The refused request before this took no slot, so the identical ranges fill 3 to 7. That
    // makes eight, and the stats row below confirms that the refused ninth did not change the
    // count.
    for (int slot = 3; slot < 8; ++slot)
        ++id, add("rtrace_arm", "\"lo\":\"100\",\"hi\":\"200\"", slot_reply(id, slot, 0x100, 0x200));
    ++id, add("rtrace_arm", "\"lo\":\"100\",\"hi\":\"200\"", error_reply(id, "max ranges reached"));
    ++id, add("rtrace_stats", "",
              "{\"id\":" + std::to_string(id) +
                  ",\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":8}\n");
    ++id, add("rtrace_dump", "", "{\"id\":" + std::to_string(id) +
                                     ",\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n");
    ++id, add("rtrace_clear", "", ok(id));

    // Cycle watch: a region only with an end; the hit limit is clamped to 1024.
    id = 400;
    add("cyc_watch", "", error_reply(400, "cyc_watch requires pc"));
    // An end of "0" counts as no end, so "region" is 0. Without n the hit limit is 16.
    ++id, add("cyc_watch", "\"pc\":\"80010000\",\"end\":\"0\"", cyc_reply(401, 0x80010000, 0, 16));
    ++id, add("cyc_watch", "\"pc\":\"80010000\",\"n\":5000", cyc_reply(402, 0x80010000, 0, 1024));
    // The limit is clamped from below as well: n of 0 becomes 1. The dump that follows reports
    // this request, since arming again replaces the earlier watch.
    ++id, add("cyc_watch", "\"pc\":\"80010000\",\"end\":\"A0010040\",\"n\":0", cyc_reply(403, 0x80010000, 0xA0010040, 1));
    ++id, add("cyc_watch_dump", "",
              "{\"id\":404,\"ok\":true,\"anchor\":\"0x80010000\",\"anchor_phys\":\"0x00010000\",\"end\":\"0xA0010040\","
              "\"end_phys\":\"0x00010040\",\"region\":1,\"armed\":1,\"max_hits\":1,\"hits\":0,\"entries\":[\n]}\n");
    ++id, add("cyc_watch_clear", "", ok(405));
    ++id, add("cyc_watch_dump", "",
              "{\"id\":406,\"ok\":true,\"anchor\":\"0x00000000\",\"anchor_phys\":\"0x00000000\",\"end\":\"0x00000000\","
              "\"end_phys\":\"0x00000000\",\"region\":0,\"armed\":0,\"max_hits\":0,\"hits\":0,\"entries\":[\n]}\n");

    // PC probe: one slot for an address named twice (kept physical), presets and lists share
    // the slots, nothing to arm is refused and leaves the probe disarmed.
    id = 500;
    add("pc_probe_arm", "\"pcs\":\"0x80010000, 0x80010000\"",
        "{\"id\":500,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":32,\"qz_intro\":0}\n");
    ++id, add("pc_probe_dump", "",
              "{\"id\":501,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":32,\"samples_n\":0,\"slots\":[\n" +
                  probe_slot(0x10000) + "\n],\"samples\":[\n]}\n");
    // n of 100 is cut to 64 samples. The nine slots hold the preset's addresses and the listed
    // ones together.
    ++id, add("pc_probe_arm", "\"qz_intro\":2,\"pcs\":\"0x80044580,65536\",\"n\":100",
              "{\"id\":502,\"ok\":true,\"armed\":1,\"n_pcs\":9,\"sample_max\":64,\"qz_intro\":2}\n");
    // The refusal is not without effect: it drops the nine slots of the row before. The dump after
    // it shows a disarmed probe with sample_max 32, whereas the dump after a clear shows 0.
    ++id, add("pc_probe_arm", "\"qz_intro\":0", error_reply(503, "pc_probe_arm needs pcs=... and/or qz_intro=1..5"));
    ++id, add("pc_probe_dump", "",
              "{\"id\":504,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":32,\"samples_n\":0,\"slots\":[\n],"
              "\"samples\":[\n]}\n");
    // Arms the probe once more so that the clear after it has something to remove.
    ++id, add("pc_probe_arm", "\"pcs\":\"0x80010000\"",
              "{\"id\":505,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":32,\"qz_intro\":0}\n");
    ++id, add("pc_probe_clear", "", ok(506));
    ++id, add("pc_probe_dump", "",
              "{\"id\":507,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":0,\"samples_n\":0,\"slots\":[\n],"
              "\"samples\":[\n]}\n");

    // No start frame is set here, because the expected replies are exact and do not depend on how
    // many frames have run.
    golden_check(rows);
}

}  // namespace
