// Camera solve, placement: each corner of an accepted view placed camera or object from its
// vertex's pair, and the triangles completed where the solve left corners open.
#include "render/framegen/framegen_solve_internal.h"

namespace framegen_solve_detail {

// Placement of the keyed vertices of an accepted view: camera, or object when its pair is an
// outlier that moved less than its own-motion radius. A corner is paired when its vertex is:
// the pairs' target positions are the kept vertices, equal to those of their corners, save
// where NaN makes a position equal to nothing (such a vertex is kept for its corner alone).
// First each vertex gets a tag: kNone, or for a paired one its pair's slot, marked when the
// vertex is placed object. The tags go in the pairs' inlier list, which has room for one per
// vertex and is read no more, rather than in the larger vertices.
constexpr uint32_t kObject = 1u << 31;  // pair indices stay below the vertex count

// What the pair in slot m makes of its target vertex. An inlier's residual is finite, so its
// target position is no NaN and it is placed camera, paired: its positions need not be read.
// An outlier whose target position is a NaN pairs nothing; any other is paired, and placed
// object when its vertex moved less than its own-motion radius. The pairs' arrays are held in
// the reader, so that the callers' stores cannot be taken for the pairs' count or arrays.
enum class PairVerdict { unpaired, paired, object };
struct PairVerdicts {
    size_t n;
    const float* a;
    const float* b;
    const uint8_t* inlier;
    float radius;
    PairVerdicts(const Pairs& p, const FramegenSolverParams& prm)
        : n(p.cap), a(p.a), b(p.b), inlier(p.inlier), radius(prm.own_motion_radius) {}
    PairVerdict operator()(uint32_t m) const {
        if (inlier[m]) return PairVerdict::paired;
        const float pa[3] = {a[m], a[n + m], a[2 * n + m]};
        const float pb[3] = {b[m], b[n + m], b[2 * n + m]};
        if (!(pb[0] == pb[0] && pb[1] == pb[1] && pb[2] == pb[2])) return PairVerdict::unpaired;
        return distance3(pa, pb) < std::fabs(pb[2]) * radius + 1.0f ? PairVerdict::object : PairVerdict::paired;
    }
};

void tag_paired_vertices(const Pairs& p, const FramegenSolverParams& prm, uint32_t nb) {
    // In locals: the stores of the tags could otherwise be the pairs' count or arrays.
    uint32_t* const tag = p.idx;
    const uint32_t pairs = p.n;
    const uint32_t* const bidx = p.bidx;
    const PairVerdicts verdict(p, prm);
    // Each pair tags its own target vertex (a vertex has one pair at most), so where every
    // vertex has a pair no tag is left to clear.
    if (pairs < nb)
        for (uint32_t j = 0; j < nb; j++) tag[j] = kNone;
    // m: the pair's slot
    auto tag_one = [&](uint32_t m) {
        const PairVerdict v = verdict(m);
        tag[bidx[m]] = v == PairVerdict::unpaired ? kNone : m | (v == PairVerdict::object ? kObject : 0u);
    };
    const uint8_t* const inlier = p.inlier;
    uint32_t m = 0;
    // Eight inliers in a row (most pairs are, and the outliers mostly lie together at the
    // front) tag their vertices paired with one test of their marks.
    for (; m + 8 <= pairs; m += 8) {
        uint64_t marks;
        std::memcpy(&marks, inlier + m, sizeof marks);
        if (marks == 0x0101010101010101ull) {
            for (uint32_t k = m; k < m + 8; k++) tag[bidx[k]] = k;
        } else {
            for (uint32_t k = m; k < m + 8; k++) tag_one(k);
        }
    }
    for (; m < pairs; m++) tag_one(m);
}

// Then every corner of the view (corner[v] not kNone) is placed from its vertex's tag.
static void place_corner(FramegenVertexPlacement& slot, int view, const Pairs& p, uint32_t vertex) {
    slot.placement = FRAMEGEN_CAMERA;
    slot.view = int8_t(view);
    const uint32_t tag = p.idx[vertex];
    if (tag == kNone) return;
    slot.paired = 1;
    if (!(tag & kObject)) return;
    const size_t m = tag & ~kObject, n = p.cap;
    slot.placement = FRAMEGEN_OBJECT;
    slot.prev[0] = p.a[m], slot.prev[1] = p.a[n + m], slot.prev[2] = p.a[2 * n + m];
}

void place_view(const FramegenPrimList* b, int view, const Pairs& p, const uint32_t* corner,
                const uint32_t* unique_of, FramegenVertexPlacement* out) {
    const uint32_t corners = 3 * b->count;
    for (uint32_t v = 0; v < corners; v++)
        if (corner[v] != kNone) place_corner(out[v], view, p, unique_of[corner[v]]);
}

void reset_placements(FramegenVertexPlacement* out, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) out[i] = FramegenVertexPlacement{FRAMEGEN_UNCHANGED, -1, 0, {0.0f, 0.0f, 0.0f}};
}

