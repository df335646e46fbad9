/*
 * Serves debug requests about function dispatch: misses, the function filter, and watches on
 * instructions, registers and calls. Some commands print live data from the dispatcher and the
 * interpreter, while others keep a fixed reply shape with zeros and empty lists. Arming a watch
 * and reading it are often the same command, told apart by the fields present in the request. The
 * gate and the ra and s3 watches live in this file, whereas the filter, the instruction freeze and
 * the call watch belong to the runtime and are changed through references or setters.
 */
#include "diagnostics/commands/debug_cmd_dispatch.h"

#include <cstring>
#include <string>

#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/server/debug_instruments.h"
#include "runtime/trace/dispatch_miss.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/callout.h"
#include "runtime/core/dispatch_trace.h"

namespace {

// Reported by cmd_fn_stats as the capacity of both function traces; it sizes nothing in this file.
constexpr uint32_t FN_TRACE_CAPACITY = 262144;
// Sizes the four stack arrays of the miss summary, about 4000 bytes together, so raising it costs
// stack.
constexpr uint32_t SEGMENT_TOP_MAX = 200;
constexpr size_t SEGMENT_BUFFER = 524288;

// Watch records these commands arm and print; nothing in this system records into them, so
// their latched values stay 0. The instruction freeze is the dispatcher's (dispatch_trace).
struct RaLoadWatch {
    // A new watch value clears valid, while the latched fields stay as they are and mean something
    // just while valid is nonzero.
    uint32_t watch, valid, load_pc, insn, before_ra, src_addr;
    uint32_t regs[32];
};
struct S3Watch {
    // The window is half-open and counts as armed while lo < hi, so the all-zero state is
    // disarmed.
    uint32_t lo, hi, excl, valid, pc, insn, s3_old, s3_new, call_target, frame;
};
struct Watches {
    uint32_t gate_lo, gate_hi;
    RaLoadWatch ra_load;
    S3Watch s3;
};
Watches watches{};

// Indexed by MIPS register number, so the order is fixed: 29 is sp and 31 is ra.
const char* const REGISTER_NAMES[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                        "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                        "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The header, the 32 registers by name, then "}}\n".
void register_reply(const char* header, const uint32_t regs[32]) {
    // The header must end inside an open regs object, because the reply closes two levels: the
    // registers and the whole reply.
    std::string text = header;
    char member[48];
    for (int i = 0; i < 32; ++i) {
        std::snprintf(member, sizeof member, "%s\"%s\":\"0x%08X\"", i ? "," : "", REGISTER_NAMES[i], regs[i]);
        text += member;
    }
    reply_printf("%s}}\n", text.c_str());
}

bool ring_allocated(DiagRingId id) { return diag_ring(id).data != nullptr; }

// The empty dump of a function trace nothing records into.
void fn_dump(int32_t id, const char* request, DiagRingId ring, size_t per_record) {
    uint64_t seq_lo = 0, seq_hi = 0;
    json_get_seq(request, "seq_lo", &seq_lo);
    json_get_seq(request, "seq_hi", &seq_hi);
    const int count = clamp_int(json_get_int(request, "count", 256), 1, 2048);
    if (!ring_allocated(ring)) return reply_error(id, "not initialized");
    ReplyBuffer out(size_t(count) * per_record + 256);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":["
                  "],\"emitted\":%d}",
                  id, 0ull, 0ull, (unsigned long long)seq_lo, 0ull, 0);
    out.send();
}

// Accepts the exact word true or a nonzero number. Base 0 lets strtoll read 0x10 as 16; a word
// such as false or TRUE has no digits, gives 0 and so counts as false.
bool true_or_nonzero(const char* request, const char* name) {
    char text[16];
    if (!json_get_field(request, name, text, sizeof text)) return false;
    if (std::strcmp(text, "true") == 0) return true;
    return std::strtoll(text, nullptr, 0) != 0;
}

}  // namespace

// Puts the watches held here and the dispatcher's instruction freeze back to their starting state
// together, as the commands below treat them as one set.
void debug_cmd_dispatch_reset() {
    watches = Watches{};
    insn_freeze_reset();
}

// ---- Dispatch statistics ----

void cmd_dispatch_stats(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
                 "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
                 id, (unsigned long long)static_hits, (unsigned long long)dispatch_miss_total(),
                 int32_t(dispatch_miss_distinct()), (unsigned long long)segment_miss_total(), segment_miss_unique());
}

