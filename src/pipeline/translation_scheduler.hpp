#pragma once
// Paces translation requests: one flight at a time, rising generations, cancellation, and a
// short grace in which late results of a completed flight still count. Also the trigger that
// turns every committed source sentence into a dispatch.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "core/context.hpp"

namespace orvanta::pipeline {

using TranslationState = int;
inline constexpr TranslationState kTranslationIdle = 0;
inline constexpr TranslationState kTranslationRecognising = 1;
inline constexpr TranslationState kTranslationRunning = 3;

inline constexpr std::chrono::seconds kTranslationDisplayGrace{4};
inline constexpr std::chrono::seconds kTranslationRequestTimeout{12};
inline constexpr std::chrono::milliseconds kTranslationResetTimeout{1};

struct TranslationFlight {
    core::ContextPtr context;
    std::int64_t generation = 0;
    core::CancelFunc cancel;
    bool ok = false;
};

class TranslationScheduler {
public:
    using StateCallback = std::function<void(TranslationState)>;
    // Makes a flight's context from a fresh root; the default is a real deadline.
    using ContextFactory = std::function<std::pair<core::ContextPtr, core::CancelFunc>(core::Duration timeout)>;

    explicit TranslationScheduler(StateCallback onStateChange, core::Clock& clock = core::systemClock(),
                                  ContextFactory makeContext = {});
    TranslationScheduler(const TranslationScheduler&) = delete;
    TranslationScheduler& operator=(const TranslationScheduler&) = delete;

    TranslationFlight RequestContextIfIdle(core::Duration timeout);
    TranslationFlight RequestContext(core::Duration timeout);
    void OnComplete(std::int64_t generation);
    bool IsGenerationActive(std::int64_t generation);
    int ActiveGenerationCount() const;
    std::pair<bool, core::Duration> InflightInfo() const;
    void SetState(TranslationState state);
    TranslationState CurrentState() const;
    std::int64_t LastGeneration() const { return m_generation.load(); }

private:
    struct translationFlight {
        core::CancelFunc cancel;
        std::chrono::steady_clock::time_point startedAt;
    };

    TranslationFlight registerFlightLocked(core::Duration timeout);
    void pruneGraceLocked(std::chrono::steady_clock::time_point now);
    void announceLocked(TranslationState state);

    core::Clock& m_clock;
    ContextFactory m_makeContext;
    mutable std::mutex m_mu;
    std::atomic<std::int64_t> m_generation{0};
    std::chrono::steady_clock::time_point m_inflightStarted{};
    std::map<std::int64_t, translationFlight> m_active;
    std::map<std::int64_t, std::chrono::steady_clock::time_point> m_displayGrace;
    StateCallback m_onStateChange;
    TranslationState m_currentState = kTranslationIdle;
};

using TriggerReason = std::string;
inline constexpr std::string_view kTriggerReasonPause = "pause";

class TranslationTrigger {
public:
    using Callback = std::function<void(const TriggerReason&)>;
    // Starts the task that runs the callback; the default is a plain detached thread.
    using TaskStarter = std::function<void(std::function<void()>)>;

    explicit TranslationTrigger(Callback onTrigger, TaskStarter start = {});

    // Fires "pause" for every commit, whatever its length or end: the trigger holds no timer, so
    // there is nothing to restart when a request starts nor to stop on a reset.
    void OnASRCommit(int committedRunes, bool sentenceEnd);

private:
    std::mutex m_mu;
    Callback m_onTrigger;
    TaskStarter m_start;
};

}  // namespace orvanta::pipeline
