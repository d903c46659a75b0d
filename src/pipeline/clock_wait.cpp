/*
 * Arms a clock timer that cancels a child context and marks it as expired.
 */
#include "pipeline/clock_wait.hpp"

namespace orvanta::pipeline {

ClockTimeout::ClockTimeout(core::Clock& clock, const core::ContextPtr& parent, core::Duration d)
    : m_expired(std::make_shared<std::atomic<bool>>(false)) {
    auto [ctx, cancel] = core::withCancel(parent);
    m_ctx = std::move(ctx);
    m_cancel = std::move(cancel);
    // The callback holds the shared flag and the cancel function, not this, so it does not depend
    // on the object's lifetime.
    m_timer = clock.afterFunc(d, [expired = m_expired, cancel = m_cancel] {
        // Set before cancelling, so code woken by the cancellation already sees expired() as true.
        expired->store(true);
        cancel();
    });
}

ClockTimeout::~ClockTimeout() {
    m_timer->stop();
    m_cancel();
}

}  // namespace orvanta::pipeline
