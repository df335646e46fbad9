/*
 * Ties native functions to the guest code they were built from and decides, at each look-up,
 * whether that code is still in RAM. overlay_candidate_create fills a table row, then links it
 * into an address chain and into the lists of the pages it covers. overlay_entry_candidate walks
 * the chain and overlay_candidate_lookup the cache and page lists; both end in validate, which
 * compares a stored sum of page generations and computes a CRC only when that sum moved.
 * overlay_region_lazy_load judges the links of shards not yet loaded by the same scheme. The
 * shared tables carry no lock, so calls must not overlap.
 */
#include "runtime/overlay/overlay_candidates.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/cdrom/hash.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/overlay/overlay_accessors.h"
#include "runtime/overlay/overlay_cache.h"
#include "runtime/overlay/overlay_code_check.h"
#include "runtime/overlay/overlay_dispatch.h"
#include "runtime/overlay/overlay_freeze.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/savestate/session_frontend.h"

NativeCandidate* overlay_candidate_table;
int overlay_candidate_total;

namespace {

// ADDR_SLOTS and CACHE_SLOTS are powers of two, and their masks (0xFFFF in addr_slot, 0x3FFF in
// overlay_candidate_lookup) are written out there, so a size and its mask have to change together.
constexpr uint32_t ADDR_SLOTS = 65536;
constexpr uint32_t PAGE_NODES = 0x40000;
constexpr uint32_t CACHE_SLOTS = 16384;
constexpr int RECOVERED_MAX = 256;

struct AddrSlot {
    uint32_t addr;
    int32_t first;   // -1: empty
};

struct PageNode {
    int32_t cand;
    int32_t next;
};

// An entry counts only while gen equals the current generation, so creating one candidate retires
// the whole cache without touching it.
struct CacheEntry {
    uint32_t key;
    uint32_t gen;
    int32_t result;
};

// The tables are made on first use (about 7 MB in all).
struct Tables {
    NativeCandidate cands[NATIVE_CANDIDATE_MAX];
    AddrSlot addr[ADDR_SLOTS];
    int32_t page_head[OVERLAY_RAM_PAGES];
    int32_t page_tail[OVERLAY_RAM_PAGES];
    PageNode nodes[PAGE_NODES];
    CacheEntry cache[CACHE_SLOTS];
};

Tables* tb;
// An alias of the exported total, so the inline accessor in the header and the code here share one
// bound. Rows at or above it are dead, whatever they hold.
int& count = overlay_candidate_total;
uint32_t node_count;
// Set once the node pool is used up and kept until the reset. The page lists are incomplete from
// then on, so look-ups scan the whole candidate table instead.
bool page_overflow;
uint32_t generation;
uint32_t epoch = 1;
uint32_t recovered[RECOVERED_MAX];
int recovered_count;
OverlayCandidateStats stats;

Tables& tables() {
    if (tb == nullptr) {
        tb = static_cast<Tables*>(std::calloc(1, sizeof(Tables)));
        if (tb == nullptr) std::abort();
        overlay_candidate_table = tb->cands;
        // Zero is a valid candidate and node index, so the zeroed memory would read as lists that
        // start at item 0. The -1 marks must be in place before first use.
        for (AddrSlot& s : tb->addr) s = {0, -1};
        for (uint32_t p = 0; p < OVERLAY_RAM_PAGES; ++p) tb->page_head[p] = tb->page_tail[p] = -1;
        for (CacheEntry& e : tb->cache) e = {0, 0, -1};
    }
    return *tb;
}

// The mirrored start plus the length must end inside RAM. The sum is taken in 64 bits, because a
// huge length would wrap in 32 and pass.
bool usable(uint32_t start, uint32_t length) {
    const uint32_t phys = start & 0x1FFFFFFFu;
    return phys <= 0x7FFFFFu && length != 0 && uint64_t(phys & ram_mirror_mask) + length <= guest_ram_size;
}

// Compares addresses as given, without folding RAM mirrors, unlike the CRC and generation code. A
// range stored at one mirror therefore does not cover the same byte seen through another.
bool in_ranges(const uint32_t* starts, const uint32_t* lengths, int n, uint32_t phys) {
    for (int i = 0; i < n; ++i) {
        const uint32_t s = starts[i] & 0x1FFFFFFFu;
        if (phys >= s && uint64_t(phys) < uint64_t(s) + lengths[i]) return true;
    }
    return false;
}

// Full revalidation of a set of ranges: CRC equal and the code check passes.
bool ranges_pass(const uint32_t* starts, const uint32_t* lengths, int n, uint32_t expected) {
    uint32_t crc = 0;
    const bool ok = overlay_ranges_crc(starts, lengths, n, &crc);
    stats.last_crc = crc;
    overlay_last_reval_crc_set(crc);
    // The order matters for cost: the code check runs only after the CRC has matched.
    return ok && crc == expected && overlay_code_check(starts, lengths, n);
}

// The tables exist whenever this is asked: creation made them, and the chain asks only while
// candidates exist.
int32_t addr_slot(uint32_t phys, bool insert) {
    Tables& t = *tb;
    // Only the low 16 bits of the address reach the slot number, so 0x10000 and 0x20000 both start
    // at slot 0 and the second moves on to slot 1. With at most 0x8000 candidates the table stays
    // at least half empty, which keeps the probing short.
    uint32_t h = (phys * 31153u) & 0xFFFFu;
    for (uint32_t probes = 0; probes < ADDR_SLOTS; ++probes, h = (h + 1) & 0xFFFFu) {
        // Slots are not freed one by one, so an empty slot proves the address is absent. With
        // insert set, the caller must fill the slot returned here.
        if (t.addr[h].first < 0) return insert ? int32_t(h) : -1;
        if (t.addr[h].addr == phys) return int32_t(h);
    }
    return -1;
}

void add_to_page(int32_t cand, uint32_t page) {
    Tables& t = tables();
    // Candidates are added in creation order, so the newest can only be at the tail.
    if (t.page_tail[page] >= 0 && t.nodes[t.page_tail[page]].cand == cand) return;
    // Running out of nodes is not an error for the caller: the candidate stays in the table and is
    // found by the full scan.
    if (node_count >= PAGE_NODES) {
        page_overflow = true;
        return;
    }
    const int32_t n = int32_t(node_count++);
    t.nodes[n] = {cand, -1};
    if (t.page_tail[page] >= 0) t.nodes[t.page_tail[page]].next = n;
    else t.page_head[page] = n;
    t.page_tail[page] = n;
}

// Competition of the lazy loader: higher rank, then newer file, then the path that sorts higher.
bool better(int a, int b) {
    // The path comparison settles equal ranks and times, so the winner does not depend on the
    // order in which shards are offered. A shard compared with itself loses, which keeps the first
    // link chosen.
    if (b < 0) return true;
    const OverlayDll* x = overlay_dll_at(a);
    const OverlayDll* y = overlay_dll_at(b);
    if (x->rank != y->rank) return x->rank > y->rank;
    if (x->mtime != y->mtime) return x->mtime > y->mtime;
    return std::strcmp(x->path, y->path) > 0;
}

bool dll_eligible(int di) {
    const OverlayDll* d = overlay_dll_at(di);
    return d != nullptr && !d->load_failed && !d->shortfall && !overlay_dll_already_loaded(di);
}

bool dll_all_links_match(int di) {
    const OverlayDll* d = overlay_dll_at(di);
    // A shard with no functions, or with some that were not indexed, can't be proved complete by
    // its links, so it is turned down before they are walked.
    if (d->functions < 1 || d->functions != d->indexed) return false;
    for (int32_t l = range_link_dll_first(di); l >= 0; l = range_link_at(l)->next_dll)
        if (!range_link_matches(range_link_at(l))) return false;
    return true;
}

}  // namespace

