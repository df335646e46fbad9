// Frame generation vertex warp: per-vertex screen motion from the solved cameras and recorded
// motions, neighbour fills along placed edges and from nearby triangles, welding of shared corners.
#include "render/framegen_warp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Cells are 16 pixels wide (see cell_of), so the grid spans about -1024 to 2064 pixels on each
// axis. Vertices outside it are not offered to the edge fill.
constexpr int kGridMin = -64, kGridMax = 128;  // grid cells on each axis
// Edges whose bounding box covers more cells than this are skipped, which bounds the scan per
// edge. A 64 by 64 cell box (4096) still passes, 64 by 65 does not.
constexpr int kEdgeCellLimit = 4096;

// M = R_b * R^T for the view's camera interpolated to fraction b.
void interpolated_camera(const FramegenViewSolve& v, double b, double m[9]) {
    // Rounding can push the scalar part slightly above 1, where acos would return NaN.
    const double aw = std::min(std::fabs(v.q[0]), 1.0);
    const double phi = std::acos(aw);
    const double s = std::sqrt(std::max(1.0 - aw * aw, 0.0));
    double qb[4] = {1.0, 0.0, 0.0, 0.0};
    // With almost no rotation the axis is undefined and dividing by s would blow up, so qb stays
    // the identity.
    if (s > 1e-9) {
        // q and -q are the same rotation. Using |w| for phi and flipping the axis to match takes
        // the shorter way round.
        const double sign = v.q[0] < 0.0 ? -1.0 : 1.0;
        const double sb = std::sin(phi * b);
        // phi is half the rotation angle. For a 40 degree turn phi is 20 degrees, and b = 0.25
        // gives a half angle of 5, a turn of 10 degrees.
        qb[0] = std::cos(phi * b);
        for (int k = 1; k < 4; k++) qb[k] = v.q[k] / s * sign * sb;
    }
    double r[9], rb[9];
    framegen_quat_matrix(v.q, r);
    framegen_quat_matrix(qb, rb);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            m[3 * i + j] = rb[3 * i] * r[3 * j] + rb[3 * i + 1] * r[3 * j + 1] + rb[3 * i + 2] * r[3 * j + 2];
}

bool is_placed(uint8_t placement) { return placement == FRAMEGEN_CAMERA || placement == FRAMEGEN_OBJECT; }

bool motion_nan(float dx, float dy) { return std::isnan(dx) || std::isnan(dy); }

// Sub-pixel key of a screen coordinate (1/16 pixel, round to nearest even); non-finite or
// out-of-range coordinates share one key.
int32_t subpixel_key(float v) {
    const float s = v * 16.0f;
    // The negated test also catches NaN. The bound lies inside the int32_t range, so the casts
    // below are defined.
    if (!(s > -2.0e9f && s < 2.0e9f)) return INT32_MIN;
    // Below 2^23 adding and removing 2^23 rounds to the nearest whole number, ties to even;
    // above it every float is whole already.
    constexpr float big = 8388608.0f;
    // A coordinate of 10.03125 scales to 160.5 and gives key 160, while 10.09375 scales to 161.5
    // and gives 162.
    if (s >= 0.0f && s < big) return int32_t((s + big) - big);
    if (s < 0.0f && s > -big) return int32_t((s - big) + big);
    return int32_t(s);
}

// Grid cell of a screen coordinate, saturated well outside the grid.
int cell_of(float v) {
    const float f = v * 0.0625f;
    // Saturated values lie outside kGridMin..kGridMax, so the range checks in fill_from_edges
    // reject them, and they fit the int16_t cell array.
    if (!(f >= float(kGridMin - 2))) return kGridMin - 2;  // also NaN
    if (f >= float(kGridMax + 3)) return kGridMax + 2;
    const int c = int(f);  // toward zero; floor below
    // The cast alone would put -1.5 pixels (f = -0.09375) in cell 0; the correction moves it to
    // cell -1.
    return float(c) > f ? c - 1 : c;
}

