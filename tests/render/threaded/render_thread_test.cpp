// The render-thread ring without GL: a fake execute callback records what runs, a fake
// make_current counts hand-offs. Record sizes, padding and sequence numbers, the oversize limit,
// the frames-in-flight limit, syncs and releases, the sync log, stop while held, and a stress
// run of a million records of random sizes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "render/thread_testlib.h"
#include "render/threaded/render_thread.h"

namespace {

struct Seen {
    int16_t opcode;
    uint32_t total, payload, sequence;
};

// What the fake callbacks saw; the render thread writes, the test reads after a drain.
struct Fake {
    std::mutex m;
    std::vector<Seen> seen;
    std::atomic<int> takes{0}, gives{0};
    std::atomic<int> gate_open{1};   // 0: execute blocks until it opens
    std::atomic<int> executing{0};
};
Fake fake;

void fake_execute(uint64_t, const RenderCommandHeader* h, const uint8_t*) {
    fake.executing.store(1);
    while (!fake.gate_open.load()) std::this_thread::yield();
    std::lock_guard<std::mutex> g(fake.m);
    fake.seen.push_back(Seen{h->opcode, h->total_size, h->payload_size, h->sequence});
}

void fake_make_current(uint64_t, int take) { (take ? fake.takes : fake.gives).fetch_add(1); }

RenderThreadConfig config(int max_frames = 2, uint64_t size = 1u << 20) {
    return RenderThreadConfig{size, max_frames, fake_execute, fake_make_current, 7, nullptr};
}

void start(int max_frames = 2, uint64_t size = 1u << 20) {
    {
        std::lock_guard<std::mutex> g(fake.m);
        fake.seen.clear();
    }
    fake.takes = fake.gives = 0;
    fake.gate_open = 1;
    fake.executing = 0;
    const RenderThreadConfig c = config(max_frames, size);
    ASSERT_EQ(render_thread_start(&c), 1);
}

void put(int16_t opcode, uint32_t bytes) {
    void* p = render_thread_reserve(opcode, 0, bytes);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, bytes);
    render_thread_commit();
}

// A failed expectation never leaves the ring running for the next case.
class RenderThreadRing : public testing::Test {
protected:
    void TearDown() override {
        fake.gate_open = 1;
        render_thread_stop();
    }
};

TEST_F(RenderThreadRing, StartRefusesBadConfigurations) {
    RenderThreadConfig c = config();
    EXPECT_EQ(render_thread_start(nullptr), 0);
    c.ring_size = (1u << 20) - 16;
    EXPECT_EQ(render_thread_start(&c), 0);
    c.ring_size = (1u << 20) + (1u << 19);   // not a power of two
    EXPECT_EQ(render_thread_start(&c), 0);
    c = config();
    c.execute = nullptr;
    EXPECT_EQ(render_thread_start(&c), 0);
    c = config();
    c.make_current = nullptr;
    EXPECT_EQ(render_thread_start(&c), 0);
    EXPECT_FALSE(render_thread_running());
    EXPECT_EQ(render_thread_reserve(1, 0, 4), nullptr);   // not active
}

TEST_F(RenderThreadRing, RecordSizesSequencesAndOversize) {
    start();
    const struct {
        uint32_t payload, total;
    } rows[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}};
    for (const auto& r : rows) put(5, r.payload);
    EXPECT_EQ(render_thread_reserve(0, 0, 4), nullptr);   // opcode 0 is never a record
    // Half the ring is the largest record.
    void* big = render_thread_reserve(19, 0, 524272);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(render_thread_reserve(19, 0, 4), nullptr);   // one record open at a time
    render_thread_commit();
    EXPECT_EQ(render_thread_reserve(19, 0, 524273), nullptr);
    render_thread_drain();
    RenderThreadStats st{};
    render_thread_stats(&st);
    EXPECT_EQ(st.oversize, 1u);
    EXPECT_EQ(st.records, 5u);
    ASSERT_EQ(fake.seen.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fake.seen[i].total, rows[i].total) << "payload " << rows[i].payload;
        EXPECT_EQ(fake.seen[i].payload, rows[i].payload);
        EXPECT_EQ(fake.seen[i].sequence, uint32_t(i));
    }
    EXPECT_EQ(fake.seen[4].total, 524288u);
    render_thread_stop();
    EXPECT_FALSE(render_thread_running());
}

