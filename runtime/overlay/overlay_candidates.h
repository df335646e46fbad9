// Native candidates: one translated function of a loaded shard bound to the guest memory it was
// compiled from, indexed by address and by RAM page, looked up through a small cache and
// revalidated through page write generations (cheap) and CRC-32 (when a page changed). When no
// candidate covers an address in rewritten RAM, the lazy region loader looks for a cached shard
// whose manifest matches memory there and loads it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/overlay/overlay_manifest.h"

struct CpuContext;
using NativeFunction = void (*)(CpuContext* cpu);

constexpr int NATIVE_CANDIDATE_MAX = 0x8000;

struct NativeCandidate {
    uint32_t addr;                               // physical entry address
    uint32_t seg;                                // 0, 0x80000000 or 0xA0000000
    NativeFunction fn;                           // the shard's "func_" export
    uint32_t range_start[MANIFEST_MAX_RANGES];   // physical
    uint32_t range_len[MANIFEST_MAX_RANGES];
    int32_t nranges;
    uint32_t crc;                                // expected CRC-32 of the ranges
    uint32_t val_gen;                            // page-generation sum at the last validation
    int32_t state;                               // 0 valid, 1 stale, 2 never runs again
    int32_t dll;                                 // owner slot of the shard
    uint8_t rank;                                // 2 gcc, 1 tcc, 0 other
    int32_t next;                                // next candidate with the same address, -1 none
    uint32_t diff_passes;                        // clean shadow comparisons, capped at 32
    uint32_t device_touch;                       // a comparison failed or escaped: never native again
};
static_assert(offsetof(NativeCandidate, fn) == 8);
static_assert(offsetof(NativeCandidate, range_start) == 16);
static_assert(offsetof(NativeCandidate, range_len) == 80);
static_assert(offsetof(NativeCandidate, nranges) == 144);
static_assert(offsetof(NativeCandidate, crc) == 148);
static_assert(offsetof(NativeCandidate, state) == 156);
static_assert(offsetof(NativeCandidate, rank) == 164);
static_assert(offsetof(NativeCandidate, next) == 168);
static_assert(sizeof(NativeCandidate) == 184);

struct OverlayCandidateStats {
    uint64_t registered;        // candidates now valid
    uint64_t invalidations;     // valid to stale
    uint64_t stale_blocked;     // failed revalidations
    uint64_t gen_fastpath;      // matches decided by an unchanged page-generation sum
    uint64_t reval_attempts;
    uint64_t reval_crc_miss;
    uint32_t last_crc;
    uint32_t file_found;        // the lazy loader tried a shard
};

int overlay_candidate_create(uint32_t phys, NativeFunction fn, const ManifestEntry* entry, int owner, uint8_t rank);
int overlay_candidate_lookup(uint32_t seg, uint32_t phys);
int overlay_candidate_match(int i, uint32_t seg, uint32_t phys);
int overlay_region_lazy_load(uint32_t seg, uint32_t phys);
void overlay_candidates_invalidate_all();
void overlay_region_generation_age();
int overlay_shard_matches_memory(uint32_t region, uint32_t second);

struct RangeLink;
int range_link_matches(RangeLink* link);

int overlay_candidate_count();
NativeCandidate* overlay_candidate_at(int i);
int32_t overlay_candidate_chain(uint32_t phys);   // first candidate of the address, -1 none
const OverlayCandidateStats& overlay_candidate_stats();
OverlayCandidateStats& overlay_candidate_stats_mut();
uint32_t overlay_candidate_epoch();
void overlay_candidate_epoch_bump();              // every remembered miss becomes old
uint32_t overlay_candidate_generation();
int overlay_regions_checked();                    // recovered regions listed
void overlay_recovered_regions_clear();
bool overlay_page_list_overflow();
uint32_t overlay_page_links();

// The usable-range rules shared with the native dispatch: CRC of the ranges (0 and false when a
// range is unusable) and their page-generation sum.
bool overlay_ranges_crc(const uint32_t* starts, const uint32_t* lengths, int count, uint32_t* crc);
uint32_t overlay_ranges_gen_sum(const uint32_t* starts, const uint32_t* lengths, int count);

void overlay_candidates_reset();