// One CRC runs through all the ranges in the order given, so the same ranges in another order give
// another value. One unusable range fails the whole set.
bool overlay_ranges_crc(const uint32_t* starts, const uint32_t* lengths, int n, uint32_t* crc) {
    uint32_t c = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
        if (!usable(starts[i], lengths[i])) {
            *crc = 0;
            return false;
        }
        c = crc32_update(c, guest_ram + ((starts[i] & 0x1FFFFFFFu) & ram_mirror_mask), lengths[i]);
    }
    *crc = ~c;
    return true;
}

namespace {

// In line where a dispatch validates its candidate.
inline __attribute__((always_inline)) uint32_t gen_sum(const uint32_t* starts, const uint32_t* lengths, int n) {
    uint64_t sum = 0;
    // Unusable ranges add nothing. The total is cut to 32 bits, as it is only compared for
    // equality with an earlier one.
    for (int i = 0; i < n; ++i)
        if (usable(starts[i], lengths[i]))
            sum += page_generation_sum((starts[i] & 0x1FFFFFFFu) & ram_mirror_mask, lengths[i]);
    return uint32_t(sum);
}

}  // namespace

uint32_t overlay_ranges_gen_sum(const uint32_t* starts, const uint32_t* lengths, int n) {
    return gen_sum(starts, lengths, n);
}

