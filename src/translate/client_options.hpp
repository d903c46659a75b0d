#pragma once
// Seams of the translation clients for tests: the clock of back-off and pacing waits, and the
// idle limit of a streamed answer.
#include <chrono>

#include "core/clock.hpp"

namespace orvanta::translate {

// The time limit of one request of a client when the settings give none.
inline constexpr std::int64_t kDefaultTimeoutMS = 30000;

struct ClientOptions {
    core::Clock* clock = nullptr;  // null: the system clock
    std::chrono::milliseconds idleLimit{0};  // 0 or less: 8 s
};

}  // namespace orvanta::translate
