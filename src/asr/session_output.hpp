#pragma once
// The two outputs of one engine session: results (the producer waits for room) and errors (offered
// without waiting, dropped when full). The consumer takes results before errors, so nothing the
// session delivered before its error or its end is passed over.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace orvanta::asr {

template <class T>
class SessionOutput {
public:
    SessionOutput(std::size_t resultCapacity, std::size_t errorCapacity)
        : m_resultCap(resultCapacity ? resultCapacity : 1), m_errorCap(errorCapacity ? errorCapacity : 1) {}

    enum class Kind { Result, Error, Closed, Canceled };
    struct Event {
        Kind kind = Kind::Closed;
        std::optional<T> result;
        std::optional<core::Error> error;
    };

    // Waits for room; false when the context ended first or the output is closed.
    bool putResult(T value, const core::ContextPtr& ctx) {
        std::uint64_t hook = ctx ? ctx->onCancel([this] { wake(); }) : 0;
        bool ok = false;
        {
            std::unique_lock lock(m_mu);
            m_cv.wait(lock, [&] { return m_closed || m_results.size() < m_resultCap || (ctx && ctx->done()); });
            if (!m_closed && !(ctx && ctx->done())) {
                m_results.push_back(std::move(value));
                ok = true;
            }
        }
        if (ctx) ctx->removeHook(hook);
        m_cv.notify_all();
        return ok;
    }

    bool tryPutResult(T value) {
        {
            std::lock_guard lock(m_mu);
            if (m_closed || m_results.size() >= m_resultCap) return false;
            m_results.push_back(std::move(value));
        }
        m_cv.notify_all();
        return true;
    }

    bool offerError(core::Error err) {
        {
            std::lock_guard lock(m_mu);
            if (m_closed || m_errors.size() >= m_errorCap) return false;
            m_errors.push_back(std::move(err));
        }
        m_cv.notify_all();
        return true;
    }

    void close() {
        {
            std::lock_guard lock(m_mu);
            m_closed = true;
        }
        m_cv.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(m_mu);
        return m_closed;
    }

    // The next result, else the next error, else Closed once closed and empty; Canceled when the
    // context ends first.
    Event next(const core::ContextPtr& ctx) {
        std::uint64_t hook = ctx ? ctx->onCancel([this] { wake(); }) : 0;
        Event ev;
        {
            std::unique_lock lock(m_mu);
            m_cv.wait(lock, [&] {
                return !m_results.empty() || !m_errors.empty() || m_closed || (ctx && ctx->done());
            });
            if (ctx && ctx->done()) {
                ev.kind = Kind::Canceled;
            } else if (!m_results.empty()) {
                ev.kind = Kind::Result;
                ev.result = std::move(m_results.front());
                m_results.pop_front();
            } else if (!m_errors.empty()) {
                ev.kind = Kind::Error;
                ev.error = std::move(m_errors.front());
                m_errors.pop_front();
            } else {
                ev.kind = Kind::Closed;
            }
        }
        if (ctx) ctx->removeHook(hook);
        m_cv.notify_all();
        return ev;
    }

    // Results still queued, oldest first.
    std::vector<T> drainResults() {
        std::vector<T> out;
        {
            std::lock_guard lock(m_mu);
            for (auto& r : m_results) out.push_back(std::move(r));
            m_results.clear();
        }
        m_cv.notify_all();
        return out;
    }

    std::size_t resultCount() const {
        std::lock_guard lock(m_mu);
        return m_results.size();
    }

private:
    void wake() {
        std::lock_guard lock(m_mu);
        m_cv.notify_all();
    }

    mutable std::mutex m_mu;
    std::condition_variable m_cv;
    std::deque<T> m_results;
    std::deque<core::Error> m_errors;
    std::size_t m_resultCap;
    std::size_t m_errorCap;
    bool m_closed = false;
};

}  // namespace orvanta::asr
