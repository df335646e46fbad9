// Camera solve, shared by its stages: the collected vertices and their sorts, the corner walk,
// the pairs and the scratch of a solve, and what each stage offers the others.
#pragma once

#include "render/framegen/framegen_solve.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "render/framegen/framegen_cpu.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// The helpers defined here are static: each stage's file keeps its own copy of those it uses,
// inlined where they are hot, as when the solve was one file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"

namespace framegen_solve_detail {

const char* const kNoProjections = "no projections";
const char* const kTooManyViews = "too many views";
const char* const kOutOfMemory = "out of memory";
const char* const kFewPairs = "few pairs";
const char* const kNoConsistentCamera = "no consistent camera";
const char* const kFewInliers = "few inliers";
const char* const kTurnedTooFar = "camera turned too far";
const char* const kMovedTooFar = "camera moved too far";

// A target vertex as the solve collects it: the vertex and a tag, first its place in the order
// the corners were met, after the deduplication the pair it belongs to.
struct TaggedVertex {
    uint32_t key;
    float x, y, z;
    float proj;
    uint32_t tag;
};

// A source vertex as the solve collects it: the pairing reads no projection distance.
struct SourceVertex {
    uint32_t key;
    float x, y, z;
};

// The vertex order over any kind of vertex (the tag takes no part).
template <typename V>
static int compare_vertices(const V& a, const V& b) {
    if (a.key != b.key) return a.key < b.key ? -1 : 1;
    const float av[3] = {a.x, a.y, a.z};
    const float bv[3] = {b.x, b.y, b.z};
    for (int k = 0; k < 3; k++) {
        if (av[k] == bv[k]) continue;
        return av[k] < bv[k] ? -1 : 1;  // greater or unordered: a after b
    }
    return 0;
}

// The vertex order as the sorts take it: of the vertices themselves, or of entries naming
// vertices of an array (a sort of the entries then makes the same moves as one of the vertices
// they name, so the vertices end in the same order).
struct ByVertex {
    template <typename V>
    int operator()(const V& a, const V& b) const {
        return compare_vertices(a, b);
    }
};

template <typename V>
struct ByEntry {
    const V* v;
    int operator()(uint32_t a, uint32_t b) const { return compare_vertices(v[a], v[b]); }
};

// Sift-down heap sort with the vertex order. It stays in bounds whatever the comparator answers,
// which matters because NaN coordinates make the order inconsistent.
template <typename V, typename Order = ByVertex>
static void heap_sift(V* v, uint32_t root, uint32_t n, Order order = {}) {
    for (;;) {
        uint32_t child = root * 2 + 1;
        if (child >= n) return;
        if (child + 1 < n && order(v[child], v[child + 1]) < 0) child++;
        if (order(v[root], v[child]) >= 0) return;
        std::swap(v[root], v[child]);
        root = child;
    }
}

template <typename V, typename Order = ByVertex>
static void heap_sort(V* v, uint32_t n, Order order = {}) {
    for (uint32_t i = n / 2; i-- > 0;) heap_sift(v, i, n, order);
    for (uint32_t end = n; end-- > 1;) {
        std::swap(v[0], v[end]);
        heap_sift(v, 0, end, order);
    }
}

// Counts the digits of the keys for each of P passes: digit d of a key is its bits from
// shift + d * width on, width of them.
template <int P, typename V>
static void count_digits(const V* v, uint32_t n, int shift, int width, uint32_t (&offs)[3][2048]) {
    const uint32_t mask = (1u << width) - 1;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t k = v[i].key >> shift;
        offs[0][k & mask]++;
        if constexpr (P > 1) offs[1][k >> width & mask]++;
        if constexpr (P > 2) offs[2][k >> 2 * width & mask]++;
    }
}

