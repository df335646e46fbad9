// Ordering-table pre-scan throughput over a full-size synthetic frame: 8,190 packets, every
// other one an empty layer link and the rest a packet of world polygons (too large to be UI)
// or, in the frontmost 64 layers, HUD sprites and quads. Counters: "packets" a second for the scan, and for
// the header and packet checks the walker makes while it delivers the list; "off" is the cost
// of a walk start with the auto-UI handling off.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "runtime/core/memory_map.h"
#include "runtime/gpu/gpu_ot_prescan.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"

namespace {

constexpr uint32_t BASE = 0x100000;
constexpr uint32_t PACKETS = 8190;
constexpr uint32_t NODE = 0x50;   // bytes per node: the header and up to 19 words

uint32_t xy(int32_t x, int32_t y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); }

void build_list() {
    memory_map_reset();
    uint32_t rng = 12345;
    auto rnd = [&](uint32_t n) {
        rng = rng * 1664525u + 1013904223u;
        return int32_t((rng >> 8) % n);
    };
    for (uint32_t i = 0; i < PACKETS; i++) {
        const uint32_t node = BASE + NODE * i;
        const uint32_t next = i + 1 < PACKETS ? node + NODE : 0xFFFFFF;
        uint32_t w[16];
        uint32_t n = 0;
        if (i % 2 == 1 && i < PACKETS - 128) {
            // World geometry: polygons too large to be UI elements.
            const int32_t x = rnd(100), y = rnd(100);
            const uint32_t tri[] = {0x20404040, xy(x, y), xy(x + 200, y + 10), xy(x + 20, y + 120)};
            const uint32_t quad[] = {0x38101010, xy(x, y), 0x00202020, xy(x + 180, y), 0x00303030,
                                     xy(x, y + 90), 0x00404040, xy(x + 180, y + 90)};
            for (uint32_t v : tri) w[n++] = v;
            for (uint32_t v : quad) w[n++] = v;
        } else if (i % 2 == 1) {
            // The HUD in the frontmost layers.
            const int32_t x = rnd(300), y = rnd(220);
            const uint32_t sprite[] = {0x64808080, xy(x, y), 0x7FC01020, 0x00100010};
            const uint32_t quad[] = {0x28202020, xy(x, y), xy(x + 12, y), xy(x, y + 9), xy(x + 12, y + 9)};
            const uint32_t tex[] = {0x2C808080, xy(x, y), 0x7FC00000, xy(x + 8, y + 1), 0x00150808,
                                    xy(x + 1, y + 8), 0x00000808};
            for (uint32_t v : sprite) w[n++] = v;
            for (uint32_t v : quad) w[n++] = v;
            if (i % 4 == 1)
                for (uint32_t v : tex) w[n++] = v;
        }
        mem_write_le32(guest_ram + node, n << 24 | next);
        for (uint32_t k = 0; k < n; k++) mem_write_le32(guest_ram + node + 4 + 4 * k, w[k]);
    }
}

// Projection squash at 16:9 (3:4) on a 320 x 240 picture with the game world on screen.
void squash_on() {
    ws_reset();
    gpu.hres1 = 1;
    gpu.v_display_y1 = 16;
    gpu.v_display_y2 = 256;
    ws_set_display_aspect(16, 9, 0, 0, 1);
    ws_set_full_2d(true);
    ws_set_auto_ui_squash(true);
    gpu.draw_area_left = 0;
    gpu.draw_area_right = 319;
}

void BM_PrescanFullList(benchmark::State& state) {
    build_list();
    squash_on();
    for (auto _ : state) gpu_ot_prescan(0x80000000 | BASE);
    OtPrescanStats s;
    gpu_ot_prescan_stats(&s);
    state.counters["packets"] = benchmark::Counter(double(s.packets), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["kept"] = double(s.n);
}
BENCHMARK(BM_PrescanFullList)->Unit(benchmark::kMicrosecond);

void BM_PrescanChecksFullList(benchmark::State& state) {
    build_list();
    squash_on();
    gpu_ot_prescan(0x80000000 | BASE);
    for (auto _ : state) {
        for (uint32_t i = 0; i < PACKETS; i++) {
            const uint32_t node = BASE + NODE * i;
            const uint32_t header = mem_read_le32(guest_ram + node);
            gpu_ot_header_check(node, header);
            gpu_ot_packet_check(node, header >> 24);
        }
    }
    OtPrescanStats s;
    gpu_ot_prescan_stats(&s);
    if (s.rej_stale != 0) state.SkipWithError("the unchanged list went stale");
    state.counters["packets"] = benchmark::Counter(double(PACKETS), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PrescanChecksFullList)->Unit(benchmark::kMicrosecond);

void BM_PrescanOff(benchmark::State& state) {
    build_list();
    ws_reset();
    for (auto _ : state) gpu_ot_prescan(0x80000000 | BASE);
    state.counters["off"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PrescanOff);

}  // namespace
