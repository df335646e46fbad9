/*
 * Captures are kept in two buffers that swap roles at each begun frame, so the last frame's values
 * survive while the new ones arrive. The order of calls is begin_frame, the captures, pair, then
 * apply or query for as many in-between moments as wanted. Pairing sorts both buffers by key,
 * walks them side by side and stores index pairs for entries whose movement stays inside the
 * limits. Apply writes the blended values to guest memory, while query hands one of them to the
 * caller.
 */
#include "render/present/interp_table.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "render/mod_services.h"

namespace {

// One frame of captures. Entries stand in capture order until sort_buffer orders them, drops
// repeated keys and lowers count; active means that a frame was begun in this buffer.
struct Buffer {
    InterpEntry* entries;
    uint32_t count, frame;
    uint8_t active, sorted;
};

// Indexes into the sorted previous and current buffers. They lose their meaning once the buffers
// swap, so begin_frame drops all pairs.
struct Pair {
    uint32_t previous, current;
};

int32_t angle_delta(int32_t from, int32_t to) {
    // The mask takes the difference modulo one turn, and the next step picks the shorter
    // direction. From 4090 to 10 the raw -4080 becomes 16; from 10 to 4090 the 4080 becomes -16.
    int32_t d = (to - from) & 0xFFF;
    if (d > 2048) d -= 4096;
    return d;   // -2047..2048
}

double distance3(const int32_t* a, const int32_t* b) {
    double s = 0;
    for (int i = 0; i < 3; ++i) {
        // Subtracting as doubles keeps far apart 32-bit coordinates from overflowing.
        const double d = double(a[i]) - b[i];
        s += d * d;
    }
    return std::sqrt(s);
}

bool rotation_close(const int16_t* a, const int16_t* b, double max_angle) {
    if (gte_matrix_is_rotation(a) && gte_matrix_is_rotation(b)) {
        const bool ra = gte_matrix_determinant(a) < 0, rb = gte_matrix_determinant(b) < 0;
        // Poses of opposite handedness keep this full turn, which is above the default limit of
        // pi, so they are rejected by default.
        double angle = 2 * M_PI;
        if (ra == rb) {
            const GteQuat q1 = gte_matrix_to_quat(a), q2 = gte_matrix_to_quat(b);
            const double d = q1.w * q2.w + q1.x * q2.x + q1.y * q2.y + q1.z * q2.z;
            angle = 2 * std::acos(std::min(std::fabs(d), 1.0));
        }
        // A NaN angle is unequal to itself and drops to the element test below instead of deciding
        // the result.
        if (angle == angle) return angle <= max_angle;
    }
    for (int i = 0; i < 9; ++i)
        if (std::abs(int32_t(a[i]) - int32_t(b[i])) > 4096) return false;
    return true;
}

}  // namespace

// Each array holds capacity elements. That is enough for pairs too, because one current entry
// yields at most one pair.
struct InterpTable {
    uint32_t capacity;
    Buffer buffers[2];
    uint32_t current;
    uint8_t has_previous;
    Pair* pairs;
    uint32_t pair_count, gap;
};

