/*
 * Waits on a given clock until the time is up or the context is cancelled, and formats durations.
 */
#include "asr/runner_services.hpp"

#include <condition_variable>
#include <mutex>

#include "net/http_client.hpp"

namespace orvanta::asr {

bool sleepOnClock(const core::ContextPtr& ctx, core::Clock& clock, core::Duration d) {
    struct Wake {
        std::mutex mu;
        std::condition_variable cv;
        bool fired = false;
    };
    // Shared with both callbacks, so one still running after the return finds its state alive.
    auto wake = std::make_shared<Wake>();
    auto notify = [wake] {
        {
            std::lock_guard lock(wake->mu);
            wake->fired = true;
        }
        wake->cv.notify_all();
    };
    auto timer = clock.afterFunc(d, notify);
    std::uint64_t hook = ctx->onCancel(notify);
    {
        std::unique_lock lock(wake->mu);
        wake->cv.wait(lock, [&] { return wake->fired; });
    }
    ctx->removeHook(hook);
    timer->stop();
    // Asks the context, not which callback fired: a cancellation alongside the timer still gives
    // false.
    return !ctx->done();
}

std::string formatBackoff(std::chrono::milliseconds d) { return net::formatDuration(d); }

}  // namespace orvanta::asr
