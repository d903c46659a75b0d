// Start-up steps that build the live text pipeline (filters, display mode, cue store, scheduler
// and trigger) and the recognition session control that feeds it from the microphone.
#include "asr/engine_registry.hpp"
#include "audio/recorder.hpp"
#include "console/startup/startup.hpp"
#include "console/startup/startup_wiring.hpp"
#include "core/context.hpp"
#include "core/log.hpp"
#include "kit/widgets.hpp"
#include "pipeline/display_profile.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::console {

namespace {

// The selected Qwen engine as the display-mode application sees it.
class QwenSilenceTarget final : public pipeline::SilenceDurationTarget {
public:
    // The adapter keeps a plain reference, so the engine must outlive it. Step 20 builds it from
    // the engine that recognition holds.
    explicit QwenSilenceTarget(ConsoleQwenEngine& engine) : m_engine(engine) {}
    core::Status SetSilenceDurationMS(std::int64_t ms, std::string_view sourceLang) override {
        // The pipeline counts milliseconds in 64 bits and the engine takes an int, so callers must
        // pass a value that fits an int. The engine's status goes back unchanged.
        return m_engine.SetSilenceDurationMS(static_cast<int>(ms), sourceLang);
    }

private:
    ConsoleQwenEngine& m_engine;
};

}  // namespace

// Defined here because QwenSilenceTarget exists only in this source file; the header can hold no
// more than a pointer to Parts.
struct PipelineWiring::Parts {
    // Stays null when recognition has no Qwen engine, and selectedQwenEngine then hands out that
    // null.
    std::unique_ptr<QwenSilenceTarget> qwenSilence;
    // Kept here because the ticker of step 28 writes through it after that step has returned.
    std::unique_ptr<TextSink> diagnosticsSink;
};

// Parts is made at once, so steps 20 and 28 can use it without a null check.
PipelineWiring::PipelineWiring() : parts(std::make_unique<Parts>()) {}
// Defaulted here, where Parts is a complete type; the owning pointer could not delete it
// otherwise.
PipelineWiring::~PipelineWiring() = default;

// Prepares what step 20 takes over: it dereferences both holders and applies the display mode, so
// this step has to run first.
void Startup::step13FiltersAndDisplayMode() {
    pipe.sensitiveWords = std::make_unique<pipeline::SharedSensitiveWords>(
        pipeline::loadSensitiveWords(shell.prefs, core::prefkeys::kSensitiveWords));
    pipe.replacementRules = std::make_unique<pipeline::SharedReplacementRules>(
        pipeline::loadReplacementRules(shell.prefs, core::prefkeys::kReplacementRules));
    // Loaded into the shared window state, which the pipeline reads again through a callback at
    // each use, so a later mode change needs no rewiring.
    subtitles.windowState.displayMode = pipeline::LoadDisplayMode(shell.prefs);
    // Step 20 records into the first window and step 28 gives the ticker raw pointers to both, so
    // neither object may be replaced afterwards.
    pipe.sentenceEndLatency = std::make_unique<core::sloLatencyWindow>();
    pipe.previewLatency = std::make_unique<core::sloLatencyWindow>();
}

