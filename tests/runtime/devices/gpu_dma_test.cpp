#include "runtime/devices/gpu_dma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/dma_context.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/timers.h"

namespace {

// ---- the walker against a recording operation table ----

struct Delivered {
    uint32_t address, word;
    bool operator==(const Delivered& o) const { return address == o.address && word == o.word; }
};

struct Recorder {
    std::vector<uint32_t> mem = std::vector<uint32_t>(0x4000);   // word-addressed test memory
    std::vector<Delivered> words;
    std::vector<uint32_t> headers;
    uint32_t packets = 0;
    int done = -1;
    bool deliver = true;
    uint32_t busy_word = 0;    // the word after which the device reports itself busy
    uint32_t busy_after = 0;   // for this many cycles (0: never busy)
};

const DmaOtWalkOps recorder_ops{
    [](void*, uint32_t a) { return a & 0xFFFC; },
    [](void* c, uint32_t a) { return static_cast<Recorder*>(c)->mem[(a & 0xFFFF) / 4]; },
    [](void* c, uint32_t node, uint32_t) { static_cast<Recorder*>(c)->headers.push_back(node); },
    [](void* c, uint32_t, uint32_t) {
        auto* r = static_cast<Recorder*>(c);
        ++r->packets;
        return r->deliver ? 1 : 0;
    },
    [](void* c, uint32_t a, uint32_t w) {
        auto* r = static_cast<Recorder*>(c);
        r->words.push_back({a, w});
        return r->busy_after == 0 || w != r->busy_word ? 0u : r->busy_after;
    },
    [](void* c, int ended) { static_cast<Recorder*>(c)->done = ended; },
};

// A list of nodes at scattered addresses, each with the given packet word counts; returns the
// first node's address and the total packet words.
uint32_t build_list(std::vector<uint32_t>& mem, const std::vector<uint32_t>& counts, uint32_t* words) {
    uint32_t addr = 0x100;
    std::vector<uint32_t> nodes;
    for (uint32_t c : counts) {
        nodes.push_back(addr);
        addr += 4 * (c + 1) + 8;   // a gap between packets
    }
    *words = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        const uint32_t next = i + 1 < counts.size() ? nodes[i + 1] : DMA_OT_END;
        mem[nodes[i] / 4] = counts[i] << 24 | next;
        for (uint32_t k = 0; k < counts[i]; ++k) mem[nodes[i] / 4 + 1 + k] = 0x01000000u * uint32_t(i) + k;
        *words += counts[i];
    }
    return nodes[0];
}

TEST(GpuDmaWalker, EndMarkerAloneCostsOneCycle) {
    Recorder r;
    r.mem[0x40 / 4] = 0x00FFFFFF;
    DmaOtWalker w;
    dma_ot_walk_init(&w, 0x40, 16);
    EXPECT_EQ(dma_ot_walk_next_event(&w), 1u);
    dma_ot_walk_step(&w, 1, &recorder_ops, &r);
    EXPECT_FALSE(w.active);
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(w.steps, 1u);
    EXPECT_EQ(w.packet_index, 0);
    EXPECT_TRUE(r.words.empty());
    EXPECT_EQ(dma_ot_walk_next_event(&w), 0xFFFFFFFFu);
}

TEST(GpuDmaWalker, HeaderPacketStartAndWordCosts) {
    Recorder r;
    r.mem[0x40 / 4] = 0x03FFFFFF;
    r.mem[0x44 / 4] = 0xA;
    r.mem[0x48 / 4] = 0xB;
    r.mem[0x4C / 4] = 0xC;
    DmaOtWalker w;
    dma_ot_walk_init(&w, 0x40, 16);
    dma_ot_walk_step(&w, 1, &recorder_ops, &r);   // header, and the free packet start
    EXPECT_EQ(r.packets, 1u);
    EXPECT_TRUE(r.words.empty());
    EXPECT_EQ(w.phase, 3);
    dma_ot_walk_step(&w, 1, &recorder_ops, &r);
    ASSERT_EQ(r.words.size(), 1u);
    dma_ot_walk_step(&w, 2, &recorder_ops, &r);
    EXPECT_FALSE(w.active);
    const std::vector<Delivered> expect{{0x44, 0xA}, {0x48, 0xB}, {0x4C, 0xC}};
    EXPECT_EQ(r.words, expect);
    EXPECT_EQ(w.steps, 4u);
}

