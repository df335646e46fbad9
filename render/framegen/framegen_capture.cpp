/*
 * Sorts render records into lists by view. framegen_capture_record drops opcodes that are not
 * captured, finds the view a record draws into, changes lists when that view is not the current
 * one, then appends the raw record and, for a triangle, a journal record that points back at it.
 * framegen_view_finish later turns the journal into the list's primitives. Precise positions and
 * view captures arrive ahead of their triangle and wait in precise_xy and framegen_cap until a
 * triangle uses them up.
 */
#include "render/framegen/framegen_capture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "render/framegen/framegen_frame_ops.h"
#include "render/framegen/framegen_settings.h"
#include "render/gl/gl_draw_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/threaded/ring_words.h"

namespace {

constexpr uint64_t kFirstListBytes = 1u << 20;
constexpr int32_t kFirstOffsets = 8192;
constexpr uint32_t kFirstJournal = 4096;

// The precise screen positions (16.16) of the next triangle, from the last set_precise_xy record.
int32_t precise_xy[6];

bool captured(int op) {
    return (op >= RC_SET_BLEND && op <= RC_FILL) || (op >= RC_DRAW_TRIANGLE_FLAT && op <= RC_DRAW_LINE_GOURAUD) ||
           op == RC_SET_DRAW_AREA || op == RC_SET_DRAW_OFFSET || (op >= RC_SET_WIDE_DISPLAY && op <= RC_PROJECTED_OVERSIZE) ||
           op == RC_PRESENT_PARAMS || op == RC_SET_PRECISE_AUX || op == RC_SET_DITHER;
}

bool triangle(int op) { return (op >= RC_DRAW_TRIANGLE_FLAT && op <= RC_DRAW_TRIANGLE_TEXTURED_GOURAUD) || op == RC_PROJECTED_OVERSIZE; }

// Grows a malloc'd array to hold at least need elements (first, then doubling); false when it
// cannot, the array unchanged.
template <typename T, typename N>
bool grow(T*& data, N& capacity, uint64_t need, uint64_t first) {
    if (need <= uint64_t(capacity)) return true;
    // Doubling starts from the present capacity: 8192 offsets with 8193 needed become 16384.
    uint64_t cap = capacity ? uint64_t(capacity) : first;
    while (cap < need) cap *= 2;
    // The capacity must fit N: an int32_t count that started at 8192 stops at 2^30, as the next
    // doubling is 2^31.
    if (cap > uint64_t(std::numeric_limits<N>::max())) return false;
    void* p = std::realloc(data, size_t(cap) * sizeof(T));
    // A failed realloc leaves the old block alive, so data and capacity still belong together.
    if (p == nullptr) return false;
    data = static_cast<T*>(p);
    capacity = N(cap);
    return true;
}

// Appends one entry {opcode, flags, payload size, payload, padding to 4} to the list being recorded;
// the entry's index, or -1 when the list cannot grow.
int32_t append_entry(int16_t op, uint16_t flags, const uint8_t* payload, uint32_t size) {
    FramegenCapture& c = framegen_cap;
    if (c.recording < 0 || c.recording > 3) return -1;
    FramegenFrameRecord& l = c.lists[c.recording];
    // A 5-byte payload is padded to 8, so its entry takes 16 bytes with the header; the size field
    // keeps the 5.
    const uint64_t padded = (uint64_t(size) + 3) & ~uint64_t(3);
    const uint64_t end = l.journal_used + 8 + padded;
    // Offsets are stored in 32 bits, so an entry has to start at or below UINT32_MAX. If only the
    // second grow fails, the list gains spare room and no entry, because journal_used and
    // record_count move last.
    if (l.journal_used > UINT32_MAX || !grow(l.journal, l.journal_capacity, end, kFirstListBytes) ||
        !grow(l.record_offsets, l.record_capacity, uint64_t(l.record_count) + 1, kFirstOffsets))
        return -1;
    uint8_t* at = l.journal + l.journal_used;
    const uint16_t op16 = uint16_t(op);
    std::memcpy(at, &op16, 2);
    std::memcpy(at + 2, &flags, 2);
    std::memcpy(at + 4, &size, 4);
    if (size) std::memcpy(at + 8, payload, size);
    if (padded > size) std::memset(at + 8 + size, 0, size_t(padded - size));
    l.record_offsets[l.record_count] = uint32_t(l.journal_used);
    l.journal_used = end;
    return l.record_count++;
}

// u fills the low half and v the high half: u = -1, v = 2 gives 0x0002FFFF.
uint32_t uv(int32_t u, int32_t v) { return uint32_t(u & 0xFFFF) | (uint32_t(v) << 16); }

// Screen positions and identity words of a triangle record; the number of identity words.
int describe(int op, const uint8_t* p, uint32_t size, float x[3], float y[3], uint32_t id[8], float values[12]) {
    int n = 0;
    // Word indices of x and y per vertex, one row per opcode. The row is found by subtraction
    // below, so the four triangle opcodes must stay consecutive and in this order; their vertices
    // are 2, 3, 4 and 5 words apart.
    static const int kPos[4][6] = {{0, 1, 2, 3, 4, 5}, {0, 1, 3, 4, 6, 7}, {0, 1, 4, 5, 8, 9}, {0, 1, 5, 6, 10, 11}};
    // Screen positions are left out of the identity, so a triangle that only moves keeps it. The
    // longest cases write eight words, the full size of id.
    switch (op) {
    case RC_DRAW_TRIANGLE_FLAT: id[n++] = uint32_t(op), id[n++] = word(p, 6); break;
    case RC_DRAW_TRIANGLE_GOURAUD: id[n++] = uint32_t(op); break;
    case RC_DRAW_TRIANGLE_TEXTURED:
        id[n++] = uv(sw(p, 2), sw(p, 3)), id[n++] = uv(sw(p, 6), sw(p, 7)), id[n++] = uv(sw(p, 10), sw(p, 11));
        id[n++] = uint32_t(op), id[n++] = word(p, 12), id[n++] = word(p, 13), id[n++] = word(p, 14);
        break;
    case RC_DRAW_TRIANGLE_TEXTURED_GOURAUD:
        id[n++] = uv(sw(p, 2), sw(p, 3)), id[n++] = uv(sw(p, 7), sw(p, 8)), id[n++] = uv(sw(p, 12), sw(p, 13));
        id[n++] = uint32_t(op), id[n++] = word(p, 15), id[n++] = word(p, 16), id[n++] = word(p, 17);
        id[n++] = word(p, 18);
        break;
    case RC_PROJECTED_OVERSIZE: {
        // Three vertices of {X, Y, W, u, v, r, g, b} doubles, then six words.
        double r[24];
        std::memcpy(r, p, sizeof r);
        for (int k = 0; k < 3; ++k) {
            const double* q = r + 8 * k;
            // A W of zero would divide by zero; the position is then used undivided.
            const double w = q[2] != 0.0 ? q[2] : 1.0;
            x[k] = float(q[0] / w);
            y[k] = float(q[1] / w);
            values[3 * k] = float(q[0]), values[3 * k + 1] = float(q[1]), values[3 * k + 2] = float(q[2]);
            values[9 + k] = float(q[3]);
            // Texture coordinates enter the identity in sixteenths, rounded down: 2.53 becomes 40.
            id[n++] = uv(int32_t(std::floor(q[3] * 16.0)), int32_t(std::floor(q[4] * 16.0)));
        }
        id[n++] = uint32_t(op);
        for (int i = 0; i < 4; ++i) id[n++] = word(p + sizeof r, i);
        return n;
    }
    default: return 0;
    }
    (void)size;
    const int* at = kPos[op - RC_DRAW_TRIANGLE_FLAT];
    for (int k = 0; k < 3; ++k) x[k] = float(sw(p, at[2 * k])), y[k] = float(sw(p, at[2 * k + 1]));
    return n;
}

// The fewest payload bytes describe needs for each opcode. An oversize record is 24 doubles (192)
// and six words (24), which makes 216.
uint32_t payload_need(int op) {
    switch (op) {
    case RC_DRAW_TRIANGLE_FLAT: return 28;
    case RC_DRAW_TRIANGLE_GOURAUD: return 36;
    case RC_DRAW_TRIANGLE_TEXTURED: return 60;
    case RC_DRAW_TRIANGLE_TEXTURED_GOURAUD: return 76;
    case RC_PROJECTED_OVERSIZE: return 216;
    default: return 0;
    }
}

void journal_triangle(int32_t entry, int op, const uint8_t* p, uint32_t size) {
    FramegenCapture& c = framegen_cap;
    // The entry stays in its list, but without a journal record it gets no primitive.
    if (size < payload_need(op)) return;
    FramegenJournalRecord r{};
    r.entry = entry;
    uint32_t id[8];
    const int n = describe(op, p, size, r.x, r.y, id, r.view_values);
    r.identity = framegen_hash_words(0x811C9DC5u, id, uint32_t(n));
    // Has to come before the view match, which is given these positions. 16.16 to float: 98304
    // becomes 1.5.
    if (c.precise_valid) {
        for (int k = 0; k < 3; ++k) {
            r.x[k] = float(precise_xy[2 * k]) * (1.0f / 65536.0f);
            r.y[k] = float(precise_xy[2 * k + 1]) * (1.0f / 65536.0f);
        }
    }
    FramegenViewCapture v{};
    // A match replaces the values describe may have set. Without one they stay: X, Y, W and u for
    // an oversize record, zeros for the other triangles.
    if (c.view_valid && framegen_view_match(r.x, r.y, &v)) {
        std::memcpy(r.view_bytes, v.keys, sizeof r.view_bytes);
        for (int i = 0; i < 9; ++i) r.view_values[i] = float(v.pos[i]);
        for (int k = 0; k < 3; ++k) r.view_values[9 + k] = float(v.proj[k]);
    }
    const GlDrawState& d = gl_draw;
    r.area[0] = d.area_x0, r.area[1] = d.area_y0, r.area[2] = d.area_x1, r.area[3] = d.area_y1;
    // If the journal cannot grow, this triangle is left out and the earlier records remain.
    if (grow(c.journal, c.journal_capacity, uint64_t(c.journal_count) + 1, kFirstJournal))
        c.journal[c.journal_count++] = r;
}

}  // namespace