// Returns a power of two, at least 64, so that size - 1 works as an index mask; 100 becomes 128.
uint32_t table_size(size_t at_least) {
    uint32_t n = 64;
    while (n < at_least && n < (1u << 31)) n <<= 1;
    return n;
}

// Open-addressed table of motion sums keyed by a sub-pixel position.
struct MotionEntry {
    int32_t kx, ky;
    float sdx, sdy;
    // Zero marks a free slot, so a claimed entry must get its count raised before the next lookup.
    int32_t count;
};

// Whoever calls table_init successfully must release e. The table does not grow, so pointers to
// entries stay valid until then.
struct MotionTable {
    MotionEntry* e;
    uint32_t mask;
};

bool table_init(MotionTable& t, size_t at_least) {
    const uint32_t n = table_size(at_least);
    t.e = static_cast<MotionEntry*>(framegen_alloc(size_t(n) * sizeof(MotionEntry)));
    if (!t.e) return false;
    // Zeroed counts are what make the slots read as free.
    std::memset(t.e, 0, size_t(n) * sizeof(MotionEntry));
    t.mask = n - 1;
    return true;
}

uint32_t table_slot(const MotionTable& t, int32_t kx, int32_t ky) {
    // Unsigned arithmetic lets the products wrap without undefined behaviour for negative keys.
    return ((uint32_t(kx) * 73856093u) ^ (uint32_t(ky) * 19349663u)) & t.mask;
}

// The table is large and its slots scattered: fetch a slot a few vertices ahead.
void table_prefetch(const MotionTable& t, int32_t kx, int32_t ky) { __builtin_prefetch(&t.e[table_slot(t, kx, ky)]); }

// Linear probing. Entries are never removed, so the first free slot proves that the key is absent.
// With insert the slot is claimed but its count stays 0, and the caller must add to it at once.
// Returns null when the key is absent without insert, or when the table is full.
MotionEntry* table_find(MotionTable& t, int32_t kx, int32_t ky, bool insert) {
    uint32_t slot = table_slot(t, kx, ky);
    for (uint32_t probe = 0; probe <= t.mask; probe++, slot = (slot + 1) & t.mask) {
        MotionEntry& e = t.e[slot];
        if (e.count == 0) {
            if (!insert) return nullptr;
            e.kx = kx;
            e.ky = ky;
            return &e;
        }
        if (e.kx == kx && e.ky == ky) return &e;
    }
    return nullptr;
}

void table_add(MotionTable& t, int32_t kx, int32_t ky, float dx, float dy) {
    // With a full table the motion is dropped silently; callers size the table for twice the
    // possible keys to keep probes short.
    if (MotionEntry* e = table_find(t, kx, ky, true)) {
        e->sdx += dx;
        e->sdy += dy;
        e->count++;
    }
}

bool table_mean(MotionTable& t, int32_t kx, int32_t ky, float* dx, float* dy) {
    // A found entry has a count of at least 1, so the divisions are defined. On a miss the outputs
    // keep their old values, which callers rely on.
    const MotionEntry* e = table_find(t, kx, ky, false);
    if (!e) return false;
    *dx = e->sdx / float(e->count);
    *dy = e->sdy / float(e->count);
    return true;
}

// Working arrays indexed by vertex, that is 3 * triangle + corner. The five arrays share one block
// that starts at dx and is released through it.
struct Warp {
    const FramegenPrimList* list;
    const FramegenVertexPlacement* place;
    // Screen motion in pixels, added to the recorded position at the very end of
    // framegen_build_warp.
    float* dx;
    float* dy;
    int32_t* kx;    // sub-pixel keys of the recorded screen positions
    int32_t* ky;
    uint8_t* edge;  // neighbour vertex placed on an edge
    uint32_t n;     // vertices
};

