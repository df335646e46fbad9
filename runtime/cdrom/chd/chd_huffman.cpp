// CHD bit reader and canonical Huffman decoder.
#include "runtime/cdrom/chd/chd_huffman.h"

#include <cstring>

// Reads bits from a byte buffer and decodes symbols with canonical Huffman codes rebuilt from
// their lengths alone. chd_huff_init must run first, since it sizes the lookup table; an import
// function then reads the lengths through the bit reader and ends in chd_huff_build, after which
// chd_huff_decode needs one table lookup per symbol.
void chd_bits_init(ChdBitReader* br, const uint8_t* data, uint32_t size) {
    br->data = data;
    br->size = size;
    br->bitpos = 0;
}

uint32_t chd_bits_peek(const ChdBitReader* br, int count) {
    if (count <= 0) return 0;
    uint64_t byte = br->bitpos >> 3;
    const int skip = int(br->bitpos & 7);
    // Gather 40 bits starting at the current byte; bytes past the end read as zero.
    uint64_t acc = 0;
    for (int i = 0; i < 5; ++i) {
        acc <<= 8;
        if (byte + i < br->size) acc |= br->data[byte + i];
    }
    // Up to 7 skipped bits plus 32 wanted ones fit in the 40 gathered. With byte 0xF6, skip 3 and
    // count 5, the mask drops the leading 111 and leaves 10110, or 22. A count of 32 has its own
    // mask because shifting a 32-bit value by 32 is undefined.
    return uint32_t((acc << skip) >> (40 - count)) & (count == 32 ? 0xFFFFFFFFu : ((1u << count) - 1));
}

uint32_t chd_bits_read(ChdBitReader* br, int count) {
    uint32_t v = chd_bits_peek(br, count);
    br->bitpos += uint64_t(count > 0 ? count : 0);
    return v;
}

// Standing exactly at the end is no overflow; only a position beyond the last bit is.
bool chd_bits_overflow(const ChdBitReader* br) { return br->bitpos > uint64_t(br->size) * 8; }

void chd_huff_init(ChdHuffman* h, uint32_t num_codes, int max_bits) {
    h->num_codes = num_codes > 256 ? 256 : num_codes;
    h->max_bits = max_bits > 16 ? 16 : max_bits;
    std::memset(h->lengths, 0, sizeof h->lengths);
    h->lookup.assign(size_t(1) << h->max_bits, 0);
}

bool chd_huff_import_rle(ChdHuffman* h, ChdBitReader* br) {
    const int field = h->max_bits >= 16 ? 5 : h->max_bits >= 8 ? 4 : 3;
    uint32_t node = 0;
    while (node < h->num_codes) {
        uint32_t len = chd_bits_read(br, field);
        if (len != 1) {
            h->lengths[node++] = uint8_t(len);
            continue;
        }
        // 1 escapes: a second 1 is a literal length of 1, anything else repeats that length.
        len = chd_bits_read(br, field);
        if (len == 1) {
            h->lengths[node++] = 1;
            continue;
        }
        // With 4-bit fields, the values 1, 5, 2 give five symbols of length 5.
        uint32_t repeat = chd_bits_read(br, field) + 3;
        if (node + repeat > h->num_codes) return false;
        while (repeat--) h->lengths[node++] = uint8_t(len);
    }
    return !chd_bits_overflow(br) && chd_huff_build(h);
}

bool chd_huff_import_huffman(ChdHuffman* h, ChdBitReader* br) {
    // A 24-symbol tree with lengths up to 6 bits codes the real lengths: symbol 0 repeats the
    // previous length, symbol n > 0 is the length n - 1.
    ChdHuffman small;
    chd_huff_init(&small, 24, 6);
    small.lengths[0] = uint8_t(chd_bits_read(br, 3));
    const uint32_t start = chd_bits_read(br, 3) + 1;
    uint32_t count = 0;
    for (uint32_t i = 1; i < 24; ++i) {
        // Symbols 1 to start - 1 are unused, and a field of 7 ends the list: count stays 7, so the
        // remaining lengths are zero without reading more bits.
        if (i < start || count == 7) {
            small.lengths[i] = 0;
        } else {
            count = chd_bits_read(br, 3);
            small.lengths[i] = uint8_t(count == 7 ? 0 : count);
        }
    }
    if (!chd_huff_build(&small)) return false;

    int rle_bits = 0;
    // Width of the extra repeat field, enough for what a run of 9 leaves over: 256 codes give 247,
    // which takes 8 bits.
    for (uint32_t t = h->num_codes - 9; t != 0; t >>= 1) ++rle_bits;

    uint32_t node = 0;
    uint8_t last = 0;
    while (node < h->num_codes) {
        int v = chd_huff_decode(&small, br);
        if (v < 0) return false;
        if (v != 0) {
            last = uint8_t(v - 1);
            h->lengths[node++] = last;
        } else {
            uint32_t repeat = chd_bits_read(br, 3) + 2;
            if (repeat == 7 + 2) repeat += chd_bits_read(br, rle_bits);
            for (; repeat != 0 && node < h->num_codes; --repeat) h->lengths[node++] = last;
        }
        if (chd_bits_overflow(br)) return false;
    }
    return chd_huff_build(h);
}

bool chd_huff_build(ChdHuffman* h) {
    uint32_t histo[33] = {};
    for (uint32_t i = 0; i < h->num_codes; ++i) {
        // This also bounds the histo index below.
        if (h->lengths[i] > h->max_bits) return false;
        histo[h->lengths[i]]++;
    }
    // Canonical assignment from the longest codes down: each length's first code is half the
    // end of the longer lengths' range, which must come out even (a complete, valid tree).
    uint32_t start = 0;
    for (int len = 32; len > 0; --len) {
        uint32_t next = (start + histo[len]) >> 1;
        // Lengths 1, 2, 2 give the 2-bit codes 00 and 01 and the 1-bit code 1. Length 1 is exempt
        // from the even test, so a tree with a single 1-bit code is accepted.
        if (len != 1 && next * 2 != start + histo[len]) return false;
        histo[len] = start;
        start = next;
    }
    std::fill(h->lookup.begin(), h->lookup.end(), uint16_t(0));
    const uint32_t table = uint32_t(1) << h->max_bits;
    for (uint32_t sym = 0; sym < h->num_codes; ++sym) {
        const int len = h->lengths[sym];
        if (len == 0) continue;
        const uint32_t code = histo[len]++;
        // A code shorter than max_bits owns every prefix that begins with it: code 01 in a 3-bit
        // table fills entries 2 and 3.
        const int shift = h->max_bits - len;
        const uint32_t first = code << shift;
        const uint32_t last = ((code + 1) << shift) - 1;
        if (last >= table) return false;
        const uint16_t entry = uint16_t(sym << 5 | uint32_t(len));
        for (uint32_t i = first; i <= last; ++i) h->lookup[i] = entry;
    }
    return true;
}

int chd_huff_decode(const ChdHuffman* h, ChdBitReader* br) {
    const uint16_t entry = h->lookup[chd_bits_peek(br, h->max_bits)];
    if (entry == 0) return -1;
    // Only the code's own length is consumed, although max_bits were peeked. Entry 162 is symbol 5
    // with length 2.
    br->bitpos += entry & 0x1F;
    return entry >> 5;
}
