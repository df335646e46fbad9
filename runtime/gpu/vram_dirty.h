// VRAM dirty-line bitmap: which of the 512 VRAM lines changed since a consumer last took a copy,
// so a mirror of VRAM can be refreshed line by line. Tracking is off unless switched on; while
// off, marking does nothing and every query answers "all dirty".
#pragma once
#include <cstdint>

int gpu_vram_dirty_set_tracking(int on);        // on: all dirty, baseline invalid; off: clear, valid
int gpu_vram_dirty_tracking_on();
void gpu_vram_dirty_mark_line(int y);           // line y & 0x1FF; callers test tracking
void gpu_vram_dirty_mark_lines(int y, int count);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_clear();                    // the consumer holds a fresh copy
int gpu_vram_dirty_any();                       // 1 when anything must be copied
uint32_t gpu_vram_dirty_count();                // dirty lines, 512 when untracked or no baseline
const uint64_t* gpu_vram_dirty_bitmap();        // eight words, line n at bit n & 63 of word n >> 6
int gpu_vram_dirty_verify_enabled();            // PSX_NET_VRAM_DIRTY_VERIFY, read once

void gpu_vram_dirty_reset();                    // power-on state (tests)
