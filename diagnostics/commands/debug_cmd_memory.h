// Debug commands over the frame counter, the per-frame fingerprints, the read recorder, the CPU
// registers and guest memory.
#pragma once
#include <cstdint>

void cmd_frame(int32_t id, const char* request);
void cmd_frame_fingerprint(int32_t id, const char* request);
void cmd_record_frame(int32_t id, const char* request);
void cmd_record_frame_dump(int32_t id, const char* request);
void cmd_record_reads_dump(int32_t id, const char* request);
void cmd_get_registers(int32_t id, const char* request);
void cmd_read_ram(int32_t id, const char* request);   // also "dump_ram"
void cmd_write_ram(int32_t id, const char* request);
