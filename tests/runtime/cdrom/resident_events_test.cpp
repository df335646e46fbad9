// Served-event ring of the resident disc cache: totals and capacity, frame windows and counts,
// owned op texts, the JSON report, and the SHA-256 check of guest memory ranges.
#include "runtime/cdrom/resident_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/cdrom/hash.h"
#include "runtime/cdrom/resident_testlib.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/memory_map.h"

namespace {

// The ring and cur_frame are shared by the whole test process, so both are cleared before and
// after each test. The seq numbers expected below start from 0 only because of that.
class ResidentEvents : public ::testing::Test {
protected:
    void SetUp() override {
        resident_events_reset();
        cur_frame = 0;
    }
    void TearDown() override {
        resident_events_reset();
        cur_frame = 0;
    }
    // Returns a std::string copy, so an earlier report stays intact when the next call reuses the
    // static buffer. A full ring of 8192 entries at about 80 characters each needs roughly 700 KB.
    std::string report(uint64_t lo, uint64_t hi, uint32_t count) {
        static char buf[2 * 1024 * 1024];
        EXPECT_TRUE(resident_events_json(buf, sizeof buf, lo, hi, count));
        return buf;
    }
    // Counts the opening brace together with the seq key; the outer object starts with "total" and
    // is not counted.
    static size_t entries(const std::string& json) {
        size_t n = 0;
        for (size_t at = json.find("{\"seq\":"); at != std::string::npos; at = json.find("{\"seq\":", at + 1)) ++n;
        return n;
    }
};

}  // namespace

TEST_F(ResidentEvents, RingKeepsTheNewest8192AndCountsAll) {
    EXPECT_EQ(report(0, ~0ull, 100), "{\"total\":0,\"capacity\":8192,\"entries\":[]}");
    for (uint32_t i = 0; i < 9000; ++i) {
        // Event i gets seq i and frame i / 10. After 9000 pushes the oldest seq left is 9000 -
        // 8192 = 808, in frame 80.
        cur_frame = i / 10;
        EXPECT_EQ(resident_event_push("read", int32_t(i % 3), i, 2048, i & 1), int(i & 1));
    }
    const std::string all = report(0, ~0ull, 100000);
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(all.rfind("{\"total\":9000,\"capacity\":8192,\"entries\":[", 0), 0u);
    EXPECT_EQ(entries(all), 8192u);
    EXPECT_NE(all.find("{\"seq\":808,\"frame\":80,"), std::string::npos);   // oldest kept
    EXPECT_EQ(all.find("{\"seq\":807,"), std::string::npos);
    EXPECT_LT(all.find("\"seq\":808,"), all.find("\"seq\":8999,"));        // oldest first
    EXPECT_TRUE(json_tool_accepts(all));

    const std::string newest = report(0, ~0ull, 1);
    EXPECT_EQ(entries(newest), 1u);
    EXPECT_NE(newest.find("{\"seq\":8999,\"frame\":899,"), std::string::npos) << newest;
    EXPECT_NE(newest.find("\"op\":\"read\",\"file\":2,\"lba\":8999,\"bytes\":2048,\"served\":1}]}"), std::string::npos)
        << newest;

    // Frames 100..101: the ten events of each, the newest three when count is 3.
    EXPECT_EQ(entries(report(100, 101, 50)), 20u);
    const std::string three = report(100, 101, 3);
    EXPECT_EQ(entries(three), 3u);
    EXPECT_NE(three.find("\"seq\":1017,"), std::string::npos);
    EXPECT_NE(three.find("\"seq\":1019,"), std::string::npos);
    EXPECT_EQ(entries(report(0, 50, 50)), 0u);   // overwritten long ago
    // An inverted window is not an error: report() still expects the call to succeed, with an
    // empty list.
    EXPECT_EQ(entries(report(5, 4, 50)), 0u);
    EXPECT_EQ(entries(report(0, ~0ull, 0)), 0u);
}

TEST_F(ResidentEvents, OpTextsAreOwnedCopies) {
    char op[16];
    std::strcpy(op, "file\"get");
    // The served value 5 must be reported as 1. The array is overwritten right after the push, so
    // a ring that kept the pointer would print "changed".
    resident_event_push(op, -1, 7, 1, 5);
    std::strcpy(op, "changed");
    resident_event_push(nullptr, 0, 8, 2, 0);
    resident_event_push("", 0, 9, 3, 0);
    const std::string json = report(0, ~0ull, 10);
    EXPECT_NE(json.find("\"op\":\"file\\\"get\",\"file\":-1,\"lba\":7,\"bytes\":1,\"served\":1}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"op\":\"?\",\"file\":0,\"lba\":8,\"bytes\":2,\"served\":0}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"op\":\"?\",\"file\":0,\"lba\":9,"), std::string::npos) << json;
    EXPECT_TRUE(json_tool_accepts(json));

    char small[8];
    // The fill shows whether a refused call wrote to a buffer too small for the report.
    std::memset(small, 'Z', sizeof small);
    EXPECT_FALSE(resident_events_json(small, sizeof small, 0, ~0ull, 10));
    EXPECT_EQ(small[0], 'Z');
    EXPECT_FALSE(resident_events_json(nullptr, 100, 0, ~0ull, 10));
}

TEST_F(ResidentEvents, RangeDigestHashesGuestBytes) {
    memory_map_reset();
    for (uint32_t i = 0; i < 1000; ++i) guest_ram[0x1000 + i] = uint8_t(i * 7);
    uint8_t d[32];
    sha256(&guest_ram[0x1000], 1000, d);
    const std::string whole = sha256_hex(d);
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

    // The end address is exclusive: 0x13E8 - 0x1000 is exactly the 1000 bytes filled above.
    const ResidentRange one[] = {{0x80001000, 0x800013E8}};
    // Pieces of 257, 0 and 743 bytes make up the same 1000. The last one reaches the same RAM
    // through its 0xA0000000 mirror, and one digest must run on across all three.
    const ResidentRange split[] = {{0x80001000, 0x80001101}, {0x80001101, 0x80001101}, {0xA0001101, 0xA00013E8}};
    const ResidentRange nothing[] = {{0x80002000, 0x80002000}};
    const ResidentRange backwards[] = {{0x80001001, 0x80001000}};
    EXPECT_TRUE(resident_range_digest(one, 1, whole.c_str()));
    EXPECT_TRUE(resident_range_digest(split, 3, whole.c_str()));
    EXPECT_TRUE(resident_range_digest(nothing, 1, empty.c_str()));
    // Compared with the digest a zero-length range matches, so treating an end before the start as
    // empty would fail here.
    EXPECT_FALSE(resident_range_digest(backwards, 1, empty.c_str()));
    std::string upper = whole;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // The expected text must be lower-case hex of exactly 64 characters; one more or one fewer is
    // refused too.
    EXPECT_FALSE(resident_range_digest(one, 1, upper.c_str()));
    EXPECT_FALSE(resident_range_digest(one, 1, (whole + "0").c_str()));
    EXPECT_FALSE(resident_range_digest(one, 1, whole.substr(0, 63).c_str()));
    EXPECT_FALSE(resident_range_digest(one, 0, whole.c_str()));
    EXPECT_FALSE(resident_range_digest(nullptr, 1, whole.c_str()));
    EXPECT_FALSE(resident_range_digest(one, 1, nullptr));
    memory_map_reset();
}
