#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>
#include <thread>

#include "asr/dashscope_inference_engine.hpp"
#include "asr/error_text.hpp"
#include "asr/qwen_realtime_engine.hpp"
#include "dashscope/region.hpp"
#include "support/dashscope_inference_service.hpp"
#include "support/manual_clock.hpp"
#include "support/ws_standin_server.hpp"

namespace orvanta::asr {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::WsPeer;
using testing::WsStandinServer;

std::string event(const std::string& name, const std::string& taskID) {
    return testing::dashscope_inference::taskEvent(name, taskID);
}
std::string result(const std::string& text, bool end, std::int64_t id, bool heartbeat = false) {
    return testing::dashscope_inference::resultGenerated("", {text, end, id, heartbeat, 0, 10});
}

// Plays the inference service: takes run-task, answers task-started, returns the task id.
std::string startTask(WsPeer& p) {
    auto f = p.read();
    if (!f) return {};
    auto req = json::parse(f->data);
    std::string id = req["header"]["task_id"];
    p.sendText(event("task-started", id));
    return id;
}

DashScopeInferenceConfig configFor(const WsStandinServer& server) {
    DashScopeInferenceConfig cfg;
    cfg.BaseURL = server.url("/api-ws/v1/inference");
    cfg.APIKey = "k-ds";
    cfg.WorkspaceID = "ws-test";
    cfg.MultiThresholdMode = true;
    cfg.MaxSentenceSilenceMS = 300;
    cfg.SpeechNoiseThreshold = -0.2;
    return cfg;
}

struct Collected {
    std::vector<QwenRealtimeResult> results;
    std::vector<core::Error> errors;
};
Collected collect(const std::shared_ptr<RecognitionOutput>& out) {
    Collected c;
    for (;;) {
        auto ev = out->next(core::background());
        if (ev.kind == RecognitionOutput::Kind::Result)
            c.results.push_back(*ev.result);
        else if (ev.kind == RecognitionOutput::Kind::Error)
            c.errors.push_back(*ev.error);
        else
            return c;
    }
}

TEST(DashScopeInferenceEngine, RunTaskAudioResultsAndFinish) {
    WsStandinServer server([](WsPeer& p) {
        std::string id = startTask(p);
        for (int i = 0; i < 3; ++i) (void)p.read();  // three audio frames
        p.sendText(result("", false, 1));
        p.sendText(result("心跳", false, 1, true));
        p.sendText("{broken");
        p.sendText(R"({"header":{"event":"something-else"}})");
        p.sendText(result(" 你好 ", false, 1));
        p.sendText(result("你好。", true, 1));
        // finish-task from Stop, then the service finishes.
        while (auto f = p.read()) {
            if (json::parse(f->data)["header"]["action"] == "finish-task") {
                p.sendText(event("task-finished", id));
                break;
            }
        }
        while (p.read()) {
        }
    });
    DashScopeInferenceEngine engine(configFor(server));
    engine.UpdateHotwords({" Alpha ", "", "Beta", "Alpha"});
    engine.NoteRecognizedSentence("上一句。", 5);
    EXPECT_FALSE(engine.Feed(std::string(2560, 'x')));  // before run-task
    auto out = engine.Start(core::background(), "中文");
    ASSERT_TRUE(testing::waitUntil([&] { return engine.running(); }));
    EXPECT_FALSE(engine.Feed(""));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine.Feed(std::string(2560, static_cast<char>('a' + i))));
    ASSERT_TRUE(testing::waitUntil([&] { return out->resultCount() >= 2; }));
    engine.Stop();
    EXPECT_FALSE(engine.Feed(std::string(2560, 'z')));  // after Stop
    Collected got = collect(out);
    EXPECT_TRUE(got.errors.empty());
    ASSERT_EQ(got.results.size(), 2u);
    EXPECT_EQ(got.results[0].Text, "你好");
    EXPECT_FALSE(got.results[0].IsFinal);
    EXPECT_EQ(got.results[1].Text, "你好。");
    EXPECT_TRUE(got.results[1].IsFinal);
    EXPECT_EQ(got.results[1].SentenceID, 1);