// The passes of radix_by_key over digits counted in offs (digit d of a key its bits from
// low + d * width on, width of them); returns the array that holds the result.
template <typename V>
static V* radix_passes(V* v, V* tmp, uint32_t n, int low, int width, int passes, uint32_t (&offs)[3][2048]) {
    const uint32_t mask = (1u << width) - 1, places = 1u << width;
    V* from = v;
    V* to = tmp;
    for (int digit = 0; digit < passes; digit++) {
        uint32_t* o = offs[digit];
        const int shift = low + width * digit;
        if (o[(from[0].key >> shift) & mask] == n) continue;  // every key shares this digit
        uint32_t sum = 0;
        for (uint32_t d = 0; d < places; d++) {
            const uint32_t c = o[d];
            o[d] = sum;
            sum += c;
        }
        for (uint32_t i = 0; i < n; i++) to[o[(from[i].key >> shift) & mask]++] = from[i];
        std::swap(from, to);
    }
    return from;
}

// Stable radix sort of v by key through tmp; returns the array that holds the result. Only the
// bits in which the keys differ are sorted on, in as few passes of at most 11 bits as they need
// and with digits as narrow as those passes allow (random 32-bit keys take three passes of 11
// bits; keys below 2^15 two of 8, whose 256 places a pass writes to stay in the nearest cache);
// a stable sort by key has one result whatever its digits. A digit every key shares needs no
// pass.
template <typename V>
static V* radix_by_key(V* v, V* tmp, uint32_t n) {
    uint32_t differ = 0;
    if (n) {
        const uint32_t first = v[0].key;
        for (uint32_t i = 1; i < n; i++) differ |= v[i].key ^ first;
    }
    if (differ == 0) return v;  // one key: sorted as it stands
    const int low = __builtin_ctz(differ), bits = 32 - __builtin_clz(differ) - low;
    const int passes = (bits + 10) / 11, width = (bits + passes - 1) / passes;
    const uint32_t places = 1u << width;
    uint32_t offs[3][2048];
    for (int d = 0; d < passes; d++) std::memset(offs[d], 0, places * sizeof(uint32_t));
    if (passes == 1)
        count_digits<1>(v, n, low, width, offs);
    else if (passes == 2)
        count_digits<2>(v, n, low, width, offs);
    else
        count_digits<3>(v, n, low, width, offs);
    return radix_passes(v, tmp, n, low, width, passes, offs);
}

// Keys whose lowest and highest bits both differ (differ, their bits xor the first key's, has
// bits 0 and 31), as hashed keys' do, span all 32 bits: their digits can be counted as the
// items are made, before the bits are known (see target_unique), which spares the sort its two
// passes over the items to find them. Such keys are sorted on their top 22 bits alone, in two
// passes of 11 bits, and then by whole keys with an insertion sort (settle_low_bits): hashed
// keys rarely share their top 22 bits, so it moves few items (about n^2 / 2^23 pairs of them).
static inline bool whole_digits(uint32_t differ) { return (differ & 1) && (differ >> 31); }

static inline void count_high_digits(uint32_t key, uint32_t (&offs)[3][2048]) {
    offs[0][key >> 10 & 2047]++;
    offs[1][key >> 21]++;
}

// Stable insertion sort of v by key, for items sorted by their keys' top bits already; false
// when it would move more than n items, with v then in an order that a stable sort by key
// takes to the same result (items of one key are never moved past each other).
template <typename V>
static bool settle_low_bits(V* v, uint32_t n) {
    uint32_t budget = n;
    for (uint32_t i = 1; i < n; i++) {
        if (v[i - 1].key <= v[i].key) continue;
        const V x = v[i];
        uint32_t j = i;
        for (; j > 0 && v[j - 1].key > x.key; j--) {
            if (budget-- == 0) {
                v[j] = x;
                return false;
            }
            v[j] = v[j - 1];
        }
        v[j] = x;
    }
    return true;
}

// Sorts a run of one key by its coordinates: an insertion sort (runs are short: repeats are
// mostly dropped already), the heap sort for long runs.
template <typename V, typename Order = ByVertex>
static void sort_run(V* v, uint32_t len, Order order = {}) {
    if (len > 32) {
        heap_sort(v, len, order);
        return;
    }
    for (uint32_t i = 1; i < len; i++) {
        const V x = v[i];
        uint32_t j = i;
        for (; j > 0 && order(v[j - 1], x) > 0; j--) v[j] = v[j - 1];
        v[j] = x;
    }
}

