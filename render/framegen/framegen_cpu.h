// The CPU feature the frame-generation maths choose their wide (AVX2) paths by.
#pragma once

// Whether this CPU runs AVX2 code; false where the build has no x86 vector code at all.
inline bool framegen_avx2_at_hand() {
#if defined(__SSE2__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// Sets a wide path's switch: on where asked for and the CPU has AVX2; returns the choice.
inline bool framegen_choose_wide(bool& wide, bool on) { return wide = on && framegen_avx2_at_hand(); }
