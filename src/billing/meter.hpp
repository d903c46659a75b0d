#pragma once
// The usage meter of one login: reports billable activity as "start", "continue" and "end"
// events, checks the session when idle, and turns the server's answers into callbacks.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "billing/client.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"

namespace orvanta::billing {

struct MeterState {
    bool recognitionRunning = false;
    bool translationEnabled = false;
    int languageCount = 0;
};

inline constexpr std::chrono::seconds kMeterInterval{60};

class Meter : public std::enable_shared_from_this<Meter> {
public:
    using StateFunc = std::function<MeterState()>;

    // Callbacks, set by the caller before Run and before the first Notify call. They run on the
    // thread that made the server call, never under the meter's lock, and never once the meter
    // is retired (its Run context was cancelled, or Retire was called): an answer that arrives
    // after that belongs to a login that is over.
    std::function<void(std::int64_t balance)> OnBalanceUpdate;
    std::function<void(const std::string& tier, int maxTargetLanguages)> OnProfileUpdate;
    std::function<void()> OnInsufficientBalance;
    std::function<void()> OnSessionRevoked;
    std::function<void()> OnDeviceBanned;
    std::function<void()> OnConnectionLost;
    std::function<void()> OnConnectionRestored;
    std::function<void(bool show)> OnLowBalanceWarning;

    // The meter keeps the client's token of this moment: its calls always speak for the login it
    // was made for, whatever login comes later.
    Meter(std::shared_ptr<Client> client, core::Duration interval, StateFunc getState,
          core::Clock& clock = core::systemClock());

    // Ticks every interval until ctx ends; the first tick comes one interval after the start.
    // Cancelling ctx retires the meter.
    void Run(const core::ContextPtr& ctx);
    // "start" (activity became billable); blocks for the server call. Nothing is sent when the
    // meter already counts the activity as billable (a tick got there first).
    void NotifyStart(int languageCount);
    // "end" with the reason (activity stopped being billable); blocks for the server call. Nothing
    // is sent when the activity is not billable by the meter's count (a tick ended it already).
    void NotifyStop(std::string_view reason, int languageCount);

    // Ending ctx aborts the meter's server calls at once, those in flight included: for an owner
    // that goes and cannot wait for a slow server. Set before Run and before the first Notify call.
    void SetCallContext(core::ContextPtr ctx) { m_callCtx = std::move(ctx); }

    // Silences every later callback; calls in flight still complete on the server.
    void Retire() { m_retired.store(true); }
    bool Retired() const { return m_retired.load(); }

    // Ticks completed by Run so far.
    std::uint64_t TickCount() const { return m_ticks.load(); }

private:
    void tick();
    // Under m_sendMu.
    void sendConsume(int languageCount, std::string_view event, std::string_view reason, bool active);
    void heartbeatOnly();
    void handleConsumeResult(const Client::ConsumeOutcome& outcome);
    void handleErr(const CallError& err);
    void onConnectionOK();
    template <class F, class... Args>
    void call(const F& fn, Args&&... args) const {
        if (fn && !Retired()) fn(std::forward<Args>(args)...);
    }

    const std::shared_ptr<Client> m_client;
    const core::Duration m_interval;
    const StateFunc m_getState;
    core::Clock& m_clock;
    const std::string m_token;
    core::ContextPtr m_callCtx;

    // One usage event or heartbeat at a time, each decided on the state it finds: the server sees
    // "start" before its "continue"s and "end" after the last of them, whichever thread sends.
    std::mutex m_sendMu;
    std::mutex m_mu;  // guards the four fields below
    bool m_wasActive = false;
    std::chrono::steady_clock::time_point m_lastEventAt;
    int m_consecutiveFailures = 0;
    bool m_connectionWasHealthy = true;

    std::atomic<bool> m_retired{false};
    std::atomic<std::uint64_t> m_ticks{0};
};

std::shared_ptr<Meter> NewMeter(std::shared_ptr<Client> client, core::Duration interval, Meter::StateFunc getState,
                                core::Clock& clock = core::systemClock());

}  // namespace orvanta::billing
