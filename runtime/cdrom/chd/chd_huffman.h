// Bit reader and canonical Huffman decoder of the CHD format: the compressed hunk map and the
// "huff" codec store their code lengths in the stream and derive the codes from them.
#pragma once
#include <cstdint>
#include <vector>

// Most significant bit first. Reading past the end yields zero bits and marks an overflow,
// which the caller checks once at the end.
struct ChdBitReader {
    const uint8_t* data;
    uint32_t       size;     // bytes
    uint64_t       bitpos;
};

void     chd_bits_init(ChdBitReader* br, const uint8_t* data, uint32_t size);
uint32_t chd_bits_peek(const ChdBitReader* br, int count);   // count 0..32, not consumed
uint32_t chd_bits_read(ChdBitReader* br, int count);         // count 0..32
bool     chd_bits_overflow(const ChdBitReader* br);          // more bits consumed than exist

// Decoder for up to 256 symbols with codes of up to 16 bits.
struct ChdHuffman {
    uint32_t              num_codes;
    int                   max_bits;
    uint8_t               lengths[256];  // code length per symbol, 0 = unused
    std::vector<uint16_t> lookup;        // by max_bits-bit prefix: symbol << 5 | length; 0 = no code
};

void chd_huff_init(ChdHuffman* h, uint32_t num_codes, int max_bits);
// Code lengths stored as run-length coded fixed-width fields (the map's tree).
bool chd_huff_import_rle(ChdHuffman* h, ChdBitReader* br);
// Code lengths themselves Huffman coded with a small tree (the "huff" codec's tree).
bool chd_huff_import_huffman(ChdHuffman* h, ChdBitReader* br);
// Assigns the codes from the lengths (longest codes first) and fills the lookup table.
bool chd_huff_build(ChdHuffman* h);
// Next symbol, or -1 when the bits form no code.
int  chd_huff_decode(const ChdHuffman* h, ChdBitReader* br);
