// Per-frame capture for the debug commands: the frame history (the guest CPU, interrupt
// controller, controller port and display of each of the last 36,000 frames, with up to four
// 128-byte RAM windows), the display ring (the last 64 frames' VRAM images with their display
// geometry) and the fingerprint ring. The host frame runs the capture once per frame; it does
// nothing until the debug server's start has allocated the history.
#pragma once
#include <cstdint>

#include "runtime/gte/widescreen_gpu.h"   // DisplayGeometry

constexpr uint32_t FRAME_HISTORY_SIZE = 36000;
constexpr uint32_t DISPLAY_RING_SLOTS = 64;
constexpr uint32_t DISPLAY_RING_IMAGE_BYTES = 1u << 20;   // 1024 x 512 VRAM pixels
constexpr uint32_t FINGERPRINT_RING_SIZE = 32768;
constexpr uint64_t FINGERPRINT_SEED = 0x14650FB0739D0383ull;

struct FrameHistoryRecord {
    uint32_t frame;
    int32_t verify;          // -1: not verified
    uint32_t reserved;
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t sr, cause, epc;
    uint32_t i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h;
    uint8_t disp_off;        // display disabled
    uint16_t pad;            // port-1 button word
    uint16_t sio_stat, sio_ctrl;
    uint32_t dispatch_count; // not tracked: 0
    uint64_t total_dispatches;   // the frame counter at capture
    uint8_t reserved2[32];
    char last_func[16];      // "(no tracking)"
    uint32_t snapshot_addr[4];
    uint8_t snapshots[4][128];
};

struct DisplayRingSlot {
    uint32_t frame;
    uint8_t valid;
    DisplayGeometry geometry;
    uint16_t* image;         // this slot's 1 MiB VRAM image
};

struct FingerprintRecord {
    uint32_t frame;
    uint64_t hash[9];        // "wr", "pc", "wc", "ws", "mmio", "mc", "sp", "sc", "qc"
    uint64_t cyc;
};

// One frame's capture; returns the next fingerprint index.
uint32_t frame_capture_step();

// Allocates the history (zero-filled, once) and resets its write position (debug server start).
void frame_history_allocate();
bool frame_history_allocated();
uint64_t frame_history_write_count();   // mirrors the frame counter after each capture
// The record of frame, or null when the history is off or the slot holds another frame.
const FrameHistoryRecord* frame_history_get(uint64_t frame);

// The slot that holds frame (whatever frame it now carries); null when the history is off.
const FrameHistoryRecord* frame_history_slot(uint64_t frame);

// The four RAM windows copied with each frame (set_snapshot); an address of 0 copies nothing.
void frame_snapshot_set(int index, uint32_t address, bool enabled);
uint32_t frame_snapshot_address(int index);   // 0 for an inactive or bad slot

const DisplayRingSlot* display_ring_slot(uint32_t index);   // index & 63
void display_ring_set_frozen(bool frozen);   // a capture mark holds the ring still

uint32_t fingerprint_index();
uint64_t fingerprint_count();
const FingerprintRecord* fingerprint_at(uint32_t index);   // index & 32,767
void fingerprint_request_reset();          // the frame_fingerprint command asks for a reset
void fingerprint_reset_if_requested();

// Movie-quiet mode: on only when active and PSX_DEBUG_FMV_QUIET does not begin with '0'.
bool fmv_quiet_set(bool active);
bool fmv_quiet_active();

// Power-on (tests): history and display ring forgotten and freed, fingerprints at their seeds.
void frame_history_reset();
