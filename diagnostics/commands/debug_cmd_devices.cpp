/*
 * Gathers the state of the interrupt system, the DMA, the serial port, the CD-ROM and the MDEC
 * into JSON replies for a debug client. A command copies or references the runtime's counters and
 * records, then either prints directly or appends fragments to a ReplyBuffer, which must be
 * checked with ok() before use and is sent once at the end. The ring commands share one pattern:
 * take the newest n sequence numbers, walk them from oldest to newest, and filter as they print.
 * The sole state kept here is the freeze frame.
 */
#include "diagnostics/commands/debug_cmd_devices.h"

#include <algorithm>
#include <cstdlib>

#include "diagnostics/commands/debug_cmd_host.h"
#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/commands/debug_frontend.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exception_diag.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/precise_slices.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/gpu_dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/pad.h"
#include "runtime/devices/sio.h"

namespace {

// 0 means that no freeze frame is set, so frame 0 itself cannot be chosen. It lasts between
// requests until capture_freeze_reset or a request with a frame of 0 or more replaces it.
uint32_t freeze_frame = 0;

// Inclusive frame bounds; a negative bound is no bound.
bool frame_in(uint32_t frame, int lo, int hi) {
    // The sign is tested before the conversion, since a bound of -1 would turn into 4294967295 as
    // an unsigned number. Frame 120 with lo -1 and hi 100 passes the first half and fails the
    // second.
    return (lo < 0 || frame >= uint32_t(lo)) && (hi < 0 || frame <= uint32_t(hi));
}

}  // namespace

void capture_freeze_reset() { freeze_frame = 0; }

