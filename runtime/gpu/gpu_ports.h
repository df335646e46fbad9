// GPU ports: GP0 / GPUREAD at 0x1F801810, GP1 / GPUSTAT at 0x1F801814; the GP1 control side,
// the reset sequence, the video standard and the 24-bit display tracking.
#pragma once
#include <cstdint>

uint32_t gpu_read_gpustat();                     // the GPUSTAT word
uint32_t gpu_read_gpuread();                     // the next GPUREAD word
void     gpu_gp0_write(uint32_t word);           // one GP0 word (commands, VRAM data, polylines)
void     gpu_gp1_write(uint32_t word);           // one GP1 control word
void     gpu_set_next_source_addr(uint32_t addr); // guest source of the GP0 word that follows

// How long the last GP0 word keeps the GPU busy beyond taking the word, in CPU cycles. Only the
// pixel work of rectangle fills (02) and VRAM-to-VRAM copies (80) counts, at this build's own
// model rate of one CPU cycle per GPU_PIXELS_PER_BUSY_CYCLE pixels written (rounded up); it is
// not a measured hardware figure. The linked-list DMA walker waits this long before its next
// step, so a list of fills takes guest time in proportion to the pixels it writes. 0 for every
// other word.
constexpr uint32_t GPU_PIXELS_PER_BUSY_CYCLE = 8;
uint32_t gpu_gp0_busy_cycles();
void     gpu_interrupt_request();                // GP0 1F: GPUSTAT bit 24 and IRQ 1 (on the rising edge)

void gpu_reset(int32_t clear_vram);              // GP1 00 (0) and start-up (1)
void gpu_reset_with_video_mode();                // start-up: gpu_reset(1), then the default standard
void gpu_set_pal_default(int32_t flag);          // configured region, 1 = PAL

int32_t gpu_display_is_24bit();
void gpu_display_ranges(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1,
                        uint32_t* hres2);        // each pointer may be null
uint32_t gpu_display24_visible_width(uint32_t x, uint32_t width);  // 0 when unknown
void gpu_display24_reset_extent();
int32_t gpu_display24_settle_tick();             // once per host frame; 1 while settling
void gpu_display24_settle_clear();

// Poll-hack counters (VBlank raised after 1000 GPUSTAT reads when PSX_POLLHACK_VBLANK=1).
extern uint32_t gpustat_read_count;
extern uint64_t pollhack_raise;

void gpu_ports_reset();   // power-on state of the port-side counters and the cached switch (tests)
