#pragma once
// Where recognition results enter the text pipeline: interim results become the live source
// text, final ones are appended to the committed text, open an utterance and fire the trigger.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "asr/runner_services.hpp"
#include "pipeline/protected_text.hpp"
#include "pipeline/stream_accumulator.hpp"

namespace orvanta::pipeline {

class TextPipeline;

inline constexpr int kCanonicalSourceRunes = 4800;
inline constexpr int kCommittedTailRunes = 240;
inline constexpr int kEntryWindowRunes = 800;
inline constexpr int kMinDedupeRunes = 6;
inline constexpr int kLiveUpdateMaxReposts = 8;
// A piece of committed text shorter than this is never translated on its own: it waits for the
// text that follows it.
inline constexpr std::size_t kMinTranslationRunes = 2;
// How long committed text waits for a clause mark or for the rest of a word: then a text of a
// script without spaces between its words goes out up to its last word end, and a piece too short
// for a translation of its own that ended an utterance is dropped rather than glued to the next
// utterance, which comes only after a pause.
inline constexpr std::chrono::milliseconds kHeldForTranslationWait{1000};
// A live snapshot that rewrites the live text is taken as it is only when it is longer by more
// than this many runes: a smaller rewrite is the recogniser revising its last word or two, and
// taking each one would make the live line flicker.
inline constexpr std::size_t kLiveRevisionSlackRunes = 2;
// The speaker stream shows the end of the transcript (at most 8 lines); the transcript keeps
// between this many and twice this many runes, cut at a sentence or clause mark when it grows
// past the upper bound, so it is cut rarely and every refresh costs the same however long the
// talk has run.
inline constexpr int kTranscriptKeepRunes = 4800;

std::string stripZeroWidthSpace(std::string_view text);
// Whether a committed text of this source is a piece of an utterance that the recogniser goes on
// with (a forced or time-out commit of the realtime runner, a punctuation cut of the inference
// runner), rather than its end (a final).
bool continuesUtterance(std::string_view source);

// The recognition runners hand their results straight to the intake through the recognition
// side's interface.
class SourceIntake final : public asr::RecognitionIntake {
public:
    explicit SourceIntake(TextPipeline& pipeline) : m_p(pipeline) {}
    SourceIntake(const SourceIntake&) = delete;
    SourceIntake& operator=(const SourceIntake&) = delete;

    // Any thread.
    void queueASRLiveUpdate(std::string_view source, std::string_view language, std::string_view text) override;
    void queueASRLiveUpdate(std::string_view source, std::string_view language, std::string_view text,
                            asr::CommitSpacing spacing) override;
    void countFinalProduced() override;
    void markASRSessionStarted() override { m_asrSessionStarted.store(true); }
    std::uint64_t latestUtteranceID() const { return m_latestUtteranceID.load(); }
    void setLatestUtteranceID(std::uint64_t id) { m_latestUtteranceID.store(id); }
    // Copies for other threads; the UI thread is the only writer.
    std::string canonicalSourceText() override;
    std::string liveSourceText() override;
    std::string sourceTranscript() const;
    // The text helpers the runners use on their own copies.
    std::string normalizeASRRecognizedText(std::string_view text) override;
    std::string trimTrailingTextWindowPreferBoundary(std::string_view text, std::size_t runes) override;

    // UI thread only.
    void countFinalApplied() override;
    void beginResultTexts() override { ++m_resultTexts; }
    void endResultTexts() override;
    void spaceNextCommit(asr::CommitSpacing spacing) override;
    void spaceNextLive(asr::CommitSpacing spacing) override;
    void applyASRResult(std::string_view source, std::string_view language, std::string_view text,
                        bool final) override;
    void applyASRLiveSnapshot(std::string_view text) override;
    // endsUtterance: the committed text ends what the recogniser said (a final, a stop), so every
    // committed word waiting for its translation goes out; a piece of an utterance that goes on
    // leaves its unfinished end waiting for the next piece.
    void commitASRSnapshot(bool endsUtterance = true);
    void flushPendingASRText();
    void resetASRUIState();
    void resetSourceTexts();
    void showASRActivity(std::string_view source);
    void setManualEntryText(std::string_view text, bool final);
    void refreshSourceStreamDisplay();
    void onManualEntryChanged(std::string_view text);
    // stopASR, restartASR and clearInput forget the last interim so the next one is never a repeat.
    void clearLastInterimText() { m_lastInterimText.clear(); }

private:
    struct pendingASRLiveUpdate {
        std::string text;
        std::string lang;
        std::string source;
        std::uint64_t commitGen = 0;
        JoinSpacing spacing = JoinSpacing::ByScript;
    };