TEST_F(RenderThreadRing, WrappingRecordIsPaddedAndStartsAtOffsetZero) {
    start();
    uint8_t* first = static_cast<uint8_t*>(render_thread_reserve(1, 0, 0));
    ASSERT_NE(first, nullptr);
    render_thread_commit();
    // 16 + 524,288 + 262,144 + 131,072 bytes used: a 262,144-byte record no longer fits before the end.
    put(2, 524272);
    put(3, 262128);
    put(4, 131056);
    render_thread_drain();
    uint8_t* wrapped = static_cast<uint8_t*>(render_thread_reserve(6, 0, 262128));
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped, first);   // payload at 16: the record starts at offset 0
    render_thread_commit();
    put(7, 0);
    render_thread_drain();
    ASSERT_EQ(fake.seen.size(), 6u);   // the padding record is not executed
    for (size_t i = 0; i < fake.seen.size(); ++i) EXPECT_EQ(fake.seen[i].sequence, uint32_t(i)) << i;
    render_thread_stop();
}

TEST_F(RenderThreadRing, FramesInFlightLimit) {
    for (int asked : {0, -3, 1}) {
        start(asked);
        RenderThreadStats st{};
        render_thread_stats(&st);
        EXPECT_EQ(st.max_frames, 1u) << asked;
        render_thread_stop();
    }
    start(1);
    fake.gate_open = 0;
    put(9, 4);   // blocks the render thread once it runs (the first frame marker wakes it)
    std::atomic<int> ends{0};
    std::thread producer([&] {
        render_thread_end_frame();
        ends = 1;
        render_thread_end_frame();   // waits until the first marker has run
        ends = 2;
    });
    const bool waited = eventually([] {
        RenderThreadStats st{};
        render_thread_stats(&st);
        return st.backpressure_waits == 1;
    });
    EXPECT_TRUE(waited);
    EXPECT_TRUE(eventually([] { return fake.executing.load() == 1; }));
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(render_thread_frames_queued(), 1u);
    fake.gate_open = 1;
    producer.join();
    EXPECT_EQ(ends.load(), 2);
    RenderThreadStats st{};
    render_thread_stats(&st);
    EXPECT_GE(st.frames_consumed, 1u);
    EXPECT_EQ(st.frames_produced, 2u);
    EXPECT_GE(render_thread_wait_count(), 1u);
    render_thread_stop();
}

TEST_F(RenderThreadRing, SyncReleaseAndHeldFrames) {
    start();
    EXPECT_EQ(fake.gives.load(), 1);   // start handed the context over
    ASSERT_TRUE(eventually([] { return fake.takes.load() == 1; }));   // and the render thread took it
    render_thread_release();            // without a sync: nothing
    RenderThreadStats st{};
    render_thread_stats(&st);
    EXPECT_EQ(st.releases, 0u);
    put(1, 8);
    render_thread_sync("first");
    EXPECT_TRUE(render_thread_context_held());
    EXPECT_EQ(fake.seen.size(), 1u);   // drained before the hand-off
    const int takes = fake.takes.load();
    render_thread_sync("second");      // already held: returns at once
    EXPECT_EQ(fake.takes.load(), takes);
    render_thread_stats(&st);
    EXPECT_EQ(st.acquires, 1u);
    EXPECT_EQ(st.held, 1u);
    // A frame while held is consumed at once and writes no marker.
    render_thread_end_frame();
    render_thread_stats(&st);
    EXPECT_EQ(st.frames_produced, 1u);
    EXPECT_EQ(st.frames_consumed, 1u);
    render_thread_release();
    EXPECT_FALSE(render_thread_context_held());
    ASSERT_TRUE(eventually([] { return fake.takes.load() == 3; }));   // the render thread took it back
    render_thread_stats(&st);
    EXPECT_EQ(st.releases, 1u);
    put(2, 0);
    render_thread_drain();
    EXPECT_EQ(fake.seen.size(), 2u);
    render_thread_stop();
    EXPECT_EQ(fake.takes.load(), 4);   // the caller holds the context after stop
}

TEST_F(RenderThreadRing, RecentSyncsNewestFirst) {
    start();
    static std::string names[70];
    for (int i = 0; i < 70; ++i) {
        names[i] = "sync" + std::to_string(i + 1);
        render_thread_sync(names[i].c_str());
        render_thread_release();
        render_thread_end_frame();
    }
    SyncLogEntry out[3];
    ASSERT_EQ(render_thread_recent_syncs(out, 3), 3);
    EXPECT_STREQ(out[0].reason, "sync70");
    EXPECT_STREQ(out[1].reason, "sync69");
    EXPECT_STREQ(out[2].reason, "sync68");
    EXPECT_EQ(out[0].frame, 69u);   // frames produced before the 70th sync
    EXPECT_EQ(render_thread_recent_syncs(out, 0), 0);
    SyncLogEntry many[80];
    EXPECT_EQ(render_thread_recent_syncs(many, 80), 64);
    render_thread_sync(nullptr);
    ASSERT_EQ(render_thread_recent_syncs(out, 1), 1);
    EXPECT_STREQ(out[0].reason, "?");
    render_thread_release();
    render_thread_stop();
}

