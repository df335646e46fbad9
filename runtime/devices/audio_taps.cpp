// Audio taps and the audio event ring. Everything here is written by the emulation thread, except
// tap 2, which the host audio callback writes on the resampler path; readers take no lock and
// accept values that are being updated.
#include "runtime/devices/audio_taps.h"

#include <cstring>
#include <new>

namespace {

// Keeps one static block of counters, st, fed from two sides: audio_tap_push measures blocks of
// frames, and audio_event_push appends a record and bumps the counter for its kind. The two meet
// in the event record, which takes the SPU output tap's frame total as its time stamp.
// audio_stats_get and audio_event_read copy this state out without changing it, and
// audio_stats_reset restarts the counting but keeps the ring's memory and the tap rates.
constexpr uint32_t DEFAULT_RATE = 44100;
constexpr uint32_t NO_LOWATER = 0xFFFFFFFFu;

struct AudioTapState {
    AudioTap taps[AUDIO_TAP_COUNT];
    uint32_t rates[AUDIO_TAP_COUNT] = {DEFAULT_RATE, DEFAULT_RATE, DEFAULT_RATE, DEFAULT_RATE};
    AudioEventEntry* ring = nullptr;   // allocated on the first event
    uint64_t events_total = 0;
    uint32_t frame = 0;
    uint64_t pump_calls = 0, pump_skips = 0, underruns = 0, mutes = 0, unmutes = 0;
    uint32_t queue_hiwater = 0;
    uint32_t queue_lowater = NO_LOWATER;
};

AudioTapState st;

}  // namespace

void audio_tap_push(uint32_t tap, const AudioFrame* frames, int32_t n) {
    if (frames == nullptr || tap >= AUDIO_TAP_COUNT || n <= 0) return;
    AudioTap& t = st.taps[tap];
    uint64_t nonzero = 0, audible = 0;
    int32_t peak = t.peak;
    for (int32_t i = 0; i < n; ++i) {
        // Widening to 32 bits before the sign flip lets -32,768 become 32,768, which 16 bits
        // cannot hold.
        int32_t l = frames[i].left, r = frames[i].right;
        int32_t m = l < 0 ? -l : l;
        int32_t mr = r < 0 ? -r : r;
        if (mr > m) m = mr;
        nonzero += m != 0;
        // The comparison is strict: a frame of (-257, 10) has magnitude 257 and counts as audible,
        // while one of (256, 0) only counts as nonzero.
        audible += m > 256;
        if (m > peak) peak = m;
    }
    t.nonzero += nonzero;
    t.audible += audible;
    t.peak = peak;
    t.frames += uint64_t(n);
}

void audio_tap_set_rate(uint32_t tap, uint32_t rate) {
    if (tap >= AUDIO_TAP_COUNT || rate == 0) return;
    st.rates[tap] = rate;
}

uint32_t audio_tap_rate(uint32_t tap) { return tap < AUDIO_TAP_COUNT ? st.rates[tap] : DEFAULT_RATE; }

uint64_t audio_tap_total(uint32_t tap) { return tap < AUDIO_TAP_COUNT ? st.taps[tap].frames : 0; }

void audio_event_push(uint32_t kind, int32_t a, uint32_t b) {
    // A failed allocation is tried again on the next event. Until it succeeds the record is lost,
    // but the total and the counters below still advance.
    if (st.ring == nullptr) {
        st.ring = new (std::nothrow) AudioEventEntry[AUDIO_EVENT_RING_SIZE];
    }
    const uint64_t seq = st.events_total++;
    if (st.ring != nullptr) {
        // The AND replaces a modulo and needs a power-of-two ring size. Event 0x80003 lands in
        // slot 3 and overwrites event 3.
        AudioEventEntry& e = st.ring[seq & (AUDIO_EVENT_RING_SIZE - 1)];
        e.seq = seq;
        e.smp = st.taps[AUDIO_TAP_SPU_OUT].frames;
        e.frame = st.frame;
        e.kind = uint16_t(kind);
        e.reserved = 0;
        e.a = a;
        e.b = b;
    }
    switch (kind) {
    case AUDIO_EV_RENDER:
        ++st.pump_calls;
        if (b > st.queue_hiwater) st.queue_hiwater = b;
        if (b < st.queue_lowater) st.queue_lowater = b;
        break;
    case AUDIO_EV_SKIP: ++st.pump_skips; break;
    case AUDIO_EV_UNDERRUN: ++st.underruns; break;
    case AUDIO_EV_MUTE: ++st.mutes; break;
    case AUDIO_EV_UNMUTE: ++st.unmutes; break;
    default: break;
    }
}

void audio_set_frame(uint32_t frame) { st.frame = frame; }

void audio_stats_reset() {
    std::memset(st.taps, 0, sizeof(st.taps));
    // Old records stay in the ring, but audio_event_read takes its range from this total, so they
    // are out of reach once it is 0.
    st.events_total = 0;
    st.frame = 0;
    st.pump_calls = st.pump_skips = st.underruns = st.mutes = st.unmutes = 0;
    st.queue_hiwater = 0;
    st.queue_lowater = NO_LOWATER;
}

void audio_stats_get(AudioStats* out) {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof(*out));
    for (uint32_t i = 0; i < AUDIO_TAP_COUNT; ++i) {
        out->frames[i] = st.taps[i].frames;
        out->nonzero[i] = st.taps[i].nonzero;
        out->audible[i] = st.taps[i].audible;
        out->peak[i] = st.taps[i].peak;
    }
    out->pump_calls = st.pump_calls;
    out->pump_skips = st.pump_skips;
    out->underruns = st.underruns;
    out->queue_hiwater = st.queue_hiwater;
    out->queue_lowater = st.queue_lowater == NO_LOWATER ? 0 : st.queue_lowater;
    out->mutes = st.mutes;
    out->unmutes = st.unmutes;
    out->events_total = st.events_total;
}

uint64_t audio_event_total() { return st.events_total; }

uint32_t audio_event_read(AudioEventEntry* out, uint32_t max) {
    if (out == nullptr || st.ring == nullptr) return 0;
    uint64_t n = st.events_total;
    if (n > AUDIO_EVENT_RING_SIZE) n = AUDIO_EVENT_RING_SIZE;
    if (n > max) n = max;
    // Sequence number of the oldest event to copy. With 0x80005 events pushed and a large max, n
    // is 0x80000 and first is 5, so copying starts at slot 5 and wraps round to end at slot 4.
    const uint64_t first = st.events_total - n;
    for (uint64_t i = 0; i < n; ++i) {
        out[i] = st.ring[(first + i) & (AUDIO_EVENT_RING_SIZE - 1)];
    }
    return uint32_t(n);
}

const char* audio_event_name(uint32_t kind) {
    // Indexed directly by event kind, so the order must follow the AUDIO_EV_ values.
    static const char* const names[] = {"?",       "REG",   "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                        "UNMUTE",  "CD_PUSH", "DMA",  "XA_ZERO", "SINK_DROP"};
    return kind < sizeof(names) / sizeof(names[0]) ? names[kind] : "?";
}

int32_t audio_wav_dump(uint32_t, const char*, uint32_t) { return -1; }
