// Canonical code assignment and bit reading of the CHD Huffman decoder.
#include "runtime/cdrom/chd/chd_huffman.h"

#include <gtest/gtest.h>

TEST(ChdHuffman, AssignsCodesFromTheLongestDown) {
    // Lengths 1, 2, 2: the two 2-bit codes come first (00, 01), the 1-bit code is 1.
    ChdHuffman h;
    chd_huff_init(&h, 3, 8);
    h.lengths[0] = 1;
    h.lengths[1] = 2;
    h.lengths[2] = 2;
    ASSERT_TRUE(chd_huff_build(&h));
    const uint8_t bits[] = {0b00011000, 0b00000000};   // 00 01 1 ...
    ChdBitReader br;
    chd_bits_init(&br, bits, sizeof bits);
    EXPECT_EQ(chd_huff_decode(&h, &br), 1);
    EXPECT_EQ(chd_huff_decode(&h, &br), 2);
    EXPECT_EQ(chd_huff_decode(&h, &br), 0);
    EXPECT_EQ(br.bitpos, 5u);
}

TEST(ChdHuffman, RefusesLengthsThatFormNoTree) {
    struct Case { uint8_t lengths[4]; bool ok; };
    const Case cases[] = {
        {{2, 2, 2, 2}, true},
        {{1, 1, 0, 0}, true},
        {{1, 2, 2, 2}, false},    // over-full
        {{2, 2, 2, 0}, false},    // a hole
        {{9, 1, 0, 0}, false},    // longer than the table allows
    };
    for (const Case& c : cases) {
        ChdHuffman h;
        chd_huff_init(&h, 4, 8);
        for (int i = 0; i < 4; ++i) h.lengths[i] = c.lengths[i];
        EXPECT_EQ(chd_huff_build(&h), c.ok) << int(c.lengths[0]) << int(c.lengths[1]) << int(c.lengths[2])
                                            << int(c.lengths[3]);
    }
}

TEST(ChdHuffman, BitReaderPadsWithZerosAndReportsOverflow) {
    const uint8_t bits[] = {0xA5, 0xF0};
    ChdBitReader br;
    chd_bits_init(&br, bits, sizeof bits);
    EXPECT_EQ(chd_bits_read(&br, 4), 0xAu);
    EXPECT_EQ(chd_bits_read(&br, 8), 0x5Fu);
    EXPECT_FALSE(chd_bits_overflow(&br));
    EXPECT_EQ(chd_bits_read(&br, 8), 0x00u);   // 4 real bits, 4 past the end
    EXPECT_TRUE(chd_bits_overflow(&br));
}
