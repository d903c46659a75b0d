// A talk with a minute's pause in it, on each recognition engine, as a new operator has it: the
// console started from the repository with the shipped configs/, no key in any settings file, the
// login's provider rows delivering every key and endpoint, a microphone on a private sound server.
// The recognisers stood in speak only as their services do: the realtime one takes pings 10 s
// apart and no others, the inference one takes none, and both are silent while the speaker is.
// Each engine hears a sentence, a minute of silence and another sentence on one connection: no
// reconnect, both sentences in the speaker window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/pulse_fixture.hpp"
#include "support/chat_stub_server.hpp"
#include "support/dashscope_inference_service.hpp"
#include "support/qwen_realtime_service.hpp"
#include "support/sound_variables.hpp"
#include "support/talk_standins.hpp"
#include "support/ws_standin_server.hpp"
// Xlib last (through the fixture): its macros collide with names above.
#include "console_scenario.hpp"
#include "support/private_screen.hpp"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kPause = 60s;
// Audio frames of speech after which the recogniser says its sentence (about a second).
constexpr int kFramesPerSentence = 12;

// Whether 16-bit samples hold a voice (the tone), not the quiet of a pause.
bool speech(const std::string& pcm) {
    double sum = 0;
    const std::size_t n = pcm.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                                                      (static_cast<unsigned char>(pcm[2 * i + 1]) << 8)));
        sum += (v / 32768.0) * (v / 32768.0);
    }
    return n > 0 && std::sqrt(sum / static_cast<double>(n)) >= 0.01;
}

// The recogniser's side of the talk: the first sentence once the speaker has talked a moment, the
// second once the speaker talks again after the pause. The console passes the quiet of the pause
// on as audio; the recogniser hears speech only in the frames that carry the voice, and a stretch
// of more than a few seconds without it is the pause.
class PausedTalk {
public:
    explicit PausedTalk(std::vector<std::string> sentences) : m_sentences(std::move(sentences)) {}

    // Called for every audio frame; the sentence due now, if any.
    std::optional<std::string> heard(const std::string& pcm) {
        if (!speech(pcm)) return std::nullopt;
        std::lock_guard lock(m_mu);
        const auto now = std::chrono::steady_clock::now();
        if (m_last && now - *m_last > 5s) m_framesInRun = 0;
        m_last = now;
        if (++m_framesInRun != kFramesPerSentence || m_said >= m_sentences.size()) return std::nullopt;
        return m_sentences[m_said++];
    }
    // How long no speech has come.
    std::chrono::steady_clock::duration quietFor() const {
        std::lock_guard lock(m_mu);
        return m_last ? std::chrono::steady_clock::now() - *m_last : std::chrono::steady_clock::duration{};
    }
    std::size_t said() const {
        std::lock_guard lock(m_mu);
        return m_said;
    }
    void reset() {
        std::lock_guard lock(m_mu);
        m_said = 0;
        m_framesInRun = 0;
        m_last.reset();
    }

private:
    mutable std::mutex m_mu;
    std::vector<std::string> m_sentences;
    std::size_t m_said = 0;
    int m_framesInRun = 0;
    std::optional<std::chrono::steady_clock::time_point> m_last;
};

