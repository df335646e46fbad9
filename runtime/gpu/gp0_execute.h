// GP0 command execution: decodes a collected command and drives the renderer backend, keeping
// the draw-mode, drawing-area, offset, mask and transfer registers.
#pragma once
#include <cstdint>

void gpu_gp0_dispatch_command();           // intake completed a command: count, analyse, execute
void gpu_gp0_execute(uint8_t opcode);      // execute the collected command once
// Pixels the command just dispatched writes as a fill or a VRAM copy (0 for any other); the
// intake clears it at every word.
extern uint32_t gpu_gp0_busy_pixels;

void gpu_fill_rect();                      // 02
void gpu_set_draw_mode(uint32_t word);     // E1
void gpu_set_draw_area_top_left(uint32_t word);      // E3
void gpu_set_draw_area_bottom_right(uint32_t word);  // E4
void gpu_set_draw_offset(uint32_t word);   // E5

void gpu_vram_write_finish();              // end of a CPU-to-VRAM transfer (intake calls it)