TEST(GpuDmaWalker, SameSequenceStepwiseAndInBulkAndCostsNPlusW) {
    std::mt19937 rng(99);
    for (int round = 0; round < 20; ++round) {
        std::vector<uint32_t> counts(1 + rng() % 40);
        for (uint32_t& c : counts) c = (rng() % 3 == 0) ? 0 : rng() % 12;
        Recorder bulk, single, to_end;
        uint32_t total_words = 0;
        const uint32_t start = build_list(bulk.mem, counts, &total_words);
        single.mem = to_end.mem = bulk.mem;
        const uint32_t cost = uint32_t(counts.size()) + total_words;

        DmaOtWalker a;
        dma_ot_walk_init(&a, start, 0x1000);
        dma_ot_walk_step(&a, cost - 1, &recorder_ops, &bulk);
        EXPECT_TRUE(a.active) << "round " << round;
        dma_ot_walk_step(&a, 1, &recorder_ops, &bulk);
        EXPECT_FALSE(a.active) << "round " << round;

        DmaOtWalker b;
        dma_ot_walk_init(&b, start, 0x1000);
        uint32_t cycles = 0;
        while (b.active) {
            dma_ot_walk_step(&b, 1, &recorder_ops, &single);
            ++cycles;
        }
        EXPECT_EQ(cycles, cost);

        DmaOtWalker c;
        dma_ot_walk_init(&c, start, 0x1000);
        dma_ot_walk_step(&c, DMA_OT_RUN_TO_END, &recorder_ops, &to_end);

        EXPECT_EQ(bulk.words.size(), total_words);
        EXPECT_EQ(single.words, bulk.words) << "round " << round;
        EXPECT_EQ(to_end.words, bulk.words);
        EXPECT_EQ(single.headers, bulk.headers);
        EXPECT_EQ(a.steps, cost);
        EXPECT_EQ(b.steps, cost);
        EXPECT_EQ(a.nodes, counts.size());
    }
}

TEST(GpuDmaWalker, NodeLimitEndsALoopingList) {
    Recorder r;
    r.mem[0x80 / 4] = 0x01000080;   // one word, then itself again
    DmaOtWalker w;
    dma_ot_walk_init(&w, 0x80, 5);
    dma_ot_walk_step(&w, 1000, &recorder_ops, &r);
    EXPECT_FALSE(w.active);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(w.nodes, 5u);
    EXPECT_EQ(r.words.size(), 5u);
}

