/*
 * Arms, lists, resets and dumps the debug server's watchpoints, address-range traces, cycle watch
 * and PC probe. The state lives outside, in the shared objects behind trace_ranges(), diag_ring(),
 * cyc_watch_state() and pc_probe(), and handlers change or print it in place. Range lists are
 * arrays with a count, where the entries below the count are the armed ones. The ring dumps answer
 * with an empty entry list once the ring has storage, while the cycle watch and the probe print
 * their recorded tables. Resetting a ring and disarming its ranges are separate operations.
 */
#include "diagnostics/commands/debug_cmd_watch.h"

#include <cstring>

#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/server/debug_instruments.h"
#include "diagnostics/guest_call_watch.h"
#include "runtime/core/bus.h"

namespace {

// Keeps the low 29 bits, so the mirrored addresses 0x80010000 and 0xA0010000 both become
// 0x00010000 and a range matches whichever segment was named.
constexpr uint32_t PHYS_MASK = 0x1FFFFFFF;

// A null data pointer marks a ring whose storage does not exist; the dump commands turn that into
// an error reply.
bool ring_ready(DiagRingId ring) { return diag_ring(ring).data != nullptr; }

// Zeroes a ring's records (nothing when its storage is missing); the ranges stay.
void ring_zero(DiagRingId ring) {
    const DiagRing& r = diag_ring(ring);
    // The widening to size_t comes before the multiplication, so a large ring's byte count is not
    // computed in 32 bits.
    if (r.data) std::memset(r.data, 0, size_t(r.entries) * r.record_size);
}

// Answers ok even when the ring has no storage, as there is then nothing to clear.
void reset_command(int32_t id, DiagRingId ring) {
    ring_zero(ring);
    reply_ok(id);
}

uint32_t capacity_of(DiagRingId ring) { return diag_ring(ring).entries; }

// "lo" and "hi", both required, masked to physical addresses.
bool range_fields(int32_t id, const char* request, uint32_t* lo, uint32_t* hi) {
    // The error reply is sent from here, so on false a caller must return without answering again.
    if (!json_get_hex(request, "lo", lo)) {
        reply_error(id, "missing lo");
        return false;
    }
    if (!json_get_hex(request, "hi", hi)) {
        reply_error(id, "missing hi");
        return false;
    }
    *lo &= PHYS_MASK;
    *hi &= PHYS_MASK;
    return true;
}

// The empty dump of a trace nothing records into: total and available 0, no entries.
void empty_dump(int32_t id, DiagRingId ring, const char* missing) {
    if (!ring_ready(ring)) return reply_error(id, missing);
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[],\"emitted\":%u}", id, 0ull, 0u,
                 0u);
}

}  // namespace

// ---- Watchpoints ----

