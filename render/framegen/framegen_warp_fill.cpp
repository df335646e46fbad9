// Vertex warp, fills: neighbour vertices on an edge between placed vertices take the motion
// along that edge, the rest the mean motion of the placed corners of their triangles.
#include "render/framegen/framegen_warp_internal.h"

#include "render/framegen/framegen_warp_edges_avx2.h"

namespace framegen_warp_detail {
namespace {

// Cells of a box's corners x0, x1, y0, y1 on a grid of 1 / scale pixels (scale a power of two):
// each coordinate's cell saturated to [lo - 1, hi + 1] of its axis (NaN to lo - 1). A cell
// never decreases as the coordinate grows, so these cells bound the cells of everything inside
// the box. The four side by side where SSE is at hand, each lane as the plain version.
void fine_cells(const float box[4], float scale, const int lo[4], const int hi[4], int cells[4]) {
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi32(1);
    const __m128 lo1 = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo)), one));
    const __m128 hi1 = _mm_cvtepi32_ps(_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), one));
    const __m128 f = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(box), _mm_set1_ps(scale)), lo1), hi1);
    const __m128i c = _mm_cvttps_epi32(f);  // toward zero; floor below
    const __m128i below = _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(c), f));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells), _mm_add_epi32(c, below));
#else
    for (int k = 0; k < 4; k++) {
        const float f = box[k] * scale;
        cells[k] = !(f >= float(lo[k] - 1)) ? lo[k] - 1 : f >= float(hi[k] + 1) ? hi[k] + 1 : floor_cell(f);
    }
#endif
}

// The three edges of a triangle side by side: edge k runs from corner k to corner k + 1 (corner
// 2 back to corner 0); lane 3 is unused. Each lane works out exactly what the plain version
// below does, in the same order, so the results are the same bit for bit.
#if defined(__SSE2__)
using Lanes = __m128;
Lanes lanes3(const float* c) { return _mm_setr_ps(c[0], c[1], c[2], 0.0f); }
Lanes lanes4(const float* c) { return _mm_loadu_ps(c); }

struct EdgeLanes {
    Lanes ax, ay, bx, by, ex, ey, len2;
    Lanes x0, x1, y0, y1;  // the edges' boxes
    Lanes loose;  // all ones where an end lies beyond kScreenRange: no distance screen
    int live;  // bit k: edge k has both ends placed (and, once worked out, is at least 1 long)
    void edges() {
        bx = _mm_shuffle_ps(ax, ax, _MM_SHUFFLE(3, 0, 2, 1));
        by = _mm_shuffle_ps(ay, ay, _MM_SHUFFLE(3, 0, 2, 1));
        ex = _mm_sub_ps(bx, ax), ey = _mm_sub_ps(by, ay);
        len2 = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
        live &= _mm_movemask_ps(_mm_cmpge_ps(len2, _mm_set1_ps(1.0f)));
        box(x0, x1, y0, y1);
        const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        const __m128 far = _mm_max_ps(_mm_max_ps(_mm_and_ps(ax, abs_mask), _mm_and_ps(bx, abs_mask)),
                                      _mm_max_ps(_mm_and_ps(ay, abs_mask), _mm_and_ps(by, abs_mask)));
        loose = _mm_cmpnle_ps(far, _mm_set1_ps(kScreenRange));  // NaN too
    }
    void box(__m128& x0, __m128& x1, __m128& y0, __m128& y1) const {
        const __m128 one = _mm_set1_ps(1.0f);
        x0 = _mm_sub_ps(_mm_min_ps(bx, ax), one), x1 = _mm_add_ps(_mm_max_ps(bx, ax), one);
        y0 = _mm_sub_ps(_mm_min_ps(by, ay), one), y1 = _mm_add_ps(_mm_max_ps(by, ay), one);
    }
    void boxes(float* x0, float* x1, float* y0, float* y1) const {
        __m128 bx0, bx1, by0, by1;
        box(bx0, bx1, by0, by1);
        _mm_storeu_ps(x0, bx0), _mm_storeu_ps(x1, bx1), _mm_storeu_ps(y0, by0), _mm_storeu_ps(y1, by1);
    }
    uint32_t test(float x, float y, float best, float* tp_out, float* d_out) const {
        const __m128 px = _mm_set1_ps(x), py = _mm_set1_ps(y);
        const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(px, x0), _mm_cmple_ps(px, x1)),
                                         _mm_and_ps(_mm_cmpge_ps(py, y0), _mm_cmple_ps(py, y1)));
        const __m128 dx = _mm_sub_ps(px, ax), dy = _mm_sub_ps(py, ay);
        const __m128 dot = _mm_add_ps(_mm_mul_ps(dx, ex), _mm_mul_ps(dy, ey));
        const __m128 cross = _mm_sub_ps(_mm_mul_ps(dx, ey), _mm_mul_ps(dy, ex));
        const float reach = best + kScreenMargin;
        const __m128 close = _mm_or_ps(
            _mm_cmple_ps(_mm_mul_ps(cross, cross), _mm_mul_ps(_mm_set1_ps(reach * reach), len2)), loose);
        const __m128 may = _mm_and_ps(_mm_and_ps(inside, close),
                                      _mm_and_ps(_mm_cmpgt_ps(dot, _mm_setzero_ps()), _mm_cmplt_ps(dot, len2)));
        if (!(_mm_movemask_ps(may) & live)) return 0;
        return near(px, py, inside, dot, best, tp_out, d_out);
    }
    // The same for two neighbours at once (bits 0..2 the first's, 4..6 the second's), without
    // the screen: the screen only sets aside pairs this would not take, and the two together
    // cost less than a branch on each screen's answer.
    uint32_t test2(float x, float y, float best, float x2, float y2, float best2, float* tp_out,
                   float* d_out) const {
        return near(x, y, best, tp_out, d_out) | near(x2, y2, best2, tp_out + 4, d_out + 4) << 4;
    }
    uint32_t test1(float x, float y, float best, float* tp_out, float* d_out) const {
        return near(x, y, best, tp_out, d_out);
    }
    uint32_t near(float x, float y, float best, float* tp_out, float* d_out) const {
        const __m128 px = _mm_set1_ps(x), py = _mm_set1_ps(y);
        const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(px, x0), _mm_cmple_ps(px, x1)),
                                         _mm_and_ps(_mm_cmpge_ps(py, y0), _mm_cmple_ps(py, y1)));
        const __m128 dx = _mm_sub_ps(px, ax), dy = _mm_sub_ps(py, ay);
        const __m128 dot = _mm_add_ps(_mm_mul_ps(dx, ex), _mm_mul_ps(dy, ey));
        return near(px, py, inside, dot, best, tp_out, d_out);
    }
    // Live edges whose box holds the point, with 0 < tp < 1 and d < best.
    uint32_t near(__m128 px, __m128 py, __m128 inside, __m128 dot, float best, float* tp_out, float* d_out) const {
        const __m128 tp = _mm_div_ps(dot, len2);
        const __m128 between = _mm_and_ps(_mm_cmpgt_ps(tp, _mm_setzero_ps()), _mm_cmplt_ps(tp, _mm_set1_ps(1.0f)));
        const __m128 qx = _mm_sub_ps(_mm_add_ps(ax, _mm_mul_ps(tp, ex)), px);
        const __m128 qy = _mm_sub_ps(_mm_add_ps(ay, _mm_mul_ps(tp, ey)), py);
        const __m128 d = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(qx, qx), _mm_mul_ps(qy, qy)));
        _mm_storeu_ps(tp_out, tp);
        _mm_storeu_ps(d_out, d);
        const __m128 nearer = _mm_cmplt_ps(d, _mm_set1_ps(best));
        return uint32_t(_mm_movemask_ps(_mm_and_ps(_mm_and_ps(inside, between), nearer))) & uint32_t(live);
    }
};
#else
struct Lanes { float v[4]; };
Lanes lanes3(const float* c) { return Lanes{{c[0], c[1], c[2], 0.0f}}; }
Lanes lanes4(const float* c) { return Lanes{{c[0], c[1], c[2], c[3]}}; }