namespace {

// Sorted by (address, type, sequence), keeping per (address, type) only the newest capture.
void sort_buffer(Buffer& b) {
    if (b.sorted) return;
    // The sequence breaks ties between equal keys, so among repeats the entry with the highest
    // sequence comes last.
    std::sort(b.entries, b.entries + b.count,
              [](const InterpEntry& x, const InterpEntry& y) { return interp_entry_compare(x, y) < 0; });
    uint32_t out = 0;
    for (uint32_t i = 0; i < b.count; ++i) {
        const bool last_of_key = i + 1 == b.count || b.entries[i + 1].address != b.entries[i].address ||
                                 b.entries[i + 1].type != b.entries[i].type;
        // Compacts in place, which works because out never passes i. If one key was captured with
        // sequences 3 and 9, only 9 is kept.
        if (last_of_key) b.entries[out++] = b.entries[i];
    }
    b.count = out;
    b.sorted = 1;
}

// D is the greatest distance in the entry's own units and A the greatest turn in radians. An
// infinite D accepts every finite distance.
bool passes(const InterpEntry& p, const InterpEntry& c, double D, double A) {
    switch (c.type) {
    case INTERP_MATRIX:
        return distance3(p.matrix.t, c.matrix.t) <= D && rotation_close(p.matrix.m, c.matrix.m, A);
    case INTERP_ROTATION: return rotation_close(p.matrix.m, c.matrix.m, A);
    case INTERP_TRANSLATION: return distance3(p.matrix.t, c.matrix.t) <= D;
    case INTERP_VEC32:
    case INTERP_VEC16: return distance3(p.v, c.v) <= D;
    case INTERP_ANGLES: {
        // With A at pi this is 2048, the largest value angle_delta can return, so the default
        // rejects no angle.
        const double P = A * 4096.0 / (2 * M_PI);   // 2,048 (half a turn) for the default pi
        for (int i = 0; i < 3; ++i)
            if (std::abs(angle_delta(p.v[i], c.v[i])) > P) return false;
        return true;
    }
    case INTERP_SCALAR: return std::fabs(double(c.v[0]) - p.v[0]) <= D;
    default: return false;
    }
}

int32_t read_s16(uint32_t address) { return int16_t(render_mod.guest_read16(address)); }

void write_entry(const InterpEntry& e) {
    const uint32_t a = e.address;
    switch (e.type) {
    case INTERP_VEC32:
        for (int i = 0; i < 3; ++i) render_mod.guest_write32(a + 4 * i, uint32_t(e.v[i]));
        break;
    case INTERP_VEC16:
        for (int i = 0; i < 3; ++i) render_mod.guest_write16(a + 2 * i, uint32_t(e.v[i]) & 0xFFFF);
        break;
    case INTERP_ANGLES:
        // Angles are wrapped into one turn on writing: 4098 is stored as 2, and -16 as 4080.
        for (int i = 0; i < 3; ++i) render_mod.guest_write16(a + 2 * i, uint32_t(e.v[i]) & 0xFFF);
        break;
    case INTERP_SCALAR: render_mod.guest_write32(a, uint32_t(e.v[0])); break;
    case INTERP_MATRIX:
    case INTERP_ROTATION:
    case INTERP_TRANSLATION:
        // A translation entry leaves the nine rotation elements in guest memory alone, and a
        // rotation entry leaves the translation alone. The halfword at +18 lies between the two
        // and is never written.
        if (e.type != INTERP_TRANSLATION)
            for (int i = 0; i < 9; ++i) render_mod.guest_write16(a + 2 * i, uint16_t(e.matrix.m[i]));
        if (e.type != INTERP_ROTATION)
            for (int i = 0; i < 3; ++i) render_mod.guest_write32(a + 20 + 4 * i, uint32_t(e.matrix.t[i]));
        break;
    default: break;
    }
}

}  // namespace

int interp_entry_compare(const InterpEntry& a, const InterpEntry& b) {
    // Compares instead of subtracting, since the difference of two unsigned addresses can wrap and
    // give the wrong sign.
    if (a.address != b.address) return a.address < b.address ? -1 : 1;
    if (a.type != b.type) return a.type < b.type ? -1 : 1;
    if (a.sequence != b.sequence) return a.sequence < b.sequence ? -1 : 1;
    return 0;
}

uint32_t interp_key_hash(uint32_t a, uint32_t b, uint32_t c) {
    // 32-bit FNV-1a over the twelve bytes of the three words, low byte first, so the hash does not
    // depend on the host's byte order.
    uint32_t h = 0x811C9DC5u;
    for (uint32_t w : {a, b, c})
        for (int i = 0; i < 4; ++i) {
            h ^= (w >> (8 * i)) & 0xFF;
            h *= 16777619u;
        }
    return h;
}

InterpTable* interp_table_create(uint32_t n) {
    if (n == 0) return nullptr;
    // Value-initialised, so the array pointers start out null and interp_table_free can clean up
    // after a partly failed allocation.
    InterpTable* t = new (std::nothrow) InterpTable{};
    if (t == nullptr) return nullptr;
    t->capacity = n;
    t->buffers[0].entries = new (std::nothrow) InterpEntry[n];
    t->buffers[1].entries = new (std::nothrow) InterpEntry[n];
    t->pairs = new (std::nothrow) Pair[n];
    if (!t->buffers[0].entries || !t->buffers[1].entries || !t->pairs) {
        interp_table_free(t);
        return nullptr;
    }
    return t;
}

void interp_table_free(InterpTable* t) {
    if (t == nullptr) return;
    delete[] t->buffers[0].entries;
    delete[] t->buffers[1].entries;
    delete[] t->pairs;
    delete t;
}

