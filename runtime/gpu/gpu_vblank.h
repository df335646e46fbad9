// VBlank and present hand-off: once per emulated field the timing side calls gpu_vblank, which
// advances the per-field state, raises the VBlank interrupt and hands the frame to the host.
#pragma once
#include <cstdint>

using PresentCallback = void (*)();

void gpu_vblank();
void gpu_set_present_callback(PresentCallback callback);
PresentCallback gpu_present_callback();   // the one installed, null without one
void gpu_present_pending_run();      // interrupt-check safe point: runs a deferred present
void gpu_clear_present_request();
void gpu_clear_present_busy();
void gpu_request_present();
uint8_t gpu_present_requested();
int32_t gpu_gl_backend_ready();

// E5 statistics of the last frame that had E5 commands.
extern int32_t doff_min;
extern int32_t doff_max;
extern uint32_t doff_cnt;
void gpu_note_draw_offset_y(int32_t y);   // one E5 command of the current frame
// The render-pass checkpoint keeps a copy of the current frame's E5 statistics.
void gpu_vblank_checkpoint_save();
void gpu_vblank_checkpoint_restore();

void gpu_vblank_reset();   // power-on state: no callback, nothing queued, statistics cleared (tests)
