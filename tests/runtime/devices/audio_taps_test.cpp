// Audio taps and the audio event ring.
#include "runtime/devices/audio_taps.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives the audio taps and the event ring through their public calls and checks what the
// statistics report. Frames go in through audio_tap_push and events through audio_event_push, and
// the tests read both back as totals, an AudioStats snapshot or copied ring entries. These
// counters outlive a single test, so the fixture resets them before and after each one, and exact
// totals such as 7 events hold whatever ran earlier.
struct AudioTapsTest : ::testing::Test {
    void SetUp() override { audio_stats_reset(); }
    void TearDown() override { audio_stats_reset(); }
};

TEST_F(AudioTapsTest, TapsCountNonzeroAudibleAndPeak) {
    struct Case { AudioFrame f; uint64_t nonzero, audible; int32_t peak; };
    // Audible starts above a magnitude of 256: 256 misses it, 257 counts. A frame counts once even
    // when both channels qualify, and the peak is the larger magnitude of the two.
    const Case cases[] = {
        {{-32768, 0}, 1, 1, 32768},   // the most negative sample has magnitude 32,768
        {{256, -256}, 1, 0, 256},     // nonzero but not audible
        {{0, 257}, 1, 1, 257},
        {{0, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Counts accumulate across pushes, so without this reset the second case would see two
        // frames and the peak of 32768.
        audio_stats_reset();
        audio_tap_push(1, &c.f, 1);
        AudioStats s;
        audio_stats_get(&s);
        EXPECT_EQ(s.frames[1], 1u);
        EXPECT_EQ(s.nonzero[1], c.nonzero) << c.f.left << "," << c.f.right;
        EXPECT_EQ(s.audible[1], c.audible) << c.f.left << "," << c.f.right;
        EXPECT_EQ(s.peak[1], c.peak) << c.f.left << "," << c.f.right;
    }
    const AudioFrame f[3] = {{1, 1}, {2, 2}, {3, 3}};
    audio_tap_push(4, f, 3);         // no such tap
    audio_tap_push(0, nullptr, 3);
    audio_tap_push(0, f, 0);
    audio_tap_push(0, f, -1);
    EXPECT_EQ(audio_tap_total(0), 0u);
    audio_tap_push(3, f, 3);
    EXPECT_EQ(audio_tap_total(3), 3u);
    EXPECT_EQ(audio_tap_total(9), 0u);
}

TEST_F(AudioTapsTest, EventRingKeepsTheNewestAndReadsOldestFirst) {
    const AudioFrame f = {5, 5};
    audio_tap_push(0, &f, 1);
    audio_set_frame(77);
    // One event more than the ring holds, so the last push overwrites sequence number 0.
    for (uint32_t i = 0; i < AUDIO_EVENT_RING_SIZE + 1; ++i) audio_event_push(AUDIO_EV_REG, int32_t(i), i * 2);
    EXPECT_EQ(audio_event_total(), uint64_t(AUDIO_EVENT_RING_SIZE) + 1);
    std::vector<AudioEventEntry> e(10);
    ASSERT_EQ(audio_event_read(e.data(), 10), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        // The newest sequence number equals the ring size, so the ten newest start at size - 9 and
        // i = 9 lands on the last one.
        const uint32_t n = AUDIO_EVENT_RING_SIZE - 9 + i;
        EXPECT_EQ(e[i].seq, n);
        EXPECT_EQ(e[i].a, int32_t(n));
        EXPECT_EQ(e[i].b, n * 2);
        EXPECT_EQ(e[i].smp, 1u);
        EXPECT_EQ(e[i].frame, 77u);
        EXPECT_EQ(e[i].kind, AUDIO_EV_REG);
        EXPECT_EQ(e[i].reserved, 0);
    }
    std::vector<AudioEventEntry> all(AUDIO_EVENT_RING_SIZE + 5);
    ASSERT_EQ(audio_event_read(all.data(), uint32_t(all.size())), AUDIO_EVENT_RING_SIZE);
    EXPECT_EQ(all[0].seq, 1u);   // event 0 has been overwritten
    EXPECT_EQ(audio_event_read(nullptr, 10), 0u);
}

TEST_F(AudioTapsTest, PumpCountersAndWaterMarks) {
    AudioStats s;
    audio_stats_get(&s);
    EXPECT_EQ(s.queue_lowater, 0u);   // no pump event yet
    audio_event_push(AUDIO_EV_RENDER, 735, 40);
    audio_event_push(AUDIO_EV_RENDER, 735, 90);
    audio_event_push(AUDIO_EV_SKIP, 35281, 0);
    audio_event_push(AUDIO_EV_UNDERRUN, 3, 1);
    audio_event_push(AUDIO_EV_MUTE, 1764, 0);
    audio_event_push(AUDIO_EV_UNMUTE, 1764, 0);
    // This event moves no pump counter but still counts in the total: 2 renders + 5 others = 7.
    // The low mark stays at 40 although earlier non-render events carried 0 or 1 as their last
    // argument.
    audio_event_push(AUDIO_EV_CD_PUSH, 5, 6);
    audio_stats_get(&s);
    EXPECT_EQ(s.pump_calls, 2u);
    EXPECT_EQ(s.pump_skips, 1u);
    EXPECT_EQ(s.underruns, 1u);
    EXPECT_EQ(s.mutes, 1u);
    EXPECT_EQ(s.unmutes, 1u);
    EXPECT_EQ(s.queue_hiwater, 90u);
    EXPECT_EQ(s.queue_lowater, 40u);
    EXPECT_EQ(s.events_total, 7u);
    audio_event_push(AUDIO_EV_RENDER, 1, 0);   // a host fill of 0 is a low-water mark of 0
    audio_stats_get(&s);
    EXPECT_EQ(s.queue_lowater, 0u);
    audio_stats_get(nullptr);
    audio_stats_reset();
    audio_stats_get(&s);
    EXPECT_EQ(s.pump_calls + s.events_total + s.queue_hiwater, 0u);
    // The temporary vector lives until the end of the full expression, so its pointer stays valid
    // during the call.
    EXPECT_EQ(audio_event_read(std::vector<AudioEventEntry>(4).data(), 4), 0u);
    EXPECT_STREQ(audio_event_name(AUDIO_EV_SINK_DROP), "SINK_DROP");
    EXPECT_STREQ(audio_event_name(AUDIO_EV_DMA_READ), "?");
    EXPECT_EQ(audio_wav_dump(0, "x.wav", 10), -1);
}

}  // namespace