// A word that leaves the device busy delays the next step by the busy cycles: the walk costs
// N + W plus the busy time of every busy word that is not the list's last, stepping one cycle at
// a time or in bulk, and the time still owed sits in the walker's budget.
TEST(GpuDmaWalker, BusyWordsAddTheirTimeBeforeTheNextStep) {
    struct Case {
        const char* name;
        std::vector<uint32_t> counts;
        uint32_t busy_word, busy;   // the delivered word that reports busy, and for how long
        bool deliver;
        uint32_t extra;             // cycles on top of N + W
    };
    // build_list gives node i's word k the value 0x01000000 * i + k.
    const Case cases[] = {
        {"five empty nodes", {0, 0, 0, 0, 0}, 0, 0, true, 0},
        {"a fill word in the middle", {3, 3, 2}, 0x01000002, 9600, true, 9600},
        {"a busy word before an empty node", {2, 0, 2}, 0x00000001, 100, true, 100},
        {"busy on the list's last word: the walk ends with it", {2, 3}, 0x01000002, 500, true, 0},
        {"a declined packet is not delivered and costs no busy time", {3, 3}, 0x00000001, 700, false, 0},
    };
    for (const Case& c : cases) {
        Recorder bulk, single;
        uint32_t words = 0;
        const uint32_t start = build_list(bulk.mem, c.counts, &words);
        for (Recorder* r : {&bulk, &single}) {
            r->busy_word = c.busy_word;
            r->busy_after = c.busy;
            r->deliver = c.deliver;
        }
        single.mem = bulk.mem;
        const uint32_t cost = uint32_t(c.counts.size()) + words + c.extra;

        DmaOtWalker a;
        dma_ot_walk_init(&a, start, 0x1000);
        dma_ot_walk_step(&a, cost - 1, &recorder_ops, &bulk);
        EXPECT_TRUE(a.active) << c.name;
        EXPECT_EQ(dma_ot_walk_next_event(&a), 1u) << c.name;
        dma_ot_walk_step(&a, 1, &recorder_ops, &bulk);
        EXPECT_FALSE(a.active) << c.name;

        DmaOtWalker b;
        dma_ot_walk_init(&b, start, 0x1000);
        uint32_t cycles = 0;
        while (b.active && cycles <= cost) {
            dma_ot_walk_step(&b, 1, &recorder_ops, &single);
            ++cycles;
        }
        EXPECT_EQ(cycles, cost) << c.name;
        EXPECT_EQ(single.words, bulk.words) << c.name;
        EXPECT_EQ(a.steps, b.steps) << c.name;
    }
    // Right after the busy word the whole delay is owed, counting the word's own cycle.
    Recorder r;
    uint32_t words = 0;
    const uint32_t start = build_list(r.mem, {3, 1}, &words);
    r.busy_word = 0x00000002;
    r.busy_after = 65408;
    DmaOtWalker w;
    dma_ot_walk_init(&w, start, 0x1000);
    dma_ot_walk_step(&w, 4, &recorder_ops, &r);   // header, then the three words
    ASSERT_EQ(r.words.size(), 3u);
    EXPECT_EQ(w.budget, 65409u);
    EXPECT_EQ(dma_ot_walk_next_event(&w), 65409u);
    dma_ot_walk_step(&w, 65408, &recorder_ops, &r);
    EXPECT_EQ(w.phase, 1);
    EXPECT_EQ(w.nodes, 1u) << "the next header waits for the last cycle";
}

TEST(GpuDmaWalker, RefusesWithoutReaderOrCycles) {
    Recorder r;
    r.mem[0x40 / 4] = 0x00FFFFFF;
    DmaOtWalker w;
    dma_ot_walk_init(&w, 0x40, 4);
    DmaOtWalkOps no_read = recorder_ops;
    no_read.read_word = nullptr;
    dma_ot_walk_step(&w, 10, &no_read, &r);
    dma_ot_walk_step(&w, 0, &recorder_ops, &r);
    dma_ot_walk_step(&w, 10, nullptr, &r);
    EXPECT_TRUE(w.active);
    // A packet the device declines still costs its cycles but delivers nothing.
    r.mem[0x40 / 4] = 0x02FFFFFF;
    r.deliver = false;
    dma_ot_walk_step(&w, 3, &recorder_ops, &r);
    EXPECT_FALSE(w.active);
    EXPECT_TRUE(r.words.empty());
}

// ---- DMA channel 2 in linked-list mode ----

struct Gp0Word {
    uint32_t address, word;
    uint64_t cycle;
    uint32_t i_stat;
};
std::vector<Gp0Word> gp0;
uint32_t pending_source = 0;
uint32_t prescans = 0;

