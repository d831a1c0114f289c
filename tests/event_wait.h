#pragma once

#include <chrono>
#include <functional>

// Runs the event loop until pred() holds or the deadline passes; returns pred(). The loop
// sleeps meanwhile, waking for its events and at least every kRunUntilTickMs to look at pred.
bool RunUntil(const std::function<bool()> &pred,
              std::chrono::milliseconds deadline = std::chrono::seconds(10));

inline constexpr int kRunUntilTickMs = 5;
