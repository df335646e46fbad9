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
    uint64_t revalidations;     // stale to valid on the entry path of the dispatcher
    uint32_t last_crc;
    uint32_t file_found;        // the lazy loader tried a shard
};

int overlay_candidate_create(uint32_t phys, NativeFunction fn, const ManifestEntry* entry, int owner, uint8_t rank);
int overlay_candidate_lookup(uint32_t seg, uint32_t phys);
int overlay_candidate_match(int i, uint32_t seg, uint32_t phys);
// Candidate i valid now (1) or not (0): an unchanged page-generation sum keeps the last verdict
// (a stale one is skipped without a check); a changed one recomputes CRC and code shape.
// entry_path counts a stale-to-valid change as a revalidation. *how (when given): 1 fast path,
// 2 recomputed, 0 neither.
int overlay_candidate_validate(int i, bool entry_path, int* how);
int overlay_region_lazy_load(uint32_t seg, uint32_t phys);
void overlay_candidates_invalidate_all();
void overlay_region_generation_age();
int overlay_shard_matches_memory(uint32_t region, uint32_t second);

struct RangeLink;
int range_link_matches(RangeLink* link);

// The candidate table (made with the first candidate) and its length; the dispatcher reads a
// candidate on every native call, so the accessor is inline.
extern NativeCandidate* overlay_candidate_table;
extern int overlay_candidate_total;
int overlay_candidate_count();
inline NativeCandidate* overlay_candidate_at(int i) {
    return i >= 0 && i < overlay_candidate_total ? &overlay_candidate_table[i] : nullptr;
}
int32_t overlay_candidate_chain(uint32_t phys);   // first candidate of the address, -1 none
// The entry look-up of a dispatch: walks the address chain of phys in order and answers the
// first candidate of segment seg that is not blacklisted and validates (entry path), -1 when
// none does. *entered tells whether any candidate of the segment is entered at phys.
int32_t overlay_entry_candidate(uint32_t seg, uint32_t phys, bool* entered);
const OverlayCandidateStats& overlay_candidate_stats();
OverlayCandidateStats& overlay_candidate_stats_mut();
uint32_t overlay_candidate_epoch();
void overlay_candidate_epoch_bump();              // every remembered miss becomes old
uint32_t overlay_candidate_generation();
int overlay_regions_checked();                    // recovered regions listed
uint32_t overlay_recovered_region(int i);         // their starts, in the order listed
uint32_t overlay_region_start(uint32_t phys);     // the region the lazy loader searches for phys
void overlay_recovered_regions_clear();
bool overlay_page_list_overflow();
uint32_t overlay_page_links();

// The usable-range rules shared with the native dispatch: CRC of the ranges (0 and false when a
// range is unusable) and their page-generation sum.
bool overlay_ranges_crc(const uint32_t* starts, const uint32_t* lengths, int count, uint32_t* crc);
uint32_t overlay_ranges_gen_sum(const uint32_t* starts, const uint32_t* lengths, int count);

void overlay_candidates_reset();
