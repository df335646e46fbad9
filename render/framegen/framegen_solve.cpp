// Frame generation camera solve: vertex pairing by key, a deterministic random-sample fit of the
// rigid camera motion per view, refinement on the inliers, acceptance checks and placement.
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

namespace {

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
int compare_vertices(const V& a, const V& b) {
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
void heap_sift(V* v, uint32_t root, uint32_t n, Order order = {}) {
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
void heap_sort(V* v, uint32_t n, Order order = {}) {
    for (uint32_t i = n / 2; i-- > 0;) heap_sift(v, i, n, order);
    for (uint32_t end = n; end-- > 1;) {
        std::swap(v[0], v[end]);
        heap_sift(v, 0, end, order);
    }
}

// Counts the digits of the keys for each of P passes: digit d of a key is its bits from
// shift + d * width on, width of them.
template <int P, typename V>
void count_digits(const V* v, uint32_t n, int shift, int width, uint32_t (&offs)[3][2048]) {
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
V* radix_passes(V* v, V* tmp, uint32_t n, int low, int width, int passes, uint32_t (&offs)[3][2048]) {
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
V* radix_by_key(V* v, V* tmp, uint32_t n) {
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
inline bool whole_digits(uint32_t differ) { return (differ & 1) && (differ >> 31); }

inline void count_high_digits(uint32_t key, uint32_t (&offs)[3][2048]) {
    offs[0][key >> 10 & 2047]++;
    offs[1][key >> 21]++;
}

// Stable insertion sort of v by key, for items sorted by their keys' top bits already; false
// when it would move more than n items, with v then in an order that a stable sort by key
// takes to the same result (items of one key are never moved past each other).
template <typename V>
bool settle_low_bits(V* v, uint32_t n) {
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
void sort_run(V* v, uint32_t len, Order order = {}) {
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
void sort_runs(V* v, uint32_t n) {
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
inline bool scan_view(ViewScan& scan, uint32_t view_key) {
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
bool store_room(VertexStore<V>& s, uint32_t used, size_t need, uint32_t records) {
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

inline F32x4 as_floats(const U32x4& v) {
    F32x4 f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

// Whether a recent vertex c and a vertex v, held as key, x, y, z lanes, are the same: equal
// keys and coordinates equal as numbers (NaN equal to nothing). c may be an empty slot: key 0
// (no vertex has it) and NaN coordinates.
inline bool same_vertex(const U32x4& c, const U32x4& v) {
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
inline int same_lanes(const U32x4& c, const U32x4& v) {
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
inline bool repeats(const U32x4& c, const U32x4& v) {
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
inline bool ordered(const U32x4& v) {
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
inline U32x4 corner_lanes(const FramegenPrimRecord& r, int k) {
    U32x4 v;
    std::memcpy(&v, reinterpret_cast<const char*>(r.pos + 3 * k) - 4, 16);
    v[0] = r.vkey[k];
    return v;
}

// Asks for the cache line at p + ahead bytes (an address past the end of an array is never read).
inline void fetch_ahead(const void* p, size_t ahead, int for_write = 0) {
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
uint32_t collect_corners(const FramegenPrimList* list, uint32_t view_key, VertexStore<V>& store, uint32_t* corner,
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
uint32_t sort_unique(V* out, uint32_t n, uint32_t* unique_of, float* z_range = nullptr) {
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
void pairs_start(Pairs& p) {
    p.n = 0;
    p.s_max = 0.0, p.h2_min = 1e300, p.h2_max = 0.0;
}

uint32_t slot_of(const Pairs& p, uint32_t pair) { return p.at ? p.at[pair] : pair; }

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
bool grab(T*& p, size_t n) {
    if (!p) p = static_cast<T*>(framegen_alloc(n * sizeof(T)));
    return p != nullptr;
}

// Vertices read in the order of their keys are asked for this many entries ahead.
constexpr uint32_t kVertexAhead = 16;

// Sorts the n entries collected from the target into its distinct vertices (see sort_unique);
// kNone when the entries' vertex numbers have no storage. Rather than moving the 24-byte
// vertices through the radix sort's passes, it sorts their keys with their entries, and the
// vertices stay where they were collected: sc.order lists the entry of each vertex kept, in
// order. Each key's run of entries is sorted by the coordinates of their vertices and
// deduplicated as sort_unique does with the vertices, so the vertices kept, their order, their
// depth range and the entries' vertex numbers are the same. No vertex is copied (the pairing
// reads each kept one once, through its entry), which leaves the solve a copy of the vertices
// less to write and read back.
uint32_t target_unique(Scratch& sc, uint32_t n) {
    if (n > sc.unique_cap) {
        framegen_release(sc.unique_of);
        sc.unique_of = static_cast<uint32_t*>(framegen_alloc(size_t(n) * sizeof(uint32_t)));
        sc.unique_cap = sc.unique_of ? n : 0;
        if (!sc.unique_of) return kNone;
    }
    framegen_release(sc.sorted);
    sc.sorted = n > 64 ? framegen_alloc(2 * size_t(n) * sizeof(KeyEntry)) : nullptr;
    sc.depths = nullptr;
    sc.order = nullptr;
    if (!sc.sorted) return sort_unique(sc.vb.v, n, sc.unique_of, sc.z_range);
    const TaggedVertex* v = sc.vb.v;
    auto* items = static_cast<KeyEntry*>(sc.sorted);
    uint32_t offs[3][2048];
    std::memset(offs, 0, sizeof offs);
    uint32_t differ = 0;
    const uint32_t first = v[0].key;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t key = v[i].key;
        items[i] = KeyEntry{key, i};
        differ |= key ^ first;
        count_high_digits(key, offs);
    }
    const KeyEntry* sorted;
    if (whole_digits(differ)) {
        KeyEntry* high = radix_passes(items, items + n, n, 10, 11, 2, offs);
        sorted = settle_low_bits(high, n) ? high : radix_by_key(high, high == items ? items + n : items, n);
    } else {
        sorted = radix_by_key(items, items + n, n);
    }
    uint32_t* unique_of = sc.unique_of;
    // The depths and the entries of the vertices kept in the half of the items the sort left
    // free (n of each at most).
    float* depths = reinterpret_cast<float*>(sorted == items ? items + n : items);
    uint32_t* order = reinterpret_cast<uint32_t*>(depths + n);
    static_assert(sizeof(KeyEntry) == sizeof(float) + sizeof(uint32_t));
    uint32_t kept = 0;
    float lo = 0.0f, hi = 0.0f;
    // The vertex of entry e (order[at] at at >= kept) is kept, or counted as the one kept
    // before it when the same.
    auto keep = [&](uint32_t at, uint32_t e, bool same) {
        unique_of[e] = same ? kept - 1 : kept;
        if (same) return;
        const float z = v[e].z;
        lo = kept ? std::min(lo, z) : z;
        hi = kept ? std::max(hi, z) : z;
        depths[kept] = z;
        if (at != kept) order[kept] = e;
        kept++;
    };
    for (uint32_t i = 0; i < n;) {
        // The vertices are read in the order of their keys, which is no order in memory.
        if (i + kVertexAhead < n) __builtin_prefetch(&v[sorted[i + kVertexAhead].entry]);
        const uint32_t key = sorted[i].key;
        if (i + 1 == n || sorted[i + 1].key != key) {
            // Alone with its key: kept, as the one kept before it has another key.
            order[kept] = sorted[i].entry;
            keep(kept, sorted[i].entry, false);
            i++;
            continue;
        }
        uint32_t end = i;
        for (; end < n && sorted[end].key == key; end++) order[kept + end - i] = sorted[end].entry;
        const uint32_t len = end - i, at = kept;
        sort_run(order + at, len, ByEntry<TaggedVertex>{v});
        keep(at, order[at], false);
        for (uint32_t k = 1; k < len; k++) {
            const uint32_t e = order[at + k];
            keep(at + k, e, compare_vertices(v[order[kept - 1]], v[e]) == 0);
        }
        i = end;
    }
    sc.z_range[0] = lo, sc.z_range[1] = hi;
    sc.depths = depths;
    sc.order = order;
    return kept;
}

// Keyed vertices of the view in the target list with their corners' entries, sorted, exact
// duplicates dropped; kNone when their storage cannot be had.
uint32_t target_vertices(const FramegenPrimList* b, uint32_t view_key, Scratch& sc) {
    if (!grab(sc.corner, size_t(b->count) * 3)) return kNone;
    const uint32_t n = collect_corners(b, view_key, sc.vb, sc.corner, nullptr);
    return n == kNone ? kNone : target_unique(sc, n);
}

void pairs_release(Pairs& p) {
    framegen_release(p.a);
    framegen_release(p.b);
    framegen_release(p.h2);
    framegen_release(p.bidx);
    framegen_release(p.inlier);
    framegen_release(p.idx);
    framegen_release(p.at);
    std::memset(&p, 0, sizeof p);
}

void scratch_release(Scratch& s) {
    framegen_release(s.va.v);
    framegen_release(s.vb.v);
    framegen_release(s.corner);
    framegen_release(s.unique_of);
    framegen_release(s.sorted);
    pairs_release(s.pairs);
    s.va = VertexStore<SourceVertex>{nullptr, 0, true};
    s.vb = VertexStore<TaggedVertex>{nullptr, 0, true};
    s.corner = nullptr;
    s.unique_of = nullptr;
    s.unique_cap = 0;
    s.sorted = nullptr;
    s.order = nullptr;
    s.depths = nullptr;
}


// Over outliers: the smallest of |r| - h, the largest |a|^2, |b|^2 and h^2, and whether any sum
// of these squares is not below 1e300 (a value not finite); see outlier_bound.
struct OutlierRanges {
    double slack, reach2, b2_max, h2_max;
    bool unfit;
};

// The ranges over slots from..end - 1 of the arrays (a's x, y, z, then b's, stride apart, and
// the squared thresholds) for the motion r, t, one outlier at a time; folded into o.
void outlier_ranges_plain(const float* a, const float* b, const double* h2, size_t stride, const double (&r)[9],
                          const double (&t)[3], uint32_t from, uint32_t end, OutlierRanges& o) {
    for (uint32_t i = from; i < end; i++) {
        const double x = a[i], y = a[stride + i], z = a[2 * stride + i], h = h2[i];
        const double u = b[i], v = b[stride + i], w = b[2 * stride + i];
        const double rx = r[0] * x + r[1] * y + r[2] * z + t[0] - u;
        const double ry = r[3] * x + r[4] * y + r[5] * z + t[1] - v;
        const double rz = r[6] * x + r[7] * y + r[8] * z + t[2] - w;
        const double d2 = rx * rx + ry * ry + rz * rz, a2 = x * x + y * y + z * z, b2 = u * u + v * v + w * w;
        const double d = std::sqrt(d2) - std::sqrt(h);
        o.slack = d < o.slack ? d : o.slack;
        o.reach2 = a2 > o.reach2 ? a2 : o.reach2;
        o.b2_max = b2 > o.b2_max ? b2 : o.b2_max;
        o.h2_max = h > o.h2_max ? h : o.h2_max;
        o.unfit |= !(d2 + a2 + b2 + h < 1e300);
    }
}

// Points whose coordinate k of point i is at p[i * step + k * stride]: x, y, z triples (step 3,
// stride 1) or separate x, y, z arrays (step 1, stride apart).
struct FitPoints {
    const float* source;
    const float* target;
    size_t step, stride;
};

// The centroids of the indexed points (ca, cb) and the sums s[r][c] of the products of their
// centred coordinates, each sum taken point by point in index order.
[[gnu::always_inline]] inline void centred_sums_scalar(const FitPoints& pts, const uint32_t* indices, uint32_t n,
                                                       double ca[3], double cb[3], double s[3][3]) {
    const size_t step = pts.step, stride = pts.stride;
    for (int k = 0; k < 3; k++) ca[k] = cb[k] = 0.0;
    for (uint32_t i = 0; i < n; i++) {
        const float* a = pts.source + step * indices[i];
        const float* b = pts.target + step * indices[i];
        for (int k = 0; k < 3; k++) {
            ca[k] += double(a[k * stride]);
            cb[k] += double(b[k * stride]);
        }
    }
    for (int k = 0; k < 3; k++) {
        ca[k] /= double(n);
        cb[k] /= double(n);
    }
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) s[r][c] = 0.0;
    for (uint32_t i = 0; i < n; i++) {
        const float* a = pts.source + step * indices[i];
        const float* b = pts.target + step * indices[i];
        const double ac[3] = {double(a[0]) - ca[0], double(a[stride]) - ca[1], double(a[2 * stride]) - ca[2]};
        const double bc[3] = {double(b[0]) - cb[0], double(b[stride]) - cb[1], double(b[2 * stride]) - cb[2]};
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) s[r][c] += ac[r] * bc[c];
    }
}

#if defined(__SSE2__)
// The same sums with a point's x, y, z (and a spare lane, zero) in the lanes of one vector,
// compiled for AVX2 alone so that the rest keeps the build's instruction set: each lane adds,
// subtracts and multiplies as the scalar sums do (no fused products), in the same order, so the
// sums are the same. For the refits over many pairs, where the processor has AVX2.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace fit_avx2 {

inline __m128 point_floats(const float* p, size_t stride) {
    __m128 f = _mm_load_ss(p);
    f = _mm_insert_ps(f, _mm_load_ss(p + stride), 0x10);
    return _mm_insert_ps(f, _mm_load_ss(p + 2 * stride), 0x20);
}

inline __m256d point_lanes(const float* p, size_t stride) { return _mm256_cvtps_pd(point_floats(p, stride)); }

// One point's centred products added by diagonals (see centred_sums).
inline void add_diagonals(__m256d ac, __m256d bc, __m256d& s0, __m256d& s1, __m256d& s2) {
    s0 = _mm256_add_pd(s0, _mm256_mul_pd(ac, bc));
    s1 = _mm256_add_pd(s1, _mm256_mul_pd(ac, _mm256_permute4x64_pd(bc, 0xC9)));  // y, z, x
    s2 = _mm256_add_pd(s2, _mm256_mul_pd(ac, _mm256_permute4x64_pd(bc, 0xD2)));  // z, x, y
}

// The centroids and the sums by diagonals (see centred_sums) into the caller's arrays.
inline void store_sums(__m256d ma, __m256d mb, __m256d s0, __m256d s1, __m256d s2, double ca[3], double cb[3],
                       double s[3][3]) {
    alignas(32) double lanes[5][4];
    _mm256_store_pd(lanes[0], ma);
    _mm256_store_pd(lanes[1], mb);
    _mm256_store_pd(lanes[2], s0);
    _mm256_store_pd(lanes[3], s1);
    _mm256_store_pd(lanes[4], s2);
    for (int k = 0; k < 3; k++) {
        ca[k] = lanes[0][k], cb[k] = lanes[1][k];
        for (int d = 0; d < 3; d++) s[k][(k + d) % 3] = lanes[2 + d][k];
    }
}

void centred_sums(const FitPoints& pts, const uint32_t* indices, uint32_t n, double ca[3], double cb[3],
                  double s[3][3]) {
    const size_t step = pts.step, stride = pts.stride;
    const float* const source = pts.source;
    const float* const target = pts.target;
    __m256d sa = _mm256_setzero_pd(), sb = _mm256_setzero_pd();
    for (uint32_t i = 0; i < n; i++) {
        sa = _mm256_add_pd(sa, point_lanes(source + step * indices[i], stride));
        sb = _mm256_add_pd(sb, point_lanes(target + step * indices[i], stride));
    }
    const __m256d count = _mm256_set1_pd(double(n));
    const __m256d ma = _mm256_div_pd(sa, count), mb = _mm256_div_pd(sb, count);
    // The nine products by diagonals: lane r of sum d takes a's r times b's (r + d) mod 3, so
    // that b's lanes are turned twice a point and a's not at all.
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0;
    for (uint32_t i = 0; i < n; i++) {
        const __m256d ac = _mm256_sub_pd(point_lanes(source + step * indices[i], stride), ma);
        const __m256d bc = _mm256_sub_pd(point_lanes(target + step * indices[i], stride), mb);
        add_diagonals(ac, bc, s0, s1, s2);
    }
    store_sums(ma, mb, s0, s1, s2, ca, cb, s);
}

// The same sums, the first pass copying each point's six coordinates to staged (6 n + 2
// floats: a's x, y, z, then b's) in index order, from which the second pass reads them in a
// row, instead of gathering them again from six arrays through the indices. The second pass
// reads four floats from a point's a and from its b, the fourth lane another point's or the
// zero the last store left past the end; that lane's sums are not used.
void centred_sums_staged(const FitPoints& pts, const uint32_t* indices, uint32_t n, double ca[3], double cb[3],
                         double s[3][3], float* staged) {
    const size_t step = pts.step, stride = pts.stride;
    const float* const source = pts.source;
    const float* const target = pts.target;
    __m256d sa = _mm256_setzero_pd(), sb = _mm256_setzero_pd();
    for (uint32_t i = 0; i < n; i++) {
        const __m128 a = point_floats(source + step * indices[i], stride);
        const __m128 b = point_floats(target + step * indices[i], stride);
        _mm_storeu_ps(staged + 6 * size_t(i), a);
        _mm_storeu_ps(staged + 6 * size_t(i) + 3, b);
        sa = _mm256_add_pd(sa, _mm256_cvtps_pd(a));
        sb = _mm256_add_pd(sb, _mm256_cvtps_pd(b));
    }
    const __m256d count = _mm256_set1_pd(double(n));
    const __m256d ma = _mm256_div_pd(sa, count), mb = _mm256_div_pd(sb, count);
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0;
    for (uint32_t i = 0; i < n; i++) {
        const __m256d ac = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(staged + 6 * size_t(i))), ma);
        const __m256d bc = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(staged + 6 * size_t(i) + 3)), mb);
        add_diagonals(ac, bc, s0, s1, s2);
    }
    store_sums(ma, mb, s0, s1, s2, ca, cb, s);
}

inline __m256d four_lanes(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }

// One coordinate of four residuals: r[0] x + r[1] y + r[2] z + t - w, in that order.
inline __m256d residual_row(const __m256d* r, __m256d t, __m256d x, __m256d y, __m256d z, __m256d w) {
    __m256d e = _mm256_add_pd(_mm256_mul_pd(r[0], x), _mm256_mul_pd(r[1], y));
    e = _mm256_add_pd(e, _mm256_mul_pd(r[2], z));
    return _mm256_sub_pd(_mm256_add_pd(e, t), w);
}

inline __m256d squares(__m256d x, __m256d y, __m256d z) {
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)), _mm256_mul_pd(z, z));
}

// The ranges of outlier_bound over slots from..end - 1 of the arrays (a's x, y, z, then b's,
// stride apart, and the squared thresholds), four slots at a time, each lane with the same
// operations as one outlier alone; folded into o. Their smallest and largest values do not
// depend on the order they are taken in while none is NaN (and a NaN makes o unfit).
void outlier_ranges(const float* a, const float* b, const double* h2, size_t stride, const double (&r)[9],
                    const double (&t)[3], uint32_t from, uint32_t end, OutlierRanges& o) {
    __m256d rr[9], tt[3];
    for (int k = 0; k < 9; k++) rr[k] = _mm256_set1_pd(r[k]);
    for (int k = 0; k < 3; k++) tt[k] = _mm256_set1_pd(t[k]);
    __m256d slack = _mm256_set1_pd(o.slack), reach2 = _mm256_set1_pd(o.reach2);
    __m256d b2_max = _mm256_set1_pd(o.b2_max), h2_max = _mm256_set1_pd(o.h2_max);
    __m256d unfit = _mm256_setzero_pd();
    const __m256d limit = _mm256_set1_pd(1e300);
    uint32_t i = from;
    for (; i + 4 <= end; i += 4) {
        const __m256d x = four_lanes(a + i), y = four_lanes(a + stride + i), z = four_lanes(a + 2 * stride + i);
        const __m256d u = four_lanes(b + i), v = four_lanes(b + stride + i), w = four_lanes(b + 2 * stride + i);
        const __m256d h = _mm256_loadu_pd(h2 + i);
        const __m256d d2 = squares(residual_row(rr + 0, tt[0], x, y, z, u), residual_row(rr + 3, tt[1], x, y, z, v),
                                   residual_row(rr + 6, tt[2], x, y, z, w));
        const __m256d a2 = squares(x, y, z), b2 = squares(u, v, w);
        const __m256d d = _mm256_sub_pd(_mm256_sqrt_pd(d2), _mm256_sqrt_pd(h));
        slack = _mm256_blendv_pd(slack, d, _mm256_cmp_pd(d, slack, _CMP_LT_OQ));
        reach2 = _mm256_blendv_pd(reach2, a2, _mm256_cmp_pd(a2, reach2, _CMP_GT_OQ));
        b2_max = _mm256_blendv_pd(b2_max, b2, _mm256_cmp_pd(b2, b2_max, _CMP_GT_OQ));
        h2_max = _mm256_blendv_pd(h2_max, h, _mm256_cmp_pd(h, h2_max, _CMP_GT_OQ));
        const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(d2, a2), b2), h);
        unfit = _mm256_or_pd(unfit, _mm256_cmp_pd(sum, limit, _CMP_NLT_UQ));
    }
    alignas(32) double l[5][4];
    _mm256_store_pd(l[0], slack);
    _mm256_store_pd(l[1], reach2);
    _mm256_store_pd(l[2], b2_max);
    _mm256_store_pd(l[3], h2_max);
    _mm256_store_pd(l[4], unfit);
    for (int k = 0; k < 4; k++) {
        o.slack = l[0][k] < o.slack ? l[0][k] : o.slack;
        o.reach2 = l[1][k] > o.reach2 ? l[1][k] : o.reach2;
        o.b2_max = l[2][k] > o.b2_max ? l[2][k] : o.b2_max;
        o.h2_max = l[3][k] > o.h2_max ? l[3][k] : o.h2_max;
        uint64_t bits;
        std::memcpy(&bits, &l[4][k], sizeof bits);
        o.unfit |= bits != 0;
    }
    outlier_ranges_plain(a, b, h2, stride, r, t, i, end, o);
}

// The lanes of now where go is set, those of old elsewhere.
inline __m256d keep(__m256d old, __m256d now, __m256d go) { return _mm256_blendv_pd(old, now, go); }

// The Jacobi rotations of 4 G matrices at once, matrix k in lane k % 4 of group k / 4's vector
// of each element (see jacobi): every lane does the scalar form's operations in its order, and a
// lane whose matrix has converged, or would skip the rotation, keeps its elements. The groups'
// chains of divisions and roots run side by side.
template <int G>
void jacobi_lanes(double (&a)[4 * G][4][4], double (&v)[4 * G][4][4], const bool (&use)[4 * G]) {
    __m256d m[G][4][4], e[G][4][4], live[G];
    for (int g = 0; g < G; g++) {
        const double(&x)[4][4][4] = *reinterpret_cast<const double(*)[4][4][4]>(&a[4 * g]);
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) {
                m[g][r][c] = _mm256_set_pd(x[3][r][c], x[2][r][c], x[1][r][c], x[0][r][c]);
                e[g][r][c] = _mm256_set1_pd(r == c ? 1.0 : 0.0);
            }
        const bool* u = use + 4 * g;
        live[g] = _mm256_castsi256_pd(_mm256_set_epi64x(u[3] ? -1 : 0, u[2] ? -1 : 0, u[1] ? -1 : 0, u[0] ? -1 : 0));
    }
    const __m256d one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0), zero = _mm256_setzero_pd();
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    for (int sweep = 0; sweep < 50; sweep++) {
        int any = 0;
        for (int g = 0; g < G; g++) {
            __m256d off = zero;
            for (int p = 0; p < 3; p++)
                for (int q = p + 1; q < 4; q++) off = _mm256_add_pd(off, _mm256_mul_pd(m[g][p][q], m[g][p][q]));
            live[g] = _mm256_and_pd(live[g], _mm256_cmp_pd(off, _mm256_set1_pd(1e-30), _CMP_NLT_UQ));
            any |= _mm256_movemask_pd(live[g]);
        }
        if (!any) break;
        for (int p = 0; p < 3; p++) {
            for (int q = p + 1; q < 4; q++) {
                for (int g = 0; g < G; g++) {
                    const __m256d apq = m[g][p][q];
                    const __m256d tiny = _mm256_set1_pd(1e-300);
                    const __m256d go =
                        _mm256_and_pd(live[g], _mm256_cmp_pd(_mm256_and_pd(apq, magnitude), tiny, _CMP_NLT_UQ));
                    if (_mm256_movemask_pd(go) == 0) continue;
                    const __m256d theta =
                        _mm256_div_pd(_mm256_sub_pd(m[g][q][q], m[g][p][p]), _mm256_mul_pd(two, apq));
                    const __m256d sign =
                        _mm256_blendv_pd(_mm256_set1_pd(-1.0), one, _mm256_cmp_pd(theta, zero, _CMP_GE_OQ));
                    const __m256d root = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(theta, theta), one));
                    const __m256d t = _mm256_div_pd(sign, _mm256_add_pd(_mm256_and_pd(theta, magnitude), root));
                    const __m256d c = _mm256_div_pd(one, _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(t, t), one)));
                    const __m256d sn = _mm256_mul_pd(t, c);
                    __m256d(&x)[4][4] = m[g];
                    for (int r = 0; r < 4; r++) {
                        if (r == p || r == q) continue;
                        const __m256d arp = x[r][p], arq = x[r][q];
                        const __m256d rp = _mm256_sub_pd(_mm256_mul_pd(c, arp), _mm256_mul_pd(sn, arq));
                        const __m256d rq = _mm256_add_pd(_mm256_mul_pd(sn, arp), _mm256_mul_pd(c, arq));
                        x[r][p] = keep(arp, rp, go), x[p][r] = keep(x[p][r], rp, go);
                        x[r][q] = keep(arq, rq, go), x[q][r] = keep(x[q][r], rq, go);
                    }
                    const __m256d shift = _mm256_mul_pd(t, apq);
                    x[p][p] = keep(x[p][p], _mm256_sub_pd(x[p][p], shift), go);
                    x[q][q] = keep(x[q][q], _mm256_add_pd(x[q][q], shift), go);
                    x[p][q] = keep(x[p][q], zero, go), x[q][p] = keep(x[q][p], zero, go);
                    for (int r = 0; r < 4; r++) {
                        const __m256d vrp = e[g][r][p], vrq = e[g][r][q];
                        e[g][r][p] = keep(vrp, _mm256_sub_pd(_mm256_mul_pd(c, vrp), _mm256_mul_pd(sn, vrq)), go);
                        e[g][r][q] = keep(vrq, _mm256_add_pd(_mm256_mul_pd(sn, vrp), _mm256_mul_pd(c, vrq)), go);
                    }
                }
            }
        }
    }
    for (int g = 0; g < G; g++)
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) {
                alignas(32) double lanes[2][4];
                _mm256_store_pd(lanes[0], m[g][r][c]);
                _mm256_store_pd(lanes[1], e[g][r][c]);
                for (int k = 0; k < 4; k++) a[4 * g + k][r][c] = lanes[0][k], v[4 * g + k][r][c] = lanes[1][k];
            }
}

}  // namespace fit_avx2
#pragma GCC pop_options

