#pragma once
// A time-out measured on an injected clock, so the per-attempt time-outs of the translations
// follow a manual clock in tests (waits on the clock are core/clock_waits.hpp).
#include <atomic>
#include <memory>

#include "core/clock.hpp"
#include "core/context.hpp"

namespace orvanta::pipeline {

// A child of a parent context that the clock cancels after a time-out. The translators see a
// cancelled context; expired() tells the caller that the time-out, not the parent, ended it.
class ClockTimeout {
public:
    ClockTimeout(core::Clock& clock, const core::ContextPtr& parent, core::Duration d);
    ~ClockTimeout();
    ClockTimeout(const ClockTimeout&) = delete;
    ClockTimeout& operator=(const ClockTimeout&) = delete;

    const core::ContextPtr& context() const { return m_ctx; }
    bool expired() const { return m_expired->load(); }

private:
    core::ContextPtr m_ctx;
    core::CancelFunc m_cancel;
    std::shared_ptr<std::atomic<bool>> m_expired;
    std::unique_ptr<core::Timer> m_timer;
};

}  // namespace orvanta::pipeline