struct EdgeLanes {
    Lanes ax, ay, bx, by, ex, ey, len2;
    int live;
    void edges() {
        for (int k = 0; k < 3; k++) {
            bx.v[k] = ax.v[(k + 1) % 3], by.v[k] = ay.v[(k + 1) % 3];
            ex.v[k] = bx.v[k] - ax.v[k], ey.v[k] = by.v[k] - ay.v[k];
            len2.v[k] = ex.v[k] * ex.v[k] + ey.v[k] * ey.v[k];
            if (!(len2.v[k] >= 1.0f)) live &= ~(1 << k);
        }
    }
    void boxes(float* x0, float* x1, float* y0, float* y1) const {
        for (int k = 0; k < 3; k++) {
            x0[k] = std::min(ax.v[k], bx.v[k]) - 1.0f, x1[k] = std::max(ax.v[k], bx.v[k]) + 1.0f;
            y0[k] = std::min(ay.v[k], by.v[k]) - 1.0f, y1[k] = std::max(ay.v[k], by.v[k]) + 1.0f;
        }
    }
    // Live edges whose box holds (x, y), with 0 < tp < 1 and d < best, tp the place along the
    // edge of the nearest point, d the distance to it.
    uint32_t test(float x, float y, float best, float* tp_out, float* d_out) const {
        float x0[3], x1[3], y0[3], y1[3];
        boxes(x0, x1, y0, y1);
        uint32_t near = 0;
        for (int k = 0; k < 3; k++) {
            if (!(live >> k & 1) || !(x >= x0[k] && x <= x1[k] && y >= y0[k] && y <= y1[k])) continue;
            const float tp = ((x - ax.v[k]) * ex.v[k] + (y - ay.v[k]) * ey.v[k]) / len2.v[k];
            if (!(tp > 0.0f && tp < 1.0f)) continue;
            const float px = ax.v[k] + tp * ex.v[k] - x, py = ay.v[k] + tp * ey.v[k] - y;
            tp_out[k] = tp;
            d_out[k] = std::sqrt(px * px + py * py);
            if (d_out[k] < best) near |= 1u << k;
        }
        return near;
    }
    // The same for two neighbours (bits 0..2 the first's, 4..6 the second's).
    uint32_t test2(float x, float y, float best, float x2, float y2, float best2, float* tp_out,
                   float* d_out) const {
        return test(x, y, best, tp_out, d_out) | test(x2, y2, best2, tp_out + 4, d_out + 4) << 4;
    }
    uint32_t test1(float x, float y, float best, float* tp_out, float* d_out) const {
        return test(x, y, best, tp_out, d_out);
    }
};
#endif

// Whether the screen takes eight triangles a step; asked of the CPU once.
bool edge_screen_wide = framegen_avx2_at_hand();

}  // namespace