// Neighbour vertices lying on an edge between two placed vertices take the motion interpolated
// along that edge; the nearest edge within 0.75 pixels wins.
void fill_from_edges(Warp& w, const float* sx, const float* sy, uint32_t neighbours) {
    // Cell of every vertex, kept for the edges' boxes.
    auto* cell = static_cast<int16_t*>(framegen_alloc(size_t(w.n) * 2 * sizeof(int16_t)));
    if (!cell) return;
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (uint32_t v = 0; v < w.n; v++) {
        const int cx = cell_of(sx[v]), cy = cell_of(sy[v]);
        cell[2 * v] = int16_t(cx);
        cell[2 * v + 1] = int16_t(cy);
        // Non-finite positions must not stretch the bounds; their saturated cell is still stored
        // and is rejected later.
        if (!std::isfinite(sx[v]) || !std::isfinite(sy[v])) continue;
        x0 = std::min(x0, cx), x1 = std::max(x1, cx);
        y0 = std::min(y0, cy), y1 = std::max(y1, cy);
    }
    x0 = std::max(x0, kGridMin), y0 = std::max(y0, kGridMin);
    x1 = std::min(x1, kGridMax), y1 = std::min(y1, kGridMax);
    const int gw = x1 - x0 + 1, gh = y1 - y0 + 1;
    const size_t cells = x0 > x1 || y0 > y1 ? 0 : size_t(gw) * size_t(gh);
    // Each cell's neighbours with their positions and best distance so far, so that scanning a
    // cell reads one block.
    struct Entry { float x, y, best; uint32_t v; };
    auto* start = static_cast<uint32_t*>(framegen_alloc((cells + 1) * sizeof(uint32_t)));
    auto* entries = static_cast<Entry*>(framegen_alloc(size_t(neighbours) * sizeof(Entry)));
    if (!cells || !start || !entries) {
        framegen_release(cell);
        framegen_release(start);
        framegen_release(entries);
        return;
    }
    std::memset(start, 0, (cells + 1) * sizeof(uint32_t));
    auto cell_index = [&](uint32_t v) -> long {
        const int cx = cell[2 * v], cy = cell[2 * v + 1];
        if (cx < x0 || cx > x1 || cy < y0 || cy > y1) return -1;
        return long(cy - y0) * gw + (cx - x0);
    };
    for (uint32_t v = 0; v < w.n; v++) {
        if (w.place[v].placement != FRAMEGEN_NEIGHBOUR) continue;
        const long c = cell_index(v);
        // Counting one slot ahead makes the running sum below turn start[c] into the beginning of
        // cell c.
        if (c >= 0) start[c + 1]++;
    }
    for (size_t c = 0; c < cells; c++) start[c + 1] += start[c];
    for (uint32_t v = 0; v < w.n; v++) {
        if (w.place[v].placement != FRAMEGEN_NEIGHBOUR) continue;
        const long c = cell_index(v);
        // Placing an entry advances start[c]. With 2, 0 and 3 entries in three cells, start goes
        // from 0, 2, 2, 5 to 2, 2, 5, 5. The initial best of 0.75 is what enforces the distance
        // limit.
        if (c >= 0) entries[start[c]++] = Entry{sx[v], sy[v], 0.75f, v};
    }
    // start[c] now holds the end of cell c; its begin is the end of cell c - 1.
    for (uint32_t i = 0; i < w.list->count; i++) {
        const uint32_t base = 3 * i;
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t a = base + k, b = base + (k + 1) % 3;
            if (!is_placed(w.place[a].placement) || !is_placed(w.place[b].placement)) continue;
            const float ex = sx[b] - sx[a], ey = sy[b] - sy[a];
            const float len2 = ex * ex + ey * ey;
            // Skips edges shorter than a pixel and those with NaN corners, and keeps len2 from
            // being zero in the division below.
            if (!(len2 >= 1.0f)) continue;
            const int cx0 = std::max<int>(std::min(cell[2 * a], cell[2 * b]), x0);
            const int cx1 = std::min<int>(std::max(cell[2 * a], cell[2 * b]), x1);
            const int cy0 = std::max<int>(std::min(cell[2 * a + 1], cell[2 * b + 1]), y0);
            const int cy1 = std::min<int>(std::max(cell[2 * a + 1], cell[2 * b + 1]), y1);
            if (cx0 > cx1 || cy0 > cy1) continue;
            if (long(cx1 - cx0 + 1) * long(cy1 - cy0 + 1) > kEdgeCellLimit) continue;
            // Only vertices near the edge's box can come within 0.75 of it; the margin of 1 keeps
            // rounding of the distance from mattering.
            const float bx0 = std::min(sx[a], sx[b]) - 1.0f, bx1 = std::max(sx[a], sx[b]) + 1.0f;
            const float by0 = std::min(sy[a], sy[b]) - 1.0f, by1 = std::max(sy[a], sy[b]) + 1.0f;
            for (int cy = cy0; cy <= cy1; cy++) {
                const size_t row = size_t(cy - y0) * size_t(gw);
                // The very first cell has no predecessor to supply its begin, so it starts at
                // entry 0.
                uint32_t e = row + size_t(cx0 - x0) ? start[row + size_t(cx0 - x0) - 1] : 0;
                const uint32_t stop = start[row + size_t(cx1 - x0)];
                for (; e < stop; e++) {  // the cells of one row are contiguous
                    Entry& en = entries[e];
                    // Single & evaluates all four comparisons without a branch for each.
                    const bool near = (en.x >= bx0) & (en.x <= bx1) & (en.y >= by0) & (en.y <= by1);
                    if (!near) continue;
                    // Position along the edge of the point nearest to the vertex, 0 at a and 1 at
                    // b. The ends themselves are excluded.
                    const float tp = ((en.x - sx[a]) * ex + (en.y - sy[a]) * ey) / len2;
                    if (!(tp > 0.0f && tp < 1.0f)) continue;
                    const float px = sx[a] + tp * ex - en.x, py = sy[a] + tp * ey - en.y;
                    const float d = std::sqrt(px * px + py * py);
                    // The strict comparison lets the first edge scanned win when two are equally
                    // near; a NaN distance is rejected as well.
                    if (!(d < en.best)) continue;
                    en.best = d;
                    // If a moves by 4 pixels and b by 8, a vertex at tp = 0.25 moves by 5.
                    w.dx[en.v] = w.dx[a] + (w.dx[b] - w.dx[a]) * tp;
                    w.dy[en.v] = w.dy[a] + (w.dy[b] - w.dy[a]) * tp;
                    // Takes the vertex out of the triangle fill, which would otherwise replace
                    // this motion.
                    w.edge[en.v] = 1;
                }
            }
        }
    }
    framegen_release(cell);
    framegen_release(start);
    framegen_release(entries);
}

