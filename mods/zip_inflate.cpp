#include "mods/zip_inflate.h"

#include <cstring>

namespace TanveliskV4 {

namespace {

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Bits are taken least significant first. `bits` holds `count` valid bits; the bits above
// them may already hold the low bits of the next input byte (the word-wide refill loads them
// early and loads them again, unchanged, at the next refill), and are never used as input.
struct BitReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
    uint64_t bits;
    unsigned count;

    void refill() {
        if (pos + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, data + pos, 8);
            bits |= word << count;
            pos += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56 && pos < size) {
            bits |= uint64_t(data[pos++]) << count;
            count += 8;
        }
    }
    // Takes n (0..32) bits; false when the input ends first.
    bool take(unsigned n, uint32_t& value) {
        if (count < n) {
            refill();
            if (count < n) return false;
        }
        value = uint32_t(bits & ((uint64_t(1) << n) - 1));
        bits >>= n;
        count -= n;
        return true;
    }
};

// Decodes one symbol; -1 when the input ends inside the code or the bits match no code.
// The caller has refilled, so every bit still available is among the `count` loaded ones.
inline int decode_symbol(BitReader& br, const InflateTable& t) {
    const uint16_t entry = t.fast[br.bits & ((1u << kInflateFastBits) - 1)];
    if (entry != 0) {
        const unsigned len = entry & 15;
        if (len > br.count) return -1;
        br.bits >>= len;
        br.count -= len;
        return entry >> 4;
    }
    // Canonical decoding one bit at a time: code is the value read so far, first the first
    // code of this length, index the position of that code's symbol.
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        if (len > br.count) return -1;
        code |= int((br.bits >> (len - 1)) & 1);
        const int n = t.counts[len];
        if (code - first < n) {
            br.bits >>= len;
            br.count -= len;
            return t.symbols[index + code - first];
        }
        index += n;
        first = (first + n) << 1;
        code <<= 1;
    }
    return -1;
}

struct Inflater {
    BitReader br;
    uint8_t* out;
    size_t out_size;
    size_t out_pos;
};

bool inflate_stored(Inflater& s) {
    BitReader& br = s.br;
    // Drop to the byte boundary; the whole bytes still loaded go back to the input.
    br.bits >>= (br.count & 7);
    br.count &= ~7u;
    br.pos -= br.count >> 3;
    br.bits = 0;
    br.count = 0;
    if (br.size - br.pos < 4) return false;
    const uint8_t* p = br.data + br.pos;
    const uint32_t len = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    const uint32_t nlen = uint32_t(p[2]) | uint32_t(p[3]) << 8;
    if (len != (~nlen & 0xFFFFu)) return false;
    br.pos += 4;
    if (br.size - br.pos < len) return false;
    if (s.out_size - s.out_pos < len) return false;
    if (len != 0) std::memcpy(s.out + s.out_pos, br.data + br.pos, len);
    br.pos += len;
    s.out_pos += len;
    return true;
}

bool inflate_codes(Inflater& s, const InflateTable& lit, const InflateTable& dist) {
    BitReader& br = s.br;
    uint8_t* const out = s.out;
    const size_t out_size = s.out_size;
    size_t pos = s.out_pos;
    for (;;) {
        // 48 bits cover the longest literal/length code with its extra bits and the longest
        // distance code with its extra bits, so one refill serves a whole symbol pair.
        if (br.count < 48) br.refill();
        const int sym = decode_symbol(br, lit);
        if (sym < 0) return false;
        if (sym < 256) {
            if (pos == out_size) return false;
            out[pos++] = uint8_t(sym);
            continue;
        }
        if (sym == 256) break;
        if (sym > 285) return false;
        const int li = sym - 257;
        uint32_t extra = 0;
        if (!br.take(kLengthExtra[li], extra)) return false;
        const size_t length = kLengthBase[li] + extra;
        const int dsym = decode_symbol(br, dist);
        if (dsym < 0 || dsym > 29) return false;
        if (!br.take(kDistExtra[dsym], extra)) return false;
        const size_t distance = kDistBase[dsym] + extra;
        if (distance > pos) return false;
        if (out_size - pos < length) return false;
        uint8_t* d = out + pos;
        const uint8_t* from = d - distance;
        if (distance >= length) {
            std::memcpy(d, from, length);
        } else if (distance >= 8) {
            // Overlapping by at least a word: copy word-sized steps that never read ahead of
            // what they have written.
            size_t i = 0;
            for (; i + 8 <= length; i += 8) std::memcpy(d + i, from + i, 8);
            for (; i < length; ++i) d[i] = from[i];
        } else {
            for (size_t i = 0; i < length; ++i) d[i] = from[i];
        }
        pos += length;
    }
    s.out_pos = pos;
    return true;
}

