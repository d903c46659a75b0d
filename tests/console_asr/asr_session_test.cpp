/*
 * Takes a recognition session through start, stop, restart, failure and audio feeding, with fakes
 * for engines, capture, labels and text intake. A toggle passes the key check and the billing
 * check, waits for capture if it is down, and then starts a runner on a background task; the
 * runner's results and labels come back as UI tasks. Those tasks run when a test pumps the queues,
 * so state set by a worker appears only after pumping. Delays run on a manual clock that tests
 * advance by hand. Each test calls make before it touches the session.
 */
#include "console/recognition/asr_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "audio/speech_gate.hpp"
#include "core/ui_tasks.hpp"
#include "fakes.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::console {
namespace {

using namespace std::chrono_literals;
using testing::EngineSetup;
using testing::FakeButton;
using testing::FakeLabel;
using testing::waitUntil;

// Keeps the applied texts and counts session starts, and ignores the other calls. Text normalising
// and trimming hand the input back unchanged, so what a test puts into an engine's output is what
// arrives here.
class FakeIntake final : public asr::RecognitionIntake {
public:
    void applyASRResult(std::string_view, std::string_view, std::string_view text, bool final) override {
        std::lock_guard lock(mu);
        // The prefix keeps final and live results apart in one list, so a final "你好" is stored as
        // "final:你好".
        applied.push_back(std::string(final ? "final:" : "live:") + std::string(text));
    }
    void applyASRLiveSnapshot(std::string_view) override {}
    void countFinalApplied() override {}
    void queueASRLiveUpdate(std::string_view, std::string_view, std::string_view) override {}
    void countFinalProduced() override {}
    void markASRSessionStarted() override { ++sessionStarts; }
    std::string canonicalSourceText() override { return {}; }
    std::string liveSourceText() override { return {}; }
    std::string normalizeASRRecognizedText(std::string_view text) override { return std::string(text); }
    std::string trimTrailingTextWindowPreferBoundary(std::string_view text, std::size_t) override {
        return std::string(text);
    }
    std::mutex mu;
    std::vector<std::string> applied;
    std::atomic<int> sessionStarts{0};
};

// Never asks for a cut: Check always returns an empty text and false. The consumed count is still
// stored, because the code that sets it may read it back.
class PassCutoff final : public asr::PunctuationCutoff {
public:
    std::pair<std::string, bool> Check(std::string_view, core::SteadyTime) override { return {"", false}; }
    std::size_t consumedRunes() const override { return m_consumed; }
    void setConsumedRunes(std::size_t r) override { m_consumed = r; }
    void clearCandidate() override {}

private:
    std::size_t m_consumed = 0;
};

// Lets each text through unchanged and reports it as accepted, so no result is held back at the
// start of a session.
class PassGuard final : public asr::StartGuard {
public:
    std::pair<std::string, bool> Filter(std::string_view text, core::SteadyTime) override {
        return {std::string(text), true};
    }
    void rearm() override {}
};

// Each call makes a new object owned by the caller, so a consumed count cannot carry over from one
// session to the next.
class PassRules final : public asr::SentenceRules {
public:
    std::unique_ptr<asr::PunctuationCutoff> makeCutoff() override { return std::make_unique<PassCutoff>(); }
    std::unique_ptr<asr::StartGuard> makeGuard() override { return std::make_unique<PassGuard>(); }
};

// Models the capture panel: a running flag, an exclusive busy claim and a list of callbacks
// waiting for the claim to end. Tests set the flags directly to play the panel's own operations,
// and startSucceeds decides how a start ends.
class FakeCapture final : public CaptureControl {
public:
    bool captureRunning() const override { return running.load(); }
    bool claimCaptureBusy() override {
        bool expected = false;
        // The exchange succeeds only while busy is false, so the first claim gets true and a
        // second one gets false until the claim is released.
        return busy.compare_exchange_strong(expected, true);
    }
    void releaseCaptureBusy() override {
        // Busy is cleared before the callbacks run, because a waiting start may need to claim
        // capture for itself at that moment.
        busy.store(false);
        // The list is moved out before the loop, so each callback runs once, and one that
        // registers again goes into the new list instead of the one being walked.
        for (auto& fn : std::exchange(settled, {})) fn();
    }
    // The callback is stored even when nothing is busy and runs at the next release, never from
    // inside this call.
    void whenCaptureSettled(std::function<void()> fn) override { settled.push_back(std::move(fn)); }
    bool startLocalCapture() override {
        ++starts;
        // A failed start still counts as an attempt but leaves the running flag as it was.
        if (startSucceeds) running.store(true);
        return startSucceeds;
    }
    void refreshCaptureButton() override { ++buttonRefreshes; }
    std::string selectedCaptureDevice() const override { return selected; }
    void setRecorderDevice(const std::string& id) override { recorderDevice = id; }

