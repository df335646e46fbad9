// Debug commands over render passes, stereo rendering and the OpenXR surface.
#pragma once
#include <cstdint>

void cmd_render_pass_stats(int32_t id, const char* request);
void cmd_render_pass_dump(int32_t id, const char* request);
void cmd_render_pass_refuse(int32_t id, const char* request);
void cmd_stereo_stats(int32_t id, const char* request);
void cmd_stereo_dump(int32_t id, const char* request);
void cmd_openxr_stats(int32_t id, const char* request);
void cmd_openxr_views(int32_t id, const char* request);
void cmd_openxr_control(int32_t id, const char* request);
void cmd_openxr_input(int32_t id, const char* request);
void cmd_openxr_hands(int32_t id, const char* request);
