#pragma once
// Injected time: libraries whose behaviour depends on time-outs, grace periods or debounces take
// a Clock, so tests drive them with a manual clock instead of sleeping.
#include <chrono>
#include <functional>
#include <memory>

namespace orvanta::core {

using Duration = std::chrono::steady_clock::duration;

// A one-shot timer in the manner of an after-func: fn runs once, off the caller's thread, when the
// duration has passed, unless stopped first. Callbacks are meant to be short (signal, post, cancel);
// long work belongs in a task the callback starts.
class Timer {
public:
    virtual ~Timer() = default;
    // True when the call stopped a pending timer (false when it had fired or was stopped).
    virtual bool stop() = 0;
    // Re-arms the timer for d from now; true when it was still pending.
    virtual bool reset(Duration d) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    virtual std::unique_ptr<Timer> afterFunc(Duration d, std::function<void()> fn) = 0;
};

// The real clock. Its timers share one scheduler thread and fire in due order on a few firing
// threads made with it that live as long as the process; a callback that blocks for long has the
// firings behind it moved to another such thread, so it delays no other timer for more than a
// moment. After the first timer, firing makes no thread unless several callbacks block at once.
Clock& systemClock();

}  // namespace orvanta::core
