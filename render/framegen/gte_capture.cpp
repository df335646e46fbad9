/*
 * Records every matrix and vertex set that reaches the hook during a real frame, then uses them in
 * a later render pass to swap in blended matrices. Control runs begin, hook calls, end, then
 * replay begin, hook calls, replay end. Ending a recording pairs it with the frame before and
 * leaves an index over the current records, which replay depends on. Captures sit in one linked
 * list, and the single active one is shared with the hook through a file-level pointer.
 */
#include "render/framegen/gte_capture.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "render/present/presentation.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/scheduler.h"
#include "runtime/gte/gte.h"

// One transform as the guest issued it. Site, command and vertices identify it across frames; the
// matrices are deliberately outside the key, since they are what changes between frames.
struct GteCaptureRecord {
    uint64_t key;
    uint32_t vertex[6];   // VXY0, VZ0, VXY1, VZ1, VXY2, VZ2 (VZ as 16 bits; RTPS: last four 0)
    uint32_t site, command;
    // The previous matrix stays zero until gte_capture_end finds a partner, so it means something
    // only when interpolable is set.
    GteMatrix current, previous;
    uint8_t interpolable;
};

struct GteCapture {
    uint32_t capacity;
    std::vector<GteCaptureRecord> current, previous;
    // Covers the previous records while pairing, then is rebuilt over the current ones for replay.
    std::unordered_map<uint64_t, std::vector<uint32_t>> index;   // key -> current record indices
    // Claim flags, one per indexed record: sized to the previous frame while pairing and to the
    // current frame during replay.
    std::vector<uint8_t> used;
    GteCaptureStats stats;
    // pairing_valid tells whether the last finished recording can serve as the earlier frame of
    // the next one.
    uint8_t recording, replaying, pairing_valid;
    double fraction;
    GteCapture* next;
};

namespace {

GteCapture* captures = nullptr;   // the list, newest first
GteCapture* active = nullptr;

bool pass_bus_mode() { return render_pass_window_active; }

void activate(GteCapture* c) {
    active = c;
    gte_rtp_hook = gte_capture_hook;
}

// Does nothing when another capture has taken over, so ending an old one cannot unhook its
// successor.
void deactivate(GteCapture* c) {
    if (active != c) return;
    active = nullptr;
    gte_rtp_hook = nullptr;
}

GteMatrix matrix_of(const CpuContext* cpu) {
    const uint32_t* c = cpu->gte_ctrl;
    GteMatrix m{};
    m.m[0] = int16_t(c[0]), m.m[1] = int16_t(c[0] >> 16), m.m[2] = int16_t(c[1]);
    m.m[3] = int16_t(c[1] >> 16), m.m[4] = int16_t(c[2]), m.m[5] = int16_t(c[2] >> 16);
    m.m[6] = int16_t(c[3]), m.m[7] = int16_t(c[3] >> 16), m.m[8] = int16_t(c[4]);
    m.t[0] = int32_t(c[5]), m.t[1] = int32_t(c[6]), m.t[2] = int32_t(c[7]);
    return m;
}

void load_matrix(CpuContext* cpu, const GteMatrix& m) {
    uint32_t* c = cpu->gte_ctrl;
    // Going through uint16_t stops a negative low half from sign-extending over the high half: lo
    // = -1, hi = 2 gives 0x0002FFFF.
    const auto pair = [](int16_t lo, int16_t hi) { return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16; };
    c[0] = pair(m.m[0], m.m[1]);
    c[1] = pair(m.m[2], m.m[3]);
    c[2] = pair(m.m[4], m.m[5]);
    c[3] = pair(m.m[6], m.m[7]);
    c[4] = uint32_t(int32_t(m.m[8]));
    c[5] = uint32_t(m.t[0]), c[6] = uint32_t(m.t[1]), c[7] = uint32_t(m.t[2]);
}

bool same_matrix(const GteMatrix& a, const GteMatrix& b) {
    return std::equal(a.m, a.m + 9, b.m) && std::equal(a.t, a.t + 3, b.t);
}

// The record a transform of this context would make (matrices aside from the current one).
GteCaptureRecord describe(const CpuContext* cpu, uint32_t command) {
    GteCaptureRecord r{};
    const bool rtpt = (command & 0x3F) == 0x30;
    const uint32_t* d = cpu->gte_data;
    r.vertex[0] = d[0];
    r.vertex[1] = d[1] & 0xFFFF;
    if (rtpt) {
        r.vertex[2] = d[2];
        r.vertex[3] = d[3] & 0xFFFF;
        r.vertex[4] = d[4];
        r.vertex[5] = d[5] & 0xFFFF;
    }
    // Register 31 is the MIPS return address. Masking off the top three bits makes the same caller
    // compare equal through any segment, so 0x80012340 and 0x00012340 both give 0x00012340.
    r.site = cpu->gpr[31] & 0x1FFFFFFF;
    r.command = command;
    const uint32_t words[8] = {r.site, command, r.vertex[0], r.vertex[1], r.vertex[2], r.vertex[3], r.vertex[4],
                               r.vertex[5]};
    r.key = gte_capture_key(words, rtpt ? 8 : 4);
    r.current = matrix_of(cpu);
    return r;
}

// Settles hash collisions, since equal keys alone do not prove equal transforms. Comparing all six
// words suits RTPS too, as describe leaves its last four zero.
bool same_transform(const GteCaptureRecord& a, const GteCaptureRecord& b) {
    return a.site == b.site && a.command == b.command && std::equal(a.vertex, a.vertex + 6, b.vertex);
}

// Squared distance used to rank candidates. Dividing rotation entries by 16 makes a difference of
// 16 there weigh as much as one unit of translation.
double cost(const GteMatrix& a, const GteMatrix& b) {
    double c = 0;
    for (int i = 0; i < 3; ++i) {
        const double d = double(a.t[i]) - b.t[i];
        c += d * d;
    }
    for (int i = 0; i < 9; ++i) {
        const double d = (double(a.m[i]) - b.m[i]) / 16.0;
        c += d * d;
    }
    return c;
}

void index_records(std::unordered_map<uint64_t, std::vector<uint32_t>>& index,
                   const std::vector<GteCaptureRecord>& records) {
    index.clear();
    for (uint32_t i = 0; i < records.size(); ++i) index[records[i].key].push_back(i);
}

}  // namespace