void cmd_watch(int32_t id, const char* request) {
    // Unlike the range commands, this keeps the address exactly as given, without masking. Slots
    // are not compared with the new address, so watching one address twice takes up two of them.
    uint32_t addr = 0;
    if (!json_get_hex(request, "addr", &addr)) return reply_error(id, "missing addr");
    Watchpoint* slots = trace_ranges().watch;
    for (int i = 0; i < WATCHPOINT_SLOTS; ++i) {
        if (slots[i].active) continue;
        // The slot starts out with the byte currently at the address, read through the bus.
        slots[i] = Watchpoint{addr, bus_read8(addr), 1};
        return reply_printf("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, addr);
    }
    // The message spells out the slot count, so it has to follow a change of WATCHPOINT_SLOTS.
    reply_error(id, "all watchpoint slots full (max 8)");
}

void cmd_unwatch(int32_t id, const char* request) {
    uint32_t addr = 0;
    if (!json_get_hex(request, "addr", &addr)) return reply_error(id, "missing addr");
    for (Watchpoint& w : trace_ranges().watch) {
        // Compares the unmasked address: a watch set on 0x80010000 is not found under 0x00010000.
        // One request frees one slot, so an address watched twice has to be removed twice.
        if (w.active && w.addr == addr) {
            w.active = 0;
            return reply_ok(id);
        }
    }
    reply_error(id, "watchpoint not found");
}

// ---- Write-trace ranges and rings ----

void cmd_wtrace_arm(int32_t id, const char* request) {
    uint32_t lo = 0, hi = 0;
    if (!range_fields(id, request, &lo, &hi)) return;
    TraceRanges& t = trace_ranges();
    if (t.write_count >= WTRACE_MAX_RANGES) return reply_error(id, "max ranges reached (64)");
    // The old count is the index of the first free entry, which is why the full check has to come
    // before it.
    const int slot = t.write_count++;
    t.write[slot] = TraceRange{lo, hi};
    reply_printf("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void cmd_wtrace_disarm(int32_t id, const char* request) {
    TraceRanges& t = trace_ranges();
    const int slot = json_get_int(request, "slot", -1);
    if (slot < 0 || slot >= t.write_count) return reply_error(id, "invalid slot");
    // Closes the gap so that the armed ranges stay contiguous from 0. Removing slot 0 of A, B, C
    // leaves B in slot 0 and C in slot 1, so slot numbers a client got earlier may be out of date
    // afterwards.
    for (int i = slot; i + 1 < t.write_count; ++i) t.write[i] = t.write[i + 1];
    --t.write_count;
    reply_ok(id);
}

void cmd_wtrace_disarm_all(int32_t id, const char*) {
    // Zeroing the count is enough, since entries at or beyond it are not read as armed; the old
    // bounds remain in the array until overwritten.
    trace_ranges().write_count = 0;
    reply_ok(id);
}

void cmd_wtrace_reset(int32_t id, const char*) { reset_command(id, RING_WTRACE); }

void cmd_wtrace_ranges(int32_t id, const char*) {
    const TraceRanges& t = trace_ranges();
    // An entry with a two-digit slot takes at most 48 characters, comma included, so 64 for each
    // range leaves room to spare; the 128 cover the head, the closing brackets and the terminator.
    ReplyBuffer out(size_t(t.write_count) * 64 + 128);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, t.write_count);
    for (int i = 0; i < t.write_count; ++i)
        report_append(out.text, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, t.write[i].lo,
                      t.write[i].hi);
    report_append(out.text, "]}");
    out.send();
}

void cmd_wtrace_range(int32_t id, const char* request) {
    uint32_t lo = 0, hi = 0;
    if (!range_fields(id, request, &lo, &hi)) return;
    TraceRanges& t = trace_ranges();
    // Replaces the whole list rather than adding to it: the range goes into slot 0 and the count
    // drops to 1, whatever was armed before. Equal bounds leave the list empty, so lo=0 and hi=0
    // switch the trace off. The comparison uses masked values, so 0x80000000 and 0xA0000000 count
    // as equal as well.
    t.write[0] = TraceRange{lo, hi};
    t.write_count = lo == hi ? 0 : 1;
    reply_printf("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_wtrace_dump(int32_t id, const char* request) {
    if (!ring_ready(RING_WTRACE)) return reply_error(id, "trace not initialized");
    // These defaults span all addresses and stay in place for a bound the request omits. The
    // bounds are echoed as given, without the physical mask.
    uint32_t pc_lo = 0, pc_hi = 0xFFFFFFFF;
    json_get_hex(request, "pc_lo", &pc_lo);
    json_get_hex(request, "pc_hi", &pc_hi);
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                 "\"entries\":[],\"emitted\":%u}",
                 id, 0ull, 0u, pc_lo, pc_hi, 0u);
}

// Needs no ring storage, unlike the dump. The range count is the live one, so this also shows
// whether arming took effect.
void cmd_wtrace_stats(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                 "\"ranges\":%d}",
                 id, 0ull, int(capacity_of(RING_WTRACE)), 0ull, 0ull, trace_ranges().write_count);
}

void cmd_wtrace_boot_dump(int32_t id, const char*) {
    if (!ring_ready(RING_WTRACE_BOOT)) return reply_error(id, "boot trace not initialized");
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[],\"emitted\":%u}", id, 0ull, 0u, 0u);
}

void cmd_wtrace_boot_summary(int32_t id, const char*) {
    if (!ring_ready(RING_WTRACE_BOOT)) return reply_error(id, "boot trace not initialized");
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[]}",
                 id, 0ull, 0u, 0, "false");
}

