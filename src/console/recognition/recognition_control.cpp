/*
 * Builds the recognition part of the console and joins it to the rest of the program in stages.
 * The constructor creates the capture panel, engines, selects, provider applier and settings
 * windows; connectPipeline() then adds the session that feeds audio and text, and connectAccount()
 * supplies the billing hooks. Parts made early reach the later ones through shared slots or
 * through callbacks that look up the current state when called. Provider changes, whether from a
 * region choice, a probe or the account server, go through withProviderApplier(), which edits a
 * copy of the translation settings and writes it back. shutdown() cancels the session before its
 * audio sources.
 */
#include "console/recognition/recognition_control.hpp"

#include <cstdlib>

#include "asr/dashscope_inference_engine.hpp"
#include "asr/qwen_realtime_engine.hpp"
#include "audio/recorder.hpp"
#include "billing/provider_cache.hpp"
#include "billing/provider_fetch.hpp"
#include "console/controls/language_state.hpp"
#include "console/recognition/asr_settings_windows.hpp"
#include "console/recognition/hotword_window.hpp"
#include "core/preference_keys.hpp"
#include "core/strings.hpp"
#include "display/windows/toggle_window_manager.hpp"
#include "kit/app.hpp"
#include "kit/widgets.hpp"
#include "kit/window.hpp"
#include "pipeline/asr_adapters.hpp"
#include "pipeline/text_pipeline.hpp"
#include "providers/provider_config.hpp"
#include "providers/region_probe.hpp"
#include "translate/runtime_config.hpp"

namespace orvanta::console {

namespace {

// Bounds the session's chunk subscription. At the 80 ms per chunk that the speech gate is given,
// 256 chunks amount to 20.48 s of audio.
constexpr std::size_t kChunkQueueCapacity = 256;
constexpr auto kChunkDuration = std::chrono::milliseconds(80);
constexpr auto kSpeechTail = std::chrono::milliseconds(900);

// Adapts an engine's credential update to the applier's interface, so that one class serves both
// engine types. The five arguments are all string views, so a swapped pair would still compile;
// keep the order base URL, key, model, region, workspace.
class EngineCredentials final : public providers::CredentialTarget {
public:
    using Update = std::function<core::Status(std::string_view, std::string_view, std::string_view, std::string_view,
                                              std::string_view)>;
    explicit EngineCredentials(Update update) : m_update(std::move(update)) {}
    core::Status UpdateCredentials(std::string_view baseURL, std::string_view apiKey, std::string_view model,
                                   std::string_view region, std::string_view workspace) override {
        return m_update(baseURL, apiKey, model, region, workspace);
    }

private:
    Update m_update;
};

// Where the regions are probed: the regions' own hosts, or, for test runs, the URL in
// ORVANTA_REGION_PROBE_URL with "{region}" standing for the region's name.
dashscope::ProbeTarget regionProbeTarget() {
    const char* env = std::getenv("ORVANTA_REGION_PROBE_URL");
    // An unset and an empty variable both give an empty target, which selects the regions' own
    // hosts.
    if (!env || !*env) return {};
    std::string pattern(env);
    // The pattern is captured as a copy, because the buffer returned by getenv may change with
    // later environment calls. A pattern "test-{region}" with the region "r1" gives "test-r1".
    return [pattern](const dashscope::Region& region) { return core::replaceAll(pattern, "{region}", region); };
}

}  // namespace

// What the provider applier reads and changes of the translation settings, the engines and the
// server-region select. Runs on the UI side only. The translation settings are edited on a copy
// that is taken before each applier call and written back after it (and before a rebuild), so the
// holder stays the one owner of the record.
class RecognitionProviderAccess final : public providers::ProviderConsole {
public:
    // Looks up the real engines once, so it must be built after setUpRecognitionEngines(). An
    // engine that is missing, or has no real engine behind it, leaves its target null, and the
    // accessors below then return null. The lambdas keep bare engine pointers, so the engines must
    // outlive this object.
    explicit RecognitionProviderAccess(RecognitionControl& r) : m_r(r), probeTarget(regionProbeTarget()) {
        if (auto* q = r.m_engines->qwenEngine(); q && q->realEngine()) {
            asr::QwenRealtimeEngine* engine = q->realEngine();
            m_qwen = std::make_unique<EngineCredentials>(
                [engine](std::string_view b, std::string_view k, std::string_view m, std::string_view rg,
                         std::string_view w) { return engine->UpdateCredentials(b, k, m, rg, w); });
        }
        if (auto* d = r.m_engines->dashScopeEngine(); d && d->realEngine()) {
            asr::DashScopeInferenceEngine* engine = d->realEngine();
            m_inference = std::make_unique<EngineCredentials>(
                [engine](std::string_view b, std::string_view k, std::string_view m, std::string_view rg,
                         std::string_view w) { return engine->UpdateCredentials(b, k, m, rg, w); });
        }
    }

