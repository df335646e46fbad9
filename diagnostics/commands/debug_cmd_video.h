// Debug commands over the video side: the video configuration, the dynamic-resolution state
// and its forced level, the texture-replacement session, the presented-window
// screenshot hand-off, the host on-screen-text picture and the VRAM check across dynamic-
// resolution steps.
#pragma once
#include <cstdint>

void cmd_hd_textures(int32_t id, const char* request);
void cmd_present_shot(int32_t id, const char* request);
void cmd_present_shot_seq(int32_t id, const char* request);
void cmd_host_osd_shot(int32_t id, const char* request);
void cmd_dynres_check(int32_t id, const char* request);
void cmd_video_info(int32_t id, const char* request);
void cmd_dynres(int32_t id, const char* request);
void cmd_dynres_force(int32_t id, const char* request);
