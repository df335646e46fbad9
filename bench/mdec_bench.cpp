// MDEC decoding throughput in macroblocks per second: a 320x240 movie frame (300 macroblocks)
// of typical density, a flat frame that takes the DC-only shortcut, and 24-bit output.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "runtime/devices/mdec.h"

namespace {

constexpr uint32_t DATA = 0x1F801820;
constexpr uint32_t MACROBLOCKS = 300;

// Tables are loaded once, before timing starts. Each table command must be followed by exactly its
// 32 parameter words, since commands and parameters share one port.
void load_tables() {
    mdec_reset();
    mdec_reg_write(DATA, 0x40000001);
    // Two 64-byte quantisation tables, luma then chroma, four equal bytes per word: 0x10 to 0x17,
    // then round again.
    for (int i = 0; i < 32; ++i) mdec_reg_write(DATA, 0x10101010u + 0x01010101u * uint32_t(i % 8));
    mdec_reg_write(DATA, 0x60000000);
    int16_t s[64];
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            // Row u = 0 is flat: 0.70711 * 32768 rounds to 23170 in all eight columns.
            const double c = (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * M_PI / 16);
            s[u * 8 + x] = int16_t(std::lround(std::fmin(c * 32768, 32767)));
        }
    for (int i = 0; i < 64; i += 2) mdec_reg_write(DATA, uint32_t(uint16_t(s[i])) | uint32_t(uint16_t(s[i + 1])) << 16);
}

// A frame's stream: per block a DC and `ac` run/level pairs, then the end code.
std::vector<uint32_t> frame(uint32_t ac) {
    std::mt19937 rng(42);
    std::vector<uint16_t> hw;
    for (uint32_t b = 0; b < MACROBLOCKS * 6; ++b) {
        // Quantiser scale 8 sits above the ten-bit DC value.
        hw.push_back(uint16_t(8u << 10 | (rng() % 512)));
        // Runs of 0 to 2 advance at most three coefficients a pair, so ten pairs end by index 30
        // of 63.
        for (uint32_t k = 0; k < ac; ++k) hw.push_back(uint16_t((rng() % 3) << 10 | (rng() % 64)));
        hw.push_back(0xFE00);
    }
    if (hw.size() & 1) hw.push_back(0xFE00);
    std::vector<uint32_t> w;
    for (size_t i = 0; i < hw.size(); i += 2) w.push_back(uint32_t(hw[i]) | uint32_t(hw[i + 1]) << 16);
    return w;
}

void decode_frames(benchmark::State& state, uint32_t ac, uint32_t depth) {
    load_tables();
    const std::vector<uint32_t> words = frame(ac);
    // 192 words hold a 16x16 macroblock at three bytes a pixel; 15-bit output needs only 128.
    std::vector<uint32_t> out(MACROBLOCKS * 192);
    for (auto _ : state) {
        // The low 16 bits carry the word count: ten pairs make 12 halfwords a block, 10800 words
        // in all, so depth 3 gives 0x38002A30.
        mdec_command_write(0x20000000u | depth << 27 | uint32_t(words.size()));
        mdec_dma_write_block(words.data(), uint32_t(words.size()));
        benchmark::DoNotOptimize(mdec_dma_read_block(out.data(), uint32_t(out.size())));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * MACROBLOCKS);
    state.SetLabel("items = macroblocks");
}

void BM_Mdec15bitTypical(benchmark::State& state) { decode_frames(state, 10, 3); }
void BM_Mdec15bitFlat(benchmark::State& state) { decode_frames(state, 0, 3); }
void BM_Mdec24bitTypical(benchmark::State& state) { decode_frames(state, 10, 2); }

}  // namespace

BENCHMARK(BM_Mdec15bitTypical);
BENCHMARK(BM_Mdec15bitFlat);
BENCHMARK(BM_Mdec24bitTypical);
