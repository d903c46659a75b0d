#include "pipeline/status_line.hpp"

#include <algorithm>
#include <utility>

#include "pipeline/pipeline_deps.hpp"

namespace orvanta::pipeline {

ProgressStatusLine::ProgressStatusLine(const ConsoleLabels& labels, core::Clock& clock, core::TaskSink& ui,
                                       std::function<bool()> failureStands)
    : m_labels(labels), m_clock(clock), m_ui(ui), m_failureStands(std::move(failureStands)) {}

ProgressStatusLine::~ProgressStatusLine() {
    if (m_heldTimer) m_heldTimer->stop();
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
    if (!m_labels.setStatus) return;
    if (m_labels.statusRevision) {
        if (auto since = othersTextSince(m_labels.statusRevision())) {
            const auto until = *since + kOthersTextStands;
            if (m_clock.now() < until) {
                // A later text of the pipeline stands for the held one, failure or not.
                m_heldSeq++;
                m_held.clear();
                if (m_failureStands && m_failureStands()) holdFailure(std::move(text), until);
                return;
            }
        }
    }
    m_heldSeq++;
    m_held.clear();
    m_labels.setStatus(std::move(text));
    if (m_labels.statusRevision) m_ownRevision = m_labels.statusRevision();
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
            show(std::move(held));
        });
    });
}

}  // namespace orvanta::pipeline
