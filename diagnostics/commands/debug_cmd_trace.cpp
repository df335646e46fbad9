#include "diagnostics/commands/debug_cmd_trace.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "runtime/trace/client_path.h"
#include "diagnostics/commands/debug_cmd_util.h"
#include "runtime/config/text_escape.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/ram_tracking.h"

namespace {

constexpr uint32_t PHYS29 = 0x1FFFFFFF;

// The window of a ring: how many of the newest records to print.
uint64_t window(uint64_t count, uint64_t total, uint64_t capacity) { return std::min({count, total, capacity}); }

// The single-record interpreter logs (block entry, control flow, instruction) are written by no
// emulation path, so each holds no record: total 0.
constexpr uint64_t SINGLE_LOG_TOTAL = 0;

void single_log_reply(int32_t id, const char* request, const char* lo_key, const char* hi_key, bool changed_only) {
    uint32_t lo = 0, hi = 0xFFFFFFFF;
    json_get_hex(request, lo_key, &lo);
    json_get_hex(request, hi_key, &hi);
    const unsigned long long total = SINGLE_LOG_TOTAL;
    const unsigned long long available = total > 0 ? 1 : 0;
    if (changed_only) {
        const int changed = json_get_int(request, "changed_only", 0) != 0 ? 1 : 0;
        reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"%s\":\"0x%08X\",\"%s\":\"0x%08X\","
                     "\"changed_only\":%d,\"entries\":[],\"emitted\":%d}\n",
                     id, total, available, lo_key, lo, hi_key, hi, changed, 0);
    } else {
        reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"%s\":\"0x%08X\",\"%s\":\"0x%08X\","
                     "\"entries\":[],\"emitted\":%d}\n",
                     id, total, available, lo_key, lo, hi_key, hi, 0);
    }
}

// Writes a single-record log to the client's path: "[", the record held (none), "]\n". The path
// must be relative and inside the diagnostics folder; it is replaced through a temporary name.
void dump_file_reply(int32_t id, const char* request, const char* default_name) {
    char path[512];
    if (!json_get_field(request, "path", path, sizeof path)) std::snprintf(path, sizeof path, "%s", default_name);
    static const char body[] = "[]\n";
    std::string error;
    if (!debug_client_path_write(path, body, sizeof body - 1, &error)) {
        if (error == DEBUG_CLIENT_PATH_ERROR) return reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id,
                                                                  DEBUG_CLIENT_PATH_ERROR);
        return reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
    }
    reply_printf("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escape_quoted(path).c_str(),
                 int(SINGLE_LOG_TOTAL > 0));
}

}  // namespace

void cmd_thread_ctx_ring(int32_t id, const char* request) {
    const int count = std::min(std::max(json_get_int(request, "count", 64), 0), int(THREAD_CTX_RING_SIZE));
    const uint64_t total = thread_ctx_ring_total();
    const uint64_t available = std::min<uint64_t>(total, THREAD_CTX_RING_SIZE);
    const uint64_t n = window(uint64_t(count), total, THREAD_CTX_RING_SIZE);
    ReplyBuffer out(size_t(n) * 240 + 256);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)available);
    bool first = true;
    for (uint64_t seq = total - n; seq < total; ++seq) {
        ThreadCtxRecord r{};
        if (!thread_ctx_ring_entry(seq, &r)) continue;
        report_append(out.text,
                      "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\","
                      "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                      first ? "" : ",", r.seq, r.frame, r.op ? "restore" : "save", r.tcb, r.resume_pc, r.sp, r.ra,
                      r.sr, r.epc);
        first = false;
    }
    report_append(out.text, "]}");
    out.send();
}

// ---- Register and probe traces: nothing records into them ----

void cmd_sreg_trace_dump(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[],"
                 "\"emitted\":%d}",
                 id, 0ull, 0ull, 0ull, 0);
}

void cmd_sreg_trace_find(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void cmd_sreg_trace_stats(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id, 0ull, 0ull, 262144u);
}

void cmd_sreg_trace_clear(int32_t id, const char*) { reply_ok(id); }

void cmd_probe_trace(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
    reply_printf("]}");
}

void cmd_probe_clear(int32_t id, const char*) { reply_ok(id); }

// ---- Dirty-RAM interpreter ----

