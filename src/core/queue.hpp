#pragma once
// Bounded queues and subscriptions. Producers never wait: a put either succeeds at once or the
// caller chooses what to lose. A closed queue refuses puts and wakes every waiting taker.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/context.hpp"

namespace orvanta::core {

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : m_capacity(capacity ? capacity : 1) {}

    std::size_t capacity() const { return m_capacity; }
    std::size_t size() const {
        std::lock_guard lock(m_mu);
        return m_items.size();
    }
    bool closed() const {
        std::lock_guard lock(m_mu);
        return m_closed;
    }

    // Puts without waiting; false when full or closed.
    bool tryPut(T value) {
        {
            std::lock_guard lock(m_mu);
            if (m_closed || m_items.size() >= m_capacity) return false;
            m_items.push_back(std::move(value));
            m_urgentQueued = true;
        }
        m_cv.notify_one();
        return true;
    }

    // Puts without waiting; a full queue loses its oldest entry first. Returns the number of
    // entries lost (0 or 1); a closed queue takes nothing and reports 0.
    std::size_t putDropOldest(T value) { return put(std::move(value), true); }

    // Like putDropOldest, but a taker holding out for urgent entries (drainHeldFor) is not woken
    // before its hold is over: the entry waits for the first put after the hold. A taker waiting
    // for any entry is woken.
    std::size_t putDropOldestQuietly(T value) { return put(std::move(value), false); }

    std::optional<T> tryTake() {
        std::lock_guard lock(m_mu);
        if (m_items.empty()) return std::nullopt;
        T v = std::move(m_items.front());
        m_items.pop_front();
        return v;
    }

    // Waits for an entry; nullopt once the queue is closed and drained, or ctx ends.
    std::optional<T> take(const ContextPtr& ctx = nullptr) {
        std::uint64_t hook = 0;
        if (ctx) hook = ctx->onCancel([this] {
            std::lock_guard lock(m_mu);
            m_cv.notify_all();
        });
        std::unique_lock lock(m_mu);
        m_cv.wait(lock, [&] { return !m_items.empty() || m_closed || (ctx && ctx->done()); });
        std::optional<T> out;
        if (!m_items.empty() && !(ctx && ctx->done())) {
            out = std::move(m_items.front());
            m_items.pop_front();
        }
        lock.unlock();
        if (ctx) ctx->removeHook(hook);
        return out;
    }

    // Waits at most d for an entry.
    std::optional<T> takeFor(std::chrono::nanoseconds d) {
        std::unique_lock lock(m_mu);
        m_cv.wait_for(lock, d, [&] { return !m_items.empty() || m_closed; });
        if (m_items.empty()) return std::nullopt;
        T v = std::move(m_items.front());
        m_items.pop_front();
        return v;
    }

    // Waits for entries and returns every one queued, oldest first; empty once the queue is
    // closed and drained. For `hold` from the call only an urgent put or a close ends the wait.
    // Entries put quietly meanwhile stay queued and come with the first entry put after the hold;
    // no timer wakes the taker when the hold runs out, so a taker that has no use for what came
    // during its hold sleeps until something comes after it.
    std::vector<T> drainHeldFor(std::chrono::nanoseconds hold) {
        std::unique_lock lock(m_mu);
        if (hold.count() > 0) {
            m_heldUntil = std::chrono::steady_clock::now() + hold;
            m_holding = true;
            m_lateQueued = false;
            m_cv.wait(lock, [&] { return m_urgentQueued || m_lateQueued || m_closed; });
            m_holding = false;
        }
        m_cv.wait(lock, [&] { return !m_items.empty() || m_closed; });
        std::vector<T> out(std::make_move_iterator(m_items.begin()), std::make_move_iterator(m_items.end()));
        m_items.clear();
        m_urgentQueued = false;
        return out;
    }

    // Everything queued now, oldest first.
    std::vector<T> drain() {
        std::lock_guard lock(m_mu);
        std::vector<T> out(std::make_move_iterator(m_items.begin()), std::make_move_iterator(m_items.end()));
        m_items.clear();
        m_urgentQueued = false;
        return out;
    }

    void close() {
        {
            std::lock_guard lock(m_mu);
            m_closed = true;
        }
        m_cv.notify_all();
    }

private:
    std::size_t put(T value, bool urgent) {
        std::size_t dropped = 0;
        bool wake = true;
        {
            std::lock_guard lock(m_mu);
            if (m_closed) return 0;
            if (m_items.size() >= m_capacity) {
                m_items.pop_front();
                dropped = 1;
            }
            m_items.push_back(std::move(value));
            m_urgentQueued = m_urgentQueued || urgent;
            wake = urgent || !m_holding;
            if (!wake && std::chrono::steady_clock::now() >= m_heldUntil) wake = m_lateQueued = true;
        }
        if (wake) m_cv.notify_one();
        return dropped;
    }

    mutable std::mutex m_mu;
    std::condition_variable m_cv;
    std::deque<T> m_items;
    std::size_t m_capacity;
    bool m_closed = false;
    // A taker in drainHeldFor's hold until m_heldUntil, whether an urgent entry came since the
    // last drain, and whether an entry came after the hold.
    bool m_holding = false;
    std::chrono::steady_clock::time_point m_heldUntil{};
    bool m_urgentQueued = false;
    bool m_lateQueued = false;
};

// A subscriber's end: its queue and the cancel that removes and closes it (once).
template <class T>
struct Subscription {
    std::shared_ptr<BoundedQueue<T>> queue;
    std::function<void()> cancel;
};

// Fan-out to subscribers. A broadcast never waits: a full queue loses its oldest entry and the new
// one is put once more. After its cancel no broadcast puts into a queue.
template <class T>
class Broadcaster {
public:
    // The optional initial value is put while the subscriber table is locked, so no newer
    // broadcast can overtake it.
    Subscription<T> subscribe(std::size_t capacity, std::optional<T> initial = std::nullopt) {
        auto q = std::make_shared<BoundedQueue<T>>(capacity);
        std::uint64_t id;
        {
            std::lock_guard lock(m_mu);
            id = m_nextId++;
            if (initial) q->putDropOldest(std::move(*initial));
            m_subs.emplace_back(id, q);
        }
        auto weakSelf = m_alive;
        return {q, [this, id, q, weakSelf = std::weak_ptr<int>(weakSelf)] {
                    if (!weakSelf.lock()) {
                        q->close();
                        return;
                    }
                    unsubscribe(id, q);
                }};
    }

    void broadcast(const T& value) {
        std::lock_guard lock(m_mu);
        for (auto& [id, q] : m_subs) q->putDropOldest(value);
    }
    // A broadcast that wakes no subscriber holding out for urgent entries (putDropOldestQuietly).
    void broadcastQuietly(const T& value) {
        std::lock_guard lock(m_mu);
        for (auto& [id, q] : m_subs) q->putDropOldestQuietly(value);
    }

    std::size_t subscriberCount() const {
        std::lock_guard lock(m_mu);
        return m_subs.size();
    }

private:
    void unsubscribe(std::uint64_t id, const std::shared_ptr<BoundedQueue<T>>& q) {
        std::lock_guard lock(m_mu);
        for (auto it = m_subs.begin(); it != m_subs.end(); ++it) {
            if (it->first == id) {
                m_subs.erase(it);
                break;
            }
        }
        q->close();
    }

    mutable std::mutex m_mu;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<BoundedQueue<T>>>> m_subs;
    std::uint64_t m_nextId = 1;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace orvanta::core