    ASSERT_TRUE(server.waitForScriptEnd(0));
    auto rec = server.record(0);
    EXPECT_EQ(rec.target, "/api-ws/v1/inference");
    EXPECT_EQ(rec.headers["authorization"], "Bearer k-ds");
    EXPECT_EQ(rec.headers["x-dashscope-workspace"], "ws-test");
    ASSERT_GE(rec.frames.size(), 5u);
    auto runTask = ordered_json::parse(rec.frames[0].data);
    std::string id = runTask["header"]["task_id"];
    EXPECT_EQ(id.size(), 36u);
    runTask["header"]["task_id"] = "ID";
    EXPECT_EQ(runTask.dump(),
              R"({"header":{"action":"run-task","task_id":"ID","streaming":"duplex"},"payload":{"task_group":"audio",)"
              R"("task":"asr","function":"recognition","model":"qwen-audio-3.0-asr-flash-streaming","parameters":)"
              R"({"format":"pcm","sample_rate":16000,"heartbeat":true,"multi_threshold_mode_enabled":true,)"
              R"("max_sentence_silence":300,"speech_noise_threshold":-0.2,"language_hints":["zh"],)"
              R"("vocabulary":{"Alpha":3,"Beta":3}},"input":{"context":[)"
              R"({"role":"user","content":[{"type":"input_text","text":"热词/专有名词参考：Alpha、Beta、Alpha"}]},)"
              R"({"role":"user","content":[{"type":"input_text","text":"上一句。"}]}]}}})");
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(rec.frames[i].text);
        EXPECT_EQ(rec.frames[i].data, std::string(2560, static_cast<char>('a' + i - 1)));
    }
    // Stop's finish-task, and the session's own on its end.
    int finishes = 0;
    for (const auto& f : rec.frames) {
        if (!f.text) continue;
        auto j = ordered_json::parse(f.data);
        if (j["header"]["action"] == "finish-task") {
            ++finishes;
            EXPECT_EQ(j.dump(), R"({"header":{"action":"finish-task","task_id":")" + id +
                                    R"(","streaming":"duplex"},"payload":{"input":{}}})");
        }
    }
    EXPECT_EQ(finishes, 2);
}

TEST(DashScopeInferenceEngine, FailuresBecomeErrors) {
    struct Case {
        int refuse;
        std::function<void(WsPeer&)> script;
        bool auth;
        std::string prefix;
    };
    const Case cases[] = {
        {401, nullptr, true, "qwen asr 鉴权失败: HTTP 401，区域=singapore，模型=qwen-audio-3.0-asr-flash-streaming（服务端返回：nope）"},
        {404, nullptr, false, "dashscope inference 连接失败 (HTTP 404): "},
        {0,
         [](WsPeer& p) {
             startTask(p);
             p.sendText(R"({"header":{"event":"task-failed","error_code":"E42","error_message":"bad audio"}})");
             while (p.read()) {
             }
         },
         false, "识别任务失败: E42 / bad audio"},
        {0,
         [](WsPeer& p) {
             startTask(p);
             p.drop();
         },
         false, "读取识别结果失败: "},
    };
    for (const Case& c : cases) {
        WsStandinServer server(c.script ? c.script : [](WsPeer&) {},
                               [&](int) { return testing::WsRefusal{c.refuse, "nope"}; });
        DashScopeInferenceEngine engine(configFor(server));
        auto got = collect(engine.Start(core::background(), "中文"));
        ASSERT_EQ(got.errors.size(), 1u) << c.prefix;
        EXPECT_EQ(isAuthFailed(got.errors[0]), c.auth);
        EXPECT_TRUE(got.errors[0].text().starts_with(c.prefix)) << got.errors[0].text();
        EXPECT_FALSE(engine.running());
    }
}

TEST(DashScopeInferenceEngine, StopReadsOnBrieflyThenEndsWithoutError) {
    WsStandinServer server([](WsPeer& p) {
        startTask(p);
        p.stall();
    });
    InferenceEngineTimings t;
    t.afterStopRead = 100ms;
    DashScopeInferenceEngine engine(configFor(server), t);
    auto [ctx, cancel] = core::withCancel(core::background());
    auto out = engine.Start(ctx, "中文");
    ASSERT_TRUE(testing::waitUntil([&] { return engine.running(); }));
    cancel();
    Collected got = collect(out);
    EXPECT_TRUE(got.errors.empty());
    EXPECT_FALSE(engine.running());
}