    std::atomic<bool> running{false};
    std::atomic<bool> busy{false};
    std::atomic<int> starts{0};
    std::atomic<int> buttonRefreshes{0};
    bool startSucceeds = true;
    std::vector<std::function<void()>> settled;
    std::string selected;
    std::string recorderDevice;
};

// Builds a chunk in which all samples have the same value, so a test can set its loudness and
// recognise it later by its first sample.
audio::PCMChunk chunk(std::int16_t sample, audio::ChunkStatus status = audio::ChunkStatus::First) {
    std::vector<std::uint8_t> bytes;
    // 1280 samples of two bytes make 2560 bytes. The feed test counts such a chunk as 80 ms, which
    // is 16 samples per millisecond.
    for (int i = 0; i < 1280; ++i) {
        // The low byte goes first: 9000 is 0x2328 and is stored as 0x28, 0x23. firstSamples reads
        // the bytes back in the same order.
        bytes.push_back(static_cast<std::uint8_t>(sample & 0xff));
        bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xff));
    }
    audio::PCMChunk c;
    c.Audio = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    c.Status = status;
    return c;
}

// The first sample of each chunk an engine received.
std::vector<int> firstSamples(const std::vector<std::string>& feeds) {
    std::vector<int> out;
    for (const auto& f : feeds) {
        // The cast to an unsigned byte stops a char of 0x80 or more from being sign-extended into
        // the high byte; the later cast to int16 restores negative samples. Each feed must hold at
        // least two bytes.
        auto lo = static_cast<std::uint8_t>(f[0]);
        auto hi = static_cast<std::uint8_t>(f[1]);
        out.push_back(static_cast<std::int16_t>(lo | (hi << 8)));
    }
    return out;
}

using FakeLogOf = std::function<const testing::EngineLog*()>;

// Holds the fakes and the session built on them. Callbacks into the pipeline are written to one
// list of names, so a test can check which ones ran and in what order.
class AsrSessionTest : public ::testing::Test {
protected:
    // Empty JSON arguments keep the embedded defaults, which give both engines. The session is not
    // created until this runs, so the other helpers that use it depend on it.
    void make(std::string qwenJSON = {}, std::string dashScopeJSON = {}, bool withKeys = true) {
        setup.build(std::move(qwenJSON), std::move(dashScopeJSON));
        // The engines' keys, as the account server delivers them: into the engines; a DashScope
        // key never reaches the settings record.
        if (withKeys) {
            if (setup.qwen) setup.qwen->config.APIKey = "sk-session-qwen";
            if (setup.dashScope) setup.dashScope->config.APIKey = "sk-session-dashscope";
        }
        AsrSessionDeps deps{queues,
                            [this](std::string name, std::function<void()> fn) {
                                {
                                    std::lock_guard lock(namesMu);
                                    // The name is copied into the list before it is moved into the
                                    // task below. The lock ends first, so it is not held while the
                                    // task is launched.
                                    taskNames.push_back(name);
                                }
                                core::safeGo(std::move(name), std::move(fn));
                            },
                            clock,
                            setup.engines,
                            gate,
                            setup.asrLabel,
                            status,
                            capture,
                            intake,
                            rules,
                            {},
                            {},
                            {startSlot, stopSlot, restartSlot, buttonSlot, translateSlot}};
        // From here on the pipeline steps only leave their names in the call list; none of them
        // changes any text.
        deps.pipeline.flushPendingASRText = [this] { record("flush"); };
        deps.pipeline.commitASRSnapshot = [this] { record("commit"); };
        deps.pipeline.resetASRUIState = [this] { record("reset_ui"); };
        deps.pipeline.clearLastAppliedASRText = [this] { record("clear_last_applied"); };
        deps.pipeline.cancelTranslationPipeline = [this](bool, bool, bool, std::string_view reason) {
            record("cancel_translation:" + std::string(reason));
            // As the translation scheduler does: its state callback posts the state it falls to.
            if (setupStopTasks) queues.post("translation_state", [this] { status.SetText("状态：等待输入"); });
        };
        deps.pipeline.canonicalSourceText = [this] { return canonical; };
        deps.billing.billingPreflight = [this](std::function<void()> next) {
            ++preflights;
            // A refusal is shown by not calling next at all. When the check passes, next runs
            // within the same call, so with capture up a toggle can start the session before it
            // returns.
            if (preflightPasses) next();
        };
        // Billable while recognition runs (translation is on in these tests).
        deps.billing.isBillableActive = [this] { return session && session->asrRunning(); };
        deps.billing.notifyMeterActivity = [this](bool b) { meterNotes.push_back(b); };
        deps.currentSourceLang = [this] { return sourceLang; };
        deps.translateEnabled = [this] { return translateEnabled; };
        translateSlot.set([this] { record("translate_now"); });
        // The session is built once its dependencies are complete. Slots and button follow, and
        // the refresh comes last because it gives the attached button its first text.
        session = std::make_unique<AsrSession>(std::move(deps));
        session->installSlots();
        session->attachButton(button);
        session->refreshASRButton();
    }

