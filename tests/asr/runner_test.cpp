#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "asr/dashscope_inference_engine.hpp"
#include "asr/qwen_realtime_engine.hpp"
#include "asr/session_runners.hpp"
#include "runner_fakes.hpp"
#include "support/manual_clock.hpp"
#include "support/ws_standin_server.hpp"

namespace orvanta::asr {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::AppliedText;
using testing::WsPeer;
using testing::WsStandinServer;

void openQwen(WsPeer& p) {
    p.sendText(R"({"type":"session.created"})");
    (void)p.read();
}
std::string qText(const std::string& text, const std::string& stash = "") {
    return json{{"type", "conversation.item.input_audio_transcription.text"}, {"text", text}, {"stash", stash},
                {"language", "zh"}}
        .dump();
}
std::string qDone(const std::string& transcript) {
    return json{{"type", "conversation.item.input_audio_transcription.completed"}, {"transcript", transcript},
                {"language", "zh"}}
        .dump();
}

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
    std::atomic<bool> done{false};
    template <class F>
    explicit RunnerThread(F body) {
        std::tie(ctx, cancel) = core::withCancel(core::background());
        thread = std::thread([this, body] {
            body(ctx);
            done = true;
        });
    }
    ~RunnerThread() {
        cancel();
        thread.join();
    }
};

struct QwenFixture {
    testing::InlineUISink ui;
    testing::FakeIntake intake;
    testing::FakeConsole console;
    testing::ManualClock clock;
};

