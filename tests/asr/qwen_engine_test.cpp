#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "asr/error_text.hpp"
#include "asr/qwen_realtime_engine.hpp"
#include "support/manual_clock.hpp"
#include "support/qwen_realtime_service.hpp"
#include "support/ws_standin_server.hpp"

namespace orvanta::asr {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::WsPeer;
using testing::WsStandinServer;

// The realtime service's opening: session.created, then the client's session.update.
void openSession(WsPeer& p) {
    p.sendText(testing::qwen_realtime::sessionCreated());
    (void)p.read();
}

std::string textEvent(const std::string& text, const std::string& stash) {
    return testing::qwen_realtime::transcriptionText(text, stash, "zh", "neutral");
}
std::string completedEvent(const std::string& transcript) {
    return testing::qwen_realtime::transcriptionCompleted(transcript);
}

QwenRealtimeConfig configFor(const WsStandinServer& server) {
    QwenRealtimeConfig cfg;
    cfg.Enabled = true;
    cfg.APIKey = " key-1 ";
    cfg.Model = "qwen3 asr+flash";
    cfg.BaseURL = server.url("/api-ws/v1/realtime//");
    cfg.Format = "pcm";
    cfg.SampleRate = 16000;
    cfg.Language = "auto";
    cfg.Hotwords = std::vector<std::string>{"Orvanta", "字幕"};
    cfg.VADThreshold = 0.3;
    cfg.SilenceDurationMS = 350;
    cfg.Region = "singapore";
    return cfg;
}

QwenEngineTimings fastTimings() {
    QwenEngineTimings t;
    t.handshake = 3s;
    t.sessionCreated = 3s;
    t.keepAlive.pingInterval = 50ms;
    return t;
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

std::string pcmOf(std::size_t samples, std::int16_t value) {
    std::string s(samples * 2, '\0');
    for (std::size_t i = 0; i < samples; ++i) {
        s[2 * i] = static_cast<char>(value & 0xFF);
        s[2 * i + 1] = static_cast<char>((value >> 8) & 0xFF);
    }
    return s;
}

TEST(QwenRealtimeEngine, HandshakeSessionUpdateAppendsAndResults) {
    WsStandinServer server([](WsPeer& p) {
        openSession(p);
        // Two appends, then the service answers and ends the session.
        (void)p.read();
        (void)p.read();
        p.sendText(textEvent("a", ""));  // one ASCII letter: dropped
        p.sendText(textEvent("字", ""));
        p.sendText(textEvent("你好", "世界"));
        p.sendText("not json");
        p.sendText(completedEvent("  你好世界。 "));
        p.sendText(completedEvent("   "));
        p.sendText(R"({"type":"error","error":{"code":"E1","message":"bad"}})");
        p.sendText(R"({"type":"session.finished"})");
        while (p.read()) {
        }
    });
    QwenRealtimeEngine engine(configFor(server), fastTimings());
    auto [ctx, cancel] = core::withCancel(core::background());
    auto out = engine.Start(ctx, "英语");
    ASSERT_TRUE(testing::waitUntil([&] { return engine.connected(); }));
    EXPECT_TRUE(engine.Feed(""));  // empty chunk: accepted, nothing sent
    EXPECT_TRUE(engine.Feed(pcmOf(1280, 100)));
    EXPECT_TRUE(engine.Feed(pcmOf(1280, -100)));
    Collected got = collect(out);
    cancel();

    ASSERT_EQ(got.results.size(), 3u);
    EXPECT_EQ(got.results[0].Text, "字");
    EXPECT_EQ(got.results[1].Text, "你好");
    EXPECT_EQ(got.results[1].Stash, "世界");
    EXPECT_EQ(got.results[1].Emotion, "neutral");
    EXPECT_FALSE(got.results[1].IsFinal);
    EXPECT_EQ(got.results[2].Text, "你好世界。");
    EXPECT_TRUE(got.results[2].IsFinal);
    ASSERT_EQ(got.errors.size(), 2u);
    EXPECT_TRUE(got.errors[0].text().starts_with("json unmarshal: "));
    EXPECT_EQ(got.errors[1].text(), "E1: bad");

    auto rec = server.record(0);
    EXPECT_EQ(rec.target, "/api-ws/v1/realtime?model=qwen3%20asr%2Bflash");
    EXPECT_EQ(rec.headers["authorization"], "Bearer key-1");
    EXPECT_EQ(rec.headers["openai-beta"], "realtime=v1");
    EXPECT_EQ(rec.headers.count("x-dashscope-workspace"), 0u);
    ASSERT_GE(rec.frames.size(), 3u);

    // session.update: exact keys, order and values (the event id aside).
    auto update = ordered_json::parse(rec.frames[0].data);
    EXPECT_TRUE(update["event_id"].get<std::string>().ends_with("_1"));
    update.erase("event_id");
    EXPECT_EQ(update.dump(),
              R"({"type":"session.update","session":{"modalities":["text"],"input_audio_format":"pcm","sample_rate":16000,)"
              R"("input_audio_transcription":{"language":"en","hotwords":"Orvanta,字幕"},)"
              R"("turn_detection":{"type":"server_vad","threshold":0.3,"silence_duration_ms":350}}})");
    EXPECT_EQ(rec.frames[0].data.find(' '), std::string::npos);  // compact

    // Appends: exactly audio, event_id, type; 2560 bytes of audio as 3416 base64 characters.
    for (int i = 1; i <= 2; ++i) {
        auto append = ordered_json::parse(rec.frames[i].data);
        std::vector<std::string> keys;
        for (auto it = append.begin(); it != append.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"audio", "event_id", "type"}));
        EXPECT_EQ(append["type"], "input_audio_buffer.append");
        EXPECT_EQ(append["audio"].get<std::string>().size(), 3416u);
        EXPECT_TRUE(append["event_id"].get<std::string>().ends_with("_" + std::to_string(i + 1)));
    }
}