    void postLiveUpdateTask(std::string name, int reposts);
    void runLiveUpdateTask(const std::string& name, int reposts);
    void setCanonical(std::string text);
    void setTranscript(std::string text);
    void appendTranscript(std::string_view text);
    void setLive(std::string text);
    // Committed text joins the text waiting for translation; what of it ends at a place where it
    // may be cut goes out as an utterance (all of it when whole is set).
    void queueForTranslation(std::string_view piece, bool spacedBefore, bool whole);
    void openUtterance(const std::string& text, bool spacedBefore);
    bool wordsSpaced() const;
    // The transcript with the replacement rules and sensitive words applied, made again only when
    // the transcript or one of the two lists changed.
    const std::string& protectedTranscript(const std::shared_ptr<const ReplacementRuleList>& rules,
                                           const std::shared_ptr<const SensitiveWordList>& words);

    TextPipeline& m_p;

    // Written on the UI thread under m_textMu; read there without it, elsewhere with it.
    mutable std::mutex m_textMu;
    std::string m_canonicalSourceText;
    std::string m_sourceTranscript;
    std::size_t m_transcriptRunes = 0;  // UI thread
    std::uint64_t m_transcriptVersion = 0;
    std::string m_liveSourceText;

    struct ProtectedTranscript {
        std::uint64_t version = ~std::uint64_t{0};
        std::shared_ptr<const ReplacementRuleList> rules;
        std::shared_ptr<const SensitiveWordList> words;
        std::string text;
    } m_protected;  // UI thread

    std::mutex m_pendingMu;
    std::string m_pendingASRText;

    std::string m_lastInterimText;
    // Set by the runner's task right before the final it applies; one commit uses it.
    JoinSpacing m_nextCommitSpacing = JoinSpacing::ByScript;
    // How the live text meets the committed text: by the scripts' rule at the start of an
    // utterance, as the recogniser spaced it where the live text goes on from a committed piece of
    // the same utterance. The runner's task sets the next one right before the live text.
    JoinSpacing m_liveJoin = JoinSpacing::ByScript;
    JoinSpacing m_nextLiveSpacing = JoinSpacing::ByScript;
    // The text committed since the current utterance began (its pieces, joined as they were).
    std::string m_utteranceText;
    // Committed text not yet handed to translation: the end of the committed text, from where the
    // last utterance opened for translation ended; whether white space stood before it.
    std::string m_heldForTranslation;
    bool m_heldSpacedBefore = false;
    // When the oldest of the held text was committed (or last cut), on the pipeline's clock; and
    // whether the held text is all of an utterance that ended.
    std::chrono::steady_clock::time_point m_heldSince{};
    bool m_heldEndedUtterance = false;
    bool m_suppressEntryChange = false;
    // While a runner applies one result's texts the speaker stream is drawn once, at the end.
    int m_resultTexts = 0;
    bool m_refreshDeferred = false;

    mutable std::mutex m_liveMu;
    pendingASRLiveUpdate m_pendingLive;
    std::uint64_t m_finalsProduced = 0;
    std::uint64_t m_finalsApplied = 0;
    std::atomic<bool> m_liveUpdateScheduled{false};

    std::atomic<bool> m_asrSessionStarted{false};
    std::atomic<std::uint64_t> m_latestUtteranceID{0};
};

}  // namespace orvanta::pipeline
