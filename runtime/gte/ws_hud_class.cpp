// Widescreen HUD classification, sprite tags and the backdrop log.
#include "runtime/gte/ws_hud_class.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "runtime/core/cpu_context.h"
#include "runtime/core/host_frame.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_packet_tags.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_sites.h"

// Classifies the GP0 packet in the GPU's command buffer as 0, 1 or 2, using sprite tags, the
// commands already noted in the frame and the engine's flags. ws_tag_sprite_from_call files tags
// under the packet's guest address, and ws_packet_is_tagged later finds them from the source
// address of the command. ws_hud_note_command marks the frame once a shaded polygon is drawn, so
// draw order affects the class. Backdrop X adjustment is separate: it moves edges outwards and
// records them in a ring log.
SpriteTag ws_sprite_tags[WS_SPRITE_TAGS];
uint32_t backdrop_self_logged = 0;

namespace {
constexpr uint32_t NO_SOURCE = 0xFFFFFFFF;

struct HudState {
    TagStats hud, background;
    uint32_t phase_frame;
    bool phase_hit;
    uint32_t last_3d_frame;
    uint32_t src_frame, src_lo, src_hi;
    int32_t debug_mode;
    uint32_t debug_lo, debug_hi, debug_clut;
    uint64_t classified, tagged, last_classified, last_tagged;
    int32_t margin_mode;   // 0 off, -2 adaptive, other negatives whole row, positives widen columns
    BackdropLogEntry log[WS_BACKDROP_LOG];
};
HudState H;
std::atomic<uint32_t> log_seq{0};

uint32_t frame_now() { return uint32_t(cur_frame); }

// The frame markers start at 0xFFFFFFFF so that frame 0 already counts as new. Starting
// last_3d_frame at -1000 makes the unsigned difference at frame 0 come out as 1000, long past.
void power_on() {
    std::fill(std::begin(ws_sprite_tags), std::end(ws_sprite_tags), SpriteTag{});
    H = HudState{};
    H.phase_frame = H.src_frame = 0xFFFFFFFF;
    H.last_3d_frame = uint32_t(-1000);
    log_seq.store(0, std::memory_order_relaxed);
    backdrop_self_logged = 0;
}
struct PowerOn {
    PowerOn() { power_on(); }
} power_on_at_start;

// Tests the three top bits for a polygon and bit 26 for texturing, so flat and shaded, three- and
// four-point forms all match.
bool textured_polygon(uint32_t w0) { return (w0 & 0xE4000000u) == 0x24000000u; }
// Matches ops 0x64 to 0x67, the variable-size textured rectangles; a fixed-size op such as 0x7C
// does not match.
bool textured_rect(uint32_t w0) { return (w0 & 0xFC000000u) == 0x64000000u; }

// The entry is written before the release store, so a reader that acquires the count sees it
// complete. The relaxed load assumes a single appending thread, and the index mask needs a
// power-of-two log size.
void log_append(const BackdropLogEntry& e) {
    const uint32_t seq = log_seq.load(std::memory_order_relaxed);
    H.log[seq & (WS_BACKDROP_LOG - 1)] = e;
    log_seq.store(seq + 1, std::memory_order_release);
}
}  // namespace

void ws_hud_reset() { power_on(); }