// A key with the entry it was collected as: the radix sort orders these instead of whole
// vertices where the vertices are large and the order is all that is needed.
struct KeyEntry {
    uint32_t key, entry;
};

// Sorts each run of one key by its coordinates.
template <typename V>
static void sort_runs(V* v, uint32_t n) {
    for (uint32_t start = 0; start < n;) {
        uint32_t end = start + 1;
        while (end < n && v[end].key == v[start].key) end++;
        sort_run(v + start, end - start);
        start = end;
    }
}

constexpr uint32_t kNone = UINT32_MAX;

// The views of a target list: distinct view keys of its keyed records in the order met, with a
// record count each. views goes to 5 when a fifth key turns up (the walk then stops).
struct ViewScan {
    uint32_t keys[4];
    uint32_t records[4];
    uint32_t views;
    uint32_t last;  // the view of the last record counted (records of a view mostly come together)
};

// Counts a keyed record into its view; false on a fifth view.
static inline bool scan_view(ViewScan& scan, uint32_t view_key) {
    if (scan.views && scan.keys[scan.last] == view_key) {
        scan.records[scan.last]++;
        return true;
    }
    uint32_t v = 0;
    while (v < scan.views && scan.keys[v] != view_key) v++;
    if (v == scan.views) {
        if (scan.views == 4) {
            scan.views = 5;
            return false;
        }
        scan.keys[v] = view_key;
        scan.records[v] = 0;
        scan.views++;
    }
    scan.records[v]++;
    scan.last = v;
    return true;
}

// Storage for collected vertices: v holds cap entries. The solve's own storage starts at one
// entry per record and doubles when a record might not fit (growable); the vertices of a mesh
// are shared by its triangles, so most lists need far fewer entries than they have corners.
template <typename V>
struct VertexStore {
    V* v;
    size_t cap;
    bool growable;
};

// Room for `need` entries, the first `used` kept; false when the storage cannot grow.
template <typename V>
static bool store_room(VertexStore<V>& s, uint32_t used, size_t need, uint32_t records) {
    if (need <= s.cap) return true;
    if (!s.growable) return false;
    const size_t cap = std::max(need, s.cap ? 2 * s.cap : size_t(records) + 64);
    V* grown = static_cast<V*>(framegen_alloc(cap * sizeof(V)));
    if (!grown) return false;
    if (used) std::memcpy(grown, s.v, size_t(used) * sizeof(V));
    framegen_release(s.v);
    s.v = grown;
    s.cap = cap;
    return true;
}

// Four 32-bit lanes, as integers or as floats.
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef float F32x4 __attribute__((vector_size(16)));