// However a session ends by its context (a restart or the console's close cancel it; the
// operator's stop asks with Stop first), the service hears finish-task for the task before the
// connection ends, answers task-finished, and the session ends there without an error, long
// before the reading after the stop would run out; no audio goes to the finished task.
TEST(DashScopeInferenceEngine, AnEndedContextFinishesTheTaskFirst) {
    for (bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "stopped" : "cancelled");
        WsStandinServer server([](WsPeer& p) {
            testing::dashscope_inference::serve(p, [](const std::string&) { return std::vector<testing::dashscope_inference::Sentence>{}; });
        });
        InferenceEngineTimings t;
        t.afterStopRead = std::chrono::minutes(10);
        DashScopeInferenceEngine engine(configFor(server), t);
        auto [ctx, cancel] = core::withCancel(core::background());
        auto out = engine.Start(ctx, "中文");
        ASSERT_TRUE(testing::waitUntil([&] { return engine.running(); }));
        EXPECT_TRUE(engine.Feed(std::string(2560, 'm')));
        if (stopFirst) engine.Stop();
        cancel();
        Collected got = collect(out);
        EXPECT_TRUE(got.errors.empty());
        EXPECT_FALSE(engine.Feed(std::string(2560, 'm')));
        ASSERT_TRUE(server.waitForScriptEnd(0));
        auto rec = server.record(0);
        ASSERT_FALSE(rec.frames.empty());
        const std::string task = json::parse(rec.frames[0].data)["header"]["task_id"];
        int finishes = 0, audioAfter = 0;
        for (const auto& f : rec.frames) {
            auto req = testing::dashscope_inference::clientRequest(f);
            if (req && req->action == "finish-task") {
                EXPECT_EQ(req->task, task);
                ++finishes;
            } else if (!f.text && finishes > 0) {
                ++audioAfter;
            }
        }
        // The first when the context ends (or the stop's), the second as the session ends.
        EXPECT_EQ(finishes, 2);
        EXPECT_EQ(audioAfter, 0);
    }
}

// Feeds n chunks of audio, 80 ms apart on the clock; how many were sent.
int speak(DashScopeInferenceEngine& engine, testing::ManualClock& clock, int n, char sample = 'a') {
    int sent = 0;
    for (int i = 0; i < n; ++i) {
        sent += engine.Feed(std::string(2560, sample)) ? 1 : 0;
        clock.advance(80ms);
    }
    return sent;
}

// The inference service as its wire description has it: task-started, then result events for the
// words it hears and nothing else (no heartbeats unless asked for, nothing while it hears no
// words). A sentence for the first words, another once the speaker talks again; no ping is taken
// at all (one would end the connection). Between the two, a minute of quiet, or two minutes of
// loud sound without a word (music, applause), keeps the task and its connection.
TEST(DashScopeInferenceEngine, APauseOrMusicWithoutAWordKeepsTheTask) {
    struct Case {
        const char* what;
        char sample;  // the bytes of every sample: 0 is quiet, 'm' (0x6D6D) is loud
        int chunks;   // of 80 ms
    };
    for (const Case& c : {Case{"a minute of quiet", '\0', 750}, Case{"two minutes of music", 'm', 1500}}) {
        SCOPED_TRACE(c.what);
        testing::ManualClock clock;
        auto talks = std::make_shared<std::atomic<int>>(1);
        WsStandinServer server([talks](WsPeer& p) {
            startTask(p);
            int audio = 0, said = 0;
            while (auto f = p.read()) {
                if (f->text) continue;
                ++audio;
                if (said == 0 && audio == 10) {
                    p.sendText(result("停顿之前，before the pause。", true, 1));
                    said = 1;
                } else if (said == 1 && talks->load() == 2) {
                    p.sendText(result("停顿之后，after the pause。", true, 2));
                    said = 2;
                }
            }
        });
        server.strictPings({.firstAfter = 0ms, .every = 0ms}, &clock);
        DashScopeInferenceEngine engine(configFor(server), {}, clock);
        auto [ctx, cancel] = core::withCancel(core::background());
        auto out = engine.Start(ctx, "中文");
        ASSERT_TRUE(testing::waitUntil([&] { return engine.running(); }));
        EXPECT_EQ(speak(engine, clock, 10), 10);
        auto first = out->next(ctx);
        ASSERT_EQ(first.kind, RecognitionOutput::Kind::Result);
        EXPECT_EQ(speak(engine, clock, c.chunks, c.sample), c.chunks);
        EXPECT_FALSE(out->closed());
        *talks = 2;
        EXPECT_EQ(speak(engine, clock, 10), 10);
        auto second = out->next(ctx);
        ASSERT_EQ(second.kind, RecognitionOutput::Kind::Result) << (second.error ? second.error->text() : "");
        EXPECT_EQ(second.result->Text, "停顿之后，after the pause。");
        cancel();
        Collected rest = collect(out);
        EXPECT_TRUE(rest.errors.empty());
        EXPECT_EQ(server.connectionCount(), 1);
        EXPECT_EQ(server.record(0).pings, 0);
        EXPECT_EQ(server.record(0).pingViolations, 0);
    }
}

