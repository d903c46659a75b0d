#include "pipeline/clock_wait.hpp"

#include <condition_variable>
#include <mutex>

namespace orvanta::pipeline {

bool sleepOnClock(core::Clock& clock, const core::ContextPtr& ctx, core::Duration d) {
    struct Wake {
        std::mutex mu;
        std::condition_variable cv;
        bool fired = false;
        bool cancelled = false;
    };
    auto wake = std::make_shared<Wake>();
    auto timer = clock.afterFunc(d, [wake] {
        {
            std::lock_guard lock(wake->mu);
            wake->fired = true;
        }
        wake->cv.notify_all();
    });
    std::uint64_t hook = 0;
    if (ctx) {
        hook = ctx->onCancel([wake] {
            {
                std::lock_guard lock(wake->mu);
                wake->cancelled = true;
            }
            wake->cv.notify_all();
        });
    }
    bool slept;
    {
        std::unique_lock lock(wake->mu);
        wake->cv.wait(lock, [&] { return wake->fired || wake->cancelled; });
        slept = !wake->cancelled;
    }
    timer->stop();
    if (ctx) ctx->removeHook(hook);
    return slept;
}

ClockTimeout::ClockTimeout(core::Clock& clock, const core::ContextPtr& parent, core::Duration d)
    : m_expired(std::make_shared<std::atomic<bool>>(false)) {
    auto [ctx, cancel] = core::withCancel(parent);
    m_ctx = std::move(ctx);
    m_cancel = std::move(cancel);
    m_timer = clock.afterFunc(d, [expired = m_expired, cancel = m_cancel] {
        expired->store(true);
        cancel();
    });
}

ClockTimeout::~ClockTimeout() {
    m_timer->stop();
    m_cancel();
}

}  // namespace orvanta::pipeline