// The model follows "?model=" as it is named; a text that is not a model name cannot add a
// parameter, end the query or break the request line.
TEST(QwenRealtimeEngine, TheModelStandsInTheQueryAsNamedAndNothingElseGetsIn) {
    struct Case {
        std::string model, query;
    };
    const Case cases[] = {
        {"qwen3-asr-flash-realtime", "?model=qwen3-asr-flash-realtime"},
        {"qwen3-asr-flash-realtime-2025-10-27", "?model=qwen3-asr-flash-realtime-2025-10-27"},
        {"model_v2.1~x", "?model=model_v2.1~x"},
        {"m&api_key=x#frag", "?model=m%26api_key%3Dx%23frag"},
        {"m x\r\nHost: y", "?model=m%20x%0D%0AHost%3A%20y"},
    };
    for (const Case& c : cases) {
        WsStandinServer server([](WsPeer& p) { openSession(p); });
        QwenRealtimeConfig cfg = configFor(server);
        cfg.Model = c.model;
        QwenRealtimeEngine engine(cfg, fastTimings());
        collect(engine.Start(core::background(), "中文"));
        EXPECT_EQ(server.record(0).target, "/api-ws/v1/realtime" + c.query) << c.model;
    }
}

TEST(QwenRealtimeEngine, SessionUpdateEdgeValues) {
    struct Case {
        std::string language;
        std::string speaker;
        bool manual;
        std::string transcription;
        std::string turn;
    };
    const Case cases[] = {
        {"auto", "自动", false, "{}", R"({"type":"server_vad","threshold":0,"silence_duration_ms":300})"},
        {"Auto", "中文", true, R"({"language":"Auto"})", "null"},
        {"", "日语", false, R"({"language":"ja"})", R"({"type":"server_vad","threshold":0,"silence_duration_ms":300})"},
    };
    for (const Case& c : cases) {
        WsStandinServer server([](WsPeer& p) {
            openSession(p);
            while (p.read()) {
            }
        });
        QwenRealtimeConfig cfg = configFor(server);
        cfg.Language = c.language;
        cfg.Hotwords.reset();
        cfg.VADThreshold.reset();
        cfg.SilenceDurationMS.reset();
        cfg.ManualTurnDetection = c.manual;
        QwenRealtimeEngine engine(cfg, fastTimings());
        auto [ctx, cancel] = core::withCancel(core::background());
        auto out = engine.Start(ctx, c.speaker);
        ASSERT_TRUE(testing::waitUntil([&] { return !server.record(0).frames.empty(); }));
        cancel();
        collect(out);
        auto update = ordered_json::parse(server.record(0).frames[0].data);
        EXPECT_EQ(update["session"]["input_audio_transcription"].dump(), c.transcription) << c.language;
        EXPECT_EQ(update["session"]["turn_detection"].dump(), c.turn) << c.language;
    }
}

