// Debug commands over the widescreen engine's backdrop, UI-group, far-threshold, dome and
// freshness tools, the NCLIP statistics and the GPU census.
#pragma once
#include <cstdint>

void cmd_ws_backdrop_ring(int32_t id, const char* request);
void cmd_ws_ui_groups(int32_t id, const char* request);
void cmd_ws_backdrop_margin(int32_t id, const char* request);
void cmd_ws_backdrop_stretch(int32_t id, const char* request);
void cmd_ws_dbg_stretch(int32_t id, const char* request);
void cmd_ws_far_threshold(int32_t id, const char* request);
void cmd_ws_dome(int32_t id, const char* request);
void cmd_ws_dome_probe(int32_t id, const char* request);
void cmd_ws_census(int32_t id, const char* request);
void cmd_vekz_freshfix(int32_t id, const char* request);
void cmd_nclip_stats(int32_t id, const char* request);
