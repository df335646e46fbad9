// VBlank pacing on the cycle clock: the VBlank source of the device scheduler. Guest cycles
// accumulate towards the next VBlank; each period that comes due raises the VBlank interrupt and
// runs the GPU's VBlank (which also runs or queues the host frame).
#pragma once
#include <cstdint>

constexpr uint32_t VBLANK_CYCLES_NTSC = 564480;
constexpr uint32_t VBLANK_CYCLES_PAL = 677376;

extern uint32_t vblank_cycles;    // VBlank period: NTSC or PAL (set_video_standard)

uint32_t vblank_countdown();      // cycles until the next VBlank is due, 0 when it is due now
void     vblank_advance(uint32_t cycles);  // accumulate cycles, then vblank_pace
void     vblank_pace();           // raise every VBlank that has come due
uint32_t vblank_cycle_accum_get();
void     vblank_cycle_accum_set(uint32_t cycles);
void     vblank_state_get(uint32_t* accum, uint32_t* in_exception);
uint64_t vblank_state_digest(uint64_t h);   // FNV-1a over the accumulator, SIO change cycle, in_exception
uint64_t vblank_cycle_paced_raise();        // VBlank interrupts raised by the pacing

void vblank_reset();              // accumulator and count to 0, SIO sequence sampled
void vblank_sio_sample();         // sample the SIO byte sequence and its change cycle (after a load)