// Four lanes of double precision (in two registers without AVX), their floats, and integers.
typedef float F32x4v __attribute__((vector_size(16)));
typedef double F64x4 __attribute__((vector_size(32)));
typedef int64_t I64x4 __attribute__((vector_size(32)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef float F32x8 __attribute__((vector_size(32)));
typedef int32_t I32x8 __attribute__((vector_size(32)));

static inline F32x4 as_floats(const U32x4& v) {
    F32x4 f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

// Whether a recent vertex c and a vertex v, held as key, x, y, z lanes, are the same: equal
// keys and coordinates equal as numbers (NaN equal to nothing). c may be an empty slot: key 0
// (no vertex has it) and NaN coordinates.
static inline bool same_vertex(const U32x4& c, const U32x4& v) {
#if defined(__SSE2__)
    // The float compare of all lanes with the integer compare's key lane added: the keys as
    // floats are equal only where their bits are (a key 0 as +0 against -0 is in an empty
    // slot, whose coordinates then differ), so the key lane is the integer compare's.
    const __m128i ci = __m128i(c), vi = __m128i(v);
    const __m128 floats = _mm_cmpeq_ps(_mm_castsi128_ps(ci), _mm_castsi128_ps(vi));
    const __m128i key = _mm_and_si128(_mm_cmpeq_epi32(ci, vi), _mm_cvtsi32_si128(-1));
    return _mm_movemask_ps(_mm_or_ps(floats, _mm_castsi128_ps(key))) == 0xF;
#else
    const U32x4 same = as_floats(c) == as_floats(v);
    return c[0] == v[0] && (same[1] & same[2] & same[3]);
#endif
}

// The lanes in which a recent vertex c and a vertex v hold the same bits, one bit each (bit 0
// the key's).
static inline int same_lanes(const U32x4& c, const U32x4& v) {
#if defined(__SSE2__)
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(__m128i(c), __m128i(v))));
#else
    const U32x4 same = c == v;
    return (same[0] & 1) | (same[1] & 2) | (same[2] & 4) | (same[3] & 8);
#endif
}

// Whether a vertex v repeats the recent vertex c (see same_vertex). A slot never holds a vertex
// with a NaN coordinate under its key (see ordered), so a vertex with the same bits in
// every lane is the same; mostly a repeat has. Others are compared as numbers only where the
// keys are equal (a zero of the other sign is the same number).
static inline bool repeats(const U32x4& c, const U32x4& v) {
    const int same = same_lanes(c, v);
    if (same == 0xF) [[likely]] return true;
    if (!(same & 1)) return false;
    // The slot is read again here (as if memory had changed), so that the first compare reads
    // it from memory and the walk keeps no copy of it for this rare case.
    __asm__ volatile("" ::: "memory");
    return same_vertex(c, v);
}

// Whether no coordinate of a vertex v is NaN. A recent slot keeps a vertex with a NaN
// coordinate, which is the same as no vertex, under key 0, so that no vertex's bits match it
// either.
static inline bool ordered(const U32x4& v) {
#if defined(__SSE2__)
    const __m128 f = _mm_castsi128_ps(__m128i(v));
    return (_mm_movemask_ps(_mm_cmpunord_ps(f, f)) & 0xE) == 0;
#else
    const U32x4 same = as_floats(v) == as_floats(v);
    return same[1] & same[2] & same[3];
#endif
}

// Corner k of a record as lanes key, x, y, z: the word before its position (inside the record)
// is read with it and replaced by the key.
static_assert(offsetof(FramegenPrimRecord, pos) >= 4, "a word precedes the positions");
static inline U32x4 corner_lanes(const FramegenPrimRecord& r, int k) {
    U32x4 v;
    std::memcpy(&v, reinterpret_cast<const char*>(r.pos + 3 * k) - 4, 16);
    v[0] = r.vkey[k];
    return v;
}

// Asks for the cache line at p + ahead bytes (an address past the end of an array is never read).
static inline void fetch_ahead(const void* p, size_t ahead, int for_write = 0) {
    const void* at = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + ahead);
    if (for_write)
        __builtin_prefetch(at, 1);
    else
        __builtin_prefetch(at, 0);
}

// Records are read this far ahead of their turn: the walk does little per corner, and its
// loads of the next records would otherwise wait on the memory they stream from. 48 records
// (5 KB) ahead: the lists are read from main memory, which answers a walk of a few hundred
// microseconds late when other cores stream too; 16 left a third of the walk waiting on it.
constexpr size_t kRecordsAhead = 48 * sizeof(FramegenPrimRecord);