// Remaining neighbour vertices take the mean motion of the placed corners of the triangles they
// belong to, pooled over every triangle meeting at the same sub-pixel position.
uint32_t fill_from_triangles(Warp& w, uint32_t neighbours) {
    MotionTable t;
    if (!table_init(t, size_t(neighbours) * 2)) return 0;
    uint32_t guessed = 0;
    for (uint32_t i = 0; i < w.list->count; i++) {
        const uint32_t base = 3 * i;
        float sum_x = 0.0f, sum_y = 0.0f;
        int used = 0;
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t v = base + k;
            if (!is_placed(w.place[v].placement) || motion_nan(w.dx[v], w.dy[v])) continue;
            sum_x += w.dx[v];
            sum_y += w.dy[v];
            used++;
        }
        // Without a placed corner there is nothing to contribute, but this triangle's neighbour
        // corners can still receive a mean from another triangle at the same position.
        if (!used) continue;
        const float ax = sum_x / float(used), ay = sum_y / float(used);
        float dev = 0.0f;
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t v = base + k;
            if (!is_placed(w.place[v].placement) || motion_nan(w.dx[v], w.dy[v])) continue;
            const float ox = w.dx[v] - ax, oy = w.dy[v] - ay;
            // Largest squared distance of a corner's motion from the mean. Two corners moving 0
            // and 4 pixels have mean 2 and dev 4, above the limit of 1, so the result counts as
            // guessed.
            dev = std::max(dev, ox * ox + oy * oy);
        }
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t v = base + k;
            if (w.place[v].placement != FRAMEGEN_NEIGHBOUR || w.edge[v]) continue;
            table_add(t, w.kx[v], w.ky[v], ax, ay);
            if (dev > 1.0f) guessed++;
        }
    }
    for (uint32_t v = 0; v < w.n; v++) {
        if (w.place[v].placement != FRAMEGEN_NEIGHBOUR || w.edge[v]) continue;
        // Positions that no triangle contributed to are not found and keep the zero motion they
        // started with.
        table_mean(t, w.kx[v], w.ky[v], &w.dx[v], &w.dy[v]);
    }
    framegen_release(t.e);
    return guessed;
}

