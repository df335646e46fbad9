/*
 * Decides for each host frame whether it runs in turbo, and logs the changes. turbo_loads_frame
 * advances a busy run and a tail and stores its decision, which the audio functions read
 * afterwards, so it has to run first in the frame.
 */
#include "app/frontend/turbo_loads.h"

#include <cstring>

uint32_t turbo_loads_enabled = 0;
uint64_t turbo_frames = 0;
uint32_t turbo_audio_sink_enabled = 0;
uint32_t turbo_audio_sink_active = 0;
uint64_t turbo_discarded_spu_frames = 0;

namespace {

// The cap keeps the busy counter from wrapping to 0 in a very long load.
constexpr uint32_t kBusyCap = 1048576;
constexpr uint32_t kLoadRunCap = 255;

LoadTransition ring[kLoadTransitionRing];
uint64_t ring_total = 0;

struct TurboDecision {
    uint32_t busy_frames;   // busy frames in a row (capped)
    int32_t tail;           // turbo frames left after the last busy one
    bool turbo;
    bool logged;            // a transition was recorded since start-up
    uint8_t last[3];        // (data read, busy, turbo) of the last record
};
TurboDecision decision{};

void log_transition(const TurboFrameInputs& in) {
    const uint8_t now[3] = {uint8_t(in.data_read), uint8_t(in.busy), uint8_t(decision.turbo)};
    if (decision.logged && std::memcmp(now, decision.last, 3) == 0) return;
    std::memcpy(decision.last, now, 3);
    decision.logged = true;
    // Saturates before the value is narrowed to 8 bits; a run of 300 would otherwise be stored as
    // 44.
    const uint32_t run = decision.busy_frames > kLoadRunCap ? kLoadRunCap : decision.busy_frames;
    load_transition_record({in.frame, in.host_ms, now[0], now[1], now[2], uint8_t(run), 0});
}

}  // namespace

void load_transition_record(const LoadTransition& record) {
    ring[ring_total % kLoadTransitionRing] = record;
    ++ring_total;
}

uint64_t load_transitions_count() { return ring_total; }

int load_transitions_get(uint64_t n, LoadTransition* out) {
    // With 600 records written, 88 to 599 are still held. The first test also keeps the
    // subtraction from wrapping.
    if (n >= ring_total || ring_total - n > kLoadTransitionRing) return 0;
    *out = ring[n % kLoadTransitionRing];
    return 1;
}

bool turbo_loads_frame(const TurboFrameInputs& in) {
    TurboDecision& d = decision;
    if (turbo_loads_enabled && in.allowed) {
        if (!in.busy) {
            d.busy_frames = 0;
            // With a tail of 2, two idle frames after the last busy one are turbo and the third is
            // not.
            d.turbo = d.tail > 0;
            if (d.turbo) d.tail -= 1;
        } else {
            // Holds the run without this frame, so busy frames one to three run normally and the
            // fourth is turbo. A load that begins while a tail is left is turbo from its first
            // frame.
            const uint32_t before = d.busy_frames;
            if (d.busy_frames < kBusyCap) d.busy_frames += 1;
            d.turbo = before >= 3 || d.tail > 0;
            if (d.turbo) d.tail = in.tail_frames;
        }
    } else {
        d.busy_frames = 0;
        d.tail = 0;
        d.turbo = false;
    }
    // Applies even with the switch off, and leaves the busy run and the tail as they are.
    if (in.boot_turbo) d.turbo = true;
    if (d.turbo) turbo_frames += 1;
    log_transition(in);
    return d.turbo;
}

bool turbo_loads_turbo() { return decision.turbo; }

bool turbo_loads_discard_audio(int32_t turbo_speed) {
    return decision.turbo && (turbo_speed >= 2 || turbo_audio_sink_enabled != 0);
}

void turbo_loads_audio_done(bool discarded, uint64_t discarded_delta) {
    turbo_audio_sink_active = discarded && turbo_audio_sink_enabled ? 1 : 0;
    if (turbo_audio_sink_active) turbo_discarded_spu_frames += discarded_delta;
}

void turbo_loads_reset() {
    turbo_loads_enabled = 0;
    turbo_frames = 0;
    turbo_audio_sink_enabled = 0;
    turbo_audio_sink_active = 0;
    turbo_discarded_spu_frames = 0;
    // Old records stay in the ring, but a total of 0 makes them unreadable.
    ring_total = 0;
    decision = TurboDecision{};
}
