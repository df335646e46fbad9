#include "runtime/trace/event_ring.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "runtime/core/dispatch.h"
#include "runtime/devices/irq.h"

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct EventRingTest : ::testing::Test {
    void SetUp() override { event_ring_reset(); }
    void TearDown() override { event_ring_reset(); }
};

TEST_F(EventRingTest, EmptyRingWritesAnEmptyArrayAndAnEmptyTail) {
    ScopedTempDir dir("event-ring");
    EXPECT_EQ(event_ring_write_json((dir / "e.json").c_str()), 0);
    EXPECT_EQ(read_all(dir / "e.json"), "[]\n");
    char tail[1024];
    const int n = event_ring_tail_json(tail, sizeof tail, 10);
    EXPECT_EQ(std::string(tail), "{\"total\":0,\"events\":[]}");
    EXPECT_EQ(n, int(std::string(tail).size()));
}

TEST_F(EventRingTest, TheFileHoldsTheNewest65536RecordsAndTheTailCountsAll) {
    ScopedTempDir dir("event-ring");
    for (uint32_t i = 0; i < 70000; ++i) event_ring_push(EVENT_KIND_ENQ, 28, i);
    EXPECT_EQ(event_ring_total(), 70000u);
    EXPECT_EQ(event_ring_write_json((dir / "e.json").c_str()), 65536);
    const std::string file = read_all(dir / "e.json");
    EXPECT_EQ(count_of(file, "{\"seq\":"), 65536u);
    EXPECT_EQ(file.rfind("[{\"seq\":4464,", 0), 0u) << file.substr(0, 80);
    EXPECT_NE(file.find("\"seq\":69999,"), std::string::npos);
    EXPECT_EQ(file.substr(file.size() - 3), "}]\n");
    EXPECT_EQ(count_of(file, "},\n{"), 65535u);

    std::vector<char> tail(64 * 1024);
    event_ring_tail_json(tail.data(), tail.size(), 3);
    const std::string t(tail.data());
    EXPECT_EQ(t.rfind("{\"total\":70000,\"events\":[{\"seq\":69997,", 0), 0u) << t;
    EXPECT_EQ(count_of(t, "{\"seq\":"), 3u);
    EXPECT_EQ(t.substr(t.size() - 2), "]}");

    EventRingRecord r{};
    EXPECT_FALSE(event_ring_get(4463, &r));   // overwritten
    ASSERT_TRUE(event_ring_get(4464, &r));
    EXPECT_EQ(r.aux, 4464u);
    EXPECT_FALSE(event_ring_get(70000, &r));  // not yet written
}

TEST_F(EventRingTest, RecordCarriesTheContextInTheFileFormat) {
    ScopedTempDir dir("event-ring");
    const uint32_t saved_stat = i_stat, saved_mask = i_mask;
    i_stat = 0x1;
    i_mask = 0x5;
    event_ring_push(EVENT_KIND_DMA_KICK, 2, 0x01000401);
    event_ring_push_kind(0, 0);
    event_ring_push_kind(11, 0);
    i_stat = saved_stat;
    i_mask = saved_mask;
    event_ring_write_json((dir / "e.json").c_str());
    const std::string file = read_all(dir / "e.json");
    EXPECT_NE(file.find("\"seq\":0,"), std::string::npos);
    EXPECT_NE(file.find("\"kind\":\"DMA_KICK\",\"mode\":\"STATIC\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"istat\":\"0x00000001\",\"imask\":\"0x00000005\",\"detail\":2,\"aux\":\"0x01000401\"}"),
              std::string::npos)
        << file;
    EXPECT_EQ(count_of(file, "\"kind\":\"NONE\""), 2u);   // kinds 0 and 11
    EXPECT_STREQ(event_mode_name(0), "UNKNOWN");
    EXPECT_STREQ(event_mode_name(3), "INTERP");
    EXPECT_STREQ(event_kind_name(10), "DEQ");
}

TEST_F(EventRingTest, TailStopsAddingRecordsWhenTheBufferRunsShortAndStaysWellFormed) {
    for (int i = 0; i < 100; ++i) event_ring_push_kind(EVENT_KIND_DEQ, 16);
    char tail[1500];
    const int n = event_ring_tail_json(tail, sizeof tail, 100);
    const std::string t(tail);
    EXPECT_EQ(n, int(t.size()));
    EXPECT_GE(count_of(t, "{\"seq\":"), 1u);
    EXPECT_LT(count_of(t, "{\"seq\":"), 100u);
    EXPECT_EQ(t.substr(t.size() - 3), "}]}");
    EXPECT_EQ(event_ring_write_json("/nonexistent-folder/e.json"), -1);
}

TEST(GuestRangeList, ParsesPairsAndRefusesBadLists) {
    struct Case {
        const char* text;
        int capacity;
        int expect;
        uint32_t lo0, hi0;
    };
    static const Case cases[] = {
        {"   ", 4, 0, 0, 0},
        {"", 4, 0, 0, 0},
        {"0x10,0x20", 4, 1, 0x10, 0x20},
        {" 0x10 , 0x20 ; 16 , 040 ", 4, 2, 0x10, 0x20},
        {"0x20,0x10", 4, -1, 0, 0},
        {"0x10,0x10", 4, -1, 0, 0},
        {"0x10,0x20;", 4, -1, 0, 0},
        {"0x10,0x20; ", 4, -1, 0, 0},
        {"0x10,0x20;0x30,0x40", 1, -2, 0x10, 0x20},
        {"-0x10,0x20", 4, -1, 0, 0},
        {"0x10,-0x20", 4, -1, 0, 0},
        {"0xA0000010,0xA0000020", 4, 1, 0x10, 0x20},
        {"0x10", 4, -1, 0, 0},
        {"0x10,", 4, -1, 0, 0},
        {"0x10 0x20", 4, -1, 0, 0},
        {"0x10,0x20 x", 4, -1, 0, 0},
        {"zz,0x20", 4, -1, 0, 0},
        {"0x100000000,0x200000000", 4, -1, 0, 0},
    };
    for (const Case& c : cases) {
        GuestRange out[4]{};
        EXPECT_EQ(guest_range_list_parse(c.text, out, c.capacity), c.expect) << "'" << c.text << "'";
        if (c.expect > 0 || c.expect == -2) {
            EXPECT_EQ(out[0].start, c.lo0) << c.text;
            EXPECT_EQ(out[0].end, c.hi0) << c.text;
        }
    }
    GuestRange out[1];
    EXPECT_EQ(guest_range_list_parse(nullptr, out, 1), -1);
    EXPECT_EQ(guest_range_list_parse("1,2", nullptr, 1), -1);
    EXPECT_EQ(guest_range_list_parse("1,2", out, -1), -1);
}

}  // namespace
