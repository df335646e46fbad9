// Reading the 32-bit little-endian words of a ring record's payload (or a recorded journal entry,
// which keeps the ring layout): word i as unsigned, signed, its low 16 bits, or a float.
#pragma once
#include <cstdint>
#include <cstring>

inline uint32_t word(const uint8_t* p, int i) {
    uint32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}
inline int32_t sw(const uint8_t* p, int i) { return int32_t(word(p, i)); }
inline uint16_t hw(const uint8_t* p, int i) { return uint16_t(word(p, i)); }
inline float fw(const uint8_t* p, int i) {
    float v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}