    void record(std::string call) {
        std::lock_guard lock(callsMu);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard lock(callsMu);
        // Taking the list also empties it, so the next check sees only the calls made after this
        // one.
        return std::exchange(calls, {});
    }
    std::vector<std::string> names() {
        std::lock_guard lock(namesMu);
        return taskNames;
    }
    bool pumpUntil(const std::function<bool()>& pred) {
        // Pumps the UI queues while it waits, since a condition that depends on a posted task
        // would otherwise never come true. The ten seconds are a limit on the wait and not related
        // to the manual clock.
        return waitUntil(pred, 10s, [this] { queues.pump(); });
    }
    void feed(std::vector<audio::PCMChunk> chunks) {
        core::BoundedQueue<audio::PCMChunk> q(256);
        for (auto& c : chunks) ASSERT_TRUE(q.tryPut(std::move(c)));
        // The queue is closed before feeding, so feedAudioChunks handles what is in it and returns
        // instead of waiting for more. The queue holds at most 256 chunks.
        q.close();
        session->feedAudioChunks(q);
    }
    // Starts a session with capture already running.
    void startRunning() {
        // With capture already up the toggle has nothing to wait for, so the session is expected
        // to run without any pumping.
        capture.running = true;
        session->toggleASR();
        ASSERT_TRUE(session->asrRunning());
    }

    EngineSetup setup;
    core::UITaskQueues queues;
    orvanta::testing::ManualClock clock;
    audio::SpeechGate gate = audio::NewSpeechGate(80ms, 900ms);
    FakeLabel status;
    FakeButton button;
    FakeCapture capture;
    FakeIntake intake;
    PassRules rules;
    // The slots belong to the fixture and the session fills them in; being declared before the
    // session, they outlive it.
    core::Slot<void()> startSlot, stopSlot, restartSlot, buttonSlot, translateSlot;
    std::mutex callsMu, namesMu;
    std::vector<std::string> calls, taskNames;
    std::vector<bool> meterNotes;
    std::string canonical;
    std::string sourceLang = "中文";
    bool translateEnabled = true;
    bool preflightPasses = true;
    bool setupStopTasks = false;
    int preflights = 0;
    // Declared last so that it is destroyed first: the session refers to the fakes, the queues and
    // the clock above, and its callbacks use the fixture.
    std::unique_ptr<AsrSession> session;
};

// A cloud engine without a key is not started: no account check, no capture, no billing, and
// the labels say what is missing.
TEST_F(AsrSessionTest, AnEngineWithoutAKeyIsNotStartedAndSaysSo) {
    make({}, {}, false);
    // Capture is up, so the missing key is the one thing that can prevent the start.
    capture.running = true;
    struct Case {
        const char* engine;
        const char* status;
        const char* label;
    };
    const Case cases[] = {
        {"qwen", "状态：Qwen3 ASR 未配置 API Key，未启动识别。请登录以获取后台的识别配置，或在识别配置文件中填写 API Key",
         "Qwen3 ASR：未配置 API Key"},
        {"fun_asr", "状态：FunASR 未配置 API Key，未启动识别。请登录以获取后台的识别配置，或在识别配置文件中填写 API Key",
         "FunASR：未配置 API Key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        setup.engines.setEngineID(c.engine);
        if (!setup.engines.availableChoice(c.engine)) continue;
        session->toggleASR();
        EXPECT_EQ(status.text(), c.status);
        EXPECT_EQ(setup.asrLabel.text(), c.label);
        EXPECT_FALSE(session->asrRunning());
        EXPECT_EQ(preflights, 0) << "the account check ran for a start that cannot happen";
        EXPECT_TRUE(meterNotes.empty());
    }
    // Once the account server delivered a key to the engine the start goes ahead, though the
    // DashScope settings record never holds it.
    setup.engines.setEngineID("fun_asr");
    // The key goes into the engine's own configuration, and the assertion after it shows that the
    // settings record is still empty. A check based on the record would refuse this start.
    setup.dashScope->config.APIKey = "sk-delivered";
    ASSERT_TRUE(setup.engines.dashScopeASRSettings.APIKey.empty());
    session->toggleASR();
    // The count goes from 0 to 1, since the refused attempts above never got as far as the account
    // check.
    EXPECT_EQ(preflights, 1);
    EXPECT_TRUE(session->asrRunning());
    EXPECT_NE(setup.asrLabel.text(), "FunASR：未配置 API Key");
}

TEST_F(AsrSessionTest, QwenStartWaitsForCaptureThenRunsAndStops) {
    make();
    capture.selected = "mic-2";
    session->toggleASR();
    EXPECT_EQ(preflights, 1);
    EXPECT_EQ(status.text(), "状态：正在启动音频采集，就绪后将自动开启 Qwen3 ASR");
    EXPECT_TRUE(capture.busy.load()) << "the capture button is disabled while capture starts";
    EXPECT_GE(capture.buttonRefreshes.load(), 1);
    // The selected device has to reach the recorder before capture starts, or the first audio
    // would come from another device.
    EXPECT_EQ(capture.recorderDevice, "mic-2");
    EXPECT_FALSE(session->asrRunning());
    // The toggle itself already reports to the meter, before recognition runs; the second entry
    // checked below comes with the actual start.
    EXPECT_EQ(meterNotes, std::vector<bool>{false});

    // The end of the capture start is handled in UI tasks, so the session runs only after pumping.
    ASSERT_TRUE(pumpUntil([&] { return session->asrRunning(); }));
    // The start that waited for capture reports the activity as soon as it runs, so the meter sends
    // its "start" now and not at its next tick.
    EXPECT_EQ(meterNotes, (std::vector<bool>{false, false}));
    EXPECT_FALSE(capture.busy.load());
    EXPECT_EQ(setup.asrLabel.text(), "Qwen3 ASR：运行中");
    EXPECT_EQ(status.text(), "状态：Qwen3 ASR 已启动");
    auto statuses = status.history();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "状态：本地音频采集已启动"), statuses.end());
    EXPECT_EQ(button.m_text, "停止Qwen3ASR");
    EXPECT_EQ(button.m_importance, ButtonImportance::High);
    EXPECT_EQ(session->asrSessionSeq(), 1u);
    // The runner calls the engine from a background task, so a running session does not yet mean
    // that the engine's Start was reached.
    ASSERT_TRUE(waitUntil([&] { return setup.qwen->log.startCount() == 1; }));
    EXPECT_EQ(setup.qwen->log.starts()[0].lang, "中文");
    auto n = names();
    EXPECT_NE(std::find(n.begin(), n.end(), "qwen_asr_session"), n.end());

    // The runner's results reach the intake as UI tasks.
    asr::QwenRealtimeResult r;
    r.Text = "你好";
    r.IsFinal = true;
    // The result goes into the output the engine received at its start, which is the path a real
    // engine's text takes to the runner.
    setup.qwen->log.starts()[0].out->tryPutResult(r);
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(intake.mu);
        return !intake.applied.empty();
    }));

    // The text has blanks around it but is not blank, so the stop below is expected to translate
    // it again.
    canonical = "  已提交的文字 ";
    // Drops the calls recorded during the start, so the list checked below holds only those of the
    // stop.
    takeCalls();
    session->toggleASR();
    EXPECT_FALSE(session->asrRunning());
    // The stop adds true where the two start reports gave false.
    EXPECT_EQ(meterNotes, (std::vector<bool>{false, false, true}));
    // The order matters: pending text is flushed and committed before the applied text and the UI
    // state are cleared, and the new translation is requested after the old ones are cancelled,
    // since the cancel would otherwise hit it too.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"flush", "commit", "clear_last_applied", "reset_ui",
                                                     "cancel_translation:stop_asr", "translate_now"}));
    EXPECT_EQ(setup.asrLabel.text(), "Qwen3 ASR：已停止");
    EXPECT_EQ(status.text(), "状态：Qwen3 ASR 已停止");
    EXPECT_EQ(button.m_text, "启动Qwen3ASR");
    EXPECT_EQ(button.m_importance, ButtonImportance::Medium);
    EXPECT_TRUE(setup.qwen->log.starts()[0].ctx->done()) << "the session's context ends with the stop";
}