TEST(QwenRunner, DropMidSentenceLosesNoFinalAndReconnects) {
    WsStandinServer server([](WsPeer& p) {
        openQwen(p);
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
        f.console.onStop = runner.cancel;
        ASSERT_TRUE(testing::waitUntil([&] { return f.ui.count("qwen_asr_reconnect") == 1; }));
        auto finals = f.intake.finals();
        ASSERT_EQ(finals.size(), 1u);
        EXPECT_EQ(finals[0], (AppliedText{"qwen_asr_result_final", "zh", "你好世界。", true}));
        EXPECT_EQ(f.console.labels().back(), "Qwen3 ASR：连接中断，500ms 后重连...");
        auto statuses = f.console.statuses();
        ASSERT_GE(statuses.size(), 2u);
        EXPECT_TRUE(statuses[statuses.size() - 2].starts_with("状态：Qwen3 ASR 错误 - readLoop error: "));
        EXPECT_EQ(statuses.back(), "状态：Qwen3 ASR 连接中断，正在自动重连...");
        f.clock.advance(500ms);
        ASSERT_TRUE(testing::waitUntil([&] { return f.intake.finals().size() == 2; }));
        EXPECT_EQ(f.intake.finals()[1].text, "第二句。");
        EXPECT_EQ(f.intake.sessionsStarted, 2);
    }
    EXPECT_EQ(f.intake.finalsProduced, f.intake.finalsApplied);
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST(QwenRunner, BackoffGrowsAndAResultResetsIt) {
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
    for (auto [n, delay] : {std::pair{1, 500ms}, {2, 1000ms}, {3, 2000ms}, {4, 500ms}}) {
        ASSERT_TRUE(testing::waitUntil([&] { return f.ui.count("qwen_asr_reconnect") == n; })) << n;
        EXPECT_EQ(f.console.labels().back(), "Qwen3 ASR：连接中断，" + formatBackoff(delay) + " 后重连...");
        f.clock.advance(delay);
    }
    EXPECT_EQ(f.intake.finals().size(), 1u);
}

TEST(QwenRunner, AuthFailureStopsWithoutReconnecting) {
    WsStandinServer server([](WsPeer&) {}, [](int) { return testing::WsRefusal{403, "denied"}; });
    QwenFixture f;
    f.console.region = "beijing";
    QwenRealtimeEngine engine(qwenConfig(server));
    QwenRunnerDeps deps{engine, f.intake, f.console, f.ui, f.clock};
    RunnerThread runner([&](const core::ContextPtr& ctx) { runQwenASRSession(ctx, deps); });
    f.console.onStop = runner.cancel;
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
    auto runner = std::make_unique<RunnerThread>([&](const core::ContextPtr& ctx) { runQwenASRSession(ctx, deps); });
    ASSERT_TRUE(testing::waitUntil([&] { return f.ui.count("qwen_asr_reconnect") == 1; }));
    runner.reset();  // cancels, and joins: the wait ended on the cancellation, not on the clock
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(f.intake.sessionsStarted, 1);
}

// An engine whose sessions the test feeds by hand.
class ScriptedEngine final : public QwenSessionEngine, public InferenceSessionEngine {
public:
    std::shared_ptr<QwenSessionOutput> Start(const core::ContextPtr&, std::string) override {
        std::lock_guard lock(mu);
        outputs.push_back(std::make_shared<QwenSessionOutput>(64, 8));
        return outputs.back();
    }
    core::Status SetSilenceDurationMS(int ms, std::string_view) override {
        silence = ms;
        return {};
    }
    void NoteRecognizedSentence(std::string_view s, int) override {
        std::lock_guard lock(mu);
        noted.emplace_back(s);
    }
    std::shared_ptr<QwenSessionOutput> current() {
        std::lock_guard lock(mu);
        return outputs.empty() ? nullptr : outputs.back();
    }
    std::mutex mu;
    std::vector<std::shared_ptr<QwenSessionOutput>> outputs;
    std::vector<std::string> noted;
    std::atomic<int> silence{0};
};

QwenRealtimeResult interim(std::string text, std::string stash = "") {
    return {std::move(text), std::move(stash), "zh", "", false, 0};
}

TEST(QwenRunner, ForcedAndTimeoutCommitsStripCommittedText) {
    QwenFixture f;
    f.console.profile = {300, 2, 2800, 50};  // spacing 50 counts as 150
    ScriptedEngine engine;
    QwenRunnerDeps deps{engine, f.intake, f.console, f.ui, f.clock};
    RunnerThread runner([&](const core::ContextPtr& ctx) { runQwenASRSession(ctx, deps); });
    ASSERT_TRUE(testing::waitUntil([&] { return engine.current() != nullptr; }));
    EXPECT_EQ(engine.silence, 300);
    auto out = engine.current();
    auto push = [&](QwenRealtimeResult r) {
        std::size_t before = f.ui.names().size() + f.intake.live.size();
        out->tryPutResult(std::move(r));
        // Every handled result posts at most one thing; wait until the queue is empty and settled.
        testing::waitUntil([&] { return out->resultCount() == 0; });
        std::this_thread::sleep_for(5ms);
        (void)before;
    };

    push(interim("今天", "天气"));  // first commit at once: "今天"
    ASSERT_EQ(f.intake.finals().size(), 1u);
    EXPECT_EQ(f.intake.finals()[0], (AppliedText{"qwen_asr_result_interim_commit", "zh", "今天", true}));
    EXPECT_EQ(f.intake.snapshots.back(), "天气");
    EXPECT_EQ(f.intake.live.back(), "天气");

    push(interim("今天天气", "很好"));  // within the spacing: no commit, live shows the rest
    EXPECT_EQ(f.intake.finals().size(), 1u);
    EXPECT_EQ(f.intake.live.back(), "天气很好");

    f.clock.advance(150ms);
    push(interim("今天天气", "很好"));  // spacing passed: "天气" committed
    ASSERT_EQ(f.intake.finals().size(), 2u);
    EXPECT_EQ(f.intake.finals()[1].text, "天气");

    // The stash stands for the maximum interim duration: a time-out commit takes it.
    f.clock.advance(2800ms);
    push(interim("今天天气", "很好啊"));
    ASSERT_EQ(f.intake.finals().size(), 3u);
    EXPECT_EQ(f.intake.finals()[2], (AppliedText{"qwen_asr_result_interim_timeout_commit", "zh", "很好啊", true}));

    // The offset now points past the committed stash: only new words are live, nothing repeats.
    push(interim("今天天气很好啊", "我们"));
    EXPECT_EQ(f.intake.finals().size(), 3u);
    EXPECT_EQ(f.intake.live.back(), "我们");

    // A final carries the whole utterance and resets the commit state.
    push({"今天天气很好啊我们走。", "", "zh", "", true, 0});
    ASSERT_EQ(f.intake.finals().size(), 4u);
    EXPECT_EQ(f.intake.finals()[3].source, "qwen_asr_result_final");
    push(interim("新", ""));  // one rune, below the minimum of 2: no commit, shown live
    EXPECT_EQ(f.intake.finals().size(), 4u);
    EXPECT_EQ(f.intake.live.back(), "新");
    EXPECT_EQ(f.intake.finalsProduced, f.intake.finalsApplied);
}

TEST(QwenRunner, LiveTextAgainstCommittedAndLiveText) {
    QwenFixture f;
    f.console.profile = {300, 50, 2800, 900};  // commits need 50 runes: none here
    ScriptedEngine engine;
    QwenRunnerDeps deps{engine, f.intake, f.console, f.ui, f.clock};
    f.intake.liveText = "ab";
    RunnerThread runner([&](const core::ContextPtr& ctx) { runQwenASRSession(ctx, deps); });
    ASSERT_TRUE(testing::waitUntil([&] { return engine.current() != nullptr; }));
    auto out = engine.current();
    out->tryPutResult(interim("abcd"));
    ASSERT_TRUE(testing::waitUntil([&] { return f.intake.live.size() == 1; }));
    EXPECT_EQ(f.intake.live[0], "cd");
    {
        std::lock_guard lock(f.intake.mu);
        f.intake.canonical = "早上\u200b好。";
    }
    out->tryPutResult(interim("早上好。"));  // all committed already: dropped
    out->tryPutResult(interim("早上好。大家"));
    ASSERT_TRUE(testing::waitUntil([&] { return f.intake.live.size() == 2; }));
    EXPECT_EQ(f.intake.live[1], "大家");
}

// Cut-off and guard following the rules the pipeline gives them, with marks "，。".
class SimpleCutoff final : public PunctuationCutoff {
public:
    std::pair<std::string, bool> Check(std::string_view text, core::SteadyTime now) override {
        std::u32string runes = core::utf8::toRunes(text);
        if (runes.size() < m_consumed) m_consumed = 0;
        int marks = 0;
        for (std::size_t i = m_consumed; i < runes.size(); ++i) {
            if (runes[i] == U'，' || runes[i] == U'。') {
                if (++marks == 2) {
                    std::string cut(core::trim(core::utf8::fromRunes(std::u32string_view(runes).substr(m_consumed, i + 1 - m_consumed))));
                    if (cut == m_candidate) {
                        if (now - m_since >= 600ms) return {cut, true};
                        return {"", false};
                    }
                    m_candidate = cut;
                    m_since = now;
                    return {"", false};
                }
            }
        }
        m_candidate.clear();
        return {"", false};
    }
    std::size_t consumedRunes() const override { return m_consumed; }
    void setConsumedRunes(std::size_t r) override { m_consumed = r; }
    void clearCandidate() override { m_candidate.clear(); }

private:
    std::size_t m_consumed = 0;
    std::string m_candidate;
    core::SteadyTime m_since{};
};

class SimpleGuard final : public StartGuard {
public:
    std::pair<std::string, bool> Filter(std::string_view text, core::SteadyTime now) override {
        if (!m_armed) return {std::string(text), true};
        m_held = text;
        if (!m_holding) {
            m_holding = true;
            m_releaseAt = now + 180ms;
            return {"", false};
        }
        if (now >= m_releaseAt) {
            m_armed = false;
            return {m_held, true};
        }
        return {"", false};
    }
    void rearm() override {
        m_armed = true;
        m_holding = false;
        m_held.clear();
    }

private:
    bool m_armed = true, m_holding = false;
    std::string m_held;
    core::SteadyTime m_releaseAt{};
};

struct SimpleRules final : SentenceRules {
    std::unique_ptr<PunctuationCutoff> makeCutoff() override { return std::make_unique<SimpleCutoff>(); }
    std::unique_ptr<StartGuard> makeGuard() override { return std::make_unique<SimpleGuard>(); }
};

TEST(DashScopeRunner, CutsGuardsFinalsAndEnds) {
    QwenFixture f;
    ScriptedEngine engine;
    SimpleRules rules;
    DashScopeRunnerDeps deps{engine, f.intake, f.console, rules, f.ui, f.clock, "FunASR", 7,
                             [] { return RecognitionContextSettings{true, 5}; }};
    auto runner = std::make_unique<RunnerThread>([&](const core::ContextPtr& ctx) { runDashScopeASRSession(ctx, deps); });
    ASSERT_TRUE(testing::waitUntil([&] { return engine.current() != nullptr; }));
    auto out = engine.current();
    auto push = [&](QwenRealtimeResult r) {
        out->tryPutResult(std::move(r));
        testing::waitUntil([&] { return out->resultCount() == 0; });
        std::this_thread::sleep_for(5ms);
    };
    auto applied = [&] {
        std::lock_guard lock(f.intake.mu);
        return f.intake.applied;
    };
    ASSERT_TRUE(testing::waitUntil([&] { return f.ui.count("ds_asr_connected") == 1; }));
    EXPECT_EQ(f.console.labels().back(), "FunASR：识别中");
    push({"大家好", "", "", "", false, 1});  // held by the guard
    EXPECT_TRUE(applied().empty());
    f.clock.advance(200ms);
    push({"大家好，今天", "", "", "", false, 1});  // released: the newest held text
    ASSERT_EQ(applied().size(), 1u);
    EXPECT_EQ(applied()[0], (AppliedText{"FunASR", "中文", "大家好，今天", false}));
    push({"大家好，今天。我们", "", "", "", false, 1});  // two marks: candidate
    f.clock.advance(600ms);
    push({"大家好，今天。我们 开始", "", "", "", false, 1});  // stable: cut
    auto a = applied();
    ASSERT_GE(a.size(), 4u);
    EXPECT_EQ(a[a.size() - 2], (AppliedText{"FunASR（标点强制断句）", "中文", "大家好，今天。", true}));
    EXPECT_EQ(a.back(), (AppliedText{"FunASR", "中文", "我们 开始", false}));
    push({"大家好，今天。我们开始吧。", "", "", "", true, 1});
    EXPECT_EQ(applied().back(), (AppliedText{"FunASR", "中文", "大家好，今天。我们开始吧。", true}));
    std::size_t count = applied().size();
    push({"迟到的", "", "", "", false, 1});  // belongs to the finished sentence 1
    EXPECT_EQ(applied().size(), count);
    EXPECT_EQ(engine.noted, (std::vector<std::string>{"大家好，今天。", "大家好，今天。我们开始吧。"}));
    runner.reset();
    EXPECT_EQ(f.console.endedSeq, 7);
    EXPECT_EQ(f.ui.names().back(), "ds_asr_stopped");
    EXPECT_EQ(f.console.labels().back(), "FunASR：已停止");
    EXPECT_EQ(f.intake.finalsProduced, f.intake.finalsApplied);
}

TEST(DashScopeRunner, FinalsQueuedBeforeADropAreDeliveredThenItReconnects) {
    WsStandinServer server([](WsPeer& p) {
        auto f = p.read();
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
        res("重连后。", true, 1);
        p.stall();
    });
    QwenFixture f;
    DashScopeInferenceConfig cfg;
    cfg.BaseURL = server.url("/api-ws/v1/inference");
    cfg.APIKey = "k";
    DashScopeInferenceEngine engine(cfg);
    SimpleRules rules;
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
        f.clock.advance(500ms);
        ASSERT_TRUE(testing::waitUntil([&] { return f.intake.finals().size() == 3; }));
    }
    EXPECT_TRUE(engine.config().ContextTexts.empty());  // context off: nothing noted
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST(DashScopeRunner, AuthFailureStopsAndKeepsTheReason) {
    WsStandinServer server([](WsPeer&) {}, [](int) { return testing::WsRefusal{401, ""}; });
    QwenFixture f;
    DashScopeInferenceConfig cfg;
    cfg.BaseURL = server.url("/");
    DashScopeInferenceEngine engine(cfg);
    SimpleRules rules;
    DashScopeRunnerDeps deps{engine, f.intake, f.console, rules, f.ui, f.clock, "FunASR", 3, {}};
    RunnerThread runner([&](const core::ContextPtr& ctx) { runDashScopeASRSession(ctx, deps); });
    f.console.onStop = runner.cancel;
    ASSERT_TRUE(testing::waitUntil([&] { return runner.done.load(); }));
    EXPECT_EQ(f.console.stops, 1);
    EXPECT_EQ(f.ui.count("ds_asr_reconnect"), 0);
    EXPECT_EQ(f.console.statuses().back(), "状态：FunASR 鉴权失败——该区域的 API Key 无效或未开通此模型，已停止重连。");
    auto labels = f.console.labels();
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(labels[labels.size() - 2], "FunASR：鉴权失败");
    EXPECT_EQ(labels.back(), "FunASR：已停止");
    EXPECT_EQ(server.connectionCount(), 1);
}

}  // namespace
}  // namespace orvanta::asr
