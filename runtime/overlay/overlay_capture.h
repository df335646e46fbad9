// Overlay capture: guest code pages are saved before DMA overwrites them, and blocks that the
// CD-ROM delivered are remembered as capture seeds.
#pragma once
#include <cstdint>

// Before DMA (channel 3, or an injected block) overwrites RAM: snapshot the executed code
// pages in the range and queue them to the capture writer.
void overlay_preserve_outgoing(uint32_t offset, uint32_t length);
// After a CD-ROM transfer (or an injected block) landed: record it as a capture seed.
void capture_seed_add(uint32_t offset, uint32_t length, const uint8_t* bytes);
