// Upload capture: the pack's own copies of the VRAM areas the CPU uploaded (Sources), the list
// of VRAM areas where each copy is still intact, and how that list follows GPU writes, uploads
// and VRAM-to-VRAM copies. A Source nothing refers to any more is dumped and released.
#pragma once
#include <cstdint>
#include <memory>

#include "render/textures/texture_pack.h"

constexpr size_t kUploadSnapshotsMax = 8192;
constexpr size_t kPendingSourcesMax = 8192;

struct VramArea {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

// Half-open rectangle tests in unsigned arithmetic.
inline bool area_overlaps(uint32_t ax, uint32_t ay, uint32_t aw, uint32_t ah, uint32_t bx, uint32_t by, uint32_t bw,
                          uint32_t bh) {
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}
inline bool area_contains(uint32_t ax, uint32_t ay, uint32_t aw, uint32_t ah, uint32_t bx, uint32_t by, uint32_t bw,
                          uint32_t bh) {
    return ax <= bx && ay <= by && ax + aw >= bx + bw && ay + ah >= by + bh;
}

// A VRAM rectangle was overwritten (x, y reduced by the caller or here; w, h unreduced).
void texpack_capture_write(TexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// A CPU-to-VRAM upload completed: 1 captured, 0 not.
int texpack_capture_upload(TexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t* vram,
                           uint64_t vram_pixels);
// A VRAM-to-VRAM copy is about to run: 1 when the pack wants its end, 0 when the caller must
// treat the destination as a plain write.
int texpack_capture_copy_begin(TexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x, uint32_t dst_y,
                               uint32_t w, uint32_t h, const uint16_t* vram, uint64_t vram_pixels);
// The accepted copy has run: 1 when the recorded uploads were captured again.
int texpack_capture_copy_end(TexturePack* pack, const uint16_t* vram, uint64_t vram_pixels);
// Finishes pending dumps, then drops all capture state.
void texpack_capture_reset(TexturePack* pack);
// Reload of the same folder: moves the capture state of from into to (clones owned by to).
int texpack_carry_capture(TexturePack* to, TexturePack* from);
// Captures a Source over area (inside VRAM), making room by dumping the oldest pending Sources.
std::shared_ptr<Source> source_capture(TexturePack* pack, const VramArea& area, const uint16_t* vram, uint8_t is_page);
// Dumps and releases every pending Source that no snapshot or page reference holds.
void texpack_flush_released(TexturePack* pack);