TEST_F(AsrSessionTest, StopTranslatesAgainOnlyWhenOnAndTextNotBlank) {
    make();
    // Translation must be on and the text must hold more than white space; "  \n" counts as blank.
    struct Case {
        bool enabled;
        std::string text;
        bool translated;
    } cases[] = {{true, "文字", true}, {true, "  \n", false}, {false, "文字", false}};
    for (const auto& c : cases) {
        translateEnabled = c.enabled;
        canonical = c.text;
        takeCalls();
        // No session was started here: a stop on an idle session still goes through its text and
        // translation steps.
        session->stopASR();
        auto got = takeCalls();
        bool translated = std::find(got.begin(), got.end(), "translate_now") != got.end();
        EXPECT_EQ(translated, c.translated) << c.enabled << " " << c.text;
    }
}

TEST_F(AsrSessionTest, CaptureFailureLeavesRecognitionOff) {
    make();
    // The fake now refuses to start, and the session learns this only after it has claimed capture
    // and shown its waiting text.
    capture.startSucceeds = false;
    session->toggleASR();
    ASSERT_TRUE(pumpUntil([&] { return status.text() == "状态：启动 ASR 失败，本地音频采集未启动"; }));
    // The claim has to be given back on failure too, or the capture button would stay disabled.
    EXPECT_FALSE(capture.busy.load());
    EXPECT_FALSE(session->asrRunning());
    EXPECT_EQ(button.m_text, "启动Qwen3ASR");
    EXPECT_EQ(setup.qwen->log.startCount(), 0u);
}

