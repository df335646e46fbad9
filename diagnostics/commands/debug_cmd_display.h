// Debug commands over widescreen counters and settings, the display aspect, the window, the
// scanlines, the debug keys, the render-thread and frame-generation statistics and capture marks.
#pragma once
#include <cstdint>

void cmd_ws_aspect_cone_site(int32_t id, const char* request);
void cmd_ws_margin(int32_t id, const char* request);
void cmd_ws_hud_mode(int32_t id, const char* request);
void cmd_ws_tag_stats(int32_t id, const char* request);
void cmd_ws_aspect(int32_t id, const char* request);
void cmd_ws_nw(int32_t id, const char* request);
void cmd_display_aspect(int32_t id, const char* request);
void cmd_window_size(int32_t id, const char* request);
void cmd_scanline(int32_t id, const char* request);
void cmd_debug_key(int32_t id, const char* request);
void cmd_render_thread(int32_t id, const char* request);
void cmd_frame_gen(int32_t id, const char* request);
void cmd_capture_mark(int32_t id, const char* request);