// Answers 1 when a row was added and 0 when the table is full or the manifest entry is invalid. A
// candidate whose code is not in RAM now is still added, as stale, since a later store may bring
// the code in.
int overlay_candidate_create(uint32_t phys, NativeFunction fn, const ManifestEntry* entry, int owner, uint8_t rank) {
    if (count >= NATIVE_CANDIDATE_MAX) {
        overlay_loader_count_candidate_overflow(1);
        return 0;
    }
    if (!manifest_entry_valid(entry)) return 0;
    Tables& t = tables();
    const int32_t i = count++;
    NativeCandidate& c = t.cands[i];
    c = NativeCandidate{};
    c.addr = phys & 0x1FFFFFFFu;
    // The top three address bits are kept apart from the physical address: 0x80012340 gives
    // segment 0x80000000. Look-ups compare the segment exactly, so the same code reached through
    // another segment does not match.
    c.seg = entry->addr & 0xE0000000u;
    c.fn = fn;
    c.dll = owner;
    c.rank = rank;
    c.nranges = entry->nranges;
    c.crc = entry->crc;
    c.next = -1;
    bool all_usable = true;
    for (int r = 0; r < c.nranges; ++r) {
        c.range_start[r] = entry->range_start[r] & 0x1FFFFFFFu;
        c.range_len[r] = entry->range_len[r];
        if (usable(c.range_start[r], c.range_len[r])) native_pages_mark(c.range_start[r] & ram_mirror_mask, c.range_len[r]);
        else all_usable = false;
    }
    // The sum is recorded whatever the verdict, so validate repeats neither a pass nor a failure
    // until a page changes.
    c.val_gen = overlay_ranges_gen_sum(c.range_start, c.range_len, c.nranges);
    c.state = all_usable && ranges_pass(c.range_start, c.range_len, c.nranges, c.crc) ? 0 : 1;
    // Address chain: rank order, the newest first among equals.
    const int32_t slot = addr_slot(c.addr, true);
    if (slot >= 0) {
        AddrSlot& s = t.addr[slot];
        // Example: a chain with ranks 2, 1, 0 gets a new candidate of rank 1. The head ranks
        // higher, so the walk starts there and stops at once, because the next rank is not above
        // 1. The new one lands between 2 and the old 1.
        if (s.first < 0) {
            s = {c.addr, i};
        } else if (t.cands[s.first].rank <= c.rank) {
            c.next = s.first;
            s.first = i;
        } else {
            int32_t prev = s.first;
            while (t.cands[prev].next >= 0 && t.cands[t.cands[prev].next].rank > c.rank) prev = t.cands[prev].next;
            c.next = t.cands[prev].next;
            t.cands[prev].next = i;
        }
    }
    overlay_native_entry_set(c.addr);
    // A range from 0x10F00 of length 0x200 ends at 0x110FF and so enters pages 0x10 and 0x11. Two
    // ranges of one candidate that meet in a page give one node, through the tail test in
    // add_to_page.
    for (int r = 0; r < c.nranges && !page_overflow; ++r) {
        uint32_t last = uint32_t((uint64_t(c.range_start[r]) + c.range_len[r] - 1) >> 12);
        if (last > OVERLAY_RAM_PAGES - 1) last = OVERLAY_RAM_PAGES - 1;
        for (uint32_t p = c.range_start[r] >> 12; p <= last && !page_overflow; ++p) add_to_page(i, p);
    }
    // Zero is skipped on wrap-around because cleared cache entries carry generation 0.
    if (++generation == 0) generation = 1;
    overlay_entry_cache_invalidate();
    if (c.state == 0) stats.registered += 1;
    return 1;
}

