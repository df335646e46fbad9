// Waiting on another thread in tests: polls a condition every millisecond for up to 5 s.
#pragma once
#include <chrono>
#include <thread>

template <typename F>
bool eventually(F f) {
    for (int i = 0; i < 5000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
