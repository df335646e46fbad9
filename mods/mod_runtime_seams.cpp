// NOT YET BUILT: the mod runtime's guarded guest services. Until they land the event counters
// only count, and guest bytes are plain bus reads (there is no rollback-safe view).
#include "mods/mod_runtime_seams.h"

#include <cstring>
#include <vector>

#include "runtime/core/bus.h"

namespace {

constexpr size_t kMaxCounters = 128;

struct Counter {
    std::string name;
    uint64_t value;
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
            return;
        }
    if (seams.counters.size() >= kMaxCounters) {
        seams.overflow += n;
        return;
    }
    try {
        seams.counters.push_back({key, n});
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

uint8_t mod_guest_read8(uint32_t address) { return bus_read8(address); }

void mod_runtime_seams_reset() { seams = SessionSeams{}; }