// Corners at the same sub-pixel position of the same view take their mean motion, so that
// adjacent triangles stay closed.
void weld(Warp& w) {
    MotionTable t;
    // Two slots per vertex, so the table is at most about half full.
    if (!table_init(t, size_t(w.list->count) * 6)) return;
    // The entry each vertex added to, for the second pass (none for vertices that did not add).
    auto* entry = static_cast<MotionEntry**>(framegen_alloc(size_t(w.n) * sizeof(MotionEntry*)));
    constexpr uint32_t ahead = 16;
    // Folds the view into the top byte of the x key so that corners coinciding on screen in
    // different views are not averaged. View 1 flips bit 24, a step of 1048576 pixels, far beyond
    // ordinary screen positions.
    auto key_x = [&](uint32_t v) { return int32_t(uint32_t(w.kx[v]) ^ (uint32_t(uint8_t(w.place[v].view)) << 24)); };
    for (uint32_t v = 0; v < w.n; v++) {
        if (v + ahead < w.n) table_prefetch(t, key_x(v + ahead), w.ky[v + ahead]);
        if (entry) entry[v] = nullptr;
        // Unchanged vertices neither contribute nor receive motion. A NaN motion would spoil the
        // sum for every corner sharing the entry.
        if (w.place[v].placement == FRAMEGEN_UNCHANGED || motion_nan(w.dx[v], w.dy[v])) continue;
        MotionEntry* e = table_find(t, key_x(v), w.ky[v], true);
        if (!e) continue;
        e->sdx += w.dx[v];
        e->sdy += w.dy[v];
        e->count++;
        if (entry) entry[v] = e;
    }
    for (uint32_t v = 0; v < w.n; v++) {
        if (w.place[v].placement == FRAMEGEN_UNCHANGED) continue;
        if (entry && entry[v]) {
            w.dx[v] = entry[v]->sdx / float(entry[v]->count);
            w.dy[v] = entry[v]->sdy / float(entry[v]->count);
            continue;
        }
        // Reached by vertices that did not add, such as those with NaN motion, which take the mean
        // of their position if there is one. Without the entry array all welded vertices come this
        // way.
        table_mean(t, key_x(v), w.ky[v], &w.dx[v], &w.dy[v]);
    }
    framegen_release(entry);
    framegen_release(t.e);
}

}  // namespace

