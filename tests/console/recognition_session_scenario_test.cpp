// A recognition session through a talk, as a new operator has it: the console started from the
// repository with the shipped configs/, the keys and endpoints delivered by the login, a microphone
// on a private sound server, the recognisers and the translator stood in as their services speak.
// What the status line says while the speaker talks, read as the operator reads it; and how every
// way of ending an inference session takes leave of the service.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse_fixture.hpp"
#include "support/chat_stub_server.hpp"
#include "support/console_settings.hpp"
#include "support/dashscope_inference_service.hpp"
#include "support/qwen_realtime_service.hpp"
#include "support/talk_standins.hpp"
#include "support/ws_standin_server.hpp"
#include "talk_microphone.hpp"
// Xlib last (through the fixture): its macros collide with names above.
#include "console_scenario.hpp"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// How often the test reads the status line, as an operator's glance would.
constexpr auto kGlance = 100ms;
// How long a text of the talk has to stand for the operator to read it.
constexpr auto kReadable = 1s;

class RecognitionSession : public ConsoleScenario {
protected:
    void SetUp() override {
        ConsoleScenario::SetUp();
        useShippedConfigs();
        ASSERT_EQ(m_mic.start((home() / "pulse").string(), "orvanta_session_mic", "Session_Microphone"), "");
        m_tone = audio::testing::writeTone(home().string(), 440, 0.6, 600);

        realtime = std::make_unique<WsStandinServer>([this](WsPeer& p) {
            if (auto talk = current<RealtimeTalk>(m_realtimeTalk)) talk->serve(p);
        });
        realtime->strictPings({.firstAfter = 10s, .every = 10s});
        inference = std::make_unique<WsStandinServer>([this](WsPeer& p) {
            if (auto talk = current<InferenceTalk>(m_inferenceTalk)) return talk->serve(p);
            // No talk of its own: a sentence every dozen frames of audio, for as long as it lasts.
            std::int64_t frames = 0, id = 0;
            dashscope_inference::serve(p, [&](const std::string&) -> std::vector<dashscope_inference::Sentence> {
                if (++frames % 12 != 0) return {};
                ++id;
                return {{"第" + std::to_string(id) + "句话说完了。", true, id}};
            });
        });
        inference->strictPings({.firstAfter = 0ms, .every = 0ms});
        m_talk = numberedTalk(40);
        chat = std::make_unique<ChatStubServer>("sk-session-chat");
        chat->answerWith([talk = m_talk](const json& body) { return answerFromTalk(talk, body); });
        account.setProviders(kOperator,
                             json::array({qwenRealtimeProviderRow(realtime->url("/api-ws/v1/realtime"), "sk-session-qwen"),
                                          funASRProviderRow(inference->url(dashscope_inference::kPath), "sk-session-fun"),
                                          chatTranslatorProviderRow(chat->endpoint(), "sk-session-chat", "gpt-session")}));
    }
    void TearDown() override {
        ConsoleScenario::TearDown();
        m_mic.stop();
    }

    void startOn(const std::string& engine) {
        writePrefs({{"ui.dashscope_region", "singapore"},
                    {"ui.asr_engine", engine},
                    {"ui.translator_provider", "chat_completions"},
                    {"ui.target_langs", "英语"}});
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(login());
    }
    void speak() { m_mic.play(m_tone); }
    void quiet() { m_mic.quiet(); }

    template <class Talk>
    std::shared_ptr<Talk> current(const std::shared_ptr<Talk>& slot) {
        std::lock_guard lock(m_mu);
        return slot;
    }
    template <class Talk>
    void use(std::shared_ptr<Talk>& slot, std::shared_ptr<Talk> talk) {
        std::lock_guard lock(m_mu);
        slot = std::move(talk);
    }

    // The talk each recogniser's next connection plays (the servers go before them).
    std::mutex m_mu;
    std::shared_ptr<RealtimeTalk> m_realtimeTalk;
    std::shared_ptr<InferenceTalk> m_inferenceTalk;
    std::vector<TalkSentence> m_talk;
    std::unique_ptr<WsStandinServer> realtime, inference;
    std::unique_ptr<ChatStubServer> chat;

private:
    TalkMicrophone m_mic;
    std::string m_tone;
};

// A read of the line: asked at `at`, answered at `answered`; the console read it in between.
struct Glance {
    std::chrono::steady_clock::time_point at;
    std::string text;
    std::chrono::steady_clock::time_point answered;
};

// The texts of a talk's progress: what the recognition and the translation are doing or did.
bool talkText(const std::string& s) {
    for (const char* prefix : {"状态：识别中", "状态：翻译中...", "状态：Qwen3 ASR 识别更新 ", "状态：已翻译 "})
        if (s.starts_with(prefix)) return true;
    return false;
}

