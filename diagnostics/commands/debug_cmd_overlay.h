// Debug commands over the overlay and native-code pipeline: the loader's state and candidates,
// native execution and its block list, interrupt suppression, shadow comparison, the capture
// store, autocapture and autocompile, dumps of modified RAM pages, and the runtime event ring.
#pragma once
#include <cstdint>

void cmd_overlay_dump(int32_t id, const char* request);
void cmd_overlay_loader_status(int32_t id, const char* request);
void cmd_overlay_candidates(int32_t id, const char* request);
void cmd_overlay_static_entries(int32_t id, const char* request);
void cmd_overlay_native_ring(int32_t id, const char* request);
void cmd_overlay_irq_suppress_on(int32_t id, const char* request);
void cmd_overlay_irq_suppress_off(int32_t id, const char* request);
void cmd_overlay_irq_ratelimit(int32_t id, const char* request);
void cmd_overlay_native_event_granularity(int32_t id, const char* request);
void cmd_event_ring_dump(int32_t id, const char* request);
void cmd_event_ring_tail(int32_t id, const char* request);
void cmd_event_ring_clear(int32_t id, const char* request);
void cmd_overlay_diff_on(int32_t id, const char* request);
void cmd_overlay_diff_off(int32_t id, const char* request);
void cmd_overlay_shadow_dump(int32_t id, const char* request);
void cmd_overlay_shadow_detail(int32_t id, const char* request);
void cmd_overlay_fp_dump(int32_t id, const char* request);
void cmd_overlay_native_on(int32_t id, const char* request);
void cmd_overlay_native_off(int32_t id, const char* request);
void cmd_overlay_native_block(int32_t id, const char* request);
void cmd_overlay_cps_probe(int32_t id, const char* request);
void cmd_overlay_capture_dump(int32_t id, const char* request);
void cmd_autocompile_status(int32_t id, const char* request);
void cmd_autocompile_run(int32_t id, const char* request);
void cmd_overlay_rescan(int32_t id, const char* request);