// Neighbour vertices lying on an edge between two placed vertices take the motion interpolated
// along that edge; the nearest edge within 0.75 pixels wins, the first of equal ones in record
// and edge order. The 16-pixel grid decides which edges reach which vertices; a finer grid of
// the neighbours alone finds, per triangle, the few that lie near its edges, and names them when
// there are one or two, so that products of the edges set most triangles aside before anything
// is divided; triangles with none near cost a handful of loads.
void fill_from_edges(Warp& w, const float* sx, const float* sy) {
    // The grid's cells on each axis. Every position the search meets is a vertex's, so clipping
    // to the grid alone clips a finite one as tightly as clipping to the vertices' extent would;
    // a neighbour with a coordinate that is not finite falls outside, and an edge with such an
    // end never comes near.
    constexpr int x0 = kGridMin, x1 = kGridMax, y0 = kGridMin, y1 = kGridMax;

    // The neighbours inside the grid with their cells, positions and best distance so far.
    using Entry = EdgeEntry;
    auto* entries = static_cast<Entry*>(framegen_alloc(size_t(w.neighbours) * sizeof(Entry)));
    if (!entries) return;
    uint32_t count = 0;
    int ex0 = INT_MAX, ex1 = INT_MIN, ey0 = INT_MAX, ey1 = INT_MIN;
    for (uint32_t j = 0; j < w.neighbours; j++) {
        const float x = w.nb_x[j], y = w.nb_y[j];
        const int cx = cell_of(x), cy = cell_of(y);
        if (cx < x0 || cx > x1 || cy < y0 || cy > y1) continue;
        entries[count++] = Entry{x, y, 0.75f, j, int16_t(cx), int16_t(cy), 0, 0};
        ex0 = std::min(ex0, cx), ex1 = std::max(ex1, cx);
        ey0 = std::min(ey0, cy), ey1 = std::max(ey1, cy);
    }
    if (!count) return framegen_release(entries);
    // Fine cells: an eighth of a grid cell where the neighbours' extent allows, coarser when it
    // is very wide, so that the cell tables stay small. Their extent is that of the entries'
    // own fine cells (grid positions are far inside the range of int).
    const long extent = long(ex1 - ex0 + 1) * long(ey1 - ey0 + 1);
    const int sub = extent * 64 <= (1L << 18) ? 8 : extent * 16 <= (1L << 18) ? 4 : extent * 4 <= (1L << 18) ? 2 : 1;
    const float scale = 0.0625f * float(sub);
    int fx0 = INT_MAX, fx1 = INT_MIN, fy0 = INT_MAX, fy1 = INT_MIN;
    for (uint32_t j = 0; j < count; j++) {
        const int fx = floor_cell(entries[j].x * scale), fy = floor_cell(entries[j].y * scale);
        entries[j].fx = int16_t(fx), entries[j].fy = int16_t(fy);  // -512 .. 1031 inside the grid
        fx0 = std::min(fx0, fx), fx1 = std::max(fx1, fx);
        fy0 = std::min(fy0, fy), fy1 = std::max(fy1, fy);
    }
    // The entries are listed by bands of kBand rows of fine cells (fewer rows to walk for a
    // triangle's box), and counted by fine cell for the screening.
    constexpr int kBand = 8;
    const size_t fw = size_t(fx1 - fx0 + 1), bands = size_t(fy1 - fy0) / kBand + 1, cells = fw * bands;
    auto* start = static_cast<uint32_t*>(framegen_alloc((cells + 1) * sizeof(uint32_t)));
    // The sorted entries, followed by the edge each has been placed on so far (its first corner,
    // kNoEdge for none) and the place along it: the motion is worked out once, for the last;
    // then the entries' positions alone, x and y side by side, which the screens read (8 bytes
    // an entry, so that the few thousand of them stay in the nearest cache).
    struct OnEdge { uint32_t corner; float tp; };
    constexpr uint32_t kNoEdge = UINT32_MAX;
    static_assert(sizeof(Entry) % alignof(OnEdge) == 0 && sizeof(OnEdge) % alignof(float) == 0,
                  "the edges and the positions follow the entries aligned");
    auto* sorted = start ? static_cast<Entry*>(framegen_alloc(size_t(count) *
                                                              (sizeof(Entry) + sizeof(OnEdge) + 2 * sizeof(float))))
                         : nullptr;
    const size_t sw = fw + 1, sat_size = sw * (size_t(fy1 - fy0) + 2);
    using Near = EdgeNear;
    // The summed table, the triangles found near neighbours, then kBand rows of cells to build
    // the table with.
    static_assert(sizeof(Near) % sizeof(uint64_t) == 0, "the rows follow the triangles aligned");
    auto* sat = sorted ? static_cast<uint64_t*>(framegen_alloc((sat_size + size_t(kBand) * sw) * sizeof(uint64_t) +
                                                               size_t(w.list->count) * sizeof(Near)))
                       : nullptr;
    if (!sat) {
        framegen_release(entries);
        framegen_release(start);
        framegen_release(sorted);
        return;
    }
    // Entries by band and fine column, bands contiguous: cell c holds start[c] .. start[c + 1].
    std::memset(start, 0, (cells + 1) * sizeof(uint32_t));
    auto band_index = [&](const Entry& e) {
        return size_t(e.fy - fy0) / kBand * fw + size_t(e.fx - fx0);
    };
    for (uint32_t j = 0; j < count; j++) start[band_index(entries[j]) + 1]++;
    for (size_t c = 0; c < cells; c++) start[c + 1] += start[c];
    for (uint32_t j = 0; j < count; j++) sorted[start[band_index(entries[j])]++] = entries[j];
    for (size_t c = cells; c > 0; c--) start[c] = start[c - 1];
    start[0] = 0;
    framegen_release(entries);
    OnEdge* const on_edge = reinterpret_cast<OnEdge*>(sorted + count);
    float* const sorted_xy = reinterpret_cast<float*>(on_edge + count);
    for (uint32_t j = 0; j < count; j++) {
        on_edge[j] = OnEdge{kNoEdge, 0.0f};
        sorted_xy[2 * j] = sorted[j].x, sorted_xy[2 * j + 1] = sorted[j].y;
    }
    // Per cell corner, the entries in the cells above and left of it, so that a box of cells is
    // counted with four reads and, when it holds one or two entries, they are named too: each
    // entry adds 1, its place p in `sorted` plus one shifted by place_shift and, up to
    // kPairEntries entries, p squared shifted by kSquareShift. The count (below 2^16) and the sum
    // of all places (below 2^24) fit their fields, so a box's come out whole; the squares' field
    // wraps, but holds two squares (below 2^24) whole, and a sum and a sum of squares name two
    // places. With more entries the count and the places take 32 bits each and only single
    // entries are named.
    constexpr int kSquareShift = EdgeNames::kSquareShift;
    constexpr uint32_t kPairEntries = 2800;
    const bool pairs = count <= kPairEntries;
    const int place_shift = pairs ? 16 : 32;
    const uint64_t count_mask = pairs ? 0xFFFF : 0xFFFFFFFF, place_mask = pairs ? 0xFFFFFF : 0xFFFFFFFF;
    const EdgeNames names{pairs, place_shift, count_mask, place_mask};
    // Built a band at a time: the band's entries are added to kBand rows of cells (cleared
    // once, and only the cells used cleared again after each band), which the table's rows
    // then sum, so that the table itself is written once. The sums are of whole numbers, the
    // same in any order.
    uint64_t* const band_rows = reinterpret_cast<uint64_t*>(reinterpret_cast<Near*>(sat + sat_size) + w.list->count);
    std::memset(band_rows, 0, size_t(kBand) * sw * sizeof(uint64_t));
    std::memset(sat, 0, sw * sizeof(uint64_t));  // the row above the first
    auto cell_of_entry = [&](uint32_t j, size_t& fx, size_t& fy) {
        fx = size_t(sorted[j].fx - fx0);
        fy = size_t(sorted[j].fy - fy0);
    };
    const size_t rows = size_t(fy1 - fy0) + 1;
    for (size_t band = 0; band < bands; band++) {
        const uint32_t first = start[band * fw], end = start[band * fw + fw];
        for (uint32_t j = first; j < end; j++) {
            size_t fx, fy;
            cell_of_entry(j, fx, fy);
            const uint64_t p = j + 1;
            const uint64_t add = 1 + (p << place_shift) + (pairs ? p * p << kSquareShift : 0);
            band_rows[(fy - band * kBand) * sw + fx + 1] += add;
        }
        for (size_t fy = band * kBand; fy < std::min(rows, band * kBand + kBand); fy++) {
            const uint64_t* in = band_rows + (fy - band * kBand) * sw;
            uint64_t* out = sat + (fy + 1) * sw;
            const uint64_t* above = out - sw;
#if defined(__SSE2__)
            if (edge_screen_wide) {
                edge_avx2::sum_row(in, above, out, sw);
                continue;
            }
#endif
            uint64_t line = 0;
            out[0] = 0;
            size_t c = 1;
#if defined(__SSE2__)
            // Most cells hold no entry: four at a time where none of them does, the row's sum
            // so far added to the row above as it is.
            for (__m128i run = _mm_setzero_si128(); c + 4 <= sw; c += 4) {
                const __m128i in0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + c));
                const __m128i in1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + c + 2));
                const __m128i any = _mm_or_si128(in0, in1);
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) [[unlikely]] {
                    for (size_t j = c; j < c + 4; j++) {
                        line += in[j];
                        out[j] = above[j] + line;
                    }
                    run = _mm_set1_epi64x(int64_t(line));
                    continue;
                }
                const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + c));
                const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + c + 2));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_add_epi64(a0, run));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c + 2), _mm_add_epi64(a1, run));
            }
