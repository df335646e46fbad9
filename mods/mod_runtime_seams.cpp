// NOT YET BUILT: the mod runtime's guarded guest services. Until they land the event counters
// only count, and guest bytes are plain bus reads (there is no rollback-safe view).
#include "mods/mod_runtime_seams.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/host_frame.h"

namespace {

constexpr size_t kMaxCounters = 128;

struct Counter {
    std::string name;
    uint64_t value;
    uint64_t last_frame;   // host frame of the last count
};

struct SessionSeams {
    std::vector<Counter> counters;
    uint64_t overflow = 0;
} seams;

}  // namespace

void mod_event_counter_add(const char* name, uint64_t n) {
    const char* key = name ? name : "";
    for (Counter& c : seams.counters)
        if (c.name == key) {
            c.value += n;
            c.last_frame = cur_frame;
            return;
        }
    if (seams.counters.size() >= kMaxCounters) {
        seams.overflow += n;
        return;
    }
    try {
        seams.counters.push_back({key, n, cur_frame});
    } catch (...) {
        seams.overflow += n;
    }
}

uint64_t mod_event_counter(const char* name) {
    const char* key = name ? name : "";
    for (const Counter& c : seams.counters)
        if (c.name == key) return c.value;
    return seams.counters.size() >= kMaxCounters ? seams.overflow : 0;
}

int32_t mod_counters_copy(const char** names, uint64_t* counts, uint64_t* frames, int32_t max, uint64_t* overflow) {
    if (overflow) *overflow = seams.overflow;
    const size_t n = max > 0 ? std::min(size_t(max), seams.counters.size()) : 0;
    for (size_t i = 0; i < n; ++i) {
        if (names) names[i] = seams.counters[i].name.c_str();
        if (counts) counts[i] = seams.counters[i].value;
        if (frames) frames[i] = seams.counters[i].last_frame;
    }
    return int32_t(seams.counters.size());
}

uint8_t mod_guest_read8(uint32_t address) { return bus_read8(address); }

void mod_runtime_seams_reset() { seams = SessionSeams{}; }
