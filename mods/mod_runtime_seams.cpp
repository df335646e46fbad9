// NOT YET BUILT: the mod runtime has no session. Until it lands there is no mod plan and no
// disc unless the setters name them, the event counters only count, and guest bytes are plain
// bus reads (there is no rollback-safe view).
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
    std::string plan_name;
    std::string disc_path;
    std::vector<Counter> counters;
    uint64_t overflow = 0;
} seams;

}  // namespace

std::string mod_plan_name() { return seams.plan_name; }
std::string mod_session_disc_path() { return seams.disc_path; }
void mod_plan_set_name(const std::string& name) { seams.plan_name = name; }
void mod_session_set_disc_path(const std::string& path) { seams.disc_path = path; }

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
