/*
 * Each server call runs under m_sendMu, from choosing the event to the callbacks its answer
 * triggers, while m_mu is held only briefly around the shared fields. A tick compares the current
 * state with m_wasActive to pick an event or a plain session check, and the Notify methods make
 * the same transitions between ticks. A callback must not call NotifyStart or NotifyStop on its
 * own thread, since m_sendMu is still held and is not recursive.
 */
#include "billing/meter.hpp"

#include "core/clock_waits.hpp"

namespace orvanta::billing {

Meter::Meter(std::shared_ptr<Client> client, core::Duration interval, StateFunc getState, core::Clock& clock)
    : m_client(std::move(client)),
      m_interval(interval),
      m_getState(std::move(getState)),
      m_clock(clock),
      m_token(m_client ? m_client->Token() : std::string()),
      m_lastEventAt(clock.now()) {}

std::shared_ptr<Meter> NewMeter(std::shared_ptr<Client> client, core::Duration interval, Meter::StateFunc getState,
                                core::Clock& clock) {
    return std::make_shared<Meter>(std::move(client), interval, std::move(getState), clock);
}

void Meter::Run(const core::ContextPtr& ctx) {
    // Retiring from the hook silences callbacks even while a tick is waiting for the server. The
    // hook captures this, so it is removed once the ticks end.
    auto hook = ctx->onCancel([this] { Retire(); });
    // Ticks keep to the grid start + k * interval; a tick missed while the previous one was still
    // running is dropped rather than sent late.
    core::runTicks(m_clock, ctx, m_interval, [this] {
        tick();
        m_ticks.fetch_add(1);
    });
    ctx->removeHook(hook);
}

void Meter::tick() {
    std::lock_guard send(m_sendMu);
    MeterState s = m_getState ? m_getState() : MeterState{};
    bool active = s.recognitionRunning && s.translationEnabled && s.languageCount > 0;
    bool wasActive;
    {
        std::lock_guard lock(m_mu);
        wasActive = m_wasActive;
    }
    if (!active && !wasActive) return heartbeatOnly();
    if (!active) return sendConsume(s.languageCount, "end", "user_stopped", false);
    if (!wasActive) return sendConsume(s.languageCount, "start", "", true);
    sendConsume(s.languageCount, "continue", "", true);
}

void Meter::NotifyStart(int languageCount) {
    std::lock_guard send(m_sendMu);
    {
        std::lock_guard lock(m_mu);
        if (m_wasActive) return;
    }
    sendConsume(languageCount, "start", "", true);
}

void Meter::NotifyStop(std::string_view reason, int languageCount) {
    std::lock_guard send(m_sendMu);
    {
        std::lock_guard lock(m_mu);
        if (!m_wasActive) return;
    }
    sendConsume(languageCount, "end", reason, false);
}

// State and time mark move before the call and stay moved if it fails, so no span is reported
// twice. Events at 0 s (start), 60 s (continue) and 75 s (end) carry 0, 60000 and 15000 ms.
void Meter::sendConsume(int languageCount, std::string_view event, std::string_view reason, bool active) {
    core::Duration elapsed;
    {
        std::lock_guard lock(m_mu);
        auto now = m_clock.now();
        elapsed = now - m_lastEventAt;
        m_wasActive = active;
        m_lastEventAt = now;
    }
    std::int64_t activeMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // The gap before a start was idle time, so it is never reported as active.
    if (activeMs < 0 || event == "start") activeMs = 0;
    auto outcome = m_client->Consume(activeMs, languageCount, event, reason, Bearer::Given(m_token), m_callCtx);
    handleConsumeResult(outcome);
}

void Meter::heartbeatOnly() {
    auto info = m_client->ValidateSession(Bearer::Given(m_token), m_callCtx);
    if (!info) return handleErr(info.error());
    onConnectionOK();
    call(OnBalanceUpdate, info->balance_credits);
    call(OnProfileUpdate, info->tier, info->max_target_languages);
}

void Meter::handleConsumeResult(const Client::ConsumeOutcome& outcome) {
    if (!outcome.error) {
        onConnectionOK();
        call(OnBalanceUpdate, outcome.result.balance_credits);
        call(OnLowBalanceWarning, outcome.result.low_balance_warning);
        return;
    }
    // This refusal still proves the server answered, so it resets the failure count. The result is
    // all zero here, which makes the reported balance 0.
    if (outcome.error->hasCode(codes::kInsufficientBalance)) {
        onConnectionOK();
        call(OnBalanceUpdate, outcome.result.balance_credits);
        call(OnInsufficientBalance);
        return;
    }
    handleErr(*outcome.error);
}

// Codes that end the login return before the count is touched. Any other error counts, and the
// third in a row reports the loss, once, until a success sets the flag again.
void Meter::handleErr(const CallError& err) {
    if (err.hasCode(codes::kDeviceBanned)) return call(OnDeviceBanned);
    if (err.hasCode(codes::kSessionInvalid) || err.hasCode(codes::kAccountDisabled) ||
        err.hasCode(codes::kMissingToken) || err.hasCode(codes::kAbuseDetected)) {
        return call(OnSessionRevoked);
    }
    bool lost = false;
    {
        std::lock_guard lock(m_mu);
        ++m_consecutiveFailures;
        if (m_consecutiveFailures > 2) {
            lost = m_connectionWasHealthy;
            m_connectionWasHealthy = false;
        }
    }
    if (lost) call(OnConnectionLost);
}

// The flag starts out true, so a first success is silent; only a recorded loss leads to the
// restored callback.
void Meter::onConnectionOK() {
    bool restored;
    {
        std::lock_guard lock(m_mu);
        m_consecutiveFailures = 0;
        restored = !m_connectionWasHealthy;
        m_connectionWasHealthy = true;
    }
    if (restored) call(OnConnectionRestored);
}

}  // namespace orvanta::billing
