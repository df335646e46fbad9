#include "diagnostics/commands/debug_cmd_hw.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/diag_context.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_dma.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/dma_context.h"
#include "runtime/devices/gpu_dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/timers.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_vblank.h"

namespace {

using ull = unsigned long long;

const char* cdrom_trace_kind_name(uint8_t kind) {
    switch (kind) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

const char* dma_trace_kind_name(uint32_t kind) {
    switch (kind) {
    case DMA_TRACE_START: return "start";
    case DMA_TRACE_COMPLETE: return "complete";
    case DMA_TRACE_DICR: return "write";
    default: return "unknown";
    }
}

// The held window of a stamped ring: [oldest, total).
uint64_t oldest_held(uint64_t total, uint64_t capacity) { return total > capacity ? total - capacity : 0; }

// The frame bounds of the listing requests: -1 (or any negative) is no bound.
struct FrameRange {
    int lo, hi;
    bool holds(uint32_t frame) const {
        return (lo < 0 || frame >= uint32_t(lo)) && (hi < 0 || frame <= uint32_t(hi));
    }
};
FrameRange frame_range(const char* request) {
    return {json_get_int(request, "frame_lo", -1), json_get_int(request, "frame_hi", -1)};
}

void listing_head(ReportText& t, int32_t id, uint64_t total, uint64_t oldest) {
    report_append(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (ull)total,
                  (ull)oldest);
}

void byte_list(ReportText& t, const uint8_t* bytes, int n, size_t keep_free) {
    for (int i = 0; i < n && report_free(t) > keep_free; ++i) report_append(t, "%s\"0x%02X\"", i ? "," : "", bytes[i]);
}

void word_list(ReportText& t, const uint32_t* words, uint32_t n, uint32_t head) {
    report_append(t, "[");
    for (uint32_t i = 0; i < n && report_free(t) > 16; ++i)
        report_append(t, "%s\"0x%08X\"", i ? "," : "", words[(head + i) & 15]);
    report_append(t, "]");
}

// Newest first: sequence numbers total - 1 down to oldest; a slot whose stamp differs or that keep
// refuses is skipped; at most count records, none started with fewer than room bytes free.
template <typename Record, typename Keep, typename Print>
int newest_first(ReportText& t, const Record* ring, uint64_t capacity, uint64_t total, uint64_t oldest, int count,
                 size_t room, Keep keep, Print print) {
    int emitted = 0;
    for (uint64_t seq = total; ring && seq > oldest && emitted < count && report_free(t) >= room;) {
        --seq;
        const Record& r = ring[seq % capacity];
        if (r.seq != seq || !keep(r)) continue;
        print(emitted ? "," : "", r);
        ++emitted;
    }
    return emitted;
}

// Oldest first from start up to total - 1, with the same skips; at most limit records, none
// started once the text is stop bytes long.
template <typename Record, typename Keep, typename Print>
int oldest_first(ReportText& t, const Record* ring, uint64_t capacity, uint64_t total, uint64_t start, int limit,
                 size_t stop, Keep keep, Print print) {
    int emitted = 0;
    for (uint64_t seq = start; ring && seq < total && emitted < limit && t.length < stop; ++seq) {
        const Record& r = ring[seq % capacity];
        if (r.seq != seq || !keep(r)) continue;
        print(emitted ? "," : "", r);
        ++emitted;
    }
    return emitted;
}

// The newest count sequence numbers of the held window.
uint64_t newest_window(uint64_t total, uint64_t oldest, int count) {
    return std::max(oldest, total > uint64_t(count) ? total - uint64_t(count) : 0);
}

}  // namespace

void cmd_irq_state(int32_t id, const char*) {
    const CpuContext* cpu = diag_registered_cpu();
    const uint32_t sr = cpu ? cpu->cop0[COP0_SR] : 0;
    reply_printf("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                 "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
                 id, i_stat, i_mask, i_stat & i_mask, sr, int(sr & 1), int((sr >> 10) & 1), int((sr >> 22) & 1),
                 dma_dpcr_read(), dma_dicr_read());
}

void cmd_vblank_rate(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
                 "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
                 "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
                 id, (ull)vblank_cycle_paced_raise(), (ull)irq_counters.delivered, (ull)pollhack_raise, doff_min,
                 doff_max, doff_cnt, video_standard_is_pal() ? "PAL" : "NTSC", vblank_cycles, timers_hblank_cycles,
                 timers_lines_per_frame, video_standard_change_count());
}

void cmd_cycles_to_next_event(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
                 "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                 id, i_stat, i_mask, cycles_to_next_event(), timers_next_event(i_mask), cdrom_next_event(i_mask),
                 dma_next_event(i_mask), sio_next_event(i_mask));
}