class RecognitionPause : public ConsoleScenario {
protected:
    void SetUp() override {
        ConsoleScenario::SetUp();
        useShippedConfigs();
        m_daemon = std::make_unique<audio::testing::PrivateDaemon>((home() / "pulse").string());
        ASSERT_TRUE(m_daemon->start()) << m_daemon->log();
        m_mic = std::make_unique<audio::testing::ToneSource>("orvanta_pause_mic", 48000, 1, "Pause_Microphone");
        ASSERT_TRUE(m_mic->ok()) << m_mic->sinkModule.error() << " " << m_mic->sourceModule.error();
        m_tone = audio::testing::writeTone(home().string(), 440, 0.6, 3);

        const auto talk = talkSentences();
        std::vector<std::string> sentences;
        for (std::size_t i = 0; i < 2; ++i) sentences.push_back(talk[i][0].source + talk[i][1].source);
        m_sentences = sentences;
        m_talk = std::make_shared<PausedTalk>(sentences);
        auto t = m_talk;
        realtime = std::make_unique<WsStandinServer>([t](WsPeer& p) {
            qwen_realtime::serve(p, [&](const std::string& pcm) -> std::vector<std::string> {
                auto s = t->heard(pcm);
                if (!s) return {};
                return {qwen_realtime::transcriptionText(firstHalf(*s), ""), qwen_realtime::transcriptionCompleted(*s)};
            });
        });
        realtime->strictPings({.firstAfter = 10s, .every = 10s});
        inference = std::make_unique<WsStandinServer>([t](WsPeer& p) {
            std::int64_t id = 0;
            dashscope_inference::serve(p, [&](const std::string& pcm) -> std::vector<dashscope_inference::Sentence> {
                auto s = t->heard(pcm);
                if (!s) return {};
                ++id;
                return {{firstHalf(*s), false, id}, {*s, true, id}};
            });
        });
        inference->strictPings({.firstAfter = 0ms, .every = 0ms});
        chat = std::make_unique<ChatStubServer>("sk-account-chat");
        chat->answerWith([talk](const json& body) { return answerFromTalk(talk, body); });

        // Every key and endpoint comes with the login; the settings folder holds no file.
        account.setProviders(kOperator, json::array({
                                             {{"kind", "asr"}, {"provider", "qwen_asr"}, {"region", "singapore"},
                                              {"endpoint", realtime->url("/api-ws/v1/realtime")},
                                              {"api_key", "sk-account-qwen"}, {"model", "qwen3-asr-flash-realtime"}},
                                             {{"kind", "asr"}, {"provider", "dashscope_asr_fun"}, {"region", "singapore"},
                                              {"endpoint", inference->url("/api-ws/v1/inference")},
                                              {"api_key", "sk-account-fun"}},
                                             {{"kind", "asr"}, {"provider", "dashscope_asr"}, {"region", "singapore"},
                                              {"endpoint", inference->url("/api-ws/v1/inference")},
                                              {"api_key", "sk-account-audio"}},
                                             {{"kind", "translate"}, {"provider", "chat_completions"},
                                              {"endpoint", chat->endpoint()}, {"api_key", "sk-account-chat"},
                                              {"model", "gpt-talk"}, {"timeout_ms", 15000}},
                                         }));
        writePrefs({{"ui.dashscope_region", "singapore"},
                    {"ui.translator_provider", "chat_completions"},
                    {"ui.target_langs", "英语"}});
    }
    void TearDown() override {
        ConsoleScenario::TearDown();
        m_player = {};
        realtime.reset();
        inference.reset();
        chat.reset();
        m_mic.reset();
        m_daemon.reset();
    }

    void speak() { m_player = audio::testing::playRaw(m_mic->sink, m_tone); }
    void quiet() { m_player = {}; }

    std::string speakerText() {
        for (const char* title : {"原文窗口（流式）", "原文窗口"})
            if (auto t = driver().text(title, KitMatch::ID("subtitle_stream"))) return *t;
        return {};
    }
    // Until the recogniser said its next sentence and the speaker window ends with it (spaces and
    // line breaks aside): the newest text, not what an earlier engine left there.
    bool speakerShowsNext(const std::string& sentence, std::size_t said) {
        return driver().waitFor([&] {
            std::string shown;
            for (char c : speakerText())
                if (c != ' ' && c != '\n') shown += c;
            return m_talk->said() >= said && shown.ends_with(sentence);
        });
    }
    std::string asrLabel() {
        auto w = driver().one(kMainTitle, KitMatch::Contains("：").ofKind("label").inLayer("content"));
        return w ? w->text : std::string();
    }

