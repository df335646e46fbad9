// CRC-16 in two forms: eight table lookups per eight bytes on any CPU, and on x86-64 CPUs with
// carry-less multiply a fold of sixteen bytes per multiply pair, which reads a hunk several times
// faster. The fold form is compiled in its own target region so the rest of the program keeps
// the build's baseline instruction set; the CPU is asked once whether it runs it.
#include "runtime/cdrom/chd/chd_crc16.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/simd_target.h"
#endif

namespace {

// t[k][b] is the CRC change of byte b followed by k zero bytes, so the eight table entries of one
// step are independent.
struct Crc16Table {
    uint16_t t[8][256];
    Crc16Table() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int b = 0; b < 8; ++b) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            t[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i)
                t[k][i] = uint16_t(t[k - 1][i] << 8 ^ t[0][t[k - 1][i] >> 8]);
    }
};

const Crc16Table& table() {
    static const Crc16Table t;
    return t;
}

}  // namespace

uint16_t chd_crc16_tables(uint16_t crc, const uint8_t* p, size_t n) {
    const auto& t = table().t;
    for (; n >= 8; n -= 8, p += 8)
        crc = uint16_t(t[7][(crc >> 8) ^ p[0]] ^ t[6][(crc & 0xFF) ^ p[1]] ^ t[5][p[2]] ^ t[4][p[3]] ^
                       t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    for (; n > 0; --n) crc = uint16_t(crc << 8 ^ t[0][(crc >> 8 ^ *p++) & 0xFF]);
    return crc;
}

#if defined(__x86_64__)

namespace {

constexpr uint32_t kPoly = 0x11021;   // P = x^16 + x^12 + x^5 + 1

// x^n mod P.
uint64_t x_pow_mod(uint32_t n) {
    uint32_t r = 1;
    for (uint32_t i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= kPoly;
    }
    return r;
}

// Keys that move a 128-bit remainder d bits on: x^d mod P for its low half (low lane) and
// x^(d + 64) mod P for its high half (high lane).
struct FoldKey {
    uint64_t lo, hi;
};
struct FoldKeys {
    FoldKey by128, by256, by384, by512;
};

FoldKey fold_key(uint32_t d) { return {x_pow_mod(d), x_pow_mod(d + 64)}; }

const FoldKeys& fold_keys() {
    static const FoldKeys k{fold_key(128), fold_key(256), fold_key(384), fold_key(512)};
    return k;
}

}  // namespace

SIMD_TARGET_BEGIN("pclmul,ssse3")
namespace {

// Sixteen bytes as one polynomial, the first byte's top bit the highest power.
inline __m128i load_block(const uint8_t* p) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

inline __m128i key_vector(const FoldKey& k) { return _mm_set_epi64x(int64_t(k.hi), int64_t(k.lo)); }

// a * x^d, reduced to fewer than 80 bits but congruent modulo P.
inline __m128i fold(__m128i a, __m128i key) {
    return _mm_xor_si128(_mm_clmulepi64_si128(a, key, 0x11), _mm_clmulepi64_si128(a, key, 0x00));
}

// Data of 64 bytes or more. The message M is kept as four 128-bit remainders, each a quarter of
// the blocks, congruent modulo P with its part of M; the CRC is M * x^16 mod P, which the table
// form gives for the 16 bytes of the combined remainder. A starting CRC c is the same as c added
// to the message's first 16 bits.
uint16_t crc16_fold(uint16_t crc, const uint8_t* p, size_t len) {
    const FoldKeys& keys = fold_keys();
    const __m128i by512 = key_vector(keys.by512);
    size_t blocks = len / 16;
    __m128i a0 = _mm_xor_si128(load_block(p), _mm_set_epi64x(int64_t(uint64_t(crc) << 48), 0));
    __m128i a1 = load_block(p + 16), a2 = load_block(p + 32), a3 = load_block(p + 48);
    p += 64;
    blocks -= 4;
    for (; blocks >= 4; blocks -= 4, p += 64) {
        a0 = _mm_xor_si128(fold(a0, by512), load_block(p));
        a1 = _mm_xor_si128(fold(a1, by512), load_block(p + 16));
        a2 = _mm_xor_si128(fold(a2, by512), load_block(p + 32));
        a3 = _mm_xor_si128(fold(a3, by512), load_block(p + 48));
    }
    const __m128i by128 = key_vector(keys.by128);
    __m128i a = _mm_xor_si128(_mm_xor_si128(fold(a0, key_vector(keys.by384)), fold(a1, key_vector(keys.by256))),
                              _mm_xor_si128(fold(a2, by128), a3));
    for (; blocks > 0; --blocks, p += 16) a = _mm_xor_si128(fold(a, by128), load_block(p));

    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    uint8_t bytes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(a, reverse));
    return chd_crc16_tables(chd_crc16_tables(0, bytes, 16), p, len % 16);
}

}  // namespace
SIMD_TARGET_END

namespace {

bool detect_fold() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

// Zero (the table form) for any call made before this is set.
const bool can_fold = detect_fold();

}  // namespace

uint16_t chd_crc16(uint16_t crc, const uint8_t* data, size_t len) {
    if (can_fold && len >= 64) return crc16_fold(crc, data, len);
    return chd_crc16_tables(crc, data, len);
}

#else

uint16_t chd_crc16(uint16_t crc, const uint8_t* data, size_t len) { return chd_crc16_tables(crc, data, len); }

#endif