// Needs the holders of step 13 and the audience display of step 19. The pipeline is built first,
// then the slots and the audience are pointed at it, and the display mode is applied last because
// that uses the pipeline's cue store and profiles.
void Startup::step20TextPipeline() {
    core::TaskSink& sink = pump.queues();
    // The setter holds its own shared pointer, so the label lives as long as the callback does. A
    // null label turns the setter into a no-op, and a label put into the layout later is not
    // picked up.
    auto setLabel = [](const std::shared_ptr<kit::Label>& label) {
        return [label](std::string text) {
            if (label) label->SetText(std::move(text));
        };
    };
    if (ConsoleQwenEngine* qwen = recognition->engines().qwenEngine()) pipe.parts->qwenSilence = std::make_unique<QwenSilenceTarget>(*qwen);
    pipe.text = std::make_unique<pipeline::TextPipeline>(pipeline::PipelineDeps{
        .ui = sink,
        .clock = core::systemClock(),
        .safeGo = shell.safeGo,
        .labels =
            {
                .setStatus = setLabel(layout.statusLabel),
                .statusRevision = [label = layout.statusLabel]() -> std::uint64_t { return label ? label->TextRevision() : 0; },
                .setASRLabel = setLabel(layout.asrLabel),
                .setDiagnostics = setLabel(layout.targetStatusLabel),
                .setManualEntry =
                    [this](std::string text) {
                        // Unlike the labels above, the entry is looked up in the layout on each
                        // call, so a replaced widget is followed.
                        if (layout.manualEntry) layout.manualEntry->SetText(std::move(text));
                    },
            },
        .languages =
            {
                .currentSourceLang = [this] { return language.languages->currentSourceLang(); },
                .targetsExceptSource =
                    [this](std::string_view speaker) { return language.languages->targetsExceptSource(speaker); },
            },
        .translateEnabled = [this] { return language.translator->isTranslateEnabled(); },
        .displayMode = [this] { return subtitles.windowState.displayMode.load(); },
        .currentTranslator = [this] { return language.translator->currentTranslator(); },
        .replacementRules = *pipe.replacementRules,
        .sensitiveWords = *pipe.sensitiveWords,
        .speakerStream = subtitles.audience->windows().speakerSurface(),
        .singleWindow = subtitles.audience->single().get(),
        .windows = &subtitles.audience->windows(),
        .recordSentenceEndLatency =
            [this](std::int64_t ms) { pipe.sentenceEndLatency->Record(static_cast<std::uint64_t>(ms)); },
        .selectedQwenEngine = [this]() -> pipeline::SilenceDurationTarget* {
            // Evaluated on each call, so it follows a change of engine. The adapter may exist
            // while another engine is selected; the result is then null, and the silence duration
            // of the unselected Qwen engine is left alone. An unknown engine ID also gives null.
            const asr::EngineChoice* engine = asr::findEngineChoice(recognition->engines().engineID());
            if (engine == nullptr || engine->kind != asr::EngineKind::QwenRealtime) return nullptr;
            return pipe.parts->qwenSilence.get();
        },
        .configuredQwenSilenceMs = [this]() -> std::optional<std::int64_t> {
            // Tests whether a value is present, not whether it is nonzero: a configured 0 is
            // returned as 0, and only an unset value becomes nullopt.
            if (auto ms = recognition->engines().qwenASRSettings.SilenceDurationMS) return *ms;
            return std::nullopt;
        },
    });
    // The speaker stream belongs to the UI thread; the window-operation worker (showing the
    // projection windows) reaches it through a UI task.
    slots.refreshSourceStreamDisplay.set([this] {
        // On the UI thread the refresh is finished when the call returns. From another thread the
        // call returns after posting, so that caller must not count on the stream being redrawn
        // yet.
        if (shell.app->OnUIThread()) {
            pipe.text->intake().refreshSourceStreamDisplay();
            return;
        }
        pump.postUI("refresh_source_stream", [this] { pipe.text->intake().refreshSourceStreamDisplay(); },
                   core::TaskKind::Essential);
    });
    // The callbacks below hold this raw pointer, so the pipeline must stay in place for as long as
    // the audience display can call them.
    pipeline::TextPipeline* text = pipe.text.get();
    // The display was built before the pipeline, which takes its windows from it, so the way back
    // is connected only now. The refresh goes through the slot to get its thread check; the other
    // two call the pipeline directly on the caller's thread.
    subtitles.audience->connectPipeline({
        .refreshSourceStreamDisplay = [this] { slots.refreshSourceStreamDisplay(); },
        .clearTranslationDisplay = [text](std::string_view lang) { text->audience().clearTranslationDisplay(lang); },
        .clearLastRequestSignature = [text] { text->dispatch().clearLastRequestSignature(); },
    });
    // Used without a null check, so the manual entry must exist by this step, although the setter
    // above tolerates its absence.
    layout.manualEntry->SetOnChanged([this](const std::string& text) { pipe.text->intake().onManualEntryChanged(text); });
    slots.scheduleTranslationDebounced.set([this] { pipe.text->dispatch().scheduleTranslationDebounced(); });
    // The current mode once, with the start-up's log lines (silence, profile applied, active).
    pipeline::PipelineDeps& deps = pipe.text->deps();
    // The engine and silence callbacks are called directly here, so the start-up follows the same
    // selection rules as later changes. With a non-Qwen engine selected, for example, the engine
    // argument is null.
    pipeline::applyDisplayModeToPipeline(subtitles.windowState.displayMode.load(), &pipe.text->cueStore(),
                                         deps.selectedQwenEngine(), deps.configuredQwenSilenceMs(),
                                         language.languages->currentSourceLang(), pipeline::ModeApplyPhase::Startup,
                                         pipe.text->profiles());
}