TEST_F(RenderThreadRing, StopWhileHeldNeitherDrainsNorTakesTheContext) {
    start();
    render_thread_sync("hold");
    const int takes = fake.takes.load(), gives = fake.gives.load();
    render_thread_stop();
    EXPECT_FALSE(render_thread_running());
    EXPECT_FALSE(render_thread_context_held());
    EXPECT_EQ(fake.takes.load(), takes);
    EXPECT_EQ(fake.gives.load(), gives);
}

TEST_F(RenderThreadRing, TimerRunsAtItsDeadlineOnTheRenderThread) {
    static std::atomic<int> fired{0};
    static std::atomic<bool> on_thread{false};
    RenderThreadConfig c = config();
    c.execute = [](uint64_t, const RenderCommandHeader*, const uint8_t*) {
        render_thread_set_deadline(1);   // any time already passed
    };
    c.timer = [](uint64_t, uint64_t) -> uint64_t {
        on_thread = render_thread_is_current();
        fired.fetch_add(1);
        return 0;
    };
    ASSERT_EQ(render_thread_start(&c), 1);
    render_thread_set_deadline(1);   // not the render thread: ignored
    put(1, 0);
    render_thread_end_frame();
    ASSERT_TRUE(eventually([] { return fired.load() == 1; }));
    EXPECT_TRUE(on_thread.load());
    EXPECT_FALSE(render_thread_is_current());
    render_thread_stop();
    EXPECT_EQ(fired.load(), 1);
}

// Payload bytes are a function of the record's sequence number and position.
uint8_t pattern(uint32_t seq, uint32_t i) { return uint8_t(seq * 131u + i * 7u + (i >> 8)); }

std::atomic<uint64_t> stress_bad{0}, stress_count{0};
std::atomic<uint32_t> stress_next{0};

void stress_execute(uint64_t, const RenderCommandHeader* h, const uint8_t* payload) {
    const uint32_t seq = stress_next.load(std::memory_order_relaxed);
    uint32_t want_size = 0;
    std::memcpy(&want_size, payload, h->payload_size >= 4 ? 4 : 0);
    bool ok = h->opcode == int16_t(1 + seq % 40);
    if (h->payload_size >= 8) {
        uint32_t s = 0;
        std::memcpy(&s, payload + 4, 4);
        ok = ok && s == seq && want_size == h->payload_size;
        for (uint32_t i = 8; i < h->payload_size; ++i) ok = ok && payload[i] == pattern(seq, i);
    }
    if (!ok) stress_bad.fetch_add(1);
    stress_next.store(seq + 1, std::memory_order_relaxed);
    stress_count.fetch_add(1, std::memory_order_relaxed);
}

TEST_F(RenderThreadRing, StressMillionRandomRecordsInOrder) {
    RenderThreadConfig c = config(3);
    c.execute = stress_execute;
    ASSERT_EQ(render_thread_start(&c), 1);
    std::mt19937 rng(12345);
    constexpr uint32_t kRecords = 1000000;
    for (uint32_t seq = 0; seq < kRecords; ++seq) {
        const uint32_t r = rng();
        // Mostly small records, now and then a large one so the ring wraps and fills.
        const uint32_t size = (r & 0xFF) == 0 ? (r >> 8) % 200000 : (r >> 8) % 120;
        uint8_t* p = static_cast<uint8_t*>(render_thread_reserve(int16_t(1 + seq % 40), 0, size));
        ASSERT_NE(p, nullptr) << seq;
        if (size >= 8) {
            std::memcpy(p, &size, 4);
            std::memcpy(p + 4, &seq, 4);
            for (uint32_t i = 8; i < size; ++i) p[i] = pattern(seq, i);
        }
        render_thread_commit();
        if (seq % 1000 == 999) render_thread_end_frame();
    }
    render_thread_drain();
    EXPECT_EQ(stress_count.load(), kRecords);
    EXPECT_EQ(stress_bad.load(), 0u);
    RenderThreadStats st{};
    render_thread_stats(&st);
    EXPECT_EQ(st.records, kRecords);
    EXPECT_EQ(st.frames_produced, kRecords / 1000);
    EXPECT_LE(st.ring_high_water, uint64_t(1) << 20);
    render_thread_stop();
}

}  // namespace
