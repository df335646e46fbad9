// Vertex warp, the record pass and the weld table: the recorded positions, the motions of placed
// vertices added to the entries of their sub-pixel positions, the flags and the neighbours.
#include "render/framegen/framegen_warp_internal.h"

namespace framegen_warp_detail {
namespace {

// A position's first slot. In a table too large to stay in cache, positions near on screen at
// first get slots near in the table: blocks of 2 x 2 pixels of one view take four slots each,
// side by side along a row of blocks, and the rows are spread by a multiplicative hash. The
// records of a mesh are walked row by row, so the slots in use stay few and in cache. Where
// positions crowd (some position has to look past kCrowded slots) every entry is placed again
// with a hash that scatters them, as a smaller table does from the start.
uint32_t weld_hash(const Weld& t, int32_t kx, int32_t ky) {
    if (t.nearby)
        return uint32_t(ky >> 5) * 0x9E3779B1u + (uint32_t(kx >> 5) << 2) + ((uint32_t(kx) ^ uint32_t(ky) * 3u) & 3u);
    return (uint32_t(kx) * 73856093u) ^ (uint32_t(ky) * 19349663u);
}

// The bits of a position's hash above those that choose its slot, kept in the slot above its
// entry, so that a look-up passes the slots of other positions without reading their entries:
// with slots by neighbourhood, a slot is often taken by a position of another row of blocks
// met long before, whose entry has left the cache, and rows differ in these bits. None when
// the slots are 2^31.
uint32_t weld_tag(const Weld& t, uint32_t hash) { return hash & ~t.low; }

// Fills cleared slots with every entry.
void weld_place(Weld& t) {
    std::memset(t.slots, 0, size_t(t.size) * sizeof(uint32_t));
    const uint32_t mask = t.size - 1;
    t.low = t.size * 2 - 1;
    t.full = t.size < (1u << 31) ? t.size / 2 : UINT32_MAX;
    for (uint32_t j = 0; j < t.used; j++) {
        const WeldPosition& e = t.at[j];
        const uint32_t hash = weld_hash(t, e.kx, e.ky);
        uint32_t at = hash & mask;
        while (t.slots[at]) at = (at + 1) & mask;
        t.slots[at] = (j + 1) | weld_tag(t, hash);
    }
}

// Makes the slots twice as many; false (and the table gone) when they cannot be made.
bool weld_grow(Weld& t) {
    auto* grown = static_cast<uint32_t*>(framegen_alloc(size_t(t.size) * 2 * sizeof(uint32_t)));
    framegen_release(t.slots);
    t.slots = grown;
    if (!grown) return t.ok = false;
    t.size *= 2;
    weld_place(t);
    return true;
}

// The entry of a position, added when new; kNoEntry once the table is gone.
inline uint32_t weld_entry(Weld& t, int32_t kx, int32_t ky);

// Where crowded slots are placed again or the table grows: outside the loops that look
// positions up.
__attribute__((noinline)) uint32_t weld_replace(Weld& t, int32_t kx, int32_t ky) {
    t.nearby = false;
    weld_place(t);
    return weld_entry(t, kx, ky);
}
__attribute__((noinline)) uint32_t weld_grown(Weld& t, uint32_t e) {
    return weld_grow(t) ? e : kNoEntry;
}

inline __attribute__((always_inline)) uint32_t weld_entry(Weld& t, int32_t kx, int32_t ky) {
    if (!t.ok) return kNoEntry;
    const uint32_t mask = t.size - 1, hash = weld_hash(t, kx, ky), tag = weld_tag(t, hash);
    uint32_t at = hash & mask;
    // With slots by neighbourhood, the new positions of a mesh's row come in order along a row
    // of blocks, whose slots have left the cache since they were cleared: the slots 16 pixels
    // on (eight blocks, two cache lines) are asked for ahead. Only a hint, so the scattered
    // slots, where it is of no use, need no test.
    __builtin_prefetch(t.slots + ((at + 32) & mask));
    for (uint32_t looked = 1; t.slots[at]; at = (at + 1) & mask, looked++) {
        const uint32_t slot = t.slots[at];
        if ((slot & ~t.low) == tag) {
            const uint32_t e = (slot & t.low) - 1;
            if (t.at[e].kx == kx && t.at[e].ky == ky) return e;
        }
        if (looked == kCrowded && t.nearby) [[unlikely]]
            return weld_replace(t, kx, ky);
    }
    // the count and the limit read before the stores, which GCC cannot tell from the table's
    const uint32_t e = t.used, full = t.full;
    t.used = e + 1;
    t.at[e] = WeldPosition{kx, ky};
    t.entries[e] = WeldEntry{0.0f, 0.0f, 0, 0};
    t.slots[at] = (e + 1) | tag;
    if (e + 1 > full) [[unlikely]]
        return weld_grown(t, e);
    return e;
}

}  // namespace

// The record pass, a function of its own so that its loop has the registers to itself: the
// recorded positions, the motions of placed vertices added to their weld entries, the flags and
// weld entries of every vertex, and the neighbours listed; returns the clamped vertices.
__attribute__((noinline)) uint32_t record_pass(const FramegenPrimList* list, const FramegenVertexPlacement* placements,
                                               const WarpCamera& cam, Weld& weld, Warp& w, float* screen_x,
                                               float* screen_y) {
    const uint32_t views = cam.views;
    // One pass over the records: the recorded positions, the motion of camera and object
    // vertices, the flags, and each vertex's weld entry. Triangles of a mesh share corners: the
    // motion and the weld entry of a placed vertex are a function of what its vertex key holds
    // alone, so recent answers are kept in a small direct-mapped cache by vertex key and reused
    // when that matches bit for bit. A line starts with a key no vertex has, and only placed
    // vertices' answers are kept, so that a vertex matching a line is placed: its placement is
    // part of its key, and a hit needs no test of its own. A vertex whose depth was raised is
    // left out too (its line gets a key no vertex has): such vertices are rare, and as each of
    // them comes by the slower way, where it is counted, a hit counts nothing. A corner is met
    // again a row of the mesh's triangles later, after a row's worth of other vertices have
    // taken lines: vertex keys are hashes, so lines are taken at random, and 4096 lines (256 KB,
    // in the second-level cache) lose a twentieth of a 184-vertex row before it comes back where
    // 512 lose nearly a third (with hashed keys the 50,000-triangle scene misses 30.2k times a
    // call, 32.3k with 2048 lines, 35.8k with 1024 and 41.2k with 512; 8192 lines miss 29.0k
    // times and are no faster).
    struct Moved {
        VertexKey is;
        float dx, dy;
        uint32_t at;  // the weld entry's place in the sums (entry + 1), 0 for the spare
        uint8_t flags, counted, unused[2];  // counted: the motion is not NaN
    };
    Moved recent[4096];
    for (Moved& c : recent) c.is = no_vertex_key();  // the rest of a line is read only after a hit
    // A key's line, (key * 2654435761) >> 20, taken as its byte offset in the lines at once.
    static_assert(sizeof(Moved) == 64, "a line is 64 bytes");
    auto line_of = [&](uint32_t key) -> Moved& {
        return *reinterpret_cast<Moved*>(reinterpret_cast<char*>(recent) + ((key * 2654435761u) >> 14 & 0x3FFC0u));
    };
    uint32_t clamped = 0;
    auto weld_key = [](float fx, int8_t view) {
        return int32_t(uint32_t(subpixel_key(fx)) ^ (uint32_t(uint8_t(view)) << 24));
    };
    // The loop works on local copies of the scratch pointers and counts, which its stores of
    // words cannot alias, so they stay in registers. A vertex's flags are its placement's bits
    // and its view's, each read from a table.
    uint8_t* const out_flags = w.flags;
    uint32_t* const out_nb = w.nb;
    float* const nb_dx = w.nb_dx;
    float* const nb_dy = w.nb_dy;
    float* const nb_x = w.nb_x;
    float* const nb_y = w.nb_y;
    uint8_t* const nb_edge = w.nb_edge;
    float* const nb_m = w.nb_m;
    uint8_t* const nb_tri = w.nb_tri;
    uint32_t* const out_sum_of = w.sum_of;
    HeldMotion* const out_held = w.held;
    WeldEntry* const sums = w.sums;
    uint8_t placement_bits[256], view_bits[256];
    for (uint32_t j = 0; j < 256; j++) {
        placement_bits[j] = uint8_t((is_placed(uint8_t(j)) ? kPlaced : 0) | (j != FRAMEGEN_UNCHANGED ? kMoves : 0));
        view_bits[j] = int8_t(j) >= 0 && uint32_t(int8_t(j)) < views ? uint8_t(j) : kNoView;
    }
    uint32_t neighbours = 0, holds = 0;
    // A vertex that is not placed: a neighbour or another vertex that is not unchanged has an
    // entry but no motion yet. Out of line: such vertices are few, and without this step in it
    // the record loop keeps more of its own values in registers.
    auto unplaced_vertex = [&](const FramegenPrimRecord& r, uint32_t k, uint32_t v, const FramegenVertexPlacement& pl,
                               uint32_t* record_sum_of) __attribute__((noinline)) {
        const uint8_t placement = pl.placement;
        uint32_t e = kNoEntry;
        if (placement != FRAMEGEN_UNCHANGED) e = weld_entry(weld, weld_key(r.sx[k], pl.view), subpixel_key(r.sy[k]));
        const uint32_t flags = placement_bits[placement] | view_bits[uint8_t(pl.view)];
        uint32_t nb = kNotNeighbour;
        if (placement == FRAMEGEN_NEIGHBOUR) {
            nb = neighbours++;
            out_nb[nb] = v;
            nb_dx[nb] = nb_dy[nb] = 0.0f;
            nb_x[nb] = r.sx[k], nb_y[nb] = r.sy[k];
            nb_edge[nb] = 0;
        }
        record_sum_of[k] = e + 1;  // kNoEntry to 0
        if (e != kNoEntry) {
            WeldEntry& s = sums[e + 1];
            s.held |= nb != kNotNeighbour ? 1 : 0;
            if (s.held) {
                out_held[holds++] = HeldMotion{e + 1, nb, 0.0f, 0.0f};
            } else {
                s.sdx += 0.0f;  // a zero motion (which turns a sum of -0 into +0)
                s.sdy += 0.0f;
                s.count++;
            }
        }
        return flags;
    };
    // The motions of the placed corners of record r, which holds neighbours first .. the last
    // listed, kept with each of them for the triangle fill once the record's vertices are done,
    // while the record is at hand. A placed corner's motion is in its line then (a NaN one held
    // as -0 and not counted), unless a later corner of the record took the same line; in that
    // case the motions are worked out again, which gives the same bits.
    auto neighbours_mean = [&](const FramegenPrimRecord& r, const FramegenVertexPlacement* pr, const uint8_t* fl,
                               uint32_t first) __attribute__((noinline)) {
        // Stored in place, a word at a time: copied from a local array, the words would be read
        // back as a whole before their stores could be forwarded, and wait for them.
        float* const m = nb_m + 6 * size_t(first);  // x of the three corners, then y; zero where not counted
        uint32_t counted = 0;
        const Moved* ln[3] = {&line_of(r.vkey[0]), &line_of(r.vkey[1]), &line_of(r.vkey[2])};
        const bool own_lines = ln[0] != ln[1] && ln[0] != ln[2] && ln[1] != ln[2];
        for (uint32_t k = 0; k < 3; k++) {
            m[k] = m[3 + k] = 0.0f;
            if (!(fl[k] & kPlaced)) continue;
            float dx, dy;
            if (own_lines) {
                if (!ln[k]->counted) continue;
                dx = ln[k]->dx, dy = ln[k]->dy;
            } else {
                placed_motion(cam, r, k, pr[k], dx, dy);
                if (motion_nan(dx, dy)) continue;
            }
            m[k] = dx, m[3 + k] = dy;
            counted |= 1u << k;
        }
        nb_tri[first] = uint8_t(counted);
        for (uint32_t j = first + 1; j < neighbours; j++) {
            for (uint32_t q = 0; q < 6; q++) nb_m[6 * size_t(j) + q] = m[q];
            nb_tri[j] = uint8_t(counted);
        }
    };
    // Vertex k of record r, vertex v of the list, with the record's placements and weld entries
    // (theirs from the record's first vertex on, so that a vertex's are a fixed offset away);
    // returns its flags, which the caller stores.
    auto record_vertex = [&](const FramegenPrimRecord& r, uint32_t k, uint32_t v, VertexHead head,
                             const FramegenVertexPlacement* record_placements,
                             uint32_t* record_sum_of) __attribute__((always_inline)) {
        const FramegenVertexPlacement& pl = record_placements[k];
        // The motion, entry, flags and whether the motion counts of a vertex met before come
        // from the cache; a placed vertex never marks its entry held.
        Moved& c = line_of(r.vkey[k]);
        const VertexKey is = vertex_key(head, r, k, pl);
        if (!same_vertex_key(c.is, is)) [[unlikely]] {
            const uint8_t placement = pl.placement;
            if (!is_placed(placement)) return unplaced_vertex(r, k, v, pl, record_sum_of);
            float dx = 0.0f, dy = 0.0f;
            const uint32_t clamp = placed_motion(cam, r, k, pl, dx, dy);
            const uint32_t before = weld.used;
            const uint32_t e = weld_entry(weld, weld_key(r.sx[k], pl.view), subpixel_key(r.sy[k]));
            const bool first = weld.used != before;  // the position's entry was made just now
            const uint32_t flags = placement_bits[placement] | view_bits[uint8_t(pl.view)];
            // A NaN motion is not added: the line holds -0, which leaves every sum as it is
            // (x + -0 is x for any x, -0 included), and adds nothing to the count.
            const uint8_t counted = motion_nan(dx, dy) ? 0 : 1;
            if (!counted) dx = dy = -0.0f;
            clamped += clamp;
            c = Moved{is, dx, dy, e + 1 /* kNoEntry to 0 */, uint8_t(flags), counted, {0, 0}};
            if (clamp) [[unlikely]]
                c.is = spoiled_key(is);
            // The motion added from the registers it was worked out in, as a hit adds it from the
            // line: read back from there at once, the pair would wait for both stores to reach
            // the cache instead of being forwarded. A new entry holds zeros and is not held, so
            // it is written whole, as the additions to zero give it (which turn -0 into +0),
            // rather than read back from the stores that cleared it.
            record_sum_of[k] = e + 1;
            WeldEntry& s = sums[e + 1];
            if (first) {
                s = WeldEntry{0.0f + dx, 0.0f + dy, counted, 0};
            } else if (s.held) [[unlikely]] {
                out_held[holds++] = counted ? HeldMotion{e + 1, kNotNeighbour, dx, dy}
                                            : HeldMotion{e + 1, kNotNeighbour, NAN, NAN};
            } else {
                s.sdx += dx;
                s.sdy += dy;
                s.count += counted;
            }
            return flags;
        }
        const uint32_t e = c.at;
        record_sum_of[k] = e;
        WeldEntry& s = sums[e];
        if (s.held) [[unlikely]] {
            out_held[holds++] = c.counted ? HeldMotion{e, kNotNeighbour, c.dx, c.dy}
                                          : HeldMotion{e, kNotNeighbour, NAN, NAN};
        } else {
#if defined(__SSE2__)
            // the two sums added as a pair, each lane as the plain addition
            static_assert(offsetof(WeldEntry, sdy) == offsetof(WeldEntry, sdx) + 4 &&
                              offsetof(Moved, dy) == offsetof(Moved, dx) + 4,
                          "the sums and the motion side by side");
            const __m128 add = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&c.dx)));
            const __m128 sum = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&s.sdx)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&s.sdx), _mm_castps_si128(_mm_add_ps(sum, add)));
