#pragma once
// What the recognition session runners need of their neighbours, as small interfaces the console
// implements: the text pipeline's intake, the sentence cut-off and start guard, the display
// profile, the console's labels and session state, and what the runners use of the engines.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "asr/engine.hpp"
#include "asr/result.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace orvanta::asr {

// How a committed piece meets the committed text before it: by the rule of the scripts that meet
// there, or as the recogniser spaced it when the piece continues an utterance already partly
// committed (a piece cut inside a word must not get a space).
enum class CommitSpacing { ByScript, Space, Direct };

// The text pipeline's recognition intake.
class RecognitionIntake {
public:
    virtual ~RecognitionIntake() = default;
    // UI thread only: the spacing of the next committed text (a final applyASRResult); it holds
    // for that one commit.
    virtual void spaceNextCommit(CommitSpacing spacing) { (void)spacing; }
    // UI thread only: how the next live text (an applyASRLiveSnapshot or an interim
    // applyASRResult) meets the committed text: as the recogniser spaced it where it goes on from
    // a piece of the same utterance already committed (Stu|dio), else by the scripts' rule.
    virtual void spaceNextLive(CommitSpacing spacing) { (void)spacing; }
    // UI thread only: the runner applies the texts of one result (a commit and the live text that
    // follows it) between these two calls, so that the speaker stream is drawn once, with all of
    // them: a commit that only moves text out of the live tail then changes nothing it shows.
    virtual void beginResultTexts() {}
    virtual void endResultTexts() {}
    // UI thread only (inside posted tasks).
    virtual void applyASRResult(std::string_view source, std::string_view language, std::string_view text,
                                bool final) = 0;
    virtual void applyASRLiveSnapshot(std::string_view text) = 0;
    virtual void countFinalApplied() = 0;
    // Any thread.
    virtual void queueASRLiveUpdate(std::string_view source, std::string_view language, std::string_view text) = 0;
    // The same, with how the live text meets the committed text (spaceNextLive).
    virtual void queueASRLiveUpdate(std::string_view source, std::string_view language, std::string_view text,
                                    CommitSpacing spacing) {
        (void)spacing;
        queueASRLiveUpdate(source, language, text);
    }
    virtual void countFinalProduced() = 0;
    // asrSessionStarted = true.
    virtual void markASRSessionStarted() = 0;
    // Consistent copies of the UI thread's texts.
    virtual std::string canonicalSourceText() = 0;
    virtual std::string liveSourceText() = 0;
    virtual std::string normalizeASRRecognizedText(std::string_view text) = 0;
    virtual std::string trimTrailingTextWindowPreferBoundary(std::string_view text, std::size_t runes) = 0;
};

// sentencePunctuationCutoff of one recognition session (owned by the runner's task).
class PunctuationCutoff {
public:
    virtual ~PunctuationCutoff() = default;
    // (cut, released); never advances consumedRunes itself.
    virtual std::pair<std::string, bool> Check(std::string_view text, core::SteadyTime now) = 0;
    virtual std::size_t consumedRunes() const = 0;
    virtual void setConsumedRunes(std::size_t runes) = 0;
    virtual void clearCandidate() = 0;
    // consumedRunes 0 and no candidate.
    void reset() {
        setConsumedRunes(0);
        clearCandidate();
    }
};

// sentenceStartGuard of one recognition session.
class StartGuard {
public:
    virtual ~StartGuard() = default;
    virtual std::pair<std::string, bool> Filter(std::string_view text, core::SteadyTime now) = 0;
    // armed, not holding, nothing held.
    virtual void rearm() = 0;
};

// Makes the cut-off and guard from loadSentenceCutoffConfig / loadSentenceStartGuardConfig.
class SentenceRules {
public:
    virtual ~SentenceRules() = default;
    virtual std::unique_ptr<PunctuationCutoff> makeCutoff() = 0;
    virtual std::unique_ptr<StartGuard> makeGuard() = 0;
};

// The display-profile values of the current display mode that the Qwen runner uses (raw values;
// the runner applies its own floors).
struct QwenProfileValues {
    int silenceDurationMs = 0;     // "asr_silence_duration_ms"
    int forceMinRunes = 0;         // "qwen_interim_force_min_runes"
    int maxInterimDurationMs = 0;  // "qwen_max_interim_duration_ms"
    int forceCommitMs = 0;         // "qwen_interim_force_commit_ms"
};

// The console side of a recognition session.
class RecognitionConsole {
public:
    virtual ~RecognitionConsole() = default;
    // UI thread only.
    virtual void setASRLabel(std::string text) = 0;
    virtual void setStatusLabel(std::string text) = 0;
    // The stopASR / refreshASRButton slots; empty slots do nothing.
    virtual void stopASR() = 0;
    virtual void refreshASRButton() = 0;
    // Any thread.
    virtual std::string currentSourceLang() = 0;
    virtual std::string currentDashScopeRegion() = 0;
    virtual QwenProfileValues currentDisplayProfile() = 0;
    // Under asrSessionCancel's mutex: asrRunning = false while asrSessionSeq still equals seq.
    virtual void endRecognitionSession(std::uint64_t seq) = 0;
    // UI thread: the service refused the key. Ends recognition as the stop slot does, then shows
    // the texts; the status text is the one left standing once the stop's own tasks have run.
    virtual void stopAfterAuthFailure(std::string asrText, std::string statusText) {
        stopASR();
        setASRLabel(std::move(asrText));
        setStatusLabel(std::move(statusText));
    }
};

// ContextEnabled and ContextMaxSentences of the DashScope settings record, read at each use.
struct RecognitionContextSettings {
    bool enabled = false;
    int maxSentences = 5;
};

// The Qwen engine as its runner uses it: the runner hands it the display mode's turn silence.
class QwenSessionEngine : public RecognitionEngine {
public:
    virtual core::Status SetSilenceDurationMS(int ms, std::string_view sourceLang) = 0;
};

// The DashScope engine as its runner uses it: finals and cuts become its recognition context.
class InferenceSessionEngine : public RecognitionEngine {
public:
    virtual void NoteRecognizedSentence(std::string_view sentence, int maxSentences) = 0;
    // The operator's stop asked the server to finish the current task: the results it sends in
    // answer (the last sentence among them) still come, until the session's output closes.
    virtual bool finishing() const { return false; }
};

}  // namespace orvanta::asr
