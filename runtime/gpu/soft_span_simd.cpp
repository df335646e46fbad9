// Vector span loops of the software rasterizer. One body (soft_span_simd_body.inc) is compiled
// twice, for SSE4.1 and for AVX2, each in its own target region so the rest of the program
// keeps the build's baseline instruction set; the CPU is asked once which of them it runs.
// Vector arguments of the body's helpers (and of its own copy of blend_word) never cross a call
// between instruction sets.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "runtime/gpu/soft_span_simd.h"

#include <immintrin.h>

#include <cstring>

#include "platform/simd_target.h"
#include "runtime/gpu/soft_pixel.h"
#include "runtime/gpu/vram_dirty.h"

SIMD_TARGET_BEGIN("sse4.1")
namespace span_sse41 {
namespace {
constexpr int LANES = 4;
#include "runtime/gpu/soft_blend.inc"
#include "runtime/gpu/soft_span_simd_body.inc"
}  // namespace
}  // namespace span_sse41
SIMD_TARGET_END

SIMD_TARGET_BEGIN("avx2")
namespace span_avx2 {
namespace {
constexpr int LANES = 8;
#define SPAN_GATHER
#include "runtime/gpu/soft_blend.inc"
#include "runtime/gpu/soft_span_simd_body.inc"
#undef SPAN_GATHER
}  // namespace
}  // namespace span_avx2
SIMD_TARGET_END

namespace {

int detect_isa() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SPAN_ISA_AVX2;
    if (__builtin_cpu_supports("sse4.1")) return SPAN_ISA_SSE41;
    return SPAN_ISA_SCALAR;
}

const int best_isa = detect_isa();
int current_isa = best_isa;

}  // namespace

int soft_span_isa_best() { return best_isa; }

int soft_span_isa() { return current_isa; }

int soft_set_span_isa(int isa) {
    current_isa = isa < SPAN_ISA_SCALAR ? SPAN_ISA_SCALAR : (isa > best_isa ? best_isa : isa);
    return current_isa;
}

TexRowsFn tex_rows_simd(int isa, int depth, int color, bool pal, bool opaque) {
    switch (isa) {
    case SPAN_ISA_AVX2: return span_avx2::tex_rows(depth, color, pal, opaque);
    case SPAN_ISA_SSE41: return span_sse41::tex_rows(depth, color, pal, opaque);
    default: return nullptr;
    }
}

SpanWriter span_writer_simd(int isa, int blend, bool check, bool textured) {
    switch (isa) {
    case SPAN_ISA_AVX2: return span_avx2::writer(blend, check, textured);
    case SPAN_ISA_SSE41: return span_sse41::writer(blend, check, textured);
    default: return nullptr;
    }
}