#endif
            for (; c < sw; c++) {
                line += in[c];
                out[c] = above[c] + line;
            }
        }
        for (uint32_t j = first; j < end; j++) {
            size_t fx, fy;
            cell_of_entry(j, fx, fy);
            band_rows[(fy - band * kBand) * sw + fx + 1] = 0;
        }
    }
    // The places in `sorted` of the one or two entries of a box.
    auto named = [&](uint64_t found, uint32_t place[2]) { return names.named(found, place); };

    const int lo[4] = {fx0, fx0, fy0, fy0}, hi[4] = {fx1, fx1, fy1, fy1};
    // Whether a triangle's corners are taken as broken: the sum of its six coordinates is NaN
    // (a NaN corner, or infinities of both signs).
    auto broken_corners = [&](uint32_t base) {
        return std::isnan(sx[base] + sx[base + 1] + sx[base + 2] + sy[base] + sy[base + 1] + sy[base + 2]);
    };
    // The fine cells of a box clipped to the table; false when nothing is left.
    auto box_cells = [&](const float box[4], int q[4]) {
        fine_cells(box, scale, lo, hi, q);
        q[0] = std::max(q[0], fx0), q[1] = std::min(q[1], fx1);
        q[2] = std::max(q[2], fy0), q[3] = std::min(q[3], fy1);
        return q[0] <= q[1] && q[2] <= q[3];
    };
    // A triangle's record for the exact test, from its box's sums.
    auto near_of = [&](uint32_t i, uint64_t found) {
        Near nt{i, 0, {0, 0}};
        nt.kind = uint32_t(named(found, nt.place)) + (broken_corners(3 * i) ? kBrokenCorners : 0);
        return nt;
    };
    // First the triangles with a neighbour in that box that an edge may reach (or a NaN
    // corner), without a branch on each triangle's answer: most triangles have none, but not in
    // a pattern. A group of four or eight triangles then lists the ones it keeps a step each, so
    // that the listing costs the few kept rather than every triangle.
    Near* near_tris = reinterpret_cast<Near*>(sat + sat_size);
    uint32_t candidates = 0;
