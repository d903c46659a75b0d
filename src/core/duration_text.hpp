#pragma once
// Durations as the log and the status texts write them.
#include <chrono>
#include <string>

namespace orvanta::core {

// The largest fitting units, fractions without trailing zeros: "800ns", "1.5µs", "250ms",
// "150.000001ms", "1.5s", "2m3s", "1h0m5s", "0s"; negative durations take a leading "-".
std::string durationText(std::chrono::nanoseconds d);

}  // namespace orvanta::core
