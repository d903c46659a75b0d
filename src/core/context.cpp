/*
 * Ends a context once, whether by a cancel call, its deadline timer or its parent, then runs the
 * registered hooks and wakes the blocked waiters. makeChild links each new context: it takes the
 * earlier of two deadlines, registers a hook on the parent and starts a timer, and these routes
 * all meet in cancelWith. m_mu guards the reason, the hook map and the running-hook marks;
 * m_deadline is set before the context is handed out and is read without the lock.
 */
#include "core/context.hpp"

#include "core/clock.hpp"

namespace orvanta::core {

Context::~Context() {
    // The last reference may be dropped inside the parent's hook, which holds the child while it
    // cancels it; removeHook then runs on the hook's own thread and does not wait.
    if (m_parent && m_parentHook) m_parent->removeHook(m_parentHook);
}

bool Context::done() const {
    std::lock_guard lock(m_mu);
    return m_err.has_value();
}

std::optional<Error> Context::err() const {
    std::lock_guard lock(m_mu);
    return m_err;
}

std::optional<std::chrono::milliseconds> Context::remaining() const {
    if (!m_deadline) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so 1.9 ms left reads as 1 ms; a passed deadline gives 0.
    return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

void Context::wait() const {
    std::unique_lock lock(m_mu);
    m_cv.wait(lock, [&] { return m_err.has_value(); });
}

bool Context::waitFor(std::chrono::nanoseconds d) const {
    std::unique_lock lock(m_mu);
    return m_cv.wait_for(lock, d, [&] { return m_err.has_value(); });
}

std::uint64_t Context::onCancel(std::function<void()> fn) {
    {
        std::lock_guard lock(m_mu);
        // Test and insertion share one lock, so either cancelWith finds the hook in the map or the
        // reason is seen here and fn runs below.
        if (!m_err) {
            std::uint64_t id = m_nextHook++;
            m_hooks.emplace(id, std::move(fn));
            return id;
        }
    }
    fn();
    return 0;
}

void Context::removeHook(std::uint64_t id) {
    // onCancel returns 0 for a hook it ran at once; stored ids start at 1.
    if (id == 0) return;
    std::unique_lock lock(m_mu);
    m_hooks.erase(id);
    // A hook that removes itself (or whose owner it ends) does not wait for itself.
    m_hookEnded.wait(lock, [&] { return m_runningHook != id || m_hookThread == std::this_thread::get_id(); });
}

void Context::cancelWith(Error reason) {
    std::unique_ptr<Timer> timer;
    {
        std::lock_guard lock(m_mu);
        // The first reason stays: a deadline that passes after a cancel changes nothing.
        if (m_err) return;
        m_err = std::move(reason);
        timer = std::move(m_deadlineTimer);
    }
    if (timer) timer->stop();
    // Hooks (aborting transfers, closing sockets) run before waiters are woken, one at a time and
    // each taken out under the lock: a waiter that sees the end and removes its hook either takes
    // it out before its turn or waits until it has run, and only then lets go of what it refers to.
    // No hook is added once the context has ended (onCancel runs it at once).
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(m_mu);
            if (m_hooks.empty()) break;
            auto it = m_hooks.begin();
            m_runningHook = it->first;
            m_hookThread = std::this_thread::get_id();
            fn = std::move(it->second);
            m_hooks.erase(it);
        }
        fn();
        // Destroys the hook's captures before the running mark is cleared, so a removeHook waiting
        // on another thread returns only once they are gone.
        fn = nullptr;
        {
            std::lock_guard lock(m_mu);
            m_runningHook = 0;
            m_hookThread = {};
        }
        m_hookEnded.notify_all();
    }
    m_cv.notify_all();
}

ContextPtr Context::makeChild(const ContextPtr& parent, std::optional<SteadyTime> deadline) {
    ContextPtr ctx(new Context);
    if (parent) {
        auto inherited = parent->deadline();
        // A parent ending in 2 s caps a child that asked for 5 s at 2 s.
        if (inherited && (!deadline || *inherited < *deadline)) deadline = inherited;
        ctx->m_parent = parent;
    }
    ctx->m_deadline = deadline;
    if (parent) {
        // The child owns its parent through m_parent, so a strong pointer to the child in the
        // parent's hook would keep both alive.
        std::weak_ptr<Context> weak = ctx;
        ctx->m_parentHook = parent->onCancel([weak, parent = std::weak_ptr<Context>(parent)] {
            auto child = weak.lock();
            auto p = parent.lock();
            if (child && p) child->cancelWith(p->err().value_or(canceledError()));
        });
    }
    if (deadline) {
        auto left = *deadline - std::chrono::steady_clock::now();
        if (left <= Duration::zero()) {
            ctx->cancelWith(deadlineError());
        } else {
            std::weak_ptr<Context> weak = ctx;
            auto timer = systemClock().afterFunc(left, [weak] {
                if (auto c = weak.lock()) c->cancelWith(deadlineError());
            });
            std::lock_guard lock(ctx->m_mu);
            ctx->m_deadlineTimer = std::move(timer);
        }
    }
    return ctx;
}

ContextPtr background() {
    // Never deleted, so the root outlives static destruction.
    static ContextPtr* root = new ContextPtr(new Context);
    return *root;
}

std::pair<ContextPtr, CancelFunc> withCancel(const ContextPtr& parent) {
    ContextPtr ctx = Context::makeChild(parent, std::nullopt);
    std::weak_ptr<Context> weak = ctx;
    return {ctx, [weak] {
                if (auto c = weak.lock()) c->cancelWith(canceledError());
            }};
}

std::pair<ContextPtr, CancelFunc> withDeadline(const ContextPtr& parent, SteadyTime at) {
    ContextPtr ctx = Context::makeChild(parent, at);
    std::weak_ptr<Context> weak = ctx;
    return {ctx, [weak] {
                if (auto c = weak.lock()) c->cancelWith(canceledError());
            }};
}

std::pair<ContextPtr, CancelFunc> withTimeout(const ContextPtr& parent, std::chrono::nanoseconds d) {
    // A zero or negative d yields a context that has already ended with the deadline error.
    return withDeadline(parent, std::chrono::steady_clock::now() +
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
}

}  // namespace orvanta::core
