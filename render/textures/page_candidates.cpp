// Candidate search with its query cache and the page-slot hash cache. Budgets bound the work of
// one draw: 4,096 index positions, 4,096 page slots, 4 MiB of hashed VRAM, 256 raw candidates.
#include "render/textures/page_candidates.h"

#include <algorithm>
#include <new>

#include "render/textures/sample_capture.h"
#include "render/textures/texhash.h"

namespace {

constexpr uint32_t kPositionsMax = 4096;
constexpr uint32_t kSlotsMax = 4096;
constexpr uint64_t kHashBytesMax = 4u << 20;
constexpr size_t kRawCandidatesMax = 256;

// State of one search. t is the number of texels in one VRAM halfword: 4, 2 or 1 for modes 0, 1
// and 2. Page coordinates count texels, VRAM areas count halfwords, and t converts the horizontal
// ones between them.
struct Search {
    TexturePack* pack;
    const SampledRegion* region;
    int32_t t;
    std::vector<ReplacementCandidate> list;
    bool overflow = false;
};

// Tests entry p against the draw's palette, then clips it to the sampled region. origin_u and
// origin_v place the replaced region in page texels and may be negative; area is the VRAM
// rectangle whose content matched.
void candidate_add(Search& q, uint32_t p, int32_t origin_u, int32_t origin_v, const VramArea& area) {
    // Tested before the palette, so with 256 candidates listed the next attempt sets overflow even
    // if it would not have matched. run_search then discards the whole list.
    if (q.list.size() >= kRawCandidatesMax) {
        q.overflow = true;
        return;
    }
    const ReplacementEntry& e = q.pack->entries[p];
    const DumpKey& k = e.key;
    const SampledRegion& r = *q.region;
    uint64_t hash = 0;
    // Only modes 0 and 1 use a palette. In other modes hash stays 0, so an entry must have a
    // palette_hash of 0 to match.
    if (r.mode < 2) {
        const uint32_t n = r.mode == 0 ? 16 : 256;
        // The entry's range must fit the mode's 16 or 256 colours, and the palette must start
        // inside the 1024 x 512 VRAM at a multiple of 16.
        if (k.palette_min > k.palette_max || k.palette_max >= n || r.clut_x >= 1024 || r.clut_x % 16 != 0 ||
            r.clut_y >= 512)
            return;
        uint32_t entries;
        // A full-range palette is cut at the right edge of VRAM instead of being refused: 256
        // colours at clut_x 896 leave min(256, 128) = 128 entries.
        if (k.palette_min == 0 && k.palette_max == n - 1) entries = std::min<uint32_t>(n, 1024u - r.clut_x);
        else {
            // A partial range gets no such cut: clut_x 1008 with palette_max 15 ends at column
            // 1023 and passes, 16 is refused.
            if (uint32_t(r.clut_x) + k.palette_max > 1023) return;
            entries = uint32_t(k.palette_max) - k.palette_min + 1;
        }
        hash = texhash_halfwords(r.vram + size_t(r.clut_y) * 1024 + r.clut_x, entries);
    }
    if (hash != k.palette_hash) return;
    const int32_t ax = int32_t(area.x) - r.page_x, ay = int32_t(area.y) - r.page_y;
    // Intersects the matched area, the entry's region and the sampled range, with exclusive ends;
    // u_max is inclusive, hence the + 1. With t = 4, an area 8 halfwords into the page and 16 wide
    // spans 32 to 96. A region over the same span sampled from 40 to 70 gives u0 = 40, u1 = 71 and
    // clip_w = 31.
    const int32_t u0 = std::max({ax * q.t, origin_u, int32_t(r.u_min)});
    const int32_t u1 = std::min({(ax + int32_t(area.w)) * q.t, origin_u + int32_t(k.region_width), int32_t(r.u_max) + 1});
    const int32_t v0 = std::max({ay, origin_v, int32_t(r.v_min)});
    const int32_t v1 = std::min({ay + int32_t(area.h), origin_v + int32_t(k.region_height), int32_t(r.v_max) + 1});
    if (u0 >= u1 || v0 >= v1) return;
    ReplacementCandidate c;
    c.texture_hash = k.texture_hash, c.palette_hash = k.palette_hash;
    c.width = k.width, c.height = k.height, c.x = k.x, c.y = k.y;
    c.region_width = k.region_width, c.region_height = k.region_height;
    c.is_page = k.is_page, c.mode = k.mode, c.semi_transparent = k.semi_transparent;
    c.palette_min = k.palette_min, c.palette_max = k.palette_max;
    // 1-based, the form texpack_request_image takes.
    c.entry = uint64_t(p) + 1;
    // Points into the entry's own string, and cached query results keep the pointer too, so it is
    // valid only while that entry's path stays in place unchanged.
    c.path = e.path.c_str();
    c.origin_u = origin_u, c.origin_v = origin_v;
    c.cover_w = k.region_width, c.cover_h = k.region_height;
    c.clip_u = u0, c.clip_v = v0, c.clip_w = uint16_t(u1 - u0), c.clip_h = uint16_t(v1 - v0);
    q.list.push_back(c);
}

// Leaves out semi_transparent and the entry number, so that run_search can fold variants of one
// replacement into a single candidate.
bool same_place(const ReplacementCandidate& a, const ReplacementCandidate& b) {
    return a.is_page == b.is_page && a.mode == b.mode && a.texture_hash == b.texture_hash &&
           a.palette_hash == b.palette_hash && a.palette_min == b.palette_min && a.palette_max == b.palette_max &&
           a.origin_u == b.origin_u && a.origin_v == b.origin_v && a.cover_w == b.cover_w && a.cover_h == b.cover_h &&
           a.clip_u == b.clip_u && a.clip_v == b.clip_v && a.clip_w == b.clip_w && a.clip_h == b.clip_h;
}

// Compares the VRAM pointer, not its pixels. A cached answer therefore holds only while VRAM, the
// upload snapshots and the pack's index stay as they were.
bool query_matches(const PageQueryCacheEntry& e, const SampledRegion& r, uint8_t semi) {
    return e.semi_transparent == semi && e.vram == r.vram && e.page_x == r.page_x && e.page_y == r.page_y &&
           e.mode == r.mode && e.clut_x == r.clut_x && e.clut_y == r.clut_y && e.u_min == r.u_min &&
           e.u_max == r.u_max && e.v_min == r.v_min && e.v_max == r.v_max;
}

int deliver(const std::vector<ReplacementCandidate>& list, int result, ReplacementCandidate* out, uint64_t capacity,
            uint64_t* count) {
    // A list that does not fit is not delivered in part: out is untouched and *count keeps the 0
    // set by the caller. Results other than 1 come with an empty list, so they pass with capacity
    // 0.
    if (list.size() > capacity) return -1;
    std::copy(list.begin(), list.end(), out);
    *count = list.size();
    return result;
}

// Steps 3 to 8. Returns the result code; q.list holds the kept list for result 1.
int run_search(Search& q, const VramArea& a, uint8_t semi) {
    TexturePack* pack = q.pack;
    const SampledRegion& r = *q.region;
    uint32_t positions = 0;
    bool budget = false;
    // First source of candidates: uploads whose snapshot overlaps the sampled area, looked up by
    // the hash of the whole upload.
    for (const UploadSnapshot& snap : pack->upload_snapshots) {
        if (budget || q.overflow) break;
        if (!area_overlaps(snap.x, snap.y, snap.width, snap.height, a.x, a.y, a.w, a.h)) continue;
        Source& s = *snap.source;
        // Set before the index lookup, so an upload counts as sampled even when no replacement
        // exists for it.
        s.sampled = true;
        auto it = pack->upload_index[r.mode].find(s.hash);
        if (it == pack->upload_index[r.mode].end()) continue;
        for (uint32_t p : it->second) {
            // The counter is shared with the page loop below. Position 4096 is still examined; the
            // next one ends the search.
            if (++positions > kPositionsMax) {
                budget = true;
                break;
            }
            const DumpKey& k = pack->entries[p].key;
            if (k.width != s.width || k.height != s.height) continue;
            // Places the entry's region in VRAM, starting from the upload's corner: k.x = 64 with
            // t = 4 and s.x = 328 gives 16 + 328 = 344.
            const uint32_t x0 = k.x / q.t + s.x, y0 = k.y + s.y;
            if (!area_overlaps(x0, y0, k.region_width / q.t, k.region_height, a.x, a.y, a.w, a.h)) continue;
            // The same place in page texels: with page_x = 320 the origin is 64 + 4 * 8 = 96. The
            // area passed is the snapshot's rectangle, so the clip covers only what the snapshot
            // holds.
            candidate_add(q, p, int32_t(k.x) + q.t * (int32_t(s.x) - r.page_x), int32_t(k.y) + int32_t(s.y) - r.page_y,
                          VramArea{snap.x, snap.y, snap.width, snap.height});
            if (q.overflow) break;
        }
    }
    uint32_t slots = 0;
    uint64_t tally = 0;
    // Second source: fixed rectangles of the texture page, whose current VRAM content is hashed
    // and looked up in the slot.
    for (auto& [packed, slot] : pack->page_index[r.mode]) {
        if (budget || q.overflow) break;
        const VramArea sa{slot.x / q.t + r.page_x, r.page_y + slot.y, slot.width / q.t, slot.height};
        if (!area_overlaps(sa.x, sa.y, sa.w, sa.h, a.x, a.y, a.w, a.h)) continue;
        if (++slots > kSlotsMax) {
            budget = true;
            break;
        }
        // The mode is not compared because the hash covers raw halfwords; slots of different modes
        // over the same rectangle can share it.
        const auto cached = std::find_if(pack->hash_cache.begin(), pack->hash_cache.end(), [&](const HashCacheEntry& h) {
            return h.vram == r.vram && h.x == int32_t(sa.x) && h.y == int32_t(sa.y) && h.width == int32_t(sa.w) &&
                   h.height == int32_t(sa.h);
        });
        uint64_t hash;
        if (cached != pack->hash_cache.end()) {
            hash = cached->hash;
        } else {
            // Only cache misses are charged, at two bytes per halfword. A 64 x 256 area costs
            // 32768 bytes, so 128 misses reach the limit exactly and the next one exceeds it.
            tally += uint64_t(sa.w) * sa.h * 2;
            if (tally > kHashBytesMax) {
                budget = true;
                break;
            }
            hash = texhash_vram_rect(r.vram, r.vram_pixels, sa.x, sa.y, sa.w, sa.h);
            if (pack->hash_cache_entries_max != 0) {
                // Drops the hash stored first, not the one used least recently. A limit of 0 skips
                // storing altogether.
                if (pack->hash_cache.size() >= pack->hash_cache_entries_max) pack->hash_cache.erase(pack->hash_cache.begin());
                pack->hash_cache.push_back(
                    HashCacheEntry{int32_t(sa.x), int32_t(sa.y), int32_t(sa.w), int32_t(sa.h), hash, r.vram});
            }
        }
        auto it = slot.by_hash.find(hash);
        if (it == slot.by_hash.end()) continue;
        for (uint32_t p : it->second) {
            if (++positions > kPositionsMax) {
                budget = true;
                break;
            }
            candidate_add(q, p, int32_t(slot.x), int32_t(slot.y), sa);
            if (q.overflow) break;
        }
    }
    // A partial list could miss a better or an ambiguous match, so nothing is returned. The
    // warning is given once per pack, not once per draw.
    if (budget || q.overflow) {
        if (!pack->candidate_budget_warned) {
            texpack_warn(pack, "page candidate geometry/hash budget exceeded");
            pack->candidate_budget_warned = true;
        }
        q.list.clear();
        return -1;
    }
    std::vector<ReplacementCandidate> kept;
    for (const ReplacementCandidate& c : q.list) {
        auto it = std::find_if(kept.begin(), kept.end(), [&](const ReplacementCandidate& k) { return same_place(k, c); });
        // The first of several equal candidates keeps its slot, unless a later one matches the
        // draw's semi-transparency and the kept one does not.
        if (it == kept.end()) kept.push_back(c);
        else if (c.semi_transparent == semi && it->semi_transparent != semi) *it = c;
    }
    q.list.clear();
    if (kept.size() > kCandidatesMax) return -1;
    if (kept.empty()) return 0;
    // One ambiguous entry spoils the whole answer: result 2 with an empty list, since q.list was
    // cleared above.
    for (const ReplacementCandidate& c : kept)
        if (pack->entries[c.entry - 1].ambiguous) return 2;
    // Pages come first, then larger regions, then lower entry numbers. The clip position separates
    // repeated hits of one entry, so the order does not depend on how the page index is iterated.
    std::stable_sort(kept.begin(), kept.end(), [](const ReplacementCandidate& x, const ReplacementCandidate& y) {
        if (x.is_page != y.is_page) return x.is_page > y.is_page;
        const uint32_t ax = uint32_t(x.cover_w) * x.cover_h, ay = uint32_t(y.cover_w) * y.cover_h;
        if (ax != ay) return ax > ay;
        if (x.entry != y.entry) return x.entry < y.entry;
        if (x.clip_v != y.clip_v) return x.clip_v < y.clip_v;
        return x.clip_u < y.clip_u;
    });
    q.list = std::move(kept);
    return 1;
}

int covering(TexturePack* pack, const SampledRegion* region, int semi, ReplacementCandidate* out) {
    if (out == nullptr) return -1;
    *out = ReplacementCandidate{};
    if (pack == nullptr || region == nullptr) return -1;
    // As large as the longest list run_search returns, so deliver cannot refuse it for lack of
    // room.
    ReplacementCandidate list[kCandidatesMax];
    uint64_t n = 0;
    const int r = texpack_page_candidates(pack, region, semi, list, kCandidatesMax, &n);
    if (r != 1) return r;
    int found = 0;
    for (uint64_t i = 0; i < n; i++) {
        const ReplacementCandidate& c = list[i];
        // The clip must contain the whole sampled range. Its end is exclusive and u_max inclusive:
        // a clip from 0 to 128 covers u_max 127 but not 128.
        if (c.clip_u <= region->u_min && c.clip_v <= region->v_min && region->u_max < c.clip_u + c.clip_w &&
            region->v_max < c.clip_v + c.clip_h) {
            if (++found == 1) *out = c;
        }
    }
    // With several full covers no single one is the answer, so the first is wiped again and 2 is
    // returned.
    if (found > 1) *out = ReplacementCandidate{};
    return found == 0 ? 0 : found == 1 ? 1 : 2;
}

}  // namespace