void interp_table_clear(InterpTable* t) {
    if (t == nullptr) return;
    t->has_previous = 0;
    t->pair_count = 0;
    t->buffers[0].count = 0;
    t->buffers[0].active = 0;
}

void interp_table_begin_frame(InterpTable* t, uint32_t frame) {
    if (t == nullptr) return;
    // Must be read before the swap, while current still names the frame that is about to become
    // the previous one. In a new table it is 0, so the first frame finds nothing to pair with.
    t->has_previous = t->buffers[t->current].active;
    t->current ^= 1;
    Buffer& b = t->buffers[t->current];
    // The recycled buffer still holds the frame before the previous one.
    b.count = 0;
    b.frame = frame;
    b.active = 1;
    b.sorted = 0;
    t->pair_count = 0;
    t->gap = 0;
}

int32_t interp_table_capture(InterpTable* t, uint8_t type, uint32_t address, int32_t value) {
    if (type < 1 || type > 7 || t == nullptr) return 0;
    Buffer& b = t->buffers[t->current];
    if (!b.active || b.count >= t->capacity) return 0;
    InterpEntry e{};
    e.address = address;
    e.value = value;
    e.sequence = b.count;
    e.type = type;
    switch (type) {
    case INTERP_MATRIX:
    case INTERP_TRANSLATION:
    case INTERP_ROTATION:
        // A translation entry records the rotation as well, so a query for it returns a whole
        // matrix with the current rotation.
        for (int i = 0; i < 9; ++i) e.matrix.m[i] = int16_t(read_s16(address + 2 * i));
        if (type != INTERP_ROTATION)
            for (int i = 0; i < 3; ++i) e.matrix.t[i] = int32_t(render_mod.guest_read32(address + 20 + 4 * i));
        break;
    case INTERP_VEC32:
        for (int i = 0; i < 3; ++i) e.v[i] = int32_t(render_mod.guest_read32(address + 4 * i));
        break;
    case INTERP_VEC16:
    case INTERP_ANGLES:
        for (int i = 0; i < 3; ++i) e.v[i] = read_s16(address + 2 * i);
        break;
    // Only INTERP_SCALAR gets here, as the range check at the top has turned away unknown types.
    default: e.v[0] = int32_t(render_mod.guest_read32(address)); break;
    }
    b.entries[b.count++] = e;
    b.sorted = 0;
    return 1;
}

uint32_t interp_table_pair(InterpTable* t, const InterpLimits* limits, InterpPairStats* stats) {
    InterpPairStats s{};
    if (t == nullptr || !t->buffers[t->current].active) {
        if (stats) *stats = s;
        return 0;
    }
    Buffer& cur = t->buffers[t->current];
    Buffer& prev = t->buffers[t->current ^ 1];
    sort_buffer(cur);
    t->pair_count = 0;
    t->gap = 0;
    if (t->has_previous && prev.active) {
        // Unsigned, so a frame number that ran backwards wraps to a huge gap and fails the test
        // below, as does a repeated frame number.
        t->gap = cur.frame - prev.frame;
        if (t->gap == 0 || t->gap > 8) {
            // The frames are too far apart to blend, so every current entry counts as unmatched.
            // When there is no previous frame at all, unmatched stays 0.
            s.unmatched = cur.count;
        } else {
            sort_buffer(prev);
            const double speed = limits ? limits->max_speed : 0, angle = limits ? limits->max_angle : 0;
            // The distance limit grows with the gap: a speed of 50 over 2 frames allows 100. The
            // angle limit is not scaled.
            const double D = speed > 0 ? speed * t->gap : INFINITY;
            const double A = angle > 0 ? angle : M_PI;
            // j only moves forward. Both buffers are sorted by address and type with unique keys,
            // so one pass over each finds every match.
            uint32_t j = 0;
            for (uint32_t i = 0; i < cur.count; ++i) {
                const InterpEntry& c = cur.entries[i];
                while (j < prev.count && (prev.entries[j].address < c.address ||
                                          (prev.entries[j].address == c.address && prev.entries[j].type < c.type)))
                    ++j;
                // An entry whose value differs counts as unmatched, not rejected: the same address
                // now describes another object.
                const bool found = j < prev.count && prev.entries[j].address == c.address &&
                                   prev.entries[j].type == c.type && prev.entries[j].value == c.value;
                if (!found) {
                    s.unmatched++;
                } else if (passes(prev.entries[j], c, D, A)) {
                    t->pairs[t->pair_count++] = Pair{j, i};
                } else {
                    s.rejected++;
                }
            }
        }
    }
    // Counted after sorting, so repeated captures of one key count once.
    s.entries = cur.count;
    s.pairs = t->pair_count;
    s.gap = t->gap;
    if (stats) *stats = s;
    return t->pair_count;
}