struct GpuListTest : ::testing::Test {
    void SetUp() override {
        memory_map_reset();
        bus_reset();
        io_dispatch_reset();
        scheduler_reset();
        scheduler_device_ops_default();
        timers_reset();
        dma_context_reset();
        dma_gpu_reset();
        dma_reset();
        gp0.clear();
        prescans = 0;
        dma_device_ops.gpu_set_next_source_addr = [](uint32_t a) { pending_source = a; };
        dma_device_ops.gpu_gp0_write = [](uint32_t w) { gp0.push_back({pending_source, w, psx_cycle_count, i_stat}); };
        dma_device_ops.gpu_ot_prescan = [](uint32_t) { ++prescans; };
        dma_reg_write(0x1F8010F0, 0x800);
        dma_reg_write(0x1F8010F4, 0x00840000);
    }
    void TearDown() override {
        dma_device_ops_default();
        in_scheduler = false;
        render_pass_window_active = false;
        dma_reset();
    }
    // A list in guest RAM: node i at base + 0x40 * i with counts[i] words; returns total words.
    static uint32_t list_in_ram(uint32_t base, const std::vector<uint32_t>& counts) {
        uint32_t total = 0;
        for (size_t i = 0; i < counts.size(); ++i) {
            const uint32_t node = base + 0x40 * uint32_t(i);
            const uint32_t next = i + 1 < counts.size() ? node + 0x40 : DMA_OT_END;
            mem_write_le32(guest_ram + node, counts[i] << 24 | next);
            for (uint32_t k = 0; k < counts[i]; ++k) mem_write_le32(guest_ram + node + 4 + 4 * k, 0xE1000000 + k);
            total += counts[i];
        }
        return total;
    }
    static void start_list(uint32_t madr) {
        io_write32_dispatch(0x1F8010A0, madr);
        io_write32_dispatch(0x1F8010A4, 0);
        io_write32_dispatch(0x1F8010A8, 0x01000401);
    }
    static uint32_t chcr() { return dma_reg_read(0x1F8010A8); }
};