// A start while the capture panel's own start or stop is under way waits for it and then starts,
// as its text promises: at once when capture came up, through a capture start of its own when the
// operation left capture down; a stop in between drops the waiting start.
TEST_F(AsrSessionTest, StartDuringACaptureOperationStartsOnceItEnds) {
    make();
    // In the first two cases the session ends up running, and ownCaptureStarts tells how: 0 when
    // the panel brought capture up, 1 when it left capture down. In the third, capture is up but
    // the stop cancelled the waiting start.
    struct Case {
        const char* name;
        bool captureUpAfter;
        bool stopWhileWaiting;
        bool starts;
        int ownCaptureStarts;
    } cases[] = {
        {"panel start succeeded", true, false, true, 0},
        {"panel stop ended", false, false, true, 1},
        {"operator stopped meanwhile", true, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the session is stopped and the counters are reset before
        // the next one begins.
        session->stopASR();
        capture.running = false;
        capture.starts = 0;
        meterNotes.clear();
        capture.busy = true;  // the capture panel's toggle claimed it
        session->toggleASR();
        session->toggleASR();  // a second tap while waiting arranges nothing more
        EXPECT_EQ(status.text(), "状态：正在启动音频采集，就绪后将自动开启 Qwen3 ASR");
        // Two taps leave a single waiting callback; two of them would start recognition twice when
        // the panel finishes.
        EXPECT_EQ(capture.settled.size(), 1u);
        EXPECT_EQ(capture.starts.load(), 0);
        EXPECT_FALSE(session->asrRunning());
        if (c.stopWhileWaiting) session->stopASR();

        // The capture state is set before the release because the release runs the waiting
        // callback at once, and the outcome depends on that state.
        capture.running = c.captureUpAfter;
        capture.releaseCaptureBusy();  // the panel's result task
        if (c.starts) {
            ASSERT_TRUE(pumpUntil([&] { return session->asrRunning(); }));
            EXPECT_EQ(setup.asrLabel.text(), "Qwen3 ASR：运行中");
            EXPECT_EQ(button.m_text, "停止Qwen3ASR");
            EXPECT_EQ(meterNotes.back(), false) << "the deferred start is reported to the meter";
        } else {
            // Pumping gives a start that was wrongly queued the chance to run, so the check after
            // it means something.
            queues.pump();
            EXPECT_FALSE(session->asrRunning());
        }
        EXPECT_EQ(capture.starts.load(), c.ownCaptureStarts);
        EXPECT_FALSE(capture.busy.load());
    }
}

TEST_F(AsrSessionTest, RefusedPreflightStartsNothing) {
    make();
    // Capture is up and the keys are set, so the refusal is the only thing that stops the start.
    preflightPasses = false;
    capture.running = true;
    session->toggleASR();
    EXPECT_FALSE(session->asrRunning());
    EXPECT_TRUE(meterNotes.empty());
}

TEST_F(AsrSessionTest, NoEngineReportsNotConfigured) {
    make(testing::kQwenDisabled, testing::kDashScopeDisabled);
    EXPECT_EQ(setup.engines.engineID(), "none");
    EXPECT_EQ(button.m_text, "启动ASR");
    capture.running = true;
    session->toggleASR();
    EXPECT_EQ(status.text(), "状态：ASR 未配置，请检查配置文件");
    EXPECT_FALSE(session->asrRunning());
    EXPECT_EQ(button.m_text, "启动ASR");
    // A stop without an engine or a session still writes its texts, with the plain name ASR for
    // the id "none".
    session->stopASR();
    EXPECT_EQ(setup.asrLabel.text(), "ASR：已停止");
    EXPECT_EQ(status.text(), "状态：ASR 已停止");
}

TEST_F(AsrSessionTest, AzureWithoutSidecarIsNotConfigured) {
    make();
    // The id can be set although no sidecar engine exists, so the start has to notice the missing
    // engine by itself.
    setup.engines.setEngineID("azure");
    capture.running = true;
    session->startASR();
    EXPECT_EQ(status.text(), "状态：ASR 未配置，请检查配置文件");
    session->refreshASRButton();
    EXPECT_EQ(button.m_text, "启动ASR");
    session->stopASR();
    // The texts of the stop follow the engine id and say Azure ASR, while the button above fell
    // back to the plain ASR text for lack of an engine.
    EXPECT_EQ(setup.asrLabel.text(), "Azure ASR：已停止");
    EXPECT_EQ(status.text(), "状态：Azure ASR 已停止");
}

TEST_F(AsrSessionTest, FunASRConnectsAtOnceAndStopsEngine) {
    make();
    setup.engines.setEngineID("fun_asr");
    capture.running = true;
    sourceLang = "英语";
    takeCalls();
    session->startASR();
    // These texts are written within the start call, before any connection exists; the connected
    // ones follow as UI tasks and are checked after pumping.
    EXPECT_EQ(setup.asrLabel.text(), "FunASR：连接中...");
    EXPECT_EQ(status.text(), "状态：正在连接 FunASR");
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"reset_ui"});
    EXPECT_EQ(button.m_text, "停止FunASR");
    ASSERT_TRUE(waitUntil([&] { return setup.dashScope->log.startCount() == 1; }));
    EXPECT_EQ(setup.dashScope->log.starts()[0].lang, "英语");
    auto n = names();
    EXPECT_NE(std::find(n.begin(), n.end(), "ds_inference_session"), n.end());
    ASSERT_TRUE(pumpUntil([&] { return setup.asrLabel.text() == "FunASR：识别中"; }));
    EXPECT_EQ(status.text(), "状态：FunASR 已连接");

    // A second start changes the status line and nothing else: the session number stays at 1, so
    // no new session was opened.
    session->startASR();
    EXPECT_EQ(status.text(), "状态：FunASR 已在运行");
    EXPECT_EQ(session->asrSessionSeq(), 1u);

    session->stopASR();
    // The stop also calls the engine's own stop, and exactly once.
    EXPECT_EQ(setup.dashScope->stops.load(), 1);
    EXPECT_EQ(setup.asrLabel.text(), "FunASR：已停止");
    EXPECT_EQ(status.text(), "状态：FunASR 已停止");
    EXPECT_EQ(button.m_text, "启动FunASR");
}