// Both screen arrays need room for 3 * list->count values, and margins, if given, for four rows.
// The recorded positions are written first, so each later early return yields an unwarped frame.
void framegen_build_warp(const FramegenPrimList* list, FramegenSolveState* state,
                         const FramegenVertexPlacement* placements, float a, float* screen_x, float* screen_y,
                         float (*margins)[4]) {
    if (margins) std::memset(margins, 0, 4 * sizeof *margins);
    if (!list) return;
    const uint32_t n = 3 * list->count;
    for (uint32_t i = 0; i < list->count; i++) {
        const FramegenPrimRecord& r = list->records[i];
        for (int k = 0; k < 3; k++) {
            screen_x[3 * i + k] = r.sx[k];
            screen_y[3 * i + k] = r.sy[k];
        }
    }
    // The negated test also turns NaN away. From a = 1 on there is nothing to move, as that is the
    // recorded frame itself.
    if (!state || !state->ok || !(a < 1.0f) || n == 0) return;
    const double frac = a > 0.0f ? double(a) : 0.0;
    const uint32_t views = std::min<uint32_t>(state->views, 4);
    double m[4][9], t[4][3], at[4][3];
    for (uint32_t v = 0; v < views; v++) {
        interpolated_camera(state->view[v], frac, m[v]);
        for (int k = 0; k < 3; k++) {
            t[v][k] = state->view[v].t[k];
            at[v][k] = frac * t[v][k];
        }
    }
    Warp w{list, placements, nullptr, nullptr, nullptr, nullptr, nullptr, n};
    const size_t per_vertex = 2 * sizeof(float) + 2 * sizeof(int32_t) + 1;
    // One block of 17 bytes per vertex. The byte array comes last so that the 4-byte arrays before
    // it stay aligned.
    w.dx = static_cast<float*>(framegen_alloc(size_t(n) * per_vertex));
    if (!w.dx) return;
    w.dy = w.dx + n;
    w.kx = reinterpret_cast<int32_t*>(w.dy + n);
    w.ky = w.kx + n;
    w.edge = reinterpret_cast<uint8_t*>(w.ky + n);
    // Zero is the motion of every vertex that the steps below skip.
    std::memset(w.dx, 0, size_t(n) * 2 * sizeof(float));
    std::memset(w.edge, 0, n);
    for (uint32_t v = 0; v < n; v++) {
        // Keys must come from the recorded positions, before any motion is added, because shared
        // corners are recognised by where they were recorded.
        w.kx[v] = subpixel_key(screen_x[v]);
        w.ky[v] = subpixel_key(screen_y[v]);
    }

    // Motion of camera and object vertices.
    uint32_t clamped = 0, neighbours = 0;
    for (uint32_t i = 0; i < list->count; i++) {
        const FramegenPrimRecord& r = list->records[i];
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t v = 3 * i + k;
            const FramegenVertexPlacement& pl = placements[v];
            if (pl.placement == FRAMEGEN_NEIGHBOUR) neighbours++;
            if (!is_placed(pl.placement)) continue;
            const double x = r.pos[3 * k], y = r.pos[3 * k + 1], z = r.pos[3 * k + 2];
            // Too close to or behind the camera plane for the division by z; the vertex keeps zero
            // motion.
            if (z < 1.0) continue;
            double nx, ny, nz;
            if (pl.placement == FRAMEGEN_OBJECT) {
                // Object vertices move in a straight line from the earlier position at frac = 0 to
                // the recorded one at frac = 1.
                nx = double(pl.prev[0]) + (x - double(pl.prev[0])) * frac;
                ny = double(pl.prev[1]) + (y - double(pl.prev[1])) * frac;
                nz = double(pl.prev[2]) + (z - double(pl.prev[2])) * frac;
            } else {
                if (pl.view < 0 || uint32_t(pl.view) >= views) continue;
                const double* mv = m[pl.view];
                // Computes M * (p - t) + frac * t: undo the full camera translation, rotate, then
                // apply the interpolated part. At frac = 1 this returns p.
                const double px = x - t[pl.view][0], py = y - t[pl.view][1], pz = z - t[pl.view][2];
                nx = mv[0] * px + mv[1] * py + mv[2] * pz + at[pl.view][0];
                ny = mv[3] * px + mv[4] * py + mv[5] * pz + at[pl.view][1];
                nz = mv[6] * px + mv[7] * py + mv[8] * pz + at[pl.view][2];
            }
            // Limits how near the moved point may come, to a quarter of its depth but not below
            // 16, so that the projection cannot explode or flip sign. A point at z = 100 stops at
            // 25.
            const double near = std::max(z * 0.25, 16.0);
            if (nz < near) {
                nz = near;
                clamped++;
            }
            const double proj = r.proj[k];
            // Subtracting two projections cancels any screen centre offset. With proj 300 and z
            // 100, moving x from 10 to 12 gives 36 - 30 = 6 pixels.
            w.dx[v] = float(proj * nx / nz - proj * x / z);
            w.dy[v] = float(proj * ny / nz - proj * y / z);
        }
    }

    const float* sx = screen_x;  // still the recorded positions
    const float* sy = screen_y;
    uint32_t guessed = 0;
    if (neighbours) {
        // The order matters: the triangle fill skips what the edge fill has set, and welding comes
        // last to close corners that were filled in different ways.
        fill_from_edges(w, sx, sy, neighbours);
        guessed = fill_from_triangles(w, neighbours);
    }
    weld(w);
    state->clamped = clamped;
    state->guessed = guessed;

    if (state->warp_flag) {
        float area[4] = {}, largest = 0.0f;
        for (uint32_t v = 0; v < views; v++) {
            const float* rc = state->view[v].rect;
            area[v] = (rc[2] - rc[0]) * (rc[3] - rc[1]);
            largest = std::max(largest, area[v]);
        }
        // Views smaller than 15 percent of the largest keep still. If the largest is 320 by 240
        // (76800), the threshold is 11520 and a 100 by 100 view does not move.
        const float threshold = 0.15f * largest;
        for (uint32_t v = 0; v < n; v++) {
            const int view = placements[v].view;
            if (view >= 0 && uint32_t(view) < views && area[view] < threshold) w.dx[v] = w.dy[v] = 0.0f;
        }
    }

    // For each side of a view, finds how far corners on or beyond that border have moved inward,
    // which is the width of the strip they uncover. A corner at x = 0 on a left border of 0 that
    // moves by 5 gives a margin of 5. Outward motion gives a negative value and loses against the
    // initial 0.
    if (margins) {
        for (uint32_t v = 0; v < n; v++) {
            const int view = placements[v].view;
            if (view < 0 || uint32_t(view) >= views || placements[v].placement == FRAMEGEN_UNCHANGED) continue;
            if (motion_nan(w.dx[v], w.dy[v])) continue;
            const float* rc = state->view[view].rect;
            float* mg = margins[view];
            const float x = sx[v], y = sy[v];
            if (x <= rc[0] + 1.0f) mg[0] = std::max(mg[0], x + w.dx[v] - rc[0]);
            if (y <= rc[1] + 1.0f) mg[1] = std::max(mg[1], y + w.dy[v] - rc[1]);
            if (x >= rc[2] - 1.0f) mg[2] = std::max(mg[2], rc[2] - (x + w.dx[v]));
            if (y >= rc[3] - 1.0f) mg[3] = std::max(mg[3], rc[3] - (y + w.dy[v]));
        }
    }
    // Must come after the margins, since sx and sy point to these same arrays.
    for (uint32_t v = 0; v < n; v++) {
        screen_x[v] += w.dx[v];
        screen_y[v] += w.dy[v];
    }
    framegen_release(w.dx);
}

