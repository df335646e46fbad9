// Replacement image decoding: the header probe that guards every decode against the full
// decode of a 4096 x 4096 PNG (64 MiB of RGBA), and the two side by side in one run.
#include "render/textures/texture_image.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

// Equals 4096 * 4096 * 4 bytes, so the decoded picture just fits. The decode benchmark also uses
// it as its output size, so the image side and this value have to change together.
constexpr uint64_t kBudget = 64ull << 20;

// Callback for the PNG writer. ctx is the vector that big_png passes; each call adds to its end,
// so the file comes out whole however many pieces it arrives in.
void append_to(void* ctx, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(ctx);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// A 4096 x 4096 RGBA PNG with gradients, made once per run.
const std::vector<uint8_t>& big_png() {
    // Built on the first call. The benchmarks call big_png ahead of their timing loops, so the
    // encoding is not measured.
    static const std::vector<uint8_t> png = [] {
        const int side = 4096;
        std::vector<uint8_t> px(size_t(side) * side * 4);
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++) {
                // Four bytes per pixel, rows packed: x = 1, y = 2 starts at (2 * 4096 + 1) * 4 =
                // 32772.
                uint8_t* p = &px[(size_t(y) * side + x) * 4];
                // The casts keep the low eight bits, so the gradients repeat every 256 pixels: x =
                // 300 stores 44.
                p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y), p[3] = 255;
            }
        std::vector<uint8_t> out;
        stbi_write_png_to_func(append_to, &out, side, side, 4, px.data(), side * 4);
        return out;
    }();
    return png;
}

void BM_TextureProbe4096Png(benchmark::State& state) {
    const std::vector<uint8_t>& png = big_png();
    TextureImageInfo info;
    std::string err;
    for (auto _ : state) {
        bool ok = texture_image_probe(png.data(), png.size(), kBudget, info, err);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_TextureProbe4096Png);

void BM_TextureDecode4096Png(benchmark::State& state) {
    const std::vector<uint8_t>& png = big_png();
    DecodedPixels px;
    std::string err;
    for (auto _ : state) {
        bool ok = texture_image_decode(png.data(), png.size(), kBudget, px, err);
        benchmark::DoNotOptimize(ok);
    }
    // Counts decoded RGBA bytes, not the smaller PNG input.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBudget));
}
BENCHMARK(BM_TextureDecode4096Png)->Unit(benchmark::kMillisecond);

// Both on the same file in one run; "speedup" is decode time over probe time (must stay >= 100).
void BM_TextureProbeVsDecode(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const std::vector<uint8_t>& png = big_png();
    TextureImageInfo info;
    DecodedPixels px;
    std::string err;
    double probe_ns = 0, decode_ns = 0;
    for (auto _ : state) {
        // One probe is short against the clock's own cost, so a thousand are timed together and
        // the sum is divided: 2 ms for the batch counts as 2000 ns per probe.
        constexpr int kProbes = 1000;
        auto t0 = clock::now();
        for (int i = 0; i < kProbes; i++) benchmark::DoNotOptimize(texture_image_probe(png.data(), png.size(), kBudget, info, err));
        auto t1 = clock::now();
        benchmark::DoNotOptimize(texture_image_decode(png.data(), png.size(), kBudget, px, err));
        auto t2 = clock::now();
        probe_ns += std::chrono::duration<double, std::nano>(t1 - t0).count() / kProbes;
        decode_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    state.counters["probe_ns"] = probe_ns / double(state.iterations());
    state.counters["decode_ns"] = decode_ns / double(state.iterations());
    // Both sums cover the same iterations, so their ratio equals the ratio of the averages. The
    // test avoids a division by zero.
    state.counters["speedup"] = probe_ns > 0 ? decode_ns / probe_ns : 0;
}
// The fixed count gives five decodes and 5000 probes in total.
BENCHMARK(BM_TextureProbeVsDecode)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