void cmd_dirty_ram_stats(int32_t id, const char* request) {
    uint32_t lo = 0, hi_field = 0;
    json_get_hex(request, "lo", &lo);
    lo &= PHYS29;
    const bool bounded = json_get_hex(request, "hi", &hi_field);
    const uint64_t hi = bounded ? uint64_t(hi_field & PHYS29) : (uint64_t(1) << 32);
    const int skip = std::max(json_get_int(request, "skip", 0), 0);
    ReplyBuffer out(64 * 1024);
    if (!out.ok()) return reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    const DirtyDispatchCounters& c = dirty_counters;
    report_append(out.text,
                  "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
                  "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
                  id, (unsigned long long)c.dirty_ram_blocks, (unsigned long long)c.dirty_ram_insns,
                  (unsigned long long)c.dirty_ram_aborts, (unsigned long long)c.dirty_ram_guard_yields,
                  (unsigned long long)c.native_handoffs, dirty_bitmap_word(0));
    int matching = 0, emitted = 0;
    if (const DirtyEntryStats* table = dirty_entry_stats()) {
        for (uint32_t i = 0; i < DIRTY_ENTRY_SLOTS; ++i) {
            const DirtyEntryStats& e = table[i];
            const uint32_t phys = e.pc & PHYS29;
            if (e.pc == 0 || e.hits == 0 || phys < lo || phys >= hi) continue;
            if (matching++ < skip || out.text.length > 63487) continue;
            report_append(out.text,
                          "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                          "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                          emitted ? "," : "", e.pc, (unsigned long long)e.hits, (unsigned long long)e.insns,
                          (unsigned long long)e.entries, e.occ_crc, unsigned(e.occ_ok), e.ext_ra);
            ++emitted;
        }
    }
    report_append(out.text,
                  "],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":[",
                  matching, std::min(matching, skip), emitted);
    const uint32_t words = dirty_bitmap_words();
    auto bitmap = [&](uint32_t (*word)(uint32_t)) {
        for (uint32_t i = 0; i < words && out.text.length <= 65471; ++i)
            report_append(out.text, "%s\"0x%08X\"", i ? "," : "", word(i));
    };
    bitmap(dirty_bitmap_word);
    uint64_t mismatches = 0;
    TextMismatchRecord last{};
    text_exact_mismatch_stats(&mismatches, &last);
    report_append(out.text,
                  "],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
                  "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":"
                  "\"0x%08X\",\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
                  (unsigned long long)text_native_blocked(), text_diverged_pages(), (unsigned long long)mismatches,
                  last.start, last.length, last.address, unsigned(last.live), unsigned(last.reference));
    bitmap(text_modified_bitmap_word);
    report_append(out.text, "],\"text_diverged_bitmap_words\":[");
    bitmap(text_diverged_bitmap_word);
    report_append(out.text, "]}");
    out.send();
}

void cmd_dirty_ram_unsupported(int32_t id, const char*) {
    const MidblockRecord& m = midblock_record;
    reply_printf("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
                 "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\","
                 "\"reason\":\"%s\"}\n",
                 id, (unsigned long long)dirty_counters.dirty_ram_aborts, (unsigned long long)dirty_counters.midblock,
                 m.entry, m.entry_ra, m.entry_sp, uint32_t(m.entry_insns), m.last_pc, m.last_insn,
                 escape_quoted(m.reason ? m.reason : "").c_str());
}

void cmd_dirty_block_log(int32_t id, const char* request) {
    single_log_reply(id, request, "target_lo", "target_hi", false);
}
void cmd_dirty_flow_log(int32_t id, const char* request) {
    single_log_reply(id, request, "target_lo", "target_hi", false);
}
void cmd_dirty_insn_log(int32_t id, const char* request) { single_log_reply(id, request, "pc_lo", "pc_hi", true); }

void cmd_dirty_insn_dump_file(int32_t id, const char* request) {
    dump_file_reply(id, request, "dirty_insn_log.json");
}
void cmd_dirty_block_dump_file(int32_t id, const char* request) {
    dump_file_reply(id, request, "dirty_block_log.json");
}

// ---- Function-entry trace ----

void cmd_fntrace_arm(int32_t id, const char* request) {
    uint32_t target = 0;
    if (!json_get_hex(request, "target", &target)) return reply_error(id, "missing target");
    fntrace_arm_target(target);
    if (target == 0) return reply_ok(id);
    reply_printf("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, fntrace_target_count());
}

void cmd_fntrace_arm_clear(int32_t id, const char*) {
    fntrace_arm_target(0);   // the armed targets and the all-functions flag
    reply_ok(id);
}

void cmd_fntrace_armed(int32_t id, const char*) {
    ReplyBuffer out(2048);
    if (!out.ok()) return reply_error(id, "oom");
    const uint32_t n = fntrace_target_count();
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
    for (uint32_t i = 0; i < n; ++i) report_append(out.text, "%s\"0x%08X\"", i ? "," : "", fntrace_target_at(i));
    report_append(out.text, "]}");
    out.send();
}

void cmd_fntrace_clear(int32_t id, const char*) {
    fntrace_reset_seq();
    reply_ok(id);
}

void cmd_fntrace_dump(int32_t id, const char* request) {
    uint32_t target_lo = 0, target_hi = 0xFFFFFFFF;
    json_get_hex(request, "target_lo", &target_lo);
    json_get_hex(request, "target_hi", &target_hi);
    uint64_t seq_lo = 0, seq_hi = 0;
    const bool has_lo = json_get_seq(request, "seq_lo", &seq_lo);
    const bool has_hi = json_get_seq(request, "seq_hi", &seq_hi);
    const int count = clamp_int(json_get_int(request, "count", 256), 1, int(FNTRACE_RING_SIZE));
    const uint64_t total = fntrace_seq();
    const uint64_t available = std::min<uint64_t>(total, FNTRACE_RING_SIZE);
    constexpr size_t BUFFER = 4u << 20;
    constexpr size_t GUARD = 4194048;
    ReplyBuffer out(BUFFER);
    if (!out.ok()) return reply_error(id, "oom");
    uint64_t lo = 0, hi = 0;
    const bool ranged = has_lo || has_hi;
    if (ranged) {
        lo = std::max(total - available, has_lo ? seq_lo : 0);
        hi = seq_hi > 0 && seq_hi <= total ? seq_hi : total;
        if (lo > hi) lo = hi;
    }
    report_append(out.text,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                  "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                  id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)lo,
                  (unsigned long long)hi, target_lo, target_hi, fntrace_target_count());
    int emitted = 0;
    auto visit = [&](uint64_t seq) {
        if (emitted >= count || out.text.length > GUARD) return false;
        FnTraceEntry e{};
        if (!fntrace_entry(&e, seq) || e.target < target_lo || e.target >= target_hi) return true;
        report_append(out.text,
                      "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                      emitted ? "," : "", (unsigned long long)seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.s3, e.sp,
                      e.frame);
        ++emitted;
        return true;
    };
    if (ranged) {
        for (uint64_t seq = lo; seq < hi && visit(seq); ++seq) {
        }
    } else {
        for (uint64_t k = 1; k <= available && visit(total - k); ++k) {
        }
    }
    report_append(out.text, "],\"emitted\":%d}\n", emitted);
    out.send();
}

// ---- Dispatch and stack-region rings ----

void cmd_sp_ring(int32_t id, const char* request) {
    const int count = std::max(json_get_int(request, "count", 64), 1);
    const uint64_t total = stack_switch_seq();
    const uint64_t n = window(uint64_t(count), total, STACK_SWITCH_RING_SIZE);
    ReplyBuffer out(size_t(n) * 200 + 256);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (uint64_t seq = total - n; seq < total && out.text.length < 200 * n; ++seq) {
        StackSwitchEntry e{};
        stack_switch_entry(&e, seq);
        report_append(out.text,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                      "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                      seq + n == total ? "" : ",", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame,
                      e.prev_sp, e.new_sp, e.target, e.ra, e.tcb);
    }
    report_append(out.text, "]}");
    out.send();
}

void cmd_disp_ring(int32_t id, const char* request) {
    const int count = std::max(json_get_int(request, "count", 64), 1);
    const uint64_t total = dispatch_ring_seq();
    const uint64_t n = window(uint64_t(count), total, DISPATCH_RING_SIZE);
    ReplyBuffer out(size_t(n) * 130 + 256);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (uint64_t seq = total - n; seq < total && out.text.length < 130 * n + 56; ++seq) {
        DispatchRingEntry e{};
        dispatch_ring_entry(&e, seq);
        report_append(out.text, "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                      seq + n == total ? "" : ",", (unsigned long long)seq, (unsigned long long)e.cycle, e.pc, e.ra,
                      e.sp);
    }
    report_append(out.text, "]}");
    out.send();
}