int overlay_candidate_match(int i, uint32_t seg, uint32_t phys) {
    if (i < 0 || i >= count) return 0;
    NativeCandidate& c = tables().cands[i];
    // State 2 has to be dropped before validation, because a CRC pass there writes 0 into the
    // state.
    if (c.state == 2 || c.seg != seg || c.nranges <= 0) return 0;
    if (!in_ranges(c.range_start, c.range_len, c.nranges, phys)) return 0;
    // The address may lie anywhere inside the ranges, but the candidate must be entered at its
    // lowest byte. One whose code also reaches below its entry is refused here and can be found
    // only through the address chain.
    uint32_t lowest = c.range_start[0];
    for (int r = 1; r < c.nranges; ++r)
        if (c.range_start[r] < lowest) lowest = c.range_start[r];
    if (lowest != c.addr) return 0;
    return overlay_candidate_validate(i, false, nullptr);
}

namespace {

// Validation of a candidate whose ranges saw stores since its last look (sum: their new
// generation sum): the CRC decides.
__attribute__((noinline)) int validate_changed(NativeCandidate& c, uint32_t sum, bool entry_path, int* how) {
    if (how) *how = 2;
    stats.reval_attempts += 1;
    // Stored before the check, so a failure is remembered as well and the next call with the same
    // sum skips the CRC.
    c.val_gen = sum;
    if (ranges_pass(c.range_start, c.range_len, c.nranges, c.crc)) {
        if (c.state != 0) {
            if (entry_path) stats.revalidations += 1;
            c.state = 0;
            stats.registered += 1;
        }
        return 1;
    }
    stats.reval_crc_miss += 1;
    // Only a change of state moves the registered count, which keeps it equal to the number of
    // candidates in state 0. A stale one that fails again adds to the failure counters alone.
    if (c.state == 0) {
        stats.invalidations += 1;
        if (stats.registered > 0) stats.registered -= 1;
    }
    c.state = 1;
    stats.stale_blocked += 1;
    return 0;
}

// Nothing stored into the ranges since the last look: the last verdict holds.
inline int validate(NativeCandidate& c, bool entry_path, int* how) {
    if (how) *how = 0;
    const uint32_t sum = gen_sum(c.range_start, c.range_len, c.nranges);
    if (sum != c.val_gen) return validate_changed(c, sum, entry_path, how);
    if (c.state != 0) return 0;   // nothing was written since it failed
    stats.gen_fastpath += 1;
    if (how) *how = 1;
    return 1;
}

}  // namespace

int overlay_candidate_validate(int i, bool entry_path, int* how) {
    if (i < 0 || i >= count) {
        if (how) *how = 0;
        return 0;
    }
    return validate(tb->cands[i], entry_path, how);   // made with the first candidate
}

int overlay_candidate_lookup(uint32_t seg, uint32_t phys) {
    if (!overlay_runtime_initialised() || phys > 0x7FFFFFu) return -1;
    Tables& t = tables();
    // The segment uses the top three bits and the address, bounded above, the low 23, so the two
    // can't overlap. The slot comes from the low 14 bits only; the full key tells apart addresses
    // that share one.
    const uint32_t key = seg | phys;
    CacheEntry& e = t.cache[(key * 14769u) & 0x3FFFu];
    // A cached hit is still matched again, since stores into RAM do not move the generation.
    if (e.gen == generation && e.result >= 0 && e.key == key && overlay_candidate_match(e.result, seg, phys))
        return e.result;
    int best = -1;
    auto consider = [&](int i) {
        if (!overlay_candidate_match(i, seg, phys)) return;
        // The highest rank wins, and among equals the higher index, which is the newer candidate.
        // This is the same order as in the address chain.
        if (best < 0 || t.cands[i].rank > t.cands[best].rank || (t.cands[i].rank == t.cands[best].rank && i > best))
            best = i;
    };
    if (page_overflow) {
        for (int i = 0; i < count; ++i) consider(i);
    } else {
        for (int32_t n = t.page_head[phys >> 12]; n >= 0; n = t.nodes[n].next) consider(t.nodes[n].cand);
    }
    // A miss is stored as -1 but answers nothing later: a stale candidate can become valid through
    // a store alone, so misses are searched again.
    e = {key, generation, best};
    return best;
}

