// Loading one shard into the process: its checks against the manifest and the module interface,
// its functions registered as native candidates, the BIOS-resident preload, the candidate-room
// check, pair bundles, the warm-up thread that maps image shards early, and the publication of
// freshly built shards by the autocompile job.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/overlay/overlay_cache.h"

constexpr int OVERLAY_LOADED_MAX = 4096;
constexpr int OVERLAY_OWNER_MAX = 4096;
constexpr int OVERLAY_BUNDLE_MAX = 4096;

// Positive: candidates registered. -1: a validated duplicate of an existing pair bundle. 0: the
// shard is left to the interpreter. A module handed in is released whenever it is not taken.
int overlay_dll_load(const char* path, void* module);
void overlay_resident_preload();
int overlay_candidate_shortfall(int dll_index, int needed);
int overlay_pair_bundle_find(int rank, int header_kind, uint64_t pair_id, const ManifestEntry* entries, int count);
void overlay_pair_bundle_add(int rank, int header_kind, uint64_t pair_id, const ManifestEntry* entries, int count);

// Loaded list.
bool overlay_loaded_contains(const char* path);
int overlay_loaded_count();
// The overlay_flush_cycles export of each owner slot (null when none); every native call
// reads its module's, so the accessor is inline.
extern void (*overlay_owner_flushes[OVERLAY_OWNER_MAX])();
inline void (*overlay_owner_flush(int slot))(void) {
    return slot >= 0 && slot < OVERLAY_OWNER_MAX ? overlay_owner_flushes[slot] : nullptr;
}

// Warm-up: starts the thread for the image shards chosen at init; release drops one shard's.
void overlay_warm_start();
void overlay_warm_release(int dll_index);
struct OverlayWarmJob;
void overlay_warm_thread(OverlayWarmJob* job);
void overlay_warm_wait_idle();                 // tests: until no warm-up job is pending
uint32_t overlay_warm_pending();
uint32_t overlay_warm_loaded();

// Publication of a freshly built shard (completion workers open, the emulation thread loads).
struct OverlayPublication {
    void* module;
    char path[OVERLAY_PATH_MAX];                   // canonical path
};
int overlay_publication_path_check(const char* path, std::string* canonical);
OverlayPublication* overlay_publication_open(const char* path);
int overlay_publication_load(OverlayPublication* record);
void overlay_publication_discard(OverlayPublication* record);
bool final_path_of_name(const char* path, std::string* out);

struct OverlayLoaderStats {
    uint64_t loads;
    uint64_t unregistered_funcs;
    uint64_t pair_aliases;
    uint64_t candidate_overflow;
    uint64_t load_us_total, load_us_max, load_us_last;
    uint64_t shards_refused;       // refused before loading (untrusted file, bad manifest or exports)
};
const OverlayLoaderStats& overlay_loader_stats();
void overlay_loader_count_candidate_overflow(uint64_t n);

// The lazy region loader's load of table entry index (not failed, not suppressed, not loaded):
// 1 when it gave candidates; a load without candidates marks the shard failed for the run.
int overlay_lazy_load_dll(int index);
bool overlay_dll_already_loaded(int index);   // cached against the loaded-list count
// Held while a table entry's warm state is checked or the table is rearranged.
std::mutex& overlay_warm_mutex();

void overlay_loader_reset();