std::string glancesText(const std::vector<Glance>& glances) {
    std::string out;
    const auto t0 = glances.empty() ? std::chrono::steady_clock::time_point{} : glances.front().at;
    std::string last;
    for (const auto& g : glances) {
        if (!out.empty() && g.text == last) continue;
        last = g.text;
        out += "\n  " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(g.at - t0).count()) +
               " ms  " + g.text;
    }
    return out;
}

// While the speaker talks, results arrive all the time on either engine: the status line says
// what the console is doing (recognising, translating, what it translated), never that it waits
// for input, and each of its texts stands long enough to be read. "等待输入" comes once the
// speaker has stopped.
TEST_F(RecognitionSession, WhileTheSpeakerTalksTheStatusLineSaysWhatIsTrueLongEnoughToRead) {
    struct Engine {
        const char* pref;
        const char* shortName;  // on the start/stop button
    };
    for (const Engine& e : {Engine{"qwen", "Qwen3ASR"}, Engine{"fun_asr", "FunASR"}}) {
        SCOPED_TRACE(e.pref);
        std::function<bool()> spoken;
        if (std::string(e.pref) == "qwen") {
            auto talk = std::make_shared<RealtimeTalk>(m_talk, 700ms, Settling::Clauses);
            use(m_realtimeTalk, talk);
            spoken = [talk] { return talk->spoken(); };
        } else {
            auto talk = std::make_shared<InferenceTalk>(m_talk, 700ms);
            use(m_inferenceTalk, talk);
            spoken = [talk] { return talk->spoken(); };
        }
        ASSERT_NO_FATAL_FAILURE(startOn(e.pref));
        KitDriver& d = driver();
        const std::string startText = std::string("启动") + e.shortName;
        ASSERT_TRUE(settled(kMainTitle, KitMatch::Text(startText).ofKind("button").inLayer("content"))) << d.lastError();
        speak();
        ASSERT_TRUE(tapButton(startText)) << d.lastError();
        ASSERT_TRUE(d.waitFor([&] { return talkText(statusLine()); })) << "the talk never reached the line\n"
                                                                              << statusLine();

        // The talk, glanced at every tenth of a second until the recogniser has said all of it.
        std::vector<Glance> glances;
        auto next = std::chrono::steady_clock::now();
        while (!spoken()) {
            ASSERT_TRUE(process().running()) << process().logTail();
            const auto asked = std::chrono::steady_clock::now();
            std::string text = statusLine();
            glances.push_back({asked, std::move(text), std::chrono::steady_clock::now()});
            next += kGlance;
            std::this_thread::sleep_until(next);  // the glances' pace, not a wait for anything
        }
        ASSERT_GE(glances.size(), 100u);
        const std::string seen = glancesText(glances);
        EXPECT_EQ(std::count_if(glances.begin(), glances.end(),
                                [](const Glance& g) { return g.text == "状态：等待输入"; }),
                  0)
            << "glances that said so while the speaker talks:" << seen;
        EXPECT_TRUE(std::all_of(glances.begin(), glances.end(), [](const Glance& g) { return talkText(g.text); }))
            << "a text not of the talk:" << seen;
        EXPECT_TRUE(std::any_of(glances.begin(), glances.end(),
                                [](const Glance& g) { return g.text.starts_with("状态：已翻译 "); }))
            << seen;
        // Each text between the first and the last one: the glances around it bound how long it
        // stood (an upper bound, whatever the machine's load did to the glances): it came after
        // the glance before it was asked and went before the glance after it was answered.
        std::vector<std::size_t> runStarts;
        for (std::size_t i = 0; i < glances.size(); ++i)
            if (i == 0 || glances[i].text != glances[i - 1].text) runStarts.push_back(i);
        ASSERT_GE(runStarts.size(), 5u) << "the line did not follow the talk:" << seen;
        for (std::size_t r = 1; r + 1 < runStarts.size(); ++r) {
            const auto before = glances[runStarts[r] - 1].at, after = glances[runStarts[r + 1]].answered;
            EXPECT_GE(after - before, kReadable) << "\"" << glances[runStarts[r]].text << "\" stood "
                                                 << std::chrono::duration_cast<std::chrono::milliseconds>(after - before).count()
                                                 << " ms at most:" << seen;
        }

        // The speaker stops: the console waits for input.
        quiet();
        EXPECT_TRUE(d.waitFor([&] { return statusLine() == "状态：等待输入"; })) << statusLine();
        ASSERT_NO_FATAL_FAILURE(closeConsole());
    }
    EXPECT_TRUE(chat->problems().empty());
}