InterpEntry interp_entry_lerp(const InterpEntry& p, const InterpEntry& c, double t) {
    // Starting from the current entry keeps its address, type and value, and leaves the current
    // data in parts that are not blended.
    InterpEntry r = c;
    const auto lerp = [t](int32_t a, int32_t b) { return gte_round_i32((double(b) - a) * t + a); };
    switch (c.type) {
    case INTERP_MATRIX:
    case INTERP_ROTATION:
        // The limit of a full turn never stops the slerp, since the shorter way is at most pi; the
        // caller's limits were applied in pairing. If it gives up for another reason, the current
        // rotation is used and a matrix entry's translation is still blended.
        gte_slerp(p.matrix.m, c.matrix.m, t, 2 * M_PI, r.matrix.m);
        if (c.type == INTERP_MATRIX)
            for (int i = 0; i < 3; ++i) r.matrix.t[i] = lerp(p.matrix.t[i], c.matrix.t[i]);
        break;
    case INTERP_TRANSLATION:
        for (int i = 0; i < 3; ++i) r.matrix.t[i] = lerp(p.matrix.t[i], c.matrix.t[i]);
        break;
    case INTERP_ANGLES:
        // Goes the short way and may leave the 0 to 4095 range: halfway from 4090 to 10 is 4098.
        // write_entry wraps that, but a query returns it unwrapped.
        for (int i = 0; i < 3; ++i) r.v[i] = gte_round_i32(p.v[i] + t * angle_delta(p.v[i], c.v[i]));
        break;
    case INTERP_VEC32:
    case INTERP_VEC16:
        for (int i = 0; i < 3; ++i) r.v[i] = lerp(p.v[i], c.v[i]);
        break;
    case INTERP_SCALAR: r.v[0] = lerp(p.v[0], c.v[0]); break;
    default: break;
    }
    return r;
}

// Blends from the captured values and not from guest memory, so repeated calls with different f do
// not build on each other.
void interp_table_apply(InterpTable* t, double f) {
    if (t == nullptr || t->pair_count == 0) return;
    const Buffer& cur = t->buffers[t->current];
    const Buffer& prev = t->buffers[t->current ^ 1];
    for (uint32_t i = 0; i < t->pair_count; ++i) {
        const Pair& p = t->pairs[i];
        write_entry(interp_entry_lerp(prev.entries[p.previous], cur.entries[p.current], f));
    }
}

int32_t interp_table_query(InterpTable* t, uint8_t type, uint32_t address, double f, InterpEntry* out) {
    if (t == nullptr) return -1;
    const Buffer& cur = t->buffers[t->current];
    if (!cur.active) return -1;
    // 64 bits wide, so that -1 stays distinct from every 32-bit index.
    int64_t found = -1;
    if (cur.sorted) {
        // Finds the first entry not below the key. Pairing has removed repeated keys, so that is
        // the only candidate.
        uint32_t lo = 0, hi = cur.count;
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            const InterpEntry& e = cur.entries[mid];
            if (e.address < address || (e.address == address && e.type < type)) lo = mid + 1;
            else hi = mid;
        }
        if (lo < cur.count && cur.entries[lo].address == address && cur.entries[lo].type == type) found = lo;
    } else {
        // Before sorting a key may occur several times, and the backward search returns the latest
        // capture.
        for (uint32_t i = cur.count; i-- > 0;)
            if (cur.entries[i].address == address && cur.entries[i].type == type) {
                found = i;
                break;
            }
    }
    if (found < 0) return -1;
    for (uint32_t i = 0; i < t->pair_count; ++i)
        if (t->pairs[i].current == uint32_t(found)) {
            if (out) *out = interp_entry_lerp(t->buffers[t->current ^ 1].entries[t->pairs[i].previous],
                                              cur.entries[found], f);
            return 1;
        }
    if (out) *out = cur.entries[found];
    return 0;
}