#endif
// Whether the fits take the AVX2 forms (the refits' sums, the samples' rotations, the outlier
// ranges); asked of the CPU once (see framegen_solve_wide_fit).
bool fit_lanes = framegen_avx2_at_hand();

// Storage the caller has to spare, or none: floats of it are free to be written.
struct Spare {
    float* floats;
    size_t count;
};

// The symmetric matrix of the centred sums s whose eigenvector of the largest eigenvalue is the
// fit's rotation as a quaternion.
void fit_matrix(const double (&s)[3][3], double (&a)[4][4]) {
    const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2];
    const double syx = s[1][0], syy = s[1][1], syz = s[1][2];
    const double szx = s[2][0], szy = s[2][1], szz = s[2][2];
    const double m[4][4] = {
        {sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
        {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
        {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
        {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz},
    };
    std::memcpy(a, m, sizeof m);
}

// Cyclic Jacobi on K matrices side by side (those of use[k] set): rotate away each off-diagonal
// element in row order until they vanish, the eigenvectors gathered in v. Each matrix takes the
// same steps it would alone; several at once let the chains of divisions and roots of one run
// while another's wait.
template <int K>
void jacobi(double (&a)[K][4][4], double (&v)[K][4][4], const bool (&use)[K]) {
    bool live[K];
    for (int k = 0; k < K; k++) {
        live[k] = use[k];
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) v[k][r][c] = r == c ? 1.0 : 0.0;
    }
    for (int sweep = 0; sweep < 50; sweep++) {
        bool any = false;
        for (int k = 0; k < K; k++) {
            if (!live[k]) continue;
            double off = 0.0;
            for (int p = 0; p < 3; p++)
                for (int q = p + 1; q < 4; q++) off += a[k][p][q] * a[k][p][q];
            live[k] = !(off < 1e-30);
            any |= live[k];
        }
        if (!any) break;
        for (int p = 0; p < 3; p++) {
            for (int q = p + 1; q < 4; q++) {
                for (int k = 0; k < K; k++) {
                    if (!live[k]) continue;
                    double (&m)[4][4] = a[k];
                    const double apq = m[p][q];
                    if (std::fabs(apq) < 1e-300) continue;
                    const double theta = (m[q][q] - m[p][p]) / (2.0 * apq);
                    const double t =
                        (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                    const double c = 1.0 / std::sqrt(t * t + 1.0);
                    const double sn = t * c;
                    for (int r = 0; r < 4; r++) {
                        if (r == p || r == q) continue;
                        const double arp = m[r][p], arq = m[r][q];
                        m[r][p] = m[p][r] = c * arp - sn * arq;
                        m[r][q] = m[q][r] = sn * arp + c * arq;
                    }
                    m[p][p] -= t * apq;
                    m[q][q] += t * apq;
                    m[p][q] = m[q][p] = 0.0;
                    for (int r = 0; r < 4; r++) {
                        const double vrp = v[k][r][p], vrq = v[k][r][q];
                        v[k][r][p] = c * vrp - sn * vrq;
                        v[k][r][q] = sn * vrp + c * vrq;
                    }
                }
            }
        }
    }
}

// The motion from the diagonalised matrix a, its eigenvectors v and the centroids; 0 when the
// rotation's eigenvector is no direction.
int fit_motion(const double (&a)[4][4], const double (&v)[4][4], const double ca[3], const double cb[3],
               FramegenRigid* out) {
    int best = 0;
    for (int k = 1; k < 4; k++)
        if (a[k][k] > a[best][best]) best = k;
    double q[4] = {v[0][best], v[1][best], v[2][best], v[3][best]};
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(norm > 0.0)) return 0;
    const double sign = q[0] < 0.0 ? -1.0 : 1.0;
    for (double& c : q) c = c / norm * sign;
    double r[9];
    framegen_quat_matrix(q, r);
    for (int k = 0; k < 4; k++) out->q[k] = q[k];
    for (int k = 0; k < 3; k++) out->t[k] = cb[k] - (r[3 * k] * ca[0] + r[3 * k + 1] * ca[1] + r[3 * k + 2] * ca[2]);
    return 1;
}

// The rigid fit over the indexed points; the sums are staged in spare where it holds them (the
// same sums either way). Storage the solve has touched already: a new allocation of the size
// would have the system clear its pages on every solve.
int fit_rigid(const float* source, const float* target, size_t step, size_t stride, const uint32_t* indices,
              uint32_t n, FramegenRigid* out, Spare spare = {nullptr, 0}) {
    if (n < 3) return 0;
    const FitPoints pts{source, target, step, stride};
    double ca[3], cb[3], s[3][3];
#if defined(__SSE2__)
    if (n > 32 && fit_lanes) {
        if (spare.floats && spare.count >= 6 * size_t(n) + 2)
            fit_avx2::centred_sums_staged(pts, indices, n, ca, cb, s, spare.floats);
        else
            fit_avx2::centred_sums(pts, indices, n, ca, cb, s);
    } else
#endif
        centred_sums_scalar(pts, indices, n, ca, cb, s);
    double a[1][4][4], v[1][4][4];
    fit_matrix(s, a[0]);
    jacobi(a, v, {true});
    return fit_motion(a[0], v[0], ca, cb, out);
}

// The fits of kSamples samples of three pairs each at once (those of use[k] set; see jacobi),
// each the same as fit_rigid's of its three alone; ok[k] tells whether fit k is a motion.
constexpr int kSamples = 8;  // as many as the lanes of two groups of fit_avx2::jacobi_lanes
void fit_samples(const float* source, const float* target, size_t stride, const uint32_t (&slots)[kSamples][3],
                 const bool (&use)[kSamples], FramegenRigid (&out)[kSamples], bool (&ok)[kSamples]) {
    double ca[kSamples][3], cb[kSamples][3], a[kSamples][4][4], v[kSamples][4][4];
    for (int k = 0; k < kSamples; k++) {
        if (!use[k]) {
            std::memset(a[k], 0, sizeof a[k]);  // a lane of its own, unused
            continue;
        }
        double s[3][3];
        centred_sums_scalar(FitPoints{source, target, 1, stride}, slots[k], 3, ca[k], cb[k], s);
        fit_matrix(s, a[k]);
    }
#if defined(__SSE2__)
    if (fit_lanes)
        fit_avx2::jacobi_lanes<kSamples / 4>(a, v, use);
    else
#endif
        jacobi(a, v, use);
    for (int k = 0; k < kSamples; k++) ok[k] = use[k] && fit_motion(a[k], v[k], ca[k], cb[k], &out[k]);
}

// The fit over the indexed pairs of a view.
int fit_pairs(const Pairs& p, const uint32_t* indices, uint32_t n, FramegenRigid* out, Spare spare = {nullptr, 0}) {
    return fit_rigid(p.a, p.b, 1, p.cap, indices, n, out, spare);
}

// Residual of every pair under the motion against its threshold: r = R a + t - b.
struct Residual {
    double r[9], t[3];
    explicit Residual(const FramegenRigid& m) {
        framegen_quat_matrix(m.q, r);
        std::memcpy(t, m.t, sizeof t);
    }
};

// The pairs as the residual tests read them: coordinates by array (a's x, y, z, then b's, each
// stride apart) and the squared thresholds.
struct PairData {
    const float* a;
    const float* b;
    const double* h2;
    uint32_t n, stride;
};

PairData pair_data(const Pairs& p) { return PairData{p.a, p.b, p.h2, p.n, p.cap}; }

// What a single-precision first look at the residuals needs to know of a view's pairs: the
// largest sum of a pair's coordinate magnitudes and the range of the squared thresholds.
// usable is false when these fall outside the ranges the error bounds of count_inliers assume
// (or any is NaN); the counts are then made in double precision alone.
struct FloatScreen {
    double s_max;
    double h2_min;
    bool usable;
};

FloatScreen float_screen(const Pairs& p) {
    const bool usable = p.n > 0 && p.s_max < 1e15 && p.h2_min >= 1e-20 && p.h2_max <= 1e30;
    return FloatScreen{p.s_max, p.h2_min, usable};
}

// Inlier count of a motion, in blocks with a branch-free inner loop the compiler vectorises.
// Without flags it stops once the motion can no longer beat the best count (its exact count is
// then of no use); with flags it marks every pair (1: inlier) and counts them all, and with
// changed too it tells whether any mark differs from the one it replaced. With a usable
// screen, each block is first looked at in single precision (twice the lanes): a residual
// clearly inside or clearly outside its threshold, by more than the difference the precision
// can make, is decided there; a block with any other is counted or marked again in double
// precision. Either way the count and the marks are the double-precision ones. Built twice, for plain x86-64
// and for AVX2 where the processor has it: the lanes do the same operations, so the count is
// the same. A ThreadSanitizer build has one
// version: its runtime is not up yet when the loader runs the version chooser.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
uint32_t count_inliers(const PairData& p, const FramegenRigid& m, uint32_t best, uint8_t* flags,
                       bool* changed = nullptr, const FloatScreen* screen = nullptr, bool* deep = nullptr) {
    const Residual res(m);
    const double r0 = res.r[0], r1 = res.r[1], r2 = res.r[2], r3 = res.r[3], r4 = res.r[4], r5 = res.r[5];
    const double r6 = res.r[6], r7 = res.r[7], r8 = res.r[8], t0 = res.t[0], t1 = res.t[1], t2 = res.t[2];
    const uint32_t n = p.n, stride = p.stride;
    const float* __restrict ax = p.a;
    const float* __restrict ay = p.a + stride;
    const float* __restrict az = p.a + 2 * size_t(stride);
    const float* __restrict bx = p.b;
    const float* __restrict by = p.b + stride;
    const float* __restrict bz = p.b + 2 * size_t(stride);
    const double* __restrict h2 = p.h2;
    // The single-precision residual of a coordinate differs from the double-precision one by at
    // most 7 * 2^-24 times the sum of its terms' magnitudes (rounding the coefficients, the
    // products and four sums), a sum of at most s_max + |t0| + |t1| + |t2|. With e 2^-20 times
    // that bound, the residual vectors differ by delta = 2e at most. A squared residual is then
    // clearly inside when below h2 * (1 - 2 delta / h_min - 2^-18) and clearly outside when
    // above h2 * (1 + delta / h_min)^2 * (1 + 2^-19) (the small terms cover the roundings of the
    // sums of squares, of the thresholds and of these factors). Used while delta is at most a
    // quarter of the smallest threshold; the screen's ranges keep every value normal and finite
    // in a float.
    float fr[9] = {}, ft[3] = {}, in_factor = 0.0f, out_factor = 0.0f, deep_factor = 0.0f;
    bool screened = false;
    if (screen && screen->usable) {
        const double t_sum = std::fabs(t0) + std::fabs(t1) + std::fabs(t2);
        // A fitted motion's rotation has no coefficient above 1 (its quaternion is a unit one);
        // any other motion's larger coefficients grow the terms alike.
        double r_max = 1.0;
        for (int k = 0; k < 9; k++) r_max = std::max(r_max, std::fabs(res.r[k]));
        const double delta = 2.0 * ((screen->s_max * r_max + t_sum) * 0x1p-20 + 1e-30);
        const double h_min = std::sqrt(screen->h2_min);
        if (t_sum < 1e15 && delta <= h_min * 0.25) {
            screened = true;
            for (int k = 0; k < 9; k++) fr[k] = float(res.r[k]);
            for (int k = 0; k < 3; k++) ft[k] = float(res.t[k]);
            in_factor = float(1.0 - 2.0 * delta / h_min - 0x1p-18);
            const double grow = 1.0 + delta / h_min;
            out_factor = float(grow * grow * (1.0 + 0x1p-19));
            // Within half its threshold h: the residual plus delta below h / 2, which the same
            // steps bound with h / 2 for h (half the smallest threshold, so twice delta / h_min).
            deep_factor = float(0.25 * (1.0 - 4.0 * delta / h_min - 0x1p-17));
        }
    }
    // The single-precision squared residual of pair i, and whether it is clearly inside or
    // clearly outside the pair's threshold.
    const float f0 = fr[0], f1 = fr[1], f2 = fr[2], f3 = fr[3], f4 = fr[4], f5 = fr[5];
    const float f6 = fr[6], f7 = fr[7], f8 = fr[8], g0 = ft[0], g1 = ft[1], g2 = ft[2];
    auto single = [&](size_t i) {
        const float x = ax[i], y = ay[i], z = az[i];
        const float rx = f0 * x + f1 * y + f2 * z + g0 - bx[i];
        const float ry = f3 * x + f4 * y + f5 * z + g1 - by[i];
        const float rz = f6 * x + f7 * y + f8 * z + g2 - bz[i];
        return rx * rx + ry * ry + rz * rz;
    };
    auto clearly_in = [&](size_t i) { return single(i) < float(h2[i]) * in_factor ? 1u : 0u; };
    auto clearly_out = [&](size_t i) { return single(i) > float(h2[i]) * out_factor ? 1u : 0u; };
    auto clearly_deep = [&](size_t i) { return single(i) < float(h2[i]) * deep_factor ? 1u : 0u; };
    // Clearly outside on the x residual alone: the double-precision squared residual is at
    // least the square of its x coordinate (each added square only grows the sum), whose
    // single-precision value lies within delta of the double-precision one as the vector's
    // does, and one square rounds fewer times than the sum of three, so out_factor's margins
    // hold for it.
    auto clearly_out_x = [&](size_t i) {
        const float rx = f0 * ax[i] + f1 * ay[i] + f2 * az[i] + g0 - bx[i];
        return rx * rx > float(h2[i]) * out_factor ? 1u : 0u;
    };
    uint32_t count = 0;
    if (flags) {
        uint8_t* __restrict in = flags;
        uint8_t diff = 0;
        // With deep asked for: whether every inlier is clearly within half its threshold (as
        // the screen tells; a block counted in double precision tells nothing).
        bool all_deep = deep != nullptr;
        for (uint32_t start = 0; start < n; start += 256) {
            const uint32_t end = std::min(n, start + 256);
            if (screened) {
                // The marks of a block decided in single precision replace the old ones at once.
                uint8_t marks[256];
                uint32_t unsure = 0;
                // The marks, and where deep_asked the inliers not clearly within half their
                // threshold.
                auto mark_block = [&](auto deep_asked) {
                    uint32_t shallow = 0;
                    for (size_t i = start; i < end; i++) {
                        const uint32_t inside = clearly_in(i), outside = clearly_out(i);
                        marks[i - start] = uint8_t(inside);
                        unsure += 1 - (inside | outside);
                        if constexpr (decltype(deep_asked)::value) shallow += inside & (1 - clearly_deep(i));
                    }
                    return shallow;
                };
                if (all_deep)
                    all_deep = mark_block(std::true_type{}) == 0;
                else
                    mark_block(std::false_type{});
                if (unsure == 0) {
                    for (size_t i = start; i < end; i++) {
                        if (changed) diff |= uint8_t(in[i] ^ marks[i - start]);
                        in[i] = marks[i - start];
                    }
                    continue;
                }
            }
            all_deep = false;
            for (size_t i = start; i < end; i++) {
                const double x = ax[i], y = ay[i], z = az[i];
                const double rx = r0 * x + r1 * y + r2 * z + t0 - double(bx[i]);
                const double ry = r3 * x + r4 * y + r5 * z + t1 - double(by[i]);
                const double rz = r6 * x + r7 * y + r8 * z + t2 - double(bz[i]);
                const uint8_t mark = rx * rx + ry * ry + rz * rz < h2[i] ? 1 : 0;
                if (changed) diff |= uint8_t(in[i] ^ mark);  // the marks are only read when they are set
                in[i] = mark;
            }
        }
        for (size_t i = 0; i < n; i++) count += in[i];
        if (changed) *changed = diff != 0;
        if (deep) *deep = all_deep && screened;
        return count;
    }
    if (screened) {
        // Most motions counted here miss nearly every pair (samples with an outlier among their
        // three): the pairs their x residual alone shows outside leave at most the rest to
        // fit, which is soon too few to beat best, for a third of the arithmetic a pair. That
        // bound is then the count returned (the count of a motion that cannot beat best is of
        // no use). A motion that misses fewer than half a block's pairs so is counted in full.
        uint32_t open = 0;  // pairs not shown outside
        for (uint32_t start = 0; start < n; start += 256) {
            const uint32_t end = std::min(n, start + 256);
            uint32_t shown = 0;
            for (size_t i = start; i < end; i++) shown += clearly_out_x(i);
            open += end - start - shown;
            if (open + (n - end) <= best) return open;
            if (2 * shown < end - start) break;
        }
    }
    for (uint32_t start = 0; start < n; start += 256) {
        const uint32_t end = std::min(n, start + 256);
        if (screened) {
            uint32_t inside = 0, unsure = 0;
            for (size_t i = start; i < end; i++) {
                const uint32_t in = clearly_in(i), out = clearly_out(i);
                inside += in;
                unsure += 1 - (in | out);
            }
            if (unsure == 0) {
                count += inside;
                if (count + (n - end) <= best) break;
                continue;
            }
        }
        uint64_t block = 0;  // as wide as the lanes, so the comparisons add up in them
        for (size_t i = start; i < end; i++) {
            const double x = ax[i], y = ay[i], z = az[i];
            const double rx = r0 * x + r1 * y + r2 * z + t0 - double(bx[i]);
            const double ry = r3 * x + r4 * y + r5 * z + t1 - double(by[i]);
            const double rz = r6 * x + r7 * y + r8 * z + t2 - double(bz[i]);
            block += rx * rx + ry * ry + rz * rz < h2[i] ? 1 : 0;
        }
        count += uint32_t(block);
        if (count + (n - end) <= best) break;
    }
    return count;
}

// Marks every pair that the motion carries within tolerance; returns the count and lists the
// inliers' slots in pairs.idx, in pair order (the refits add them up in that order). With
// marked set, the marks are the motion's already and only the list is made. With changed
// given, no list is made when no mark changed (the motion is then final and no refit reads it).
uint32_t classify(Pairs& p, const FramegenRigid& m, const FloatScreen* screen, bool* changed = nullptr,
                  bool marked = false) {
    if (!marked) {
        const uint32_t marks = count_inliers(pair_data(p), m, 0, p.inlier, changed, screen);
        if (changed && !*changed) return marks;
    }
    // In locals: a store to the list could otherwise be the pair count, read again each time.
    const uint32_t n = p.n;
    const uint32_t* at = p.at;
    const uint8_t* inlier = p.inlier;
    uint32_t* idx = p.idx;
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t slot = at ? at[i] : i;
        idx[count] = slot;  // branch-free: kept when the pair is an inlier
        count += inlier[slot];
    }
    return count;
}