TEST_F(GpuListTest, StoreHoldsTheCpuUntilTheListIsDelivered) {
    const std::vector<uint32_t> counts{3, 0, 5, 1};
    const uint32_t words = list_in_ram(0x8000, counts);
    io_write32_dispatch(0x1F8010A0, 0x80008000);
    io_write32_dispatch(0x1F8010A4, 0);
    const uint64_t before = psx_cycle_count;
    io_write32_dispatch(0x1F8010A8, 0x01000401);
    EXPECT_EQ(psx_cycle_count - before, counts.size() + words);
    ASSERT_EQ(gp0.size(), words);
    EXPECT_EQ(gp0[0].address, 0x8004u);
    EXPECT_EQ(gp0[3].address, 0x8084u);   // node 2's first word
    EXPECT_EQ(gp0[8].address, 0x80C4u);
    EXPECT_FALSE(chcr() & DMA_CHCR_START);
    EXPECT_EQ(dma_reg_read(0x1F8010A0), 0xFFFFFFu);
    EXPECT_TRUE(i_stat & (1u << IRQ_DMA));
    EXPECT_EQ(prescans, 1u);
    EXPECT_EQ(dma_gpu_ot_active(), 0);
    DmaHoldStats hs{};
    dma_hold_stats_get(&hs);
    EXPECT_EQ(hs.holds, 1u);
    EXPECT_EQ(hs.cycles, counts.size() + words);
    EXPECT_EQ(hs.steps, counts.size() + words);
    uint64_t n = 0;
    const DmaHoldRecord* ring = dma_hold_ring(&n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(ring[0].still_active, 0);
    DmaGpuOtStats st{};
    dma_gpu_ot_stats_get(&st);
    EXPECT_EQ(st.walks_started, 1u);
    EXPECT_EQ(st.walks_completed, 1u);
    EXPECT_EQ(st.last_nodes, 4u);
    EXPECT_EQ(st.last_steps, counts.size() + words);
    EXPECT_EQ(st.last_cycles, counts.size() + words);
}

// During the hold every device is brought up to date between steps: a timer due in the middle
// of the walk raises its line between the words before and after its cycle.
TEST_F(GpuListTest, DevicesRunInTimeOrderDuringTheHold) {
    const uint32_t words = list_in_ram(0x8000, {20, 20, 20});
    ASSERT_EQ(words, 60u);
    io_write32_dispatch(0x1F801108, 30);
    io_write32_dispatch(0x1F801104, 0x58);   // timer 0: IRQ at 30 cycles
    const uint64_t t0 = psx_cycle_count;
    start_list(0x8000);
    ASSERT_EQ(gp0.size(), 60u);
    bool seen_before = false, seen_after = false;
    for (const Gp0Word& g : gp0) {
        const bool fired = g.i_stat & (1u << IRQ_TMR0);
        const uint64_t rel = g.cycle - t0;
        if (rel <= 30) {
            EXPECT_FALSE(fired) << "word at cycle " << rel;
            seen_before = true;
        } else {
            EXPECT_TRUE(fired) << "word at cycle " << rel;
            seen_after = true;
        }
    }
    EXPECT_TRUE(seen_before && seen_after);
}

TEST_F(GpuListTest, CancelStartWhileActiveAndRestart) {
    list_in_ram(0x8000, {4, 4});
    in_scheduler = true;   // inside a catch-up: no hold, the walk runs on dma_tick
    start_list(0x8000);
    EXPECT_EQ(dma_gpu_ot_active(), 1);
    EXPECT_TRUE(gp0.empty());
    dma_tick(3);
    EXPECT_EQ(gp0.size(), 2u);
    io_write32_dispatch(0x1F8010A8, 0x01000401);   // a second start: counted only
    DmaGpuOtStats st{};
    dma_gpu_ot_stats_get(&st);
    EXPECT_EQ(st.starts_while_active, 1u);
    EXPECT_EQ(st.active, 1u);
    EXPECT_EQ(dma_reg_read(0x1F8010A8) & DMA_CHCR_START, DMA_CHCR_START);
    (void)dma_reg_read(0x1F8010A8);
    dma_gpu_ot_stats_get(&st);
    EXPECT_EQ(st.chcr_reads_during_walk, 2u);

    io_write32_dispatch(0x1F8010A8, 0x00000401);   // stop: cancelled, no completion
    EXPECT_EQ(dma_gpu_ot_active(), 0);
    EXPECT_EQ(dma_reg_read(0x1F8010F4) & 0x7F000000u, 0u);
    EXPECT_EQ(i_stat & (1u << IRQ_DMA), 0u);
    dma_gpu_ot_stats_get(&st);
    EXPECT_EQ(st.walks_cancelled, 1u);
    EXPECT_EQ(st.cancels[0].steps, 3u);
    EXPECT_EQ(dma_reg_read(0x1F8010A0), 0x8000u);

    // A new start walks again from MADR.
    gp0.clear();
    io_write32_dispatch(0x1F8010A8, 0x01000401);
    dma_tick(10);
    EXPECT_EQ(gp0.size(), 8u);
    EXPECT_EQ(gp0[0].address, 0x8004u);
    EXPECT_EQ(dma_gpu_ot_active(), 0);
    EXPECT_TRUE(i_stat & (1u << IRQ_DMA));
}

TEST_F(GpuListTest, RenderPassWindowDeliversAtOnce) {
    const uint32_t words = list_in_ram(0x8000, {2, 2, 2});
    render_pass_window_active = true;
    const uint64_t before = psx_cycle_count;
    dma_reg_write(0x1F8010A0, 0x8000);
    dma_reg_write(0x1F8010A8, 0x01000401);
    render_pass_window_active = false;
    EXPECT_EQ(gp0.size(), words);
    EXPECT_EQ(psx_cycle_count, before);
    EXPECT_FALSE(chcr() & DMA_CHCR_START);
}

TEST_F(GpuListTest, LoopingListStopsAtTheNodeCap) {
    mem_write_le32(guest_ram + 0x9000, 0x00009000);   // an empty node pointing at itself
    in_scheduler = true;
    start_list(0x9000);
    dma_tick(DMA_OT_NODE_LIMIT);   // one cycle per header up to the cap
    EXPECT_EQ(dma_gpu_ot_active(), 1);
    dma_tick(1);                    // the step that finds the cap
    EXPECT_EQ(dma_gpu_ot_active(), 0);
    EXPECT_EQ(dma_reg_read(0x1F8010A0), 0x9000u);   // left at the node reached
    EXPECT_FALSE(chcr() & DMA_CHCR_START);
    EXPECT_TRUE(i_stat & (1u << IRQ_DMA));
}

// A walk saved mid-way resumes from the blob with the same remaining words.
TEST_F(GpuListTest, StateBlobResumesAWalk) {
    list_in_ram(0x8000, {5, 0, 7, 3});
    in_scheduler = true;
    start_list(0x8000);
    dma_tick(9);
    uint8_t blob[DMA_STATE_SIZE];
    dma_state_save(blob);
    const size_t at = gp0.size();
    dma_tick(100);
    const std::vector<Gp0Word> rest(gp0.begin() + long(at), gp0.end());

    dma_reset();
    gp0.clear();
    prescans = 0;
    ASSERT_EQ(dma_state_load(blob, sizeof blob), 1);
    EXPECT_EQ(prescans, 1u);   // the GPU re-scans the list
    EXPECT_EQ(dma_gpu_ot_active(), 1);
    dma_tick(100);
    ASSERT_EQ(gp0.size(), rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        EXPECT_EQ(gp0[i].address, rest[i].address);
        EXPECT_EQ(gp0[i].word, rest[i].word);
    }
}

// The GPU's busy time after a word is held in the walker's budget: a walk saved while it waits
// for a fill resumes owing the same cycles, and the store that starts a list of fills holds the
// CPU for the words plus every fill's busy time.
uint32_t fake_busy = 0;
TEST_F(GpuListTest, FillBusyTimeIsHeldInTheBudgetAndCharged) {
    dma_device_ops.gpu_gp0_write = [](uint32_t w) {
        gp0.push_back({pending_source, w, psx_cycle_count, i_stat});
        fake_busy = (w == 0xE1000002) ? 5000 : 0;   // the node's last word stands in for a fill
    };
    dma_device_ops.gpu_gp0_busy_cycles = [] { return fake_busy; };
    list_in_ram(0x8000, {3, 3});   // words 0xE1000000.. 0xE1000002 in each node
    const uint64_t before = psx_cycle_count;
    start_list(0x8000);
    EXPECT_EQ(psx_cycle_count - before, 2u + 6u + 5000u) << "the last node's fill ends the list uncharged";
    EXPECT_EQ(dma_gpu_ot_active(), 0);

    gp0.clear();
    in_scheduler = true;
    start_list(0x8000);
    dma_tick(4 + 1000);   // the first node, and 1000 of its fill's cycles
    ASSERT_EQ(gp0.size(), 3u);
    EXPECT_EQ(dma_gpu_walker.budget, 4001u);
    uint8_t blob[DMA_STATE_SIZE];
    dma_state_save(blob);
    dma_reset();
    ASSERT_EQ(dma_state_load(blob, sizeof blob), 1);
    EXPECT_EQ(dma_gpu_walker.budget, 4001u);
    dma_tick(4000);
    EXPECT_EQ(gp0.size(), 3u) << "still waiting for the fill";
    dma_tick(1);
    EXPECT_EQ(dma_gpu_walker.nodes, 2u) << "the next header once the fill is done";
}

TEST_F(GpuListTest, DisabledChannelDoesNotWalk) {
    list_in_ram(0x8000, {1});
    dma_reg_write(0x1F8010F0, 0);
    start_list(0x8000);
    EXPECT_EQ(dma_gpu_ot_active(), 0);
    EXPECT_TRUE(gp0.empty());
}

}  // namespace
