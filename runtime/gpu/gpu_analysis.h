// Per-frame analysis on the GPU side: the evidence the widescreen engine reads, the vertical
// split of the screen, and the per-command repeat pass of split-screen layouts.
#pragma once
#include <cstdint>

void gpu_dispatch_analysis(uint8_t opcode);   // per command, before execution
bool gpu_repeat_pass_wanted(uint8_t opcode);  // draw the command once into each split half
extern int32_t gpu_repeat_pass;               // -1 none, else the pass (0, 1)
void gpu_split_detect();                      // after E3 and E4
void gpu_split_vblank();                      // VBlank: advance the half ages
int32_t gpu_vertical_split_active();
void gpu_vertical_split_status(int32_t* active, int32_t* left_age, int32_t* right_age);
void gpu_analysis_reset();                    // frame markers, counts and packet-table live flags
void gpu_split_reset();
// The render-pass checkpoint keeps a copy of this frame's analysis (the split drawn flags and
// display size) and puts it back.
void gpu_analysis_checkpoint_save();
void gpu_analysis_checkpoint_restore();                       // both half ages 255, flags and sizes cleared