// A service that has shown its heartbeats on the connection and then sends nothing more has gone:
// once two heartbeats 4 s apart have come, 12 s without a frame (three times their gap) end the
// session, with the lost heartbeats as the cause; a word before that holds it.
TEST(DashScopeInferenceEngine, HeartbeatsThatStopEndTheSession) {
    testing::ManualClock clock;
    struct Queued {
        std::mutex mu;
        std::vector<std::string> frames;
    };
    auto queued = std::make_shared<Queued>();
    WsStandinServer server([queued](WsPeer& p) {
        startTask(p);
        // With each audio frame, what the test queued.
        while (auto f = p.read()) {
            std::vector<std::string> due;
            {
                std::lock_guard lock(queued->mu);
                due.swap(queued->frames);
            }
            for (const auto& d : due) p.sendText(d);
        }
    });
    DashScopeInferenceEngine engine(configFor(server), {}, clock);
    auto out = engine.Start(core::background(), "中文");
    ASSERT_TRUE(testing::waitUntil([&] { return engine.running(); }));
    // The service sends a heartbeat (or not), then a word that the engine hands on, so that the
    // test knows the frames before it were read.
    int words = 0;
    auto send = [&](bool heartbeat) {
        {
            std::lock_guard lock(queued->mu);
            if (heartbeat) queued->frames.push_back(result("", false, 0, true));
            queued->frames.push_back(result("嗯" + std::to_string(++words), false, 1));
        }
        ASSERT_TRUE(engine.Feed(std::string(2560, 'm')));
        auto r = out->next(core::background());
        ASSERT_EQ(r.kind, RecognitionOutput::Kind::Result);
    };
    ASSERT_NO_FATAL_FAILURE(send(true));
    clock.advance(4s);
    ASSERT_NO_FATAL_FAILURE(send(true));
    clock.advance(11s);
    ASSERT_NO_FATAL_FAILURE(send(false));  // read 11 s after the heartbeat: in time
    clock.advance(11900ms);
    EXPECT_FALSE(out->closed());
    clock.advance(200ms);
    Collected rest = collect(out);
    ASSERT_EQ(rest.errors.size(), 1u);
    EXPECT_EQ(rest.errors[0].text(), "读取识别结果失败: heartbeat lost: nothing read for 12s (heartbeats up to 4s apart)");
    // What the operator reads of it on the status line.
    EXPECT_EQ(operatorText(rest.errors[0]), "读取识别结果失败: 服务端心跳中断，连接已失效");
    EXPECT_EQ(server.connectionCount(), 1);
}

// A peer that takes in no more audio (its application stopped reading, so the connection's window
// closes) is noticed by the connection's own transport: once nothing more could go out for the
// user time-out, the session ends with a time-out of the connection, not with the write deadline
// (here longer than the test).
TEST(DashScopeInferenceEngine, APeerThatTakesNoMoreAudioIsNoticedByTheTransport) {
    WsStandinServer server([](WsPeer& p) {
        startTask(p);
        p.stall();
    });
    InferenceEngineTimings t;
    t.writeTimeout = std::chrono::minutes(10);
    t.liveness.userTimeout = 300ms;
    DashScopeInferenceEngine engine(configFor(server), t);
    auto out = engine.Start(core::background(), "中文");
    ASSERT_TRUE(testing::waitUntil([&] { return engine.running(); }));
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        while (!done && engine.Feed(std::string(2560, 'm'))) {
        }
    });
    Collected got = collect(out);
    done = true;
    feeder.join();
    ASSERT_EQ(got.errors.size(), 1u);
    // The kernel tells its time-out to whichever call on the socket comes first, the write waiting
    // on the full window or the read, and the other then meets the connection's end; what matters
    // is that the connection ended there, long before the write deadline would have.
    EXPECT_THAT(got.errors[0].text(),
                ::testing::AnyOf("读取识别结果失败: websocket write: Connection timed out",
                                 "读取识别结果失败: websocket read: Connection timed out",
                                 "读取识别结果失败: websocket read: End of file"));
    EXPECT_FALSE(engine.running());
}