void ws_tag_sprite_from_call(const CpuContext* ctx) {
    const uint32_t anchor = ws_state.sprite_anchor_addr;
    if (ws_mode() == 0 || anchor == 0 || !ctx) return;
    H.hud.tag_calls++;
    // Register 4 is a0, the first argument of the guest call, and is taken as the packet's
    // address.
    const uint32_t key = gpu_packet_key(ctx->gpr[4]);
    if (key == 0) {
        H.hud.tag_rejected++;
        return;
    }
    // The anchor word is read without side effects: outside RAM and scratchpad it reads 0.
    uint32_t word = 0;
    if (!ws_guest_word(anchor, &word)) word = 0;
    const uint32_t f = frame_now();
    const uint32_t s = (key >> 2) & 0xFFF;
    int32_t slot = -1;
    // Probes eight slots from the home slot, wrapping at 4096, and takes the first that is empty
    // or already holds this key.
    for (uint32_t p = 0; p < 8 && slot < 0; p++) {
        const SpriteTag& t = ws_sprite_tags[(s + p) & 0xFFF];
        if (t.key == key || t.key == 0) slot = int32_t((s + p) & 0xFFF);
    }
    // With all eight taken, the last one at least 3 frames old is reused: with stale tags at
    // offsets 2 and 5, offset 5 wins. If none is that old, the home slot is overwritten. Tags of
    // that age are already ignored by ws_packet_is_tagged.
    if (slot < 0) {
        slot = int32_t(s);
        for (uint32_t p = 1; p < 8; p++)
            if (f - ws_sprite_tags[(s + p) & 0xFFF].frame >= 3) slot = int32_t((s + p) & 0xFFF);
    }
    SpriteTag& t = ws_sprite_tags[slot];
    t.key = key;
    t.frame = f;
    t.kind = int16_t(word & 0xFFFF);
    t.value = t.count = t.live = 0;
    t.word_count = 0;
    H.hud.last_tag_frame = f;
    gpu_evidence_note_tag(f);
}

bool ws_packet_is_tagged() {
    const int32_t mode = ws_mode();
    const uint32_t src = gpu.gp0_cmd_source_addr;
    if (mode == 0 || src == NO_SOURCE) return false;
    const uint32_t f = frame_now();
    const uint32_t n = std::min<uint32_t>(gpu.gp0_words_needed, 16);
    for (int pass = 0; pass < 2; pass++) {
        // The first pass tries the word before the command, where a linked packet has its header;
        // the second tries the command's own address.
        const uint32_t key = gpu_packet_key(pass == 0 ? src - 4 : src);
        if (key == 0) continue;
        const uint32_t s = (key >> 2) & 0xFFF;
        for (uint32_t p = 0; p < 8; p++) {
            const SpriteTag& t = ws_sprite_tags[(s + p) & 0xFFF];
            if (t.key != key || f - t.frame > 2) continue;
            if (pass == 0 && mode == 1) {
                // Live tags must still hold the words they were tagged with.
                if (t.live == 0) return true;
                const uint64_t h = n > 0 ? gpu_packet_digest(gpu.gp0_cmd_buf, n) : GPU_DIGEST_EMPTY;
                if (t.word_count == n && t.hash == h) return true;
            } else if (t.live == 0) {
                return true;
            }
        }
    }
    return false;
}

// Looks up the header address only, without the second try of ws_packet_is_tagged.
bool ws_packet_is_exempt() {
    const uint32_t src = gpu.gp0_cmd_source_addr;
    if (src == NO_SOURCE) return false;
    const uint32_t key = gpu_packet_key(src - 4);
    if (key == 0) return false;
    uint8_t exempt = 0;
    return gpu_tag_source_find(key, nullptr, &exempt) == 1 && exempt != 0;
}

bool ws_anchor_wide_active() { return false; }

void ws_hud_note_command(uint8_t op) {
    const uint32_t f = frame_now();
    // The flag is dropped at the first command of a new frame, before the op is tested, so a
    // shaded polygon opening the frame still counts.
    if (f != H.phase_frame) {
        H.phase_frame = f;
        H.phase_hit = false;
    }
    if (op >= 0x30 && op <= 0x3F) {
        H.phase_hit = true;
        H.last_3d_frame = f;
    }
}

uint32_t ws_last_3d_frame() { return H.last_3d_frame; }

// The range belongs to the last frame that classified a packet with a source address, which may
// not be the current one.
void ws_hud_source_range(uint32_t* lo, uint32_t* hi) {
    if (lo) *lo = H.src_lo;
    if (hi) *hi = H.src_hi;
}