void cmd_wtrace_boot_stats(int32_t id, const char*) {
    // env_count and env_error are also reported by cmd_wtrace_trans_stats, whereas boot_count
    // belongs to this trace alone. env_error is printed without escaping, so its text must be
    // JSON-safe.
    const TraceRanges& t = trace_ranges();
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,\"ranges\":%d,"
                 "\"full\":%s,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                 id, 0ull, 0u, int(capacity_of(RING_WTRACE_BOOT)), 0ull, t.boot_count, "false", t.env_count,
                 t.env_error);
}

void cmd_wtrace_boot_reset(int32_t id, const char*) { reset_command(id, RING_WTRACE_BOOT); }

void cmd_wtrace_all_dump(int32_t id, const char*) { empty_dump(id, RING_WTRACE_ALL, "wtrace_all not initialized"); }

void cmd_wtrace_all_stats(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}", id,
                 0ull, int(capacity_of(RING_WTRACE_ALL)), 0ull, 0ull);
}

void cmd_wtrace_all_reset(int32_t id, const char*) { reset_command(id, RING_WTRACE_ALL); }

void cmd_wtrace_trans_dump(int32_t id, const char*) {
    if (!ring_ready(RING_WTRACE_TRANS)) return reply_error(id, "wtrace_trans not initialized");
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[],\"emitted\":%d}", id, 0ull,
                 0ull, 0);
}

void cmd_wtrace_trans_stats(int32_t id, const char*) {
    const TraceRanges& t = trace_ranges();
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                 "\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                 id, 0ull, int(capacity_of(RING_WTRACE_TRANS)), 0ull, 0ull, t.trans_count, t.env_count, t.env_error);
}

void cmd_wtrace_trans_reset(int32_t id, const char*) { reset_command(id, RING_WTRACE_TRANS); }

void cmd_call_focus_dump(int32_t id, const char*) {
    if (!ring_ready(RING_CALL_FOCUS)) return reply_error(id, "call_focus not initialized");
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,"
                 "\"seq_hi\":%llu,\"entries\":[],\"emitted\":%d}",
                 id, 0ull, 0ull, 0ull, 0ull, 0ull, 0);
}

void cmd_call_focus_stats(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}", id,
                 0ull, int(capacity_of(RING_CALL_FOCUS)), 0ull, 0ull);
}

void cmd_call_focus_reset(int32_t id, const char*) { reset_command(id, RING_CALL_FOCUS); }

// ---- Cycle watch ----

void cmd_cyc_watch(int32_t id, const char* request) {
    uint32_t pc = 0, end = 0;
    if (!json_get_hex(request, "pc", &pc)) return reply_error(id, "cyc_watch requires pc");
    // Optional: without it end stays 0 and is passed on like that.
    json_get_hex(request, "end", &end);
    // A request for 0 or fewer hits becomes 1, and one above CYC_WATCH_MAX is cut to that limit.
    const int n = clamp_int(json_get_int(request, "n", 16), 1, int(CYC_WATCH_MAX));
    cyc_watch_arm(pc, end, uint32_t(n));
    // Read back after arming, so the reply shows the stored values, including the physical forms,
    // and not the request's own. A nonzero end_phys is what makes region 1.
    const CycWatchState& s = cyc_watch_state();
    reply_printf("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                 "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                 id, s.anchor, s.anchor_phys, s.end, s.end_phys, s.end_phys != 0 ? 1 : 0, s.max_hits);
}

void cmd_cyc_watch_dump(int32_t id, const char*) {
    const CycWatchState& s = cyc_watch_state();
    reply_printf("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                 "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                 id, s.anchor, s.anchor_phys, s.end, s.end_phys, s.end_phys != 0 ? 1 : 0, s.armed ? 1 : 0, s.max_hits,
                 s.hits);
    // The second bound limits the walk to CYC_WATCH_MAX entries even if hits were larger.
    for (uint32_t i = 0; i < s.hits && i < CYC_WATCH_MAX; ++i)
        reply_printf("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", s.table[i].hit_index,
                     s.table[i].pc, (unsigned long long)s.table[i].cycles);
    reply_printf("]}");
}

void cmd_cyc_watch_clear(int32_t id, const char*) {
    cyc_watch_clear();
    reply_ok(id);
}

// ---- PC probe ----