void cmd_timers_state(int32_t id, const char*) {
    uint16_t counters[3], targets[3];
    uint32_t modes[3], toggles[3], remainders[3];
    timers_state_get(counters, modes, targets, toggles, remainders);
    reply_printf("{\"id\":%d,\"ok\":true,\"timers\":["
                 "{\"ch\":0,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u},"
                 "{\"ch\":1,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u},"
                 "{\"ch\":2,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}]}",
                 id, counters[0], modes[0], targets[0], int(toggles[0]), remainders[0], counters[1], modes[1],
                 targets[1], int(toggles[1]), remainders[1], counters[2], modes[2], targets[2], int(toggles[2]),
                 remainders[2]);
}

void cmd_cdrom_state(int32_t id, const char*) {
    CdromSnapshot s{};
    cdrom_debug_snapshot(&s);
    reply_printf(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,"
        "\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,"
        "\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,"
        "\"read_hold_cycles\":%llu,\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,"
        "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
        "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,"
        "\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}",
        id, (ull)s.seq, int(s.has_disc), s.index, s.stat, s.request, s.irq_enable, s.irq_flag, s.mode, s.param_count,
        s.response_read, s.response_count, int(s.sector_available), int(s.sector_read_pos), int(s.sector_size),
        s.reading, s.read_msf[0], s.read_msf[1], s.read_msf[2], s.read_cmd, s.read_delay, (ull)s.read_hold_cycles,
        (ull)s.read_hold_events, (ull)s.int1_pended, (ull)s.int1_lost, s.int1_pending_now,
        (ull)s.accel_consumer_waits, (ull)s.accel_consumer_wait_cycles, (ull)s.ring_starved, (ull)s.ring_dropped,
        s.filter_file, s.filter_channel, s.muted, s.seek_msf[0], s.seek_msf[1], s.seek_msf[2], s.pending_cmd,
        s.pending_active, s.pending_left, s.pending_phase, s.lba, s.last_size, uint32_t(s.last_frame), s.last_mode,
        s.last_have_raw, s.i_stat);
}

void cmd_cdrom_sector_dump(int32_t id, const char* request) {
    const int offset = std::max(0, json_get_int(request, "offset", 0));
    const int len = clamp_int(json_get_int(request, "len", 128), 1, 2340);
    ReplyBuffer b(size_t(len) * 2 + 512);
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(len)));
    if (!b.ok() || !bytes) {
        std::free(bytes);
        return reply_error(id, "oom");
    }
    CdromSectorDumpStatus st{};
    const int32_t n = std::max(0, cdrom_sector_dump(offset, len, bytes, &st));
    report_append(b.text,
                  "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{"
                  "\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%u,"
                  "\"hex\":\"",
                  id, st.sector_available, st.sector_read_pos, st.sector_size, st.lba, st.size, uint32_t(st.frame),
                  st.mode, st.have_raw, offset, uint32_t(n));
    report_hex(b.text, bytes, size_t(n));
    report_append(b.text, "\"}");
    std::free(bytes);
    b.send();
}

void cmd_cdrom_sector_history(int32_t id, const char* request) {
    const int count = clamp_int(json_get_int(request, "count", 64), 1, 8192);
    uint32_t lba_value = 0;
    const bool filter = json_get_hex(request, "lba", &lba_value) && int32_t(lba_value) >= 0;
    const CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_sector_history_ring(&ring);
    const uint64_t oldest = oldest_held(total, CD_SECTOR_RECORDS);
    ReplyBuffer b(size_t(count) * 760 + 256);
    if (!b.ok()) return reply_error(id, "oom");
    listing_head(b.text, id, total, oldest);
    const int emitted = newest_first(
        b.text, ring, CD_SECTOR_RECORDS, total, oldest, count, 760,
        [&](const CdromSectorRecord& r) { return !filter || r.lba == int32_t(lba_value); },
        [&](const char* sep, const CdromSectorRecord& r) {
            report_append(b.text,
                          "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                          "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                          "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                          "\"bytes_len\":%u,\"hex\":\"",
                          sep, (ull)r.seq, r.lba, r.size, r.frame, r.mode, r.have_raw, r.raw_mode, r.xa_file,
                          r.xa_channel, r.xa_submode, r.xa_coding, r.data_delivered, r.xa_audio_delivered,
                          r.skip_reason, r.bytes_len);
            report_hex(b.text, r.bytes, std::min<size_t>(r.bytes_len, sizeof r.bytes));
            report_append(b.text, "\"}");
        });
    report_append(b.text, "],\"emitted\":%d}", emitted);
    b.send();
}

void cmd_cdrom_sector_history_clear(int32_t id, const char*) {
    cdrom_sector_history_clear();
    reply_ok(id);
}