#if defined(__SSE2__)
    {
        // The same box and cells in registers: the box's corners as lanes x0, x1, y0, y1.
        const __m128 sc = _mm_set1_ps(scale), one = _mm_setr_ps(-1.0f, 1.0f, -1.0f, 1.0f);
        const __m128i lov = _mm_setr_epi32(fx0, fx0, fy0, fy0), hiv = _mm_setr_epi32(fx1, fx1, fy1, fy1);
        // Clamping the scaled box to the table's cells before rounding down gives the same cells
        // as clamping the cells after (the limits are whole), NaN going to the low limit.
        const __m128 lof = _mm_cvtepi32_ps(lov), hif = _mm_cvtepi32_ps(hiv);
        // One triangle's cells and whether it is a candidate, from its box (lanes x0, x1, y0,
        // y1) and whether its corners are finite.
        auto screen = [&](uint32_t i, __m128 box, bool finite) {
            const __m128 f = _mm_min_ps(_mm_max_ps(_mm_mul_ps(box, sc), lof), hif);
            __m128i q = _mm_cvttps_epi32(f);
            q = _mm_add_epi32(q, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(q), f)));
            const int qx0 = _mm_cvtsi128_si32(q), qx1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(q, 1));
            const int qy0 = _mm_cvtsi128_si32(_mm_shuffle_epi32(q, 2));
            const int qy1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(q, 3));
            const bool inside = qx0 <= qx1 && qy0 <= qy1;
            const size_t l = size_t(qx0 - fx0), r = size_t(qx1 - fx0) + 1;
            const size_t t = size_t(qy0 - fy0) * sw, u = (size_t(qy1 - fy0) + 1) * sw;
            const uint64_t found = sat[u + r] - sat[t + r] - sat[u + l] + sat[t + l];
            near_tris[candidates] = near_of(i, found);
            candidates += ((inside && (found & count_mask) != 0) || !finite) ? 1 : 0;
        };
        // The same for four triangles from their boxes' x0, x1, y0 and y1 side by side: each
        // lane as above, the table's rows reached through a product of whole numbers below 2^24
        // (exact as floats).
        const __m128 lo_x = _mm_set1_ps(float(fx0)), hi_x = _mm_set1_ps(float(fx1));
        const __m128 lo_y = _mm_set1_ps(float(fy0)), hi_y = _mm_set1_ps(float(fy1));
        const __m128i ones = _mm_set1_epi32(1), fx0v = _mm_set1_epi32(fx0), fy0v = _mm_set1_epi32(fy0);
        const __m128 row_words = _mm_set1_ps(float(sw));
        auto cells4 = [&](__m128 v, __m128 lo_v, __m128 hi_v) {
            const __m128 f = _mm_min_ps(_mm_max_ps(_mm_mul_ps(v, sc), lo_v), hi_v);
            const __m128i q = _mm_cvttps_epi32(f);
            return _mm_add_epi32(q, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(q), f)));
        };
        // Whether any edge of four triangles (corners as lanes) may come near one neighbour per
        // lane: the products of EdgeLanes::test for the starting best, each lane's values worked
        // out as there, so that no pair that test takes is lost here. Four triangles with a
        // corner beyond kScreenRange (or not finite) skip the distance part.
        auto may_reach = [&](const __m128 (&c)[2][3], __m128 px, __m128 py, bool loose) {
            const float reach = 0.75f + kScreenMargin;
            const __m128 reach2 = _mm_set1_ps(loose ? INFINITY : reach * reach);
            __m128 any = _mm_setzero_ps();
            for (int k = 0; k < 3; k++) {
                const __m128 ax = c[0][k], ay = c[1][k], bx = c[0][(k + 1) % 3], by = c[1][(k + 1) % 3];
                const __m128 ex = _mm_sub_ps(bx, ax), ey = _mm_sub_ps(by, ay);
                const __m128 len2 = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
                const __m128 dx = _mm_sub_ps(px, ax), dy = _mm_sub_ps(py, ay);
                const __m128 dot = _mm_add_ps(_mm_mul_ps(dx, ex), _mm_mul_ps(dy, ey));
                const __m128 cross = _mm_sub_ps(_mm_mul_ps(dx, ey), _mm_mul_ps(dy, ex));
                const __m128 close = _mm_cmple_ps(_mm_mul_ps(cross, cross), _mm_mul_ps(reach2, len2));
                const __m128 between = _mm_and_ps(_mm_cmpgt_ps(dot, _mm_setzero_ps()), _mm_cmplt_ps(dot, len2));
                any = _mm_or_ps(any, _mm_and_ps(close, between));
            }
            return _mm_movemask_ps(any);
        };
        // Corner k of four triangles as one lane, and their boxes' x0, x1, y0 and y1. Each lane
        // takes the least and greatest in the same order as the single triangle below, and the
        // corner sums add alike.
        auto corners4 = [&](uint32_t i, __m128 (&c)[2][3]) {
            for (int axis = 0; axis < 2; axis++) {
                const float* p = (axis ? sy : sx) + 3 * i;
                const __m128 v0 = _mm_loadu_ps(p), v1 = _mm_loadu_ps(p + 4), v2 = _mm_loadu_ps(p + 8);
                const __m128 t0 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 1, 2, 2));
                const __m128 t1 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(0, 0, 1, 1));
                const __m128 t2 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 2, 3, 3));
                const __m128 t3 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 1, 2, 2));
                c[axis][0] = _mm_shuffle_ps(v0, t0, _MM_SHUFFLE(2, 0, 3, 0));
                c[axis][1] = _mm_shuffle_ps(t1, t2, _MM_SHUFFLE(2, 0, 2, 0));
                c[axis][2] = _mm_shuffle_ps(t3, v2, _MM_SHUFFLE(3, 0, 2, 0));
            }
        };
        auto boxes4 = [&](const __m128 (&c)[2][3], __m128 box[4]) {
            for (int axis = 0; axis < 2; axis++) {
                const __m128 mn = _mm_min_ps(_mm_min_ps(c[axis][0], c[axis][1]), c[axis][2]);
                const __m128 mx = _mm_max_ps(_mm_max_ps(c[axis][0], c[axis][1]), c[axis][2]);
                box[2 * axis] = _mm_add_ps(mn, _mm_set1_ps(-1.0f));
                box[2 * axis + 1] = _mm_add_ps(mx, _mm_set1_ps(1.0f));
            }
        };
        // Triangles in chunks of kChunk fours, in three passes so that each has many
        // independent reads in flight: the boxes' sums from the table; the neighbours they
        // name; whether an edge may reach those, and the candidates in triangle order. A box
        // naming its one or two neighbours is kept only when an edge may reach one of them;
        // one holding more is walked.
        constexpr uint32_t kChunk = 64;
        uint64_t found[kChunk][4];
        int skip[kChunk];  // per four: outside the table (low bits), broken corners (bits 4..7)
        int held[kChunk], named1[kChunk], named2[kChunk];  // per four: boxes with any, one or two, two
        int unsummed[kChunk];  // per four: the sum of the six coordinates is NaN
        alignas(16) float nx[kChunk][2][4], ny[kChunk][2][4];
        uint32_t places[kChunk][4][2];
        const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        // Eight a step where the CPU has AVX2, the rest four at a time, then one.
        const EdgeScreen wide{sx, sy, sat, sorted_xy, sw, fx0, fx1, fy0, fy1, scale, names};
        uint32_t i = edge_screen_wide ? edge_avx2::screen(wide, 0, w.list->count, near_tris, candidates) : 0;
        while (i + 4 <= w.list->count) {
            const uint32_t fours = std::min(kChunk, (w.list->count - i) / 4);
            for (uint32_t g = 0; g < fours; g++) {
                __m128 c[2][3], box[4];
                corners4(i + 4 * g, c);
                boxes4(c, box);
                const __m128 sum_x = _mm_add_ps(_mm_add_ps(c[0][0], c[0][1]), c[0][2]);
                const __m128 sum_y = _mm_add_ps(_mm_add_ps(c[1][0], c[1][1]), c[1][2]);
                const int broken =
                    _mm_movemask_ps(_mm_or_ps(_mm_cmpunord_ps(sum_x, sum_x), _mm_cmpunord_ps(sum_y, sum_y)));
                const __m128 six = _mm_add_ps(_mm_add_ps(_mm_add_ps(sum_x, c[1][0]), c[1][1]), c[1][2]);
                unsummed[g] = _mm_movemask_ps(_mm_cmpunord_ps(six, six));
                const __m128i qx0 = cells4(box[0], lo_x, hi_x), qx1 = cells4(box[1], lo_x, hi_x);
                const __m128i qy0 = cells4(box[2], lo_y, hi_y), qy1 = cells4(box[3], lo_y, hi_y);
                const int outside = _mm_movemask_ps(
                    _mm_castsi128_ps(_mm_or_si128(_mm_cmpgt_epi32(qx0, qx1), _mm_cmpgt_epi32(qy0, qy1))));
                skip[g] = outside | broken << 4;
                const __m128i l = _mm_sub_epi32(qx0, fx0v), r = _mm_add_epi32(_mm_sub_epi32(qx1, fx0v), ones);
                const __m128i t =
                    _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(qy0, fy0v)), row_words));
                const __m128i u = _mm_cvtps_epi32(
                    _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_sub_epi32(qy1, fy0v), ones)), row_words));
                alignas(16) uint32_t at[4][4];  // unsigned, as in the eight-wide screen
                _mm_store_si128(reinterpret_cast<__m128i*>(at[0]), _mm_add_epi32(t, l));
                _mm_store_si128(reinterpret_cast<__m128i*>(at[1]), _mm_add_epi32(t, r));
                _mm_store_si128(reinterpret_cast<__m128i*>(at[2]), _mm_add_epi32(u, l));
                _mm_store_si128(reinterpret_cast<__m128i*>(at[3]), _mm_add_epi32(u, r));
                for (uint32_t j = 0; j < 4; j++)
                    found[g][j] = sat[at[3][j]] - sat[at[1][j]] - sat[at[2][j]] + sat[at[0][j]];
            }
            for (uint32_t g = 0; g < fours; g++) {
                held[g] = named1[g] = named2[g] = 0;
                for (uint32_t j = 0; j < 4; j++) {
                    uint32_t (&place)[2] = places[g][j];
                    place[0] = place[1] = 0;
                    const int n = named(found[g][j], place);
                    held[g] |= (found[g][j] & count_mask) != 0 ? 1 << j : 0;
                    named1[g] |= n != 0 ? 1 << j : 0;
                    named2[g] |= n == 2 ? 1 << j : 0;
                    nx[g][0][j] = sorted[place[0]].x, ny[g][0][j] = sorted[place[0]].y;
                    nx[g][1][j] = sorted[place[1]].x, ny[g][1][j] = sorted[place[1]].y;
                }
            }
            for (uint32_t g = 0; g < fours; g++, i += 4) {
                int reach = 0;
                if (named1[g] & ~skip[g]) {
                    __m128 c[2][3], box[4];
                    corners4(i, c);
                    boxes4(c, box);
                    // the boxes are the corners' widened by 1, so they bound every corner
                    const __m128 far =
                        _mm_max_ps(_mm_max_ps(_mm_and_ps(box[0], abs_mask), _mm_and_ps(box[1], abs_mask)),
                                   _mm_max_ps(_mm_and_ps(box[2], abs_mask), _mm_and_ps(box[3], abs_mask)));
                    const bool loose = _mm_movemask_ps(_mm_cmpnle_ps(far, _mm_set1_ps(kScreenRange - 1.0f))) != 0;
                    reach = may_reach(c, _mm_load_ps(nx[g][0]), _mm_load_ps(ny[g][0]), loose);
                    if (named2[g]) reach |= may_reach(c, _mm_load_ps(nx[g][1]), _mm_load_ps(ny[g][1]), loose);
                }
                for (uint32_t keep = uint32_t((((held[g] & ~named1[g]) | (named1[g] & reach)) & ~skip[g]) |
                                              skip[g] >> 4);
                     keep; keep &= keep - 1) {
                    const uint32_t j = uint32_t(__builtin_ctz(keep));
                    const uint32_t kind = uint32_t((named1[g] >> j & 1) + (named2[g] >> j & 1) +
                                                   (unsummed[g] >> j & 1) * kBrokenCorners);
                    near_tris[candidates++] = Near{i + j, kind, {places[g][j][0], places[g][j][1]}};
                }
            }
        }
        for (; i < w.list->count; i++) {
            const float* px = sx + 3 * i;
            const float* py = sy + 3 * i;
            const __m128 a = _mm_setr_ps(px[0], px[0], py[0], py[0]);
            const __m128 b = _mm_setr_ps(px[1], px[1], py[1], py[1]);
            const __m128 c = _mm_setr_ps(px[2], px[2], py[2], py[2]);
            const __m128 mn = _mm_min_ps(_mm_min_ps(a, b), c), mx = _mm_max_ps(_mm_max_ps(a, b), c);
            // lanes 0 and 2 the least, 1 and 3 the greatest, then widened by 1
            const __m128 box = _mm_add_ps(_mm_shuffle_ps(_mm_unpacklo_ps(mn, mx), _mm_unpackhi_ps(mn, mx),
                                                         _MM_SHUFFLE(3, 2, 1, 0)), one);
            const __m128 sum = _mm_add_ps(_mm_add_ps(a, b), c);  // NaN when any corner is
            screen(i, box, _mm_movemask_ps(_mm_cmpunord_ps(sum, sum)) == 0);
        }
    }
