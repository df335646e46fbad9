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

// The cached answer of one switch; reads the variable on first use.
bool env_switch(EnvSwitch& sw);

// Forgets a cached answer so that the next env_switch reads the variable again (tests only).
void env_switch_forget(EnvSwitch& sw);

// The truth rules on their own, for values that do not come from the environment.
bool env_truth(const char* value, EnvRule rule);

// The raw value, or the fallback when unset. Not cached: for start-up reads only.
std::string env_string(const char* name, const char* fallback = "");

// Values that one thread changes while others read them (the image-fit values the display
// settings export while the presenter reads them): every set and get goes through one lock, so
// a reader never sees the environment block while it is being changed.
void env_set_locked(const char* name, const char* value);
std::string env_get_locked(const char* name, const char* fallback = "");
bool env_has_locked(const char* name);
