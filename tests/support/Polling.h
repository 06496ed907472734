#pragma once

#include <chrono>
#include <thread>

// Checks `condition` every `step` until it holds; false when `timeout` passed first.
template <class Condition>
bool WaitUntil(std::chrono::milliseconds timeout, Condition condition,
               std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}
