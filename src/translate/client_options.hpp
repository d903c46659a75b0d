#pragma once
// Seams of the translation clients for tests: the clock of back-off and pacing waits, and the
// idle limit of a streamed answer.
#include <chrono>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace orvanta::translate {

// The time limit of one request of a client when the settings give none.
inline constexpr std::int64_t kDefaultTimeoutMS = 30000;

struct ClientOptions {
    core::Clock* clock = nullptr;  // null: the system clock
    std::chrono::milliseconds idleLimit{0};  // 0 or less: 8 s
};

// Waits d on the clock unless ctx ends first (then its error). Every pause of the translation
// clients and of the pipeline's retries goes through it, so a manual clock drives them in tests.
core::Status waitOn(core::Clock& clock, const core::ContextPtr& ctx, core::Duration d);

}  // namespace orvanta::translate
