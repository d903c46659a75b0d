#pragma once
// Where recognition results enter the text pipeline: interim results become the live source
// text, final ones are appended to the committed text, open an utterance and fire the trigger.
#include <atomic>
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

// The recognition runners hand their results straight to the intake through the recognition
// side's interface.
class SourceIntake final : public asr::RecognitionIntake {
public:
    explicit SourceIntake(TextPipeline& pipeline) : m_p(pipeline) {}
    SourceIntake(const SourceIntake&) = delete;
    SourceIntake& operator=(const SourceIntake&) = delete;

    // Any thread.
    void queueASRLiveUpdate(std::string_view source, std::string_view language, std::string_view text) override;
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
    void spaceNextCommit(asr::CommitSpacing spacing) override;
    void applyASRResult(std::string_view source, std::string_view language, std::string_view text,
                        bool final) override;
    void applyASRLiveSnapshot(std::string_view text) override;
    void commitASRSnapshot();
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
    };

    void postLiveUpdateTask(std::string name, int reposts);
    void runLiveUpdateTask(const std::string& name, int reposts);
    void setCanonical(std::string text);
    void setTranscript(std::string text);
    void appendTranscript(std::string_view text);
    void setLive(std::string text);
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
    bool m_suppressEntryChange = false;

    mutable std::mutex m_liveMu;
    pendingASRLiveUpdate m_pendingLive;
    std::uint64_t m_finalsProduced = 0;
    std::uint64_t m_finalsApplied = 0;
    std::atomic<bool> m_liveUpdateScheduled{false};

    std::atomic<bool> m_asrSessionStarted{false};
    std::atomic<std::uint64_t> m_latestUtteranceID{0};
};

}  // namespace orvanta::pipeline
