#pragma once
// What the text pipeline's flow needs of the console and the subtitle windows, as small
// interfaces and function values the console fills in. Nothing here knows a widget.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"
#include "pipeline/display_profile.hpp"
#include "pipeline/protected_text.hpp"
#include "pipeline/stream_accumulator.hpp"
#include "pipeline/utterance_projection.hpp"

namespace orvanta::translate {
class Translator;
}

namespace orvanta::pipeline {

// One subtitle stream widget: the speaker stream, a language display or a single-window row.
// Called only inside UI tasks.
class SubtitleSurface {
public:
    virtual ~SubtitleSurface() = default;
    // Committed and live source text (the speaker stream); liveJoin: how the live text meets the
    // committed text.
    virtual void SetStreaming(const std::string& committed, const std::string& live, JoinSpacing liveJoin) = 0;
    // A language's locked cue lines and its live line.
    virtual void SetStreamingLockedCues(const std::vector<std::string>& cues, const std::string& live) = 0;
};

// The single combined window, as the pipeline feeds it. Called only inside UI tasks.
class SingleWindowSink {
public:
    virtual ~SingleWindowSink() = default;
    virtual void UpdateSource(const std::string& committed, const std::string& live, JoinSpacing liveJoin) = 0;
    virtual void UpdateLang(const std::string& language, const std::vector<std::string>& cues,
                            const std::string& live) = 0;
    virtual void ClearLang(const std::string& language) = 0;
};

// The language displays and windows of the subtitle-window registry, UI side.
class TranslationWindows {
public:
    virtual ~TranslationWindows() = default;
    // The language's stream widget, or null when it has none.
    virtual SubtitleSurface* languageDisplay(std::string_view language) = 0;
    // Every language that has a stream widget.
    virtual std::vector<std::string> displayLanguages() = 0;
    // The language's display, and its window outside single-window mode, exist from now on.
    virtual void ensureTranslationWindow(std::string_view language) = 0;
    virtual bool hasWindow(std::string_view language) = 0;
    // Under the registry's mutex: when the shown flag is clear, the projection windows are visible
    // and single-window mode is off, sets the flag and answers true.
    virtual bool markShownForArrival(std::string_view language) = 0;
    virtual bool singleWindowMode() = 0;
    // Queues "translation_arrival_show:" + language on the window-operation queue, not awaited.
    virtual void enqueueArrivalShow(std::string_view language) = 0;
    // Re-applies the window's native options later.
    virtual void applyWindowOptionsLater(std::string_view language) = 0;
    // Empties the speaker stream, the single window's source row and every language display.
    virtual void clearAllSubtitleDisplays() = 0;
};

// The console's labels and the manual source entry. Called only on the UI thread.
struct ConsoleLabels {
    std::function<void(std::string)> setStatus;       // statusLabel
    // Grows with every text written to statusLabel, by anyone.
    std::function<std::uint64_t()> statusRevision;
    // When statusLabel was last written, by anyone, on the pipeline's clock. Without it the
    // pipeline counts a text from when it first sees it.
    std::function<std::chrono::steady_clock::time_point()> statusWrittenAt;
    std::function<void(std::string)> setASRLabel;     // asrLabel
    std::function<void(std::string)> setDiagnostics;  // the per-target status line under statusLabel
    // Replaces the manual source entry's text; the entry's change handler runs inside it and
    // reaches onManualEntryChanged, which ignores it while the pipeline writes.
    std::function<void(std::string)> setManualEntry;
};

// The language state of the console, read from any thread.
struct LanguageAccess {
    std::function<std::string()> currentSourceLang;
    // Selected targets without the speaker language and repeats, in the supported order.
    std::function<std::vector<std::string>(std::string_view speaker)> targetsExceptSource;
};

// Everything the flow takes from outside.
struct PipelineDeps {
    core::TaskSink& ui;
    core::Clock& clock;
    // Starts named background tasks: the trigger's own, "translation_trigger".
    core::SafeGo safeGo;
    // Starts a request's tasks ("translation_request" and its "translate_target_..." runs), none
    // of which waits for another; empty: safeGo.
    core::SafeGo requestTasks;
    ConsoleLabels labels;
    LanguageAccess languages;
    std::function<bool()> translateEnabled;
    std::function<DisplayMode()> displayMode;
    std::function<std::shared_ptr<translate::Translator>()> currentTranslator;
    SharedReplacementRules& replacementRules;
    SharedSensitiveWords& sensitiveWords;
    // Optional surfaces; null when the console has not built them (yet).
    SubtitleSurface* speakerStream = nullptr;
    SingleWindowSink* singleWindow = nullptr;
    TranslationWindows* windows = nullptr;
    // The sentence-end and the preview latency windows' Record.
    std::function<void(std::int64_t ms)> recordSentenceEndLatency;
    std::function<void(std::int64_t ms)> recordPreviewLatency;
    // The Qwen realtime engine when it exists and is the selected engine, else null.
    std::function<SilenceDurationTarget*()> selectedQwenEngine;
    // silence_duration_ms of the Qwen settings when they were read and hold the field.
    std::function<std::optional<std::int64_t>()> configuredQwenSilenceMs;
    const DisplayProfileTable* profiles = nullptr;  // null: activeDisplayProfiles()
    int initialMaxCues = kDefaultMaxCues;
};

// The clock's wall time in the local time zone as hh:mm:ss (24-hour clock).
std::string localClockText(const core::Clock& clock);

}  // namespace orvanta::pipeline