    // Replaces the working copy with the holder's current settings; edits that were not committed
    // before this call are lost.
    void begin() { m_settings = m_r.m_s.translator.translationSettings(); }
    // Writes the whole record back, not single fields, so a change made in the holder since
    // begin() is overwritten by the copy.
    void commit() {
        m_r.m_s.translator.updateTranslationSettings([this](translate::RuntimeConfig& s) { s = m_settings; });
    }

    std::string currentDashScopeRegion() const override { return m_r.m_engines->currentDashScopeRegion(); }
    // Updates the engines' current region and the stored preference together, so that the two
    // agree.
    void setCurrentDashScopeRegion(const std::string& region) override {
        m_r.m_engines->setCurrentDashScopeRegion(region);
        m_r.m_s.prefs.setString(core::prefkeys::kDashScopeRegion, region);
    }
    translate::RuntimeConfig& translationSettings() override { return m_settings; }
    std::string translationProviderID() const override { return m_r.m_s.translator.translatorProvider(); }
    core::Status rebuildTranslator(std::string_view providerID) override {
        // The holder has to receive the edits first, or the rebuild would work from the settings
        // as they were at begin().
        commit();
        return m_r.m_s.translator.rebuildTranslator(providerID);
    }
    void refreshProviderOptions() override { m_r.m_s.translator.refreshProviderOptions(); }
    std::string asrEngineID() const override { return m_r.m_engines->engineID(); }
    bool asrRunning() const override { return m_r.running(); }
    void stopASR() override { m_r.stopASR(); }
    asr::QwenRealtimeConfig* qwenSettings() override {
        // After a failed load the record in memory does not reflect the file, so the applier gets
        // null instead of a record it could edit and save.
        return m_r.m_engines->qwenLoadError ? nullptr : &m_r.m_engines->qwenASRSettings;
    }
    asr::DashScopeInferenceFileConfig* dashScopeSettings() override { return &m_r.m_engines->dashScopeASRSettings; }
    providers::CredentialTarget* qwenEngine() override { return m_qwen.get(); }
    providers::CredentialTarget* inferenceEngine() override { return m_inference.get(); }
    // The namespace qualifier is needed: inside the class the plain name finds this member, which
    // hides the free function.
    void setStatus(const std::string& text) override { console::setStatus(*m_r.m_s.statusLine, text); }
    void refreshASRStatusLine() override { m_r.refreshASRStatusLine(); }
    void probeDashScopeRegions(bool autoSwitch) override { m_r.probeDashScopeRegions(autoSwitch); }
    std::optional<std::vector<std::string>> regionSelectOptions() const override {
        return m_r.m_serverRegionSelect->Options();
    }
    void setRegionSelectOptions(const std::vector<std::string>& labels, int selected) override {
        auto& select = *m_r.m_serverRegionSelect;
        select.SetOptions(labels);
        // An index outside the list selects nothing here: with three labels, 0 to 2 are applied,
        // while -1 and 3 are skipped. The silent setter is used because the select's change
        // handler leads back into the applier through onRegionSelected().
        if (selected >= 0 && selected < static_cast<int>(labels.size()))
            select.SetSelectedSilently(labels[static_cast<std::size_t>(selected)]);
    }

private:
    RecognitionControl& m_r;
    translate::RuntimeConfig m_settings;
    std::unique_ptr<EngineCredentials> m_qwen, m_inference;

public:
    // Fixed when the object is built, so a later change of the environment variable has no effect
    // on probes.
    const dashscope::ProbeTarget probeTarget;
};

// The order of construction matters, since later parts take references to earlier ones: the label
// sink comes before the selects, the engines before the provider access, and the access and cache
// before the applier.
RecognitionControl::RecognitionControl(RecognitionServices services) : m_s(std::move(services)) {
    // The capture panel follows the audio state from here on.
    m_capture = std::make_unique<CapturePanel>(CapturePanelDeps{
        .ui = m_s.ui,
        .safeGo = m_s.safeGo,
        .clock = m_s.clock,
        .recorder = m_s.recorder,
        .statusLabel = m_s.status,
    });
    m_capture->subscribe(m_s.audioState);
    m_capture->createCaptureButton();
    m_capture->showStartupStatus(m_s.devices);
    m_asrLabel = std::make_shared<kit::Label>("ASR：未启动");

    // The engines, their selects and the server-region select.
    m_engines = std::make_unique<AsrEngines>();
    // Shared by reference between the selects, the engine set-up and the session, so it must
    // outlive all three.
    m_asrLabelSink = std::make_unique<KitLabelSink>(m_asrLabel);
    TranslatorHolder& translator = m_s.translator;
    m_selects = std::make_unique<AsrSelects>(AsrSelectsDeps{
        .engines = *m_engines,
        .prefs = m_s.prefs,
        .asrLabel = *m_asrLabelSink,
        .statusLabel = m_s.status,
        .asrRunning = [this] { return running(); },
        .stopASR = m_slots.stopASR,
        .refreshASRButton = m_slots.refreshASRButton,
        .applyRemoteASRConfig =
            [this](const std::string& region, bool report) {
                // The applier is created further down. A call that arrives during engine set-up
                // finds none, and withProviderApplier() returns without doing anything.
                withProviderApplier(
                    [&](providers::ProviderConfigApplier& a) { a.applyRemoteASRConfig(region, report); });
            },
        .translatorName = [&translator] { return translator.translatorName(); },
        .translatorProvider = [&translator] { return translator.translatorProvider(); },
    });
    m_serverRegionSelect = std::make_shared<kit::Select>(std::vector<std::string>{});
    m_serverRegionSelect->SetID("server_region");
    m_serverRegionSink = std::make_unique<KitSelectSink>(m_serverRegionSelect);
    AsrSelects* selects = m_selects.get();
    // Runs after the selects exist, because the sinks and callbacks passed here point into them.
    // The empty paths and factories leave those choices to the set-up function.
    setUpRecognitionEngines(*m_engines, AsrEnginesStartupDeps{
                                            .prefs = m_s.prefs,
                                            .translator = m_s.translator,
                                            .asrLabel = *m_asrLabelSink,
                                            .serverRegionSelect = *m_serverRegionSink,
                                            .asrEngineSelect = selects->engineSelectSink(),
                                            .punctuationModeSelect = selects->punctuationSelectSink(),
                                            .refreshASRStatusLine = [selects] { selects->refreshASRStatusLine(); },
                                            .syncPunctuationSelect = [selects] { selects->syncPunctuationSelect(); },
                                            .onPunctuationModeSelected =
                                                [selects](const std::string& label) {
                                                    selects->onPunctuationModeSelected(label);
                                                },
                                            .qwenConfigPath = {},
                                            .dashScopeConfigPath = {},
                                            .translatorConfigPath = {},
                                            .makeQwen = {},
                                            .makeInference = {},
                                        });

    // The account server's provider rows and the DashScope region switch over them.
    m_regionCache = std::make_shared<billing::RemoteProviderCache>();
    m_providerAccess = std::make_unique<RecognitionProviderAccess>(*this);
    m_applier = std::make_unique<providers::ProviderConfigApplier>(*m_providerAccess, *m_regionCache);
    // Attached only now, so filling the select during engine set-up cannot trigger a region
    // switch, and the applier exists by the first user choice.
    m_serverRegionSelect->SetOnChanged([this](const std::string& label) { onRegionSelected(label); });

    // The hot-word and recognition settings windows, each one at a time beside the console.
    kit::App& app = m_s.app;
    NewWindowFn newWindow = [&app](std::string title) { return app.NewWindow(std::move(title)); };
    m_hotwordManager = std::make_unique<display::ToggleWindowManager>(m_s.mainWindow);
    m_settingsManager = std::make_unique<display::ToggleWindowManager>(m_s.mainWindow);
    m_hotwords = std::make_unique<HotwordWindow>(HotwordWindowDeps{
        .newWindow = newWindow,
        .manager = *m_hotwordManager,
        .engines = *m_engines,
        .statusLabel = m_s.status,
        .ui = m_s.ui,
    });
    LanguageState& languages = m_s.languages;
    m_settings = std::make_unique<AsrSettingsWindows>(AsrSettingsWindowDeps{
        .newWindow = newWindow,
        .manager = *m_settingsManager,
        .engines = *m_engines,
        .statusLabel = m_s.status,
        .ui = m_s.ui,
        .asrRunning = [this] { return running(); },
        .restartASR = m_slots.restartASR,
        .currentSourceLang = [&languages] { return languages.currentSourceLang(); },
    });
    m_hotWordsButton = std::make_shared<kit::Button>("热词识别优化", [this] { toggleHotwordWindow(); });
    m_s.setIcon(*m_hotWordsButton, "hotword_fire.svg", "warning");
    m_settingsButton = std::make_shared<kit::Button>("ASR识别配置", [this] { toggleSettingsWindow(); });
    m_s.setIcon(*m_settingsButton, "gear.svg", "settings");
}

// Defaulted here rather than in a header because destroying the provider access needs its complete
// type, which is defined in this file.
RecognitionControl::~RecognitionControl() = default;

// Adds the session once the text pipeline exists. The callbacks keep the pipeline's address, so it
// must outlive the session. The speech gate and sentence rules are made first because the session
// takes references to them.
void RecognitionControl::connectPipeline(RecognitionPipeline p) {
    m_speechGate = std::make_unique<audio::SpeechGate>(audio::NewSpeechGate(kChunkDuration, kSpeechTail));
    m_sentenceRules = std::make_unique<pipeline::SentenceRulesForRecognition>(m_s.clock);
    pipeline::TextPipeline* text = &p.text;
    m_slots.translateNow.set([text] { text->dispatch().translateNow(); });
    TranslatorHolder& translator = m_s.translator;
    LanguageState& languages = m_s.languages;
    AsrEngines* engines = m_engines.get();
    m_session = std::make_unique<AsrSession>(AsrSessionDeps{
        .ui = m_s.ui,
        .safeGo = m_s.safeGo,
        .clock = m_s.clock,
        .engines = *m_engines,
        .speechGate = *m_speechGate,
        .asrLabel = *m_asrLabelSink,
        .statusLabel = m_s.status,
        .capture = *m_capture,
        .intake = text->intake(),
        .rules = *m_sentenceRules,
        .pipeline =
            {
                .flushPendingASRText = [text] { text->intake().flushPendingASRText(); },
                .commitASRSnapshot = [text] { text->intake().commitASRSnapshot(); },
                .resetASRUIState = [text] { text->intake().resetASRUIState(); },
                .clearLastAppliedASRText = [text] { text->intake().clearLastInterimText(); },
                .cancelTranslationPipeline =
                    [text](bool clearPreview, bool clearOverlay, bool resetStream, std::string_view reason) {
                        // Turns the session's three flags into the pipeline's named choices. Flags
                        // true, false, true become ClearPreview::Yes, ClearOverlay::No and
                        // ResetStream::Yes.
                        text->reset().cancelTranslationPipeline(
                            clearPreview ? pipeline::ClearPreview::Yes : pipeline::ClearPreview::No,
                            clearOverlay ? pipeline::ClearOverlay::Yes : pipeline::ClearOverlay::No,
                            resetStream ? pipeline::ResetStream::Yes : pipeline::ResetStream::No, reason);
                    },
                .canonicalSourceText = [text] { return text->intake().canonicalSourceText(); },
            },
        // The account joins later; until then no session passes the account check.
        .billing =
            {
                .billingPreflight =
                    [this](std::function<void()> next) {
                        // The hook is read from m_billing at each call, not copied, so
                        // connectAccount() may run after the session is built. With no hook, next
                        // is dropped and never called.
                        if (m_billing.billingPreflight) m_billing.billingPreflight(std::move(next));
                    },
                .isBillableActive = [this] { return m_billing.isBillableActive && m_billing.isBillableActive(); },
                .notifyMeterActivity =
                    [this](bool wasBillable) {
                        if (m_billing.notifyMeterActivity) m_billing.notifyMeterActivity(wasBillable);
                    },
            },
        .slots = {m_slots.startASR, m_slots.stopASR, m_slots.restartASR, m_slots.refreshASRButton,
                  m_slots.translateNow},
        .currentSourceLang = [&languages] { return languages.currentSourceLang(); },
        .currentDisplayProfile =
            [displayMode = std::move(p.displayMode), engines] {
                // Raw values: the runner applies its own floors.
                const pipeline::DisplayProfile& profile = pipeline::activeDisplayProfiles().forMode(displayMode());
                asr::QwenProfileValues v;
                v.silenceDurationMs = static_cast<int>(profile.ASRSilenceDurationMS);
                v.forceMinRunes = static_cast<int>(profile.QwenInterimForceMinRunes);
                v.maxInterimDurationMs = static_cast<int>(profile.QwenMaxInterimDurationMS);
                v.forceCommitMs = static_cast<int>(profile.QwenInterimForceCommitMS);
                // A positive silence time saved by the operator wins over the display profile;
                // zero or less means none is set. With a profile value of 800, a saved 500 gives
                // 500 and a saved 0 leaves 800.
                if (int saved = engines->operatorQwenSilenceMs.load(); saved > 0) v.silenceDurationMs = saved;
                return v;
            },
        .translateEnabled = [&translator] { return translator.isTranslateEnabled(); },
        .resolveSidecarPath = {},
    });
    // Must come before the refreshASRButton() call below, which goes through one of these slots.
    m_session->installSlots();
    core::Subscription<audio::PCMChunk> chunks = m_s.recorder.SubscribeChunks(kChunkQueueCapacity);
    // Copied before the subscription is moved into the session, so that shutdown() can still end
    // the feed.
    m_chunkCancel = chunks.cancel;
    m_session->startChunkFeed(std::move(chunks));
    AsrSession* session = m_session.get();
    m_toggleButton = std::make_shared<kit::Button>("", [session] { session->toggleASR(); });
    m_toggleSink = std::make_unique<KitButtonSink>(m_toggleButton);
    // The button starts without text, so it is attached before the refresh that follows; otherwise
    // the refresh would have no button to update.
    m_session->attachButton(*m_toggleSink);
    m_slots.refreshASRButton();
    m_selects->attachEngineHandler();
}

// Replaces the whole set of hooks. The joined flag is set even if some of them are empty, which is
// why the session's callbacks test each one before using it.
void RecognitionControl::connectAccount(AsrBillingHooks billing) {
    m_billing = std::move(billing);
    m_accountJoined = true;
}

// Names the stages still to be connected. Before either connect call both names are returned;
// after connectPipeline() alone, only "recognition.account" is left.
std::vector<std::string> RecognitionControl::unjoinedHooks() const {
    std::vector<std::string> out;
    if (!m_session) out.emplace_back("recognition.pipeline");
    if (!m_accountJoined) out.emplace_back("recognition.account");
    return out;
}

// Wraps an applier call in begin() and commit(), so that its edits start from the holder's current
// settings and end up there. A rebuild inside the call commits early; the last commit also saves
// edits made after it.
void RecognitionControl::withProviderApplier(const std::function<void(providers::ProviderConfigApplier&)>& fn) {
    if (!m_applier) return;
    m_providerAccess->begin();
    fn(*m_applier);
    m_providerAccess->commit();
}

void RecognitionControl::probeDashScopeRegions(bool autoSwitch) {
    providers::probeDashScopeRegions(
        m_regionCache, m_s.ui,
        [this, autoSwitch](std::vector<dashscope::ProbeResult> results) {
            // autoSwitch is captured by value because the results can arrive after the outer
            // function has returned. The results are applied through the same begin and commit
            // path as a manual choice.
            withProviderApplier(
                [&](providers::ProviderConfigApplier& a) { a.applyRegionProbeResults(results, autoSwitch); });
        },
        m_providerAccess->probeTarget, m_s.safeGo);
}

// Passes false for autoSwitch; probes requested by the applier pass on its own flag instead.
void RecognitionControl::startRegionProbe() { probeDashScopeRegions(false); }

void RecognitionControl::onRegionSelected(const std::string& label) {
    withProviderApplier([&](providers::ProviderConfigApplier& a) { a.onRegionSelected(label); });
}

void RecognitionControl::fetchRemoteAPIConfig() {
    billing::fetchRemoteAPIConfig(
        m_s.accountClient, m_s.ui,
        [this](std::vector<billing::APIProviderConfig> rows) {
            // The account server's rows may change translation settings, so they too are applied
            // to a fresh copy taken when they arrive, not when the fetch began.
            withProviderApplier([&](providers::ProviderConfigApplier& a) { a.applyRemoteAPIConfig(rows); });
        },
        m_s.safeGo);
}

void RecognitionControl::toggleHotwordWindow() { m_hotwords->toggleHotwordConfigWindow(); }
void RecognitionControl::toggleSettingsWindow() { m_settings->toggleASRRecognitionConfigWindow(); }

// The session and the chunk cancel function exist only after connectPipeline(), so both are
// tested; the capture panel is there from the constructor on. The session is cancelled before its
// chunk feed, and the audio-state subscription ends last.
void RecognitionControl::shutdown() {
    if (m_session) m_session->cancelSession();
    if (m_chunkCancel) m_chunkCancel();
    m_capture->unsubscribe();
}

}  // namespace orvanta::console