#else
    // A box holding every edge's box: the corners' box widened by 1 pixel (cells grow with the
    // coordinate, so its cells hold theirs).
    auto corner_box = [&](uint32_t base, float box[4]) {
        const float c0 = sx[base], c1 = sx[base + 1], c2 = sx[base + 2];
        const float c3 = sy[base], c4 = sy[base + 1], c5 = sy[base + 2];
        box[0] = std::min({c0, c1, c2}) - 1.0f, box[1] = std::max({c0, c1, c2}) + 1.0f;
        box[2] = std::min({c3, c4, c5}) - 1.0f, box[3] = std::max({c3, c4, c5}) + 1.0f;
    };
    for (uint32_t i = 0; i < w.list->count; i++) {
        float box[4];
        int q[4];
        corner_box(3 * i, box);
        const bool finite = !broken_corners(3 * i);
        const bool inside = box_cells(box, q);
        const size_t l = size_t(q[0] - fx0), r = size_t(q[1] - fx0) + 1;
        const size_t t = size_t(q[2] - fy0) * sw, u = (size_t(q[3] - fy0) + 1) * sw;
        const uint64_t found = sat[u + r] - sat[t + r] - sat[u + l] + sat[t + l];
        near_tris[candidates] = near_of(i, found);
        candidates += ((inside && (found & count_mask) != 0) || !finite) ? 1 : 0;
    }