int framegen_view_at(int32_t x, int32_t y) {
    const FramegenCapture& c = framegen_cap;
    for (int i = 0; i < c.view_count && i < 4; ++i) {
        const FramegenView& v = c.views[i];
        // The right and bottom edges lie outside: a view at x = 0 with width 320 holds 0 to 319.
        if (x >= v.x && x < v.x + v.w && y >= v.y && y < v.y + v.h) return i;
    }
    return -1;
}

int framegen_register_view(int32_t x, int32_t y, int32_t w, int32_t h) {
    FramegenCapture& c = framegen_cap;
    for (int i = 0; i < c.view_count; ++i) {
        FramegenView& v = c.views[i];
        if (v.x == x && v.y == y) {
            v.w = w, v.h = h;
            return i;
        }
    }
    if (c.view_count == 4) {
        for (int i = 1; i < 4; ++i) c.views[i - 1] = c.views[i];
        c.view_count = 3;
        // The shift renumbers the views, so a kept index would name a different one.
        c.current_view = -1;
    }
    c.views[c.view_count] = FramegenView{x, y, w, h};
    return c.view_count++;
}

void framegen_capture_record(int16_t op, uint16_t flags, const uint8_t* p, uint32_t size) {
    FramegenCapture& c = framegen_cap;
    // A view record is kept for the next triangle and does not enter the list; one that is too
    // short is ignored.
    if (op == RC_FRAMEGEN_VIEW) {
        if (size >= kFramegenViewPayloadBytes) {
            framegen_view_received(p);
            c.view_valid = true;
        }
        return;
    }
    if (!captured(op)) return;
    // The view this record draws into: a fill's own corner, a primitive's drawing area.
    int found = -1;
    if (op == RC_FILL && size >= 8)
        found = framegen_view_at(sw(p, 0), sw(p, 1));
    else if ((op >= RC_DRAW_TRIANGLE_FLAT && op <= RC_DRAW_LINE_GOURAUD) || op == RC_PROJECTED_OVERSIZE)
        found = framegen_view_at(gl_draw.area_x0, gl_draw.area_y0);
    // State records, and drawing outside the known views, stay with the list being recorded. The
    // switch comes before the append, so the record that causes it lands in the new list.
    if (found >= 0 && found != c.current_view) {
        // With no current view there is nothing to seal, so the list is restarted and loses what
        // it held.
        if (c.current_view < 0)
            framegen_open_list(c.recording >= 0 ? c.recording : 0);
        else
            framegen_view_finish();
        c.current_view = found;
    }
    const int32_t entry = append_entry(op, flags, p, size);
    if (op == RC_SET_PRECISE_XY && size >= 28) {
        // The first word turns precise positions on or off; the next six are x and y per vertex.
        c.precise_valid = sw(p, 0) != 0;
        for (int i = 0; i < 6; ++i) precise_xy[i] = sw(p, 1 + i);
    }
    if (!triangle(op)) return;
    if (entry >= 0) journal_triangle(entry, op, p, size);
    // Dropped even when the triangle was not journaled, or the next one would take over its
    // positions. Lines and fills leave both flags alone.
    c.precise_valid = c.view_valid = false;
}