// Fills in what the solve left open per triangle: unpaired camera corners of a triangle with an
// object corner follow their neighbours, and so do keyless corners of partly placed triangles.
// Counts the placements of every kind on the way. Bit k of keyed: corner k has a vertex key.
static void complete_triangle(uint32_t keyed, FramegenVertexPlacement* s, uint32_t kinds[4]) {
    bool object = false;
    int placed = 0;
    for (int k = 0; k < 3; k++) object |= s[k].placement == FRAMEGEN_OBJECT;
    if (object)
        for (int k = 0; k < 3; k++)
            if (s[k].placement == FRAMEGEN_CAMERA && !s[k].paired) s[k].placement = FRAMEGEN_NEIGHBOUR;
    for (int k = 0; k < 3; k++) placed += s[k].placement != FRAMEGEN_UNCHANGED;
    if (placed == 1 || placed == 2) {
        const int8_t view = s[2].view >= 0 ? s[2].view : s[1].view >= 0 ? s[1].view : s[0].view;
        for (int k = 0; k < 3; k++) {
            if (s[k].placement != FRAMEGEN_UNCHANGED || (keyed >> k & 1)) continue;
            s[k].placement = FRAMEGEN_NEIGHBOUR;
            s[k].view = view >= 0 ? view : int8_t(-1);
        }
    }
    for (int k = 0; k < 3; k++) kinds[s[k].placement < 4 ? s[k].placement : 0]++;
}

static void count_kinds(const uint32_t kinds[4], FramegenSolveState* state) {
    state->unchanged += kinds[FRAMEGEN_UNCHANGED];
    state->camera += kinds[FRAMEGEN_CAMERA];
    state->object += kinds[FRAMEGEN_OBJECT];
    state->neighbour += kinds[FRAMEGEN_NEIGHBOUR];
}

void complete_triangles(const FramegenPrimList* b, FramegenVertexPlacement* out, FramegenSolveState* state) {
    uint32_t kinds[4] = {};
    for (uint32_t i = 0; i < b->count; i++) {
        const FramegenPrimRecord& r = b->records[i];
        const uint32_t keyed = (r.vkey[0] != 0) | (r.vkey[1] != 0) << 1 | (r.vkey[2] != 0) << 2;
        complete_triangle(keyed, out + 3 * i, kinds);
    }
    count_kinds(kinds, state);
}

// A corner's slot: its entry's, with the leading word given.
[[gnu::always_inline]] static inline void write_slot(FramegenVertexPlacement& slot, const FramegenVertexPlacement* entry_slots,
                                              uint32_t head, uint32_t e) {
    static_assert(sizeof(FramegenVertexPlacement) == 16 && offsetof(FramegenVertexPlacement, prev) == 4);
    std::memcpy(&slot, &entry_slots[e], 16);
    std::memcpy(&slot, &head, 4);
}

// A corner's leading word: its entry's word w, the second beside an object corner (twice object
// is 2 there, else 0).
static inline uint32_t leading_word(uint64_t w, uint32_t twice_object) { return uint32_t(w >> (twice_object << 4)); }

// A triangle with a corner without an entry (e[k] kNone): a keyless corner beside a placed one
// follows its neighbours (view 0); a triangle without a key stays unchanged (view -1). Counted
// by kind.
[[gnu::noinline]] static void place_partial_triangle(const uint32_t e[3], const uint64_t* words,
                                              const FramegenVertexPlacement* entry_slots, FramegenVertexPlacement* s,
                                              uint32_t kinds[4]) {
    uint32_t object = 0, keyed = 0;
    for (int k = 0; k < 3; k++) {
        if (e[k] == kNone) continue;
        keyed = 1;
        object |= uint32_t(words[e[k]]) & 2;
    }
    for (int k = 0; k < 3; k++) {
        uint32_t head;
        if (e[k] != kNone) {
            head = leading_word(words[e[k]], object);
            write_slot(s[k], entry_slots, head, e[k]);
        } else {
            head = keyed ? uint32_t(FRAMEGEN_NEIGHBOUR) : 0xFF00u;
            const uint32_t slot[4] = {head, 0, 0, 0};
            std::memcpy(&s[k], slot, 16);
        }
        kinds[head & 3]++;
    }
}

