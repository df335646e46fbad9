#include "diagnostics/commands/debug_cmd_memory.h"

#include <algorithm>

#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/diag_context.h"
#include "diagnostics/frame_history.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/memory_map.h"
#include "runtime/devices/irq.h"
#include "runtime/trace/record_frame.h"

namespace {

const char* record_kind_name(uint8_t kind) {
    static const char* const names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < 5 ? names[kind] : "?";
}

}  // namespace

void cmd_frame(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)cur_frame);
}

void cmd_frame_fingerprint(int32_t id, const char* request) {
    if (json_get_int(request, "reset_on_load", 0) != 0) {
        fingerprint_request_reset();
        reply_printf("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
        return;
    }
    const int count = clamp_int(json_get_int(request, "count", 1024), 1, int(FINGERPRINT_RING_SIZE));
    const int frame_lo = json_get_int(request, "frame_lo", -1);
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    const uint64_t total = fingerprint_count();
    const uint32_t available = uint32_t(std::min<uint64_t>(total, FINGERPRINT_RING_SIZE));
    const uint32_t first = total >= FINGERPRINT_RING_SIZE ? fingerprint_index() : 0;
    ReplyBuffer out(size_t(count) * 320 + 512);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                  (unsigned long long)total, available);
    int printed = 0;
    for (uint32_t k = 0; k < available && printed < count; ++k) {
        const FingerprintRecord* r = fingerprint_at(first + k);
        if (!r) continue;
        if (frame_lo >= 0 && r->frame < uint32_t(frame_lo)) continue;
        if (frame_hi >= 0 && r->frame > uint32_t(frame_hi)) continue;
        const uint64_t* h = r->hash;
        report_append(out.text,
                      "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
                      "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
                      printed ? "," : "", r->frame, (unsigned long long)h[0], (unsigned long long)h[1],
                      (unsigned long long)h[2], (unsigned long long)h[3], (unsigned long long)h[4],
                      (unsigned long long)h[5], (unsigned long long)h[6], (unsigned long long)h[7],
                      (unsigned long long)h[8], (unsigned long long)r->cyc);
        ++printed;
    }
    report_append(out.text, "]}\n");
    out.send();
}

void cmd_record_frame(int32_t id, const char* request) {
    int frame = json_get_int(request, "frame", -1);
    if (frame < 0) frame = -1;
    record_frame_set_frame(frame);
    reply_printf("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                 (long long)record_frame_frame(), (unsigned long long)cur_frame);
}

void cmd_record_frame_dump(int32_t id, const char* request) {
    const int offset = std::max(json_get_int(request, "offset", 0), 0);
    const int count = clamp_int(json_get_int(request, "count", 1500), 1, 4000);
    const int kind = json_get_int(request, "kind", -1);
    const uint32_t total = record_frame_count();
    ReplyBuffer out(size_t(count) * 160 + 512);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
                  id, (long long)record_frame_frame(), total, uint32_t(record_frame_drops()), offset);
    int printed = 0;
    for (uint32_t i = uint32_t(offset); i < total && printed < count; ++i) {
        const ReadRecord* r = record_frame_entry(i);
        if (!r || (kind >= 0 && r->kind != kind)) continue;
        report_append(out.text,
                      "%s{\"i\":%d,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                      "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                      printed ? "," : "", int(i), record_kind_name(r->kind), r->addr, r->val, r->pc, r->ra,
                      (unsigned long long)r->cyc);
        ++printed;
    }
    report_append(out.text, "]}\n");
    out.send();
}

void cmd_record_reads_dump(int32_t id, const char* request) {
    int offset = json_get_int(request, "offset", 0);
    if (offset < 1) offset = 0;
    const int count = clamp_int(json_get_int(request, "count", 1500), 1, 4000);
    const uint32_t total = record_frame_count();
    ReplyBuffer out(size_t(count) * 112 + 512);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                  (long long)record_frame_frame(), total, offset);
    int skipped = 0, printed = 0;
    for (uint32_t i = 0; i < total && printed < count; ++i) {
        const ReadRecord* r = record_frame_entry(i);
        if (!r || r->kind != 3) continue;   // MMIO reads only
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        report_append(out.text, "%s{\"i\":%d,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                      printed ? "," : "", int(i), r->addr, r->val, r->pc);
        ++printed;
    }
    report_append(out.text, "]}\n");
    out.send();
}

void cmd_get_registers(int32_t id, const char*) {
    const CpuContext* cpu = diag_registered_cpu();
    if (!cpu) return reply_error(id, "no cpu");
    ReplyBuffer out(4096);
    if (!out.ok()) return reply_error(id, "alloc failed");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, (unsigned long long)cur_frame);
    for (int i = 0; i < 32; ++i) report_append(out.text, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
    report_append(out.text,
                  "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                  "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                  cpu->hi, cpu->lo, cpu->cop0[COP0_SR], cpu->cop0[COP0_CAUSE], cpu->cop0[COP0_EPC], i_stat, i_mask,
                  cpu->pc);
    out.send();
}

void cmd_read_ram(int32_t id, const char* request) {
    uint32_t addr = 0;
    if (!json_get_hex(request, "addr", &addr)) return reply_error(id, "missing addr");
    int len = json_get_int(request, "len", 1);
    len = len < 2 ? 1 : std::min(len, int(guest_ram_size));
    ReplyBuffer out(size_t(len) * 2 + 256);
    if (!out.ok()) return reply_error(id, "alloc failed");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, len);
    static const char digits[] = "0123456789abcdef";
    char* p = out.text.data + out.text.length;
    for (int i = 0; i < len; ++i) {
        const uint8_t b = bus_read8(addr + uint32_t(i));   // I/O reads as a guest load would
        *p++ = digits[b >> 4];
        *p++ = digits[b & 15];
    }
    *p = '\0';
    out.text.length = size_t(p - out.text.data);
    report_append(out.text, "\"}");
    out.send();
}

void cmd_write_ram(int32_t id, const char* request) {
    uint32_t addr = 0, val = 0;
    if (!json_get_hex(request, "addr", &addr)) return reply_error(id, "missing addr");
    if (!json_get_hex(request, "val", &val)) return reply_error(id, "missing val");
    host_write8(addr, uint8_t(val));
    reply_printf("{\"id\":%d,\"ok\":true}", id);
}