// The first inlier of marks in lo..hi - 1, else hi; eight marks (each 0 or 1) tested at once.
uint32_t next_inlier(const uint8_t* marks, uint32_t lo, uint32_t hi) {
    for (; lo + 8 <= hi; lo += 8) {
        uint64_t w;
        std::memcpy(&w, marks + lo, sizeof w);
        if (w) return lo + uint32_t(__builtin_ctzll(w)) / 8;
    }
    while (lo < hi && !marks[lo]) lo++;
    return lo;
}

// The last outlier of marks in lo + 1..hi, else lo; eight marks tested at once.
uint32_t last_outlier(const uint8_t* marks, uint32_t lo, uint32_t hi) {
    for (; hi >= lo + 8; hi -= 8) {
        uint64_t w;
        std::memcpy(&w, marks + hi - 7, sizeof w);
        const uint64_t outliers = ~w & 0x0101010101010101ull;
        if (outliers) return hi - 7 + uint32_t(63 - __builtin_clzll(outliers)) / 8;
    }
    while (lo < hi && marks[hi]) hi--;
    return hi;
}

// Moves the outliers of the motion to the front of the pair arrays, in place. The outliers of
// one good motion are mostly those of any other: counted in this order, a motion that cannot
// beat the best meets its outliers first and stops early. The counts are the same in any order.
// false when the slot map cannot be had (the pairs then stay in their own order). With marked
// set, the pairs' marks are the motion's already; else deep tells as count_inliers does.
bool order_outliers_first(Pairs& p, const FramegenRigid& m, const FloatScreen* screen, bool marked, bool* deep) {
    const size_t stride = p.cap;
    if (!p.at) {
        p.at = static_cast<uint32_t*>(framegen_alloc(2 * stride * sizeof(uint32_t)));
        if (!p.at) return false;
        uint32_t* const at = p.at;  // in a local: its stores could otherwise be the count
        const uint32_t n = p.n;
        for (uint32_t i = 0; i < n; i++) at[i] = at[stride + i] = i;
    }
    if (!marked) count_inliers(pair_data(p), m, 0, p.inlier, nullptr, screen, deep);
    if (p.n == 0) return true;
    // In locals: the swaps' stores could otherwise be the pairs' arrays.
    float* const a = p.a;
    float* const b = p.b;
    double* const h2 = p.h2;
    uint32_t* const bidx = p.bidx;
    uint8_t* const inlier = p.inlier;
    uint32_t* const at = p.at;
    uint32_t* const pair = at + stride;
    uint32_t lo = 0, hi = p.n - 1;
    for (;;) {
        lo = next_inlier(inlier, lo, hi);
        hi = last_outlier(inlier, lo, hi);
        if (lo >= hi) break;
        for (size_t k = 0; k < 3; k++) {
            std::swap(a[k * stride + lo], a[k * stride + hi]);
            std::swap(b[k * stride + lo], b[k * stride + hi]);
        }
        std::swap(h2[lo], h2[hi]);
        std::swap(bidx[lo], bidx[hi]);
        std::swap(pair[lo], pair[hi]);
        at[pair[lo]] = lo;
        at[pair[hi]] = hi;
        // Both now in place: the scans go on past them, rather than reading the marks just
        // written (a wide read of a narrow store waits for the store to complete).
        inlier[lo++] = 0;
        inlier[hi--] = 1;
    }
    return true;
}

