// Debug commands of the address instruments: data watchpoints, the write-trace and read-trace
// range tables with their rings, the MMIO and GP1 traces, the cycle watch and the PC probe.
// The commands arm, list and clear these instruments; nothing in the emulation feeds their
// rings, so the dumps answer zero totals and empty lists.
#pragma once
#include <cstdint>

void cmd_watch(int32_t id, const char* request);
void cmd_unwatch(int32_t id, const char* request);
void cmd_wtrace_arm(int32_t id, const char* request);     // also wtrace_add
void cmd_wtrace_disarm(int32_t id, const char* request);  // also wtrace_del
void cmd_wtrace_disarm_all(int32_t id, const char* request);
void cmd_wtrace_reset(int32_t id, const char* request);   // also wtrace_clear
void cmd_wtrace_ranges(int32_t id, const char* request);
void cmd_wtrace_range(int32_t id, const char* request);
void cmd_wtrace_dump(int32_t id, const char* request);
void cmd_wtrace_stats(int32_t id, const char* request);
void cmd_wtrace_boot_dump(int32_t id, const char* request);
void cmd_wtrace_boot_summary(int32_t id, const char* request);
void cmd_wtrace_boot_stats(int32_t id, const char* request);
void cmd_wtrace_boot_reset(int32_t id, const char* request);
void cmd_wtrace_all_dump(int32_t id, const char* request);
void cmd_wtrace_all_stats(int32_t id, const char* request);
void cmd_wtrace_all_reset(int32_t id, const char* request);
void cmd_wtrace_trans_dump(int32_t id, const char* request);
void cmd_wtrace_trans_stats(int32_t id, const char* request);
void cmd_wtrace_trans_reset(int32_t id, const char* request);
void cmd_call_focus_dump(int32_t id, const char* request);
void cmd_call_focus_stats(int32_t id, const char* request);
void cmd_call_focus_reset(int32_t id, const char* request);
void cmd_cyc_watch(int32_t id, const char* request);
void cmd_cyc_watch_dump(int32_t id, const char* request);
void cmd_cyc_watch_clear(int32_t id, const char* request);
void cmd_pc_probe_arm(int32_t id, const char* request);
void cmd_pc_probe_dump(int32_t id, const char* request);
void cmd_pc_probe_clear(int32_t id, const char* request);
void cmd_mmio_dump(int32_t id, const char* request);
void cmd_mmio_clear(int32_t id, const char* request);
void cmd_rtrace_arm(int32_t id, const char* request);
void cmd_rtrace_ranges(int32_t id, const char* request);
void cmd_rtrace_stats(int32_t id, const char* request);
void cmd_rtrace_dump(int32_t id, const char* request);
void cmd_rtrace_clear(int32_t id, const char* request);
void cmd_gp1_dump(int32_t id, const char* request);
