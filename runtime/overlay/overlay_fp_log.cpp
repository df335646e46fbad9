/*
 * Keeps pushed calls in a ring that is allocated on first use, and gives them back by sequence
 * number or as JSON. A push takes the next number, copies the entry registers it is handed, reads
 * the exit registers from the context and computes both CRCs from those copies. Readers find a
 * slot from the same number, so the running count alone decides which records still exist.
 */
#include "runtime/overlay/overlay_fp_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "runtime/cdrom/hash.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/scheduler.h"

namespace {

EnvSwitch fp_log_switch{"PSX_OVERLAY_FP_LOG", EnvRule::NonZero};

FpLogRecord* ring;   // 20 MB, made by the first record
uint64_t written;

}  // namespace

bool overlay_fp_log_enabled() { return env_switch(fp_log_switch); }

void overlay_regs_snapshot(uint32_t* out, const CpuContext* cpu) {
    std::memcpy(out, cpu->gpr, sizeof cpu->gpr);
    out[32] = cpu->hi;
    out[33] = cpu->lo;
}

// Entry 0 is skipped, so the words hashed are regs[1] to regs[33]. Each is laid out low byte
// first, which makes the CRC independent of the host's byte order.
uint32_t overlay_regs_crc(const uint32_t* regs) {
    uint8_t bytes[33 * 4];
    for (int i = 0; i < 33; ++i) {
        const uint32_t v = regs[i + 1];
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = uint8_t(v >> (8 * b));
    }
    return ~crc32_update(0xFFFFFFFFu, bytes, sizeof bytes);
}

uint32_t overlay_fp_log_push(uint32_t pc, const uint32_t* regs_before, const CpuContext* cpu, uint32_t native) {
    if (ring == nullptr) {
        ring = static_cast<FpLogRecord*>(std::calloc(FP_LOG_RECORDS, sizeof(FpLogRecord)));
        // Without memory nothing is logged and the count stays put; the next push tries again.
        if (ring == nullptr) return 0;
    }
    // Numbers start at 1, which leaves 0 free to mean no record. Number 65,537 lands in slot 1 and
    // replaces number 1.
    const uint64_t seq = ++written;
    FpLogRecord& r = ring[seq & (FP_LOG_RECORDS - 1)];
    r.seq = seq;
    r.cycle = scheduler_now();
    r.addr = pc & 0x1FFFFFFFu;
    std::memcpy(r.in_regs, regs_before, sizeof r.in_regs);
    overlay_regs_snapshot(r.out_regs, cpu);
    r.in_crc = overlay_regs_crc(r.in_regs);
    r.out_crc = overlay_regs_crc(r.out_regs);
    r.native = native;
    return r.out_crc;
}

uint64_t overlay_fp_log_written() { return written; }

const FpLogRecord* overlay_fp_log_record(uint64_t seq) {
    // With 65,537 written, number 1 is refused (the difference is 65,536) and number 2 is the
    // oldest left.
    if (ring == nullptr || seq == 0 || seq > written || written - seq >= FP_LOG_RECORDS) return nullptr;
    return &ring[seq & (FP_LOG_RECORDS - 1)];
}

int overlay_fp_log_json(const char* path) {
    std::FILE* f = path != nullptr ? std::fopen(path, "wb") : nullptr;
    if (f == nullptr) return -1;
    const uint64_t n = written < FP_LOG_RECORDS ? written : FP_LOG_RECORDS;
    std::fputs("[", f);
    for (uint64_t i = 0; i < n; ++i) {
        const FpLogRecord& r = *overlay_fp_log_record(written - n + 1 + i);
        std::fprintf(f, "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                        "\"native\":%d,\"in_regs\":[",
                     i ? ",\n" : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.addr, r.in_crc, r.out_crc,
                     int(r.native));
        for (int k = 0; k < 34; ++k) std::fprintf(f, "%s\"0x%08X\"", k ? "," : "", r.in_regs[k]);
        std::fputs("],\"out_regs\":[", f);
        for (int k = 0; k < 34; ++k) std::fprintf(f, "%s\"0x%08X\"", k ? "," : "", r.out_regs[k]);
        std::fputs("]}", f);
    }
    std::fputs("]\n", f);
    const bool ok = std::fclose(f) == 0;
    return ok ? int(n) : -1;
}

void overlay_fp_log_reset() {
    written = 0;
    env_switch_forget(fp_log_switch);
}