int range_link_matches(RangeLink* link) {
    ManifestEntry& e = link->entry;
    if (!manifest_entry_valid(&e)) {
        link->state = 1;
        return 0;
    }
    const uint32_t sum = overlay_ranges_gen_sum(e.range_start, e.range_len, e.nranges);
    // State 255 forces a first check whatever the sum says. After that an unchanged sum repeats
    // the last answer, which keeps the repeated calls of the lazy loader cheap.
    if (link->state != 255 && sum == link->gen_sum) return link->state == 0 ? 1 : 0;
    link->gen_sum = sum;
    uint32_t crc = 0;
    const bool ok = overlay_ranges_crc(e.range_start, e.range_len, e.nranges, &crc);
    stats.last_crc = crc;
    if (!ok || crc != e.crc) {
        link->state = 1;
        return 0;
    }
    link->state = overlay_code_check(e.range_start, e.range_len, e.nranges) ? 0 : 1;
    return link->state == 0 ? 1 : 0;
}

uint32_t overlay_region_start(uint32_t phys) {
    // The region: this page and the dirty pages right below it, down to the region's floor.
    uint32_t bound;
    if (phys <= 0xFFFFu) bound = 0;
    else if (phys < overlay_region_floor) bound = 0x10000u;
    else bound = overlay_region_floor & ~0xFFFu;
    // The page of phys is taken without a test; only the pages below it must be dirty. For 0x12345
    // with page 0x11000 dirty and 0x10000 unmodified the answer is 0x11000. An address from
    // 0x10000 up to the floor never reaches below 0x10000.
    uint32_t region = phys & ~0xFFFu;
    while (region > bound && region >= 0x1000u && ram_page_dirty(region - 0x1000u)) region -= 0x1000u;
    return region;
}

int overlay_region_lazy_load(uint32_t seg, uint32_t phys) {
    if (overlay_loading_frozen() || netplay_resimulating()) return 0;
    const uint32_t region = overlay_region_start(phys);
    // The region is listed even if no shard is found for it, once only, and dropped silently when
    // the list is full.
    bool listed = false;
    for (int i = 0; i < recovered_count && !listed; ++i) listed = recovered[i] == region;
    if (!listed && recovered_count < RECOVERED_MAX) recovered[recovered_count++] = region;

    const int attempts = overlay_dll_count();
    // A shard that fails to load leads to another round, in which dll_eligible passes over those
    // marked as failed. The shard count taken beforehand bounds the rounds.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        int region_choice = -1, complete_choice = -1;   // link indices
        auto compete = [&](int& choice, int li) {
            if (choice < 0 || better(range_link_at(li)->dll, range_link_at(choice)->dll)) choice = li;
        };
        auto offer = [&](int li, bool need_region_match) {
            RangeLink* l = range_link_at(li);
            const OverlayDll* d = overlay_dll_at(l->dll);
            if (!dll_eligible(l->dll) || (l->entry.addr & 0xE0000000u) != seg) return;
            if (need_region_match && d->region != region) return;
            if (!range_link_matches(l)) return;
            // One link can enter both contests: the best shard of this region, for which this link
            // alone must match, and the best shard of any region whose links all match.
            if (d->region == region) compete(region_choice, li);
            if (dll_all_links_match(l->dll)) compete(complete_choice, li);
        };
        for (int32_t li = range_link_hash_first(phys); li >= 0; li = range_link_at(li)->next_hash)
            if ((range_link_at(li)->entry.addr & 0x1FFFFFFFu) == phys) offer(li, false);
        // Links that merely cover the address are tried only when none entered exactly there
        // belongs to this region. The bound on phys keeps the page index below 0x800.
        if (region_choice < 0 && phys < 0x800000u) {
            for (int32_t n = range_link_page_first(phys >> 12); n >= 0; n = range_link_node_next(n)) {
                const int32_t li = range_link_node_link(n);
                const ManifestEntry& e = range_link_at(li)->entry;
                if ((e.addr & 0x1FFFFFFFu) == phys || !in_ranges(e.range_start, e.range_len, e.nranges, phys)) continue;
                offer(li, true);
            }
        }
        // A fully matching shard is preferred. The region's own shard replaces it only with a
        // strictly higher rank: 2 beats a complete 1, but at equal rank the complete one stays.
        int chosen = complete_choice;
        if (chosen < 0 ||
            (region_choice >= 0 && overlay_dll_at(range_link_at(region_choice)->dll)->rank >
                                       overlay_dll_at(range_link_at(chosen)->dll)->rank))
            chosen = region_choice;
        if (chosen < 0) return 0;
        if (overlay_lazy_load_dll(range_link_at(chosen)->dll) > 0) return 1;
    }
    return 0;
}