// Builds one flat JSON object from many sources, so that a stalled guest can be examined with a
// single request. The sources are read first and the text is appended in fragments. The fixed
// zeros and the empty hist keep their keys in the reply although nothing is measured for them.
void cmd_freeze_check(int32_t id, const char* request) {
    // The window is clamped and echoed in the reply; it does not select any data here.
    const int window = clamp_int(json_get_int(request, "window", 256), 1, 65536);
    uint64_t total_checks = 0, cooldown = 0, exc_entries = 0, reentry = 0;
    uint32_t dispatch_count = 0, in_exc = 0;
    exception_stats(&total_checks, &dispatch_count, &in_exc, &cooldown, &exc_entries, &reentry);
    uint32_t ack_pending = 0;
    int32_t ack_countdown = 0;
    uint16_t stat = 0, ctrl = 0;
    int card_active = 0;
    sio_get_diag(&ack_pending, &ack_countdown, &stat, &ctrl, &card_active);
    const SliceStats& s = slice_stats();
    const DirtyDispatchCounters& d = dirty_counters;
    const PcZeroRecord& z = pczero_record;
    const IrqCheckCounters& g = irq_counters;
    ReplyBuffer out(8192);
    if (!out.ok()) return reply_error(id, "oom");
    // Each fragment but the last ends in a comma and the last closes the object, so a fragment
    // added or moved must keep that form. The 64-bit values are cast to match %llu, and the
    // arguments must follow the order of the keys.
    report_append(out.text,
                  "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
                  "\"dispatch_count\":%u,\"in_exception\":%u,\"post_exception_cooldown\":%llu,\"exception_entries\":%llu,"
                  "\"exception_reentry_blocks\":%llu,",
                  id, current_func, last_store_pc, (unsigned long long)total_checks, dispatch_count, in_exc,
                  (unsigned long long)cooldown, (unsigned long long)exc_entries, (unsigned long long)reentry);
    report_append(out.text,
                  "\"sio_irq_pending\":%u,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
                  "\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",",
                  ack_pending, ack_countdown, unsigned(stat), unsigned(ctrl), card_active, i_stat, i_mask);
    // No asynchronous exception return exists in this system: its bookkeeping stays 0.
    report_append(out.text,
                  "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
                  "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":%llu,",
                  0u, dirty_safe_resume_pc_get(), 0ull, 0ull, 0ull, 0ull, 0ull);
    report_append(out.text,
                  "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,"
                  "\"dirty_ram_guard_yields\":%llu,",
                  (unsigned long long)d.dirty_ram_blocks, (unsigned long long)d.dirty_ram_insns,
                  (unsigned long long)d.dirty_ram_aborts, (unsigned long long)d.dirty_ram_guard_yields);
    report_append(out.text,
                  "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
                  "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
                  "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":%llu,",
                  (unsigned long long)s.slice_fired, (unsigned long long)s.slice_irq_taken, s.slice_block,
                  s.slice_first_pc, s.slice_first_insn, s.slice_committed, s.slice_istat, s.slice_imask, s.slice_sr,
                  s.slice_entry_deliverable, 0ull);
    // sio_irq_ring is called with null for both outputs because just its returned total is wanted
    // here.
    report_append(out.text,
                  "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%llu,\"mc_read_done\":%llu,"
                  "\"tx_writes\":%llu,\"psx_cycle_count\":%llu,\"frame_count\":%llu,",
                  sio_irq_ring(nullptr, nullptr), sio_byte_seq(), sio_mc_max_state(),
                  (unsigned long long)sio_mc_aborts(), (unsigned long long)sio_mc_read_done(),
                  (unsigned long long)sio_tx_writes(), (unsigned long long)scheduler_now(),
                  (unsigned long long)cur_frame);
    report_append(out.text,
                  "\"paused\":0,\"step_count\":0,\"run_to\":0,\"client_connected\":0,\"window\":%d,\"recent_func_min\":"
                  "\"0x%08X\",\"recent_func_max\":\"0x%08X\",\"recent_total\":%d,",
                  window, 0u, 0u, 0);
    // pczero_count comes from the running counters in dirty_counters, while the other pczero
    // values come from the single record in pczero_record.
    report_append(out.text,
                  "\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
                  "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",",
                  (unsigned long long)d.pczero_count, z.pczero_addr, z.pczero_ra, z.pczero_in_exc, z.pczero_async_rfe,
                  z.pczero_dirty_safe);
    report_append(out.text,
                  "\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,"
                  "\"hist\":[]}",
                  (unsigned long long)g.nestgate_depth, (unsigned long long)g.nestgate_rfepend,
                  (unsigned long long)g.nestgate_escreason, (unsigned long long)g.nestgate_iec);
    out.send();
}

// A frame of 0 or more replaces the freeze frame, and a missing or negative one makes this a plain
// query. With freeze frame 500, frozen is 0 at frame 499 and 1 from frame 500 on; after frame 0 is
// set it stays 0.
void cmd_capture_freeze(int32_t id, const char* request) {
    const int frame = json_get_int(request, "frame", -1);
    if (frame >= 0) freeze_frame = uint32_t(frame);
    // The frame counter is cut to 32 bits once, so the printed cur_frame and the frozen flag rest
    // on the same value.
    const uint32_t now = uint32_t(cur_frame);
    reply_printf("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id, freeze_frame, now,
                 freeze_frame != 0 && freeze_frame <= now ? 1 : 0);
}

void cmd_d44_ring(int32_t id, const char*) {
    const uint64_t total = d44_write_total;
    // Once more than D44_RING_SIZE writes have been made the older ones are overwritten, so the
    // walk starts at total - n, the oldest one still held.
    const uint64_t n = std::min<uint64_t>(total, D44_RING_SIZE);
    ReplyBuffer out(8192);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    // Stopping at 7936 characters leaves 256 of the 8192 for one more record and the closing
    // brackets. Since the walk goes from old to new, a reply that fills up ends before the newest
    // records; total shows how far the sequence really goes.
    for (uint64_t seq = total - n; seq < total && out.text.length < 7936; ++seq) {
        const D44WriteRecord& r = d44_write_ring[seq % D44_RING_SIZE];
        // seq + n equals total just for the first record of the walk, which therefore gets no
        // leading comma. That works because this loop filters nothing out.
        report_append(out.text,
                      "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                      "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                      seq + n == total ? "" : ",", (unsigned long long)r.seq, uint32_t(r.frame), r.old_word, r.new_word,
                      r.store_pc, r.dma_depth, r.dma_ch, r.dma_madr, r.dma_bcr);
    }
    report_append(out.text, "]}");
    out.send();
}

