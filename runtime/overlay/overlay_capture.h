// Overlay capture: images of guest code that ran interpreted, with the words executed and the
// addresses where execution entered, taken just before a CD-ROM transfer overwrites them
// (outgoing snapshots), periodically while interpreted code keeps running (autocapture), and at
// shutdown (flush). The capture writer stores them; a written periodic snapshot is handed to the
// autocompile job. Blocks the CD-ROM delivered are kept as capture seeds.
#pragma once
#include <cstdint>

struct AutocompileOps;

// Switches of the capture store set-up.
void overlay_capture_store_ready_set(bool ready);
void autocapture_enable_set(bool on);
bool overlay_capture_armed();

// After a CD-ROM transfer (or an injected block) landed: record it as a capture seed.
void capture_seed_add(uint32_t offset, uint32_t length, const uint8_t* bytes);
int capture_seed_count();
// Before DMA (channel 3, or an injected block) overwrites RAM: snapshot the executed code
// pages in the range and queue them to the capture writer.
void overlay_preserve_outgoing(uint32_t offset, uint32_t length);

// Synchronous snapshots on the calling thread; the hash, 0 when nothing was stored.
uint64_t overlay_capture_write_sync(const char* reason, uint32_t start, uint32_t end, bool widen);
uint64_t overlay_capture_flush();

// Once per host frame, before the autocompile job's finish step.
void autocapture_tick();

// Shutdown, in this order after the autocompile job stopped: the periodic writer, then the
// outgoing queue (drained and its writer joined).
void capture_writer_shutdown();
void capture_queue_for_shutdown();

// Statistics for the frame report and the debug commands.
void autocapture_stats_get(bool* enabled, uint64_t* triggers, uint64_t* last_pressure);
uint64_t autocapture_insns_pressure();
void autocapture_backoff_get(uint64_t* futile_skips, uint32_t* backoff_mult);
const char* autocapture_gate_name();
uint64_t autocapture_ms_since_sample();
void autocapture_writer_state_get(bool* armed, int* write_state, bool* pending_job, uint32_t* job_attempts,
                                  bool* provider_pending, uint32_t* provider_attempts);

// The outgoing writer ("overlay-preserve-write"), started when the capture path is set.
bool preserve_writer_ensure();
// Snapshots waiting in the outgoing queue or being written from it; at most 8.
constexpr uint32_t CAPTURE_OUTGOING_MAX = 8;
uint32_t capture_outgoing_depth();
uint32_t capture_outgoing_peak();

// One snapshot: copies of RAM and the execution bitmaps, with the pages of [start, end) that ran
// code selected (one page more on each side). Null when memory runs out.
struct CaptureSnapshot;
CaptureSnapshot* capture_snapshot_new(uint32_t start, uint32_t end);
void capture_snapshot_free(CaptureSnapshot* snapshot);
// The page list of [start, end) (widened by a page on each side when asked): pages with at
// least one executed word.
void capture_page_list_build(uint32_t* list, uint32_t words, const uint32_t* executed, uint32_t start, uint32_t end,
                             bool widen);

// Test hooks: the compile job's table (null: autocompile_ops()), the millisecond clock (null:
// the host tick count) and the base of the outgoing writer's retry pauses (100 ms).
void autocapture_ops_override(const AutocompileOps* ops);
void autocapture_clock_set(uint64_t (*ms)());
extern uint32_t capture_retry_base_ms;

// Power-on: threads joined, queue and seeds freed, every switch and counter back to its start.
void overlay_capture_reset();
