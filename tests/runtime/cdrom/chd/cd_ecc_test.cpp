// EDC and P/Q parity of CD-ROM data sectors, checked against the parity-check equations of the
// Reed-Solomon product code (computed independently of the encoder).
#include "runtime/cdrom/chd/cd_ecc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "runtime/cdrom/chd/cd_fixture.h"

namespace {

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1.
uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
        b >>= 1;
    }
    return r;
}

uint8_t gf_pow_alpha(int n) {
    uint8_t r = 1;
    for (int i = 0; i < n; ++i) r = gf_mul(r, 2);
    return r;
}

// Both syndromes of one codeword: sum(c_i) and sum(c_i * alpha^(n-1-i)).
bool codeword_ok(const uint8_t* symbols, int n) {
    uint8_t s0 = 0, s1 = 0;
    for (int i = 0; i < n; ++i) {
        s0 ^= symbols[i];
        s1 ^= gf_mul(symbols[i], gf_pow_alpha(n - 1 - i));
    }
    return s0 == 0 && s1 == 0;
}

// Every P codeword (43 columns x 26 words) and Q codeword (26 diagonals x 45 words) of both byte
// planes. Words count from byte 12; mode 2 codes its header as zeros.
bool parity_ok(const uint8_t* sector) {
    uint8_t s[2352];
    std::memcpy(s, sector, sizeof s);
    if (s[15] == 2) std::memset(s + 12, 0, 4);
    const uint8_t* w = s + 12;
    for (int half = 0; half < 2; ++half) {
        for (int n = 0; n < 43; ++n) {
            uint8_t cw[26];
            for (int m = 0; m < 26; ++m) cw[m] = w[(43 * m + n) * 2 + half];
            if (!codeword_ok(cw, 26)) return false;
        }
        for (int n = 0; n < 26; ++n) {
            uint8_t cw[45];
            for (int m = 0; m < 43; ++m) cw[m] = w[((44 * m + 43 * n) % 1118) * 2 + half];
            cw[43] = w[(1118 + n) * 2 + half];
            cw[44] = w[(1144 + n) * 2 + half];
            if (!codeword_ok(cw, 45)) return false;
        }
    }
    return true;
}

}  // namespace

TEST(CdEcc, EdcUsesTheCdPolynomial) {
    const uint8_t one = 0x01;
    EXPECT_EQ(cd_edc_compute(&one, 1), 0x90910101u);   // one table step of the reflected polynomial
    EXPECT_EQ(cd_edc_compute(nullptr, 0), 0u);
    // A reflected CRC with no final inversion leaves no residue over data followed by itself.
    uint8_t buf[64];
    for (int i = 0; i < 60; ++i) buf[i] = uint8_t(i * 7 + 3);
    const uint32_t edc = cd_edc_compute(buf, 60);
    for (int i = 0; i < 4; ++i) buf[60 + i] = uint8_t(edc >> (8 * i));
    EXPECT_EQ(cd_edc_compute(buf, 64), 0u);
}

TEST(CdEcc, ParityMeetsTheCheckEquationsForBothModes) {
    for (int mode : {1, 2}) {
        for (uint32_t lba : {0u, 16u, 4499u, 200000u}) {
            uint8_t s[2352];
            cd_build_data_sector(s, lba, mode, 1234);
            EXPECT_TRUE(parity_ok(s)) << "mode " << mode << " lba " << lba;
            // A single wrong data byte breaks the parity.
            s[0x400] ^= 1;
            EXPECT_FALSE(parity_ok(s)) << "mode " << mode << " lba " << lba;
        }
    }
}

TEST(CdEcc, Mode2ParityIgnoresTheHeader) {
    uint8_t a[2352], b[2352];
    cd_build_data_sector(a, 100, 2, 5);
    std::memcpy(b, a, sizeof b);
    b[12] ^= 0xFF;   // another address
    cd_ecc_generate(b);
    EXPECT_EQ(0, std::memcmp(a + 0x81C, b + 0x81C, 276));
    // Mode 1 parity covers the header.
    cd_build_data_sector(a, 100, 1, 5);
    std::memcpy(b, a, sizeof b);
    b[12] ^= 0xFF;
    cd_ecc_generate(b);
    EXPECT_NE(0, std::memcmp(a + 0x81C, b + 0x81C, 276));
}

TEST(CdEcc, RegeneratesClearedParity) {
    uint8_t s[2352], t[2352];
    cd_build_data_sector(s, 321, 1, 9);
    std::memcpy(t, s, sizeof t);
    std::memset(t + 0x81C, 0, 276);
    cd_ecc_generate(t);
    EXPECT_EQ(0, std::memcmp(s, t, sizeof s));
}
