#include "diagnostics/commands/debug_cmd_sio.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "diagnostics/commands/debug_cmd_util.h"
#include "runtime/devices/memcard.h"
#include "runtime/devices/pad.h"
#include "runtime/devices/sio.h"

namespace {

using ull = unsigned long long;

const char* burst_reason_name(uint64_t reason) {
    switch (reason) {
    case 1: return "idle";
    case 2: return "mode_clear";
    case 3: return "capped";
    default: return "n/a";
    }
}

char magic_char(uint8_t c) { return c >= 32 && c <= 126 ? char(c) : '?'; }

void trace_record(const SioTraceEntry& e) {
    reply_printf("{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
                 "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,"
                 "\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
                 e.seq, e.tx, e.rx, e.mc_pre, e.mc_post, e.dev_pre, e.dev_post, e.ctrl, e.func, e.abort, e.irq_cd,
                 e.in_exc, e.ctr, e.sr, e.slot0, e.slot1);
}

// "byte_seq" of the window requests: false (after the error) when absent or negative.
bool byte_seq_field(int32_t id, const char* request, int* seq) {
    *seq = json_get_int(request, "byte_seq", -1);
    if (*seq >= 0) return true;
    reply_error(id, "missing byte_seq");
    return false;
}

}  // namespace

void cmd_sio_state(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
                 "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,"
                 "\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,"
                 "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,"
                 "\"last_ctrl_on_tx\":\"0x%04X\"}",
                 id, sio_get_stat(), sio_get_ctrl(), sio_get_rx(), pad_buttons_port0(), int(sio_mc_probes()),
                 int(sio_mc_acks()), int(sio_mc_cmds()), int(sio_mc_reads()), int(sio_mc_read_done()),
                 sio_mc_last_caller(), int(sio_mc_aborts()), sio_mc_abort_state(), sio_mc_abort_ctrl(),
                 sio_mc_max_state(), int(sio_tx_writes()), int(sio_tx_gated()), sio_last_ctrl_on_tx());
}

void cmd_mc_status(int32_t id, const char*) {
    std::string slot_json[2];
    for (int slot = 0; slot < 2; ++slot) {
        std::string path;
        uint8_t magic[2] = {};
        int present = 0, dirty = 0;
        memcard_status(slot, &path, magic, &present, &dirty);
        char text[1400];
        std::snprintf(text, sizeof text,
                      "{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\",\"magic_hex\":\"%02X%02X\"}",
                      present ? "true" : "false", dirty ? "true" : "false", json_escape_cut(path.c_str(), 1023).c_str(),
                      magic_char(magic[0]), magic_char(magic[1]), magic[0], magic[1]);
        slot_json[slot] = text;
    }
    reply_printf("{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slot_json[0].c_str(),
                 slot_json[1].c_str());
}

void cmd_card_buffer_dump(int32_t id, const char* request) {
    const int slot = json_get_int(request, "slot", 0);
    const int offset = json_get_int(request, "offset", 0);
    const int len = json_get_int(request, "len", 256);
    if (slot != 0 && slot != 1) return reply_error(id, "bad slot");
    if (uint32_t(offset) > MEMCARD_SIZE) return reply_error(id, "bad offset");
    if (len <= 0) return reply_error(id, "bad len");
    // No read passes the card's end.
    const uint32_t want = std::min<uint32_t>(uint32_t(len), MEMCARD_SIZE);
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(want));
    if (!bytes) return reply_error(id, "alloc failed");
    const uint32_t n = memcard_read_bytes(slot, uint32_t(offset), want, bytes);
    if (n == 0) {
        std::free(bytes);
        return reply_error(id, "slot empty or read failed");
    }
    ReplyBuffer b(size_t(n) * 2 + 256);
    if (!b.ok()) {
        std::free(bytes);
        return reply_error(id, "alloc failed");
    }
    report_append(b.text, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id, slot, offset,
                  int(n));
    report_hex(b.text, bytes, n);
    report_append(b.text, "\"}");
    std::free(bytes);
    b.send();
}

