/*
 * Writes a JSON snapshot of the guest's last state and prints the closing lines of a run.
 * report_run_end calls write_exit_trace on g_cpu and then prints the slice counters, guarded by a
 * flag that lets it act once until run_end_reset. write_exit_trace does not touch that flag, so a
 * direct call neither counts as a report nor is limited by one.
 */
#include "app/startup/exit_trace.h"

#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/slice_diag.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

constexpr uint64_t kTailRecords = 128;
constexpr int kStackWords = 40;

}  // namespace

bool write_exit_trace(const char* path, const CpuContext& cpu) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    // By MIPS convention register 29 is the stack pointer and register 31 the return address.
    const uint32_t sp = cpu.gpr[29];
    const uint64_t count = fntrace_seq();
    std::fprintf(f, "{\n");
    std::fprintf(f, "  \"final_pc\": \"0x%08X\",\n", cpu.pc);
    std::fprintf(f, "  \"final_ra\": \"0x%08X\",\n", cpu.gpr[31]);
    std::fprintf(f, "  \"final_sp\": \"0x%08X\",\n", sp);
    std::fprintf(f, "  \"fntrace_seq\": %" PRIu64 ",\n", count);
    std::fprintf(f, "  \"tail\": [\n");
    // Limiting n to count keeps the subtraction below from wrapping. After 300 entries the loop
    // covers 172 to 299; after 5 it covers 0 to 4; after none the array is empty.
    const uint64_t n = std::min(count, kTailRecords);
    for (uint64_t seq = count - n; seq < count; ++seq) {
        FnTraceEntry e{};
        // An entry that cannot be fetched is written as zeros under its own number, which keeps
        // the sequence unbroken and the commas right.
        if (!fntrace_entry(&e, seq)) e = FnTraceEntry{};
        std::fprintf(f,
                     "    {\"seq\":%" PRIu64 ",\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                     seq, e.frame, e.target, e.ra, e.sp, e.a0, e.a1, seq + 1 < count ? "," : "");
    }
    std::fprintf(f, "  ],\n");
    std::fprintf(f, "  \"stack\": [\n");
    // Ten words below the aligned stack pointer and thirty from it, read through the bus.
    const uint32_t base = (sp & ~3u) - 64;
    for (int k = 0; k < kStackWords; ++k) {
        const uint32_t addr = base + 4u * static_cast<uint32_t>(k);
        // Without a read handler the addresses are still listed, with zero values.
        const uint32_t val = cpu.read32 ? cpu.read32(addr) : 0;
        std::fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val, k + 1 < kStackWords ? "," : "");
    }
    std::fprintf(f, "  ]\n");
    std::fprintf(f, "}\n");
    std::fclose(f);
    return true;
}

namespace {
bool run_end_done = false;
}

void report_run_end() {
    if (run_end_done) return;
    // Set before the work, so a nested call returns at once. The result of the trace is ignored,
    // and the closing lines are printed even when the file could not be created.
    run_end_done = true;
    write_exit_trace("psx_cps_exit_trace.json", g_cpu);
    std::printf("tanvelisk runtime: execution completed, PC=0x%08X\n", g_cpu.pc);
    SliceDiagCounters s = slice_diag_counters();
    std::printf("tanvelisk runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu "
                "exit_pc=0x%08X reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                static_cast<unsigned long long>(s.slice_fired), static_cast<unsigned long long>(s.slice_irq_taken),
                static_cast<unsigned long long>(s.dirty_insns), s.exit_pc, s.reason, s.iter, s.dispatchable, s.dirty,
                s.in_text, s.want);
    std::fflush(stdout);
}

bool run_end_reported() { return run_end_done; }
void run_end_reset() { run_end_done = false; }
