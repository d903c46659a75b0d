#pragma once
// Recognition session control: the start/stop button's handler, starting, stopping and
// restarting sessions of the selected engine, bringing capture up first, and the long-lived task
// "audio_chunk_feed" that carries captured chunks through the speech gate to the engine.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "asr/runner_services.hpp"
#include "audio/pcm_chunk.hpp"
#include "audio/speech_gate.hpp"
#include "console/recognition/asr_engines.hpp"
#include "console/controls/translator_holder.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/queue.hpp"
#include "core/slot.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::console {

// What the session control uses of the capture panel.
class CaptureControl {
public:
    virtual ~CaptureControl() = default;
    virtual bool captureRunning() const = 0;
    // Compare-and-swap of captureBusy from clear to set.
    virtual bool claimCaptureBusy() = 0;
    virtual void releaseCaptureBusy() = 0;
    // The recorder's Start; sets captureRunning on success. Runs on a background task.
    virtual bool startLocalCapture() = 0;
    virtual void refreshCaptureButton() = 0;
    // selectedCaptureDevice under the read side of captureDeviceLock.
    virtual std::string selectedCaptureDevice() const = 0;
    // The recorder's SetSelectedDevice.
    virtual void setRecorderDevice(const std::string& id) = 0;
    // Runs fn on the UI thread once, right after captureBusy is next released (by whichever start
    // or stop of capture claimed it).
    virtual void whenCaptureSettled(std::function<void()> fn) = 0;
};

// The text pipeline's side of a session start and stop.
struct AsrPipelineHooks {
    std::function<void()> flushPendingASRText;
    std::function<void()> commitASRSnapshot;
    std::function<void()> resetASRUIState;
    // lastAppliedASRText = "".
    std::function<void()> clearLastAppliedASRText;
    std::function<void(bool, bool, bool, std::string_view)> cancelTranslationPipeline;
    std::function<std::string()> canonicalSourceText;
};

struct AsrBillingHooks {
    // Runs the continuation on the UI thread once the account check passes.
    std::function<void(std::function<void()>)> billingPreflight;
    std::function<bool()> isBillableActive;
    std::function<void(bool)> notifyMeterActivity;
};

// The late-bound slots the session control fills (start, stop, restart, button) or calls through.
struct AsrSessionSlots {
    core::Slot<void()>& startASR;
    core::Slot<void()>& stopASR;
    core::Slot<void()>& restartASR;
    core::Slot<void()>& refreshASRButton;
    core::Slot<void()>& translateNow;
};

struct AsrSessionDeps {
    core::TaskSink& ui;
    core::SafeGo safeGo;
    core::Clock& clock;
    AsrEngines& engines;
    audio::SpeechGate& speechGate;
    TextSink& asrLabel;
    TextSink& statusLabel;
    CaptureControl& capture;
    asr::RecognitionIntake& intake;
    asr::SentenceRules& rules;
    AsrPipelineHooks pipeline;
    AsrBillingHooks billing;
    AsrSessionSlots slots;
    std::function<std::string()> currentSourceLang;
    std::function<asr::QwenProfileValues()> currentDisplayProfile;
    std::function<bool()> translateEnabled;
    // Empty: asr::ResolveAzureSidecarPath.
    std::function<core::Result<std::filesystem::path>()> resolveSidecarPath;
};

// The button's short name: "Qwen3ASR", "AzureASR", "FunASR", "QwenAudio3", else "ASR".
std::string asrShortName(std::string_view id, const AsrEngines& engines);

class AsrSession final : public asr::RecognitionConsole {
public:
    static constexpr auto kRestartDelay = std::chrono::milliseconds(200);

    explicit AsrSession(AsrSessionDeps deps);
    // Ends the session and waits for the tasks this object started (for tests; in the console
    // the object lives until the process ends).
    ~AsrSession() override;
    AsrSession(const AsrSession&) = delete;
    AsrSession& operator=(const AsrSession&) = delete;

    // Fills the start, stop, restart and button slots.
    void installSlots();
    // asrToggleButton exists from now on; its tap handler is toggleASR.
    void attachButton(ButtonSink& button);
    // Starts "audio_chunk_feed" over the recorder's chunk subscription (capacity 256).
    void startChunkFeed(core::Subscription<audio::PCMChunk> chunks);

    // UI thread.
    void toggleASR();
    void startASRAfterPreflight();
    void startASR();
    bool ensureCaptureRunning();
    void stopASR() override;
    void restartASR();
    void refreshASRButton() override;
    // The shutdown's part: takes and calls the session's cancel function.
    void cancelSession();

    // A cloud engine without an API key is not started: the labels say so; true then.
    bool refuseWithoutKey();

    // The body of "audio_chunk_feed"; returns when the queue is closed.
    void feedAudioChunks(core::BoundedQueue<audio::PCMChunk>& queue);

    bool asrRunning() const { return m_running.load(); }
    std::uint64_t asrSessionSeq() const { return m_seq.load(); }

    // RecognitionConsole.
    void setASRLabel(std::string text) override;
    void setStatusLabel(std::string text) override;
    std::string currentSourceLang() override;
    std::string currentDashScopeRegion() override;
    asr::QwenProfileValues currentDisplayProfile() override;
    void endRecognitionSession(std::uint64_t seq) override;
    void stopAfterAuthFailure(std::string asrText, std::string statusText) override;

    // The source name of the task that sets the authentication text once more after the stop's
    // own tasks (the translation state among them) have run.
    static constexpr std::string_view kAuthStatusTask = "recognition_auth_status";

private:
    class SessionConsole;

    // Takes the cancel function out of asrSessionCancel and calls it outside the mutex.
    void takeAndCancel();
    // Starts a named task that this object waits for on destruction.
    void go(std::string name, std::function<void()> fn);
    void feedEngine(const std::string& id, const audio::PCMChunk& chunk);
    // The body of the session task: the runner of the choice's engine.
    // restarted: the session restarts an earlier one and writes no status text when it connects.
    void runSessionTask(const asr::EngineChoice& choice, const core::ContextPtr& ctx, std::uint64_t seq,
                        bool restarted);
    // The start that capture made wait, once capture is up (or its operation ended): starts
    // through the start slot and reports the activity to the meter.
    void startDeferred();

    AsrSessionDeps m_d;
    ButtonSink* m_button = nullptr;
    std::unique_ptr<SessionConsole> m_dsConsole;

    std::atomic<bool> m_running{false};  // asrRunning
    std::atomic<std::uint64_t> m_seq{0};  // asrSessionSeq
    std::mutex m_cancelMu;                // asrSessionCancel's mutex
    core::CancelFunc m_cancel;            // asrSessionCancel
    std::mutex m_speechGateLock;
    // UI thread: a capture start of this object's own is under way; a start waits for a capture
    // operation of someone else's.
    bool m_ownCaptureStart = false;
    bool m_startAwaitsCapture = false;
    bool m_quietStart = false;  // UI thread: the start of a restart writes no status text

    // The object's own lifetime: ends the feed and the delayed restart when it is destroyed.
    core::ContextPtr m_life;
    core::CancelFunc m_endLife;
    std::mutex m_tasksMu;
    std::condition_variable m_tasksCv;
    int m_tasks = 0;
};

}  // namespace orvanta::console