void cmd_pc_probe_arm(int32_t id, const char* request) {
    const int n = clamp_int(json_get_int(request, "n", 32), 1, 64);
    // "qz_intro": 0 (or absent, or not a number) adds no preset; 2..5 their own list; others list 1.
    const int qz = json_get_int(request, "qz_intro", 0);
    char pcs[512];
    const bool has_pcs = json_get_field(request, "pcs", pcs, sizeof pcs) != nullptr;
    // The preset list and the pcs text can be used together. A qz_intro of 0 is passed as -1, the
    // value for no preset, and missing pcs as null.
    const int count = pc_probe_fill(qz == 0 ? -1 : long(qz), has_pcs ? pcs : nullptr);
    PcProbe& p = pc_probe();
    // Set after pc_probe_fill, so the value stands whatever the fill does to the probe. It is also
    // stored when count is 0 and the request ends in an error.
    p.sample_max = uint32_t(n);
    if (count == 0) return reply_error(id, "pc_probe_arm needs pcs=... and/or qz_intro=1..5");
    reply_printf("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"qz_intro\":%d}", id, p.n_pcs,
                 p.sample_max, qz);
}

void cmd_pc_probe_dump(int32_t id, const char*) {
    const PcProbe& p = pc_probe();
    // The reply is printed in pieces, so the arrays opened here are closed by the calls after the
    // loop.
    reply_printf("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[", id,
                 p.armed ? 1 : 0, p.n_pcs, p.sample_max, 0u);
    // The walk stops at PC_PROBE_SLOTS even if n_pcs were larger.
    for (int i = 0; i < p.n_pcs && i < PC_PROBE_SLOTS; ++i) {
        const PcProbeSlot& s = p.slots[i];
        reply_printf("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                     "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
                     "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
                     i ? "," : "", s.pc, (unsigned long long)s.count, s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp,
                     s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
    }
    reply_printf("],\"samples\":[");
    reply_printf("]}");
}

void cmd_pc_probe_clear(int32_t id, const char*) {
    PcProbe& p = pc_probe();
    // Assigning a fresh object resets the slots with their counts, the armed flag and sample_max
    // in one step, so probing again takes a new arm request.
    p = PcProbe{};
    reply_ok(id);
}

// ---- MMIO, read and GP1 traces ----

void cmd_mmio_dump(int32_t id, const char*) { empty_dump(id, RING_MMIO, "mmio trace not initialized"); }
void cmd_mmio_clear(int32_t id, const char*) { reset_command(id, RING_MMIO); }

void cmd_rtrace_arm(int32_t id, const char* request) {
    TraceRanges& t = trace_ranges();
    // Tested before the fields are read, so a full list is reported even when lo or hi is missing.
    if (t.read_count >= RTRACE_MAX_RANGES) return reply_error(id, "max ranges reached");
    uint32_t lo = 0, hi = 0;
    if (!range_fields(id, request, &lo, &hi)) return;
    // Taken only after both bounds have been read, so a malformed request uses up no slot.
    const int slot = t.read_count++;
    t.read[slot] = TraceRange{lo, hi};
    reply_printf("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void cmd_rtrace_ranges(int32_t id, const char*) {
    const TraceRanges& t = trace_ranges();
    // Printed piece by piece straight into the reply, so unlike cmd_wtrace_ranges this needs no
    // buffer and has no out-of-memory answer.
    reply_printf("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, t.read_count);
    for (int i = 0; i < t.read_count; ++i) {
        if (i) reply_printf(",");
        reply_printf("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, t.read[i].lo, t.read[i].hi);
    }
    reply_printf("]}");
}

void cmd_rtrace_stats(int32_t id, const char*) {
    // Only capacity and ranges come from live state here; the total and the sequence numbers are
    // constant zeros.
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                 "\"ranges\":%d}",
                 id, 0ull, int(capacity_of(RING_RTRACE)), 0ull, 0ull, trace_ranges().read_count);
}

void cmd_rtrace_dump(int32_t id, const char*) { empty_dump(id, RING_RTRACE, "rtrace not initialized"); }
// Clears records only: read_count is untouched, so armed read ranges remain armed.
void cmd_rtrace_clear(int32_t id, const char*) { reset_command(id, RING_RTRACE); }

void cmd_gp1_dump(int32_t id, const char*) { empty_dump(id, RING_GP1, "gp1 trace not initialized"); }