// Keyed vertices of every record with the view key, in record order, into out; returns their
// number, or kNone when out could not grow (a scan then still walks the whole list). Triangles
// of a mesh share corners: an exact repeat of a recently seen vertex (same key and position) is
// dropped at once, which leaves the sort far less to do. The deduplication after the sort would
// drop it anyway; the first occurrence is always kept.
// Tagged vertices are collected with corner (other kinds without): corner[3i + k] is the entry
// corner k of record i added or repeated (kNone outside the view or without a key). With scan
// given, the same walk finds the list's views (see ViewScan) and stops at a fifth; the scan then
// starts empty and the view key is that of the list's first keyed record, the first view found,
// so the walk counts the keyed records of the view it collects as it meets them and looks up the
// others' views.
template <typename V>
static uint32_t collect_corners(const FramegenPrimList* list, uint32_t view_key, VertexStore<V>& store, uint32_t* corner,
                         ViewScan* scan) {
    constexpr bool tagged = std::is_same_v<V, TaggedVertex>;
    // The recent vertices as key, x, y, z lanes, written and read whole: a repeat is mostly
    // of a vertex stored a few corners before, still on its way to the cache.
    U32x4 seen[4096];
    uint32_t seen_entry[4096];  // read and written for tagged vertices alone
    // An empty slot: key 0, which no vertex has, and NaN coordinates (a quiet NaN's bits).
    constexpr uint32_t kNaN = 0x7FC00000u;
    for (U32x4& c : seen) c = U32x4{0, kNaN, kNaN, kNaN};
    if constexpr (tagged) std::memset(seen_entry, 0, sizeof seen_entry);
    uint32_t n = 0;
    V* out = store.v;
    size_t room = store.cap;
    // In locals: the stores of the vertices and corners could otherwise be the list or the
    // views found so far, read again each record.
    const FramegenPrimRecord* const records = list->records;
    const uint32_t count = list->count;
    ViewScan found{};
    if (scan) found.keys[0] = view_key, found.views = 1;
    // The keyed records of the view among the first `visited`: all of the view's but those
    // without a key, which are counted where a first keyless corner is met (rare), as the
    // records of other views are where their key is compared.
    uint32_t others = 0, flat = 0;
    // The scan as it stands after `visited` records.
    auto scanned = [&](uint32_t visited) {
        found.records[0] += visited - others - flat;
        return found;
    };
    // Record i: 0 to go on, 1 at a fifth view (the walk stops), 2 when the vertices' storage
    // could not grow (the scan then has been finished). A record adds three vertices at most:
    // while the room holds three per record left to a stretch of records, they are walked
    // without asking for more (unchecked); the others ask as they come, as a record of the
    // view needs it.
    auto visit = [&](uint32_t i, auto checked) -> int {
        const FramegenPrimRecord& r = records[i];
        fetch_ahead(&r, kRecordsAhead);
        fetch_ahead(&r, kRecordsAhead + 64);
        uint32_t* const at = tagged ? corner + 3 * size_t(i) : nullptr;  // the record's corners
        if (r.view_key != view_key) {
            if (scan) {
                others++;
                if (framegen_prim_keyed(r) && !scan_view(found, r.view_key)) return 1;
            }
            if constexpr (tagged) at[0] = at[1] = at[2] = kNone;
            return 0;
        }
        // The three corners are written before they are counted, so room for three more.
        if (decltype(checked)::value && size_t(n) + 3 > room) {
            if (!store_room(store, n, size_t(n) + 3, count)) {
                if (!scan) return 2;
                // The walk goes on finding the views.
                scanned(i + 1);
                for (uint32_t j = i + 1; j < count; j++)
                    if (framegen_prim_keyed(records[j]) && !scan_view(found, records[j].view_key)) break;
                *scan = found;
                return 2;
            }
            out = store.v;
            room = store.cap;
        }
#pragma GCC unroll 3
        for (int k = 0; k < 3; k++) {
            if (!r.vkey[k]) [[unlikely]] {
                if (scan && k == 0 && !(r.vkey[1] | r.vkey[2])) flat++;
                if constexpr (tagged) at[k] = kNone;
                continue;
            }
            const U32x4 v = corner_lanes(r, k);
            // The key's two slots 2s and 2s + 1 (s the top 11 bits of its hash) as 8s, which
            // reaches both arrays by a scaled index: the newer vertex first. A vertex meets some
            // of its repeats a row of the mesh later, and as the keys are hashes one slot a key
            // would lose a sixth of a row's vertices by then. 2048 pairs of slots (80 KB with the
            // entries, in the second-level cache) keep nearly all of a row of a few hundred
            // vertices: every vertex let go is collected again, and the sort, the pairing and
            // the placement then have its copies to go through.
            const size_t h4 = (r.vkey[k] * 2654435761u) >> 18 & 0x3FF8u;
            U32x4* const slot = reinterpret_cast<U32x4*>(reinterpret_cast<char*>(seen) + 4 * h4);
            // A repeat takes the entry of the vertex it repeats and writes nothing else (most
            // corners of a mesh are repeats, mostly of the newer slot: that path runs straight
            // on, and the others are laid out of its way).
            // Coordinates compare as numbers (NaN equal to nothing), so a vertex kept in a
            // slot matches whatever its repeats' zeros' signs.
            if (repeats(slot[0], v)) [[likely]] {
                if constexpr (tagged) at[k] = seen_entry[h4 / 4];
                continue;
            }
            // The older slot's key alone first: a vertex the newer slot misses is mostly new, and
            // its key then is in neither slot.
            uint32_t older_key;
            std::memcpy(&older_key, slot + 1, 4);
            if (older_key == r.vkey[k] && repeats(slot[1], v)) {
                if constexpr (tagged) at[k] = seen_entry[h4 / 4 + 1];
                continue;
            }
            // The newer slot is read again here (as if memory had changed), so that the compare
            // above reads it from memory and no copy of it is kept for the rarer new vertex.
            __asm__ volatile("" ::: "memory");
            slot[1] = slot[0];
            slot[0] = v;
            if (!ordered(v)) [[unlikely]] std::memset(slot, 0, 4);  // as no vertex: key 0
            if constexpr (tagged) {
                seen_entry[h4 / 4 + 1] = seen_entry[h4 / 4];
                __asm__("" ::: "memory");  // two moves (made one vector, they took six instructions)
                seen_entry[h4 / 4] = n;
            }
            // Within the room made or known.
            static_assert(offsetof(V, key) == 0 && offsetof(V, x) == 4 && offsetof(V, z) == 12);
            std::memcpy(&out[n], &v, 16);  // key, x, y, z lead every kind of vertex
            if constexpr (tagged) {
                out[n].proj = r.proj[k];
                out[n].tag = n;
                at[k] = n;
            } else if constexpr (!std::is_same_v<V, SourceVertex>) {
                out[n].proj = r.proj[k];
            }
            n++;
        }
        return 0;
    };
    int stopped = 0;
    for (uint32_t i = 0; i < count && !stopped;) {
        const size_t unchecked = (room - n) / 3;  // n never passes the room
        if (unchecked == 0) {
            stopped = visit(i++, std::true_type{});
            continue;
        }
        const uint32_t end = uint32_t(std::min(size_t(count), size_t(i) + unchecked));
        while (i < end && !stopped) stopped = visit(i++, std::false_type{});
    }
    if (stopped == 2) return kNone;
    if (scan) *scan = scanned(count);
    return n;
}

