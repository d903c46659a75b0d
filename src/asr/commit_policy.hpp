#pragma once
// What an engine's results become in the text pipeline: text committed as final, live text, or
// nothing. A policy serves one recognition session, on its runner's thread only; it reads the time
// from the clock it was given, so a test steps it result by result with a manual clock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "asr/result.hpp"
#include "asr/runner_services.hpp"
#include "core/clock.hpp"

namespace orvanta::asr {

// A text for the intake with the source label it is applied under.
struct SourceText {
    std::string source;
    std::string text;
    CommitSpacing spacing = CommitSpacing::ByScript;
    bool operator==(const SourceText&) const = default;
};

// What one result becomes. A committed or live text goes out in one UI task of the given name
// (a committed text is counted as produced before the task is posted and as applied once it ran);
// a queued live text goes through the intake's own live-update queue after that task.
struct ResultEffects {
    std::string task;
    std::string language;
    std::optional<SourceText> committed;
    // Applied as the live snapshot right after the committed text, when not empty, meeting it as
    // snapshotSpacing says.
    std::string snapshot;
    CommitSpacing snapshotSpacing = CommitSpacing::ByScript;
    // Applied as live (not final) text inside the task, after the committed text.
    std::optional<SourceText> live;
    std::optional<SourceText> queuedLive;

    bool posts() const { return committed.has_value() || live.has_value(); }
    bool empty() const { return !posts() && !queuedLive; }
};

class CommitPolicy {
public:
    virtual ~CommitPolicy() = default;
    // The runner begins, before its first engine session.
    virtual void begin(std::string_view sourceLang) { (void)sourceLang; }
    // An engine session has started for the given speaker language.
    virtual void sessionStarted(std::string_view sourceLang) = 0;
    virtual ResultEffects handle(const QwenRealtimeResult& result) = 0;
};

// The Qwen realtime engine's results: the settled text of a long utterance is committed before
// the service ends it (forced commits, at most one per spacing), interim text that stands too long
// after a commit is committed by a time-out, and what is already committed is stripped from the
// live text.
class QwenCommitPolicy final : public CommitPolicy {
public:
    // The turn silence of the current display mode goes to the engine when the runner begins.
    using SilenceTarget = std::function<void(int silenceMs, std::string_view sourceLang)>;
    QwenCommitPolicy(RecognitionIntake& intake, RecognitionConsole& console, core::Clock& clock,
                     SilenceTarget silence = {});

    void begin(std::string_view sourceLang) override;
    void sessionStarted(std::string_view sourceLang) override;
    ResultEffects handle(const QwenRealtimeResult& result) override;

private:
    void resetUtterance();
    std::optional<SourceText> forcedCommit(const QwenRealtimeResult& r, core::SteadyTime now, std::string& snapshot);
    std::optional<std::string> liveCandidate(const std::string& full);

    RecognitionIntake& m_intake;
    RecognitionConsole& m_console;
    core::Clock& m_clock;
    SilenceTarget m_silence;
    std::size_t m_timeoutMinRunes;
    std::chrono::milliseconds m_maxInterim;
    // The current utterance; reset when an engine session starts and after every final.
    std::optional<core::SteadyTime> m_lastCommit;
    std::size_t m_forcedOffset = 0;
    std::string m_preCommitted;
};

// The DashScope inference engine's results: a final ends the sentence; long interim text is cut at
// stable punctuation and the cut committed, the first words of a new sentence are held back for a
// moment, and finals and cuts become the engine's recognition context when that is on.
class SentenceCutPolicy final : public CommitPolicy {
public:
    using NoteSentence = std::function<void(std::string_view sentence, int maxSentences)>;
    using ContextSettings = std::function<RecognitionContextSettings()>;
    // shortName names the results' source ("FunASR", "QwenAudio3").
    SentenceCutPolicy(std::string shortName, SentenceRules& rules, core::Clock& clock, NoteSentence note,
                      ContextSettings contextSettings);

    void begin(std::string_view sourceLang) override;
    void sessionStarted(std::string_view sourceLang) override;
    ResultEffects handle(const QwenRealtimeResult& result) override;

private:
    void noteSentence(std::string_view sentence);

    std::string m_name;
    SentenceRules& m_rules;
    core::Clock& m_clock;
    NoteSentence m_note;
    ContextSettings m_contextSettings;
    std::unique_ptr<PunctuationCutoff> m_cutoff;
    std::unique_ptr<StartGuard> m_guard;
    std::int64_t m_highestFinalID = 0;
    std::string m_lang;
};

// The sidecar engine's results as they come: finals committed, interim text shown live.
class SidecarCommitPolicy final : public CommitPolicy {
public:
    void sessionStarted(std::string_view) override {}
    ResultEffects handle(const QwenRealtimeResult& result) override;
};

}  // namespace orvanta::asr
