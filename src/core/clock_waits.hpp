#pragma once
// Waits measured on an injected clock that end early when a context ends, so tests step them
// with a manual clock instead of sleeping.
#include <chrono>
#include <functional>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace orvanta::core {

// Waits until clock.now() reaches at. False when ctx (null: none) ended before or meanwhile.
bool waitUntil(Clock& clock, const ContextPtr& ctx, std::chrono::steady_clock::time_point at);
// Waits d on the clock (no wait for d <= 0). False when ctx ended before or meanwhile.
bool waitFor(Clock& clock, const ContextPtr& ctx, Duration d);
// waitFor as a status: the context's error when it ended first (the pauses of retries and pacing).
Status pauseFor(Clock& clock, const ContextPtr& ctx, Duration d);

// Calls tick at start + k * interval (k = 1, 2, ...) until ctx ends. Like a ticker, the ticks
// missed while a slow tick ran are dropped rather than run back to back.
void runTicks(Clock& clock, const ContextPtr& ctx, Duration interval, const std::function<void()>& tick);

}  // namespace orvanta::core