#endif
    for (uint32_t c = 0; c < candidates; c++) {
        // the corners and flags of a triangle a few candidates on, which the screen read long
        // before (the candidates lie apart, so that each would wait on memory)
        if (c + kPrefetchAhead < candidates) {
            const uint32_t ahead = 3 * near_tris[c + kPrefetchAhead].i;
            __builtin_prefetch(sx + ahead);
            __builtin_prefetch(sy + ahead);
            __builtin_prefetch(w.flags + ahead);
        }
        const uint32_t i = near_tris[c].i;
        const uint32_t base = 3 * i;
        // Edges that can place anything: both ends placed and at least 1 pixel long; each with
        // its box widened by 1 pixel, as only vertices in that box can come within 0.75 of it
        // (the margin keeps rounding of the distance from mattering). The three edges side by
        // side, edge k from corner k to the next; the fourth lane is never live.
        EdgeLanes e;
        auto edges = [&] {
            // the corners, and the next triangle's first in lane 3 where there is one (lane 3 is
            // never live, and no lane's values reach another's)
            if (i + 1 < w.list->count) {
                e.ax = lanes4(sx + base), e.ay = lanes4(sy + base);
            } else {
                e.ax = lanes3(sx + base), e.ay = lanes3(sy + base);
            }
            // The corners' kPlaced bits as bits 7, 15 and 23 of a word (the byte after them is
            // another vertex's flags or the first of the edge marks after them): each edge's
            // ends' bits together, then taken to bits 0, 1 and 2 by one product (the three
            // terms land on separate bits).
            static_assert(kPlaced == 0x80, "the placed bit is each byte's top bit");
            uint32_t f;
            std::memcpy(&f, w.flags + base, sizeof f);
            f &= 0x808080u;
            const uint32_t ends = f & (f >> 8 | f << 16);
            e.live = int((ends >> 7) * 0x4081u >> 14 & 7u);
            if (!e.live) return false;
            e.edges();
            return e.live != 0;
        };
        int q[4];
        bool ready = false;  // edges worked out
        const bool broken = near_tris[c].kind & kBrokenCorners;
        if (broken) {
            // With broken corners the box is the union of the edges' boxes.
            float box[4];
            if (!edges()) continue;
            ready = true;
            float bx0[4], bx1[4], by0[4], by1[4];
            e.boxes(bx0, bx1, by0, by1);
            bool first = true;
            for (uint32_t k = 0; k < 3; k++) {
                if (!(e.live >> k & 1)) continue;
                if (first) box[0] = bx0[k], box[1] = bx1[k], box[2] = by0[k], box[3] = by1[k], first = false;
                box[0] = std::min(box[0], bx0[k]), box[1] = std::max(box[1], bx1[k]);
                box[2] = std::min(box[2], by0[k]), box[3] = std::max(box[3], by1[k]);
            }
            if (!box_cells(box, q)) continue;
            const size_t l = size_t(q[0] - fx0), r = size_t(q[1] - fx0) + 1;
            const size_t t = size_t(q[2] - fy0) * sw, u = (size_t(q[3] - fy0) + 1) * sw;
            if (sat[u + r] - sat[t + r] - sat[u + l] + sat[t + l] == 0) continue;
        }
        // The edges of every candidate are worked out, and each neighbour in its cells goes
        // straight to the per-edge test: one outside the box is outside every edge's box too.
        if (!ready && !edges()) continue;
        // Each edge reaches only the grid cells its ends' cells span, clipped to the grid, and
        // none when that is more than the limit. Worked out for the rare edge that comes near.
        auto reaches = [&](uint32_t k, const Entry& en) {
            const uint32_t a = base + k, b = base + (k + 1) % 3;
#if defined(__SSE2__)
            // the four cells at once, each lane as cell_of works it out: saturated (NaN to the
            // low end), then rounded down
            const __m128 f = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_setr_ps(sx[a], sx[b], sy[a], sy[b]), _mm_set1_ps(0.0625f)),
                                                   _mm_set1_ps(float(kGridMin - 2))),
                                        _mm_set1_ps(float(kGridMax + 2)));
            const __m128i t = _mm_cvttps_epi32(f);  // toward zero; floor below
            alignas(16) int cells[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(cells),
                            _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), f))));
            const int ax = cells[0], bx = cells[1], ay = cells[2], by = cells[3];
