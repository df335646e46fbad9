// The memory-card read summary and data-write capture.
#include "runtime/trace/memcard_capture.h"

#include <gtest/gtest.h>

#include "runtime/trace/memcard_capture_arm.h"
#include "runtime/trace/memcard_read_summary.h"

namespace {

TEST(MemcardReadSummary, KeepsTheFirst32ReadsAfterAReset) {
    memcard_read_summary_reset();
    uint8_t data[128];
    for (int i = 0; i < 128; ++i) data[i] = uint8_t(i + 1);
    for (int i = 0; i < 33; ++i) memcard_read_summary_push(1, 0x52, uint16_t(i), 0x5A, 128, i == 0 ? data : nullptr);
    const CardReadSummaryEntry* e = nullptr;
    EXPECT_EQ(memcard_read_summary_get(&e), 32u);
    EXPECT_EQ(e[31].sector, 31);
    EXPECT_EQ(e[31].seq, 31u);
    EXPECT_EQ(e[0].data[15], 16);
    EXPECT_EQ(e[1].data[0], 0) << "no data given";
    memcard_read_summary_set_dest(0x80100000);
    EXPECT_EQ(e[31].dest_ram, 0x80100000u);
    memcard_read_summary_reset();
    EXPECT_EQ(memcard_read_summary_get(&e), 0u);
    memcard_read_summary_set_dest(1);   // nothing to set
    memcard_read_summary_push(0, 0x52, 7, 0, 0, nullptr);
    EXPECT_EQ(e[0].seq, 0u);
    memcard_read_summary_reset();
}

TEST(MemcardWriteCapture, OneArmCapturesTheFirstStoreOfTheArmedByte) {
    memcard_write_ring_reset();
    EXPECT_EQ(memcard_write_capture(0x80010000, 0x34, 1), 0) << "not armed";
    memcard_write_capture_arm(0x34, 10, 5, 1);
    EXPECT_EQ(memcard_write_capture(0x80010000, 0x00001200, 4), 0);
    EXPECT_EQ(memcard_write_capture(0x80010001, 0x00000034, 1), 1);
    EXPECT_EQ(memcard_write_capture(0x80010002, 0x00000034, 1), 0) << "one arm, one capture";
    const CardDataWriteEntry* ring = nullptr;
    uint64_t total = 0;
    uint32_t cursor = 0;
    ASSERT_EQ(memcard_write_ring_get(&ring, &total, &cursor), 1u);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(cursor, 1u);
    EXPECT_EQ(ring[0].addr, 0x80010001u);
    EXPECT_EQ(ring[0].value, 0x34u);
    EXPECT_EQ(ring[0].width, 1);
    EXPECT_EQ(ring[0].mc_state, 10);
    EXPECT_EQ(ring[0].mc_idx, 5);
    EXPECT_EQ(ring[0].slot, 1);
    // A new arm replaces the old one.
    memcard_write_capture_arm(0x11, 10, 6, 0);
    memcard_write_capture_arm(0x22, 10, 7, 0);
    EXPECT_EQ(memcard_write_capture(0, 0x11, 1), 0);
    EXPECT_EQ(memcard_write_capture(0, 0x22, 1), 1);
    memcard_write_ring_reset();
}

TEST(MemcardWriteCapture, RingHoldsTheNewest4096) {
    memcard_write_ring_reset();
    for (int i = 0; i < 5000; ++i) {
        memcard_write_capture_arm(uint8_t(i), 11, 0, 0);
        ASSERT_EQ(memcard_write_capture(0x80000000u + uint32_t(i), uint32_t(i) & 0xFF, 1), 1);
    }
    const CardDataWriteEntry* ring = nullptr;
    uint64_t total = 0;
    uint32_t cursor = 0;
    const uint32_t n = memcard_write_ring_get(&ring, &total, &cursor);
    EXPECT_EQ(n, 4096u);
    EXPECT_EQ(total, 5000u);
    EXPECT_EQ(ring[(cursor + 4096 - n) % 4096].seq, 904u);
    EXPECT_EQ(ring[(cursor + 4096 - 1) % 4096].seq, 4999u);
    memcard_write_ring_reset();
    EXPECT_FALSE(memcard_capture_armed);
}

}  // namespace