int32_t ws_classify_hud_packet() {
    const uint32_t f = frame_now();
    const uint32_t src = gpu.gp0_cmd_source_addr;
    // No anchor tags are ever made here, so the anchor check never runs.
    if (src != NO_SOURCE) {
        if (f != H.src_frame) {
            H.src_frame = f;
            H.src_lo = H.src_hi = src;
        } else {
            H.src_lo = std::min(H.src_lo, src);
            H.src_hi = std::max(H.src_hi, src);
        }
    }
    const uint32_t w0 = gpu.gp0_cmd_buf[0];
    const int32_t m = H.debug_mode;
    // A debug mode replaces the normal rules entirely, exemptions included, and is the only path
    // that raises the counters.
    if (m != 0) {
        const bool textured = textured_polygon(w0) || textured_rect(w0);
        const bool tagged = ws_packet_is_tagged();
        bool hud = false;
        switch (m) {
        // The strict lo < hi makes the zero defaults match nothing. Both ends are inclusive and
        // compared with the 29-bit source address.
        case 1: hud = H.debug_lo < H.debug_hi && H.debug_lo <= (src & 0x1FFFFFFF) &&
                      (src & 0x1FFFFFFF) <= H.debug_hi; break;
        // Word 2 of a textured primitive carries the palette in its upper half.
        case 2: hud = textured && (gpu.gp0_cmd_buf[2] >> 16) == H.debug_clut; break;
        case 3: hud = textured && ((gpu.gp0_cmd_buf[4] >> 16) & 0x1FF) == (H.debug_clut & 0x1FF); break;
        case 4: hud = tagged; break;
        case 5: hud = textured && !tagged; break;
        case 6: hud = textured; break;
        case 7: hud = true; break;
        case 8: hud = !textured; break;
        default: break;
        }
        if (!hud) return 0;
        H.classified++;
        if (tagged) H.tagged++;
        return 1;
    }
    if (ws_packet_is_exempt()) return 0;
    if (ws_state.textured_edges && textured_polygon(w0)) return 2;
    // Without this, a shaded polygon of the previous frame would still force the first packets of
    // this one to 0.
    if (f != H.phase_frame) {
        H.phase_frame = f;
        H.phase_hit = false;
        return ws_state.phase_backdrop ? 1 : int32_t(ws_packet_is_tagged());
    }
    // Once a shaded polygon has been noted, packets reaching this point stay 0 for the rest of the
    // frame.
    if (H.phase_hit) return 0;
    return ws_state.phase_backdrop ? 1 : int32_t(ws_packet_is_tagged());
}

void ws_set_hud_debug_mode(int32_t mode, uint32_t lo, uint32_t hi, uint32_t clut) {
    H.debug_mode = mode;
    H.debug_lo = lo;
    H.debug_hi = hi;
    H.debug_clut = clut & 0xFFFF;
}

uint64_t ws_hud_mode_stats_reset() {
    H.last_classified = H.classified;
    H.last_tagged = H.tagged;
    H.classified = H.tagged = 0;
    return H.last_tagged;
}

void ws_hud_mode_last(uint64_t* matched, uint64_t* matched_tagged) {
    if (matched) *matched = H.last_classified;
    if (matched_tagged) *matched_tagged = H.last_tagged;
}

void ws_tag_stats_copy(TagStats* hud, TagStats* background) {
    if (hud) *hud = H.hud;
    if (background) *background = H.background;
}

// Shares its field with ws_set_backdrop_margin, so the later call of the two wins.
void ws_set_backdrop_adaptive(int on) { H.margin_mode = on ? -2 : 0; }
void ws_set_backdrop_margin(int32_t margin) { H.margin_mode = margin; }
int32_t ws_backdrop_margin() { return H.margin_mode; }

// All four pointers must be valid, as they are written without a null test.
void ws_hud_debug_mode_get(int32_t* mode, uint32_t* lo, uint32_t* hi, uint32_t* clut) {
    *mode = H.debug_mode;
    *lo = H.debug_lo;
    *hi = H.debug_hi;
    *clut = H.debug_clut;
}

