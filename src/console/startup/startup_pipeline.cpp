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

constexpr std::size_t kChunkQueueCapacity = 256;
constexpr auto kChunkDuration = std::chrono::milliseconds(80);
constexpr auto kSpeechTail = std::chrono::milliseconds(900);

// The selected Qwen engine as the display-mode application sees it.
class QwenSilenceTarget final : public pipeline::SilenceDurationTarget {
public:
    explicit QwenSilenceTarget(ConsoleQwenEngine& engine) : m_engine(engine) {}
    core::Status SetSilenceDurationMS(std::int64_t ms, std::string_view sourceLang) override {
        return m_engine.SetSilenceDurationMS(static_cast<int>(ms), sourceLang);
    }

private:
    ConsoleQwenEngine& m_engine;
};

}  // namespace

struct PipelineWiring::Parts {
    std::unique_ptr<QwenSilenceTarget> qwenSilence;
    std::unique_ptr<TextSink> diagnosticsSink;
};

PipelineWiring::PipelineWiring() : parts(std::make_unique<Parts>()) {}
PipelineWiring::~PipelineWiring() = default;

void Startup::step13FiltersAndDisplayMode() {
    pipe.sensitiveWords = std::make_unique<pipeline::SharedSensitiveWords>(
        pipeline::loadSensitiveWords(shell.prefs, core::prefkeys::kSensitiveWords));
    pipe.replacementRules = std::make_unique<pipeline::SharedReplacementRules>(
        pipeline::loadReplacementRules(shell.prefs, core::prefkeys::kReplacementRules));
    subtitles.windowState.displayMode = pipeline::LoadDisplayMode(shell.prefs);
    pipe.sentenceEndLatency = std::make_unique<core::sloLatencyWindow>();
    pipe.previewLatency = std::make_unique<core::sloLatencyWindow>();
}

void Startup::step20TextPipeline() {
    static PostSlotSink sink(slots.post);
    auto setLabel = [](const std::shared_ptr<kit::Label>& label) {
        return [label](std::string text) {
            if (label) label->SetText(std::move(text));
        };
    };
    if (ConsoleQwenEngine* qwen = asr.engines->qwenEngine()) pipe.parts->qwenSilence = std::make_unique<QwenSilenceTarget>(*qwen);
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
            const asr::EngineChoice* engine = asr::findEngineChoice(asr.engines->engineID());
            if (engine == nullptr || engine->kind != asr::EngineKind::QwenRealtime) return nullptr;
            return pipe.parts->qwenSilence.get();
        },
        .configuredQwenSilenceMs = [this]() -> std::optional<std::int64_t> {
            if (auto ms = asr.engines->qwenASRSettings.SilenceDurationMS) return *ms;
            return std::nullopt;
        },
    });
    // The speaker stream belongs to the UI thread; the window-operation worker (showing the
    // projection windows) reaches it through a UI task.
    slots.refreshSourceStreamDisplay.set([this] {
        if (shell.app->OnUIThread()) {
            pipe.text->intake().refreshSourceStreamDisplay();
            return;
        }
        slots.post("refresh_source_stream", [this] { pipe.text->intake().refreshSourceStreamDisplay(); },
                   core::TaskKind::Essential);
    });
    pipeline::TextPipeline* text = pipe.text.get();
    subtitles.audience->connectPipeline({
        .refreshSourceStreamDisplay = [this] { slots.refreshSourceStreamDisplay(); },
        .clearTranslationDisplay = [text](std::string_view lang) { text->audience().clearTranslationDisplay(lang); },
        .clearLastRequestSignature = [text] { text->dispatch().clearLastRequestSignature(); },
    });
    layout.manualEntry->SetOnChanged([this](const std::string& text) { pipe.text->intake().onManualEntryChanged(text); });
    slots.translateNow.set([this] { pipe.text->dispatch().translateNow(); });
    slots.scheduleTranslationDebounced.set([this] { pipe.text->dispatch().scheduleTranslationDebounced(); });
    // The current mode once, with the start-up's log lines (silence, profile applied, active).
    pipeline::PipelineDeps& deps = pipe.text->deps();
    pipeline::applyDisplayModeToPipeline(subtitles.windowState.displayMode.load(), &pipe.text->cueStore(),
                                         deps.selectedQwenEngine(), deps.configuredQwenSilenceMs(),
                                         language.languages->currentSourceLang(), pipeline::ModeApplyPhase::Startup,
                                         pipe.text->profiles());
}

