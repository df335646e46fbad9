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

    EccTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t a = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
            times_alpha[i] = uint8_t(a);
            div_one_plus_alpha[i ^ a] = uint8_t(i);   // (1 + alpha) * i = i ^ a
            uint32_t e = i;
            for (int b = 0; b < 8; ++b) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
            edc[i] = e;
        }
    }
};

const EccTables& tables() {
    static const EccTables t;
    return t;
}

// The parity area is coded as 16-bit words (1,170 of them from byte 0x00C), each word split into
// its two bytes, which form two independent codewords. A "vector" runs over `count` words from
// `first`, stepping `step` words and wrapping at `span` words; the two parity symbols p0, p1 of
// a vector satisfy sum(c) = 0 and sum(c * alpha^k) = 0 with k counting down to 0 at the last one.
// `vectors` vectors are coded; vector v starts at word (v * start_step) and gets its parity
// written to words (parity + v) and (parity + vectors + v).
void code_vectors(const uint8_t* src, uint8_t* dst, uint32_t vectors, uint32_t count,
                  uint32_t start_step, uint32_t step, uint32_t span) {
    const EccTables& t = tables();
    for (uint32_t v = 0; v < vectors; ++v) {
        for (uint32_t half = 0; half < 2; ++half) {
            uint32_t word = v * start_step;
            uint8_t horner = 0, sum = 0;
            for (uint32_t m = 0; m < count; ++m) {
                uint8_t c = src[word * 2 + half];
                sum ^= c;
                horner = t.times_alpha[uint8_t(horner ^ c)];
                word += step;
                if (word >= span) word -= span;
            }
            // horner = sum(c_m * alpha^(count - m)). In the codeword c_0 .. c_(count-1), p0, p1
            // the weights of the second check run alpha^(count+1) .. alpha^2, alpha, 1, so
            // alpha*horner + alpha*p0 + p1 = 0 and sum + p0 + p1 = 0, which gives
            // p0 * (1 + alpha) = alpha*horner + sum.
            uint8_t p0 = t.div_one_plus_alpha[uint8_t(t.times_alpha[horner] ^ sum)];
            uint8_t p1 = uint8_t(p0 ^ sum);
            dst[v * 2 + half] = p0;
            dst[(vectors + v) * 2 + half] = p1;
        }
    }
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
    // P: 43 columns of 24 words (word 43*m + n), parity words 1032.. and 1075..
    code_vectors(sector + 0x0C, sector + 0x81C, 43, 24, 1, 43, 1032);
    // Q: 26 diagonals of 43 words (word 44*m + 43*n mod 1118, P parity included), parity 1118..
    code_vectors(sector + 0x0C, sector + 0x8C8, 26, 43, 43, 44, 1118);
    if (mode2) std::memcpy(sector + 0x0C, header, 4);
}