// Touches no candidate: their generation sums already catch changed RAM. What it ages are the
// remembered misses, so those addresses are searched again.
void overlay_candidates_invalidate_all() {
    overlay_candidate_epoch_bump();
    recovered_count = 0;
}

void overlay_region_generation_age() {
    // One flip turns a stored sum of 5 into 0x80000005, which no longer equals the unchanged sum,
    // so the next validation computes the CRC. The state is left alone, and with it the registered
    // count.
    for (int i = 0; i < count; ++i) tb->cands[i].val_gen ^= 0x80000000u;
    overlay_entry_cache_invalidate();
}

int overlay_shard_matches_memory(uint32_t region, uint32_t second) {
    for (int di = 0; di < overlay_dll_count(); ++di) {
        const OverlayDll* d = overlay_dll_at(di);
        if (d->region != region || d->second != second || !d->linked || d->load_failed) continue;
        if (dll_all_links_match(di)) return 1;
    }
    return 0;
}

int overlay_candidate_count() { return count; }

int32_t overlay_candidate_chain(uint32_t phys) {
    // addr_slot uses the tables directly, and they may not exist before the first candidate.
    if (count == 0) return -1;
    const int32_t slot = addr_slot(phys & 0x1FFFFFFFu, false);
    return slot >= 0 ? tb->addr[slot].first : -1;
}

int32_t overlay_entry_candidate(uint32_t seg, uint32_t phys, bool* entered) {
    *entered = false;
    for (int32_t i = overlay_candidate_chain(phys); i >= 0;) {
        NativeCandidate& c = tb->cands[i];
        const int32_t next = c.next;
        if (c.seg == seg) {
            *entered = true;
            if (c.state != 2 && validate(c, true, nullptr)) return i;
        }
        i = next;
    }
    return -1;
}

const OverlayCandidateStats& overlay_candidate_stats() { return stats; }
OverlayCandidateStats& overlay_candidate_stats_mut() { return stats; }
uint32_t overlay_candidate_epoch() { return epoch; }

void overlay_candidate_epoch_bump() {
    overlay_entry_cache_invalidate();
    // Misses are stamped with the epoch they were seen in. When the counter wraps, the stamps are
    // cleared first, or a very old one could equal a reused epoch.
    if (++epoch == 0) {
        overlay_miss_stamps_clear();
        epoch = 1;
    }
}

uint32_t overlay_candidate_generation() { return generation; }
int overlay_regions_checked() { return recovered_count; }
// Zero is also a possible region start, so callers should bound i by overlay_regions_checked and
// not stop at the first 0.
uint32_t overlay_recovered_region(int i) { return i >= 0 && i < recovered_count ? recovered[i] : 0; }
void overlay_recovered_regions_clear() { recovered_count = 0; }
bool overlay_page_list_overflow() { return page_overflow; }
uint32_t overlay_page_links() { return node_count; }

// The memory is kept and old rows are not wiped: a count of 0 puts them out of reach, and creation
// clears a row before using it.
void overlay_candidates_reset() {
    if (tb != nullptr) {
        for (AddrSlot& s : tb->addr) s = {0, -1};
        for (uint32_t p = 0; p < OVERLAY_RAM_PAGES; ++p) tb->page_head[p] = tb->page_tail[p] = -1;
        for (CacheEntry& e : tb->cache) e = {0, 0, -1};
    }
    count = 0;
    node_count = 0;
    page_overflow = false;
    generation = 0;
    epoch = 1;
    recovered_count = 0;
    stats = OverlayCandidateStats{};
    overlay_entry_cache_invalidate();
}