// Sorts the n collected vertices by the vertex order and drops every one equal to its
// predecessor; returns the number kept. For tagged vertices unique_of[entry] becomes the index
// of the entry's vertex among those kept. The sort: by key with the radix sort, then each key's
// run by coordinates; small lists and a failed scratch allocation use the heap sort. With
// z_range given, it becomes the least and the greatest depth of the vertices kept, taken in
// their order as median_depth takes them.
template <typename V>
static uint32_t sort_unique(V* out, uint32_t n, uint32_t* unique_of, float* z_range = nullptr) {
    V* tmp = n > 64 ? static_cast<V*>(framegen_alloc(size_t(n) * sizeof(V))) : nullptr;
    uint32_t kept = 0;
    float lo = 0.0f, hi = 0.0f;
    auto keep = [&](const V& v, bool same) {
        if constexpr (std::is_same_v<V, TaggedVertex>) unique_of[v.tag] = same ? kept - 1 : kept;
        if (same) return;
        if (z_range) {
            lo = kept ? std::min(lo, v.z) : v.z;
            hi = kept ? std::max(hi, v.z) : v.z;
        }
        out[kept++] = v;  // never ahead of the vertex read, where sorted is out
    };
    if (tmp) {
        // Each key's run sorted and deduplicated as it is met. A vertex alone with its key is
        // kept: the one kept before it has another key.
        V* sorted = radix_by_key(out, tmp, n);
        for (uint32_t i = 0; i < n;) {
            if (i + 1 == n || sorted[i + 1].key != sorted[i].key) {
                keep(sorted[i], false);
                i++;
                continue;
            }
            uint32_t end = i + 2;
            while (end < n && sorted[end].key == sorted[i].key) end++;
            sort_run(sorted + i, end - i);
            keep(sorted[i], false);
            for (uint32_t k = i + 1; k < end; k++) keep(sorted[k], compare_vertices(out[kept - 1], sorted[k]) == 0);
            i = end;
        }
    } else {
        if (n >= 2) heap_sort(out, n);
        for (uint32_t i = 0; i < n; i++) keep(out[i], kept && compare_vertices(out[kept - 1], out[i]) == 0);
    }
    framegen_release(tmp);
    if (z_range) z_range[0] = lo, z_range[1] = hi;
    return kept;
}