// The single-view placement's pass over the triangles (see place_single_view): each corner's
// slot is its entry's slot with the leading word its triangle gives it; kinds gets the
// placements counted. A function of its own, so that the loop keeps its arrays and sums in
// registers.
[[gnu::noinline]] static void place_corners(const uint32_t* __restrict corner, const uint64_t* __restrict words,
                                     const FramegenVertexPlacement* __restrict entry_slots,
                                     FramegenVertexPlacement* __restrict slots, uint32_t records, uint32_t kinds[4]) {
    // A triangle with every corner keyed counts from the sum of its first leading words (the
    // low halves, whose sum stays below 2^32): the low byte is 3 plus its object corners
    // (camera 1, object 2). A neighbour's leading word is its first one plus 2 (camera 1 turned
    // neighbour 3), every other corner's its first one, so the words written less the first
    // ones sum to twice the neighbours; the rest are camera corners. The other triangles count
    // by kind.
    uint64_t placement_sum = 0, twice_neighbours = 0;
    uint32_t partial = 0;  // triangles with a keyless corner
    // A corner without an entry has kNone, the only one with the top bit set: entries stay
    // below 2^31 (each takes 24 bytes of the target's storage), as the pairs do (see kObject).
    static_assert(kNone >> 31 == 1);
    const uint32_t* const end = corner + 3 * size_t(records);
    // Two triangles a turn: the loop's own steps are shared, and the processor sees the two
    // triangles' loads at once.
#pragma GCC unroll 2
    for (FramegenVertexPlacement* s = slots; corner != end; corner += 3, s += 3) {
        // The slots of the triangles 64 on, to be written (16 on, the stores still waited).
        fetch_ahead(s, 192 * sizeof *s, 1);
        const uint32_t e0 = corner[0], e1 = corner[1], e2 = corner[2];
        if (((e0 | e1 | e2) >> 31) == 0) {
            // Every corner keyed (most triangles).
            const uint64_t w0 = words[e0], w1 = words[e1], w2 = words[e2];
            const uint32_t sum = uint32_t(w0 + w1 + w2), kinds_sum = sum & 0xFF;
            const uint32_t object = kinds_sum > 3 ? 2u : 0u;
            placement_sum += kinds_sum;
            const uint32_t h0 = leading_word(w0, object), h1 = leading_word(w1, object), h2 = leading_word(w2, object);
            twice_neighbours += h0 + h1 + h2 - sum;
            write_slot(s[0], entry_slots, h0, e0);
            write_slot(s[1], entry_slots, h1, e1);
            write_slot(s[2], entry_slots, h2, e2);
            continue;
        }
        partial++;
        place_partial_triangle(corner, words, entry_slots, s, kinds);
    }
    const uint64_t whole = records - partial;
    const uint64_t objects = placement_sum - 3 * whole, neighbours = twice_neighbours / 2;
    kinds[FRAMEGEN_OBJECT] += uint32_t(objects);
    kinds[FRAMEGEN_NEIGHBOUR] += uint32_t(neighbours);
    kinds[FRAMEGEN_CAMERA] += uint32_t(3 * whole - objects - neighbours);
}

// An entry's slot and words (see place_single_view) by its vertex's kind: 0 unpaired, 1 paired
// camera, 2 object (whose slot also holds its pair's source position, the previous position).
constexpr uint32_t kPaired = 1u << 16, kObjectKind = 2;
constexpr uint32_t kCameraHead = FRAMEGEN_CAMERA, kObjectHead = FRAMEGEN_OBJECT | kPaired;
constexpr uint64_t kKindWords[3] = {
    kCameraHead | uint64_t(kCameraHead | 2) << 32,
    (kCameraHead | kPaired) | uint64_t(kCameraHead | kPaired) << 32,
    kObjectHead | uint64_t(kObjectHead) << 32,
};
static_assert((FRAMEGEN_OBJECT & 2) && !(FRAMEGEN_CAMERA & 2) && (FRAMEGEN_CAMERA | 2) == FRAMEGEN_NEIGHBOUR);

static inline void place_entry(FramegenVertexPlacement& slot, uint64_t& words, uint32_t kind) {
    words = kKindWords[kind];
    const U32x4 lanes = {uint32_t(kKindWords[kind]), 0, 0, 0};
    std::memcpy(&slot, &lanes, 16);
}

static inline void place_entry_object(FramegenVertexPlacement& slot, uint64_t& words, float x, float y, float z) {
    words = kKindWords[kObjectKind];
    F32x4 lanes = {0.0f, x, y, z};
    std::memcpy(&lanes, &kObjectHead, 4);
    std::memcpy(&slot, &lanes, 16);
}

