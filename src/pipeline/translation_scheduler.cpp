/*
 * Hands out numbered translation flights and keeps track of which one is current. Both request
 * methods register a flight only when m_active is empty, RequestContext by cancelling what is
 * there, so at most one runs at a time. The holder of a flight reports its generation to
 * OnComplete, which moves it into a timed grace map that IsGenerationActive also consults. The
 * maps and the state are guarded by m_mu, and methods ending in Locked expect it to be held.
 * TranslationTrigger is separate and starts one task per commit.
 */
#include "pipeline/translation_scheduler.hpp"

#include <thread>
#include <vector>

namespace orvanta::pipeline {

TranslationScheduler::TranslationScheduler(StateCallback onStateChange, core::Clock& clock, ContextFactory makeContext)
    : m_clock(clock), m_makeContext(std::move(makeContext)), m_onStateChange(std::move(onStateChange)) {
    if (!m_makeContext) {
        m_makeContext = [](core::Duration timeout) { return core::withTimeout(core::background(), timeout); };
    }
}

TranslationFlight TranslationScheduler::registerFlightLocked(core::Duration timeout) {
    // fetch_add returns the old value, so generations start at 1 and the 0 of a default, refused
    // flight never names a real one.
    std::int64_t gen = m_generation.fetch_add(1) + 1;
    auto [ctx, cancel] = m_makeContext(timeout);
    auto now = m_clock.now();
    // The map keeps a copy of the cancel function, so the scheduler can still cancel after the
    // caller receives its own.
    m_active[gen] = translationFlight{cancel, now};
    m_inflightStarted = now;
    if (m_currentState != kTranslationRunning) announceLocked(kTranslationRunning);
    return TranslationFlight{std::move(ctx), gen, std::move(cancel), true};
}

void TranslationScheduler::announceLocked(TranslationState state) {
    m_currentState = state;
    // Runs with m_mu held, so the callback must not call the scheduler's locking methods:
    // std::mutex is not recursive. LastGeneration reads an atomic and takes no lock.
    if (m_onStateChange) m_onStateChange(state);
}

TranslationFlight TranslationScheduler::RequestContextIfIdle(core::Duration timeout) {
    std::lock_guard lock(m_mu);
    if (!m_active.empty()) return {};
    return registerFlightLocked(timeout);
}

TranslationFlight TranslationScheduler::RequestContext(core::Duration timeout) {
    std::lock_guard lock(m_mu);
    if (!m_active.empty()) {
        std::vector<core::CancelFunc> cancels;
        cancels.reserve(m_active.size());
        for (auto& [gen, flight] : m_active) cancels.push_back(std::move(flight.cancel));
        m_active.clear();
        // Dropping the grace entries makes late results of completed flights stale at once;
        // RequestContextIfIdle leaves them valid. No idle state is announced between the old
        // flight and the new.
        m_displayGrace.clear();
        m_inflightStarted = {};
        for (auto& cancel : cancels) {
            if (cancel) cancel();
        }
    }
    return registerFlightLocked(timeout);
}

void TranslationScheduler::pruneGraceLocked(std::chrono::steady_clock::time_point now) {
    for (auto it = m_displayGrace.begin(); it != m_displayGrace.end();) {
        // An entry exactly four seconds old stays, in step with the <= test in IsGenerationActive.
        if (now - it->second > kTranslationDisplayGrace)
            it = m_displayGrace.erase(it);
        else
            ++it;
    }
}

void TranslationScheduler::OnComplete(std::int64_t generation) {
    std::lock_guard lock(m_mu);
    auto it = m_active.find(generation);
    // A replaced flight ends here: if 4 superseded 3, OnComplete(3) gives it no grace and does not
    // announce idle while 4 runs.
    if (it == m_active.end()) return;
    m_active.erase(it);
    auto now = m_clock.now();
    m_displayGrace[generation] = now;
    pruneGraceLocked(now);
    if (m_active.empty()) {
        m_inflightStarted = {};
        if (m_currentState != kTranslationIdle) announceLocked(kTranslationIdle);
    }
}

bool TranslationScheduler::IsGenerationActive(std::int64_t generation) {
    if (generation <= 0) return false;
    std::lock_guard lock(m_mu);
    if (m_active.contains(generation)) return true;
    auto now = m_clock.now();
    pruneGraceLocked(now);
    auto it = m_displayGrace.find(generation);
    return it != m_displayGrace.end() && now - it->second <= kTranslationDisplayGrace;
}

int TranslationScheduler::ActiveGenerationCount() const {
    std::lock_guard lock(m_mu);
    return static_cast<int>(m_active.size());
}

std::pair<bool, core::Duration> TranslationScheduler::InflightInfo() const {
    std::lock_guard lock(m_mu);
    if (m_active.empty()) return {false, core::Duration::zero()};
    return {true, m_clock.now() - m_inflightStarted};
}

void TranslationScheduler::SetState(TranslationState state) {
    std::lock_guard lock(m_mu);
    if (state == m_currentState) return;
    announceLocked(state);
}

TranslationState TranslationScheduler::CurrentState() const {
    std::lock_guard lock(m_mu);
    return m_currentState;
}

TranslationTrigger::TranslationTrigger(Callback onTrigger, TaskStarter start)
    : m_onTrigger(std::move(onTrigger)), m_start(std::move(start)) {
    if (!m_start) {
        m_start = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
    }
}

void TranslationTrigger::OnASRCommit(int, bool) {
    std::lock_guard lock(m_mu);
    if (!m_onTrigger) return;
    // The task owns a copy of the callback and does not touch the trigger, so it may outlive it.
    // m_start itself runs under m_mu.
    m_start([cb = m_onTrigger] { cb(TriggerReason(kTriggerReasonPause)); });
}

}  // namespace orvanta::pipeline