#else
            const int ax = cell_of(sx[a]), bx = cell_of(sx[b]), ay = cell_of(sy[a]), by = cell_of(sy[b]);
#endif
            const int cx0 = std::max(std::min(ax, bx), x0), cx1 = std::min(std::max(ax, bx), x1);
            const int cy0 = std::max(std::min(ay, by), y0), cy1 = std::min(std::max(ay, by), y1);
            if (cx0 > cx1 || cy0 > cy1 || long(cx1 - cx0 + 1) * long(cy1 - cy0 + 1) > kEdgeCellLimit) return false;
            return en.cx >= cx0 && en.cx <= cx1 && en.cy >= cy0 && en.cy <= cy1;
        };
        // Per edge: inside its box, strictly between its ends, and the distance to it; only
        // edges nearer than the best so far can place (the best only shrinks).
        auto visit = [&](Entry& en) {
            float tp[4], d[4];
            uint32_t near = e.test(en.x, en.y, en.best, tp, d);
            for (uint32_t k = 0; near; k++, near >>= 1) {
                if (!(near & 1) || !(d[k] < en.best) || !reaches(k, en)) continue;
                en.best = d[k];
                on_edge[&en - sorted] = OnEdge{base + k, tp[k]};
            }
        };
        // A box naming its one or two neighbours: the band walk would meet others only outside
        // the box, where no edge's box reaches.
        if (!broken) {
            const uint32_t n = near_tris[c].kind;
            if (n) {
                // one alone or both at once
                Entry& a = sorted[near_tris[c].place[0]];
                Entry& b = sorted[near_tris[c].place[1]];
                float tp[8], d[8];
                uint32_t near =
                    n == 2 ? e.test2(a.x, a.y, a.best, b.x, b.y, b.best, tp, d) : e.test1(a.x, a.y, a.best, tp, d);
                // in order: the first's edges, then the second's
                for (; near; near &= near - 1) {
                    const uint32_t k = uint32_t(__builtin_ctz(near)), edge = k & 3;
                    Entry& en = k < 4 ? a : b;
                    if (!(d[k] < en.best) || !reaches(edge, en)) continue;
                    en.best = d[k];
                    on_edge[&en - sorted] = OnEdge{base + edge, tp[k]};
                }
                continue;
            }
            // the cells of the corners' box widened by 1, as the screen found them
            const float c0 = sx[base], c1 = sx[base + 1], c2 = sx[base + 2];
            const float c3 = sy[base], c4 = sy[base + 1], c5 = sy[base + 2];
            const float box[4] = {std::min({c0, c1, c2}) - 1.0f, std::max({c0, c1, c2}) + 1.0f,
                                  std::min({c3, c4, c5}) - 1.0f, std::max({c3, c4, c5}) + 1.0f};
            if (!box_cells(box, q)) continue;
        }
        // A band's entries in the box's columns, those of its rows alone: one in a row outside
        // lies outside every edge's box.
        const int qx0 = q[0], qx1 = q[1], qy0 = q[2], qy1 = q[3];
        for (size_t band = size_t(qy0 - fy0) / kBand; band <= size_t(qy1 - fy0) / kBand; band++) {
            const size_t row = band * fw;
            const uint32_t stop = start[row + size_t(qx1 - fx0) + 1];
            for (uint32_t j = start[row + size_t(qx0 - fx0)]; j < stop; j++)
                if (sorted[j].fy >= qy0 && sorted[j].fy <= qy1) visit(sorted[j]);
        }
    }
    // Each neighbour placed on an edge takes the motion of the edge's first corner interpolated
    // towards that of the second.
    for (uint32_t j = 0; j < count; j++) {
        if (j + kPrefetchAhead < count && on_edge[j + kPrefetchAhead].corner != kNoEdge)
            w.prefetch(on_edge[j + kPrefetchAhead].corner / 3);
        const OnEdge& o = on_edge[j];
        if (o.corner == kNoEdge) continue;
        const uint32_t a = o.corner, b = a - a % 3 + (a % 3 + 1) % 3;
        float adx, ady, bdx, bdy;
        w.placed(a, adx, ady);
        w.placed(b, bdx, bdy);
        const uint32_t v = sorted[j].v;
        w.nb_dx[v] = adx + (bdx - adx) * o.tp;
        w.nb_dy[v] = ady + (bdy - ady) * o.tp;
        w.nb_edge[v] = 1;
    }
    framegen_release(start);
    framegen_release(sorted);
    framegen_release(sat);
}

}  // namespace framegen_warp_detail

using namespace framegen_warp_detail;

bool framegen_warp_wide_screen(bool on) { return framegen_choose_wide(edge_screen_wide, on); }
