// The present thread's slot machine with fake callbacks: refused slot counts, waiting for a free
// slot, the queue high-water mark, results handed back once, stop presenting what is queued,
// zero statistics before any start and a start whose make_current fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "render/thread_testlib.h"
#include "render/threaded/present_thread.h"

namespace {

// State shared by the test and the present thread. The flags and counters are atomic so that
// either side can poll them; m guards the two lists.
struct Fake {
    std::atomic<int> gate_open{1};
    std::atomic<int> presenting{0};
    std::atomic<int> make_ok{1};
    std::atomic<int> takes{0}, gives{0};
    std::mutex m;
    std::vector<uint64_t> shown, released;
};
Fake fake;

// Counts attempts, including a take that fails. Only taking can be made to fail; giving back
// succeeds each time.
int fake_make_current(uint64_t, int take) {
    (take ? fake.takes : fake.gives).fetch_add(1);
    return take ? fake.make_ok.load() : 1;
}

// The counter goes up before the wait at the gate, so a test can tell that the thread is inside a
// present and no longer has that slot queued. Adding 1000 keeps each result apart from its value
// and from 0, which stands for no result.
uint64_t fake_present(uint64_t, int, uint64_t value) {
    fake.presenting.fetch_add(1);
    while (!fake.gate_open.load()) std::this_thread::yield();
    std::lock_guard<std::mutex> g(fake.m);
    fake.shown.push_back(value);
    return value + 1000;   // the "fence" of this present
}

void fake_release(uint64_t, uint64_t value) {
    std::lock_guard<std::mutex> g(fake.m);
    fake.released.push_back(value);
}

PresentThreadConfig config(int slots) {
    return PresentThreadConfig{slots, 0, fake_make_current, fake_present, fake_release, 0};
}

// Clears the lists without the lock, so it may only be called while no present thread runs.
void reset_fake() {
    fake.gate_open = 1;
    fake.presenting = 0;
    fake.make_ok = 1;
    fake.takes = fake.gives = 0;
    fake.shown.clear();
    fake.released.clear();
}

PresentThreadStats stats() {
    PresentThreadStats s{};
    present_thread_stats(&s);
    return s;
}

bool stats_zero_before_start() {
    // The fields start at 1, so a call that left the structure untouched would be noticed.
    PresentThreadStats s{1, 1, 1, 1, 1, 1, 1, 1};
    present_thread_stats(&s);
    return s.submits == 0 && s.presents == 0 && s.waits == 0 && s.wait_ns == 0 && s.swap_ns_total == 0 &&
           s.swap_ns_max == 0 && s.slots == 0 && s.queued_high == 0 && present_thread_current_slot() == -1;
}

TEST(PresentThreadDeath, StatisticsAreZeroBeforeAnyStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");   // a fresh process: nothing started yet
    EXPECT_EXIT(std::exit(stats_zero_before_start() ? 0 : 1), testing::ExitedWithCode(0), "");
}

// Two to four slots are accepted, as the other cases show; 1, 5 and 0 are not.
TEST(PresentThread, RefusedStarts) {
    reset_fake();
    for (int slots : {1, 5, 0}) {
        const PresentThreadConfig c = config(slots);
        EXPECT_EQ(present_thread_start(&c), 0) << slots;
    }
    PresentThreadConfig c = config(3);
    c.present = nullptr;
    EXPECT_EQ(present_thread_start(&c), 0);
    EXPECT_EQ(present_thread_start(nullptr), 0);
    // make_current failing on the new thread: nothing stays running.
    fake.make_ok = 0;
    c = config(3);
    EXPECT_EQ(present_thread_start(&c), 0);
    EXPECT_FALSE(present_thread_running());
    EXPECT_EQ(fake.takes.load(), 1);
    // The context was never taken, so there is nothing to give back.
    EXPECT_EQ(fake.gives.load(), 0);
    // Starting at 9 shows that a refused submit still writes 0 to both outputs.
    uint64_t r = 9, w = 9;
    EXPECT_EQ(present_thread_submit(5, &r, &w), -1);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(w, 0u);
}

// Submit hands over the current slot and returns the next one to draw into. The first call passes
// on slot 0 and gets slot 1. The second passes on slot 1 and needs slot 0, which is still being
// shown, so it waits and then brings back that slot's result, 1001.
TEST(PresentThread, TwoSlotsSecondSubmitWaitsForSlotZero) {
    reset_fake();
    const PresentThreadConfig c = config(2);
    ASSERT_EQ(present_thread_start(&c), 1);
    EXPECT_EQ(present_thread_current_slot(), 0);
    fake.gate_open = 0;
    uint64_t result = 7, waited = 7;
    EXPECT_EQ(present_thread_submit(1, &result, &waited), 1);   // slot 1 was free
    EXPECT_EQ(waited, 0u);
    EXPECT_EQ(result, 0u);
    // The submit below blocks this thread, so another one has to open the gate. It does so even if
    // the wait never shows up, and the case then fails instead of hanging.
    std::thread opener([] {
        eventually([] { return stats().waits == 1; });
        fake.gate_open = 1;
    });
    EXPECT_EQ(present_thread_submit(2, &result, &waited), 0);
    opener.join();
    EXPECT_EQ(stats().waits, 1u);
    EXPECT_GT(waited, 0u);
    EXPECT_EQ(result, 1001u);   // slot 0's presentation left its fence
    present_thread_stop();
    EXPECT_EQ(fake.gives.load(), 1);
    // Slot 1's result nobody collected is released at the end.
    ASSERT_EQ(fake.released.size(), 1u);
    EXPECT_EQ(fake.released[0], 1002u);
}

// Value 10 occupies slot 0 at the closed gate while 11, 12 and 13 fill slots 1 to 3, which makes
// three queued. Waiting for the present to begin matters: until then 10 would count as queued too.
TEST(PresentThread, FourSlotsQueueHighWaterIsThree) {
    reset_fake();
    const PresentThreadConfig c = config(4);
    ASSERT_EQ(present_thread_start(&c), 1);
    fake.gate_open = 0;
    present_thread_submit(10, nullptr, nullptr);   // taken by the thread, which blocks
    ASSERT_TRUE(eventually([] { return fake.presenting.load() == 1; }));
    present_thread_submit(11, nullptr, nullptr);
    present_thread_submit(12, nullptr, nullptr);
    std::thread opener([] {
        eventually([] { return stats().queued_high == 3; });
        fake.gate_open = 1;
    });
    present_thread_submit(13, nullptr, nullptr);   // three queued, slot 0 busy: waits
    opener.join();
    EXPECT_EQ(stats().queued_high, 3);
    present_thread_wait_idle();
    EXPECT_EQ(stats().presents, 4u);
    present_thread_stop();
}

// A result is 0 when the slot handed out has not been presented before. Results still in their
// slots at the end go to release, so both lists together must hold 1001 to 1030 once each.
TEST(PresentThread, EachResultHandedBackOnce) {
    reset_fake();
    const PresentThreadConfig c = config(3);
    ASSERT_EQ(present_thread_start(&c), 1);
    std::multiset<uint64_t> got;
    for (uint64_t v = 1; v <= 30; ++v) {
        uint64_t r = 0;
        present_thread_submit(v, &r, nullptr);
        if (r) got.insert(r);
        // Going idle every fifth time mixes submits that find free slots with submits that may
        // have to wait.
        if (v % 5 == 0) present_thread_wait_idle();
    }
    present_thread_stop();
    std::multiset<uint64_t> all(got);
    for (uint64_t r : fake.released) all.insert(r);
    // Every present's fence reached either the producer or release, exactly once.
    ASSERT_EQ(all.size(), 30u);
    for (uint64_t v = 1; v <= 30; ++v) EXPECT_EQ(all.count(v + 1000), 1u) << v;
    // The statistics can still be read after stop, and they count from this start only, not from
    // the earlier cases.
    EXPECT_EQ(stats().submits, 30u);
    EXPECT_EQ(stats().presents, 30u);
    EXPECT_GT(stats().swap_ns_total, 0u);
}

// With four slots, one shown and two queued, the third submit still gets a free slot and doesn't
// block at the closed gate. Stop waits for all three presents, so it runs on its own thread while
// this one opens the gate.
TEST(PresentThread, StopPresentsQueuedSlots) {
    reset_fake();
    const PresentThreadConfig c = config(4);
    ASSERT_EQ(present_thread_start(&c), 1);
    fake.gate_open = 0;
    present_thread_submit(1, nullptr, nullptr);
    ASSERT_TRUE(eventually([] { return fake.presenting.load() == 1; }));
    present_thread_submit(2, nullptr, nullptr);
    present_thread_submit(3, nullptr, nullptr);   // two queued behind the one being shown
    std::thread stopper([] { present_thread_stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fake.gate_open = 1;
    stopper.join();
    EXPECT_FALSE(present_thread_running());
    EXPECT_EQ(fake.shown, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(present_thread_submit(4, nullptr, nullptr), -1);
}

}  // namespace
