// The GPU state blob: the register and transfer state (not VRAM) as one packed little-endian
// section of every snapshot, the one-line text dump, the render-pass checkpoint and the state
// digest. One field list drives sizing, writing, reading, dumping and hashing.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t GPU_STATE_SIZE = 288;

// The writer's cursor: with no buffer (pos null) it only counts.
struct GpuStateCursor {
    uint8_t* pos;
    uint8_t* end;
    uint32_t count;
};

uint32_t gpu_state_size();                        // 288, from a dry run of the writer
uint32_t gpu_state_size2();                       // the same
void     gpu_state_save(uint8_t* buffer);         // writes gpu_state_size() bytes
int32_t  gpu_state_save_checked(uint8_t* buffer); // 1 after a complete write, else 0
int32_t  gpu_state_check(const uint8_t* buffer, uint32_t size);  // 1 when the blob would load
// 1 after a complete load; 0 for a blob of another size or one that fails a check, with the
// GPU state unchanged and the reason on stderr.
int32_t  gpu_state_load(const uint8_t* buffer, uint32_t size);
const char* gpu_state_error();                    // why the last check or load refused

// " name value" for every field in blob order, then a newline; 1 written, 0 nothing written.
int32_t gpu_state_dump_text(char* text, uint32_t capacity);

// Render-pass checkpoint: saved once, restored at most once (a second restore returns 0).
int32_t  gpu_checkpoint_save();
int32_t  gpu_checkpoint_restore();
uint64_t gpu_state_digest();                      // FNV-1a of the blob mixed with the poll count

void gpu_state_blob_reset();                      // forget the checkpoint (tests)
