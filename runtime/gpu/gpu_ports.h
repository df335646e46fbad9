// GPU ports: GP0 / GPUREAD at 0x1F801810, GP1 / GPUSTAT at 0x1F801814.
#pragma once
#include <cstdint>

uint32_t gpu_read_gpustat();                     // the GPUSTAT word
uint32_t gpu_read_gpuread();                     // the next GPUREAD word
void     gpu_gp0_write(uint32_t word);           // one GP0 word (commands, VRAM data, polylines)
void     gpu_gp1_write(uint32_t word);           // one GP1 control word
void     gpu_set_next_source_addr(uint32_t addr); // guest source of the GP0 word that follows
