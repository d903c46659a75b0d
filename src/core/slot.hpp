#pragma once
// A late-bound slot: a cell holding one function, made empty early; its users hold the slot and
// call whatever it holds at the time of the call.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace orvanta::core {

template <class F>
class Slot;

template <class R, class... Args>
class Slot<R(Args...)> {
public:
    void set(std::function<R(Args...)> fn) {
        std::lock_guard lock(m_mu);
        m_fn = std::make_shared<const std::function<R(Args...)>>(std::move(fn));
    }
    bool empty() const {
        std::lock_guard lock(m_mu);
        return !m_fn || !*m_fn;
    }
    // Calls the stored function; an empty slot returns a value-initialised R.
    R operator()(Args... args) const {
        std::shared_ptr<const std::function<R(Args...)>> fn;
        {
            std::lock_guard lock(m_mu);
            fn = m_fn;
        }
        if (!fn || !*fn) {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R{};
        }
        return (*fn)(std::forward<Args>(args)...);
    }

private:
    mutable std::mutex m_mu;
    std::shared_ptr<const std::function<R(Args...)>> m_fn;
};

}  // namespace orvanta::core
