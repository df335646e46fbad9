// A millisecond clock for the menu and capture loops: the loop's wait advances it and runs the
// actions scheduled for the times it passes (once each).
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

inline uint32_t fake_ms = 1000;
inline std::vector<std::pair<uint32_t, void (*)()>> at_times;
inline uint32_t fake_now() { return fake_ms; }
inline void fake_sleep(uint32_t ms) {
    fake_ms += ms;
    for (auto& [when, action] : at_times)
        if (action && fake_ms >= when) {
            auto run = action;
            action = nullptr;
            run();
        }
}