// What ends a connection by default: for the realtime service a ping every 10 s answered within
// 5 s; for the inference service no ping, and heartbeats that stop once it has shown them; for
// both the transport's own liveness (15 s for audio not acknowledged, probes after 10 s of nothing
// sent), and nothing at all in a pause or while music plays.
TEST(DashScopeInferenceEngine, DefaultLimits) {
    InferenceEngineTimings d;
    EXPECT_EQ(d.keepAlive.pingInterval, 0ms);
    EXPECT_EQ(d.keepAlive.heartbeatLossFactor, 3);
    EXPECT_EQ(d.keepAlive.heartbeatLossFloor, 10s);
    QwenEngineTimings q;
    EXPECT_EQ(q.keepAlive.pingInterval, 10s);
    EXPECT_EQ(q.keepAlive.pingTimeout, 5s);
    for (const net::TcpLiveness& l : {d.liveness, q.liveness}) {
        EXPECT_EQ(l.userTimeout, 15s);
        EXPECT_EQ(l.keepAliveIdle, 10s);
        EXPECT_EQ(l.keepAliveInterval, 5s);
        EXPECT_EQ(l.keepAliveProbes, 3);
    }
}

TEST(DashScopeInferenceEngine, ParametersFollowTheSettings) {
    DashScopeInferenceConfig cfg = ApplyInferenceDefaults({});
    cfg.MultiThresholdMode = false;
    cfg.MaxSentenceSilenceMS = 0;
    cfg.SpeechNoiseThreshold = -3;
    EXPECT_EQ(buildInferenceParameters(cfg, "火星语"),
              R"({"format":"pcm","sample_rate":16000,"heartbeat":true,"speech_noise_threshold":-1})");
    cfg.SemanticPunctuation = true;
    cfg.MaxSentenceSilenceMS = 9000;
    cfg.SpeechNoiseThreshold = 2.5;
    EXPECT_EQ(buildInferenceParameters(cfg, "日语"),
              R"({"format":"pcm","sample_rate":16000,"heartbeat":true,"semantic_punctuation_enabled":true,)"
              R"("speech_noise_threshold":1,"language_hints":["ja"]})");
    cfg.SemanticPunctuation = false;
    EXPECT_NE(buildInferenceParameters(cfg, "").find(R"("max_sentence_silence":6000)"), std::string::npos);
    cfg.MaxSentenceSilenceMS = 100;
    EXPECT_NE(buildInferenceParameters(cfg, "").find(R"("max_sentence_silence":200)"), std::string::npos);
}

TEST(DashScopeInferenceEngine, ContextInputBudget) {
    EXPECT_EQ(buildContextInput({}, {}), "{}");
    auto runes = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "字";
        return s;
    };
    // 150, 200, 100 runes (oldest first): the 100 and 200 go along.
    auto j = json::parse(buildContextInput({}, {runes(150), runes(200), runes(100)}));
    ASSERT_EQ(j["context"].size(), 2u);
    EXPECT_EQ(j["context"][0]["content"][0]["text"], runes(200));
    EXPECT_EQ(j["context"][1]["content"][0]["text"], runes(100));
    // With hot words at most 4 sentences; the hot-word line is cut to 400 runes.
    j = json::parse(buildContextInput({runes(500)}, {"a", "b", "c", "d", "e"}));
    ASSERT_EQ(j["context"].size(), 5u);
    EXPECT_EQ(j["context"][0]["content"][0]["text"], "热词/专有名词参考：" + runes(400));
    EXPECT_EQ(j["context"][1]["content"][0]["text"], "b");
    // A newest sentence over the budget leaves no sentence at all.
    EXPECT_EQ(buildContextInput({}, {"a", runes(401)}), "{}");
}

TEST(DashScopeInferenceEngine, RecentSentencesAndCredentials) {
    DashScopeInferenceEngine engine({});
    engine.NoteRecognizedSentence("一", 0);
    engine.NoteRecognizedSentence("一", 0);
    for (const char* s : {"二", "三", "四", "五", "六"}) engine.NoteRecognizedSentence(s, 9);
    EXPECT_EQ(engine.config().ContextTexts, (std::vector<std::string>{"二", "三", "四", "五", "六"}));
    engine.NoteRecognizedSentence("七", 2);
    EXPECT_EQ(engine.config().ContextTexts, (std::vector<std::string>{"六", "七"}));

    EXPECT_EQ(engine.config().WorkspaceID, dashscope::builtInWorkspaceID("singapore"));
    EXPECT_FALSE(engine.UpdateCredentials("", "k", "", "beijing", "a.b"));
    EXPECT_EQ(engine.config().WorkspaceID, dashscope::builtInWorkspaceID("singapore"));
    EXPECT_EQ(engine.config().APIKey, "k");
    EXPECT_EQ(engine.config().Region, "beijing");
    engine.SetModel("  ");
    EXPECT_EQ(engine.Model(), "qwen-audio-3.0-asr-flash-streaming");
    engine.SetModel(" fun-asr-realtime ");
    EXPECT_EQ(engine.Model(), "fun-asr-realtime");
}

}  // namespace
}  // namespace orvanta::asr