// Has two forms. Without a positive tail it prints a summary by address, at most SEGMENT_TOP_MAX
// rows; with one it prints the newest single misses in order. Both leave an array open, which the
// shared ending closes.
void cmd_segment_misses(int32_t id, const char* request) {
    ReplyBuffer out(SEGMENT_BUFFER);
    if (!out.ok()) return reply_error(id, "oom");
    const uint64_t total = segment_miss_total();
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, (unsigned long long)total,
                  segment_miss_unique());
    const int tail = json_get_int(request, "tail", 0);
    if (tail <= 0) {
        uint32_t pcs[SEGMENT_TOP_MAX], homes[SEGMENT_TOP_MAX], kinds[SEGMENT_TOP_MAX];
        uint64_t counts[SEGMENT_TOP_MAX];
        // The arrays are not initialised, so just the first n rows, the number returned, may be
        // read.
        const uint32_t n = segment_miss_top(pcs, homes, counts, kinds, SEGMENT_TOP_MAX);
        report_append(out.text, "\"summary\":[");
        // The margin of 112 characters is for the row about to be added and the closing text; a
        // full buffer ends the list early.
        for (uint32_t i = 0; i < n && out.text.length < SEGMENT_BUFFER - 112; ++i)
            report_append(out.text, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}",
                          i ? "," : "", pcs[i], homes[i], (unsigned long long)counts[i], segment_kind_name(kinds[i]));
    } else {
        // The tail is cut first to the total and then to the ring size: tail 5000 with 300 misses
        // gives n = 300 and a walk from 0 to 299.
        uint64_t n = total < uint64_t(tail) ? total : uint64_t(tail);
        if (n > SEGMENT_MISS_RING_SIZE) n = SEGMENT_MISS_RING_SIZE;
        report_append(out.text, "\"tail\":%d,\"entries\":[", int(n));
        for (uint64_t s = total - n; s < total && out.text.length < SEGMENT_BUFFER - 160; ++s) {
            // Zeroed for each pass, so no value is carried over from the previous entry.
            SegmentMissEntry e{};
            segment_miss_entry(&e, uint32_t(s));
            report_append(out.text,
                          "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                          "\"frame\":%u,\"kind\":\"%s\"}",
                          s > total - n ? "," : "", (unsigned long long)e.seq, e.pc, e.home, e.ra, e.sp, e.frame,
                          segment_kind_name(e.kind));
        }
    }
    report_append(out.text, "]}\n");
    out.send();
}

void cmd_dispatch_check(int32_t id, const char* request) {
    char text[32] = "0";
    json_get_field(request, "addr", text, sizeof text);
    // Base 0 accepts hex with 0x, decimal, and octal after a leading 0, so 010 means 8. Text
    // without a number gives 0, the one address reported as found.
    const uint32_t addr = uint32_t(std::strtoull(text, nullptr, 0));
    // No dispatch set is kept: only address 0 counts as found.
    reply_printf("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}\n", id, addr,
                 addr == 0 ? "true" : "false", 0ull);
}

void cmd_dispatch_tail(int32_t id, const char* request) {
    json_get_int(request, "count", 0);
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[", id, 0ull, 0);
    reply_printf("]}\n");
}

void cmd_card_mgr_trace(int32_t id, const char*) {
    ReplyBuffer out(256);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, 0ull, 0ull);
    report_append(out.text, "]}");
    out.send();
}

// There is no trace to empty, so the request is just acknowledged.
void cmd_card_mgr_clear(int32_t id, const char*) { reply_ok(id); }

// ---- Function filter and traces ----

