// Debug commands over the GPU's display and drawing state, geometry correction and the PGXP
// precision engine with its rings and shadow records.
#pragma once
#include <cstdint>

void cmd_gpu_state(int32_t id, const char* request);
void cmd_geom_correction(int32_t id, const char* request);
void cmd_pgxp(int32_t id, const char* request);
void cmd_pgxp_tri_ring(int32_t id, const char* request);
void cmd_pgxp_store_ring(int32_t id, const char* request);
void cmd_pgxp_shadow(int32_t id, const char* request);
void cmd_pgxp_miss_ring(int32_t id, const char* request);
