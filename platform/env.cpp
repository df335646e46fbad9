/*
 * Reads environment variables under one mutex and turns them into strings or on/off switches. A
 * switch keeps its first answer in an atomic, so later reads skip the lock until env_switch_forget
 * stores -1. A change made through env_live_set therefore reaches a cached switch only after that.
 */
#include "platform/env.h"

#include <cstdlib>
#include <mutex>

namespace {
std::mutex live_lock;
}  // namespace

// Apart from Exactly1, the rules look at the first character only: "01" is off under NonZero, and
// an empty value is on under DefaultOn.
bool env_truth(const char* value, EnvRule rule) {
    switch (rule) {
    case EnvRule::NonZero: return value && value[0] != '\0' && value[0] != '0';
    case EnvRule::DefaultOn: return !value || value[0] != '0';
    case EnvRule::FirstChar1: return value && value[0] == '1';
    case EnvRule::Exactly1: return value && value[0] == '1' && value[1] == '\0';
    }
    return false;
}

// Every read of the environment holds the lock that env_live_set's writes take, so a switch read
// for the first time on the render or present thread never races a settings change.
namespace {
// The value is copied before the lock is released, since a later setenv may invalidate getenv's
// pointer; the result points into out.
const char* locked_getenv(const char* name, std::string* out) {
    std::lock_guard<std::mutex> hold(live_lock);
    const char* v = std::getenv(name);
    if (v) *out = v;
    return v ? out->c_str() : nullptr;
}
}  // namespace

bool env_switch(EnvSwitch& sw) {
    int8_t s = sw.state.load(std::memory_order_relaxed);
    if (s >= 0) return s != 0;
    std::string value;
    bool on = env_truth(locked_getenv(sw.name, &value), sw.rule);
    sw.state.store(on ? 1 : 0, std::memory_order_relaxed);
    return on;
}

void env_switch_forget(EnvSwitch& sw) { sw.state.store(-1, std::memory_order_relaxed); }

std::string env_string(const char* name, const char* fallback) {
    std::string value;
    return locked_getenv(name, &value) ? value : std::string(fallback);
}

std::string env_live_get(const char* name) {
    std::lock_guard<std::mutex> hold(live_lock);
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool env_live_isset(const char* name) {
    std::lock_guard<std::mutex> hold(live_lock);
    return std::getenv(name) != nullptr;
}

void env_live_set(const char* name, const char* value) {
    std::lock_guard<std::mutex> hold(live_lock);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}