bool fixed_tables(InflateTable& lit, InflateTable& dist) {
    uint8_t lengths[288];
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    if (!inflate_build_table(lengths, 288, lit)) return false;
    for (int i = 0; i < 32; ++i) lengths[i] = 5;
    return inflate_build_table(lengths, 32, dist);
}

bool dynamic_tables(BitReader& br, InflateTable& lit, InflateTable& dist) {
    uint32_t hlit, hdist, hclen;
    if (!br.take(5, hlit) || !br.take(5, hdist) || !br.take(4, hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    uint8_t lengths[288 + 32] = {};
    for (uint32_t i = 0; i < hclen; ++i) {
        uint32_t v;
        if (!br.take(3, v)) return false;
        lengths[kCodeLengthOrder[i]] = uint8_t(v);
    }
    InflateTable clen;
    if (!inflate_build_table(lengths, 19, clen)) return false;

    const uint32_t total = hlit + hdist;
    std::memset(lengths, 0, sizeof lengths);
    uint32_t i = 0;
    while (i < total) {
        if (br.count < 16) br.refill();
        const int sym = decode_symbol(br, clen);
        if (sym < 0) return false;
        if (sym < 16) {
            lengths[i++] = uint8_t(sym);
            continue;
        }
        uint32_t repeat, value = 0;
        if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            if (!br.take(2, repeat)) return false;
            repeat += 3;
        } else if (sym == 17) {
            if (!br.take(3, repeat)) return false;
            repeat += 3;
        } else {
            if (!br.take(7, repeat)) return false;
            repeat += 11;
        }
        if (repeat > total - i) return false;
        std::memset(lengths + i, int(value), repeat);
        i += repeat;
    }
    return inflate_build_table(lengths, hlit, lit) && inflate_build_table(lengths + hlit, hdist, dist);
}

}  // namespace

bool inflate_build_table(const uint8_t* lengths, size_t n, InflateTable& t) {
    if (n > 288) return false;
    std::memset(t.counts, 0, sizeof t.counts);
    for (size_t i = 0; i < n; ++i) {
        if (lengths[i] > 15) return false;
        ++t.counts[lengths[i]];
    }
    if (t.counts[0] == n) return false;
    t.counts[0] = 0;
    // Over-subscription: more codes of some length than the code space left for it.
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
        left <<= 1;
        left -= t.counts[len];
        if (left < 0) return false;
    }
    uint16_t offsets[16];
    offsets[1] = 0;
    for (int len = 1; len < 15; ++len) offsets[len + 1] = uint16_t(offsets[len] + t.counts[len]);
    for (size_t i = 0; i < n; ++i)
        if (lengths[i] != 0) t.symbols[offsets[lengths[i]]++] = uint16_t(i);

    // The fast table: each short code, bit-reversed (codes are sent most significant bit
    // first), fills every entry whose low bits are that code.
    std::memset(t.fast, 0, sizeof t.fast);
    unsigned code = 0;
    size_t index = 0;
    for (unsigned len = 1; len <= unsigned(kInflateFastBits); ++len) {
        for (unsigned k = 0; k < t.counts[len]; ++k, ++code, ++index) {
            unsigned reversed = 0;
            for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
            const uint16_t entry = uint16_t(t.symbols[index] << 4 | len);
            for (unsigned f = reversed; f < (1u << kInflateFastBits); f += 1u << len) t.fast[f] = entry;
        }
        code <<= 1;
    }
    return true;
}

bool zip_inflate(const uint8_t* data, size_t size, uint32_t declared_size, std::vector<uint8_t>& out) {
    out.clear();
    out.resize(declared_size);
    Inflater s{BitReader{data, size, 0, 0, 0}, out.data(), out.size(), 0};
    InflateTable lit, dist;
    bool fixed_ready = false;
    InflateTable fixed_lit, fixed_dist;
    for (;;) {
        uint32_t final_block, type;
        if (!s.br.take(1, final_block) || !s.br.take(2, type)) return false;
        bool ok;
        if (type == 0) {
            ok = inflate_stored(s);
        } else if (type == 1) {
            if (!fixed_ready) {
                if (!fixed_tables(fixed_lit, fixed_dist)) return false;
                fixed_ready = true;
            }
            ok = inflate_codes(s, fixed_lit, fixed_dist);
        } else if (type == 2) {
            ok = dynamic_tables(s.br, lit, dist) && inflate_codes(s, lit, dist);
        } else {
            ok = false;
        }
        if (!ok) return false;
        if (final_block) break;
    }
    return s.out_pos == out.size();
}

}  // namespace TanveliskV4