// The count limits how many entries are looked at, not how many match. With total 1000 and count
// 128 the walk covers 872 to 999, and the frame bounds then drop entries from that range, so older
// matches need a larger count.
void cmd_irqctx_ring(int32_t id, const char* request) {
    const int frame_lo = json_get_int(request, "frame_lo", -1);
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    const int count = clamp_int(json_get_int(request, "count", 128), 1, int(IRQ_CONTEXT_RING_SIZE));
    const uint64_t total = irq_context_total();
    // Three limits apply: what was asked for, what was ever recorded and what the ring can hold.
    // Keeping n at or below total also stops total - n from wrapping below zero.
    const uint64_t n = std::min<uint64_t>({uint64_t(count), total, IRQ_CONTEXT_RING_SIZE});
    // An entry at the widest values of its fields is 613 characters; the reply has room for n.
    constexpr size_t ENTRY_MAX = 640;
    ReplyBuffer out(size_t(n) * ENTRY_MAX + 256);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int emitted = 0;
    for (uint64_t seq = total - n; seq < total; ++seq) {
        IrqContextRecord r{};
        // An entry that can no longer be fetched is skipped like one outside the frame bounds. The
        // comma therefore depends on emitted and not on seq, as the first entry of the walk may be
        // missing.
        if (!irq_context_entry(seq, &r) || !frame_in(r.frame, frame_lo, frame_hi)) continue;
        report_append(out.text,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
                      "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
                      "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,"
                      "\"restored\":%u,\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\","
                      "\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,"
                      "\"entry_sp\":\"0x%08X\",\"pump_site\":%u,\"exit_cycle\":%llu}",
                      emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, r.vblank,
                      r.d44, r.cdrom_active, r.dma_depth, r.sr, r.istat, r.imask, r.take_pc, r.real_epc, r.exit_pc,
                      r.exit_reason, r.same_thread, r.restored, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved,
                      r.ra_exit, r.ra_saved, r.redirects, r.entry_sp, r.pump_site, (unsigned long long)r.exit_cycle);
        ++emitted;
    }
    report_append(out.text, "],\"emitted\":%d}", emitted);
    out.send();
}

void cmd_irq_exc_stats(int32_t id, const char*) {
    // The position in this table is the source index used by irq_source_stats. The first eleven
    // follow the order of the PlayStation's I_STAT bits, from vblank at 0 to lightpen at 10, and
    // sw takes index 11. A change to IRQ_SOURCE_COUNT needs a matching name here, because an
    // unfilled place would be a null pointer given to %s.
    static const char* const names[IRQ_SOURCE_COUNT] = {"vblank", "gpu",  "cdrom", "dma",      "tmr0", "tmr1",
                                                        "tmr2",   "sio0", "sio1",  "spu",      "lightpen", "sw"};
    IrqSourceStats stats[IRQ_SOURCE_COUNT] = {};
    irq_source_stats(stats);
    ReplyBuffer out(2048);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text,
                  "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
                  "\"exc_cycles\":%llu,\"src\":{",
                  id, (unsigned long long)scheduler_now(), (unsigned long long)cur_frame,
                  (unsigned long long)irq_context_total(), (unsigned long long)irq_exception_exits(),
                  (unsigned long long)irq_exception_cycles());
    // The sources become members of one object keyed by name, so those with zero counts are listed
    // too.
    for (uint32_t i = 0; i < IRQ_SOURCE_COUNT; ++i)
        report_append(out.text, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", names[i],
                      (unsigned long long)stats[i].n, (unsigned long long)stats[i].cyc);
    report_append(out.text, "}}");
    out.send();
}