void Startup::step22RecognitionControl() {
    static PostSlotSink sink(slots.post);
    pipe.speechGate = std::make_unique<audio::SpeechGate>(audio::NewSpeechGate(kChunkDuration, kSpeechTail));
    pipe.sentenceRules = std::make_unique<pipeline::SentenceRulesForRecognition>(core::systemClock());
    pipeline::TextPipeline* text = pipe.text.get();
    AsrSessionDeps deps{
        .ui = sink,
        .safeGo = shell.safeGo,
        .clock = core::systemClock(),
        .engines = *asr.engines,
        .speechGate = *pipe.speechGate,
        .asrLabel = *asr.asrLabelSink,
        .statusLabel = *audio.statusSink,
        .capture = *audio.capture,
        .intake = pipe.text->intake(),
        .rules = *pipe.sentenceRules,
        .pipeline =
            {
                .flushPendingASRText = [text] { text->intake().flushPendingASRText(); },
                .commitASRSnapshot = [text] { text->intake().commitASRSnapshot(); },
                .resetASRUIState = [text] { text->intake().resetASRUIState(); },
                .clearLastAppliedASRText = [text] { text->intake().clearLastInterimText(); },
                .cancelTranslationPipeline =
                    [text](bool clearPreview, bool clearOverlay, bool resetStream, std::string_view reason) {
                        text->reset().cancelTranslationPipeline(
                            clearPreview ? pipeline::ClearPreview::Yes : pipeline::ClearPreview::No,
                            clearOverlay ? pipeline::ClearOverlay::Yes : pipeline::ClearOverlay::No,
                            resetStream ? pipeline::ResetStream::Yes : pipeline::ResetStream::No, reason);
                    },
                .canonicalSourceText = [text] { return text->intake().canonicalSourceText(); },
            },
        .billing =
            {
                .billingPreflight =
                    [this](std::function<void()> next) {
                        if (account.hooks) account.hooks->billingPreflight(std::move(next));
                    },
                .isBillableActive = [this] { return account.hooks && account.hooks->isBillableActive(); },
                .notifyMeterActivity =
                    [this](bool wasBillable) {
                        if (account.hooks) account.hooks->notifyMeterActivity(wasBillable);
                    },
            },
        .slots = {slots.startASR, slots.stopASR, slots.restartASR, slots.refreshASRButton, slots.translateNow},
        .currentSourceLang = [this] { return language.languages->currentSourceLang(); },
        .currentDisplayProfile =
            [this] {
                // Raw values: the runner applies its own floors.
                const pipeline::DisplayProfile& p =
                    pipeline::activeDisplayProfiles().forMode(subtitles.windowState.displayMode.load());
                asr::QwenProfileValues v;
                v.silenceDurationMs = static_cast<int>(p.ASRSilenceDurationMS);
                v.forceMinRunes = static_cast<int>(p.QwenInterimForceMinRunes);
                v.maxInterimDurationMs = static_cast<int>(p.QwenMaxInterimDurationMS);
                v.forceCommitMs = static_cast<int>(p.QwenInterimForceCommitMS);
                if (int saved = asr.engines->operatorQwenSilenceMs.load(); saved > 0) v.silenceDurationMs = saved;
                return v;
            },
        .translateEnabled = [this] { return language.translator->isTranslateEnabled(); },
        .resolveSidecarPath = {},
    };
    wiring.callbacks(deps);
    recognition.session = std::make_unique<AsrSession>(std::move(deps));
    recognition.session->installSlots();
    core::Subscription<audio::PCMChunk> chunks = audio.recorder->SubscribeChunks(kChunkQueueCapacity);
    audio.chunkSubscriptionCancel.set(chunks.cancel);
    recognition.session->startChunkFeed(std::move(chunks));
    layout.asrToggleButton = recognition.toggleButton =
        std::make_shared<kit::Button>("", [this] { recognition.session->toggleASR(); });
    recognition.toggleSink = std::make_unique<KitButtonSink>(recognition.toggleButton);
    recognition.session->attachButton(*recognition.toggleSink);
    slots.refreshASRButton();
    asr.selects->attachEngineHandler();
}

void Startup::step28Diagnostics() {
    static PostSlotSink sink(slots.post);
    pipe.parts->diagnosticsSink = std::make_unique<KitLabelSink>(layout.diagnosticsLabel);
    pipeline::TextPipeline* text = pipe.text.get();
    DiagnosticsInputs inputs;
    inputs.translationFigures = [text] {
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
        f.firstDisplays = st.firstTargetCount.load();
        f.firstDisplayLastMS = st.firstTargetLastMS.load();
        f.firstDisplayMaxMS = st.firstTargetMaxMS.load();
        f.firstDisplaySumMS = st.firstTargetSumMS.load();
        f.accumulatedPeak = st.accumulatedPeakRunes.load();
        return f;
    };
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
    inputs.sentenceEndLatency = pipe.sentenceEndLatency.get();
    inputs.previewLatency = pipe.previewLatency.get();
    pipe.ticker = std::make_unique<DiagnosticsTicker>(core::systemClock(), pump.queues(), sink,
                                                      *pipe.parts->diagnosticsSink, std::move(inputs));
    DiagnosticsTicker* ticker = pipe.ticker.get();
    shell.safeGo("runtime_diag_ticker", [ticker] { ticker->runtimeDiagTicker(core::background()); });
    layout.diagnosticsLabel->SetText(std::string(DiagnosticsTicker::kLabelStartedText));
}

}  // namespace orvanta::console
