/*
 * Code under test posts closures from its own threads into a mutex-guarded queue, and they run
 * only when the test thread drains it, so the test decides when view updates happen. Polling comes
 * in two forms: one drains the queue between checks, the other only watches a condition. The view
 * stores what it is told under its own mutex, so a test can read it while other threads run.
 */
#pragma once
// Shared pieces of the account tests: a task sink drained by the test thread (standing in for the
// UI thread), polling with a deadline, and a recording account bar.
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/account/account_bar.hpp"
#include "core/ui_tasks.hpp"
#include "support/eventually.hpp"

namespace orvanta::testing {

class DrainSink final : public core::TaskSink {
public:
    // The task kind is ignored: each post is queued and runs in posting order.
    void post(std::string_view source, std::function<void()> fn, core::TaskKind = core::TaskKind::Essential) override {
        std::lock_guard lock(m_mu);
        m_tasks.emplace_back(std::string(source), std::move(fn));
        m_names.emplace_back(source);
    }
    // Runs every queued task (and those they post) on the calling thread.
    int drain() {
        int n = 0;
        for (;;) {
            std::pair<std::string, std::function<void()>> t;
            {
                // The lock covers only taking the task out. Held while the task ran, it would
                // deadlock on a task that posts again, since the mutex is not recursive.
                std::lock_guard lock(m_mu);
                if (m_tasks.empty()) return n;
                t = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            if (t.second) t.second();
            ++n;
        }
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(m_mu);
        return m_names;
    }
    bool posted(const std::string& name) const {
        std::lock_guard lock(m_mu);
        for (const auto& n : m_names)
            if (n == name) return true;
        return false;
    }

private:
    mutable std::mutex m_mu;
    std::deque<std::pair<std::string, std::function<void()>>> m_tasks;
    // Draining leaves this list alone, so a name still counts as posted after its task has run.
    std::vector<std::string> m_names;
};

// Drains the sink until pred holds or the deadline passes; returns pred().
inline bool pumpUntil(DrainSink& sink, const std::function<bool()>& pred,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Draining precedes the check, so even a zero deadline gets one full round. A task that
        // keeps reposting itself would hold drain() here, past the deadline.
        sink.drain();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

inline bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    return orvanta::testing::eventually(pred, deadline);
}

class RecordingBarView final : public console::AccountBarView {
public:
    void setUserText(std::string t) override { set(user, std::move(t)); }
    void setLevelText(std::string t) override { set(level, std::move(t)); }
    void setBalanceText(std::string t) override { set(balance, std::move(t)); }
    void setLoginStateText(std::string t) override {
        std::lock_guard lock(mu);
        // Copied first, because the next line moves t away.
        loginStates.push_back(t);
        loginState = std::move(t);
    }
    void setWarningText(std::string t) override { set(warning, std::move(t)); }
    void setWarningColor(core::Rgba c) override {
        std::lock_guard lock(mu);
        colors.push_back(c);
    }
    mutable std::mutex mu;
    std::string user, level, balance, loginState, warning;
    std::vector<std::string> loginStates;
    std::vector<core::Rgba> colors;

private:
    void set(std::string& field, std::string t) {
        std::lock_guard lock(mu);
        field = std::move(t);
    }
};

}  // namespace orvanta::testing
