#pragma once

#include <chrono>
#include <functional>

// Runs the event loop until pred() holds or the deadline passes; returns pred().
bool RunUntil(const std::function<bool()> &pred,
              std::chrono::milliseconds deadline = std::chrono::seconds(10));