// The speaker language changed while the DashScope runner waits to reconnect: the next engine
// session is started with the new one.
TEST_F(AsrSessionTest, DashScopeReconnectTakesTheSpeakerLanguageOfTheMoment) {
    make();
    setup.engines.setEngineID("fun_asr");
    capture.running = true;
    sourceLang = "英语";
    session->startASR();
    ASSERT_TRUE(waitUntil([&] { return setup.dashScope->log.startCount() == 1; }));
    EXPECT_EQ(setup.dashScope->log.starts()[0].lang, "英语");

    sourceLang = "日语";
    setup.dashScope->log.starts()[0].out->close();  // the service ended the task
    // The timer must exist before the clock moves. If the clock were advanced first, the timer
    // would count from the later time and the wait below would not end.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; }));
    clock.advance(500ms);
    // The second start belongs to the same recognition session: the runner reconnects by itself,
    // without a call to startASR.
    ASSERT_TRUE(waitUntil([&] { return setup.dashScope->log.startCount() == 2; }));
    EXPECT_EQ(setup.dashScope->log.starts()[1].lang, "日语");
    session->stopASR();
}

// A refused key at the handshake, for both runners: recognition stops, the meter hears the end
// of the billable time at once, and the reason stays on the status line although the stop's own
// tasks write the translation state after it.
TEST_F(AsrSessionTest, AuthFailureStopsTellsTheMeterAndKeepsTheReason) {
    // The status is compared by its beginning, which leaves room for text that follows the reason.
    struct Case {
        const char* engine;
        const char* asrText;
        const char* statusStart;
    } cases[] = {
        {"qwen", "Qwen3 ASR：鉴权失败", "状态：Qwen3 ASR 鉴权失败（区域：新加坡）"},
        {"fun_asr", "FunASR：鉴权失败", "状态：FunASR 鉴权失败——该区域的 API Key 无效或未开通此模型，已停止重连。"},
    };
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        setupStopTasks = true;
        setup.engines.setEngineID(c.engine);
        auto& log = std::string(c.engine) == "qwen" ? setup.qwen->log : setup.dashScope->log;
        // The engine logs keep growing over the cases, so starts are counted from this value.
        const std::size_t before = log.startCount();
        meterNotes.clear();
        startRunning();
        ASSERT_TRUE(waitUntil([&] { return log.startCount() == before + 1; }));
        // Waits for the status that follows a successful start, 已启动 or 已连接, so that this text
        // cannot arrive after the error and cover the reason.
        ASSERT_TRUE(pumpUntil([&] { return status.text().find("已") != std::string::npos; }));

        log.starts().back().out->offerError(asr::ErrAuthFailed());
        // Empty queues matter here as well: the translation state posted by the stop must have run
        // before the status line is judged.
        ASSERT_TRUE(pumpUntil([&] { return !session->asrRunning() && queues.depth() == 0; }));
        EXPECT_TRUE(status.text().starts_with(c.statusStart)) << status.text();
        auto h = status.history();
        EXPECT_NE(std::find(h.begin(), h.end(), "状态：等待输入"), h.end()) << "the stop's task ran";
        EXPECT_EQ(meterNotes, (std::vector<bool>{false, true})) << "start, then the end of the billable time";
        EXPECT_EQ(log.startCount(), before + 1) << "no reconnect";
        // The label is looked up in the history because the stop may write its own label over it.
        auto asr = setup.asrLabel.history();
        EXPECT_NE(std::find(asr.begin(), asr.end(), c.asrText), asr.end());
    }
}

TEST_F(AsrSessionTest, RestartWhileIdleOnlyClearsState) {
    make();
    // Known texts are put in place first, so the checks at the end can tell that the restart wrote
    // neither of them.
    setup.asrLabel.SetText("Qwen3-ASR：就绪");
    status.SetText("状态：等待输入");
    takeCalls();
    session->restartASR();
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"clear_last_applied", "reset_ui"}));
    // No timer and no background task: an idle restart does not arrange a delayed start.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(setup.asrLabel.text(), "Qwen3-ASR：就绪");
    EXPECT_EQ(status.text(), "状态：等待输入");
}

TEST_F(AsrSessionTest, RestartStartsANewSessionAfter200ms) {
    make();
    startRunning();
    ASSERT_TRUE(waitUntil([&] { return setup.qwen->log.startCount() == 1; }));
    // The entry is copied so that the first session's context can still be checked after the
    // restart.
    auto first = setup.qwen->log.starts()[0];
    std::string labelBefore = setup.asrLabel.text();

    session->restartASR();
    EXPECT_FALSE(session->asrRunning());
    EXPECT_TRUE(first.ctx->done());
    EXPECT_EQ(setup.asrLabel.text(), labelBefore) << "the old session's texts stay";
    // Chunks during the wait are dropped.
    feed({chunk(9000)});
    EXPECT_TRUE(setup.qwen->log.feeds().empty());

    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; }));
    // One millisecond short of the delay nothing may start; the next millisecond completes the 200
    // and lets the session begin.
    clock.advance(199ms);
    queues.pump();
    EXPECT_FALSE(session->asrRunning());
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return session->asrRunning(); }));
    EXPECT_EQ(session->asrSessionSeq(), 2u);
    ASSERT_TRUE(waitUntil([&] { return setup.qwen->log.startCount() == 2; }));
    EXPECT_FALSE(setup.qwen->log.starts()[1].ctx->done());
    auto n = names();
    EXPECT_NE(std::find(n.begin(), n.end(), "restart_asr_session"), n.end());
}