#else
            s.sdx += c.dx;
            s.sdy += c.dy;
#endif
            s.count += c.counted;
        }
        return uint32_t(c.flags);
    };
    // The recorded positions of a record are stored a row at a time where SSE is at hand: four
    // words from the record's first vertex, the fourth belonging to the next record, which
    // stores its own over it; the last record one vertex at a time. The flags are stored a byte
    // each as they come, which keeps them out of the registers the vertices' steps use.
    uint32_t i = 0;
    const uint32_t count = list->count;
    const FramegenPrimRecord* const records = list->records;
#if defined(__SSE2__)
    auto record_row = [&](const FramegenPrimRecord& r, uint32_t i) __attribute__((always_inline)) {
        const __m128 xs = _mm_loadu_ps(r.sx), ys = _mm_loadu_ps(r.sy);
        _mm_storeu_ps(screen_x + 3 * i, xs);
        _mm_storeu_ps(screen_y + 3 * i, ys);
        VertexHead heads[3];
        record_heads(r, xs, ys, heads);
        const FramegenVertexPlacement* const pr = placements + 3 * size_t(i);
        uint32_t* const so = out_sum_of + 3 * size_t(i);
        uint8_t* const fl = out_flags + 3 * size_t(i);
        const uint32_t listed = neighbours;
        fl[0] = uint8_t(record_vertex(r, 0, 3 * i, heads[0], pr, so));  // the vertices in order
        fl[1] = uint8_t(record_vertex(r, 1, 3 * i + 1, heads[1], pr, so));
        fl[2] = uint8_t(record_vertex(r, 2, 3 * i + 2, heads[2], pr, so));
        if (neighbours != listed) [[unlikely]]
            neighbours_mean(r, pr, fl, listed);
    };
    // The line of the middle vertex of the record four on is asked for a few records before its
    // turn: in a mesh walked a row of triangles at a time, as the recorder meets them, that is
    // the corner met last a row before, whose line has left the nearest cache since (the other
    // two were met a record or two before, and asking for theirs too costs more than it saves).
    // The record sixteen on is asked for too, both its lines: the records stream from memory,
    // and the processor's own prefetch stops at each 4 KB page, 36 records, and then waits for
    // the first misses of the next page before it streams again.
    constexpr uint32_t kLineAhead = 4, kRecordAhead = 16;
    for (; i + kLineAhead < count; i++) {
        const char* const ahead = reinterpret_cast<const char*>(records + std::min(i + kRecordAhead, count - 1));
        __builtin_prefetch(ahead + offsetof(FramegenPrimRecord, vkey));
        __builtin_prefetch(ahead + sizeof(FramegenPrimRecord) - 1);
        __builtin_prefetch(&line_of(records[i + kLineAhead].vkey[1]));
        record_row(records[i], i);
    }
    for (; i + 1 < count; i++) record_row(records[i], i);
#endif
    for (; i < count; i++) {
        const FramegenPrimRecord& r = records[i];
        const uint32_t listed = neighbours;
        for (uint32_t k = 0; k < 3; k++) {
            screen_x[3 * i + k] = r.sx[k];
            screen_y[3 * i + k] = r.sy[k];
            const uint32_t flags = record_vertex(r, k, 3 * i + k, vertex_head(r, k), placements + 3 * size_t(i),
                                                 out_sum_of + 3 * size_t(i));
            out_flags[3 * i + k] = uint8_t(flags);
        }
        if (neighbours != listed) neighbours_mean(r, placements + 3 * size_t(i), out_flags + 3 * size_t(i), listed);
    }
    w.neighbours = neighbours;
    w.holds = holds;
    return clamped;
}

}  // namespace framegen_warp_detail