    std::unique_ptr<WsStandinServer> realtime, inference;
    std::unique_ptr<ChatStubServer> chat;
    std::shared_ptr<PausedTalk> m_talk;
    std::vector<std::string> m_sentences;

private:
    SoundVariablesRestored m_soundVariables;
    std::unique_ptr<audio::testing::PrivateDaemon> m_daemon;
    std::unique_ptr<audio::testing::ToneSource> m_mic;
    std::string m_tone;
    audio::testing::ChildProcess m_player;
};

TEST_F(RecognitionPause, EachEngineHearsTheSentenceAfterAMinutesPauseOnTheSameConnection) {
    struct Engine {
        const char* option;     // in the engine select
        const char* shortName;  // on the start/stop button
        WsStandinServer* server;
        bool pinged;
    };
    const Engine engines[] = {
        {"Qwen3-ASR", "Qwen3ASR", realtime.get(), true},
        {"Fun-ASR（语义断句/上下文）", "FunASR", inference.get(), false},
        {"Qwen-Audio-3.0（语义断句/热词/上下文）", "QwenAudio3", inference.get(), false},
    };
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    std::string selected = "Qwen3-ASR";
    for (const Engine& e : engines) {
        SCOPED_TRACE(e.option);
        m_talk->reset();
        if (selected != e.option) {
            ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text(selected).ofKind("select").inLayer("content"))) << d.lastError();
            ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text(e.option).ofKind("option"))) << d.lastError();
            selected = e.option;
        }
        const int dialled = e.server->connectionCount();
        const std::string startText = std::string("启动") + e.shortName;
        ASSERT_TRUE(settled(kMainTitle, KitMatch::Text(startText).ofKind("button").inLayer("content"))) << d.lastError();
        ASSERT_TRUE(tapButton(startText)) << d.lastError();
        ASSERT_TRUE(e.server->waitForConnections(dialled + 1)) << "never dialled\n" << statusLine();
        // The key the login delivered, in the handshake once the stand-in has read it.
        ASSERT_TRUE(waitUntil([&] { return e.server->record(dialled).headers.count("authorization") > 0; }));
        const auto key = e.server->record(dialled).headers["authorization"];
        EXPECT_TRUE(key.starts_with("Bearer sk-account-")) << key;

        speak();
        ASSERT_TRUE(speakerShowsNext(m_sentences[0], 1)) << "the first sentence never showed\n" << speakerText();
        quiet();
        // The pause: the quiet goes out, the service says nothing.
        ASSERT_TRUE(d.waitFor([&] { return m_talk->quietFor() >= kPause; }))
            << "the voice went on: " << e.server->record(dialled).frames.size() << " frames, quiet for "
            << std::chrono::duration_cast<std::chrono::milliseconds>(m_talk->quietFor()).count() << " ms";
        speak();
        ASSERT_TRUE(speakerShowsNext(m_sentences[1], 2)) << "the sentence after the pause never showed\n" << speakerText();
        quiet();

        EXPECT_EQ(e.server->connectionCount(), dialled + 1) << "it reconnected";
        const auto rec = e.server->record(dialled);
        EXPECT_EQ(rec.pingViolations, 0);
        if (e.pinged)
            EXPECT_GE(rec.pings, 6);
        else
            EXPECT_EQ(rec.pings, 0);
        EXPECT_EQ(statusLine().find("连接中断"), std::string::npos) << statusLine();
        ASSERT_TRUE(tapButton(std::string("停止") + e.shortName)) << d.lastError();
        ASSERT_TRUE(settled(kMainTitle, KitMatch::Text(startText).ofKind("button").inLayer("content"))) << d.lastError();
    }
    const std::string log = this->log();
    EXPECT_EQ(log.find("_reconnect"), std::string::npos);
    EXPECT_EQ(log.find("连接中断"), std::string::npos);
    closeConsole();
}

}  // namespace
}  // namespace orvanta::testing
