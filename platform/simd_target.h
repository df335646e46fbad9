// Regions of code compiled for a wider instruction set than the rest of the program (the CPU is
// asked at run time before any of it runs). GCC takes a target pragma for the region; clang
// ignores that pragma and needs the target attribute pushed onto every function in it, or its
// inlined intrinsics refuse to compile. One pair of macros serves both:
//
//   SIMD_TARGET_BEGIN("avx2")
//   ... functions ...
//   SIMD_TARGET_END
#pragma once

#define SIMD_TARGET_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define SIMD_TARGET_BEGIN(isa) SIMD_TARGET_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define SIMD_TARGET_END SIMD_TARGET_PRAGMA(clang attribute pop)
#else
#define SIMD_TARGET_BEGIN(isa) SIMD_TARGET_PRAGMA(GCC push_options) SIMD_TARGET_PRAGMA(GCC target(isa))
#define SIMD_TARGET_END SIMD_TARGET_PRAGMA(GCC pop_options)
#endif
