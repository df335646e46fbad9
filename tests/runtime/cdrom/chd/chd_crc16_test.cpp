// CRC-16 of hunks: the folding form and the table form against a bit-by-bit CRC, over lengths
// around the fold's block and group sizes, unaligned starts and any starting CRC.
#include "runtime/cdrom/chd/chd_crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "runtime/cdrom/chd/chd_writer.h"

TEST(ChdCrc16, CheckValue) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(chd_crc16(0xFFFF, digits, sizeof digits), 0x29B1);
    EXPECT_EQ(chd_crc16_tables(0xFFFF, digits, sizeof digits), 0x29B1);
    EXPECT_EQ(chd_crc16(0x1234, nullptr, 0), 0x1234);
}

TEST(ChdCrc16, BothFormsMatchTheBitwiseCrc) {
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(19584 + 64);
    for (auto& b : buf) b = uint8_t(rng());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {255, 256, 257, 511, 1000, 2448, 19584, 19584 + 15}) lengths.push_back(n);
    for (size_t len : lengths) {
        for (size_t start : {0, 1, 3, 8}) {
            const uint16_t init = uint16_t(rng());
            const uint8_t* p = buf.data() + start;
            const uint16_t want = test_crc16(p, len, init);
            EXPECT_EQ(chd_crc16(init, p, len), want) << "length " << len << " start " << start;
            EXPECT_EQ(chd_crc16_tables(init, p, len), want) << "length " << len << " start " << start;
        }
    }
    // All-ones and all-zeros data over a whole CD hunk.
    for (uint8_t fill : {0x00, 0xFF}) {
        std::vector<uint8_t> same(19584, fill);
        EXPECT_EQ(chd_crc16(0xFFFF, same.data(), same.size()), test_crc16(same.data(), same.size()))
            << "fill " << int(fill);
    }
}