// A restarted session writes no status text on any engine: what the action that restarted it (a
// saved setting, a cleared input) wrote stays while the new session starts and connects.
TEST_F(AsrSessionTest, ARestartedSessionLeavesTheTextOfTheActionThatRestartedIt) {
    make();
    capture.running = true;
    struct Case {
        const char* engine;
        const char* running;  // the label once the new session runs
        const char* ended;    // the label the old session's runner leaves when it ends, if any
        FakeLogOf log;
    };
    const Case cases[] = {
        {"qwen", "Qwen3 ASR：运行中", nullptr, [this] { return &setup.qwen->log; }},
        {"fun_asr", "FunASR：识别中", "FunASR：已停止", [this] { return &setup.dashScope->log; }},
        {"qwen_audio3", "QwenAudio3：识别中", "QwenAudio3：已停止", [this] { return &setup.dashScope->log; }},
    };
    const char* ended = nullptr;  // the label the previous case's runner leaves at its end
    // Counts how often a label was written, because the current text cannot show that the same
    // label was set twice.
    auto times = [&](const char* label) {
        auto h = setup.asrLabel.history();
        return std::count(h.begin(), h.end(), std::string(label));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        // The count is taken before the stop. The stop and the previous runner's end both write
        // the same label, so two more entries mean that both have arrived.
        const auto endedBefore = ended ? times(ended) : 0;
        session->stopASR();
        // The stop's label, then that of the previous runner's own end, which comes when it does.
        if (ended) { ASSERT_TRUE(pumpUntil([&] { return times(ended) >= endedBefore + 2; })); }
        ASSERT_TRUE(pumpUntil([&] { return queues.depth() == 0; }));
        ended = c.ended;
        setup.engines.setEngineID(c.engine);
        const std::size_t before = c.log()->startCount();
        session->startASR();
        ASSERT_TRUE(pumpUntil([&] { return c.log()->startCount() == before + 1 && setup.asrLabel.text() == c.running; }));
        session->restartASR();
        // The old runner's last label is awaited first, so what follows belongs to the new session
        // alone.
        if (c.ended) { ASSERT_TRUE(pumpUntil([&] { return setup.asrLabel.text() == c.ended; })); }
        const std::string saved = "状态：ASR识别配置已保存 (静音 300ms)，正在应用到当前识别会话";
        status.SetText(saved);
        ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; }));
        clock.advance(200ms);
        // Waits for the engine start, the running label and empty queues together, so a status
        // text the new session might have posted would already have replaced the saved one.
        ASSERT_TRUE(pumpUntil([&] {
            return session->asrRunning() && c.log()->startCount() == before + 2 && setup.asrLabel.text() == c.running &&
                   queues.depth() == 0;
        })) << setup.asrLabel.text();
        EXPECT_EQ(status.text(), saved);
    }
}

TEST_F(AsrSessionTest, DelayedStartFindsANewerSessionRunning) {
    make();
    startRunning();
    session->restartASR();
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; }));
    // A start by hand during the 200 ms wait takes session number 2. The delayed start then finds
    // it running and only reports that, so the number stays at 2.
    session->startASR();
    ASSERT_TRUE(session->asrRunning());
    clock.advance(200ms);
    ASSERT_TRUE(pumpUntil([&] { return status.text() == "状态：Qwen3 ASR 已在运行"; }));
    EXPECT_EQ(session->asrSessionSeq(), 2u);
}

TEST_F(AsrSessionTest, StaleDashScopeRunnerLeavesNewSessionRunning) {
    make();
    setup.engines.setEngineID("qwen_audio3");
    startRunning();
    ASSERT_TRUE(waitUntil([&] { return setup.dashScope->log.startCount() == 1; }));
    session->restartASR();
    // The first runner ends with its context and reports its own end.
    ASSERT_TRUE(pumpUntil([&] { return setup.asrLabel.text() == "QwenAudio3：已停止"; }));
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; }));
    clock.advance(200ms);
    ASSERT_TRUE(pumpUntil([&] { return session->asrRunning(); }));
    ASSERT_EQ(session->asrSessionSeq(), 2u);
    // The first runner's end (and any late one) must not clear the newer session's flag.
    session->endRecognitionSession(1);
    ASSERT_TRUE(pumpUntil([&] { return setup.asrLabel.text() == "QwenAudio3：识别中"; }));
    EXPECT_TRUE(session->asrRunning());
    session->endRecognitionSession(2);
    EXPECT_FALSE(session->asrRunning());
}

