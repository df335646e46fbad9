// Environment switches, read once and cached in a tri-state (unread, off, on).
// Safe to call from any thread: the cache is atomic, and getenv runs at most a few times
// per switch before the cached answer wins.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

enum class EnvRule : uint8_t {
    NonZero,    // on for a non-empty value that does not begin with '0'
    DefaultOn,  // on unless the value begins with '0' (unset is on)
    FirstChar1, // on only when the value begins with '1' ("10" is on)
    Exactly1,   // on only when the value is exactly "1" ("10" is off)
};

struct EnvSwitch {
    const char* name;
    EnvRule rule = EnvRule::NonZero;
    std::atomic<int8_t> state{-1};  // -1 unread, 0 off, 1 on
};

// Reads the variable and caches its answer (env_switch's first use).
bool env_switch_read(EnvSwitch& sw);

// The cached answer of one switch; reads the variable on first use. In line, as hot paths ask
// their switches at every call.
inline bool env_switch(EnvSwitch& sw) {
    const int8_t s = sw.state.load(std::memory_order_relaxed);
    return s >= 0 ? s != 0 : env_switch_read(sw);
}

// Forgets a cached answer so that the next env_switch reads the variable again (tests only).
void env_switch_forget(EnvSwitch& sw);

// The truth rules on their own, for values that do not come from the environment.
bool env_truth(const char* value, EnvRule rule);

// The raw value, or the fallback when unset. Not cached: for start-up reads only.
std::string env_string(const char* name, const char* fallback = "");

// Switches that settings code changes while the game runs (the display's fill and output aspect)
// are read at every use, never cached. Reads and writes of them go through these two calls,
// which hold one lock, so a read on the presenting thread never races a write by the settings.
std::string env_live_get(const char* name);                  // "" when unset
bool env_live_isset(const char* name);
void env_live_set(const char* name, const char* value);      // null value unsets
