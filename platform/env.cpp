#include "platform/env.h"

#include <cstdlib>
#include <mutex>

namespace {
std::mutex env_lock;
}

bool env_truth(const char* value, EnvRule rule) {
    switch (rule) {
    case EnvRule::NonZero: return value && value[0] != '\0' && value[0] != '0';
    case EnvRule::DefaultOn: return !value || value[0] != '0';
    case EnvRule::FirstChar1: return value && value[0] == '1';
    case EnvRule::Exactly1: return value && value[0] == '1' && value[1] == '\0';
    }
    return false;
}

bool env_switch(EnvSwitch& sw) {
    int8_t s = sw.state.load(std::memory_order_relaxed);
    if (s >= 0) return s != 0;
    bool on = env_truth(std::getenv(sw.name), sw.rule);
    sw.state.store(on ? 1 : 0, std::memory_order_relaxed);
    return on;
}

void env_switch_forget(EnvSwitch& sw) { sw.state.store(-1, std::memory_order_relaxed); }

std::string env_string(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string(fallback);
}

void env_set_locked(const char* name, const char* value) {
    std::lock_guard<std::mutex> hold(env_lock);
    ::setenv(name, value ? value : "", 1);
}

std::string env_get_locked(const char* name, const char* fallback) {
    std::lock_guard<std::mutex> hold(env_lock);
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string(fallback);
}

bool env_has_locked(const char* name) {
    std::lock_guard<std::mutex> hold(env_lock);
    return std::getenv(name) != nullptr;
}