TEST_F(AsrSessionTest, FeedDropsChunksWhileIdleAndGatesThemWhileRunning) {
    make();
    // Quiet chunks while idle never reach the gate: the session's preroll starts empty.
    feed({chunk(1), chunk(2), chunk(3)});
    EXPECT_TRUE(setup.qwen->log.feeds().empty());
    startRunning();
    // Had the idle chunks been kept as preroll, 2 and 3 would come out ahead of 9001.
    feed({chunk(9001)});
    EXPECT_EQ(firstSamples(setup.qwen->log.feeds()), std::vector<int>{9001});

    // A new session starts with a closed gate: quiet chunks become the preroll (2 chunks of
    // 80 ms) and go out before the first loud one.
    session->stopASR();
    session->startASR();
    // The preroll has room for two chunks, so 4 is pushed out, and 5 and 6 are sent once 9002
    // opens the gate. Chunk 7 is quiet but follows at once because the gate is now open.
    feed({chunk(4), chunk(5), chunk(6), chunk(9002), chunk(7, audio::ChunkStatus::Continuing)});
    // The engine's log spans both sessions, so 9001 from the first one still stands at the front.
    EXPECT_EQ(firstSamples(setup.qwen->log.feeds()), (std::vector<int>{9001, 5, 6, 9002, 7}));
}

TEST_F(AsrSessionTest, FeedFollowsTheEngineIdPerChunk) {
    make();
    startRunning();
    struct Case {
        std::string id;
        int sample;
        bool toQwen, toDashScope;
    } cases[] = {{"qwen", 100, true, false},     {"fun_asr", 101, false, true}, {"qwen_audio3", 102, false, true},
                 {"azure", 103, false, false},  {"none", 104, false, false}};
    std::vector<int> qwenWant, dsWant;
    for (const auto& c : cases) {
        // The id changes under a running session without a restart, and the next chunk already
        // goes to the new engine. Both DashScope ids lead to the same engine; azure and none lead
        // nowhere, and their chunks are dropped.
        setup.engines.setEngineID(c.id);
        feed({chunk(c.sample, audio::ChunkStatus::Continuing)});
        if (c.toQwen) qwenWant.push_back(c.sample);
        if (c.toDashScope) dsWant.push_back(c.sample);
        // Both logs are compared after each chunk, so a chunk sent to the wrong engine or to both
        // is noticed at the id that caused it.
        EXPECT_EQ(firstSamples(setup.qwen->log.feeds()), qwenWant) << c.id;
        EXPECT_EQ(firstSamples(setup.dashScope->log.feeds()), dsWant) << c.id;
    }
}

TEST_F(AsrSessionTest, ChunkFeedTaskRunsUntilSubscriptionCloses) {
    make();
    core::Broadcaster<audio::PCMChunk> chunks;
    auto sub = chunks.subscribe(256);
    session->startChunkFeed(sub);
    // The session has to run before the broadcast, since a chunk that arrives while it is idle is
    // dropped.
    startRunning();
    chunks.broadcast(chunk(9003));
    ASSERT_TRUE(waitUntil([&] { return setup.qwen->log.feeds().size() == 1; }));
    auto n = names();
    EXPECT_NE(std::find(n.begin(), n.end(), "audio_chunk_feed"), n.end());
    // The subscription is cancelled before the session is destroyed: the feed task ends when its
    // queue closes, and the destructor waits for that task.
    sub.cancel();
    session.reset();  // waits for the feed task, which ends with its queue
}

TEST_F(AsrSessionTest, EngineIdsNamesAndButtonTexts) {
    make();
    // Azure has a label name of its own but shares the plain button texts with "none", because the
    // button looks for an engine that exists.
    struct Case {
        std::string id;
        std::string labelName, running, idle;
    } cases[] = {
        {"qwen", "Qwen3 ASR", "停止Qwen3ASR", "启动Qwen3ASR"},
        {"fun_asr", "FunASR", "停止FunASR", "启动FunASR"},
        {"qwen_audio3", "QwenAudio3", "停止QwenAudio3", "启动QwenAudio3"},
        {"azure", "Azure ASR", "停止ASR", "启动ASR"},  // no sidecar engine
        {"none", "ASR", "停止ASR", "启动ASR"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asrEngineLabelName(c.id), c.labelName);
        setup.engines.setEngineID(c.id);
        session->refreshASRButton();
        EXPECT_EQ(button.m_text, c.idle) << c.id;
        EXPECT_EQ(button.m_importance, ButtonImportance::Medium);
    }
    // The running texts, through one real session per engine id that has an engine.
    capture.running = true;
    for (const auto& c : cases) {
        setup.engines.setEngineID(c.id);
        session->startASR();
        session->refreshASRButton();
        // The plain text 停止ASR marks the ids without an engine, for which the start must leave
        // recognition off.
        EXPECT_EQ(session->asrRunning(), c.running != "停止ASR") << c.id;
        if (session->asrRunning()) {
            EXPECT_EQ(button.m_text, c.running) << c.id;
            EXPECT_EQ(button.m_importance, ButtonImportance::High);
            // The session is stopped before the next id is set; otherwise the next start would
            // find it still running and open no session.
            session->stopASR();
        }
    }
}

TEST_F(AsrSessionTest, SlotsReachTheSessionControl) {
    make();
    capture.running = true;
    // The slots are called without naming the session, as other parts of the console would do, and
    // the effects are read from the session and the widgets.
    startSlot();
    EXPECT_TRUE(session->asrRunning());
    buttonSlot();
    EXPECT_EQ(button.m_text, "停止Qwen3ASR");
    stopSlot();
    EXPECT_FALSE(session->asrRunning());
    EXPECT_EQ(status.text(), "状态：Qwen3 ASR 已停止");
}

}  // namespace
}  // namespace orvanta::console