uint64_t gte_capture_key(const uint32_t* words, int count) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (int i = 0; i < count; ++i) {
        h ^= words[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

GteCapture* gte_capture_create(uint32_t capacity) {
    if (capacity == 0 || capacity > GTE_CAPTURE_MAX) return nullptr;
    GteCapture* c = new (std::nothrow) GteCapture{};
    if (c == nullptr) return nullptr;
    // Reserving both buffers up front means that recording up to capacity never reallocates; the
    // swap in gte_capture_begin and clear() both keep the storage. The capture joins the list only
    // after this succeeds, so a failure needs no unlinking.
    try {
        c->current.reserve(capacity);
        c->previous.reserve(capacity);
    } catch (const std::bad_alloc&) {
        delete c;
        return nullptr;
    }
    c->capacity = capacity;
    c->fraction = 1.0;
    c->next = captures;
    captures = c;
    return c;
}

void gte_capture_clear(GteCapture* c) {
    if (c == nullptr) return;
    deactivate(c);
    c->current.clear();
    c->previous.clear();
    c->index.clear();
    c->used.clear();
    c->stats = GteCaptureStats{};
    c->recording = c->replaying = c->pairing_valid = 0;
}

void gte_capture_destroy(GteCapture* c) {
    if (c == nullptr) return;
    // Clearing first drops the active pointer and the hook if they refer to this capture, so
    // neither outlives it.
    gte_capture_clear(c);
    for (GteCapture** p = &captures; *p != nullptr; p = &(*p)->next)
        if (*p == c) {
            *p = c->next;
            break;
        }
    delete c;
}

void gte_capture_reset() {
    for (GteCapture* c = captures; c != nullptr; c = c->next) gte_capture_clear(c);
    active = nullptr;
    gte_rtp_hook = nullptr;
}

void gte_capture_begin(GteCapture* c) {
    if (c == nullptr || pass_bus_mode()) return;
    // The last recording becomes the earlier frame, and the older buffer is reused.
    std::swap(c->current, c->previous);
    c->current.clear();
    c->stats = GteCaptureStats{};
    c->recording = 1;
    c->replaying = 0;
    activate(c);
}

void gte_capture_end(GteCapture* c, uint32_t gap, double max_speed) {
    if (c == nullptr) return;
    c->recording = 0;
    deactivate(c);
    GteCaptureStats& s = c->stats;
    s.records = uint32_t(c->current.size());
    // Without a usable earlier frame nothing is paired, and records keep the interpolable = 0 that
    // describe gave them. An overflowed frame is incomplete, so it is not paired either.
    if (gap < 1 || gap > 8 || !c->pairing_valid || s.overflow != 0) {
        s.unmatched = s.records;
    } else {
        index_records(c->index, c->previous);
        c->used.assign(c->previous.size(), 0);
        // The limit applies to each translation axis separately: a max_speed of 100 over a gap of
        // 2 allows 200 per axis.
        const double limit = max_speed * gap;
        for (GteCaptureRecord& r : c->current) {
            r.interpolable = 0;
            const auto found = c->index.find(r.key);
            int64_t best = -1;
            double best_cost = 0;
            if (found != c->index.end())
                for (uint32_t i : found->second) {
                    const GteCaptureRecord& p = c->previous[i];
                    if (c->used[i] || !same_transform(p, r)) continue;
                    const double k = cost(p.current, r.current);
                    // The strict comparison keeps the earliest candidate on a tie, so identical
                    // repeats pair in the order they were issued.
                    if (best < 0 || k < best_cost) best = i, best_cost = k;
                }
            if (best < 0) {
                s.unmatched++;
                continue;
            }
            // Claimed before the checks below, so a rejected pair still uses up its earlier
            // record.
            c->used[size_t(best)] = 1;
            r.previous = c->previous[size_t(best)].current;
            bool too_far = false;
            for (int i = 0; i < 3; ++i)
                if (std::abs(double(r.current.t[i]) - r.previous.t[i]) > limit) too_far = true;
            // The midpoint result is discarded; only whether the interpolation succeeds matters
            // here.
            GteMatrix probe{};
            if (too_far || !gte_matrix_interpolate(r.previous, r.current, 0.5, 1.2, &probe)) {
                s.rejected++;
                continue;
            }
            r.interpolable = 1;
            s.paired++;
            if (!same_matrix(r.previous, r.current)) s.moved++;
        }
    }
    // Set after the pairing above has read the old value, because this one describes the frame
    // just recorded.
    c->pairing_valid = s.overflow == 0 && s.records > 0;
    index_records(c->index, c->current);
}

void gte_capture_replay_begin(GteCapture* c, uint32_t fraction) {
    if (c == nullptr || !pass_bus_mode()) return;
    c->recording = 0;
    c->replaying = 1;
    c->used.assign(c->current.size(), 0);
    // Clamped to 1.0 at most; 32768 gives 0.5.
    c->fraction = std::min<uint32_t>(fraction, 65536) / 65536.0;
    c->stats.substitutions = 0;
    activate(c);
}

void gte_capture_replay_end(GteCapture* c) {
    if (c == nullptr) return;
    c->replaying = 0;
    deactivate(c);
}

void gte_capture_stats(const GteCapture* c, GteCaptureStats* out) { *out = c ? c->stats : GteCaptureStats{}; }

int32_t gte_capture_hook(CpuContext* cpu, uint32_t command) {
    const uint32_t fn = command & 0x3F;
    GteCapture* c = active;
    if ((fn != 0x01 && fn != 0x30) || c == nullptr) return 0;
    const bool pass = pass_bus_mode();
    // A replay still open when the guest runs outside a pass is stopped here, and this transform
    // goes through unchanged.
    if (!pass && c->replaying) {
        c->replaying = 0;
        deactivate(c);
        return 0;
    }
    if (!pass && c->recording) {
        if (c->current.size() >= c->capacity) {
            c->stats.overflow++;
            return 0;
        }
        c->current.push_back(describe(cpu, command));
        return 0;
    }
    if (!pass || !c->replaying) return 0;
    const GteCaptureRecord now = describe(cpu, command);
    const auto found = c->index.find(now.key);
    if (found == c->index.end()) return 0;
    for (uint32_t i : found->second) {
        GteCaptureRecord& r = c->current[i];
        // The live matrix must equal the recorded one, so a transform that differs in the re-run
        // is left alone.
        if (c->used[i] || !same_transform(r, now) || !same_matrix(r.current, now.current)) continue;
        // Claimed even when nothing is substituted, so that further identical transforms move on
        // to their own records.
        c->used[i] = 1;
        if (!r.interpolable || same_matrix(r.previous, r.current)) return 0;
        GteMatrix m{};
        gte_matrix_interpolate(r.previous, r.current, c->fraction, 1.2, &m);
        load_matrix(cpu, m);
        c->stats.substitutions++;
        return 1;
    }
    return 0;
}
