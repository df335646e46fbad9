/*
 * Counts named events in a fixed table filled from the front and searched linearly, without
 * allocating. Adding, looking up and copying share that table, and a record keeps its slot until a
 * reset.
 */
#include "mods/mod_event_counters.h"

#include <cstring>

#include "mods/mod_plugins.h"

namespace {

constexpr int32_t kMaxCounters = 128;

struct ModEventCounter {
    const char* name;   // caller-owned, lives for the process
    uint64_t count;
    uint64_t last_frame;   // mod_frame_count at the latest addition
};

struct EventCounters {
    ModEventCounter records[kMaxCounters];
    int32_t in_use;
    uint64_t overflow;
} counters{};

ModEventCounter* find(const char* name) {
    for (int32_t i = 0; i < counters.in_use; ++i) {
        ModEventCounter& c = counters.records[i];
        // The pointer test settles repeated use of one literal cheaply; strcmp catches equal text
        // stored at another address.
        if (c.name == name || std::strcmp(c.name, name) == 0) return &c;
    }
    return nullptr;
}

}  // namespace

void mod_event_counter_add(const char* name, uint32_t n) {
    if (name == nullptr || name[0] == '\0') return;
    if (ModEventCounter* c = find(name)) {
        c->count += n;
        c->last_frame = mod_frame_count;
        return;
    }
    if (counters.in_use >= kMaxCounters) {
        counters.overflow += n;
        return;
    }
    counters.records[counters.in_use++] = ModEventCounter{name, n, mod_frame_count};
}

uint64_t mod_event_counter(const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    if (const ModEventCounter* c = find(name)) return c->count;
    // In a full table the overflow count covers all names without a record, so it is only an upper
    // bound for this one.
    return counters.in_use >= kMaxCounters ? counters.overflow : 0;
}

int32_t mod_counters_copy(const char** names, uint64_t* counts, uint64_t* frames, int32_t max, uint64_t* overflow) {
    if (overflow) *overflow = counters.overflow;
    // With 3 records in use, max 5 copies 3 and max -1 copies none; the return value is 3 both
    // times.
    const int32_t n = max < counters.in_use ? (max > 0 ? max : 0) : counters.in_use;
    for (int32_t i = 0; i < n; ++i) {
        if (names) names[i] = counters.records[i].name;
        if (counts) counts[i] = counters.records[i].count;
        if (frames) frames[i] = counters.records[i].last_frame;
    }
    return counters.in_use;
}

void mod_event_counters_reset() { counters = EventCounters{}; }
