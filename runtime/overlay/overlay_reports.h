// The read side of the native overlay pipeline: getters of its counters for the frontend, the
// last-run report and the debug commands, and JSON writers the debug commands print. Getters
// fill the outputs given (any may be null) without locking; writers write into a buffer of the
// given size, stop adding list elements when the room left falls below their margin, always
// close their brackets and return the characters written.
#pragma once
#include <cstddef>
#include <cstdint>

void overlay_loader_counters_get(uint64_t* loads, uint64_t* invalidations, uint64_t* unregistered,
                                 uint64_t* dispatch_native, uint64_t* dispatch_interp_fallback,
                                 uint64_t* stale_blocked, uint32_t* last_write_pc, uint32_t* last_write_addr,
                                 uint32_t* last_write_size, uint64_t* regions, uint64_t* revalidations);
void overlay_r0_status_get(uint64_t* registered, uint64_t* selfmod, uint32_t* candidates, uint64_t* loads,
                           uint32_t* crc_live, uint64_t* reval_attempts, uint64_t* reval_crc_miss,
                           uint32_t* last_reval_crc);
uint64_t overlay_gen_fastpath_count();
uint32_t overlay_range_links();
int overlay_range_index_overflow();
int overlay_lazy_manifests();
int overlay_lazy_manifest_overflow();
uint64_t overlay_candidate_overflow();
uint64_t overlay_pair_aliases();
uint64_t overlay_segment_alias_interp();
uint64_t overlay_segment_native();
// Root and game id are copied with at most size - 1 characters; up to n recovered region starts
// go to regions, their count to *region_count.
void overlay_cache_info_get(int* active, uint64_t* registered, int* regions_checked, char* root, size_t root_size,
                            char* game_id, size_t game_size, uint32_t* regions, int n, int* region_count,
                            uint32_t* last_crc, uint32_t* file_found);
uint64_t overlay_valid_candidate_count();
void overlay_load_time_stats(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us);
void overlay_shadow_stats_get(uint64_t* shadow_calls, uint64_t* divergences, uint32_t* captured_addr);

size_t overlay_shadow_json(char* buf, size_t size);
size_t overlay_shadow_detail_json(char* buf, size_t size);
size_t overlay_native_ring_json(char* buf, size_t size);
size_t overlay_candidates_json(char* buf, size_t size);
size_t overlay_candidate_table_json(uint32_t address, char* buf, size_t size);
size_t overlay_recovered_regions_json(uint32_t address, char* buf, size_t size);
