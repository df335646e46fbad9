// SPU mixing speed: sample frames made per second of host time with all 24 voices playing
// through the reverb, and with the SPU enabled but silent (the no-voice path). Argument "order":
// 0 runs the voices frame by frame (the reference order), 1 one voice at a time over a batch.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/core/scheduler.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_mix.h"

namespace {

void write(uint32_t offset, uint16_t v) { spu_reg_write(0x1F801C00 + offset, v); }

void setup(bool voices) {
    scheduler_reset();
    spu_set_batch_callback(nullptr);
    spu_reset();
    psx_cycle_count = 0;
    // Eight looping ADPCM blocks of varied filters and data.
    std::vector<uint8_t> sample(8 * 16);
    for (int b = 0; b < 8; ++b) {
        sample[b * 16] = uint8_t((b % 5) << 4 | (b + 2));
        sample[b * 16 + 1] = b == 0 ? 4 : (b == 7 ? 3 : 0);
        for (int i = 2; i < 16; ++i) sample[b * 16 + i] = uint8_t(b * 37 + i * 91);
    }
    write(0x1A6, 0x1000 / 8);
    for (size_t i = 0; i < sample.size(); i += 2) write(0x1A8, uint16_t(sample[i] | sample[i + 1] << 8));
    const uint16_t reverb[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00,
                                 0x5280, 0x4EC0, 0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616,
                                 0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305, 0x0462, 0x02B7,
                                 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x7000, 0x7000};
    for (int i = 0; i < 32; ++i) write(0x1C0 + 2 * i, reverb[i]);
    write(0x184, 0x2000);
    write(0x186, 0x2000);
    write(0x1A2, 0x7000);
    write(0x180, 0x3FFF);
    write(0x182, 0x3FFF);
    write(0x1AA, 0x8000 | 0x80 | 0x05);
    if (!voices) return;
    for (uint32_t v = 0; v < 24; ++v) {
        write(v * 16 + 0, uint16_t(0x0800 + v * 0x80));
        write(v * 16 + 2, v & 1 ? uint16_t(0x8000 | 0x4000 | 0x2000 | 0x7F) : uint16_t(0x0900));
        write(v * 16 + 4, uint16_t(0x0400 + v * 0x1D3));
        write(v * 16 + 6, 0x1000 / 8);
        write(v * 16 + 8, 0x0A0F);
        write(v * 16 + 10, 0x0200 | 0x7F << 6);   // sustain that never steps: voices play on
    }
    write(0x198, 0xFFFF);
    write(0x19A, 0x00FF);
    write(0x188, 0xFFFF);
    write(0x18A, 0x00FF);
}

void run_frames(benchmark::State& state, bool voices) {
    setup(voices);
    spu_mix_set_voice_order(state.range(0) != 0);
    constexpr uint32_t FRAMES = 2048;
    for (auto _ : state) {
        psx_cycle_count += uint64_t(FRAMES) * SPU_CYCLES_PER_SAMPLE;
        benchmark::DoNotOptimize(spu_run_to_now());
        spu_output_reset();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
    state.counters["realtime_x"] =
        benchmark::Counter(double(state.iterations()) * FRAMES / 44100.0, benchmark::Counter::kIsRate);
    spu_mix_set_voice_order(true);
}

void BM_Spu24VoicesReverb(benchmark::State& state) { run_frames(state, true); }
void BM_SpuEnabledNoVoices(benchmark::State& state) { run_frames(state, false); }

}  // namespace

BENCHMARK(BM_Spu24VoicesReverb)->ArgName("order")->Arg(0)->Arg(1);
BENCHMARK(BM_SpuEnabledNoVoices)->ArgName("order")->Arg(1);