void cmd_fn_filter(int32_t id, const char* request) {
    // f refers to the shared filter, so the parsed bounds take effect there at once. The filter
    // becomes active even if the request names neither bound.
    FnFilter& f = fn_filter();
    json_get_hex(request, "lo", &f.lo);
    json_get_hex(request, "hi", &f.hi);
    f.active = true;
    reply_printf("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id, f.lo, f.hi, 1);
}

void cmd_fn_disable(int32_t id, const char*) {
    // The bounds stay in place and cmd_fn_stats goes on showing them.
    fn_filter().active = false;
    reply_printf("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void cmd_fn_clear(int32_t id, const char*) {
    for (DiagRingId ring : {RING_FN_ENTRY, RING_FN_EXIT}) {
        const DiagRing& r = diag_ring(ring);
        // A ring that was not allocated has no data and is skipped. Widening to size_t before the
        // multiplication keeps the byte count of a large ring from overflowing 32 bits. The memory
        // is zeroed but stays allocated.
        if (r.data) std::memset(r.data, 0, size_t(r.entries) * r.record_size);
    }
    reply_ok(id);
}

void cmd_fn_stats(int32_t id, const char*) {
    // The filter's bounds and active flag are live values; the counters in this reply are constant
    // zeros.
    const FnFilter& f = fn_filter();
    reply_printf("{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,"
                 "\"unmatched_returns\":%llu,\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,"
                 "\"exit_capacity\":%llu,\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,"
                 "\"direct_seen\":%llu,\"direct_no_cpu\":%llu,\"direct_filtered\":%llu}\n",
                 id, 0ull, 0ull, 0, 0ull, 0ull, 0ull, (unsigned long long)FN_TRACE_CAPACITY,
                 (unsigned long long)FN_TRACE_CAPACITY, f.lo, f.hi, f.active ? 1 : 0, 0ull, 0ull, 0ull);
}

void cmd_fn_entry_dump(int32_t id, const char* request) { fn_dump(id, request, RING_FN_ENTRY, 640); }
void cmd_fn_exit_dump(int32_t id, const char* request) { fn_dump(id, request, RING_FN_EXIT, 512); }

// Unlike the two dumps above, this one does not ask whether the ring is allocated, so it answers
// with an empty list in either case.
void cmd_fn_entry_tail(int32_t id, const char* request) {
    const int count = clamp_int(json_get_int(request, "count", 64), 1, 256);
    ReplyBuffer out(size_t(count) * 512 + 256);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, 0ull);
    report_append(out.text, "],\"emitted\":%d}", 0);
    out.send();
}

// ---- Watches ----

void cmd_dirty_insn_gate(int32_t id, const char* request) {
    json_get_hex(request, "lo", &watches.gate_lo);
    json_get_hex(request, "hi", &watches.gate_hi);
    reply_printf("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, watches.gate_lo,
                 watches.gate_hi);
}

// Arms the freeze on an instruction address and restarts its count. The restart and the release of
// a frozen trace happen with or without an addr in the request, and a missing nth goes back to 1,
// so repeating the command bare rearms the same address for its first hit.
void cmd_insn_freeze(int32_t id, const char* request) {
    InsnFreezeWatch& f = insn_freeze;
    uint32_t addr = 0;
    // Dropping the top three bits maps the cached and uncached mirrors to one physical address:
    // 0x80012340 and 0xA0012340 both become 0x00012340.
    if (json_get_hex(request, "addr", &addr)) f.addr = addr & 0x1FFFFFFF;
    f.nth = uint32_t(json_get_int(request, "nth", 1));
    f.count = 0;
    trace_frozen = false;
    reply_printf("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, f.addr, f.nth);
}

void cmd_insn_freeze_status(int32_t id, const char*) {
    const InsnFreezeWatch& f = insn_freeze;
    reply_printf("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                 "\"insn_log_seq\":%llu}\n",
                 id, f.addr, f.nth, f.count, trace_frozen ? 1 : 0, 0ull);
}

// The target is stored as parsed, without the address mask of cmd_insn_freeze, so the segment bits
// matter here.
void cmd_insn_freeze_target(int32_t id, const char* request) {
    json_get_hex(request, "target", &insn_freeze.on_target);
    trace_frozen = false;
    // Clears the flag alone, leaving the captured registers in place. A client must check valid
    // before using a snapshot, or it may take registers from an earlier target for new ones.
    insn_freeze_snapshot.valid = 0;
    reply_printf("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, insn_freeze.on_target);
}

void cmd_insn_freeze_snapshot(int32_t id, const char*) {
    const InsnFreezeSnapshot& s = insn_freeze_snapshot;
    char header[256];
    std::snprintf(header, sizeof header,
                  "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
                  "\"target\":\"0x%08X\",\"regs\":{",
                  id, int(s.valid), s.pc, s.insn, s.tcb, insn_freeze.on_target);
    register_reply(header, s.regs);
}

// With a value this sets the watch and drops the latched result; without one it just reads the
// state. Either way the full record is printed.
void cmd_ra_load_watch(int32_t id, const char* request) {
    RaLoadWatch& w = watches.ra_load;
    if (json_get_hex(request, "value", &w.watch)) w.valid = 0;
    char header[256];
    std::snprintf(header, sizeof header,
                  "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
                  "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{",
                  id, w.watch, int(w.valid), w.load_pc, w.insn, w.before_ra, w.src_addr);
    register_reply(header, w.regs);
}

void cmd_s3_smear_watch(int32_t id, const char* request) {
    S3Watch& w = watches.s3;
    uint32_t lo = 0;
    // A request without lo is a plain query. With lo, the other two bounds are cleared first so
    // that nothing of the previous window remains; lo alone thus gives hi = 0 and the watch
    // reports armed false.
    if (json_get_hex(request, "lo", &lo)) {
        w.lo = lo;
        w.hi = w.excl = 0;
        json_get_hex(request, "hi", &w.hi);
        json_get_hex(request, "excl", &w.excl);
        w.valid = 0;
    }
    reply_printf("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                 "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
                 "\"call_target\":\"0x%08X\",\"frame\":%u}\n",
                 id, w.lo < w.hi ? "true" : "false", w.lo, w.hi, w.excl, int(w.valid), w.pc, w.insn, w.s3_old, w.s3_new,
                 w.call_target, w.frame);
}

// The fields are tried in a fixed order: disarm wins over the rest, lo with hi sets a window, a
// nonzero lo alone is refused, and lo = 0 alone disarms. A request with neither, or with hi alone,
// prints the recorded calls. The order matters because each case relies on the earlier ones having
// returned.
void cmd_callret_watch(int32_t id, const char* request) {
    uint32_t lo = 0, hi = 0;
    const bool has_lo = json_get_hex(request, "lo", &lo);
    const bool has_hi = json_get_hex(request, "hi", &hi);
    if (true_or_nonzero(request, "disarm")) {
        interp_call_watch_set(0, 0);
        return reply_printf("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n", id);
    }
    if (has_lo && has_hi) {
        // An empty or reversed window is passed on as well, and the reply then says armed false
        // with a note: lo 0x80020000 with hi 0x80010000 records nothing.
        interp_call_watch_set(lo, hi);
        return reply_printf("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo, hi,
                            lo < hi ? "true" : "false",
                            lo < hi ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
    }
    uint32_t cur_lo = 0, cur_hi = 0;
    // Read after the two setting cases, so the refusal and the dump report the window that is
    // really in force.
    interp_call_watch_range(&cur_lo, &cur_hi);
    const char* armed = cur_lo < cur_hi ? "true" : "false";
    if (has_lo && lo != 0)
        return reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\","
                            "\"hi\":\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to "
                            "stop; window left unchanged\"}\n",
                            id, armed, cur_lo, cur_hi);
    if (has_lo) {
        interp_call_watch_set(0, 0);
        return reply_printf("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                            "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n",
                            id);
    }
    const uint64_t total = interp_call_watch_total();
    const uint64_t n = total < uint64_t(CALL_WATCH_RING) ? total : uint64_t(CALL_WATCH_RING);
    const size_t size = 512 * size_t(n) + 512;
    ReplyBuffer out(size);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[",
                  id, armed, cur_lo, cur_hi, (unsigned long long)total);
    const CallWatchRecord* ring = interp_call_watch_ring();
    // Oldest first over the last n calls. The loop stops short of 512 characters per record, and
    // the further 512 bytes in size take the record that starts just below that limit and the
    // closing brackets. With no calls recorded n is 0 and the loop does not run.
    for (uint64_t s = total - n; s < total && out.text.length + 88 < 512 * n; ++s) {
        // A record's place is its sequence number modulo the ring size, so once the ring has
        // wrapped the walk starts at the oldest surviving record.
        const CallWatchRecord& r = ring[s % CALL_WATCH_RING];
        report_append(out.text,
                      "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                      "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                      "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,"
                      "\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,"
                      "\"last_func\":\"0x%08X\"}",
                      s > total - n ? "," : "", (unsigned long long)r.cyc, r.f, r.pc, r.tgt, r.path, r.sp_b, r.ra_b,
                      r.s0_b, r.s3_b, r.pc_a, r.ra_a, r.sp_a, r.s0_a, r.s3_a, r.v0_a, r.bail, r.rfe, r.esc, r.in_exc,
                      r.dstatic, r.dblocks, r.dexc, r.last_func);
    }
    report_append(out.text, "]}");
    out.send();
}
