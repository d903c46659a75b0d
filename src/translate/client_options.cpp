/*
 * Blocks the calling thread until a clock's timer fires or the context is cancelled, whichever
 * comes first.
 */
#include "translate/client_options.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace orvanta::translate {

core::Status waitOn(core::Clock& clock, const core::ContextPtr& ctx, core::Duration d) {
    if (auto err = ctx->err()) return core::fail(*err);
    if (d <= core::Duration::zero()) return {};
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool fired = false;
        bool cancelled = false;
    };
    // Shared with both callbacks, so the state outlives the waiter if one of them still runs after
    // the return.
    auto state = std::make_shared<State>();
    auto timer = clock.afterFunc(d, [state] {
        std::lock_guard lock(state->mu);
        state->fired = true;
        state->cv.notify_all();
    });
    auto hook = ctx->onCancel([state] {
        std::lock_guard lock(state->mu);
        state->cancelled = true;
        state->cv.notify_all();
    });
    bool fired = false;
    {
        std::unique_lock lock(state->mu);
        state->cv.wait(lock, [&] { return state->fired || state->cancelled; });
        fired = state->fired;
    }
    timer->stop();
    ctx->removeHook(hook);
    // A timer that has fired counts as a finished wait, even if the context ended in the meantime.
    if (auto err = ctx->err(); err && !fired) return core::fail(*err);
    return {};
}

}  // namespace orvanta::translate