// Must follow step 20, since recognition receives the pipeline itself and not a way to look it up
// later.
void Startup::step22RecognitionControl() {
    recognition->connectPipeline({
        .text = *pipe.text,
        .displayMode = [this] { return subtitles.windowState.displayMode.load(); },
    });
    layout.asrToggleButton = recognition->toggleButton();
}

void Startup::step23RegionProbe() { recognition->startRegionProbe(); }

// Collects read-only callbacks into the pipeline's counters, builds the ticker from them and
// starts it as a background task. Needs the latency windows of step 13 and the pipeline of step
// 20.
void Startup::step28Diagnostics() {
    core::TaskSink& sink = pump.queues();
    pipe.parts->diagnosticsSink = std::make_unique<KitLabelSink>(layout.diagnosticsLabel);
    pipeline::TextPipeline* text = pipe.text.get();
    DiagnosticsInputs inputs;
    inputs.translationFigures = [text] {
        // Each counter is loaded on its own, so the figures are not one consistent snapshot. If
        // requested is read as 10 and another request then starts and finishes, completed can
        // already read 11. Code that divides a sum by a count must accept such small mismatches.
        const pipeline::translationStatistics& st = text->statistics();
        TranslationFigures f;
        f.requested = st.requested.load();
        f.completed = st.completed.load();
        f.cancelled = st.canceled.load();
        f.superseded = st.superseded.load();
        f.stale = st.stale.load();
        f.requestLastMS = st.lastCostMS.load();
        f.requestMaxMS = st.maxCostMS.load();
        f.requestSumMS = st.costSumMS.load();
        f.targetCompleted = st.targetCompleted.load();
        f.targetSucceeded = st.targetSuccess.load();
        f.targetTimedOut = st.targetTimeout.load();
        f.targetFailed = st.targetFailed.load();
        // These four come from the firstTarget counters; the count and the sum belong together
        // when an average is formed.
        f.firstDisplays = st.firstTargetCount.load();
        f.firstDisplayLastMS = st.firstTargetLastMS.load();
        f.firstDisplayMaxMS = st.firstTargetMaxMS.load();
        f.firstDisplaySumMS = st.firstTargetSumMS.load();
        f.accumulatedPeak = st.accumulatedPeakRunes.load();
        return f;
    };
    // The caller chooses how far back to look. The steady clock keeps that span unaffected by
    // changes to the system time.
    inputs.firstTargetCostsSince = [text](std::chrono::steady_clock::time_point since) {
        return text->statistics().firstTargetCostPoints.valuesSince(since);
    };
    inputs.audienceFigures = [text] {
        AudienceFigures a;
        a.finals = text->audience().finalsDelivered();
        a.noops = text->audience().noopRedraws();
        return a;
    };
    inputs.targetStatusLine = [text] { return text->results().targetStatusLine(); };
    // Borrowed pointers: the pipe keeps ownership of both windows.
    inputs.sentenceEndLatency = pipe.sentenceEndLatency.get();
    inputs.previewLatency = pipe.previewLatency.get();
    // The inputs are moved into the ticker, so every callback has to be set before this point.
    pipe.ticker = std::make_unique<DiagnosticsTicker>(core::systemClock(), pump.queues(), sink,
                                                      *pipe.parts->diagnosticsSink, std::move(inputs));
    // The background task holds only a raw pointer, so the ticker must not be reset or replaced
    // while the task runs.
    DiagnosticsTicker* ticker = pipe.ticker.get();
    shell.safeGo("runtime_diag_ticker", [ticker] { ticker->runtimeDiagTicker(core::background()); });
    // This is the same label the diagnostics sink writes to, so the text stands only until the
    // next write.
    layout.diagnosticsLabel->SetText(std::string(DiagnosticsTicker::kLabelStartedText));
}

}  // namespace orvanta::console