// Gives the camera motion of framegen_build_warp as one matrix and offset. Returns 0 and leaves
// both outputs untouched for a null state or a view out of range. Here b is used as passed,
// without clamping.
int framegen_view_transform(const FramegenSolveState* state, int view, float b, float matrix[9], float offset[3]) {
    if (!state || view < 0 || uint32_t(view) >= std::min<uint32_t>(state->views, 4)) return 0;
    const FramegenViewSolve& v = state->view[view];
    double m[9];
    interpolated_camera(v, double(b), m);
    for (int k = 0; k < 9; k++) matrix[k] = float(m[k]);
    for (int k = 0; k < 3; k++) {
        // M * (p - t) + b * t equals M * p + (b * t - M * t), and the bracket is the offset. At b
        // = 1, M is the identity and the offset is zero.
        const double mt = m[3 * k] * v.t[0] + m[3 * k + 1] * v.t[1] + m[3 * k + 2] * v.t[2];
        offset[k] = float(double(b) * v.t[k] - mt);
    }
    return 1;
}

// Pairs the unkeyed triangles of both lists in order and moves matched corners towards other by
// the fraction f. The screen arrays must already hold positions, because triangles without a
// usable match are not written. The result is list->count once the arguments are accepted, not the
// number of triangles moved.
uint32_t framegen_lerp_flat_prims(const FramegenPrimList* list, const FramegenPrimList* other, float f,
                                  float* screen_x, float* screen_y, float tolerance) {
    if (!list || !other || !(f > 0.0f && f < 1.0f)) return 0;
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < list->count; i++) {
        const FramegenPrimRecord& r = list->records[i];
        if (framegen_prim_keyed(r)) continue;
        int examined = 0;
        uint32_t j = cursor;
        const FramegenPrimRecord* match = nullptr;
        // Looks at no more than eight unkeyed candidates, so one missing triangle cannot cause a
        // scan of the whole list.
        for (; j < other->count && examined < 8; j++) {
            const FramegenPrimRecord& o = other->records[j];
            if (framegen_prim_keyed(o)) continue;
            examined++;
            if (o.prim_key == r.prim_key && o.view_key == r.view_key) {
                match = &o;
                break;
            }
        }
        if (!match) continue;
        // Advances only on a match: a triangle absent from other leaves the window in place for
        // the next one, and no record is matched twice.
        cursor = j + 1;
        bool within = true, differs = false;
        for (int k = 0; k < 3; k++) {
            const float ddx = std::fabs(match->sx[k] - r.sx[k]), ddy = std::fabs(match->sy[k] - r.sy[k]);
            // One corner beyond the tolerance rejects the whole triangle, so a jump is not
            // blended. NaN differences are rejected too.
            within &= ddx <= tolerance && ddy <= tolerance;
            differs |= match->sx[k] != r.sx[k] || match->sy[k] != r.sy[k];
        }
        if (!within || !differs) continue;
        for (int k = 0; k < 3; k++) {
            // A corner at 100 whose match is at 104 goes to 101 for f = 0.25.
            screen_x[3 * i + k] = r.sx[k] + (match->sx[k] - r.sx[k]) * f;
            screen_y[3 * i + k] = r.sy[k] + (match->sy[k] - r.sy[k]) * f;
        }
    }
    return list->count;
}