// The depth of the histogram's bin in which half the n depths are reached.
double median_of_bins(const uint32_t (&bins)[64], uint32_t n, float lo, double span) {
    uint32_t running = 0;
    int bin = 0;
    for (; bin < 64; bin++) {
        running += bins[bin];
        if (2ull * running >= n) break;
    }
    if (bin == 64) bin = 63;
    return double(lo) + span * (bin + 0.5) / 64.0;
}

// Median depth of the view's target vertices through a 64-bin histogram over [min, max]
// (lo and hi, found as the vertices were kept); depth(i) is vertex i's.
template <typename Depth>
double median_depth(Depth depth, uint32_t n, float lo, float hi) {
    if (n == 0) return 0.0;
    if (!(hi > lo)) return lo;
    uint32_t bins[64] = {};
    const double span = double(hi) - double(lo);
    for (uint32_t i = 0; i < n; i++) {
        const double f = (double(depth(i)) - double(lo)) / span * 63.999;
        int bin = f >= 0.0 && f < 64.0 ? int(f) : 0;  // NaN depths land in bin 0
        bins[bin]++;
    }
    return median_of_bins(bins, n, lo, span);
}

// The bins of median_depth for depths in an array, four at a time (each lane as one depth
// alone, so each lands in the same bin), counted in four histograms by lane, so that depths
// in a row in one bin (neighbours mostly are) do not each wait on the count the one before
// stored. Built for plain x86-64 and for AVX2, as count_inliers is.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void depth_bins(const float* depths, uint32_t n, float lo, double span, uint32_t (&bins)[64]) {
    uint32_t part[4][64] = {};
    const double low = double(lo);
    const F64x4 low4 = {low, low, low, low}, span4 = {span, span, span, span};
    const F64x4 scale = {63.999, 63.999, 63.999, 63.999}, zero = {0.0, 0.0, 0.0, 0.0}, top = {64.0, 64.0, 64.0, 64.0};
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        F32x4v z;
        std::memcpy(&z, depths + i, sizeof z);
        const F64x4 f = (__builtin_convertvector(z, F64x4) - low4) / span4 * scale;
        const F64x4 in = ((f >= zero) & (f < top)) ? f : zero;  // NaN depths land in bin 0
        const I32x4 bin = __builtin_convertvector(in, I32x4);
        part[0][bin[0]]++, part[1][bin[1]]++, part[2][bin[2]]++, part[3][bin[3]]++;
    }
    for (; i < n; i++) {
        const double f = (double(depths[i]) - low) / span * 63.999;
        part[0][f >= 0.0 && f < 64.0 ? int(f) : 0]++;
    }
    for (int b = 0; b < 64; b++) bins[b] = part[0][b] + part[1][b] + part[2][b] + part[3][b];
}

