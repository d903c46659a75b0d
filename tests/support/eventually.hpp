#pragma once
// Polling with a deadline, for tests that wait on real threads, sockets, processes or windows.
#include <chrono>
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

}  // namespace orvanta::testing
