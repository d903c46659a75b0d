#include "console/recognition/asr_session.hpp"

#include <utility>

#include "asr/session_runner.hpp"
#include "asr/session_runners.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/clock_waits.hpp"

namespace orvanta::console {

namespace {

void call(const std::function<void()>& fn) {
    if (fn) fn();
}

}  // namespace

std::string asrShortName(std::string_view id, const AsrEngines& engines) {
    const asr::EngineChoice* choice = engines.availableChoice(id);
    return std::string(choice ? choice->shortName : asr::kNoEngineName);
}

// The console as a DashScope runner sees it: the language cell of its session.
class AsrSession::SessionConsole final : public asr::RecognitionConsole {
public:
    explicit SessionConsole(AsrSession& owner) : m_owner(owner) {}
    void setLanguage(std::string lang) {
        std::lock_guard lock(m_mu);
        m_lang = std::move(lang);
    }
    void setASRLabel(std::string text) override { m_owner.setASRLabel(std::move(text)); }
    void setStatusLabel(std::string text) override { m_owner.setStatusLabel(std::move(text)); }
    void stopASR() override { m_owner.stopASR(); }
    void refreshASRButton() override { m_owner.refreshASRButton(); }
    // The runner reads the speaker language once when it starts (the cell startASR filled) and
    // again before every reconnect: each read takes the console's language of the moment.
    std::string currentSourceLang() override {
        std::string lang = m_owner.currentSourceLang();
        std::lock_guard lock(m_mu);
        m_lang = lang;
        return m_lang;
    }
    std::string currentDashScopeRegion() override { return m_owner.currentDashScopeRegion(); }
    asr::QwenProfileValues currentDisplayProfile() override { return m_owner.currentDisplayProfile(); }
    void endRecognitionSession(std::uint64_t seq) override { m_owner.endRecognitionSession(seq); }
    void stopAfterAuthFailure(std::string asrText, std::string statusText) override {
        m_owner.stopAfterAuthFailure(std::move(asrText), std::move(statusText));
    }

private:
    AsrSession& m_owner;
    std::mutex m_mu;
    std::string m_lang;
};

AsrSession::AsrSession(AsrSessionDeps deps) : m_d(std::move(deps)) {
    if (!m_d.safeGo) m_d.safeGo = core::safeGoFunc();
    if (!m_d.resolveSidecarPath) m_d.resolveSidecarPath = [] { return asr::ResolveAzureSidecarPath(); };
    auto [life, end] = core::withCancel(core::background());
    m_life = std::move(life);
    m_endLife = std::move(end);
    m_dsConsole = std::make_unique<SessionConsole>(*this);
}

AsrSession::~AsrSession() {
    takeAndCancel();
    m_endLife();
    std::unique_lock lock(m_tasksMu);
    m_tasksCv.wait(lock, [this] { return m_tasks == 0; });
}

void AsrSession::go(std::string name, std::function<void()> fn) {
    {
        std::lock_guard lock(m_tasksMu);
        ++m_tasks;
    }
    m_d.safeGo(std::move(name), [this, fn = std::move(fn)] {
        struct Done {
            AsrSession* self;
            ~Done() {
                std::lock_guard lock(self->m_tasksMu);
                --self->m_tasks;
                self->m_tasksCv.notify_all();
            }
        } done{this};
        fn();
    });
}

void AsrSession::installSlots() {
    m_d.slots.startASR.set([this] { startASR(); });
    m_d.slots.stopASR.set([this] { stopASR(); });
    m_d.slots.restartASR.set([this] { restartASR(); });
    m_d.slots.refreshASRButton.set([this] { refreshASRButton(); });
}

void AsrSession::attachButton(ButtonSink& button) { m_button = &button; }

void AsrSession::startChunkFeed(core::Subscription<audio::PCMChunk> chunks) {
    auto queue = chunks.queue;
    go("audio_chunk_feed", [this, queue] { feedAudioChunks(*queue); });
}

void AsrSession::toggleASR() {
    if (m_running.load()) {
        bool billable = m_d.billing.isBillableActive ? m_d.billing.isBillableActive() : false;
        stopASR();
        if (m_d.billing.notifyMeterActivity) m_d.billing.notifyMeterActivity(billable);
        return;
    }
    if (refuseWithoutKey()) return;
    if (m_d.billing.billingPreflight) {
        m_d.billing.billingPreflight([this] { startASRAfterPreflight(); });
        return;
    }
    startASRAfterPreflight();
}

// A cloud engine without a key would dial the service in vain, reconnect without end and bill
// the time: it is not started, and the operator is told what is missing. The key is the one the
// engine dials with: the DashScope engines' key comes from the account server and never reaches
// their settings record.
bool AsrSession::refuseWithoutKey() {
    AsrEngines& engines = m_d.engines;
    const asr::EngineChoice* choice = engines.availableChoice(engines.engineID());
    if (!choice) return false;
    std::string key;
    if (choice->kind == asr::EngineKind::QwenRealtime)
        key = engines.qwenEngine()->apiKey();
    else if (choice->kind == asr::EngineKind::DashScopeInference)
        key = engines.dashScopeEngine()->apiKey();
    else
        return false;
    if (!core::trim(key).empty()) return false;
    const std::string name(choice->labelName);
    core::logf("[asr] start refused: {} has no API key", name);
    setASRLabel(name + "：未配置 API Key");
    setStatusLabel("状态：" + name + " 未配置 API Key，未启动识别。请登录以获取后台的识别配置，或在识别配置文件中填写 API Key");
    return true;
}

void AsrSession::startASRAfterPreflight() {
    startASR();
    if (m_d.billing.notifyMeterActivity) m_d.billing.notifyMeterActivity(false);
}

void AsrSession::startASR() {
    AsrEngines& engines = m_d.engines;
    const asr::EngineChoice* choice = engines.availableChoice(engines.engineID());
    if (!choice) {
        setStatusLabel("状态：ASR 未配置，请检查配置文件");
        return;
    }
    const std::string name(choice->labelName);

    if (choice->kind == asr::EngineKind::Sidecar) {
        if (auto found = m_d.resolveSidecarPath(); !found) {
            setStatusLabel("状态：" + found.error().text());
            setASRLabel(name + "：sidecar 未编译");
            return;
        }
    }

    if (std::string device = m_d.capture.selectedCaptureDevice(); !device.empty())
        m_d.capture.setRecorderDevice(device);

    if (!ensureCaptureRunning()) {
        setStatusLabel("状态：正在启动音频采集，就绪后将自动开启 " + name);
        // A capture start or stop of the capture panel is under way: start once it has ended,
        // as the text promises (the start then brings capture up itself if it is still down).
        if (!m_ownCaptureStart && !m_startAwaitsCapture) {
            m_startAwaitsCapture = true;
            m_d.capture.whenCaptureSettled([this] {
                if (!std::exchange(m_startAwaitsCapture, false)) return;
                startDeferred();
            });
        }
        return;
    }

    std::uint64_t seq = 0;
    {
        std::lock_guard lock(m_cancelMu);
        bool expected = false;
        if (m_running.compare_exchange_strong(expected, true)) seq = ++m_seq;
    }
    if (seq == 0) {
        setStatusLabel("状态：" + name + " 已在运行");
        return;
    }

    {
        std::lock_guard lock(m_speechGateLock);
        m_d.speechGate.Reset();
    }

    auto makeContext = [this] {
        // Each session's context comes from a fresh root, never from an earlier session's.
        auto [ctx, cancel] = core::withCancel(core::background());
        {
            std::lock_guard lock(m_cancelMu);
            m_cancel = std::move(cancel);
        }
        return ctx;
    };

    core::ContextPtr ctx;
    if (choice->kind == asr::EngineKind::DashScopeInference) {
        // Its runner shows the connection as it happens, with the language this start took.
        call(m_d.pipeline.resetASRUIState);
        refreshASRButton();
        ctx = makeContext();
        m_dsConsole->setLanguage(m_d.currentSourceLang ? m_d.currentSourceLang() : std::string());
        setASRLabel(name + "：连接中...");
        if (!m_quietStart) setStatusLabel("状态：正在连接 " + name);
    } else {
        ctx = makeContext();
        setASRLabel(name + "：运行中");
        if (!m_quietStart) setStatusLabel("状态：" + name + " 已启动");
        refreshASRButton();
    }
    go(std::string(choice->taskName),
       [this, ctx, choice, seq, restarted = m_quietStart] { runSessionTask(*choice, ctx, seq, restarted); });
}

void AsrSession::runSessionTask(const asr::EngineChoice& choice, const core::ContextPtr& ctx, std::uint64_t seq,
                                bool restarted) {
    AsrEngines& engines = m_d.engines;
    switch (choice.kind) {
        case asr::EngineKind::QwenRealtime:
            asr::runQwenASRSession(ctx, {*engines.qwenEngine(), m_d.intake, *this, m_d.ui, m_d.clock});
            break;
        case asr::EngineKind::DashScopeInference:
            asr::runDashScopeASRSession(ctx, {*engines.dashScopeEngine(), m_d.intake, *m_dsConsole, m_d.rules, m_d.ui,
                                              m_d.clock, std::string(choice.shortName), seq,
                                              [this] { return m_d.engines.recognitionContextSettings(); },
                                              restarted});
            break;
        case asr::EngineKind::Sidecar:
            asr::runAzureASRSession(ctx, {*engines.sidecarEngine(), m_d.intake, *this, m_d.ui, m_d.clock});
            break;
    }
}

bool AsrSession::ensureCaptureRunning() {
    CaptureControl& capture = m_d.capture;
    if (capture.captureRunning()) return true;
    if (!capture.claimCaptureBusy()) return false;
    capture.refreshCaptureButton();
    m_ownCaptureStart = true;
    go("ensure_capture_running", [this] {
        bool ok = m_d.capture.startLocalCapture();
        m_d.ui.post("capture_start_asr", [this, ok] {
            m_ownCaptureStart = false;
            m_d.capture.releaseCaptureBusy();
            m_d.capture.refreshCaptureButton();
            if (!ok) {
                m_startAwaitsCapture = false;
                setStatusLabel("状态：启动 ASR 失败，本地音频采集未启动");
                return;
            }
            setStatusLabel("状态：本地音频采集已启动");
            startDeferred();
        });
    });
    return false;
}

void AsrSession::startDeferred() {
    // The start that waited for capture is billable from now on: report it at once rather than
    // at the meter's next tick.
    const bool wasBillable = m_d.billing.isBillableActive && m_d.billing.isBillableActive();
    m_d.slots.startASR();
    if (m_d.billing.notifyMeterActivity) m_d.billing.notifyMeterActivity(wasBillable);
}

void AsrSession::takeAndCancel() {
    core::CancelFunc cancel;
    {
        std::lock_guard lock(m_cancelMu);
        cancel = std::move(m_cancel);
        m_cancel = nullptr;
    }
    if (cancel) cancel();
}

void AsrSession::cancelSession() {
    m_startAwaitsCapture = false;
    takeAndCancel();
}

void AsrSession::stopAfterAuthFailure(std::string asrText, std::string statusText) {
    // As the operator's stop: the billable time ends now, not at the meter's next tick.
    const bool wasBillable = m_d.billing.isBillableActive && m_d.billing.isBillableActive();
    stopASR();
    if (m_d.billing.notifyMeterActivity) m_d.billing.notifyMeterActivity(wasBillable);
    setASRLabel(std::move(asrText));
    setStatusLabel(statusText);
    // The stop posts tasks of its own (the translation state "等待输入" among them) that would
    // overwrite the reason; this one runs after them.
    m_d.ui.post(kAuthStatusTask, [this, statusText = std::move(statusText)] { setStatusLabel(statusText); });
}

void AsrSession::stopASR() {
    m_startAwaitsCapture = false;
    call(m_d.pipeline.flushPendingASRText);
    call(m_d.pipeline.commitASRSnapshot);
    const std::string id = m_d.engines.engineID();
    // An engine with a task on the server stops sending and asks the server to finish it, before
    // the session ends: its runner then takes the server's answer (the last sentence).
    if (const asr::EngineChoice* choice = m_d.engines.availableChoice(id))
        m_d.engines.engineFor(choice->kind)->Stop();
    takeAndCancel();
    m_running.store(false);
    call(m_d.pipeline.clearLastAppliedASRText);
    call(m_d.pipeline.resetASRUIState);
    if (m_d.pipeline.cancelTranslationPipeline) m_d.pipeline.cancelTranslationPipeline(false, false, false, "stop_asr");
    bool translating = m_d.translateEnabled && m_d.translateEnabled();
    if (translating && !m_d.slots.translateNow.empty()) {
        std::string canonical = m_d.pipeline.canonicalSourceText ? m_d.pipeline.canonicalSourceText() : std::string();
        if (!core::trim(canonical).empty()) m_d.slots.translateNow();
    }

    const std::string name = asrEngineLabelName(id);
    setASRLabel(name + "：已停止");
    setStatusLabel("状态：" + name + " 已停止");
    refreshASRButton();
}

void AsrSession::restartASR() {
    bool wasRunning = m_running.load();
    takeAndCancel();
    m_running.store(false);
    call(m_d.pipeline.clearLastAppliedASRText);
    call(m_d.pipeline.resetASRUIState);
    if (!wasRunning) return;
    go("restart_asr_session", [this] {
        if (!core::waitFor(m_d.clock, m_life, kRestartDelay)) return;
        m_d.ui.post("capture_ready_start_asr", [this] {
            // The action that restarted the session has told the operator already.
            m_quietStart = true;
            m_d.slots.startASR();
            m_quietStart = false;
        });
    });
}

void AsrSession::refreshASRButton() {
    if (!m_button) return;
    std::string shortName = asrShortName(m_d.engines.engineID(), m_d.engines);
    if (m_running.load()) {
        m_button->SetText("停止" + shortName);
        m_button->SetImportance(ButtonImportance::High);
    } else {
        m_button->SetText("启动" + shortName);
        m_button->SetImportance(ButtonImportance::Medium);
    }
    m_button->Refresh();
}

void AsrSession::feedAudioChunks(core::BoundedQueue<audio::PCMChunk>& queue) {
    for (;;) {
        auto chunk = queue.take(m_life);
        if (!chunk) return;
        if (!m_running.load()) continue;
        std::vector<audio::PCMChunk> pass;
        {
            std::lock_guard lock(m_speechGateLock);
            pass = m_d.speechGate.Filter(*chunk);
        }
        for (const auto& c : pass) feedEngine(m_d.engines.engineID(), c);
    }
}

void AsrSession::feedEngine(const std::string& id, const audio::PCMChunk& chunk) {
    const asr::EngineChoice* choice = m_d.engines.availableChoice(id);
    if (!choice) return;
    auto bytes = chunk.bytes();
    std::string_view pcm(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Each engine decides itself whether it is connected and sends.
    (void)m_d.engines.engineFor(choice->kind)->Feed(pcm);
}

void AsrSession::setASRLabel(std::string text) { m_d.asrLabel.SetText(std::move(text)); }
void AsrSession::setStatusLabel(std::string text) { m_d.statusLabel.SetText(std::move(text)); }

std::string AsrSession::currentSourceLang() {
    return m_d.currentSourceLang ? m_d.currentSourceLang() : std::string();
}

std::string AsrSession::currentDashScopeRegion() { return m_d.engines.currentDashScopeRegion(); }

asr::QwenProfileValues AsrSession::currentDisplayProfile() {
    return m_d.currentDisplayProfile ? m_d.currentDisplayProfile() : asr::QwenProfileValues{};
}

void AsrSession::endRecognitionSession(std::uint64_t seq) {
    std::lock_guard lock(m_cancelMu);
    if (m_seq.load() == seq) m_running.store(false);
}

}  // namespace orvanta::console
