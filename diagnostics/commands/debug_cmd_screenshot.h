// Debug commands that write pictures of what the game shows (native and internal-resolution
// screenshots, the VRAM band, widescreen surfaces, display-ring entries) and read the display
// ring. Every file goes through the client-path check and is written under a temporary name
// and renamed into place, so a failed write leaves an earlier file of that name whole.
#pragma once
#include <cstdint>
#include <vector>

struct DisplayGeometry;

// The first w x h pixels of the display, RGB bytes as the colour profile samples VRAM.
std::vector<uint8_t> screenshot_sample_display(const DisplayGeometry& g, int w, int h);

void cmd_screenshot(int32_t id, const char* request);
void cmd_screenshot_file(int32_t id, const char* request);
void cmd_screenshot_hires(int32_t id, const char* request);
void cmd_dump_buffer(int32_t id, const char* request);
void cmd_display_ring_get(int32_t id, const char* request);
void cmd_display_ring_aux(int32_t id, const char* request);
void cmd_display_ring_stats(int32_t id, const char* request);
void cmd_wide_full(int32_t id, const char* request);
void cmd_screenshot_wide_hires(int32_t id, const char* request);
void cmd_wide_shot(int32_t id, const char* request);