TEST(QwenRealtimeEngine, RefusedHandshakeWrapsAuthFailure) {
    struct Case {
        int status;
        bool auth;
        std::string prefix;
    };
    for (const Case& c : {Case{403, true, "qwen asr 鉴权失败: HTTP 403，区域=singapore，模型=qwen3 asr+flash；"},
                          Case{500, false, "qwen ws connect failed (HTTP 500, 区域=singapore): "}}) {
        WsStandinServer server([](WsPeer&) {}, [&](int) { return testing::WsRefusal{c.status, "{\"msg\":\"denied\"}"}; });
        QwenRealtimeEngine engine(configFor(server), fastTimings());
        auto got = collect(engine.Start(core::background(), "中文"));
        ASSERT_EQ(got.errors.size(), 1u);
        EXPECT_EQ(isAuthFailed(got.errors[0]), c.auth);
        EXPECT_TRUE(got.errors[0].text().starts_with(c.prefix)) << got.errors[0].text();
        EXPECT_NE(got.errors[0].text().find("denied"), std::string::npos);
        EXPECT_FALSE(engine.running());
    }
}

TEST(QwenRealtimeEngine, NormalCloseEndsQuietlyOtherCodesReport) {
    for (int code : {1001, 1011}) {
        WsStandinServer server([code](WsPeer& p) {
            openSession(p);
            p.closeWith(code);
        });
        QwenRealtimeEngine engine(configFor(server), fastTimings());
        auto got = collect(engine.Start(core::background(), "中文"));
        if (code == 1001) {
            EXPECT_TRUE(got.errors.empty());
        } else {
            ASSERT_EQ(got.errors.size(), 1u);
            EXPECT_TRUE(got.errors[0].text().starts_with("readLoop error: ")) << got.errors[0].text();
        }
    }
}

// The realtime service as its wire description has it: after the session opens it says nothing
// but transcription events for the speech it hears (none for appended audio as such, nothing for
// the quiet of a pause, which the console's gate passes on), and it answers pings. The script: a
// sentence for the first speech, another once the speaker talks again after the pause.
struct TwoSentences {
    std::atomic<int> talks{1};  // raised by the test when the speaker talks again
    void serve(WsPeer& p) {
        openSession(p);
        int audio = 0, said = 0;
        while (auto f = p.read()) {
            if (json::parse(f->data, nullptr, false).value("type", std::string()) != "input_audio_buffer.append")
                continue;
            ++audio;
            if (said == 0 && audio == 10) {
                p.sendText(textEvent("停顿之前，", "before"));
                p.sendText(completedEvent("停顿之前，before the pause."));
                said = 1;
            } else if (said == 1 && talks.load() == 2) {
                p.sendText(completedEvent("停顿之后，after the pause."));
                said = 2;
            }
        }
    }
};

// Feeds n chunks of speech, 80 ms apart on the clock; how many were sent.
int speak(QwenRealtimeEngine& engine, testing::ManualClock& clock, int n) {
    int sent = 0;
    for (int i = 0; i < n; ++i) {
        sent += engine.Feed(pcmOf(1280, 3000)) ? 1 : 0;
        clock.advance(80ms);
    }
    return sent;
}

// Sound without a word, chunk by chunk as the console passes it on, until the clock reaches until:
// the quiet of a pause (level 5), or music and applause as loud as a voice (level 3000).
void hush(QwenRealtimeEngine& engine, testing::ManualClock& clock, std::chrono::steady_clock::time_point until,
          std::int16_t level = 5) {
    while (clock.now() + 80ms <= until) {
        EXPECT_TRUE(engine.Feed(pcmOf(1280, level)));
        clock.advance(80ms);
    }
    clock.advance(until - clock.now());
}

