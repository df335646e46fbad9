/*
 * Measures how long each frame takes from input sampling through pacing to the buffer swap.
 * Beginning a frame opens a new ring entry stamped with the input time, and later marks fill in
 * the newest entry, so a frame must begin before its marks count. The summary reduces a window of
 * frames to statistics, while the series lists the frames one by one. Timestamps are raw clock
 * ticks, converted to microseconds only for output, and a zero timestamp means the stage was not
 * reached.
 */
#include "runtime/trace/latency.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock.h"

namespace {

struct LatencyState {
    LatencyFrame ring[LATENCY_RING_SIZE];
    std::atomic<uint64_t> total{0};   // advanced by the emulation thread only
    char backend[16];
    int present_mode;
    uint64_t (*now)();
    uint64_t frequency;
} lat{{}, {0}, {}, 0, perf_counter, 0};

// The marks of the newest frame can be set from the presenting thread while the emulation
// thread reads or begins frames: each field is one relaxed atomic store.
void store(uint64_t& field, uint64_t v) { __atomic_store_n(&field, v, __ATOMIC_RELAXED); }
uint64_t load(const uint64_t& field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }

uint64_t ticks_per_second() {
    // An injected frequency wins over the platform's. The last fallback of 1,000,000 prevents a
    // division by zero and treats one tick as one microsecond.
    const uint64_t f = lat.frequency != 0 ? lat.frequency : perf_frequency();
    return f != 0 ? f : 1000000;
}

double to_us(uint64_t ticks) { return double(ticks) * 1000000.0 / double(ticks_per_second()); }

struct Metric {
    const char* name;
    std::vector<double> values;
};

void metric_json(std::string& out, Metric& m) {
    // Sorting in place makes the ends the minimum and maximum and lets percentiles be read by
    // index. With 4 values, p50 is index 2 and p95 is index 3 (3.8 truncated). The p95 index stays
    // below n, and an empty metric prints zeros.
    std::sort(m.values.begin(), m.values.end());
    const size_t n = m.values.size();
    double sum = 0;
    for (double v : m.values) sum += v;
    char text[256];
    std::snprintf(text, sizeof text,
                  "\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
                  m.name, n ? sum / double(n) : 0.0, n ? m.values.front() : 0.0, n ? m.values.back() : 0.0,
                  n ? m.values[n / 2] : 0.0, n ? m.values[size_t(0.95 * double(n))] : 0.0, int(n));
    out += text;
}

int finish(const std::string& text, char* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return 0;
    // Text that does not fit is cut at capacity - 1, so a small buffer receives incomplete JSON.
    // The returned length leaves out the terminator.
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return int(n);
}

}  // namespace

void latency_frame_begin() {
    const uint64_t seq = lat.total.load(std::memory_order_relaxed);
    LatencyFrame& f = lat.ring[seq & (LATENCY_RING_SIZE - 1)];
    // The slot still holds an older frame's marks. They are cleared before the release store of
    // total, so a thread that acquires the new total does not take them for this frame's.
    store(f.paced, 0);
    store(f.swap_begin, 0);
    store(f.swap_end, 0);
    store(f.seq, seq);
    store(f.input, lat.now());
    lat.total.store(seq + 1, std::memory_order_release);
}

void latency_input_update() {
    const uint64_t total = lat.total.load(std::memory_order_acquire);
    // Moves the newest frame's input time forward to now, so latency counts from the latest input
    // sample. Before the first frame there is nothing to update.
    if (total > 0) store(lat.ring[(total - 1) & (LATENCY_RING_SIZE - 1)].input, lat.now());
}

void latency_mark(int stage) {
    const uint64_t total = lat.total.load(std::memory_order_acquire);
    if (total == 0 || stage < 1 || stage > 3) return;
    LatencyFrame& f = lat.ring[(total - 1) & (LATENCY_RING_SIZE - 1)];
    // Stage 1 is paced, 2 is swap begin and 3 is swap end. A repeated mark overwrites the earlier
    // time.
    uint64_t& field = stage == 1 ? f.paced : stage == 2 ? f.swap_begin : f.swap_end;
    store(field, lat.now());
}

void latency_set_present_mode(int interval) { lat.present_mode = interval; }

void latency_set_backend_name(const char* name) {
    if (!name) return;
    std::snprintf(lat.backend, sizeof lat.backend, "%s", name);
}

