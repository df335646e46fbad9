// Raw DEFLATE decoding (no zlib or gzip wrapper) for package archives. The output size is
// known in advance from the archive's directory, and the decoder never writes past it: a
// stream that would produce more, or ends with less, is refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace TanveliskV4 {

// A canonical Huffman code: the count of codes of each length 1..15 and the symbols sorted
// by code length, then by symbol value. `fast` maps the next kInflateFastBits input bits to
// (symbol << 4 | length) for codes of at most that length, 0 where a longer code (or no
// code) starts, which is then decoded bit by bit from the counts.
constexpr int kInflateFastBits = 10;
struct InflateTable {
    uint16_t counts[16];
    uint16_t symbols[288];
    uint16_t fast[1u << kInflateFastBits];
};

// Builds the code for lengths[0..n) (n at most 288). False when a length is above 15, when
// every length is 0, or when the lengths are over-subscribed. An incomplete set is accepted;
// the bit patterns no code covers fail when they are met.
bool inflate_build_table(const uint8_t* lengths, size_t n, InflateTable& table);

// Decodes the stream into out, which ends up exactly declared_size bytes long. False when the
// stream is malformed, runs out of input, or its output is not exactly declared_size bytes;
// input after the final block is ignored.
bool zip_inflate(const uint8_t* data, size_t size, uint32_t declared_size, std::vector<uint8_t>& out);

}  // namespace TanveliskV4