// Pairs of one view: source and target positions as recorded, by coordinate (x, y, z arrays
// of cap entries each, read by the fits, the residual tests and the placement), the squared
// inlier threshold, and the target's index among its sorted vertices. Kept in single precision:
// the residual tests widen each coordinate exactly, and the scratch the solve touches is half
// as large. The pairs are numbered in the order they were found (the sampling draws these
// numbers); once the outliers of a good motion are moved to the front (order_outliers_first),
// at[] gives each pair's slot in the arrays and pair[] each slot's pair.
struct Pairs {
    float* a;    // source x, y, z arrays
    float* b;    // target x, y, z arrays
    double* h2;  // squared residual threshold
    uint32_t* bidx;
    uint8_t* inlier;  // by slot
    uint32_t* idx;    // slots of the inliers in pair order, for refits; then, once the view is
                      // accepted, the tag of each target vertex (see tag_paired_vertices)
    uint32_t* at;     // slot of each pair (then pair of each slot, cap further on), or none
    uint32_t n, cap;
    // Over the pairs as they are added (see float_screen): the largest sum of a pair's
    // coordinate magnitudes and the range of the squared thresholds.
    double s_max, h2_min, h2_max;
};

// No pairs yet.
static void pairs_start(Pairs& p) {
    p.n = 0;
    p.s_max = 0.0, p.h2_min = 1e300, p.h2_max = 0.0;
}

static uint32_t slot_of(const Pairs& p, uint32_t pair) { return p.at ? p.at[pair] : pair; }

// Everything the solve allocates, released in one place on every path.
struct Scratch {
    VertexStore<SourceVertex> va;
    VertexStore<TaggedVertex> vb;  // the target's vertices
    uint32_t* corner;              // per target corner: its collected entry (see collect_corners)
    uint32_t* unique_of;           // per collected entry: its distinct vertex, numbered in order
    uint32_t unique_cap;
    float z_range[2];              // least and greatest depth of the target's vertices
    const float* depths;           // their depths in order, or none (then read from vb)
    const uint32_t* order;         // the entry in vb of each of them in order, or none (vb is
                                   // then sorted and deduplicated itself)
    void* sorted;                  // the storage of depths and order
    Pairs pairs;
    int first_view;        // 1: vb holds the first view's vertices already (first_count of them,
    uint32_t first_count;  // from first_entries entries); -1: their storage could not be had
    uint32_t first_entries;
    uint32_t first_source;  // the source's vertices collected for the first view (in va), or kNone
};

template <typename T>
static bool grab(T*& p, size_t n) {
    if (!p) p = static_cast<T*>(framegen_alloc(n * sizeof(T)));
    return p != nullptr;
}