// median_depth of n depths in an array.
double median_depth_of(const float* depths, uint32_t n, float lo, float hi) {
    if (n == 0) return 0.0;
    if (!(hi > lo)) return lo;
    uint32_t bins[64];
    const double span = double(hi) - double(lo);
    depth_bins(depths, n, lo, span, bins);
    return median_of_bins(bins, n, lo, span);
}

float distance3(const float* a, const float* b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The screen's ranges over pairs (see float_screen): the largest sum of a pair's coordinate
// magnitudes and the range of the squared thresholds.
struct PairRanges {
    double s_max, h2_min, h2_max;
};

// The squared thresholds of pairs from..end - 1, whose target depths are in bz and projection
// distances in proj (from its start), and the ranges over them folded into r: a range takes the
// new value where the value is beyond it, NaN or not (or the range is NaN), as add_pair's
// sequence would. The pairs are taken eight at a time, the thresholds four to a vector, each
// lane with the same operations as one pair alone, so the thresholds are the same. Their range
// is the same too while no value is NaN: the largest and the smallest value do not depend on
// the order they are folded in (a square is never -0, so an equal value taken is the same).
// The sums of magnitudes are added in single precision, eight to a vector, and the largest
// grown past their roundings (three, each within 2^-24 of the sum, or 2^-149 below the
// normal range): s_max is at least the largest exact sum, which is all the screen and the
// bounds ask of it. False when a value is NaN: r is then to be made again in pair order.
// Built for plain x86-64 and for AVX2, as count_inliers is.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
bool settle_pairs(const float* const (&coords)[6], const float* proj, double* h2, uint32_t from, uint32_t end,
                  double tolerance, PairRanges& r) {
    const float* __restrict ax = coords[0];
    const float* __restrict ay = coords[1];
    const float* __restrict az = coords[2];
    const float* __restrict bx = coords[3];
    const float* __restrict by = coords[4];
    const float* __restrict bz = coords[5];
    double* __restrict out = h2;
    // (Vectors by reference: a vector passed or returned by value would take another ABI
    // without AVX.)
    auto lanes = [](F64x4& x, const float* p) {
        F32x4v f;
        std::memcpy(&f, p, sizeof f);
        x = __builtin_convertvector(f, F64x4);
    };
    auto magnitude = [&](F64x4& x, const float* p) {
        lanes(x, p);
        I64x4 bits;
        std::memcpy(&bits, &x, sizeof bits);
        bits &= INT64_MAX;
        std::memcpy(&x, &bits, sizeof x);
    };
    const F64x4 one = {1.0, 1.0, 1.0, 1.0}, tol = {tolerance, tolerance, tolerance, tolerance};
    F64x4 s_max = {r.s_max, r.s_max, r.s_max, r.s_max};
    F64x4 h2_min = {r.h2_min, r.h2_min, r.h2_min, r.h2_min};
    F64x4 h2_max = {r.h2_max, r.h2_max, r.h2_max, r.h2_max};
    I64x4 nan = {0, 0, 0, 0};
    // Eight magnitudes of single precision (bits less the sign).
    auto magnitudes = [](F32x8& x, const float* p) {
        I32x8 bits;
        std::memcpy(&bits, p, sizeof bits);
        bits &= INT32_MAX;
        std::memcpy(&x, &bits, sizeof x);
    };
    F32x8 sums = {0, 0, 0, 0, 0, 0, 0, 0};
    I32x8 nan_sums = {0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t i = from;
    for (; i + 8 <= end; i += 8) {
        for (uint32_t half = i; half < i + 8; half += 4) {
            F64x4 z, pr;
            magnitude(z, bz + half);
            lanes(pr, proj + (half - from));
            const F64x4 h = (one > z ? one : z) * tol / (one > pr ? one : pr);
            const F64x4 sq = h * h;
            std::memcpy(out + half, &sq, sizeof sq);
            h2_min = h2_min < sq ? h2_min : sq;
            h2_max = h2_max > sq ? h2_max : sq;
            nan |= sq != sq;
        }
        F32x8 xa, xb, ya, yb, za, zb;
        magnitudes(xa, ax + i), magnitudes(xb, bx + i), magnitudes(ya, ay + i), magnitudes(yb, by + i);
        magnitudes(za, az + i), magnitudes(zb, bz + i);
        F32x8 sum = xa + xb;
        sum += ya + yb;
        sum += za + zb;
        sums = sums > sum ? sums : sum;
        nan_sums |= sum != sum;
    }
    bool fine = (nan[0] | nan[1] | nan[2] | nan[3]) == 0;
    float sum_max = 0.0f;
    for (int k = 0; k < 8; k++) {
        fine &= nan_sums[k] == 0;
        sum_max = sum_max > sums[k] ? sum_max : sums[k];
    }
    const double grown = double(sum_max) * (1.0 + 0x1p-20) + 0x1p-140;
    s_max = s_max > grown ? s_max : grown;
    for (int k = 0; k < 4; k++) {
        r.s_max = r.s_max > s_max[k] ? r.s_max : s_max[k];
        r.h2_min = r.h2_min < h2_min[k] ? r.h2_min : h2_min[k];
        r.h2_max = r.h2_max > h2_max[k] ? r.h2_max : h2_max[k];
    }
    for (; i < end; i++) {
        const double z = std::fabs(double(bz[i])), pr = double(proj[i - from]);
        const double h = (1.0 > z ? 1.0 : z) * tolerance / (1.0 > pr ? 1.0 : pr);
        const double sq = h * h;
        out[i] = sq;
        double sum = std::fabs(double(ax[i])) + std::fabs(double(bx[i]));
        sum += std::fabs(double(ay[i])) + std::fabs(double(by[i]));
        sum += std::fabs(double(az[i])) + z;
        r.s_max = r.s_max > sum ? r.s_max : sum;
        r.h2_min = r.h2_min < sq ? r.h2_min : sq;
        r.h2_max = r.h2_max > sq ? r.h2_max : sq;
        fine &= sum == sum && sq == sq;
    }
    return fine;
}

// The pairs being added, their arrays, count and ranges in locals (kept in registers), so that a
// store to an array is not taken for one to the count or a range, read again for every pair.
// Each pair's coordinates, target vertex and projection distance are stored as it comes; its
// threshold and the ranges are made for a block of pairs at a time (settle_pairs), while the
// block is in the nearest cache, and everything is written back to the pairs at the end.
// The projection distances of a block of pairs wait in the caller's storage: an array in the
// object would keep the whole object in memory, its count and pointers read again each pair.
struct PairsOut {
    static constexpr uint32_t kBlock = 256;
    float* c[6];  // source x, y, z, target x, y, z
    double* h2;
    uint32_t* bidx;
    float* proj;  // kBlock of them: of the pairs from settled on
    uint32_t n, settled;
    double tolerance;
    PairRanges ranges;
    bool ordered;  // the ranges are to be made again in pair order (a value was NaN)
    PairsOut(Pairs& p, float tol, float (&block)[kBlock]) {
        pairs_start(p);
        const size_t cap = p.cap;
        for (int k = 0; k < 3; k++) c[k] = p.a + k * cap, c[3 + k] = p.b + k * cap;
        h2 = p.h2, bidx = p.bidx, proj = block, n = p.n, settled = n;
        tolerance = double(tol);
        ranges = PairRanges{p.s_max, p.h2_min, p.h2_max};
        ordered = false;
    }
    // Out of line and through copies: the loop that adds the pairs keeps its own in registers.
    [[gnu::noinline]] void settle() {
        const float* const coords[6] = {c[0], c[1], c[2], c[3], c[4], c[5]};
        PairRanges r = ranges;
        if (!settle_pairs(coords, proj, h2, settled, n, tolerance, r)) ordered = true;
        ranges = r;
        settled = n;
    }
    void finish(Pairs& p) {
        settle();
        if (ordered) {
            // A NaN: the ranges pair by pair, as the sequence of add_pair makes them.
            pairs_start(p);
            ranges = PairRanges{p.s_max, p.h2_min, p.h2_max};
            for (uint32_t i = 0; i < n; i++) {
                double sum = std::fabs(double(c[0][i])) + std::fabs(double(c[3][i]));
                sum += std::fabs(double(c[1][i])) + std::fabs(double(c[4][i]));
                sum += std::fabs(double(c[2][i])) + std::fabs(double(c[5][i]));
                const double sq = h2[i];
                ranges.s_max = ranges.s_max > sum ? ranges.s_max : sum;
                ranges.h2_min = ranges.h2_min < sq ? ranges.h2_min : sq;
                ranges.h2_max = ranges.h2_max > sq ? ranges.h2_max : sq;
            }
        }
        p.n = n, p.s_max = ranges.s_max, p.h2_min = ranges.h2_min, p.h2_max = ranges.h2_max;
    }
};

// Appends the pair of target vertex j (b) and source vertex a. Its squared threshold is
// h2 = (max(|b.z|, 1) tolerance / max(proj, 1))^2 and the screen's ranges (see float_screen)
// are taken pair by pair in pair order, NaN included, as a pass over the pairs before the fit
// would make them (see settle_pairs).
template <typename VA, typename VB>
[[gnu::always_inline]] inline void add_pair(PairsOut& p, const VA& a, const VB& b, uint32_t j) {
    const size_t i = p.n;
    p.c[0][i] = a.x, p.c[1][i] = a.y, p.c[2][i] = a.z;
    p.c[3][i] = b.x, p.c[4][i] = b.y, p.c[5][i] = b.z;
    p.proj[i - p.settled] = b.proj;
    p.bidx[i] = j;
    p.n++;
    if (p.n - p.settled == PairsOut::kBlock) p.settle();
}

// Of the candidates c[0..n) of one key (sorted, distinct), the one nearest to b when it is
// clearly nearer than any other; kNone when none is.
template <typename VA, typename VB>
uint32_t clearly_nearest(const VA* c, uint32_t n, const VB& b) {
    const float bpos[3] = {b.x, b.y, b.z};
    bool have_near = false, have_second = false;
    uint32_t near_i = 0;
    float near_d = 0.0f, second_d = 0.0f;
    for (uint32_t i = 0; i < n; i++) {
        const float apos[3] = {c[i].x, c[i].y, c[i].z};
        const float d = distance3(apos, bpos);
        if (!have_near) {
            have_near = true;
            near_i = i;
            near_d = d;
        } else if (d < near_d) {
            second_d = near_d;
            have_second = true;
            near_i = i;
            near_d = d;
        } else if (!have_second || d < second_d) {
            second_d = d;
            have_second = true;
        }
    }
    if (!have_near || (have_second && !(near_d <= 0.5f * second_d))) return kNone;
    return near_i;
}

// Pairs every target vertex (sorted: vb itself, or vb's entries in order) with the clearly
// nearest source vertex of the same key, the source vertices sorted and distinct too.
template <typename VA, typename VB>
void pair_vertices(const VA* va, uint32_t na, const VB* vb, const uint32_t* order, uint32_t nb, float tolerance,
                   Pairs& pairs) {
    float block[PairsOut::kBlock];
    PairsOut p(pairs, tolerance, block);
    // Both sides are sorted by key: the first source vertex of each target key only moves on.
    uint32_t first = 0;
    for (uint32_t j = 0; j < nb; j++) {
        const VB& b = vb[order ? order[j] : j];
        while (first < na && va[first].key < b.key) first++;
        uint32_t end = first;
        while (end < na && va[end].key == b.key) end++;
        const uint32_t near = clearly_nearest(va + first, end - first, b);
        if (near != kNone) add_pair(p, va[first + near], b, j);
    }
    p.finish(pairs);
}

// A key's entries from e on through next, as candidates for b (see pair_by_table): the one to
// pair b with (copied into run), or none.
[[gnu::noinline]] const SourceVertex* pair_from_chain(const SourceVertex* va, const uint32_t* next, uint32_t e,
                                                      SourceVertex* run, const TaggedVertex& b) {
    // Copies of one vertex, the same bits without a NaN, are one candidate once deduplicated,
    // whatever the sort: most chains are such copies, met again after the corner walk's
    // recent slots had let them go.
    const SourceVertex& head = va[e];
    if (head.x == head.x && head.y == head.y && head.z == head.z) {
        uint32_t f = next[e];
        while (f != kNone && std::memcmp(&va[f], &head, sizeof head) == 0) f = next[f];
        if (f == kNone) return &head;
    }
    uint32_t len = 0;
    for (; e != kNone; e = next[e]) run[len++] = va[e];
    sort_runs(run, len);
    uint32_t kept = 1;
    for (uint32_t i = 1; i < len; i++)
        if (compare_vertices(run[kept - 1], run[i]) != 0) run[kept++] = run[i];
    const uint32_t near = clearly_nearest(run, kept, b);
    return near != kNone ? &run[near] : nullptr;
}

// The same pairs, in the same order, with the source vertices as collected (unsorted, repeats
// kept) through a table of their keys instead of sorting them. The candidates of a key are its
// entries in the order collected, the order the sort's stable radix pass leaves them in; sorted
// and deduplicated as that key's run would be (sort_runs, then the same comparison with the last
// kept), they are the same candidates in the same order. Most keys have one entry, which is
// then the candidate whatever its position. Used where the sort would take the radix path
// (more than 64 vertices); false, with nothing done, when the table cannot be had.
bool pair_by_table(const SourceVertex* va, uint32_t na, const TaggedVertex* vb, const uint32_t* order, uint32_t nb,
                   float tolerance, Pairs& pairs) {
    if (na <= 64 || na > (1u << 28)) return false;
    // A quarter full at most: the pairing reads the table from one end to the other (see home),
    // where a larger table costs little, and fewer keys that share a probe mean fewer slots
    // passed and fewer turns of the probe that the branches cannot foresee.
    uint32_t bits = 7;
    while ((size_t(1) << bits) < 4 * size_t(na)) bits++;
    const size_t size = size_t(1) << bits;
    const uint32_t mask = uint32_t(size - 1), shift = 32 - bits;
    // A slot holds the first entry of its key in its low bits (entry bits, enough for every
    // entry short of all ones) and the key's low bits above those as a tag, kNone when free:
    // half the table a slot with the key beside it would make, so less to clear and to have
    // cached. The entries of the keys a probe passes lie anywhere: the tag tells another key
    // without reading its entry, which is read for the key itself alone, and that is the
    // source vertex the pair reads next anyway. The tag's lowest bit marks a key with more than
    // one entry instead (with one bit less, a tag tells a little fewer keys apart), so that a
    // key of one entry, most of them, is paired without reading its entry's next, which lies
    // anywhere in the next array too.
    auto* table = static_cast<uint32_t*>(framegen_alloc((size + size_t(na)) * sizeof(uint32_t)));
    if (!table) return false;
    uint32_t* next = table + size;  // the key's following entry, written for keys of more entries
    const uint32_t entry_bits = 32 - uint32_t(__builtin_clz(na)), entries = (1u << entry_bits) - 1;
    const uint32_t more = entries + 1, tags = ~entries & ~more, tag_shift = entry_bits + 1;
    // A key's home slot is its top bits (by_top) or those of its product with an odd constant.
    // Vertex keys are hashes, spread evenly over all 32 bits, and the target's vertices are met
    // in the order of their keys: homes in the order of the keys take the probes of the pairing
    // through the table from one end to the other, as the caches fetch best, rather than to
    // anywhere at each vertex. Keys that crowd into a few homes by their top bits (keys in a
    // row, small numbers) would make long probes: once the entries' probes pass a bound that
    // spread keys stay well within, the table is made again with the product.
    auto home = [&](uint32_t key, auto by_top) { return (by_top ? key : key * 2654435761u) >> shift; };
    // The slot of a key: the one holding it, or the free one where it goes; steps counts the
    // slots passed (for the bound below).
    auto slot_of_key = [&](uint32_t key, uint32_t h, uint32_t& steps) {
        const uint32_t tag = key << tag_shift;
        for (;; h = (h + 1) & mask, steps++) {
            const uint32_t s = table[h];
            if (s == kNone || (((s ^ tag) & tags) == 0 && va[s & entries].key == key)) return h;
        }
    };
    uint32_t repeats = 0;  // entries after the first of their key; no key has more than repeats + 1
    // The slots are met in no order: each is fetched a few keys ahead of its use.
    constexpr uint32_t kAhead = 16;
    // The entries are entered from the last, so that a key's chain runs in the order collected;
    // the first entered of a key ends its chain once a second comes. False when the probes
    // pass the bound (about three times the slots spread keys pass on average).
    auto enter_all = [&](auto by_top) {
        std::memset(table, 0xFF, size * sizeof(uint32_t));
        repeats = 0;
        const uint32_t bound = 4 * na;
        uint32_t steps = 0;
        auto enter = [&](uint32_t i) {
            const uint32_t key = va[i].key;
            const uint32_t h = slot_of_key(key, home(key, by_top), steps), s = table[h];
            const uint32_t tag = (key << tag_shift) & tags;
            if (s == kNone) {
                table[h] = i | tag;
                return;
            }
            repeats++;
            if (!(s & more)) next[s & entries] = kNone;
            next[i] = s & entries;
            table[h] = i | tag | more;
        };
        // (The last kAhead entries, met last, without a fetch ahead.)
        for (uint32_t i = na; i-- > kAhead;) {
            __builtin_prefetch(&table[home(va[i - kAhead].key, by_top)]);
            enter(i);
            if (steps > bound) return false;
        }
        for (uint32_t i = kAhead; i-- > 0;) enter(i);
        return true;
    };
    const bool by_top = enter_all(std::true_type{});
    if (!by_top) enter_all(std::false_type{});
    SourceVertex* run = nullptr;
    if (repeats) {
        run = static_cast<SourceVertex*>(framegen_alloc((size_t(repeats) + 1) * sizeof(SourceVertex)));
        if (!run) {
            framegen_release(table);
            return false;
        }
    }
    float block[PairsOut::kBlock];
    PairsOut p(pairs, tolerance, block);
    // The target's vertices in order, vertex(j) the j-th (through its entry where they are
    // listed so).
    auto pair_all = [&](auto vertex, auto by_top) {
        auto pair_one = [&](uint32_t j) {
            const TaggedVertex& b = vertex(j);
            uint32_t passed = 0;  // (no bound here)
            const uint32_t s = table[slot_of_key(b.key, home(b.key, by_top), passed)];
            if (s == kNone) return;
            const uint32_t e = s & entries;
            const SourceVertex* a = !(s & more) ? &va[e] : pair_from_chain(va, next, e, run, b);
            if (a) add_pair(p, *a, b, j);
        };
        // (The last kAhead vertices without a fetch ahead.) Vertex keys are hashes, so the
        // vertices in key order lie anywhere in memory: each target vertex is asked for
        // 2 kAhead vertices before its turn, its slot kAhead before (homes by the product lie
        // anywhere too), and half way the slot, fetched by then, names the key's first source
        // vertex, which is asked for too.
        const uint32_t fetched = nb > kAhead ? nb - kAhead : 0;
        uint32_t j = 0;
        for (; j < fetched; j++) {
            if (!by_top) __builtin_prefetch(&table[home(vertex(j + kAhead).key, by_top)]);
            const uint32_t near = table[home(vertex(j + kAhead / 2).key, by_top)];
            if (near != kNone) __builtin_prefetch(&va[near & entries]);
            if (order && j + 2 * kAhead < nb) __builtin_prefetch(&vb[order[j + 2 * kAhead]]);
            pair_one(j);
        }
        for (; j < nb; j++) pair_one(j);
    };
    auto pair_listed = [&](auto by_top) {
        if (order)
            pair_all([&](uint32_t j) -> const TaggedVertex& { return vb[order[j]]; }, by_top);
        else
            pair_all([&](uint32_t j) -> const TaggedVertex& { return vb[j]; }, by_top);
    };
    if (by_top)
        pair_listed(std::true_type{});
    else
        pair_listed(std::false_type{});
    p.finish(pairs);
    framegen_release(run);
    framegen_release(table);
    return true;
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

// The bound of the reference motion m, whose outliers are the first n - count slots (see
// order_outliers_first). Not usable without a usable screen or with any value not finite.
OutlierBound outlier_bound(const Pairs& p, const FramegenRigid& m, const FloatScreen& screen, uint32_t count) {
    OutlierBound ob{};
    ob.usable = false;
    if (!screen.usable || count > p.n) return ob;
    const Residual res(m);
    std::memcpy(ob.r, res.r, sizeof ob.r);
    std::memcpy(ob.t, res.t, sizeof ob.t);
    double r_max = 1.0, t_sum = 0.0;
    for (int k = 0; k < 9; k++) r_max = std::max(r_max, std::fabs(res.r[k]));
    for (int k = 0; k < 3; k++) t_sum += std::fabs(res.t[k]);
    if (!(r_max < 1e15) || !(t_sum < 1e15)) return ob;
    // An outlier with a value not finite (the sum of its squares, all at least 0, is then not
    // below 1e300) is not judged: the bound is not used.
    OutlierRanges o{1e300, 0.0, 0.0, 0.0, false};
    const uint32_t outliers = p.n - count;
#if defined(__SSE2__)
    if (fit_lanes)
        fit_avx2::outlier_ranges(p.a, p.b, p.h2, p.cap, res.r, res.t, 0, outliers, o);  // four at a time
    else
#endif
        outlier_ranges_plain(p.a, p.b, p.h2, p.cap, res.r, res.t, 0, outliers, o);
    const double slack = o.slack, reach2 = o.reach2, b2_max = o.b2_max, h2_max = o.h2_max;
    const bool unfit = o.unfit;
    // The magnitudes of an outlier's coordinates sum to at most sqrt(3) (|a| + |b|).
    const double s_max = 1.7320508075688772 * (std::sqrt(reach2) + std::sqrt(b2_max)) * (1.0 + 1e-9);
    if (unfit || !(slack > 0.0) || !(s_max < 1e15)) return ob;
    ob.slack = slack;
    ob.reach = std::sqrt(reach2);
    ob.scale = 1.0 + std::max(s_max, screen.s_max) * r_max + t_sum + std::sqrt(h2_max);
    ob.s_max = s_max;
    ob.usable = true;
    return ob;
}

// How far a motion lies from the bound's reference: the Frobenius norm of the difference of
// their rotation matrices (dr) and the length of that of their translations (dt), with the
// motion's largest rotation entry (at least 1) and the sum of its translation's magnitudes.
struct MotionGap {
    double r_max, t_sum, dr, dt;
};

// false when the motion's entries are too large to bound.
bool motion_gap(const OutlierBound& ob, const FramegenRigid& m, MotionGap& gap) {
    const Residual res(m);
    double r_max = 1.0, t_sum = 0.0, dr2 = 0.0, dt2 = 0.0;
    for (int k = 0; k < 9; k++) {
        r_max = std::max(r_max, std::fabs(res.r[k]));
        const double d = res.r[k] - ob.r[k];
        dr2 += d * d;
    }
    for (int k = 0; k < 3; k++) {
        t_sum += std::fabs(res.t[k]);
        const double d = res.t[k] - ob.t[k];
        dt2 += d * d;
    }
    if (!(r_max < 1e15) || !(t_sum < 1e15)) return false;
    gap = MotionGap{r_max, t_sum, std::sqrt(dr2), std::sqrt(dt2)};
    return true;
}

// Whether a motion that far from the reference can turn no outlier of it into an inlier.
bool no_gain_within(const OutlierBound& ob, const MotionGap& gap) {
    const double shrink = gap.dr * ob.reach + gap.dt;
    const double margin = 1e-9 * (ob.scale + ob.s_max * gap.r_max + gap.t_sum);
    return shrink * (1.0 + 1e-9) + margin < ob.slack * (1.0 - 1e-9);
}

// Whether the motion m can turn no outlier of the bound's reference into an inlier (see
// OutlierBound); false whenever in doubt.
bool no_gain_possible(const OutlierBound& ob, const FramegenRigid& m) {
    MotionGap gap;
    return ob.usable && motion_gap(ob, m, gap) && no_gain_within(ob, gap);
}

// Whether the motion m gives every pair the mark the bound's reference gives it, where the
// reference's inliers all lie within half their thresholds: no outlier can become an inlier
// (no_gain_possible), and an inlier's residual grows by at most |dR| |a| + |dt| (|a| at most
// the screen's s_max), less than half the smallest threshold. false whenever in doubt.
bool keeps_marks(const OutlierBound& ob, const FloatScreen& screen, const FramegenRigid& m) {
    MotionGap gap;
    if (!ob.usable || !screen.usable || !motion_gap(ob, m, gap) || !no_gain_within(ob, gap)) return false;
    const double grow = gap.dr * screen.s_max + gap.dt;
    const double margin = 1e-9 * (ob.scale + screen.s_max * gap.r_max + gap.t_sum);
    return grow * (1.0 + 1e-9) + margin < 0.5 * std::sqrt(screen.h2_min) * (1.0 - 1e-9);
}

// Sampled candidates put off while no candidate has fitted any pair, at most this many: those
// that fit fewer than half of the first kGlance pairs (see fit_view).
constexpr uint32_t kHeld = 16, kGlance = 256;

// The robust fit of one view: deterministic samples of three pairs, the best by inlier count,
// then two refits on the inliers (their sums staged in spare, where it holds them). Returns the
// failure text or nullptr with the motion set.
const char* fit_view(Pairs& p, const FramegenSolverParams& prm, FramegenRigid* motion, uint32_t* inliers,
                     Spare spare) {
    uint32_t best = 0;
    int32_t best_it = INT32_MAX;  // the iteration whose sample gave the best count
    FramegenRigid best_motion{};
    uint32_t s = p.n ^ 0x9E3779B9u;
    uint32_t ordered_at = 0;  // the best count when the outliers were put first
    bool marked = false;      // the pairs' marks are those of the best motion
    bool deep = false;        // the marks' inliers all lie within half their thresholds
    const FloatScreen screen = float_screen(p);  // the same whatever the pairs' order
    OutlierBound bound{};                        // of the motion the pairs were ordered by
    bound.usable = false;
    // The best is the first candidate of the most inliers, whatever order the candidates are
    // counted in: one sampled before the best takes its place with as many inliers, one sampled
    // after it with more.
    auto consider = [&](int32_t it, const FramegenRigid& m) {
        const bool earlier = it < best_it;
        // Until the pairs are first ordered their marks belong to no motion the solve keeps,
        // so a sampled motion's count marks them (counting every pair, as it does anyway
        // while no count is beaten yet): the motion they are then ordered by has marked them.
        const bool marking = ordered_at == 0;
        // Once ordered, a motion that can turn no outlier of the ordering's motion into an
        // inlier cannot fit more pairs than the best (which fits at least that motion's inliers).
        if (!marking && !earlier && no_gain_possible(bound, m)) return;
        const uint32_t beat = earlier && best > 0 ? best - 1 : best;
        const uint32_t count =
            count_inliers(pair_data(p), m, beat, marking ? p.inlier : nullptr, nullptr, &screen, &deep);
        if (count <= beat) return;
        best = count;
        best_it = it;
        best_motion = m;
        // Ordered by the first motion that fits most pairs, again only when a much better
        // one turns up. The ordering marks the pairs by the motion and moves the marks with
        // them, so the first classification of the refinement has them already.
        marked = count > 2 * ordered_at && order_outliers_first(p, m, &screen, marking, &deep);
        if (marked) {
            ordered_at = count;
            bound = outlier_bound(p, m, screen, count);
        }
    };
    // While no candidate fits any pair, one that fits few of the first pairs is put off: counted
    // first it would count every pair (nothing yet to beat); counted once a good one has ordered
    // the pairs, it meets the outliers first and stops early.
    struct Held {
        int32_t it;
        FramegenRigid m;
    } held[kHeld];
    uint32_t held_n = 0;
    auto count_held = [&]() {
        for (uint32_t h = 0; h < held_n; h++) consider(held[h].it, held[h].m);
        held_n = 0;
    };
    if (p.n >= 3) {
        PairData glance = pair_data(p);
        glance.n = kGlance;
        // The samples are drawn and fitted kSamples at a time (see fit_samples): a sample's fit
        // is the same whatever the pairs' order, as a pair's coordinates move with it.
        FramegenRigid fits[kSamples];
        bool fitted[kSamples] = {};
        for (int32_t it = 0; it < prm.iterations; it++) {
            const int sample = it % kSamples;
            if (sample == 0) {
                uint32_t slots[kSamples][3];
                bool use[kSamples] = {};
                for (int j = 0; j < kSamples && j < prm.iterations - it; j++) {
                    uint32_t pick[3];
                    for (int k = 0; k < 3; k++) {
                        s = s * 1664525u + 1013904223u;
                        pick[k] = (s >> 8) % p.n;
                    }
                    use[j] = pick[0] != pick[1] && pick[0] != pick[2] && pick[1] != pick[2];
                    for (int k = 0; k < 3; k++) slots[j][k] = slot_of(p, pick[k]);
                }
                fit_samples(p.a, p.b, p.cap, slots, use, fits, fitted);
            }
            if (!fitted[sample]) continue;
            const FramegenRigid& m = fits[sample];
            if (best == 0 && held_n < kHeld && p.n >= 4 * kGlance &&
                2 * count_inliers(glance, m, 0, nullptr, nullptr, &screen) < kGlance) {
                held[held_n++] = Held{it, m};
                continue;
            }
            consider(it, m);
            if (best > 0) count_held();
        }
        count_held();
    }
    if (best < 3) return kNoConsistentCamera;
    FramegenRigid m = best_motion;
    uint32_t count = 0;
    for (int round = 0; round < 2; round++) {
        bool changed = true;
        // The refit of the marks of the best, where its inliers lie deep within their
        // thresholds, may be shown to mark the pairs the same without counting them.
        if (round == 1 && marked && deep && keeps_marks(bound, screen, m)) changed = false;
        else count = classify(p, m, &screen, round > 0 ? &changed : nullptr, round == 0 && marked);
        if (!changed) {
            // The refit found the inliers it was fitted to: fitted again to them it is the same
            // motion, which marks them again, so it is final as it stands.
            *inliers = count;
            *motion = m;
            return nullptr;
        }
        FramegenRigid refit;
        if (count > 2 && fit_pairs(p, p.idx, count, &refit, spare)) m = refit;
    }
    // The last marks; their list is read no more.
    *inliers = count_inliers(pair_data(p), m, 0, p.inlier, nullptr, &screen);
    *motion = m;
    return nullptr;
}

// The checks of a solved view; median() gives the median depth of its target vertices, asked
// for only where the move's check needs it. least is a median no smaller than the one median()
// would give (see least_median), or NaN.
template <typename Median>
const char* check_view(const FramegenViewSolve& v, const FramegenSolverParams& prm, double least, Median median) {
    if (float(v.inliers) < prm.min_inlier_fraction * float(v.pairs)) return kFewInliers;
    if (v.inliers < prm.min_pairs) return kFewInliers;
    if (2.0 * std::acos(std::min(std::fabs(v.q[0]), 1.0)) > double(prm.max_turn)) return kTurnedTooFar;
    const double move = std::sqrt(v.t[0] * v.t[0] + v.t[1] * v.t[1] + v.t[2] * v.t[2]);
    const double limit = double(prm.max_move);
    // A positive median at least least makes a limit at least least * limit (each step of the
    // products and of median_of_bins keeps the order), so a move within that one is within.
    if (least > 0.0 && limit >= 0.0 && !(move > least * limit)) return nullptr;
    const double m = median();
    if (m > 0.0 && move > m * limit) return kMovedTooFar;
    return nullptr;
}

// The smallest median median_depth can give for depths in [lo, hi]: that of the first bin where
// there are bins, lo where all depths are equal, NaN (none known) without depths.
double least_median(uint32_t n, float lo, float hi) {
    if (n == 0) return std::nan("");
    if (!(hi > lo)) return lo;
    const double span = double(hi) - double(lo);
    return double(lo) + span * (0 + 0.5) / 64.0;
}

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
void place_corner(FramegenVertexPlacement& slot, int view, const Pairs& p, uint32_t vertex) {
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

// Solves one view into state->view[v]; returns the failure text or nullptr when accepted (and
// then places its corners into out, when given).
const char* solve_view(const FramegenPrimList* a, const FramegenPrimList* b, const FramegenSolverParams& prm,
                       int v, Scratch& sc, FramegenViewSolve& vs, FramegenVertexPlacement* out) {
    for (uint32_t i = 0; i < b->count; i++) {
        if (b->records[i].view_key != vs.view_key) continue;
        std::memcpy(vs.rect, b->records[i].view, sizeof vs.rect);
        break;
    }
    const int first = v == 0 ? sc.first_view : 0;
    if (first < 0) return kOutOfMemory;
    // As collected; the first view's before the target was walked.
    const uint32_t na = v == 0 ? sc.first_source : collect_corners(a, vs.view_key, sc.va, nullptr, nullptr);
    if (na == kNone) return kOutOfMemory;
    const uint32_t nb = first ? sc.first_count : target_vertices(b, vs.view_key, sc);
    if (nb == kNone) return kOutOfMemory;
    vs.vertices = nb;
    // Pairs never outnumber the target's distinct vertices; a later view with more of them
    // gets larger arrays.
    Pairs& p = sc.pairs;
    if (p.cap < nb + 1) {
        pairs_release(p);
        p.cap = nb + 1;
    }
    const size_t cap = p.cap;
    if (!grab(p.a, cap * 3) || !grab(p.b, cap * 3) || !grab(p.h2, cap) || !grab(p.bidx, cap) ||
        !grab(p.inlier, cap) || !grab(p.idx, cap))
        return kOutOfMemory;
    framegen_release(p.at);  // a new view's pairs start in their own order
    p.at = nullptr;
    if (!pair_by_table(sc.va.v, na, sc.vb.v, sc.order, nb, prm.inlier_tolerance, p))
        pair_vertices(sc.va.v, sort_unique(sc.va.v, na, nullptr), sc.vb.v, sc.order, nb, prm.inlier_tolerance, p);
    vs.pairs = p.n;
    if (p.n < prm.min_pairs) return kFewPairs;
    if (prm.iterations < 1) return kNoConsistentCamera;
    FramegenRigid m;
    // The source's vertices are read no more once paired: their storage stages the refits' sums.
    const Spare spare{reinterpret_cast<float*>(sc.va.v), sc.va.v ? sc.va.cap * sizeof(SourceVertex) / sizeof(float) : 0};
    if (const char* fail = fit_view(p, prm, &m, &vs.inliers, spare)) return fail;
    std::memcpy(vs.q, m.q, sizeof vs.q);
    std::memcpy(vs.t, m.t, sizeof vs.t);
    const TaggedVertex* vb = sc.vb.v;
    const float* depths = sc.depths;
    const float lo = sc.z_range[0], hi = sc.z_range[1];
    auto median = [&]() {
        return depths ? median_depth_of(depths, nb, lo, hi)
                      : median_depth([&](uint32_t i) { return vb[i].z; }, nb, lo, hi);
    };
    if (const char* fail = check_view(vs, prm, least_median(nb, lo, hi), median)) return fail;
    vs.ok = 1;
    if (out) {
        tag_paired_vertices(p, prm, nb);
        place_view(b, v, p, sc.corner, sc.unique_of, out);
    }
    return nullptr;
}

// Fills in what the solve left open per triangle: unpaired camera corners of a triangle with an
// object corner follow their neighbours, and so do keyless corners of partly placed triangles.
// Counts the placements of every kind on the way. Bit k of keyed: corner k has a vertex key.
void complete_triangle(uint32_t keyed, FramegenVertexPlacement* s, uint32_t kinds[4]) {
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

void count_kinds(const uint32_t kinds[4], FramegenSolveState* state) {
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
[[gnu::always_inline]] inline void write_slot(FramegenVertexPlacement& slot, const FramegenVertexPlacement* entry_slots,
                                              uint32_t head, uint32_t e) {
    static_assert(sizeof(FramegenVertexPlacement) == 16 && offsetof(FramegenVertexPlacement, prev) == 4);
    std::memcpy(&slot, &entry_slots[e], 16);
    std::memcpy(&slot, &head, 4);
}

// A corner's leading word: its entry's word w, the second beside an object corner (twice object
// is 2 there, else 0).
inline uint32_t leading_word(uint64_t w, uint32_t twice_object) { return uint32_t(w >> (twice_object << 4)); }

// A triangle with a corner without an entry (e[k] kNone): a keyless corner beside a placed one
// follows its neighbours (view 0); a triangle without a key stays unchanged (view -1). Counted
// by kind.
[[gnu::noinline]] void place_partial_triangle(const uint32_t e[3], const uint64_t* words,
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
[[gnu::noinline]] void place_corners(const uint32_t* __restrict corner, const uint64_t* __restrict words,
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

inline void place_entry(FramegenVertexPlacement& slot, uint64_t& words, uint32_t kind) {
    words = kKindWords[kind];
    const U32x4 lanes = {uint32_t(kKindWords[kind]), 0, 0, 0};
    std::memcpy(&slot, &lanes, 16);
}

inline void place_entry_object(FramegenVertexPlacement& slot, uint64_t& words, float x, float y, float z) {
    words = kKindWords[kObjectKind];
    F32x4 lanes = {0.0f, x, y, z};
    std::memcpy(&lanes, &kObjectHead, 4);
    std::memcpy(&slot, &lanes, 16);
}

// Where every vertex kept has one entry (order[j] that of vertex j), the entries' slots and
// words are made from the pairs at once, without the vertices' tags: every entry unpaired
// first, then the entry of each pair's target vertex as its tag would make it (see
// tag_paired_vertices: the same tests in the same order).
void place_entries_by_pair(const Pairs& p, const FramegenSolverParams& prm, const uint32_t* __restrict order,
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

}  // namespace

void framegen_solver_params_default(FramegenSolverParams* params) {
    params->iterations = 64;
    params->inlier_tolerance = 1.0f;
    params->min_inlier_fraction = 0.5f;
    params->min_pairs = 24;
    params->max_turn = 0.35f;
    params->max_move = 0.5f;
    params->own_motion_radius = 0.25f;
    params->accept_partial = 0;
    params->warp_flag = 0;
}

void framegen_quat_matrix(const double q[4], double r[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    r[0] = 1 - 2 * (y * y + z * z);
    r[1] = 2 * (x * y - w * z);
    r[2] = 2 * (x * z + w * y);
    r[3] = 2 * (x * y + w * z);
    r[4] = 1 - 2 * (x * x + z * z);
    r[5] = 2 * (y * z - w * x);
    r[6] = 2 * (x * z - w * y);
    r[7] = 2 * (y * z + w * x);
    r[8] = 1 - 2 * (x * x + y * y);
}

int framegen_vertex_compare(const FramegenViewVertex* a, const FramegenViewVertex* b) {
    return compare_vertices(*a, *b);
}

uint32_t framegen_view_vertices(const FramegenPrimList* list, uint32_t view_key, FramegenViewVertex* out) {
    VertexStore<FramegenViewVertex> store{out, size_t(list->count) * 3 + 1, false};
    return sort_unique(out, collect_corners(list, view_key, store, nullptr, nullptr), nullptr);
}

int framegen_fit_rigid(const float* source, const float* target, const uint32_t* indices, uint32_t n,
                       FramegenRigid* out) {
    return fit_rigid(source, target, 3, 1, indices, n, out);
}

int framegen_solve_camera(const FramegenPrimList* a, const FramegenPrimList* b, const FramegenSolverParams* params,
                          FramegenSolveState* state, FramegenVertexPlacement* placements) {
    std::memset(state, 0, sizeof *state);
    state->warp_flag = params->warp_flag;
    state->prims = b->count;
    // Every path writes every slot: the failures at once, a solve of one view in one pass at
    // the end, a solve of several views before their placement.
    auto fail = [&](const char* reason) {
        reset_placements(placements, 3 * b->count);
        state->reason = reason;
        return 0;
    };
    uint32_t first = 0;
    while (first < b->count && !framegen_prim_keyed(b->records[first])) first++;
    if (first == b->count) return fail(kNoProjections);
    // The first view is that of the first keyed record. Its source vertices are collected first
    // and the target walked after them: the target list is then the one of the two the caches
    // hold best when the solve is done, and the warp that follows reads it again.
    Scratch scratch{};
    scratch.va.growable = scratch.vb.growable = true;
    const uint32_t first_key = b->records[first].view_key;
    scratch.first_source = collect_corners(a, first_key, scratch.va, nullptr, nullptr);
    // One walk over the target finds its views and collects the first view's vertices (most
    // frames have one view); without storage for those, it finds the views alone.
    ViewScan scan{};
    uint32_t entries = kNone;
    if (grab(scratch.corner, size_t(b->count) * 3)) {
        entries = collect_corners(b, first_key, scratch.vb, scratch.corner, &scan);
    } else {
        for (uint32_t i = first; i < b->count && scan.views <= 4; i++)
            if (framegen_prim_keyed(b->records[i])) scan_view(scan, b->records[i].view_key);
    }
    scratch.first_view = -1;
    if (scan.views <= 4 && entries != kNone) {
        scratch.first_count = target_unique(scratch, entries);
        scratch.first_entries = entries;
        if (scratch.first_count != kNone) scratch.first_view = 1;
    }
    if (scan.views > 4) {
        scratch_release(scratch);
        return fail(kTooManyViews);
    }
    const uint32_t views = scan.views;
    const uint32_t* keys = scan.keys;
    const uint32_t* records = scan.records;
    state->ok = 1;
    state->views = views;
    const bool single = views == 1;
    if (!single) reset_placements(placements, 3 * b->count);
    int accepted = 0;
    for (uint32_t v = 0; v < views; v++) {
        FramegenViewSolve& vs = state->view[v];
        vs.view_key = keys[v];
        const char* failed = solve_view(a, b, *params, int(v), scratch, vs, single ? nullptr : placements);
        if (!failed) {
            accepted++;
            continue;
        }
        vs.reason = failed;
        if (records[v] >= params->min_pairs) {
            state->ok = 0;
            if (!state->reason) state->reason = failed;
        }
    }
    if (!state->ok) {
        if (!params->accept_partial || accepted == 0) {
            scratch_release(scratch);
            reset_placements(placements, 3 * b->count);
            return 0;
        }
        state->ok = 1;
    }
    if (single)
        place_single_view(b, *params, accepted != 0, scratch, placements, state);
    else
        complete_triangles(b, placements, state);
    scratch_release(scratch);
    return 1;
}

bool framegen_solve_wide_fit(bool on) { return framegen_choose_wide(fit_lanes, on); }