// Every way a running inference session ends (the stop, the restarts by a cleared input, a saved
// recognition setting or another speaker language, the console's close) first tells the service
// that the task is finished, as the last thing on the connection, before the connection goes.
TEST_F(RecognitionSession, EveryEndOfAnInferenceSessionFinishesItsTaskFirst) {
    ASSERT_NO_FATAL_FAILURE(startOn("fun_asr"));
    KitDriver& d = driver();
    speak();
    const std::string startText = "启动FunASR", stopText = "停止FunASR";
    const std::string settingsTitle = "ASR识别配置 (Qwen-Audio-3.0 / Fun-ASR)";
    struct Way {
        const char* name;
        std::function<void()> end;
        bool restarts;  // the session goes on on a new connection
    };
    const std::vector<Way> ways = {
        {"the stop", [&] { ASSERT_TRUE(tapButton(stopText)) << d.lastError(); }, false},
        {"a cleared input", [&] { ASSERT_TRUE(tapButton("清空输入")) << d.lastError(); }, true},
        {"a saved recognition setting",
         [&] {
             ASSERT_TRUE(tapButton("ASR识别配置")) << d.lastError();
             ASSERT_TRUE(waitShown(settingsTitle, true));
             const auto silence = KitMatch::Placeholder("例如：300（单位：毫秒，范围 200-6000）");
             ASSERT_TRUE(settled(settingsTitle, silence));
             ASSERT_TRUE(d.type(settingsTitle, silence, "800")) << d.lastError();
             ASSERT_TRUE(d.tap(settingsTitle, KitMatch::Text("保存配置").ofKind("button"))) << d.lastError();
         },
         true},
        {"another speaker language",
         [&] {
             ASSERT_TRUE(tapButton("切换识别语言")) << d.lastError();
             ASSERT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("dialog", "切换识别语言"); }));
             ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Text("英语").inDialog("切换识别语言"))) << d.lastError();
             ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Text("确定").ofKind("button").inDialog("切换识别语言")))
                 << d.lastError();
         },
         true},
        {"the console's close", [&] { ASSERT_NO_FATAL_FAILURE(closeConsole()); }, false},
    };
    bool running = false;
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        // The session's connection: the one running, or the next one.
        const int session = inference->connectionCount() - (running ? 1 : 0);
        if (!running) {
            ASSERT_TRUE(settled(kMainTitle, KitMatch::Text(startText).ofKind("button").inLayer("content")))
                << d.lastError();
            ASSERT_TRUE(tapButton(startText)) << d.lastError();
        }
        ASSERT_TRUE(inference->waitForConnections(session + 1, 20s)) << "never dialled\n" << statusLine();
        // The task runs and hears the speaker before the session ends.
        ASSERT_TRUE(waitUntil([&] {
            const auto rec = inference->record(session);
            return std::count_if(rec.frames.begin(), rec.frames.end(), [](const WsFrame& f) { return !f.text; }) >= 12;
        }, 30s)) << "the task never heard the speaker\n" << statusLine();

        ASSERT_NO_FATAL_FAILURE(w.end());
        ASSERT_TRUE(inference->waitForScriptEnd(session, 30s)) << "the connection stayed";
        const auto rec = inference->record(session);
        std::string task;
        int finishes = 0, audioAfter = 0;
        for (const auto& f : rec.frames) {
            auto request = dashscope_inference::clientRequest(f);
            if (request && request->action == "run-task") task = request->task;
            if (request && request->action == "finish-task") {
                EXPECT_EQ(request->task, task);
                ++finishes;
            } else if (!f.text && finishes > 0) {
                ++audioAfter;
            }
        }
        ASSERT_FALSE(task.empty());
        EXPECT_GE(finishes, 1) << "the task was never finished";
        EXPECT_EQ(audioAfter, 0) << "audio went to the finished task";
        const auto last = dashscope_inference::clientRequest(rec.frames.back());
        EXPECT_TRUE(last && last->action == "finish-task") << "the connection's last frame was not the finish";
        EXPECT_EQ(rec.pingViolations, 0);
        if (w.restarts) {
            ASSERT_TRUE(inference->waitForConnections(session + 2, 20s)) << "the session did not go on\n" << statusLine();
        } else if (std::string(w.name) == "the stop") {
            ASSERT_TRUE(settled(kMainTitle, KitMatch::Text(startText).ofKind("button").inLayer("content")))
                << d.lastError();
        }
        running = w.restarts;
    }
}

}  // namespace
}  // namespace orvanta::testing
