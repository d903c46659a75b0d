/*
 * Blocks the calling thread until an injected clock reaches a time or a context ends; the other
 * waits build on waitUntil, where a timer and a cancel hook set flags in one shared state and wake
 * the waiter.
 */
#include "core/clock_waits.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace orvanta::core {

bool waitUntil(Clock& clock, const ContextPtr& ctx, std::chrono::steady_clock::time_point at) {
    if (ctx && ctx->done()) return false;
    struct Wake {
        std::mutex mu;
        std::condition_variable cv;
        bool fired = false;
        bool cancelled = false;
    };
    // Shared with both callbacks, since one may still be running after this function has returned.
    auto wake = std::make_shared<Wake>();
    auto signal = [wake](bool cancelled) {
        {
            std::lock_guard lock(wake->mu);
            (cancelled ? wake->cancelled : wake->fired) = true;
        }
        wake->cv.notify_all();
    };
    auto timer = clock.afterFunc(at - clock.now(), [signal] { signal(false); });
    std::uint64_t hook = ctx ? ctx->onCancel([signal] { signal(true); }) : 0;
    bool reached;
    {
        std::unique_lock lock(wake->mu);
        wake->cv.wait(lock, [&] { return wake->fired || wake->cancelled; });
        // If both flags are set, cancellation wins.
        reached = !wake->cancelled;
    }
    timer->stop();
    if (ctx) ctx->removeHook(hook);
    return reached;
}

bool waitFor(Clock& clock, const ContextPtr& ctx, Duration d) {
    if (ctx && ctx->done()) return false;
    if (d <= Duration::zero()) return true;
    return waitUntil(clock, ctx, clock.now() + d);
}

Status pauseFor(Clock& clock, const ContextPtr& ctx, Duration d) {
    if (waitFor(clock, ctx, d)) return {};
    return fail(ctx->err().value_or(canceledError()));
}

void runTicks(Clock& clock, const ContextPtr& ctx, Duration interval, const std::function<void()>& tick) {
    auto next = clock.now() + interval;
    while (waitUntil(clock, ctx, next)) {
        tick();
        auto now = clock.now();
        // With interval 10, a tick due at 10 that ends at 35 moves next to 40, dropping 20 and 30.
        // The interval must be positive, or this loop never ends.
        do {
            next += interval;
        } while (next <= now);
    }
}

}  // namespace orvanta::core