int latency_summary_json(char* buffer, size_t capacity, int window) {
    const uint64_t w = window <= 0 ? 240 : uint64_t(window);
    const uint64_t total = lat.total.load(std::memory_order_acquire);
    Metric metrics[4] = {{"frame_period", {}}, {"input_to_swap", {}}, {"swap_block", {}}, {"input_to_paced", {}}};
    auto add = [](Metric& m, uint64_t from, uint64_t to) {
        // Spans with an unset end or running backwards are dropped instead of wrapping to a huge
        // unsigned value, so n can differ between metrics.
        if (from != 0 && to != 0 && to >= from && m.values.size() < LATENCY_RING_SIZE) m.values.push_back(to_us(to - from));
    };
    // With a total of 1000 and a window of 240, this covers frames 760 to 999.
    for (uint64_t seq = total > w ? total - w : 0; seq < total; ++seq) {
        const LatencyFrame& f = lat.ring[seq & (LATENCY_RING_SIZE - 1)];
        // A window larger than the ring reaches frames whose slots were reused; their seq no
        // longer matches.
        if (load(f.seq) != seq) continue;
        const uint64_t input = load(f.input);
        if (seq > 0) {
            const LatencyFrame& p = lat.ring[(seq - 1) & (LATENCY_RING_SIZE - 1)];
            // The period is the distance between two input times, so it needs the previous frame
            // still in the ring. That frame may lie just before the window.
            if (load(p.seq) == seq - 1) add(metrics[0], load(p.input), input);
        }
        add(metrics[1], input, load(f.swap_begin));
        add(metrics[2], load(f.swap_begin), load(f.swap_end));
        add(metrics[3], input, load(f.paced));
    }
    char head[128];
    std::snprintf(head, sizeof head, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", lat.backend,
                  lat.present_mode, static_cast<unsigned long long>(total));
    std::string out = head;
    for (int i = 0; i < 4; ++i) {
        if (i) out += ',';
        metric_json(out, metrics[i]);
    }
    out += '}';
    return finish(out, buffer, capacity);
}

int latency_series_json(char* buffer, size_t capacity, int count) {
    if (!buffer || capacity == 0) return 0;
    const uint64_t c = count <= 0 ? 120 : uint64_t(count);
    const uint64_t total = lat.total.load(std::memory_order_acquire);
    size_t used = 0;
    auto put = [&](const char* text) {
        const size_t n = std::strlen(text);
        // Adds a piece whole or not at all, and the strict comparison leaves room for the
        // terminator.
        if (used + n < capacity) {
            std::memcpy(buffer + used, text, n);
            used += n;
        }
    };
    put("[");
    bool first = true;
    uint64_t base = 0;
    for (uint64_t seq = total > c ? total - c : 0; seq < total; ++seq) {
        if (capacity - used < 128) break;
        const LatencyFrame& f = lat.ring[seq & (LATENCY_RING_SIZE - 1)];
        if (load(f.seq) != seq) continue;
        const uint64_t v[4] = {load(f.input), load(f.paced), load(f.swap_begin), load(f.swap_end)};
        // All times are relative to the input of the first frame listed, whose own input therefore
        // prints as 0.0.
        if (first) base = v[0];
        double us[4];
        // The signed cast keeps a time before the base negative. At 1,000,000 ticks per second,
        // base 1000 and paced 1500 print 500.0. An unset stage prints -1.0.
        for (int i = 0; i < 4; ++i) us[i] = v[i] == 0 ? -1.0 : (double(int64_t(v[i] - base)) * 1000000.0 / double(ticks_per_second()));
        char text[160];
        std::snprintf(text, sizeof text, "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                      first ? "" : ",", static_cast<unsigned long long>(seq), us[0], us[1], us[2], us[3]);
        put(text);
        first = false;
    }
    put("]");
    buffer[used] = '\0';
    return int(used);
}

void latency_set_clock(uint64_t (*now)(), uint64_t frequency) {
    lat.now = now ? now : perf_counter;
    // Zero makes the conversion ask the platform for its frequency again, matching the restored
    // default clock.
    lat.frequency = now ? frequency : 0;
}

void latency_reset() {
    // Clears frames only; the backend name, present mode and clock survive.
    std::memset(lat.ring, 0, sizeof lat.ring);
    lat.total.store(0);
}