// Where every vertex kept has one entry (order[j] that of vertex j), the entries' slots and
// words are made from the pairs at once, without the vertices' tags: every entry unpaired
// first, then the entry of each pair's target vertex as its tag would make it (see
// tag_paired_vertices: the same tests in the same order).
static void place_entries_by_pair(const Pairs& p, const FramegenSolverParams& prm, const uint32_t* __restrict order,
                           uint32_t entries, FramegenVertexPlacement* __restrict slot_of,
                           uint64_t* __restrict words_of) {
    for (uint32_t e = 0; e < entries; e++) place_entry(slot_of[e], words_of[e], 0);
    const uint32_t pairs = p.n;
    const uint32_t* const bidx = p.bidx;
    const PairVerdicts verdict(p, prm);
    for (uint32_t m = 0; m < pairs; m++) {
        const uint32_t e = order[bidx[m]];
        const PairVerdict v = verdict(m);
        if (v == PairVerdict::object)
            place_entry_object(slot_of[e], words_of[e], verdict.a[m], verdict.a[verdict.n + m],
                               verdict.a[2 * verdict.n + m]);
        else if (v == PairVerdict::paired)
            place_entry(slot_of[e], words_of[e], 1);
    }
}

// A solve of one view writes each slot once: placed from the view when it was accepted, else
// unchanged, and completed with its triangle as complete_triangle does. Every keyed record is
// in the one view, so a corner has a key exactly when it has a collected entry, and every keyed
// corner is placed: a triangle with one or two keyed corners gives its keyless ones to its
// neighbours (view 0), and one with an object corner gives its unpaired camera corners too.
void place_single_view(const FramegenPrimList* b, const FramegenSolverParams& prm, bool accepted, Scratch& sc,
                       FramegenVertexPlacement* out, FramegenSolveState* state) {
    const uint32_t corners = 3 * b->count;
    if (!accepted) {
        reset_placements(out, corners);
        state->unchanged += corners;
        return;
    }
    // Per entry (the corners reach their vertices through their entries), from its vertex's
    // tag, the leading word of its slots (placement, view 0, paired, the padding byte zero) as
    // if its triangle had no object corner, and the whole slot with that word and its previous
    // position: the pair's source position for an object vertex, else zero. Beside an object
    // corner an unpaired camera corner (leading word FRAMEGEN_CAMERA alone) becomes neighbour,
    // FRAMEGEN_CAMERA | 2: the entry's two leading words, without and with an object corner
    // beside it, go in one 64-bit word (the first in the low half), so a corner picks its word
    // with one shift. The vertices are read no more: the slots and then the words go in their
    // storage, which holds at least one vertex (24 bytes) per entry, and each corner copies its
    // entry's slot. Where each vertex has one entry (mostly: the walk drops the repeats it
    // sees), the pairs place their entries at once, without tags.
    const Pairs& p = sc.pairs;
    const size_t n = p.cap;
    const uint32_t entries = sc.first_entries;
    static_assert(sizeof(TaggedVertex) >= sizeof(FramegenVertexPlacement) + sizeof(uint64_t));
    static_assert(alignof(TaggedVertex) >= 4 && sizeof(FramegenVertexPlacement) % alignof(uint64_t) == 0);
    auto* slot_of = reinterpret_cast<FramegenVertexPlacement*>(sc.vb.v);
    auto* words_of = reinterpret_cast<uint64_t*>(slot_of + entries);
    if (sc.order && entries == sc.first_count) {
        place_entries_by_pair(p, prm, sc.order, entries, slot_of, words_of);
    } else {
        tag_paired_vertices(p, prm, sc.first_count);
        const uint32_t* __restrict vertex_of = sc.unique_of;
        const uint32_t* __restrict tag_of = sc.pairs.idx;
        for (uint32_t e = 0; e < entries; e++) {
            // The kind: a tag's top bit (the object mark, which kNone has too) plus 1, less 2
            // for kNone.
            const uint32_t t = tag_of[vertex_of[e]];
            const uint32_t kind = (t >> 31) + 1 - 2 * uint32_t(t + 1 == 0);
            if (kind == kObjectKind) {
                const size_t m = t & ~kObject;
                place_entry_object(slot_of[e], words_of[e], p.a[m], p.a[n + m], p.a[2 * n + m]);
                continue;
            }
            place_entry(slot_of[e], words_of[e], kind);
        }
    }
    uint32_t kinds[4] = {};
    place_corners(sc.corner, words_of, slot_of, out, b->count, kinds);
    count_kinds(kinds, state);
}

}  // namespace framegen_solve_detail
