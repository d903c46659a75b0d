/*
 * Runs the Qwen and DashScope session runners on a thread of their own and checks what reaches the
 * intake, the console and the UI sink. Results come either from the real engines, connected to a
 * local WebSocket server that follows a script, or from scripted engines whose output the test
 * fills by hand. Reconnect delays run on a manual clock, so a test first waits for the back-off
 * timer and then advances the time. The fixture, engine and deps are declared before the
 * RunnerThread, because the runner uses them by reference until its thread has been joined.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <functional>
#include <thread>

#include "asr/dashscope_inference_engine.hpp"
#include "asr/qwen_realtime_engine.hpp"
#include "asr/session_runner.hpp"
#include "asr/session_runners.hpp"
#include "runner_fakes.hpp"
#include "support/manual_clock.hpp"
#include "support/qwen_realtime_service.hpp"
#include "support/ws_standin_server.hpp"
#include "core/duration_text.hpp"

namespace orvanta::asr {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::AppliedText;
using testing::WsPeer;
using testing::WsStandinServer;

// Sends the session greeting and then waits for one frame from the client before the script goes
// on; the content of that frame is not checked.
void openQwen(WsPeer& p) {
    p.sendText(testing::qwen_realtime::sessionCreated());
    (void)p.read();
}
std::string qText(const std::string& text, const std::string& stash = "") {
    return testing::qwen_realtime::transcriptionText(text, stash);
}
std::string qDone(const std::string& transcript) { return testing::qwen_realtime::transcriptionCompleted(transcript); }

QwenRealtimeConfig qwenConfig(const WsStandinServer& server) {
    QwenRealtimeConfig cfg;
    cfg.Enabled = true;
    cfg.APIKey = "k";
    cfg.Model = "m";
    cfg.BaseURL = server.url("/api-ws/v1/realtime");
    cfg.Format = "pcm";
    cfg.SampleRate = 16000;
    return cfg;
}

// Runs a runner on its own thread; the destructor cancels and joins, so a test that returns has
// proven the runner ends on cancellation.
struct RunnerThread {
    core::ContextPtr ctx;
    core::CancelFunc cancel;
    std::thread thread;
    // Turns true only after body has returned, so a test can see the runner end before the
    // destructor cancels anything.
    std::atomic<bool> done{false};
    template <class F>
    explicit RunnerThread(F body) {
        std::tie(ctx, cancel) = core::withCancel(core::background());
        // Started in the constructor body because done is declared after thread: by now it exists
        // and the lambda can write it. The lambda keeps this, so the object must stay at one
        // address.
        thread = std::thread([this, body] {
            body(ctx);
            done = true;
        });
    }
    ~RunnerThread() {
        // Must come before the join, which would otherwise wait for a runner that keeps
        // reconnecting. The test or the console's stop callback may have cancelled already.
        cancel();
        thread.join();
    }
};

// The runner announces a reconnect before it starts waiting on the clock: time moves on only once
// its back-off timer is armed, or the advance would pass before the wait began.
bool waitForBackoffTimer(const testing::ManualClock& clock, core::Duration backoff) {
    // The manual clock stands still in between, so a timer just armed shows its full delay. The
    // exact match therefore checks the length of the back-off as well as its presence.
    return testing::waitUntil([&] { return clock.untilNextTimer() == std::optional(backoff); });
}

// Nothing in it belongs to one engine, so the DashScope tests use it too.
struct QwenFixture {
    testing::InlineUISink ui;
    testing::FakeIntake intake;
    testing::FakeConsole console;
    testing::ManualClock clock;
};

// The first connection delivers one final and breaks inside the next sentence. The finished
// sentence must be applied exactly once, the unfinished "下一" must not become a final, and the
// second connection must carry on after the back-off.
TEST(QwenRunner, DropMidSentenceLosesNoFinalAndReconnects) {
    WsStandinServer server([](WsPeer& p) {
        openQwen(p);
        // Index 0 is the first connection; the reconnection skips this branch and gets the second
        // sentence.
        if (p.index() == 0) {
            p.sendText(qText("你好"));
            p.sendText(qDone("你好世界。"));
            p.sendText(qText("下一"));
            p.drop();  // gone mid-sentence
            return;
        }
        p.sendText(qDone("第二句。"));
        p.stall();
    });
    QwenFixture f;
    f.console.profile = {300, 50, 2800, 900};  // no forced commits of interim text here
    QwenRealtimeEngine engine(qwenConfig(server));
    QwenRunnerDeps deps{engine, f.intake, f.console, f.ui, f.clock};
    {
        RunnerThread runner([&](const core::ContextPtr& ctx) { runQwenASRSession(ctx, deps); });
        f.console.setOnStop(runner.cancel);
        ASSERT_TRUE(testing::waitUntil([&] { return f.ui.count("qwen_asr_reconnect") == 1; }));
        auto finals = f.intake.finals();
        ASSERT_EQ(finals.size(), 1u);
        EXPECT_EQ(finals[0], (AppliedText{"qwen_asr_result_final", "zh", "你好世界。", true}));
        EXPECT_EQ(f.console.labels().back(), "Qwen3 ASR：连接中断，500ms 后重连...");
        auto statuses = f.console.statuses();
        // An ASSERT, because the lines below count back from the end and size() - 2 would wrap
        // around with fewer than two entries.
        ASSERT_GE(statuses.size(), 2u);
        // In the console's words; the technical text is in the log.
        EXPECT_EQ(statuses[statuses.size() - 2], "状态：Qwen3 ASR 错误 - 读取识别结果失败: 服务端断开了连接");
        // The reconnection keeps the cause on the status line.
        const std::string cause = statuses[statuses.size() - 2].substr(std::string("状态：Qwen3 ASR 错误 - ").size());
        // The cause was cut out of the error line by the byte length of its prefix, so this
        // compares the very same words on both lines.
        EXPECT_EQ(statuses.back(), "状态：Qwen3 ASR 连接中断，正在自动重连... - " + cause);
        ASSERT_TRUE(waitForBackoffTimer(f.clock, 500ms));
        f.clock.advance(500ms);
        ASSERT_TRUE(testing::waitUntil([&] { return f.intake.finals().size() == 2; }));
        EXPECT_EQ(f.intake.finals()[1].text, "第二句。");
        EXPECT_EQ(f.intake.sessionsStarted, 2);
    }
    // Compared after the block has joined the runner, when no final can be between being produced
    // and being applied.
    EXPECT_EQ(f.intake.finalsProduced, f.intake.finalsApplied);
    EXPECT_EQ(server.connectionCount(), 2);
}

// However the connection breaks, the operator reads what happened in the console's words, on the
// error and on the reconnection that follows; the technical text goes to the log.
TEST(QwenRunner, ABrokenConnectionIsToldInTheConsolesWords) {
    // breakIt runs on the first connection once the session is open; told is the cause expected
    // behind both the error prefix and the reconnect prefix.
    struct Case {
        const char* what;
        std::function<void(WsPeer&)> breakIt;
        std::string told;
    };
    // The bytes FF and FE never occur in UTF-8. The oversized message has (16u << 20) + 1 =
    // 16,777,217 bytes, one more than 16 MiB, and is made of spaces, so its encoding cannot be the
    // reason it is turned down.
    const Case cases[] = {
        {"a text frame that is not UTF-8", [](WsPeer& p) { p.sendText("{\"type\":\"\xff\xfe\"}"); },
         "读取识别结果失败: 服务端消息不是有效的 UTF-8 文字"},
        {"a message over the limit", [](WsPeer& p) { p.sendText(std::string((16u << 20) + 1, ' ')); },
         "读取识别结果失败: 服务端消息过大（超过 16 MiB）"},
        {"closed with an error code", [](WsPeer& p) { p.closeWith(1011, "internal error"); },
         "读取识别结果失败: 服务端关闭了连接（代码 1011）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WsStandinServer server([&c](WsPeer& p) {
            openQwen(p);
            if (p.index() == 0) {
                c.breakIt(p);
                // Reads until nothing more comes, so the script stays on the connection while the
                // client is still reacting to the break.
                while (p.read()) {
                }
                return;
            }
            p.stall();
        });
        QwenFixture f;
        QwenRealtimeEngine engine(qwenConfig(server));
        QwenRunnerDeps deps{engine, f.intake, f.console, f.ui, f.clock};
        RunnerThread runner([&](const core::ContextPtr& ctx) { runQwenASRSession(ctx, deps); });
        ASSERT_TRUE(testing::waitUntil([&] { return f.ui.count("qwen_asr_reconnect") == 1; }));
        auto statuses = f.console.statuses();
        ASSERT_GE(statuses.size(), 2u);
        EXPECT_EQ(statuses[statuses.size() - 2], "状态：Qwen3 ASR 错误 - " + c.told);
        EXPECT_EQ(statuses.back(), "状态：Qwen3 ASR 连接中断，正在自动重连... - " + c.told);
    }
}

// Three refused dials in a row give delays of 500, 1000 and 2000 ms. The fourth dial gets through
// and delivers a final before the service closes normally, so the next delay is 500 ms again
// instead of growing further.
TEST(QwenRunner, BackoffGrowsAndAResultResetsIt) {
    // Dials 0 to 2 are refused with HTTP 500; from dial 3 on the refusal status is 0, which lets
    // the connection through to the script.
    WsStandinServer server(
        [](WsPeer& p) {
            openQwen(p);
            p.sendText(qDone("好。"));
            p.closeWith(1000);
        },
        [](int i) { return testing::WsRefusal{i < 3 ? 500 : 0, "busy"}; });
    QwenFixture f;
    QwenRealtimeEngine engine(qwenConfig(server));
    QwenRunnerDeps deps{engine, f.intake, f.console, f.ui, f.clock};
    RunnerThread runner([&](const core::ContextPtr& ctx) { runQwenASRSession(ctx, deps); });
    std::vector<std::string> expected;
    // n is the number of reconnects announced so far, and delay is the wait expected after the nth
    // one.
    for (auto [n, delay] : {std::pair{1, 500ms}, {2, 1000ms}, {3, 2000ms}, {4, 500ms}}) {
        ASSERT_TRUE(testing::waitUntil([&] { return f.ui.count("qwen_asr_reconnect") == n; })) << n;
        EXPECT_EQ(f.console.labels().back(), "Qwen3 ASR：连接中断，" + core::durationText(delay) + " 后重连...");
        // A refused dial is named as the cause; a session the service ended normally has none.
        if (n < 4)
            EXPECT_TRUE(f.console.statuses().back().starts_with(
                "状态：Qwen3 ASR 连接中断，正在自动重连... - 连接识别服务失败 (HTTP 500, 区域=): 服务器拒绝了连接请求（HTTP 500）"))
                << f.console.statuses().back();
        else
            EXPECT_EQ(f.console.statuses().back(), "状态：Qwen3 ASR 连接中断，正在自动重连...");
        ASSERT_TRUE(waitForBackoffTimer(f.clock, delay)) << n;
        f.clock.advance(delay);
    }
    EXPECT_EQ(f.intake.finals().size(), 1u);
}

// A 403 is final: the runner asks the console to stop once, announces no reconnection and ends,
// leaving a single connection attempt.
TEST(QwenRunner, AuthFailureStopsWithoutReconnecting) {
    WsStandinServer server([](WsPeer&) {}, [](int) { return testing::WsRefusal{403, "denied"}; });
    QwenFixture f;
    // Set before the runner starts. The status line is expected to show this region as 北京.
    f.console.region = "beijing";
    QwenRealtimeEngine engine(qwenConfig(server));
    QwenRunnerDeps deps{engine, f.intake, f.console, f.ui, f.clock};
    RunnerThread runner([&](const core::ContextPtr& ctx) { runQwenASRSession(ctx, deps); });
    // On its own the fake's stopASR only counts. Tied to the cancel, a stop requested by the
    // runner ends the runner's own context, as the wait for done below expects.
    f.console.setOnStop(runner.cancel);
    ASSERT_TRUE(testing::waitUntil([&] { return runner.done.load(); }));
    EXPECT_EQ(f.console.stops, 1);
    EXPECT_EQ(f.ui.count("qwen_asr_reconnect"), 0);
    EXPECT_EQ(f.console.labels().back(), "Qwen3 ASR：鉴权失败");
    EXPECT_EQ(f.console.statuses().back(),
              "状态：Qwen3 ASR 鉴权失败（区域：北京）——该区域的 API Key 无效或未开通所用模型，已停止重连。请在设置中改用可用区域，或更新该区域的 API Key。");
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(QwenRunner, CancelDuringReconnectWaitEndsWithoutAnotherStart) {
    WsStandinServer server([](WsPeer&) {}, [](int) { return testing::WsRefusal{500, ""}; });
    QwenFixture f;
    QwenRealtimeEngine engine(qwenConfig(server));
    QwenRunnerDeps deps{engine, f.intake, f.console, f.ui, f.clock};
    // Kept in a unique_ptr so that reset can end the runner in the middle of the test, with the
    // fixture still there for the checks. The clock is never advanced here.
    auto runner = std::make_unique<RunnerThread>([&](const core::ContextPtr& ctx) { runQwenASRSession(ctx, deps); });
    ASSERT_TRUE(testing::waitUntil([&] { return f.ui.count("qwen_asr_reconnect") == 1; }));
    runner.reset();  // cancels, and joins: the wait ended on the cancellation, not on the clock
    // Read after the join, so the numbers are settled. The refused dial already counts in both, so
    // 1 means there was no second attempt.
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(f.intake.sessionsStarted, 1);
}

// Engine sessions the test feeds by hand.
class ScriptedSessions {
public:
    // Runs on the runner's thread, while the test fetches the same output through current, hence
    // the lock. The output is shared: the test writes into the object the runner reads from.
    std::shared_ptr<RecognitionOutput> start() {
        std::lock_guard lock(mu);
        outputs.push_back(std::make_shared<RecognitionOutput>(kSessionResultCapacity, kSessionErrorCapacity));
        return outputs.back();
    }
    // Null until the runner has started its first session, so a test waits for a non-null result
    // before it feeds anything.
    std::shared_ptr<RecognitionOutput> current() {
        std::lock_guard lock(mu);
        return outputs.empty() ? nullptr : outputs.back();
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return outputs.size();
    }

private:
    std::mutex mu;
    std::vector<std::shared_ptr<RecognitionOutput>> outputs;
};

class ScriptedQwenEngine final : public QwenSessionEngine {
public:
    // The context is ignored and nothing here closes the output when it is cancelled, so the
    // runner has to notice the cancellation itself.
    std::shared_ptr<RecognitionOutput> Start(const core::ContextPtr&, std::string) override { return sessions.start(); }
    bool Feed(std::string_view) override { return true; }
    core::Status SetSilenceDurationMS(int ms, std::string_view) override {
        silence = ms;
        return {};
    }
    ScriptedSessions sessions;
    // Holds the last value set; atomic because the runner's thread writes it while the test reads
    // it.
    std::atomic<int> silence{0};
};

class ScriptedInferenceEngine final : public InferenceSessionEngine {
public:
    std::shared_ptr<RecognitionOutput> Start(const core::ContextPtr&, std::string) override { return sessions.start(); }
    bool Feed(std::string_view) override { return true; }
    // The second argument is ignored and nothing is dropped, so noted lists each sentence in the
    // order it was reported.
    void NoteRecognizedSentence(std::string_view s, int) override {
        std::lock_guard lock(mu);
        noted.emplace_back(s);
    }
    ScriptedSessions sessions;
    // Guards noted, which has no accessor: a test takes this lock itself before reading.
    std::mutex mu;
    std::vector<std::string> noted;
};

// The fifth value is the final flag, false here and true in the finals that tests put in by hand.
QwenRealtimeResult interim(std::string text, std::string stash = "") {
    return {std::move(text), std::move(stash), "zh", "", false, 0};
}

// The runner turns what the commit policy makes of a result into one UI task and the intake's
// live update, in that order; the policy's own rules are stepped in commit_policy_test.
TEST(QwenRunner, PostsCommitsAndQueuesLiveTextInOrder) {
    QwenFixture f;
    // The first value, 280, differs from the fake console's default of 300, so the silence check
    // below fails if the runner does not take it from the profile.
    f.console.profile = {280, 2, 2800, 150};
    ScriptedQwenEngine engine;
    QwenRunnerDeps deps{engine, f.intake, f.console, f.ui, f.clock};
    RunnerThread runner([&](const core::ContextPtr& ctx) { runQwenASRSession(ctx, deps); });
    ASSERT_TRUE(testing::waitUntil([&] { return engine.sessions.current() != nullptr; }));
    EXPECT_EQ(engine.silence, 280);  // the display mode's turn silence, before the first start
    auto out = engine.sessions.current();
    out->tryPutResult(interim("今天", "天气"));
    // The live update comes after the UI task, and the sink runs that task at once. When the
    // update is there, the commit of "今天" and the snapshot "天气" are in place too.
    ASSERT_TRUE(testing::waitUntil([&] { return f.intake.liveTexts().size() == 1; }));
    EXPECT_EQ(f.ui.names(), std::vector<std::string>{"qwen_asr_result_interim_commit"});
    EXPECT_EQ(f.intake.finals(), (std::vector<AppliedText>{{"qwen_asr_result_interim_commit", "zh", "今天", true}}));
    EXPECT_EQ(f.intake.snapshotTexts(), std::vector<std::string>{"天气"});
    EXPECT_EQ(f.intake.liveTexts(), std::vector<std::string>{"天气"});
    // The final repeats the "今天" that was already committed from the interim text, and still leads
    // to a second final under its own task name.
    out->tryPutResult({"今天天气好。", "", "zh", "", true, 0});
    ASSERT_TRUE(testing::waitUntil([&] { return f.intake.finals().size() == 2; }));
    EXPECT_EQ(f.ui.names().back(), "qwen_asr_result_final");
    EXPECT_EQ(f.intake.finalsProduced, 2);
    EXPECT_EQ(f.intake.finalsApplied, 2);
    EXPECT_EQ(f.intake.sessionsStarted, 1);
}

// Each engine session is announced with the language it was started with; the runner's end
// clears the running flag of its own recognition session and says it stopped.
TEST(DashScopeRunner, AnnouncesSessionsAndEndsItsOwnRecognition) {
    QwenFixture f;
    ScriptedInferenceEngine engine;
    testing::SimpleRules rules;
    // 7 is the number of this recognition session, which must come back in endedSeq. The
    // callback's true turns the recognition context on, which is why the engine is told of the
    // sentence below.
    DashScopeRunnerDeps deps{engine, f.intake, f.console, rules, f.ui, f.clock, "FunASR", 7,
                             [] { return RecognitionContextSettings{true, 5}; }};
    auto runner = std::make_unique<RunnerThread>([&](const core::ContextPtr& ctx) { runDashScopeASRSession(ctx, deps); });
    ASSERT_TRUE(testing::waitUntil([&] { return f.ui.count("ds_asr_connected") == 1; }));
    EXPECT_EQ(f.console.labels().back(), "FunASR：识别中");
    EXPECT_EQ(f.console.statuses().back(), "状态：FunASR 已连接");
    auto out = engine.sessions.current();
    out->tryPutResult({"大家好。", "", "en", "", true, 1});
    ASSERT_TRUE(testing::waitUntil([&] { return f.intake.finals().size() == 1; }));
    // The language applied is the console's source language, 中文, and not the "en" that the result
    // carries; the source is the engine's label.
    EXPECT_EQ(f.intake.finals()[0], (AppliedText{"FunASR", "中文", "大家好。", true}));
    {
        std::lock_guard lock(engine.mu);
        EXPECT_EQ(engine.noted, std::vector<std::string>{"大家好。"});
    }
    // Still -1 while the runner works: a recognized sentence must not end the recognition session.
    EXPECT_EQ(f.console.endedSeq, -1);
    // Joins the runner, so its closing calls are complete before the checks that follow.
    runner.reset();
    EXPECT_EQ(f.console.endedSeq, 7);
    EXPECT_EQ(f.ui.names().back(), "ds_asr_stopped");
    EXPECT_EQ(f.console.labels().back(), "FunASR：已停止");
    EXPECT_EQ(f.console.refreshes, 1);
    EXPECT_EQ(f.intake.finalsProduced, f.intake.finalsApplied);
}

// Two finals and an interim are sent right before the drop. Both finals must arrive in order, the
// interim "第三" must not count as one, and the reconnection follows.
TEST(DashScopeRunner, FinalsQueuedBeforeADropAreDeliveredThenItReconnects) {
    WsStandinServer server([](WsPeer& p) {
        auto f = p.read();
        // The client's first frame is JSON and carries the id of its task; task-started sends the
        // same id back.
        std::string id = json::parse(f->data)["header"]["task_id"];
        p.sendText(json{{"header", {{"event", "task-started"}, {"task_id", id}}}}.dump());
        auto res = [&](const std::string& text, bool end, int sid) {
            p.sendText(json{{"header", {{"event", "result-generated"}}},
                            {"payload", {{"output", {{"sentence", {{"text", text}, {"sentence_end", end}, {"sentence_id", sid}}}}}}}}
                           .dump());
        };
        if (p.index() == 0) {
            res("第一句。", true, 1);
            res("第二句。", true, 2);
            res("第三", false, 3);
            p.drop();
            return;
        }
        // The new task numbers its sentences from 1 again. This one must be delivered although the
        // first connection already had a sentence 1.
        res("重连后。", true, 1);
        p.stall();
    });
    QwenFixture f;
    DashScopeInferenceConfig cfg;
    cfg.BaseURL = server.url("/api-ws/v1/inference");
    cfg.APIKey = "k";
    DashScopeInferenceEngine engine(cfg);
    testing::SimpleRules rules;
    DashScopeRunnerDeps deps{engine, f.intake, f.console, rules, f.ui, f.clock, "QwenAudio3", 1,
                             [] { return RecognitionContextSettings{false, 5}; }};
    {
        RunnerThread runner([&](const core::ContextPtr& ctx) { runDashScopeASRSession(ctx, deps); });
        ASSERT_TRUE(testing::waitUntil([&] { return f.ui.count("ds_asr_reconnect") == 1; }));
        auto finals = f.intake.finals();
        ASSERT_EQ(finals.size(), 2u);
        EXPECT_EQ(finals[0].text, "第一句。");
        EXPECT_EQ(finals[1].text, "第二句。");
        EXPECT_EQ(f.ui.count("ds_asr_error"), 1);
        EXPECT_EQ(f.console.labels().back(), "QwenAudio3：连接中断，500ms 后重连...");
        const std::string told = "读取识别结果失败: 服务端断开了连接";
        // Here the status line stays on the error and only the label announces the reconnection,
        // whereas the Qwen runner announces it on both.
        EXPECT_EQ(f.console.statuses().back(), "状态：QwenAudio3 错误 - " + told);
        ASSERT_TRUE(waitForBackoffTimer(f.clock, 500ms));
        f.clock.advance(500ms);
        ASSERT_TRUE(testing::waitUntil([&] { return f.intake.finals().size() == 3; }));
        // The new connection's text keeps why the one before it ended.
        EXPECT_EQ(f.console.statuses().back(), "状态：QwenAudio3 已连接 - 上次连接中断：" + told);
    }
    EXPECT_TRUE(engine.config().ContextTexts.empty());  // context off: nothing noted
    EXPECT_EQ(server.connectionCount(), 2);
}

// The operator's stop asks the service to finish its task; the service answers with the last
// sentence and then task-finished. That sentence is committed although the recognition session
// has ended, once, and nothing before it is committed again.
TEST(DashScopeRunner, TheLastSentenceTheServiceSendsInAnswerToTheStopIsCommitted) {
    WsStandinServer server([](WsPeer& p) {
        auto f = p.read();
        std::string id = json::parse(f->data)["header"]["task_id"];
        // A null sentence gives an empty payload, the form used for task-started and
        // task-finished.
        auto send = [&](const std::string& event, const json& sentence) {
            json payload = sentence.is_null() ? json::object() : json{{"output", {{"sentence", sentence}}}};
            p.sendText(json{{"header", {{"event", event}, {"task_id", id}}}, {"payload", payload}}.dump());
        };
        send("task-started", nullptr);
        bool spoke = false;
        while (auto frame = p.read()) {
            // Frames that are not text are audio. The first one brings a finished sentence and the
            // beginning of the next; spoke keeps later audio from repeating them.
            if (!frame->text) {
                if (!spoke) {
                    send("result-generated", {{"text", "第一句。"}, {"sentence_end", true}, {"sentence_id", 1}});
                    send("result-generated", {{"text", "最后"}, {"sentence_end", false}, {"sentence_id", 2}});
                    spoke = true;
                }
                continue;
            }
            // value supplies an empty string when there is no action, so any text frame other than
            // finish-task is passed over without an exception.
            if (json::parse(frame->data)["header"].value("action", std::string()) != "finish-task") continue;
            // Same sentence_id as the interim "最后", so this completes the open sentence rather
            // than starting a third.
            send("result-generated", {{"text", "最后一句。"}, {"sentence_end", true}, {"sentence_id", 2}});
            send("task-finished", nullptr);
            break;
        }
        while (p.read()) {
        }
    });
    QwenFixture f;
    DashScopeInferenceConfig cfg;
    cfg.BaseURL = server.url("/api-ws/v1/inference");
    cfg.APIKey = "k";
    DashScopeInferenceEngine engine(cfg);
    testing::SimpleRules rules;
    DashScopeRunnerDeps deps{engine, f.intake, f.console, rules, f.ui, f.clock, "FunASR", 1,
                             [] { return RecognitionContextSettings{false, 5}; }};
    RunnerThread runner([&](const core::ContextPtr& ctx) { runDashScopeASRSession(ctx, deps); });
    // The engine has to be running before it is fed.
    ASSERT_TRUE(testing::waitUntil([&] { return engine.running(); }));
    // The bytes themselves do not matter, as the script reacts to any binary frame; without one it
    // would send no sentence at all.
    ASSERT_TRUE(engine.Feed(std::string(2560, 'a')));
    // Makes sure sentence 1 is committed before the stop, so a repeated commit would show up as an
    // extra final below.
    ASSERT_TRUE(testing::waitUntil([&] { return f.intake.finals().size() == 1; }));
    // As stopASR: the engine's stop, then the end of the recognition session.
    engine.Stop();
    runner.cancel();
    // Waits for the runner to end by itself, after it has taken in what the service still sends.
    ASSERT_TRUE(testing::waitUntil([&] { return runner.done.load(); }));
    auto finals = f.intake.finals();
    // Exactly two: sentence 1 once and the completed sentence 2 once, with no separate final for
    // its interim text.
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_EQ(finals[0].text, "第一句。");
    EXPECT_EQ(finals[1].text, "最后一句。");
    EXPECT_EQ(f.ui.names().back(), "ds_asr_stopped");
    EXPECT_EQ(f.intake.finalsProduced, f.intake.finalsApplied);
}

// A 401 ends the runner after one connection attempt: one stop is requested and no reconnection is
// announced.
TEST(DashScopeRunner, AuthFailureStopsAndKeepsTheReason) {
    WsStandinServer server([](WsPeer&) {}, [](int) { return testing::WsRefusal{401, ""}; });
    QwenFixture f;
    DashScopeInferenceConfig cfg;
    cfg.BaseURL = server.url("/");
    DashScopeInferenceEngine engine(cfg);
    testing::SimpleRules rules;
    DashScopeRunnerDeps deps{engine, f.intake, f.console, rules, f.ui, f.clock, "FunASR", 3, {}};
    RunnerThread runner([&](const core::ContextPtr& ctx) { runDashScopeASRSession(ctx, deps); });
    f.console.setOnStop(runner.cancel);
    ASSERT_TRUE(testing::waitUntil([&] { return runner.done.load(); }));
    EXPECT_EQ(f.console.stops, 1);
    EXPECT_EQ(f.ui.count("ds_asr_reconnect"), 0);
    // The runner's closing message replaces the label with 已停止 but leaves the status line alone,
    // so the reason stays readable after the end.
    EXPECT_EQ(f.console.statuses().back(), "状态：FunASR 鉴权失败——该区域的 API Key 无效或未开通此模型，已停止重连。");
    auto labels = f.console.labels();
    // Needed before indexing size() - 2: the failure label must be directly followed by the
    // stopped label.
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(labels[labels.size() - 2], "FunASR：鉴权失败");
    EXPECT_EQ(labels.back(), "FunASR：已停止");
    EXPECT_EQ(server.connectionCount(), 1);
}

}  // namespace
}  // namespace orvanta::asr
