// A talk with a minute's pause in it, on each recognition engine, as a new operator has it: the
// console started from the repository with the shipped configs/, no key in any settings file, the
// login's provider rows delivering every key and endpoint, a microphone on a private sound server.
// The recognisers stood in speak only as their services do: the realtime one takes pings 10 s
// apart and no others, the inference one takes none, and both are silent while they hear no words.
// Each engine hears a sentence, then a pause in which the hall applauds (loud sound without a
// word, longer than any rule about unanswered audio could allow) and then falls quiet, then
// another sentence, on one connection: no reconnect, both sentences in the speaker window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/pulse_fixture.hpp"
#include "support/chat_stub_server.hpp"
#include "support/dashscope_inference_service.hpp"
#include "support/qwen_realtime_service.hpp"
#include "support/talk_standins.hpp"
#include "support/ws_standin_server.hpp"
#include "talk_microphone.hpp"
// Xlib last (through the fixture): its macros collide with names above.
#include "console_scenario.hpp"
#include "support/private_screen.hpp"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kPause = 60s;
// The first part of the pause: the hall applauds, which the console streams as it streams a voice.
constexpr std::chrono::seconds kApplause{40};
// Audio frames of speech after which the recogniser says its sentence (about a second).
constexpr int kFramesPerSentence = 12;

// Whether 16-bit samples hold words: the speaker's voice (the tone, whose sign changes about 55
// times in a thousand samples), not the quiet of a pause, nor applause (noise, whose sign changes
// at every other sample) however loud.
bool words(const std::string& pcm) {
    double sum = 0;
    int crossings = 0;
    const std::size_t n = pcm.size() / 2;
    std::int16_t previous = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                                                      (static_cast<unsigned char>(pcm[2 * i + 1]) << 8)));
        sum += (v / 32768.0) * (v / 32768.0);
        if (i > 0 && (v < 0) != (previous < 0)) ++crossings;
        previous = v;
    }
    return n > 0 && std::sqrt(sum / static_cast<double>(n)) >= 0.01 && crossings < static_cast<int>(n) / 7;
}

// Seconds of applause: noise as loud as the voice, as raw 48 kHz stereo float for pacat.
std::string writeApplause(const std::string& dir, double seconds) {
    const std::string path = dir + "/applause.raw";
    std::ofstream out(path, std::ios::binary);
    std::minstd_rand noise(7);
    std::uniform_real_distribution<float> level(-0.6f, 0.6f);
    for (long long i = 0; i < static_cast<long long>(seconds * 48000); ++i) {
        const float v = level(noise);
        out.write(reinterpret_cast<const char*>(&v), 4);
        out.write(reinterpret_cast<const char*>(&v), 4);
    }
    return path;
}

// The recogniser's side of the talk: the first sentence once the speaker has talked a moment, the
// second once the speaker talks again after the pause. The console passes the applause and the
// quiet of the pause on as audio; the recogniser hears words only in the frames that carry the
// voice, and a stretch of more than a few seconds without them is the pause.
class PausedTalk {
public:
    explicit PausedTalk(std::vector<std::string> sentences) : m_sentences(std::move(sentences)) {}

    // Called for every audio frame; the sentence due now, if any.
    std::optional<std::string> heard(const std::string& pcm) {
        if (!words(pcm)) return std::nullopt;
        std::lock_guard lock(m_mu);
        const auto now = std::chrono::steady_clock::now();
        if (m_last && now - *m_last > 5s) m_framesInRun = 0;
        m_last = now;
        if (++m_framesInRun != kFramesPerSentence || m_said >= m_sentences.size()) return std::nullopt;
        return m_sentences[m_said++];
    }
    // How long no words have come.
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
        ASSERT_EQ(m_mic.start((home() / "pulse").string(), "orvanta_pause_mic", "Pause_Microphone"), "");
        m_tone = audio::testing::writeTone(home().string(), 440, 0.6, 3);
        m_applause = writeApplause(home().string(), (kApplause + 30s).count());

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
        m_mic.quiet();
        realtime.reset();
        inference.reset();
        chat.reset();
        m_mic.stop();
    }

    void speak() { m_mic.play(m_tone); }
    void applaud() { m_mic.play(m_applause); }
    void quiet() { m_mic.quiet(); }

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
    TalkMicrophone m_mic;
    std::string m_tone, m_applause;
};

TEST_F(RecognitionPause, EachEngineHearsTheSentenceAfterAMinuteOfApplauseAndQuietOnTheSameConnection) {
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
        // The pause: applause and then the quiet go out, the service says nothing.
        applaud();
        ASSERT_TRUE(d.waitFor([&] { return m_talk->quietFor() >= kApplause; }))
            << "words were heard in the applause";
        quiet();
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