void cmd_cdrom_command_history(int32_t id, const char* request) {
    const int count = clamp_int(json_get_int(request, "count", 128), 1, 8192);
    const FrameRange range = frame_range(request);
    const CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_command_history_ring(&ring);
    const uint64_t oldest = oldest_held(total, CD_COMMAND_RECORDS);
    ReplyBuffer b(size_t(count) * 800 + 256);
    if (!b.ok()) return reply_error(id, "oom");
    listing_head(b.text, id, total, oldest);
    const int emitted = newest_first(
        b.text, ring, CD_COMMAND_RECORDS, total, oldest, count, 800,
        [&](const CdromCommandRecord& r) { return range.holds(r.frame); },
        [&](const char* sep, const CdromCommandRecord& r) {
            report_append(b.text,
                          "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\","
                          "\"param_count\":%u,\"params\":[",
                          sep, (ull)r.seq, (ull)r.cycle, r.frame,
                          r.kind == 'C' ? "exec" : (r.kind == 'Q' ? "queued" : "unknown"), r.cmd, r.param_count);
            byte_list(b.text, r.params, std::min<int>(r.param_count, 16), 96);
            report_append(b.text,
                          "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                          "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                          "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\","
                          "\"queued\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[",
                          r.stat, r.request, r.irq_enable, r.irq_flag, r.mode, r.seek_msf[0], r.seek_msf[1],
                          r.seek_msf[2], r.read_msf[0], r.read_msf[1], r.read_msf[2], r.read_cmd, r.reading,
                          r.pending_cmd, r.pending_scheduled, r.queued_cmd, r.queued, r.func, r.pc, r.i_stat);
            byte_list(b.text, r.response, std::min<int>(r.response_count, 16), 16);
            report_append(b.text, "]}");
        });
    report_append(b.text, "],\"emitted\":%d}", emitted);
    b.send();
}

void cmd_cdrom_command_history_clear(int32_t id, const char*) {
    cdrom_command_history_clear();
    reply_ok(id);
}

void cmd_cdrom_trace_dump(int32_t id, const char* request) {
    const int count = clamp_int(json_get_int(request, "count", 256), 1, 65536);
    const FrameRange range = frame_range(request);
    const CdromTraceRecord* ring = nullptr;
    const uint64_t total = cdrom_trace_ring(&ring);
    const uint64_t oldest = oldest_held(total, CD_TRACE_RECORDS);
    ReplyBuffer b(size_t(count) * 640 + 256);
    if (!b.ok()) return reply_error(id, "oom");
    listing_head(b.text, id, total, oldest);
    const int emitted = oldest_first(
        b.text, ring, CD_TRACE_RECORDS, total, newest_window(total, oldest, count), INT32_MAX,
        size_t(count) * 640 - 384, [&](const CdromTraceRecord& r) { return range.holds(r.frame); },
        [&](const char* sep, const CdromTraceRecord& r) {
            report_append(b.text,
                          "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,"
                          "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,"
                          "\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                          "\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,"
                          "\"sector_pos\":%d,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,"
                          "\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                          sep, (ull)r.seq, cdrom_trace_kind_name(r.kind), r.addr, r.val, r.w, r.func, r.pc,
                          r.frame, r.i_stat, r.index, r.stat, r.request, r.irq_enable, r.irq_flag, r.mode, r.param_count,
                          r.response_read, r.response_count, r.sector_available, r.sector_read_pos, r.sector_size,
                          r.pending_cmd, r.pending_active, r.pending_left, r.reading, r.read_cmd, r.read_delay);
        });
    report_append(b.text, "],\"emitted\":%d}", emitted);
    b.send();
}

void cmd_cdrom_trace_clear(int32_t id, const char*) {
    cdrom_trace_clear();
    reply_ok(id);
}