static float distance3(const float* a, const float* b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Storage the caller has to spare, or none: floats of it are free to be written.
struct Spare {
    float* floats;
    size_t count;
};

// Whether the fits take the AVX2 forms (the refits' sums, the samples' rotations, the outlier
// ranges); asked of the CPU once (see framegen_solve_wide_fit).
extern bool fit_lanes;

// The pairs as the residual tests read them: coordinates by array (a's x, y, z, then b's, each
// stride apart) and the squared thresholds.
struct PairData {
    const float* a;
    const float* b;
    const double* h2;
    uint32_t n, stride;
};

static PairData pair_data(const Pairs& p) { return PairData{p.a, p.b, p.h2, p.n, p.cap}; }

// What a single-precision first look at the residuals needs to know of a view's pairs: the
// largest sum of a pair's coordinate magnitudes and the range of the squared thresholds.
// usable is false when these fall outside the ranges the error bounds of count_inliers assume
// (or any is NaN); the counts are then made in double precision alone.
struct FloatScreen {
    double s_max;
    double h2_min;
    bool usable;
};

static FloatScreen float_screen(const Pairs& p) {
    const bool usable = p.n > 0 && p.s_max < 1e15 && p.h2_min >= 1e-20 && p.h2_max <= 1e30;
    return FloatScreen{p.s_max, p.h2_min, usable};
}

// What the outliers of the motion the pairs were ordered by (the reference) tell of any other
// motion's count. A motion that turns no outlier of the reference into an inlier fits at most
// the reference's inliers, so it cannot beat a best count at least theirs, and its count is of
// no use. It turns none when, for every outlier, the residual cannot shrink by as much as the
// outlier's slack: the residual under the reference less the threshold (both as distances). The
// residual of a pair changes by at most |dR| |a| + |dt| between two motions (dR the difference of
// their rotation matrices, its Frobenius norm bounding the turn of any a; dt that of their
// translations), so the smallest slack against the largest |a| decides for all outliers at once.
// The margin is far wider than the roundings of either motion's residuals, of the slacks and
// of the thresholds (all within 2^-49 of the magnitudes it scales with), so the double-precision
// count of such a motion would find no outlier of the reference inside its threshold.
struct OutlierBound {
    double r[9], t[3];   // the reference motion
    double slack;        // the smallest slack of its outliers
    double reach;        // the largest |a| of its outliers
    double scale;        // the magnitudes the margin scales with (see no_gain_possible)
    double s_max;        // at least the largest sum of an outlier's coordinate magnitudes
    bool usable;         // false: an outlier is at its threshold, or a value is not finite
};

// The target's distinct vertices and the pairing (framegen_solve_pairing.cpp).
uint32_t target_unique(Scratch& sc, uint32_t n);
uint32_t target_vertices(const FramegenPrimList* b, uint32_t view_key, Scratch& sc);
void pairs_release(Pairs& p);
void scratch_release(Scratch& s);
bool pair_by_table(const SourceVertex* va, uint32_t na, const TaggedVertex* vb, const uint32_t* order, uint32_t nb,
                   float tolerance, Pairs& pairs);
template <typename VA, typename VB>
void pair_vertices(const VA* va, uint32_t na, const VB* vb, const uint32_t* order, uint32_t nb, float tolerance,
                   Pairs& pairs);

// The residual tests and the outliers (framegen_solve_outliers.cpp).
uint32_t count_inliers(const PairData& p, const FramegenRigid& m, uint32_t best, uint8_t* flags,
                       bool* changed = nullptr, const FloatScreen* screen = nullptr, bool* deep = nullptr);
uint32_t classify(Pairs& p, const FramegenRigid& m, const FloatScreen* screen, bool* changed = nullptr,
                  bool marked = false);
bool order_outliers_first(Pairs& p, const FramegenRigid& m, const FloatScreen* screen, bool marked, bool* deep);
OutlierBound outlier_bound(const Pairs& p, const FramegenRigid& m, const FloatScreen& screen, uint32_t count);
bool no_gain_possible(const OutlierBound& ob, const FramegenRigid& m);
bool keeps_marks(const OutlierBound& ob, const FloatScreen& screen, const FramegenRigid& m);

// The sampled fit and its refits (framegen_solve_fit.cpp).
const char* fit_view(Pairs& p, const FramegenSolverParams& prm, FramegenRigid* motion, uint32_t* inliers,
                     Spare spare);

// Placement (framegen_solve_place.cpp).
void tag_paired_vertices(const Pairs& p, const FramegenSolverParams& prm, uint32_t nb);
void place_view(const FramegenPrimList* b, int view, const Pairs& p, const uint32_t* corner,
                const uint32_t* unique_of, FramegenVertexPlacement* out);
void reset_placements(FramegenVertexPlacement* out, uint32_t n);
void complete_triangles(const FramegenPrimList* b, FramegenVertexPlacement* out, FramegenSolveState* state);
void place_single_view(const FramegenPrimList* b, const FramegenSolverParams& prm, bool accepted, Scratch& sc,
                       FramegenVertexPlacement* out, FramegenSolveState* state);

}  // namespace framegen_solve_detail

#pragma GCC diagnostic pop