// Finds movement by running framegen_lerp_flat_prims on a scratch copy and looking for changed
// corners. The mask needs one byte per triangle.
void framegen_mark_moving_flat_prims(const FramegenPrimList* list, const FramegenPrimList* other, float tolerance,
                                     uint8_t* mask) {
    if (!list || !mask) return;
    // Cleared first, so the early exits below report nothing as moving.
    std::memset(mask, 0, list->count);
    if (!other || list->count == 0) return;
    const size_t n = size_t(list->count) * 3;
    auto* x = static_cast<float*>(framegen_alloc(n * 2 * sizeof(float)));
    if (!x) return;
    float* y = x + n;
    for (uint32_t i = 0; i < list->count; i++)
        for (int k = 0; k < 3; k++) {
            x[3 * i + k] = list->records[i].sx[k];
            y[3 * i + k] = list->records[i].sy[k];
        }
    // Any fraction strictly between 0 and 1 would be accepted; only whether a corner changed is
    // used, not where it went.
    framegen_lerp_flat_prims(list, other, 0.5f, x, y, tolerance);
    for (uint32_t i = 0; i < list->count; i++) {
        const FramegenPrimRecord& r = list->records[i];
        const float w = std::max({r.sx[0], r.sx[1], r.sx[2]}) - std::min({r.sx[0], r.sx[1], r.sx[2]});
        const float h = std::max({r.sy[0], r.sy[1], r.sy[2]}) - std::min({r.sy[0], r.sy[1], r.sy[2]});
        // Triangles wider or taller than 48 pixels stay unmarked even if they moved.
        if (!(w <= 48.0f && h <= 48.0f)) continue;
        bool moved = false;
        // Exact comparison works because the lerp leaves unmoved triangles as the plain copies
        // made above.
        for (int k = 0; k < 3; k++) moved |= x[3 * i + k] != r.sx[k] || y[3 * i + k] != r.sy[k];
        mask[i] = moved ? 1 : 0;
    }
    framegen_release(x);
}
