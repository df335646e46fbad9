// Loading the BIOS image into guest ROM.
#pragma once
#include <cstdint>

// Applies the RAM size request, clears RAM, the scratchpad, the I/O registers that belong to
// no device and the RAM tracking, then reads the 512 KB image at path into ROM. A file that
// cannot be opened or is not exactly 524,288 bytes ends the process with status 1.
void load_bios_image(const char* path);

// 32-bit wrapping sum of the 131,072 words of the loaded ROM.
extern uint32_t bios_image_wordsum;