// A minute of quiet, or two minutes of music without a word, within a talk: the service says
// nothing, and the session stays. The strict service takes its pings only 10 s after the session
// opened and then every 10 s; each is answered, and speech after the pause is heard on the same
// connection.
TEST(QwenRealtimeEngine, APauseOrMusicWithoutAWordKeepsTheSessionOnItsPingSchedule) {
    struct Case {
        const char* what;
        std::int16_t level;
        int pings;  // one every 10 s
    };
    for (const Case& c : {Case{"a minute of quiet", 5, 6}, Case{"two minutes of music", 3000, 12}}) {
        SCOPED_TRACE(c.what);
        testing::ManualClock clock;
        auto script = std::make_shared<TwoSentences>();
        WsStandinServer server([script](WsPeer& p) { script->serve(p); });
        server.strictPings({.firstAfter = 10s, .every = 10s, .slack = 0ms}, &clock);
        QwenRealtimeEngine engine(configFor(server), {}, clock);
        auto [ctx, cancel] = core::withCancel(core::background());
        auto out = engine.Start(ctx, "中文");
        // The service times the pings from the session's first frame as it reads it: the clock
        // moves once it has (on a loaded machine its read may come after the speech began).
        ASSERT_TRUE(testing::waitUntil([&] { return engine.connected() && server.record(0).firstFrameAt.has_value(); }));
        const auto opened = clock.now();

        EXPECT_EQ(speak(engine, clock, 10), 10);
        std::vector<QwenRealtimeResult> results;
        auto nextResult = [&] {
            auto ev = out->next(ctx);
            EXPECT_EQ(ev.kind, RecognitionOutput::Kind::Result) << (ev.error ? ev.error->text() : "");
            if (ev.result) results.push_back(*ev.result);
        };
        nextResult();
        nextResult();

        // No word until the pause is over: the clock moves from ping to ping, and each ping's
        // pong comes back before the pong's time is up.
        for (int ping = 1; ping <= c.pings; ++ping) {
            hush(engine, clock, opened + ping * 10s, c.level);
            ASSERT_TRUE(testing::waitUntil([&] { return server.record(0).pings == ping; })) << "ping " << ping;
            ASSERT_TRUE(testing::waitUntil([&] { return clock.untilNextTimer() == 10s; })) << "no pong for ping " << ping;
        }
        hush(engine, clock, clock.now() + 5s, c.level);
        EXPECT_FALSE(out->closed());
        script->talks = 2;
        EXPECT_EQ(speak(engine, clock, 10), 10);
        nextResult();
        cancel();
        collect(out);

        EXPECT_EQ(server.connectionCount(), 1);
        const auto rec = server.record(0);
        EXPECT_EQ(rec.pings, c.pings);
        EXPECT_EQ(rec.pingViolations, 0);
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[1].Text, "停顿之前，before the pause.");
        EXPECT_EQ(results[2].Text, "停顿之后，after the pause.");
        EXPECT_TRUE(results[2].IsFinal);
    }
}

// A connection that froze (the socket open, nothing read or answered, no pong): the ping 10 s after
// the start goes unanswered and 5 s later the session ends with an error; what it delivered stays.
TEST(QwenRealtimeEngine, AFrozenConnectionIsNoticedWhenItsPongDoesNotCome) {
    testing::ManualClock clock;
    WsStandinServer server([](WsPeer& p) {
        openSession(p);
        (void)p.read();
        p.sendText(completedEvent("冻结之前，before it froze."));
        p.stall();
    });
    QwenRealtimeEngine engine(configFor(server), {}, clock);
    auto out = engine.Start(core::background(), "中文");
    ASSERT_TRUE(testing::waitUntil([&] { return engine.connected(); }));
    EXPECT_TRUE(engine.Feed(pcmOf(1280, 3000)));
    auto first = out->next(core::background());
    ASSERT_EQ(first.kind, RecognitionOutput::Kind::Result);
    EXPECT_EQ(first.result->Text, "冻结之前，before it froze.");

    clock.advance(10s);
    EXPECT_FALSE(out->closed());
    // The ping is written to the frozen peer's socket; its pong never comes.
    ASSERT_TRUE(testing::waitUntil([&] { return clock.untilNextTimer() == 5s; }));
    clock.advance(5s);
    Collected rest = collect(out);
    EXPECT_TRUE(rest.results.empty());
    ASSERT_EQ(rest.errors.size(), 1u);
    EXPECT_EQ(rest.errors[0].text(), "readLoop error: pong timeout: no pong within 5s");
    // What the operator reads of it on the status line.
    EXPECT_EQ(operatorText(rest.errors[0]), "读取识别结果失败: 服务器没有按时回应心跳，连接已失效");
    EXPECT_FALSE(engine.running());
}

// A ping off the schedule is what the strict stand-in ends a connection for.
TEST(QwenRealtimeEngine, TheStrictStandInEndsAConnectionPingedTooSoon) {
    WsStandinServer server([](WsPeer& p) {
        openSession(p);
        while (p.read()) {
        }
    });
    server.strictPings({.firstAfter = 10s, .every = 10s});
    QwenRealtimeEngine engine(configFor(server), fastTimings());
    auto got = collect(engine.Start(core::background(), "中文"));
    EXPECT_EQ(server.record(0).pingViolations, 1);
    ASSERT_EQ(got.errors.size(), 1u);
}