// Answers from the query cache when an equal query is stored, otherwise searches, stores the
// outcome and delivers it. Exceptions become -1 with a count of 0, and a search that throws is not
// cached.
int texpack_page_candidates(TexturePack* pack, const SampledRegion* region, int semi_transparent,
                            ReplacementCandidate* out, uint64_t capacity, uint64_t* count) {
    if (count == nullptr) return -1;
    *count = 0;
    if (pack == nullptr || region == nullptr || (out == nullptr && capacity != 0)) return -1;
    VramArea a;
    if (!sampled_vram_area(*region, &a)) return 0;
    // Reduced to 0 or 1 so that different non-zero arguments match the same cached query.
    const uint8_t semi = semi_transparent != 0;
    try {
        for (const PageQueryCacheEntry& e : pack->page_query_cache)
            if (query_matches(e, *region, semi)) return deliver(e.candidates, e.result, out, capacity, count);
        // Gives 4, 2 or 1 for modes 0 to 2. A larger mode would give 0, and run_search divides by
        // t.
        Search q{pack, region, int32_t(4 >> region->mode), {}};
        const int result = run_search(q, a, semi);
        auto& cache = pack->page_query_cache;
        // The oldest stored query goes first; a hit does not move an entry back in the order.
        if (cache.size() >= kPageQueryCacheMax) cache.erase(cache.begin());
        PageQueryCacheEntry e;
        e.page_x = region->page_x, e.page_y = region->page_y, e.mode = region->mode;
        e.u_min = region->u_min, e.u_max = region->u_max, e.v_min = region->v_min, e.v_max = region->v_max;
        e.clut_x = region->clut_x, e.clut_y = region->clut_y, e.vram = region->vram;
        // Results 0, 2 and -1 are stored as well, so a draw that exceeded the budget does not
        // repeat the costly search while its query stays cached.
        e.semi_transparent = semi, e.result = result, e.candidates = q.list;
        cache.push_back(std::move(e));
        return deliver(q.list, result, out, capacity, count);
    } catch (...) {
        *count = 0;
        return -1;
    }
}

int texpack_covering_candidate(TexturePack* pack, const SampledRegion* region, ReplacementCandidate* out) {
    return covering(pack, region, 0, out);
}

int texpack_covering_candidate_st(TexturePack* pack, const SampledRegion* region, int semi_transparent,
                                  ReplacementCandidate* out) {
    return covering(pack, region, semi_transparent, out);
}