void cmd_sio_arm_audit(int32_t id, const char*) {
    SioArmAudit a{};
    sio_arm_audit_get(&a);
    reply_printf("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                 sio_countdown_after_last_card());
    const struct {
        const char* name;
        const SioArmAuditDevice* d;
    } items[] = {{"card", &a.card}, {"pad", &a.pad}, {"none", &a.none}};
    for (int i = 0; i < 3; ++i) {
        if (i) reply_printf(",");
        const SioArmAuditDevice& d = *items[i].d;
        reply_printf("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                     "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                     items[i].name, uint32_t(d.tx_total), uint32_t(d.armed), uint32_t(d.no_ack),
                     uint32_t(d.no_ackirqen), d.ctrl_last, d.stat_pre_last, d.stat_post_last);
    }
    reply_printf("}}\n");
}

void cmd_sio_burst_stats(int32_t id, const char*) {
    // The port has no burst model: every counter stays zero.
    SioBurstStats s{};
    sio_burst_stats_get(&s);
    reply_printf("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
                 "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
                 "\"last_break_reason\":\"%s\"}\n",
                 id, (ull)s.bursts, (ull)s.bytes, (ull)s.max_burst, 0ull, 0ull, 0ull, 0ull, 0ull, burst_reason_name(0));
}

void cmd_pace_state(int32_t id, const char*) {
    SioPaceState p{};
    sio_pace_state_get(&p);
    reply_printf("{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
                 "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
                 "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
                 "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,"
                 "\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
                 "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}\n",
                 id, p.model ? p.model : "cycle_paced", (ull)p.quantum, int(p.timing_active), (ull)p.shift_active,
                 (ull)p.shift_remaining, (ull)p.tx_buffered, (ull)p.ack_active, (ull)p.ack_remaining,
                 sio_bus_owner_name(p.bus_owner), (ull)p.bus_byte_index, (ull)p.tx_buffer_used,
                 (ull)p.tx_buffer_dropped, 0ull, (ull)p.tx_buffer_promoted, (ull)p.tx_buffer_promoted_during_card, 0ull,
                 0ull);
}

void cmd_sio_trace(int32_t id, const char* request) {
    const int requested = clamp_int(json_get_int(request, "count", 64), 1, int(SIO_TRACE_SIZE));
    const SioTraceEntry* ring = nullptr;
    uint32_t head = 0;
    const uint32_t total = sio_trace_ring(&ring, &head);
    const uint32_t count = ring ? std::min<uint32_t>(uint32_t(requested), total) : 0;
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(count));
    for (uint32_t i = 0; i < count; ++i) {
        if (i) reply_printf(",");
        trace_record(ring[(head - count + i) & (SIO_TRACE_SIZE - 1)]);
    }
    reply_printf("]}\n");
}

void cmd_sio_trace_window(int32_t id, const char* request) {
    const int seq = json_get_int(request, "seq", -1);
    if (seq < 0) return reply_error(id, "missing seq");
    const uint32_t before = uint32_t(std::max(0, json_get_int(request, "before", 8)));
    const uint32_t after = uint32_t(std::max(0, json_get_int(request, "after", 16)));
    const SioTraceEntry* ring = nullptr;
    uint32_t head = 0;
    const uint32_t total = sio_trace_ring(&ring, &head);
    const uint32_t oldest = total > SIO_TRACE_SIZE ? total - SIO_TRACE_SIZE : 0;
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total, oldest, seq);
    int emitted = 0;
    if (ring && total > 0) {
        const uint64_t s = uint64_t(seq);
        const uint64_t start = std::max<uint64_t>(oldest, s < before ? 0 : s - before);
        const uint64_t end = std::min<uint64_t>(s + after, uint64_t(total) - 1);
        for (uint64_t k = start; k <= end; ++k) {
            const SioTraceEntry& e = ring[k & (SIO_TRACE_SIZE - 1)];
            if (e.seq != uint32_t(k)) continue;
            if (emitted) reply_printf(",");
            trace_record(e);
            ++emitted;
        }
    }
    reply_printf("],\"emitted\":%d}\n", emitted);
}

// ---- traces with no recording side: fixed empty results ----

void cmd_chain_trace(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[]}", id, 0ull, 0);
}

void cmd_sio_pc_trace(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, 0ull, 0);
    reply_printf("]}\n");
}

void cmd_sio_pc_window(int32_t id, const char* request) {
    int seq = 0;
    if (!byte_seq_field(id, request, &seq)) return;
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id, 0ull,
                 0ull, seq);
    reply_printf("],\"emitted\":%d}\n", 0);
}

void cmd_sio_ctrl_reg_trace(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
    reply_printf("]}\n");
}

void cmd_sio_ctrl_reg_window(int32_t id, const char* request) { cmd_sio_pc_window(id, request); }

void cmd_sio_ctrl_reg_clear(int32_t id, const char*) { reply_ok(id); }

void cmd_restore_trace(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[]}", id, 0ull, 0ull);
}

void cmd_restore_trace_window(int32_t id, const char* request) {
    int seq = 0;
    if (!byte_seq_field(id, request, &seq)) return;
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[],"
                 "\"emitted\":%d}",
                 id, 0ull, 0ull, seq, 0);
}

void cmd_restore_trace_clear(int32_t id, const char*) { reply_ok(id); }

void cmd_thread_trace(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[],\"emitted\":%d,"
                 "\"oldest_seq\":%llu}",
                 id, 0ull, 0ull, 0, 0ull);
}

void cmd_thread_trace_clear(int32_t id, const char*) { reply_ok(id); }
