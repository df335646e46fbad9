// Vector span loops of the software rasterizer. One body (soft_span_simd_body.inc) is compiled
// twice, for SSE4.1 and for AVX2, each under its own target pragma so the rest of the program
// keeps the build's baseline instruction set; the CPU is asked once which of them it runs.
// Vector arguments of the body's helpers (and of blend_word, always inlined) never cross a call
// between instruction sets.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "runtime/gpu/soft_span_simd.h"

#include <immintrin.h>

#include <cstring>

#include "runtime/gpu/soft_pixel.h"
#include "runtime/gpu/vram_dirty.h"

#pragma GCC push_options
#pragma GCC target("sse4.1")
namespace span_sse41 {
namespace {
constexpr int LANES = 4;
#include "runtime/gpu/soft_span_simd_body.inc"
}  // namespace
}  // namespace span_sse41
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace span_avx2 {
namespace {
constexpr int LANES = 8;
#define SPAN_GATHER
#include "runtime/gpu/soft_span_simd_body.inc"
#undef SPAN_GATHER
}  // namespace
}  // namespace span_avx2
#pragma GCC pop_options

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
