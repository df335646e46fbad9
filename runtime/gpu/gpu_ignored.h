// Command words the console accepts and does nothing with (GP0 F0-FE, GP1 09-0F and 20-3F and
// their mirrors): a game that writes one keeps running. Each is counted; the first use of each
// code is reported on stderr.
#pragma once
#include <cstdint>

void     gpu_note_ignored_gp0(uint8_t op, uint32_t word);
void     gpu_note_ignored_gp1(uint8_t command, uint32_t word);
uint64_t gpu_ignored_command_count();   // GP0 and GP1 words ignored since power-on
void     gpu_ignored_reset();           // power-on: no count, nothing reported yet
