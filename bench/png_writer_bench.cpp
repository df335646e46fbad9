// The dump PNG writer (stored deflate) against zlib level-1 deflate of the same scanlines, for
// a 1024 x 512 dump: the whole file written to a stream, and the compression alone. The pair
// run gives "speedup" = zlib time over writer time (must stay >= 2).
#include "render/textures/png_writer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace {

// A 1024 x 512 image drawn like a texture dump: a 16-colour palette in runs of a few texels,
// with transparent black where colour 0 falls.
const Image& dump_image() {
    static const Image img = [] {
        Image out;
        out.width = 1024;
        out.height = 512;
        out.rgba.resize(size_t(out.width) * out.height);
        uint32_t palette[16];
        for (uint32_t i = 0; i < 16; i++) palette[i] = i == 0 ? 0 : 0xFF000000u | (i * 0x0F1B29u);
        uint32_t seed = 12345;
        for (size_t i = 0; i < out.rgba.size();) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t colour = palette[(seed >> 16) & 15];
            for (uint32_t run = 1 + ((seed >> 8) & 7); run > 0 && i < out.rgba.size(); run--) out.rgba[i++] = colour;
        }
        return out;
    }();
    return img;
}

std::vector<uint8_t> scanlines(const Image& img) {
    std::vector<uint8_t> raw;
    raw.reserve(size_t(img.height) * (img.width * 4 + 1));
    const uint8_t* px = reinterpret_cast<const uint8_t*>(img.rgba.data());
    for (uint32_t y = 0; y < img.height; y++) {
        raw.push_back(0);
        raw.insert(raw.end(), px + size_t(y) * img.width * 4, px + size_t(y + 1) * img.width * 4);
    }
    return raw;
}

// Writes the PNG at the start of stream, over the previous one.
bool write_png(std::FILE* stream, const Image& img) {
    std::rewind(stream);
    return png_write_image(stream, img) && std::fflush(stream) == 0;
}

size_t deflate_level1(const std::vector<uint8_t>& raw, std::vector<uint8_t>& out) {
    uLongf size = uLongf(out.size());
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), 1);
    return size_t(size);
}

void BM_DumpPngStored(benchmark::State& state) {
    const Image& img = dump_image();
    std::FILE* stream = std::tmpfile();
    for (auto _ : state) benchmark::DoNotOptimize(write_png(stream, img));
    std::fclose(stream);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.rgba.size() * 4));
}
BENCHMARK(BM_DumpPngStored)->Unit(benchmark::kMillisecond);

void BM_ZlibLevel1Scanlines(benchmark::State& state) {
    const std::vector<uint8_t> raw = scanlines(dump_image());
    std::vector<uint8_t> out(compressBound(uLong(raw.size())));
    for (auto _ : state) benchmark::DoNotOptimize(deflate_level1(raw, out));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}
BENCHMARK(BM_ZlibLevel1Scanlines)->Unit(benchmark::kMillisecond);

// Both in one run, alternating, so that the machine's state weighs on them alike.
void BM_DumpPngVsZlibLevel1(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const Image& img = dump_image();
    const std::vector<uint8_t> raw = scanlines(img);
    std::vector<uint8_t> out(compressBound(uLong(raw.size())));
    std::FILE* stream = std::tmpfile();
    double png_ns = 0, zlib_ns = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(write_png(stream, img));
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(deflate_level1(raw, out));
        const auto t2 = clock::now();
        png_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        zlib_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    std::fclose(stream);
    state.counters["png_ms"] = png_ns / double(state.iterations()) / 1e6;
    state.counters["zlib1_ms"] = zlib_ns / double(state.iterations()) / 1e6;
    state.counters["speedup"] = png_ns > 0 ? zlib_ns / png_ns : 0;
}
BENCHMARK(BM_DumpPngVsZlibLevel1)->Unit(benchmark::kMillisecond);

}  // namespace
