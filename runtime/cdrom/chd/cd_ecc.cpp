// CD-ROM EDC and P/Q parity (ECMA-130, annex A).
#include "runtime/cdrom/chd/cd_ecc.h"

#include <cstring>

const uint8_t cd_sync_pattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

struct EccTables {
    uint8_t  times_alpha[256];      // x * alpha in GF(2^8) with the field polynomial 0x11D
    uint8_t  div_one_plus_alpha[256]; // x / (1 + alpha)
    uint32_t edc[256];
    uint16_t q_at[43][26];          // byte offset of Q codeword n's word m, see code_q

    EccTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t a = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
            times_alpha[i] = uint8_t(a);
            div_one_plus_alpha[i ^ a] = uint8_t(i);   // (1 + alpha) * i = i ^ a
            uint32_t e = i;
            for (int b = 0; b < 8; ++b) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
            edc[i] = e;
        }
        for (uint32_t m = 0; m < 43; ++m)
            for (uint32_t n = 0; n < 26; ++n) q_at[m][n] = uint16_t((43 * ((n + m) % 26) + m) * 2);
    }
};

const EccTables& tables() {
    static const EccTables t;
    return t;
}

// The parity area is coded as 16-bit words (1,170 of them from byte 0x00C), each word split into
// its two bytes, which form two independent codewords. The two parity symbols p0, p1 of a
// codeword c_0 .. c_(n-1) satisfy sum(c) = 0 and sum(c * alpha^k) = 0 with k counting down to 0
// at the last symbol.
//
// All codewords of one group are coded side by side, eight bytes to a 64-bit word: step m puts
// symbol m of every codeword into one row of bytes (codeword v, byte half at 2v + half), and
// the running sums and Horner values of the whole row advance with a few word operations.
constexpr uint32_t MAX_ROW = 88;             // 43 codeword pairs, padded to whole words
constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t HIGH1 = 0x8080808080808080ull;

// x * alpha for each of the eight bytes of w.
inline uint64_t times_alpha8(uint64_t w) { return ((w & LOW7) << 1) ^ (((w & HIGH1) >> 7) * 0x1D); }

struct RowCoder {
    uint64_t sum[MAX_ROW / 8] = {};
    uint64_t horner[MAX_ROW / 8] = {};

    void add(const uint8_t* row, uint32_t words) {
        for (uint32_t i = 0; i < words; ++i) {
            uint64_t c;
            std::memcpy(&c, row + 8 * i, 8);
            sum[i] ^= c;
            horner[i] = times_alpha8(horner[i] ^ c);
        }
    }
    // horner = sum(c_m * alpha^(count - m)). In the codeword c_0 .. c_(count-1), p0, p1 the
    // weights of the second check run alpha^(count+1) .. alpha^2, alpha, 1, so alpha*horner +
    // alpha*p0 + p1 = 0 and sum + p0 + p1 = 0, which gives p0 * (1 + alpha) = alpha*horner + sum.
    void finish(uint32_t vectors, uint8_t* dst) const {
        const EccTables& t = tables();
        uint8_t s[MAX_ROW], h[MAX_ROW];
        std::memcpy(s, sum, sizeof s);
        std::memcpy(h, horner, sizeof h);
        for (uint32_t b = 0; b < vectors * 2; ++b) {
            const uint8_t p0 = t.div_one_plus_alpha[uint8_t(t.times_alpha[h[b]] ^ s[b])];
            dst[b] = p0;
            dst[vectors * 2 + b] = uint8_t(p0 ^ s[b]);
        }
    }
};

// P: 43 columns of 24 words (word 43 m + n): step m is the 86 contiguous bytes of row m.
void code_p(const uint8_t* src, uint8_t* dst) {
    RowCoder coder;
    uint8_t row[MAX_ROW] = {};
    for (uint32_t m = 0; m < 24; ++m) {
        std::memcpy(row, src + m * 86, 86);
        coder.add(row, 11);
    }
    coder.finish(43, dst);
}

// Q: 26 diagonals of 43 words, word (44 m + 43 n) mod 1118 with the P parity included. That word
// is row (n + m) mod 26, column m of the 26 x 43 word array, so step m takes column m with the
// rows rotated; the byte offsets of every step's words are worked out once.
void code_q(const uint8_t* src, uint8_t* dst) {
    const EccTables& t = tables();
    RowCoder coder;
    uint8_t row[MAX_ROW] = {};
    for (uint32_t m = 0; m < 43; ++m) {
        const uint16_t* at = t.q_at[m];
        for (uint32_t n = 0; n < 26; ++n) std::memcpy(row + 2 * n, src + at[n], 2);
        coder.add(row, 7);
    }
    coder.finish(26, dst);
}

}  // namespace

uint32_t cd_edc_compute(const uint8_t* data, size_t len) {
    const EccTables& t = tables();
    uint32_t edc = 0;
    for (size_t i = 0; i < len; ++i) edc = (edc >> 8) ^ t.edc[(edc ^ data[i]) & 0xFF];
    return edc;
}

void cd_ecc_generate(uint8_t* sector) {
    uint8_t header[4];
    const bool mode2 = sector[0x0F] == 2;
    if (mode2) {
        std::memcpy(header, sector + 0x0C, 4);
        std::memset(sector + 0x0C, 0, 4);
    }
    // P parity goes to words 1032.. and 1075.., Q parity (over the P parity too) to 1118..
    code_p(sector + 0x0C, sector + 0x81C);
    code_q(sector + 0x0C, sector + 0x8C8);
    if (mode2) std::memcpy(sector + 0x0C, header, 4);
}