void cmd_dma_state(int32_t id, const char*) {
    DmaDebugSnapshot s{};
    dma_debug_snapshot(&s);
    static DmaGpuOtStats ot;
    dma_gpu_ot_stats_get(&ot);
    char data[4096];
    ReportText t{};
    report_text_init(t, data, sizeof data);
    report_append(t, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr,
                  s.dicr);
    for (uint32_t ch = 0; ch < DMA_CHANNELS && t.length < 3904; ++ch) {
        const DmaDebugChannel& c = s.ch[ch];
        report_append(t,
                      "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                      "\"remaining_words\":%u,\"cycles_accum\":%u}",
                      ch ? "," : "", int(ch), c.madr, c.bcr, c.chcr, c.active, c.remaining, c.cycles);
    }
    report_append(t, "]");
    report_append(t,
                  ",\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
                  "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
                  "\"cycles_max\":%llu,\"active\":%u}",
                  (ull)ot.walks_started, (ull)ot.starts_while_active, (ull)ot.walks_completed,
                  (ull)ot.walks_cancelled, ot.last_nodes, ot.max_nodes, ot.last_steps, ot.max_steps,
                  (ull)ot.last_cycles, (ull)ot.max_cycles, ot.active);
    // The cancel ring holds the last eight cancels; its next slot follows the newest.
    const uint64_t n = ot.walks_cancelled;
    const uint32_t shown = uint32_t(std::min<uint64_t>(n, 8));
    report_append(t,
                  ",\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,"
                  "\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
                  (ull)ot.chcr_reads, (ull)ot.chcr_reads_during_walk, uint32_t(n), ot.start_pc);
    for (uint32_t k = 0; k < shown && t.length < 3904; ++k) {
        const DmaGpuOtCancel& c = ot.cancels[(ot.cancel_index + 8 - shown + k) & 7];
        report_append(t,
                      "%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
                      k ? "," : "", c.last_store_pc, c.chcr, c.nodes, c.steps, c.cycles, c.chcr_reads);
    }
    report_append(t, "]");
    report_append(t, "}");
    reply_append(data);
}

void cmd_dma_trace_dump(int32_t id, const char* request) {
    const int count = clamp_int(json_get_int(request, "count", 256), 1, int(DMA_TRACE_SIZE));
    uint64_t total = 0;
    const DmaTraceEntry* ring = dma_trace_ring(&total);
    const uint64_t oldest = oldest_held(total, DMA_TRACE_SIZE);
    ReplyBuffer b(size_t(count) * 512 + 256);
    if (!b.ok()) return reply_error(id, "oom");
    listing_head(b.text, id, total, oldest);
    const int emitted = oldest_first(
        b.text, ring, DMA_TRACE_SIZE, total, newest_window(total, oldest, count), INT32_MAX,
        size_t(count) * 512 - 256, [](const DmaTraceEntry&) { return true; },
        [&](const char* sep, const DmaTraceEntry& e) {
            report_append(b.text,
                          "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
                          "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                          "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                          "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                          sep, (ull)e.seq, e.frame, dma_trace_kind_name(e.kind), e.channel, e.words,
                          e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.i_stat_before, e.i_stat_after,
                          e.current_func, e.last_store_pc);
        });
    report_append(b.text, "],\"emitted\":%d}", emitted);
    b.send();
}

void cmd_dma_trace_clear(int32_t id, const char*) {
    dma_trace_clear();
    reply_ok(id);
}

void cmd_dma_cdrom_history(int32_t id, const char* request) {
    const int count = clamp_int(json_get_int(request, "count", 256), 1, 8192);
    const FrameRange range = frame_range(request);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    uint64_t total = 0;
    const CdDmaHistoryEntry* ring = dma_cdrom_history_ring(&total);
    const uint64_t oldest = oldest_held(total, CD_DMA_HISTORY_SIZE);
    ReplyBuffer b(size_t(count) * 1152 + 256);
    if (!b.ok()) return reply_error(id, "oom");
    listing_head(b.text, id, total, oldest);
    uint64_t start = oldest;
    if (newest && total > uint64_t(count) && total - uint64_t(count) > oldest) start = total - uint64_t(count);
    const int emitted = oldest_first(
        b.text, ring, CD_DMA_HISTORY_SIZE, total, start, count, size_t(count) * 1152 - 896,
        [&](const CdDmaHistoryEntry& e) { return range.holds(e.frame_start); },
        [&](const char* sep, const CdDmaHistoryEntry& e) {
            report_append(b.text,
                          "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                          "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                          "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
                          "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,"
                          "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,\"completed\":%u,"
                          "\"first_words\":",
                          sep, (ull)e.seq, e.frame_start, e.frame_end, e.start_addr, e.final_addr,
                          e.requested_words, e.moved_words, e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end,
                          e.i_stat_start, e.i_stat_end, e.func, e.pc, e.lba, int32_t(e.sector_size),
                          int32_t(e.sector_read_pos_start), int32_t(e.sector_read_pos_end), e.mode,
                          e.sector_available_start, e.sector_available_end, e.completed);
            const uint32_t kept = std::min<uint32_t>(e.moved_words, 16);
            word_list(b.text, e.first_words, kept, 0);
            report_append(b.text, ",\"last_words\":");
            // The last words, oldest first: the newest sits just before last_head.
            word_list(b.text, e.last_words, kept, (e.last_head + 16 - kept) & 15);
            report_append(b.text, "}");
        });
    report_append(b.text, "],\"emitted\":%d}", emitted);
    b.send();
}
