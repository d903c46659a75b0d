#include "pipeline/status_line.hpp"

#include <algorithm>
#include <utility>

#include "pipeline/pipeline_deps.hpp"

namespace orvanta::pipeline {

ProgressStatusLine::ProgressStatusLine(const ConsoleLabels& labels, core::Clock& clock, core::TaskSink& ui,
                                       std::function<bool()> failureStands, std::function<std::string()> idleText)
    : m_labels(labels),
      m_clock(clock),
      m_ui(ui),
      m_failureStands(std::move(failureStands)),
      m_idleText(std::move(idleText)) {}

ProgressStatusLine::~ProgressStatusLine() {
    for (auto* timer : {&m_heldTimer, &m_waitingTimer, &m_idleTimer})
        if (*timer) (*timer)->stop();
}

std::optional<std::chrono::steady_clock::time_point> ProgressStatusLine::othersTextSince(std::uint64_t revision) {
    if (revision == m_ownRevision) return std::nullopt;
    if (m_labels.statusWrittenAt) return m_labels.statusWrittenAt();
    if (revision != m_seenRevision) {
        m_seenRevision = revision;
        m_seenAt = m_clock.now();
    }
    return m_seenAt;
}

void ProgressStatusLine::show(std::string text) {
    // Something happened while the pipeline is idle: the idle state follows again once the quiet
    // after it has lasted, however the line read before.
    if (m_idle) m_idleWanted = true;
    noteHeard();
    put(std::move(text));
}

void ProgressStatusLine::showState(std::string text) {
    m_lastActivity = m_clock.now();
    // What the pipeline does now stands for the idle state it wanted before.
    m_idle = false;
    m_idleWanted = false;
    m_idleSeq++;
    put(std::move(text));
}

void ProgressStatusLine::showIdle() {
    m_idle = true;
    m_idleWanted = true;
    armIdle();
}

void ProgressStatusLine::noteHeard() {
    m_lastActivity = m_clock.now();
    if (m_idleWanted) armIdle();
}

void ProgressStatusLine::armIdle() {
    const std::uint64_t seq = ++m_idleSeq;
    if (m_idleTimer) m_idleTimer->stop();
    const auto left = std::max<core::Duration>(m_lastActivity + kQuietBeforeIdle - m_clock.now(), core::Duration::zero());
    m_idleTimer = m_clock.afterFunc(left, [this, seq] {
        m_ui.post("translation_status_idle", [this, seq] {
            if (seq != m_idleSeq || !m_idleWanted) return;
            // Heard again meanwhile: the quiet starts anew (noteHeard armed the next check).
            if (m_clock.now() < m_lastActivity + kQuietBeforeIdle) return;
            m_idleWanted = false;
            if (m_idleText) put(m_idleText());
        });
    });
}

void ProgressStatusLine::put(std::string text) {
    if (!m_labels.setStatus) return;
    const auto now = m_clock.now();
    if (m_labels.statusRevision) {
        const std::uint64_t revision = m_labels.statusRevision();
        if (auto since = othersTextSince(revision)) {
            const auto until = *since + kOthersTextStands;
            if (now < until) {
                // A later text of the pipeline stands for the held one, failure or not.
                m_heldSeq++;
                m_held.clear();
                m_waitingSeq++;
                m_waiting.clear();
                if (m_failureStands && m_failureStands()) holdFailure(std::move(text), until);
                return;
            }
        } else if (now < m_ownWrittenAt + kOwnTextStands) {
            // The pipeline's last text has not stood its time: this one follows when it has.
            holdOwn(std::move(text), m_ownWrittenAt + kOwnTextStands);
            return;
        }
    }
    m_heldSeq++;
    m_held.clear();
    m_waitingSeq++;
    m_waiting.clear();
    m_labels.setStatus(std::move(text));
    if (m_labels.statusRevision) m_ownRevision = m_labels.statusRevision();
    m_ownWrittenAt = now;
}

void ProgressStatusLine::holdOwn(std::string text, std::chrono::steady_clock::time_point until) {
    const bool armed = !m_waiting.empty();
    m_waiting = std::move(text);
    if (armed) return;  // the newest waits for the same time
    const std::uint64_t seq = ++m_waitingSeq;
    if (m_waitingTimer) m_waitingTimer->stop();
    const auto left = std::max<core::Duration>(until - m_clock.now(), core::Duration::zero());
    m_waitingTimer = m_clock.afterFunc(left, [this, seq] {
        m_ui.post("translation_status_next", [this, seq] {
            if (seq != m_waitingSeq || m_waiting.empty()) return;
            put(std::exchange(m_waiting, {}));
        });
    });
}

void ProgressStatusLine::holdFailure(std::string text, std::chrono::steady_clock::time_point until) {
    m_held = std::move(text);
    const std::uint64_t seq = m_heldSeq;
    if (m_heldTimer) m_heldTimer->stop();
    const auto left = std::max<core::Duration>(until - m_clock.now(), core::Duration::zero());
    m_heldTimer = m_clock.afterFunc(left, [this, seq] {
        m_ui.post("translation_status_held", [this, seq] {
            // Shown unless a later text of the pipeline came meanwhile or the failure has passed;
            // another text written since holds it again.
            if (seq != m_heldSeq || m_held.empty()) return;
            std::string held = std::exchange(m_held, {});
            if (m_failureStands && !m_failureStands()) return;
            put(std::move(held));
        });
    });
}

}  // namespace orvanta::pipeline
