/*
 * Reports on BIOS activity from call logs, count tables, the guest TTY and the backend descriptor.
 * The log commands share one pattern: a positive tail asks for the newest records by sequence
 * number, otherwise a summary or status is returned. Sequence numbers run up to total, so the
 * newest n records are total - n to total - 1. Large replies go into a ReplyBuffer of fixed size,
 * and the loops stop a little short of its end so that the closing brackets still fit.
 */
#include "diagnostics/commands/debug_cmd_bios.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/commands/debug_cmd_util.h"
#include "runtime/config/text_escape.h"
#include "runtime/core/bios_image.h"
#include "runtime/core/hle_bios.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/trace/dispatch_miss.h"

namespace {

// 2,097,152 bytes. The length limits in the loops below are written as plain numbers derived from
// this size, so they have to change along with it.
constexpr size_t TWO_MIB = 2u << 20;
constexpr int SUMMARY_MAX = 200;

}  // namespace

void cmd_unknown_dispatch_log(int32_t id, const char* request) {
    const int tail = json_get_int(request, "tail", 0);
    const uint64_t total = dispatch_miss_total();
    ReplyBuffer out(TWO_MIB);
    if (!out.ok()) return reply_error(id, "oom");
    if (tail > 0) {
        // The smallest of the three wins: more than was asked for, more than the ring holds or
        // more than was ever recorded cannot be shown. With 5,000 misses and a tail of 100, which
        // the ring must be able to hold, the loop runs from 4,900 to 4,999.
        const uint64_t n = std::min<uint64_t>({uint64_t(tail), DISPATCH_MISS_RING_SIZE, total});
        report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id,
                      (unsigned long long)total, int(dispatch_miss_distinct()), int(n));
        for (uint64_t seq = total - n; seq < total; ++seq) {
            const DispatchMissRecord r = dispatch_miss_get(seq);
            // seq + n equals total only on the first pass, which is how the first entry goes
            // without a comma.
            report_append(out.text,
                          "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                          "\"a1\":\"0x%08X\",\"frame\":%u}",
                          seq + n == total ? "" : ",", (unsigned long long)r.seq, r.guest, r.physical, r.ra, r.a0,
                          r.a1, r.frame);
            // Stops with 256 bytes or less left, so the next entry always starts with at least
            // that much room. The header's "tail" still gives the planned number of entries.
            if (out.text.length > 2096896) break;
        }
        report_append(out.text, "]}\n");
        return out.send();
    }
    // Summary: the most frequent addresses first (the lowest slot wins a tie), from a copy of
    // the table; then the table is counted again from the ring.
    DispatchMissCount slots[DISPATCH_MISS_DISTINCT_SLOTS];
    for (uint32_t i = 0; i < DISPATCH_MISS_DISTINCT_SLOTS; ++i) slots[i] = *dispatch_miss_count_slot(i);
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id,
                  (unsigned long long)total, int(dispatch_miss_distinct()));
    // Each pass picks the largest count left, so counts of 5, 9 and 9 in slots 0 to 2 come out as
    // slots 1, 2, 0. An entry takes at most 51 characters, so 200 of them need about 10 KB and the
    // entry limit is reached long before the length limit.
    for (int printed = 0; printed < SUMMARY_MAX && out.text.length <= 2097024; ++printed) {
        int best = -1;
        for (uint32_t i = 0; i < DISPATCH_MISS_DISTINCT_SLOTS; ++i)
            if (slots[i].physical != 0 && slots[i].count > 0 && (best < 0 || slots[i].count > slots[best].count))
                best = int(i);
        // No slot with a count is left, so the list ends before 200 entries.
        if (best < 0) break;
        report_append(out.text, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", printed ? "," : "", slots[best].physical,
                      (unsigned long long)slots[best].count);
        // Takes the slot out of the next pass. Only the copy is changed; doing this to the live
        // table would lose its counts.
        slots[best].count = 0;
    }
    report_append(out.text, "]}\n");
    out.send();
    // Runs after the reply is sent, so the reply shows the counts from before the recount. The
    // tail form has returned by now and leaves the table as it was.
    dispatch_miss_recount();
}

