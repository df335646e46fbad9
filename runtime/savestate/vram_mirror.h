// VRAM mirror: a host copy of VRAM kept only for raw (in-memory) snapshots. With the GPU's
// dirty-line tracking on, a refresh copies only the lines that changed since the last one.
#pragma once
#include <cstdint>

const uint8_t* vram_mirror_data();          // 0x100000 bytes, 1024 x 512 16-bit pixels
void vram_mirror_refresh();                 // bring the mirror up to date with VRAM
void vram_mirror_reset();                   // invalid, 512 dirty rows, not incremental
uint32_t vram_mirror_dirty_rows();          // lines the last refresh had to consider (512 = all)
int vram_mirror_incremental();              // 1 when the last refresh copied only dirty lines
// A snapshot read all of VRAM from the renderer instead: 512 rows, not incremental.
void vram_mirror_note_full_read();
// After a snapshot load put VRAM back: with tracking on the mirror takes the loaded image and
// the GPU's dirty lines are cleared, so the next raw snapshot stays incremental; with tracking
// off the mirror is marked invalid.
void vram_mirror_after_load(const uint8_t* vram);
