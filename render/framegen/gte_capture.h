// Captures of the perspective transforms (RTPS/RTPT) the guest issues during a real frame, paired
// with their counterparts of the previous frame, so that a render pass re-running the guest can
// have each transform use a matrix interpolated between the two frames. At most one capture is
// active; the coprocessor hook is installed exactly while one is.
#pragma once
#include <cstdint>

#include "render/present/gte_matrix_interp.h"

struct CpuContext;
struct GteCapture;

struct GteCaptureStats {
    uint32_t records, paired, moved, unmatched, rejected, overflow, substitutions;
};

constexpr uint32_t GTE_CAPTURE_MAX = 0x40000;

// capacity: records per frame, 1..GTE_CAPTURE_MAX; null when out of range or out of memory.
GteCapture* gte_capture_create(uint32_t capacity);
void gte_capture_clear(GteCapture* capture);
void gte_capture_destroy(GteCapture* capture);
// Clears every capture and uninstalls the hook (after a state load, at mod plug-in activation).
void gte_capture_reset();
void gte_capture_begin(GteCapture* capture);   // record a real frame (not in pass bus mode)
// Stops recording and pairs with the previous frame; gap in frames (1..8), max_speed per frame.
void gte_capture_end(GteCapture* capture, uint32_t gap, double max_speed);
// fraction in 1/65,536 (only in pass bus mode).
void gte_capture_replay_begin(GteCapture* capture, uint32_t fraction);
void gte_capture_replay_end(GteCapture* capture);
void gte_capture_stats(const GteCapture* capture, GteCaptureStats* out);
// The coprocessor hook: 1 when it replaced the matrix of this command.
int32_t gte_capture_hook(CpuContext* cpu, uint32_t command);
// FNV-1a over 32-bit words, as the record key.
uint64_t gte_capture_key(const uint32_t* words, int count);