TEST(QwenRealtimeEngine, ManualTurnDetectionCommitsAfterSpeechAndSilence) {
    WsStandinServer server([](WsPeer& p) {
        openSession(p);
        while (p.read()) {
        }
    });
    testing::ManualClock clock;
    QwenRealtimeConfig cfg = configFor(server);
    cfg.ManualTurnDetection = true;
    cfg.SilenceDurationMS = 300;
    QwenRealtimeEngine engine(cfg, fastTimings(), clock);
    auto [ctx, cancel] = core::withCancel(core::background());
    EXPECT_FALSE(engine.Feed(pcmOf(1280, 0)));  // before any session
    auto out = engine.Start(ctx, "中文");
    ASSERT_TRUE(testing::waitUntil([&] { return engine.connected(); }));
    auto quiet = pcmOf(1280, 10);
    auto loud = pcmOf(1280, 8000);
    auto feedAndStep = [&](const std::string& pcm) {
        EXPECT_TRUE(engine.Feed(pcm));
        clock.advance(80ms);
    };
    for (int i = 0; i < 6; ++i) feedAndStep(quiet);  // quiet before speech: nothing
    feedAndStep(loud);
    for (int i = 0; i < 6; ++i) feedAndStep(quiet);  // the silence limit passes once
    for (int i = 0; i < 6; ++i) feedAndStep(quiet);  // no new speech: no second commit
    ASSERT_TRUE(testing::waitUntil([&] { return server.record(0).frames.size() >= 20; }));
    cancel();
    collect(out);
    int commits = 0;
    std::size_t commitAt = 0;
    auto frames = server.record(0).frames;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto j = json::parse(frames[i].data);
        if (j["type"] == "input_audio_buffer.commit") {
            ++commits;
            commitAt = i;
            EXPECT_EQ(j.size(), 2u);
        }
    }
    EXPECT_EQ(commits, 1);
    // speech at append 7 (frame 7), silence starts at the next quiet chunk, limit after 300 ms
    EXPECT_GT(commitAt, 8u);
}

TEST(QwenRealtimeEngine, SettingsOperations) {
    QwenRealtimeConfig cfg;
    cfg.Region = "singapore";
    QwenRealtimeEngine engine(cfg);
    EXPECT_TRUE(engine.SetVADThreshold(1.7, "中文"));
    EXPECT_EQ(engine.config().VADThreshold, 1.0);
    EXPECT_TRUE(engine.SetVADThreshold(-0.2, "中文"));
    EXPECT_EQ(engine.config().VADThreshold, 0.0);
    EXPECT_TRUE(engine.SetSilenceDurationMS(0, "中文"));
    EXPECT_FALSE(engine.config().SilenceDurationMS.has_value());

    EXPECT_TRUE(engine.UpdateCredentials(" wss://x/y ", "k2", "", "", ""));
    EXPECT_EQ(engine.config().BaseURL, "wss://x/y");
    EXPECT_EQ(engine.config().APIKey, "k2");
    auto refused = engine.UpdateCredentials("", "", "", "", "evil.example.com/");
    EXPECT_FALSE(refused);
    EXPECT_EQ(engine.config().WorkspaceID, "");

    engine.UpdateRegion("Beijing");
    EXPECT_EQ(engine.config().Region, "beijing");
    EXPECT_EQ(engine.config().WorkspaceID, dashscope::builtInWorkspaceID("beijing"));
    EXPECT_EQ(engine.config().BaseURL, dashscope::ASRBaseURLForWorkspace("beijing", dashscope::builtInWorkspaceID("beijing")));
}

TEST(QwenLanguage, MapsLabelsAndCodes) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"英语", "en"}, Case{" EN-GB ", "en"}, Case{"日语", "ja"}, Case{"粤语", "yue"},
                          Case{"auto", ""}, Case{"自动", ""}, Case{"", "zh"}, Case{"klingon", "zh"},
                          Case{"马来语", "ms"}}) {
        EXPECT_EQ(MapToQwenASRLanguage(c.in), c.out) << c.in;
    }
    EXPECT_EQ(MapToQwenASRLanguage("x", [](std::string_view) { return std::string("韩语"); }), "ko");
}

TEST(AbbreviateLogText, KeepsHeadAndTail) {
    std::string s;
    for (int i = 0; i < 401; ++i) s += (i < 200 ? "a" : (i == 200 ? "中" : "b"));
    std::string out = abbreviateLogText(s, 400);
    EXPECT_EQ(out, std::string(200, 'a') + " … " + std::string(200, 'b'));
    EXPECT_EQ(abbreviateLogText(" x\ny ", 0), "x\\ny");
}

}  // namespace
}  // namespace orvanta::asr
