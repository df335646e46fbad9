// The GTE working record: a local copy of the 64 coprocessor registers that a command computes
// on, and the saturation and overflow rules shared by every command. FLAG (control register 31)
// collects the error bits while a command runs.
#pragma once
#include <cstdint>

struct GteRegs {
    uint32_t d[32];   // data registers, canonical stored forms
    uint32_t c[32];   // control registers
};

// FLAG bits as the commands set them.
enum : uint32_t {
    GTE_FLAG_MAC1_POS = 1u << 30, GTE_FLAG_MAC2_POS = 1u << 29, GTE_FLAG_MAC3_POS = 1u << 28,
    GTE_FLAG_MAC1_NEG = 1u << 27, GTE_FLAG_MAC2_NEG = 1u << 26, GTE_FLAG_MAC3_NEG = 1u << 25,
    GTE_FLAG_IR1 = 1u << 24, GTE_FLAG_IR2 = 1u << 23, GTE_FLAG_IR3 = 1u << 22,
    GTE_FLAG_COLOR_R = 1u << 21, GTE_FLAG_COLOR_G = 1u << 20, GTE_FLAG_COLOR_B = 1u << 19,
    GTE_FLAG_SZ_OTZ = 1u << 18, GTE_FLAG_DIVIDE = 1u << 17,
    GTE_FLAG_MAC0_POS = 1u << 16, GTE_FLAG_MAC0_NEG = 1u << 15,
    GTE_FLAG_SX2 = 1u << 14, GTE_FLAG_SY2 = 1u << 13, GTE_FLAG_IR0 = 1u << 12,
    GTE_FLAG_ERROR = 1u << 31,
    GTE_FLAG_ERROR_MASK = 0x7F87E000u,   // bits that raise the error bit 31
};

namespace gte {

inline int32_t s16lo(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
inline int32_t s16hi(uint32_t w) { return static_cast<int16_t>(w >> 16); }
inline uint32_t sext16(uint32_t w) { return static_cast<uint32_t>(s16lo(w)); }

// Matrix element k (0..8, row-major) of the matrix whose five words start at control register base
// (0 RT, 8 LLM, 16 LCM).
inline int32_t mat(const GteRegs& r, int base, int k) {
    uint32_t w = r.c[base + (k >> 1)];
    return (k & 1) ? s16hi(w) : s16lo(w);
}

// Vector n (0..2) component i (0 X, 1 Y, 2 Z).
inline int32_t vec(const GteRegs& r, int n, int i) {
    return i == 2 ? s16lo(r.d[2 * n + 1]) : (i == 0 ? s16lo(r.d[2 * n]) : s16hi(r.d[2 * n]));
}

inline int32_t ir(const GteRegs& r, int i) { return static_cast<int32_t>(r.d[8 + i]); }  // IR0..IR3

// A MAC1..MAC3 sum step: sets the 44-bit overflow flag of MAC i and wraps to 44 bits signed.
inline int64_t mac_check(GteRegs& r, int i, int64_t v) {
    if (v > 0x7FFFFFFFFFFLL) r.c[31] |= 1u << (31 - i);
    else if (v < -0x80000000000LL) r.c[31] |= 1u << (28 - i);
    return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20;
}

// MAC0 overflow flags for a 64-bit value; returns it truncated to 32 bits.
inline int32_t mac0_check(GteRegs& r, int64_t v) {
    if (v > 0x7FFFFFFFLL) r.c[31] |= GTE_FLAG_MAC0_POS;
    else if (v < -0x80000000LL) r.c[31] |= GTE_FLAG_MAC0_NEG;
    return static_cast<int32_t>(v);
}

// IR i (1..3) saturation: 0..0x7FFF with lm, else -0x8000..0x7FFF. Returns the clamped value.
inline int32_t ir_sat(GteRegs& r, int i, int64_t v, bool lm) {
    const int64_t lo = lm ? 0 : -0x8000;
    if (v < lo) { r.c[31] |= 1u << (25 - i); return static_cast<int32_t>(lo); }
    if (v > 0x7FFF) { r.c[31] |= 1u << (25 - i); return 0x7FFF; }
    return static_cast<int32_t>(v);
}

inline void set_ir(GteRegs& r, int i, int32_t v) { r.d[8 + i] = static_cast<uint32_t>(v); }
inline void set_mac(GteRegs& r, int i, int32_t v) { r.d[24 + i] = static_cast<uint32_t>(v); }

// Colour FIFO push from MAC1..MAC3 / 16 with the code byte of RGBC.
inline void push_color(GteRegs& r) {
    uint32_t rgb = r.d[6] & 0xFF000000u;
    for (int i = 0; i < 3; i++) {
        int32_t v = static_cast<int32_t>(r.d[25 + i]) >> 4;
        if (v < 0) { v = 0; r.c[31] |= 1u << (21 - i); }
        else if (v > 0xFF) { v = 0xFF; r.c[31] |= 1u << (21 - i); }
        rgb |= static_cast<uint32_t>(v) << (8 * i);
    }
    r.d[20] = r.d[21];
    r.d[21] = r.d[22];
    r.d[22] = rgb;
}

// SZ3 / OTZ saturation to 0..0xFFFF (flag 18).
inline uint32_t sz_sat(GteRegs& r, int64_t v) {
    if (v < 0) { r.c[31] |= GTE_FLAG_SZ_OTZ; return 0; }
    if (v > 0xFFFF) { r.c[31] |= GTE_FLAG_SZ_OTZ; return 0xFFFF; }
    return static_cast<uint32_t>(v);
}

// IRGB/ORGB packing of IR1..IR3 into 5:5:5.
inline uint32_t pack_irgb(const uint32_t* d) {
    uint32_t out = 0;
    for (int i = 0; i < 3; i++) {
        int32_t v = static_cast<int32_t>(d[9 + i]);
        uint32_t c = v <= 0 ? 0 : (v >= 0xF80 ? 31 : static_cast<uint32_t>(v) >> 7);
        out |= c << (5 * i);
    }
    return out;
}

// LZCR: leading bits of LZCS equal to its sign bit (32 for 0 and 0xFFFFFFFF).
inline uint32_t count_leading(uint32_t v) {
    uint32_t x = (v & 0x80000000u) ? ~v : v;
    return x == 0 ? 32 : static_cast<uint32_t>(__builtin_clz(x));
}

// The unsigned Newton-Raphson division of the perspective transform: n / d as 16.16, with
// overflow (n >= 2d) answered by 0x1FFFF and *overflow set.
uint32_t unr_divide(uint32_t n, uint32_t d, bool* overflow);

}  // namespace gte
