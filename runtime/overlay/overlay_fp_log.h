// The native call log (PSX_OVERLAY_FP_LOG): registers before and after calls into overlay
// code, with CRCs of both sets, in a ring of 65,536 records for offline comparison.
#pragma once
#include <cstdint>

struct CpuContext;

struct FpLogRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t addr;        // PC, low 29 bits
    uint32_t in_crc, out_crc;
    uint32_t native;      // 1 for a native call
    uint32_t in_regs[34];    // gpr[0..31], hi, lo
    uint32_t out_regs[34];
};
constexpr uint32_t FP_LOG_RECORDS = 65536;

bool overlay_fp_log_enabled();                                     // read once
void overlay_regs_snapshot(uint32_t* out, const CpuContext* cpu);   // gpr[0..31], hi, lo
uint32_t overlay_regs_crc(const uint32_t* regs);                     // CRC-32 of gpr[1..31], hi, lo
// Appends a record with the context's registers as exit registers; returns the out-CRC.
uint32_t overlay_fp_log_push(uint32_t pc, const uint32_t* regs_before, const CpuContext* cpu, uint32_t native);
uint64_t overlay_fp_log_written();
const FpLogRecord* overlay_fp_log_record(uint64_t seq);             // null when not in the ring
// Writes the last min(written, 65,536) records oldest first as JSON; records written, or -1
// when the file cannot be created.
int overlay_fp_log_json(const char* path);

void overlay_fp_log_reset();