// The hold record's walker steps are the words moved and its loop passes the steps.
void cmd_dma_hold_stats(int32_t id, const char*) {
    DmaHoldStats s{};
    dma_hold_stats_get(&s);
    // The words key is fed from s.steps and the steps key from s.iterations. Pairing them by name
    // instead would shift both figures.
    reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,"
                 "\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
                 id, (unsigned long long)cur_frame, (unsigned long long)s.holds, (unsigned long long)s.cycles,
                 (unsigned long long)s.host_us, (unsigned long long)s.steps, (unsigned long long)s.iterations,
                 (unsigned long long)s.exc_holds, (unsigned long long)s.exc_cycles, (unsigned long long)s.exc_host_us);
}

// The count has no fixed upper limit of its own; the minimum below cuts it to the total and the
// ring size. As in the interrupt-context ring, the frame bounds are applied after the window is
// chosen.
void cmd_dma_hold_ring(int32_t id, const char* request) {
    const int count = std::max(json_get_int(request, "count", 256), 1);
    const int frame_lo = json_get_int(request, "frame_lo", -1);
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    uint64_t total = 0;
    const DmaHoldRecord* ring = dma_hold_ring(&total);
    // Without a ring n is 0, so the loop starts at its end and the null pointer is never indexed.
    // The reply is then an empty list.
    const uint64_t n = ring ? std::min<uint64_t>({uint64_t(count), total, DMA_HOLD_RING_SIZE}) : 0;
    ReplyBuffer out(size_t(n) * 260 + 256);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int emitted = 0;
    // The text may grow to just under 260 characters per record before the loop stops. The extra
    // 256 bytes of the buffer take the record that starts below that limit and the closing text
    // with the emitted count.
    for (uint64_t seq = total - n; seq < total && out.text.length + 4 < 260 * n; ++seq) {
        // Masking with the size less one equals a modulo just as long as DMA_HOLD_RING_SIZE is a
        // power of two.
        const DmaHoldRecord& r = ring[seq & (DMA_HOLD_RING_SIZE - 1)];
        if (!frame_in(r.frame, frame_lo, frame_hi)) continue;
        report_append(out.text,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
                      "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
                      emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.start_cycle, r.frame,
                      r.cycles_held, r.steps, r.iterations, r.host_us, r.last_store_pc, r.madr,
                      unsigned(r.in_exception), unsigned(r.still_active));
        ++emitted;
    }
    report_append(out.text, "],\"emitted\":%d}", emitted);
    out.send();
}