void cmd_bioscall_dump(int32_t id, const char* request) {
    const int tail = json_get_int(request, "tail", 0);
    const int index = json_get_int(request, "index", -1);
    char table_text[32];
    // Kept apart from the number because table 0 is a valid filter value. Base 0 lets the client
    // write 0xA0 or 160.
    const bool by_table = json_get_field(request, "table", table_text, sizeof table_text) != nullptr;
    const uint32_t table = by_table ? uint32_t(std::strtoul(table_text, nullptr, 0)) : 0;
    const uint64_t total = bios_call_total();
    ReplyBuffer out(TWO_MIB);
    if (!out.ok()) return reply_error(id, "oom");
    // A negative index or a missing table matches everything; when both are given, both must
    // match.
    auto wanted = [&](uint32_t t, uint32_t i) { return (index < 0 || i == uint32_t(index)) && (!by_table || t == table); };
    bool first = true;
    if (tail <= 0) {
        report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id,
                      (unsigned long long)total, int(bios_call_distinct()));
        // The limit leaves at least 256 bytes for the next entry and the closing text. Unused
        // slots and filtered ones are skipped, so commas depend on the first flag and not on the
        // slot number.
        for (uint32_t s = 0; s < BIOS_CALL_DISTINCT_SLOTS && out.text.length <= 2096896; ++s) {
            const BiosCallCount& c = *bios_call_count_slot(s);
            if (c.count == 0 || !wanted(c.table, c.index)) continue;
            report_append(out.text, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",", c.table,
                          c.index, (unsigned long long)c.count);
            first = false;
        }
        report_append(out.text, "]}\n");
        return out.send();
    }
    const uint64_t n = std::min<uint64_t>({uint64_t(tail), BIOS_CALL_RING_SIZE, total});
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id,
                  (unsigned long long)total, int(n));
    // The filter works within the newest n records and does not search further back: a tail of 100
    // with an index may print 3 entries, while the header still says 100. At least 512 bytes stay
    // free for each entry.
    for (uint64_t seq = total - n; seq < total && out.text.length <= 2096640; ++seq) {
        const BiosCallRecord r = bios_call_get(seq);
        if (!wanted(r.table, r.index)) continue;
        report_append(out.text,
                      "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                      "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":"
                      "\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                      first ? "" : ",", (unsigned long long)r.seq, r.table, r.index, r.func, r.a0, r.a1, r.a2, r.a3,
                      r.ra, r.current_func, unsigned(r.in_exception), r.frame);
        first = false;
    }
    report_append(out.text, "]}\n");
    out.send();
}

void cmd_guest_tty_dump(int32_t id, const char* request) {
    const int tail = std::min(json_get_int(request, "tail", 4096), 65536);
    // A tail of zero or less asks for no bytes; the reply then has an empty hex string but still
    // goes through the call that fills total.
    const size_t want = tail > 0 ? size_t(tail) : 0;
    std::string bytes(want, '\0');
    uint64_t total = 0;
    const size_t got = guest_tty_tail(bytes.data(), want, &total);
    // Two hex digits per byte plus 256 for the JSON around them, 131,328 bytes at the limit of
    // 65,536. Hex carries control codes and quotes that could not stand raw in a JSON string.
    ReplyBuffer out(got * 2 + 256);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id,
                  (unsigned long long)total, (unsigned long long)got);
    report_hex(out.text, reinterpret_cast<const uint8_t*>(bytes.data()), got);
    report_append(out.text, "\"}");
    out.send();
}

void cmd_bios_info(int32_t id, const char*) {
    const BiosBackendDescriptor& d = psx_bios_image;
    // The escaped strings are temporaries that live until this call has returned, so their c_str
    // pointers are good for the whole print. A null id or hash prints as an empty string. match is
    // 1 when the word sum of the loaded image equals the one in the descriptor.
    reply_printf("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                 "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                 "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                 "\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                 id, escape_quoted(d.image_id ? d.image_id : "").c_str(), escape_quoted(d.sha256 ? d.sha256 : "").c_str(),
                 d.crc32, d.size, d.bundled ? 1 : 0, d.kbless_ram_lo, d.kbless_ram_hi, d.kbless_rom_off,
                 d.shell_entry_phys, d.deliver_event_ret, d.image_wordsum, bios_image_wordsum,
                 bios_image_wordsum == d.image_wordsum ? 1 : 0);
}

void cmd_hle_dump(int32_t id, const char* request) {
    const int tail = json_get_int(request, "tail", 0);
    const uint64_t total = hle_dump_total();
    if (tail <= 0) {
        return reply_printf("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                            "\"total\":%llu}\n",
                            id, bios_mode_name(), hle_boot_skip_enabled() ? 1 : 0, hle_boot_turbo_active() ? 1 : 0,
                            (unsigned long long)total);
    }
    const int fn = json_get_int(request, "fn", -1);
    const int route = json_get_int(request, "route", -1);
    const int since = json_get_int(request, "since", -1);
    const uint64_t n = std::min<uint64_t>({uint64_t(tail), HLE_DUMP_RING_SIZE, total});
    uint64_t start = total - n;
    // since replaces the start given by tail, but counts only when tail is positive. If it lies
    // further back than the ring reaches, it moves up to the oldest record held: with a total of
    // ring size + 500, since 100 becomes 500 and since 800 stays. A value at or beyond total gives
    // an empty list.
    if (since >= 0) start = uint64_t(since) + HLE_DUMP_RING_SIZE < total ? total - HLE_DUMP_RING_SIZE : uint64_t(since);
    ReplyBuffer out(8u << 20);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)start);
    int truncated = 0;
    bool first = true;
    for (uint64_t seq = start; seq < total; ++seq) {
        HleCallRecord r{};
        if (!hle_dump_entry(seq, &r)) continue;
        if ((fn >= 0 && r.fn != uint32_t(fn)) || (route >= 0 && r.route != route)) continue;
        // Tested after the filters, so truncated is set only when a matching record was left out.
        // The limit is 512 bytes below the 8 MiB buffer.
        if (out.text.length > 8388096) {
            truncated = 1;
            break;
        }
        report_append(out.text,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                      "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                      "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                      first ? "" : ",", (unsigned long long)r.seq, (unsigned long long)r.cycle,
                      (unsigned long long)r.cycle_last, r.vec, r.fn, r.a0, r.a1, r.a2, r.a3, r.ra, r.v0, r.repeat,
                      r.tcb, unsigned(r.exc), unsigned(r.route));
        first = false;
    }
    report_append(out.text, "],\"truncated\":%d}\n", truncated);
    out.send();
}
