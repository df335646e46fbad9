// Debug commands that dump GPU command history (opcode counts, the packet ring, CPU-to-VRAM
// uploads, VRAM-to-CPU reads, captured quads) and the geometry coprocessor (registers, operation,
// interpolation, per-frame and latch rings).
#pragma once
#include <cstdint>

void cmd_gpu_opcodes(int32_t id, const char* request);
void cmd_gpu_ring_stats(int32_t id, const char* request);
void cmd_gpu_frame_dump(int32_t id, const char* request);
void cmd_a0_history(int32_t id, const char* request);
void cmd_c0_history(int32_t id, const char* request);
void cmd_capture_quads(int32_t id, const char* request);
void cmd_get_quads(int32_t id, const char* request);
void cmd_gte_state(int32_t id, const char* request);
void cmd_gte_ring_dump(int32_t id, const char* request);
void cmd_gte_intpl_dump(int32_t id, const char* request);
void cmd_gte_frame_stats(int32_t id, const char* request);
void cmd_gte_latch_dump(int32_t id, const char* request);