// Prints the stage times of recent sectors, straight to the reply and without a buffer of its own.
// At most 4096 sequence numbers are examined, and the LBA bounds are inclusive, with a negative
// one meaning no bound. A client can subtract the times of one entry to see how long a stage took.
void cmd_cdrom_timing_dump(int32_t id, const char* request) {
    const int tail = clamp_int(json_get_int(request, "tail", 1024), 1, 4096);
    const int lba_lo = json_get_int(request, "lba_lo", -1);
    const int lba_hi = json_get_int(request, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    const uint64_t n = std::min<uint64_t>(uint64_t(tail), total);
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    bool first = true;
    for (uint64_t seq = total - n; seq < total; ++seq) {
        CdromTimingEntry e{};
        if (!cdrom_timing_record_get(seq, &e)) continue;   // overwritten since
        if ((lba_lo >= 0 && e.lba < lba_lo) || (lba_hi >= 0 && e.lba > lba_hi)) continue;
        // The flag bits are data, dma, pended, lost, irq_armed and intc_seen, from bit 0 up to bit
        // 5. A value of 0x13 has bits 0, 1 and 4 set, so data, dma and irq_armed print as 1 and
        // the rest as 0.
        const unsigned f = e.flags;
        reply_printf("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                     "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
                     first ? "" : ",", (unsigned long long)e.seq, e.lba, e.frame, (unsigned long long)e.due,
                     (unsigned long long)e.buffer, (unsigned long long)e.irq_arm, (unsigned long long)e.intc, f & 1,
                     (f >> 1) & 1, (f >> 2) & 1, (f >> 3) & 1, (f >> 4) & 1, (f >> 5) & 1);
        first = false;
    }
    reply_printf("]}\n");
}

void cmd_mdec_state(int32_t id, const char*) {
    // One snapshot supplies everything but trace_total. Several keys differ from their fields:
    // expected_halfwords is m.expected, input_full is m.second_flag, decode_input_end is
    // m.input_halfwords and dma_out_words is m.data_reads.
    MdecDebugSnapshot m{};
    mdec_debug_snapshot(&m);
    reply_printf("{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
                 "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
                 "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
                 "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
                 "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
                 "\"trace_total\":%llu}",
                 id, m.command, m.expected, m.received, m.out_size, m.out_pos, unsigned(m.depth), unsigned(m.is_signed),
                 unsigned(m.bit15), unsigned(m.busy), unsigned(m.second_flag), unsigned(m.dma_in_enable),
                 unsigned(m.dma_out_enable), m.last_status, m.macroblocks, m.blocks, m.stop_reason, m.consumed,
                 m.input_halfwords, m.dma_in_words, m.data_reads, m.reads_past_end,
                 (unsigned long long)mdec_trace_total());
}

// The MDEC keeps no trace in this system: the window is computed over its total (0) and the
// copy from the trace returns no record.
void cmd_mdec_trace(int32_t id, const char* request) {
    const uint64_t total = mdec_trace_total();
    // The test against 4096 keeps the unsigned subtraction from wrapping when fewer records exist:
    // a total of 100 gives 0.
    const uint64_t oldest = total >= 4096 ? total - 4096 : 0;
    uint64_t lo = 0, hi = 0;
    // Without seq_lo the window starts 256 records before the end. A given seq_lo is raised to
    // oldest if it lies below it.
    if (!json_get_seq(request, "seq_lo", &lo)) lo = total >= 256 ? total - 256 : 0;
    lo = std::max(lo, oldest);
    // The field is parsed into hi by the condition before the minimum reads it. An upper bound
    // beyond the total is cut back to the total.
    hi = json_get_seq(request, "seq_hi", &hi) ? std::min(hi, total) : total;
    // The comparison also covers a start beyond the end: with total 0 and seq_lo 50, hi is 0,
    // nothing is fetched and the reply still shows 50 as seq_lo.
    const uint32_t copied = hi > lo ? mdec_trace_get(nullptr, 0) : 0;
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[],"
                 "\"emitted\":%u}",
                 id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo,
                 (unsigned long long)hi, copied);
}

void cmd_mdec_trace_clear(int32_t id, const char*) {
    mdec_trace_clear();
    reply_ok(id);
}

// Joins what is needed to judge FMV skipping: the skip settings from the front end, decode
// progress from the MDEC, the stream and interrupt counts of the CD-ROM and the buttons of the
// first pad port. Progress shows by comparing two replies, as the counts here are running values.
void cmd_fmv_state(int32_t id, const char*) {
    FrontendFmvState f{};
    debug_frontend().fmv_state(&f);
    MdecDebugSnapshot m{};
    mdec_debug_snapshot(&m);
    // A null path is shown as the text (null), since %s must not be given a null pointer. The
    // string object has to outlive the reply that uses its c_str().
    const std::string path = f.config_path ? escape_label(f.config_path, 1023) : std::string("(null)");
    reply_printf("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
                 "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
                 "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
                 "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
                 id, path.c_str(), f.auto_skip, f.no_xa_hold, f.total_table, f.movie_id, mdec_decode_count(),
                 m.macroblocks, m.data_reads, cdrom_xa_stream_active() ? 1 : 0,
                 (unsigned long long)cdrom_dataready_fires(), (unsigned long long)irq_counters.cdrom_deliveries,
                 unsigned(pad_buttons_port0()));
}
