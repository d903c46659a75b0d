#pragma once
// Decides when and what to translate: every committed utterance is queued, and translateNow
// starts one request at a time for the oldest one, skipping short texts, fillers and repeats.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/slot.hpp"
#include "pipeline/status_line.hpp"
#include "pipeline/stream_accumulator.hpp"
#include "pipeline/translation_scheduler.hpp"

namespace orvanta::pipeline {

class TextPipeline;

inline constexpr std::chrono::milliseconds kTranslationDebounce{30};
// Utterances that piled up while a request ran go out together, up to this many runes of source
// text, so that a model slower than the speaker cannot let the audience fall ever further behind.
inline constexpr std::size_t kMaxBatchRunes = 160;
// One rune is never a sentence: a text shorter than this is not translated on its own.
inline constexpr std::size_t kMinRunesAlone = 2;

// The source language as the dispatch names it: the speaker label repaired and matched against
// the 13 speaker labels, else as it is.
std::string canonicalSourceLanguageLabel(std::string_view speaker);

class TranslationDispatch {
public:
    explicit TranslationDispatch(TextPipeline& pipeline);
    TranslationDispatch(const TranslationDispatch&) = delete;
    TranslationDispatch& operator=(const TranslationDispatch&) = delete;
    ~TranslationDispatch();

    // UI thread.
    void translateNow();
    // Any thread. spacing: how the utterance's text meets the one committed before it, which a
    // request that carries both keeps.
    void pushDeferredUtterance(std::uint64_t id, JoinSpacing spacing = JoinSpacing::ByScript);
    std::pair<std::uint64_t, bool> popDeferredUtterance();
    // A refused id goes back where it was taken from, ahead of later commits.
    void requeueDeferredUtterance(std::uint64_t id);
    void clearDeferredUtterances();
    std::vector<std::uint64_t> deferredUtterances() const;
    // After the cue store was reset: the ids of the last request mean nothing any more. UI thread.
    void forgetLastBatch();
    void scheduleTranslationDebounced();
    // Stops and forgets the pending debounce (reset and shutdown).
    void stopDebounce();
    void onTranslationTrigger(const TriggerReason& reason);
    void dispatchTranslationTrigger(const TriggerReason& reason);
    void showTranslationState(TranslationState state);
    // UI thread: a text of the pipeline's own (recognition activity, a request's outcome): it
    // replaces the pipeline's own last text once that has stood its time, anyone else's once that
    // has stood its longer time (ProgressStatusLine).
    void showProgressStatus(std::string text);
    // UI thread: a recognition result reached the pipeline (the idle state waits for the quiet).
    void noteHeard();

    void setPendingUtteranceID(std::uint64_t id) { m_pendingUtteranceID.store(id); }
    // Forgets the handed-over id unless a dispatch has taken it already.
    void dropPendingUtteranceID(std::uint64_t id) { m_pendingUtteranceID.compare_exchange_strong(id, 0); }
    std::string lastRequestSignature() const;
    void clearLastRequestSignature();

    // The late-bound slot through which the trigger path, the debounce and the deferred
    // dispatches reach translateNow.
    core::Slot<void()>& translateNowSlot() { return m_translateNowSlot; }

private:
    // The utterances one request covers, oldest first, and their joined source text.
    struct UtteranceBatch {
        std::vector<std::uint64_t> ids;
        std::string text;
    };
    UtteranceBatch collectQueuedBatch(std::uint64_t first);
    // Appends an utterance's text to a batch, as it met the text before it.
    void appendToBatch(UtteranceBatch& batch, std::uint64_t id, const std::string& text) const;
    JoinSpacing spacingBefore(std::uint64_t id) const;
    // The utterances before id are translated or dropped: how they met their text no longer counts.
    void forgetSpacingBefore(std::uint64_t id);
    UtteranceBatch latestBatch(std::uint64_t id);
    bool acceptedForTranslation(std::string_view text) const;

    TextPipeline& m_p;

    mutable std::mutex m_queueMu;
    std::deque<std::uint64_t> m_queue;
    std::unordered_set<std::uint64_t> m_queued;
    // How each utterance met the text before it, for the utterances that can still be requested.
    std::map<std::uint64_t, JoinSpacing> m_spacing;
    std::vector<std::uint64_t> m_lastBatch;  // UI thread: the ids of the last request started
    std::atomic<std::uint64_t> m_pendingUtteranceID{0};

    mutable std::mutex m_signatureMu;
    std::string m_lastRequestSignature;
    std::string m_lastGateProfileKey;  // UI thread

    std::mutex m_debounceMu;
    std::unique_ptr<core::Timer> m_debounceTimer;
    // Distinguishes the current debounce from a stopped one whose expiry already started.
    std::uint64_t m_debounceSeq = 0;
    ProgressStatusLine m_statusLine;

    core::Slot<void()> m_translateNowSlot;
};

}  // namespace orvanta::pipeline