uint32_t ws_backdrop_adjust_x(uint32_t x, uint32_t right, int32_t width) {
    if (!ws_auto_backdrop_active()) return x;
    // The guest's X is a signed screen coordinate.
    const int64_t sx = int32_t(x);
    int64_t result = sx;
    if (H.margin_mode == -2) {
        const int64_t m = ws_x_margin(), w = ws_base_view_width();
        const int64_t aw = width < 0 ? -int64_t(width) : int64_t(width);
        int64_t e = 0;
        // Takes the margin's share for this width, rounded up: margin 53, width 256 and view 320
        // give 13568/320 = 42.4, so 43.
        if (width != 0 && m >= 1 && w >= 1) e = std::min<int64_t>((m * aw + w - 1) / w, 0x3FFF);
        // A right edge at 256 moves to 299, and a left edge at 16 stops at 0.
        result = std::clamp<int64_t>(right ? sx + e : sx - e, 0, 0x7FFF);
    } else if (H.margin_mode < 0) {
        result = right ? 0x7FFF : 0;
    }
    // One-shot flag: when set, the caller's own log entry stands and this one is skipped.
    if (backdrop_self_logged) {
        backdrop_self_logged = 0;
    } else {
        BackdropLogEntry e{};
        e.f = frame_now();
        e.k = right ? 2 : 1;
        e.wc = width < 0 ? -width : width;
        e.o = int32_t(x);
        e.fin = int32_t(result);
        log_append(e);
    }
    return uint32_t(result);
}

void ws_backdrop_ring_log(uint32_t pc, int32_t k, int32_t wc, int32_t o, int32_t fin, int32_t ext, int32_t cam,
                          int32_t cnt, uint32_t base, uint32_t dl) {
    // The values follow the field order of BackdropLogEntry, not the parameter order; reordering
    // that struct would silently swap them.
    log_append(BackdropLogEntry{frame_now(), pc, o, fin, base, dl, k, wc, ext, cam, cnt});
}

uint32_t ws_backdrop_ring_seq() { return log_seq.load(std::memory_order_acquire); }

bool ws_backdrop_ring_entry(uint32_t i, BackdropLogEntry* out) {
    const uint32_t seq = ws_backdrop_ring_seq();
    // i is a running sequence number, not a slot: only the latest WS_BACKDROP_LOG entries can
    // still be read.
    if (!out || i >= seq || seq - i > WS_BACKDROP_LOG) return false;
    *out = H.log[i & (WS_BACKDROP_LOG - 1)];
    return true;
}

int32_t ws_backdrop_ring_json(char* buf, int32_t len) {
    if (!buf || len <= 0) return 0;
    const uint32_t seq = ws_backdrop_ring_seq();
    const uint32_t n = std::min(seq, WS_BACKDROP_LOG);
    int32_t pos = std::snprintf(buf, size_t(len), "\"seq\":%u,\"n\":%d,\"ents\":[", seq, int32_t(n));
    if (pos < 0 || pos >= len) return std::max(0, std::min(pos, len - 1));
    for (uint32_t i = seq - n, c = 0; i != seq; i++, c++) {
        // Stopping early keeps entries whole, so the array may hold fewer than the "n" already
        // printed.
        if (len - pos < 200) break;
        const BackdropLogEntry& e = H.log[i & (WS_BACKDROP_LOG - 1)];
        const int32_t w = std::snprintf(
            buf + pos, size_t(len - pos),
            "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,\"cnt\":%d,"
            "\"base\":\"%08x\",\"dl\":\"%08x\"}",
            c ? "," : "", e.f, e.pc, e.k, e.wc, int32_t(int16_t(e.o)), int32_t(int16_t(e.fin)), e.ext, e.cam,
            e.cnt, e.base, e.dl);
        // pos is not advanced for an entry that did not fit, so the closing bracket overwrites its
        // partial text.
        if (w < 0 || w >= len - pos) break;
        pos += w;
    }
    if (len - pos >= 2) {
        buf[pos++] = ']';
        buf[pos] = 0;
    }
    return pos;
}
