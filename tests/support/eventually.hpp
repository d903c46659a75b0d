#pragma once
// Polling with a deadline, for tests that wait on real threads, sockets, processes or windows.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace orvanta::testing {

// Asks pred until it holds or the limit passes; the answer after the limit counts.
template <class Pred>
bool eventually(Pred&& pred, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(poll);
    }
    return pred();
}

// When this test program started (as near as a test can tell: its static start-up).
inline const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();

// The time left before this program's own time-out (its ctest TIMEOUT, which orvanta_test passes
// as ORVANTA_TEST_TIMEOUT), less a tenth of it (at least 5 s) in which a failure is still
// reported; an hour for a program started by hand. A wait for a state that must come takes this
// as its limit: it has no budget of its own that a slow or loaded machine could run out of, and a
// state that never comes still fails with the test's own message rather than a kill.
inline std::chrono::milliseconds untilTestTimeout() {
    using namespace std::chrono;
    seconds timeout = hours(1);
    if (const char* v = std::getenv("ORVANTA_TEST_TIMEOUT"); v != nullptr && std::atoi(v) > 0) timeout = seconds(std::atoi(v));
    const seconds margin = std::max<seconds>(seconds(5), timeout / 10);
    const auto left = duration_cast<milliseconds>(kProgramStart + timeout - margin - steady_clock::now());
    return std::max(left, milliseconds(0));
}

// Waits for a state that must come, bounded only by the program's time-out.
template <class Pred>
bool waitForState(Pred&& pred, std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
    return eventually(pred, untilTestTimeout(), poll);
}

}  // namespace orvanta::testing
