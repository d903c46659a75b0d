// The console obeys and tells the truth, on the real program with a talk going on: the operator's
// close ends it while it recognises, and what an action writes on the status line stands there
// while recognition and translation go on beside it. A microphone of the test's own plays a tone;
// the recogniser stand-in answers every audio frame after a sentence was asked for with that
// sentence, the chat stand-in translates it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/pulse_fixture.hpp"
#include "support/chat_stub_server.hpp"
#include "support/console_settings.hpp"
#include "support/qwen_realtime_service.hpp"
#include "support/talk_standins.hpp"
#include "support/ws_standin_server.hpp"
// Xlib last (through the fixture): its macros collide with names above.
#include "console_scenario.hpp"
#include "support/private_screen.hpp"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;


// The recogniser's side of the talk: what the speaker is about to say, each sent with the next
// audio frame, a line as its final result, a part of one as an interim (the settled text and the
// unsure rest); and whether the next handshakes are refused with a status.
struct Talk {
    std::mutex mu;
    std::deque<std::string> events;
    std::atomic<int> refuseWith{0};
    std::atomic<bool> dropNext{false};
    void say(const std::string& line) { push(qwen_realtime::transcriptionCompleted(line)); }
    void interim(const std::string& settled, const std::string& unsure) {
        push(qwen_realtime::transcriptionText(settled, unsure));
    }
    std::optional<std::string> take() {
        std::lock_guard lock(mu);
        if (events.empty()) return std::nullopt;
        auto s = std::move(events.front());
        events.pop_front();
        return s;
    }

private:
    void push(std::string event) {
        std::lock_guard lock(mu);
        events.push_back(std::move(event));
    }
};

// The translator's side: while failWith holds a status, every request is answered with it.
struct Flight {
    std::atomic<int> failWith{0};
};

// Sentences in several scripts with spaces and punctuation, and their English.
struct Line {
    const char* spoken;
    const char* english;
};
constexpr Line kLines[] = {
    {"大家好，欢迎来到 2026 发布会！", "Hello, welcome to the 2026 launch!"},
    {"下面请看：新产品「Orbit」。", "Next: the new product \"Orbit\"."},
    {"谢谢各位，ありがとう。", "Thank you all, arigato."},
};

// A part of the line that the translation request carries whatever the pipeline trims around it.
std::string keyOf(const Line& l) { return std::string(l.spoken).substr(3, 12); }

class ConsoleTruth : public ConsoleScenario {
protected:
    void SetUp() override {
        ConsoleScenario::SetUp();
        m_daemon = std::make_unique<audio::testing::PrivateDaemon>((home() / "pulse").string());
        ASSERT_TRUE(m_daemon->start()) << m_daemon->log();
        m_mic = std::make_unique<audio::testing::ToneSource>("orvanta_truth_mic", 48000, 1, "Truth_Microphone");
        ASSERT_TRUE(m_mic->ok()) << m_mic->sinkModule.error() << " " << m_mic->sourceModule.error();
        m_tone = audio::testing::writeTone(home().string(), 440, 0.6, 600);

        talk = std::make_shared<Talk>();
        auto t = talk;
        qwen = std::make_unique<WsStandinServer>(
            [t](WsPeer& p) {
                p.sendText(qwen_realtime::sessionCreated());
                while (auto f = p.read()) {
                    if (!qwen_realtime::appendedAudio(*f)) continue;
                    while (auto e = t->take()) p.sendText(*e);
                    if (t->dropNext.exchange(false)) {
                        p.drop();
                        return;
                    }
                }
            },
            [t](int) {
                WsRefusal r;
                r.status = t->refuseWith.load();
                if (r.status) r.body = R"({"code":"InvalidApiKey","message":"Invalid API-key provided."})";
                return r;
            });
        chat = std::make_unique<ChatStubServer>("sk-truth-chat");
        flight = std::make_shared<Flight>();
        chat->answerWith([f = flight](const json& body) {
            if (int status = f->failWith.load())
                return ChatReply::plain(status, R"({"error":{"message":"The server is overloaded"}})");
            const json* m = body.is_object() && body.contains("messages") ? &body["messages"] : nullptr;
            std::string user = m && m->is_array() && m->size() > 1 ? (*m)[1].value("content", std::string()) : "";
            // The newest line the text carries (earlier ones may come with it).
            const Line* newest = nullptr;
            std::size_t at = 0;
            for (const Line& l : kLines) {
                std::size_t p = user.rfind(keyOf(l));
                if (p != std::string::npos && (!newest || p > at)) newest = &l, at = p;
            }
            return ChatReply::sse({chatDelta(newest ? newest->english : "(untranslated)"), "data: [DONE]\n\n"});
        });
        // The keys and endpoints come with the login.
        account.setProviders(kOperator, json::array({qwenRealtimeProviderRow(qwen->url("/api-ws/v1/realtime"), "qwen-truth-key"),
                                                     chatTranslatorRow()}));
    }
    void TearDown() override {
        ConsoleScenario::TearDown();
        m_player = {};
        qwen.reset();
        chat.reset();
        m_mic.reset();
        m_daemon.reset();
        for (const char* n : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_CONFIG_PATH"}) ::unsetenv(n);
    }

    KitMatch asrButton() const { return KitMatch::Contains("Qwen").ofKind("button").inLayer("content"); }
    std::string asrButtonText() {
        auto b = driver().one(kMainTitle, KitMatch::Contains("ASR").ofKind("button").inLayer("content"));
        return b ? b->text : std::string();
    }

    // Starts the console, logs in, starts recognition with the microphone playing, and waits
    // until the first sentence was recognised and translated.
    json chatTranslatorRow() const { return chatTranslatorProviderRow(chat->endpoint(), "sk-truth-chat", "gpt-truth"); }
    void startTalking() {
        writePrefs({{"ui.proj_window_visible", true},
                    {"ui.dashscope_region", "singapore"},
                    {"ui.translator_provider", "chat_completions"}});
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(login());
        KitDriver& d = driver();
        m_player = audio::testing::playRaw(m_mic->sink, m_tone);
        const int dialled = qwen->connectionCount();
        const auto start = KitMatch::Text("启动Qwen3ASR").ofKind("button").inLayer("content");
        ASSERT_TRUE(settled(kMainTitle, start)) << d.lastError();
        ASSERT_TRUE(d.tap(kMainTitle, start)) << d.lastError();
        ASSERT_TRUE(qwen->waitForConnections(dialled + 1)) << "the recognition never dialled its stand-in";
        say(0);
    }
    // The speaker says a line; until the translator was asked for it.
    void say(int i) {
        const std::size_t before = chat->bodies().size();
        talk->say(kLines[i].spoken);
        EXPECT_TRUE(driver().waitFor([&] {
            auto bodies = chat->bodies();
            for (std::size_t b = before; b < bodies.size(); ++b)
                if (bodies[b].dump().find(keyOf(kLines[i])) != std::string::npos) return true;
            return false;
        })) << "line " << i << " was never translated";
    }

    // After an action: the status line comes to the text (by default a text that must come), then it is watched for
    // two seconds while the posted tasks of the action, recognition and translation run; what it
    // read at each look is returned when it moved away. For texts that nothing replaces.
    std::string standsFor2s(const std::string& want, std::chrono::milliseconds limit = untilTestTimeout()) {
        return standsUntil(want, std::nullopt, limit);
    }
    // The same, watched until the deadline: an action begun at t (before its tap) has its text
    // stand until t + 3 s at least while the talk goes on. Only looks answered before the deadline
    // count: the talk's texts may replace it right after.
    std::string standsUntil(const std::string& want, std::optional<std::chrono::steady_clock::time_point> deadline,
                            std::chrono::milliseconds limit = untilTestTimeout()) {
        KitDriver& d = driver();
        if (!d.waitFor([&] { return statusLine() == want; }, limit)) return "never shown; the line reads " + statusLine();
        const auto end = deadline.value_or(std::chrono::steady_clock::now() + 2s);
        std::vector<std::string> seen;
        while (std::chrono::steady_clock::now() < end) {
            if (!d.sync(kMainTitle)) return "the driver lost the console: " + d.lastError();
            std::string now = statusLine();
            if (std::chrono::steady_clock::now() >= end) break;
            if (seen.empty() || seen.back() != now) seen.push_back(now);
            if (now != want) {
                std::string all;
                for (auto& s : seen) all += "\n  " + s;
                return "replaced:" + all;
            }
        }
        return {};
    }

    // The speaker goes on, a new interim (a recognised part of a sentence) at each look, until
    // what the line should show is there; with settleBetween, each interim's sentence is finished
    // and translated before the next one begins. The recogniser's own texts (a reconnection) may
    // hold the line meanwhile. The speaker's pace is a new interim every 4 s; the speaker goes on
    // for as long as the test runs.
    bool speaksUntil(const std::function<bool()>& shown, bool settleBetween = false) {
        static const char* parts[] = {"接下来", "然后我们", "最后一个", "再看一下", "还有一点", "补充一句", "另外", "总之"};
        constexpr auto kPace = 4s;
        for (std::size_t i = 0; untilTestTimeout() > std::chrono::milliseconds(0); ++i) {
            const char* part = parts[i % std::size(parts)];
            talk->interim("", part);
            if (driver().waitFor(shown, std::min<std::chrono::milliseconds>(kPace, untilTestTimeout()))) return true;
            if (settleBetween) {
                const std::size_t asked = chat->bodies().size();
                talk->say(std::string(part) + "这一部分就讲到这里。");
                if (!driver().waitFor([&] { return chat->bodies().size() > asked; })) return false;
            }
        }
        return shown();
    }

    // Closes through the window manager once; true when the console ended (a close obeyed comes
    // however long a loaded machine takes: only the test's own time-out tells it was ignored).
    // An ignored close is closed again, so the next round starts clean.
    bool closeObeyed() {
        std::optional<::Window> w = x11MainWindow();
        if (!w) return false;
        x11().sendDeleteWindow(*w);
        int status = process().waitExit();
        if (status >= 0) {
            EXPECT_EQ(status, 0) << process().logTail();
            driver().close();
            return true;
        }
        process().printThreads();
        x11().sendDeleteWindow(*w);
        EXPECT_EQ(process().waitExit(), 0) << "the second close did not end it either";
        driver().close();
        return false;
    }

    std::shared_ptr<Talk> talk;
    std::shared_ptr<Flight> flight;
    std::unique_ptr<WsStandinServer> qwen;
    std::unique_ptr<ChatStubServer> chat;

private:
    std::unique_ptr<audio::testing::PrivateDaemon> m_daemon;
    std::unique_ptr<audio::testing::ToneSource> m_mic;
    std::string m_tone;
    audio::testing::ChildProcess m_player;
};

// Closed while it recognises and translates: each close ends the console (a count of ignored
// closes, not a time). A few rounds here; a hundred in the soak run (ORVANTA_SOAK=1).
TEST_F(ConsoleTruth, ClosedWhileRecognisingItEndsAtTheFirstClose) {
    const char* soak = std::getenv("ORVANTA_SOAK");
    const int rounds = soak && std::string(soak) == "1" ? 100 : 3;
    int ignored = 0;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_NO_FATAL_FAILURE(startTalking()) << "round " << round;
        // A sentence on its way when the close comes.
        talk->say(kLines[(round + 1) % 3].spoken);
        if (!closeObeyed()) ++ignored;
    }
    EXPECT_EQ(ignored, 0) << "closes ignored in " << rounds << " rounds";
}

// The login overlay's button, found on the screen as the operator finds it: the centre of the
// longest run of the primary colour in the middle of the window. For starts without the driver.
std::optional<std::pair<int, int>> loginButtonOnScreen(X11Driver& x, ::Window w) {
    constexpr int kR = 41, kG = 111, kB = 246, kTolerance = 24, kLeast = 150;
    auto g = x.geometry(w);
    auto px = x.capture(w, 0, 0, g.width, g.height);
    if (g.width <= 0 || px.size() != static_cast<std::size_t>(g.width) * g.height) return std::nullopt;
    auto near = [](int v, int want) { return std::abs(v - want) <= kTolerance; };
    int best = 0, bx = 0, by = 0;
    for (int y = 0; y < g.height; y += 2) {
        int run = 0;
        for (int xx = 0; xx < g.width; xx++) {
            auto p = px[static_cast<std::size_t>(y) * g.width + xx];
            const bool primary = near((p >> 16) & 0xff, kR) && near((p >> 8) & 0xff, kG) && near(p & 0xff, kB);
            run = primary ? run + 1 : 0;
            if (run > best && std::abs(xx - run / 2 - g.width / 2) < 24) best = run, bx = xx - run / 2, by = y;
        }
    }
    if (best < kLeast) return std::nullopt;
    return std::pair{g.x + bx, g.y + by};
}

// An idle, logged-in console ends at the first close sent straight to its main window: started
// with and without the test driver, as a fresh machine's start finds it (no sound server), with the
// subtitle windows up, and after recognition was started and stopped; idle from none to five and a
// half seconds after the login (past the diagnostics' first report, five seconds after the start).
// Each close ends it (one close, not a second one: the limit is far beyond what an exit takes on a
// loaded machine), and the close handler wrote the window's preferences and kept the login. Ten
// rounds here; in the soak run (ORVANTA_SOAK=1) fifty, the last one after two minutes of running.
TEST_F(ConsoleTruth, AnIdleLoggedInConsoleEndsAtEveryClose) {
    enum class Kind { WithDriver, WithoutDriver, WithoutASoundServer, WithTheWindowsUp, AfterAStop };
    constexpr Kind kCycle[] = {Kind::WithDriver, Kind::WithoutDriver, Kind::WithoutASoundServer, Kind::WithTheWindowsUp,
                               Kind::AfterAStop};
    const char* soak = std::getenv("ORVANTA_SOAK");
    const bool soaking = soak && std::string(soak) == "1";
    const int kRounds = soaking ? 50 : 10;
    const auto settings = home() / ".orvanta";
    std::vector<std::string> faults;
    std::vector<double> closeToExit;  // seconds from each close to the console's exit
    for (int round = 0; round < kRounds; ++round) {
        const Kind kind = round == 0 ? Kind::WithDriver : kCycle[round % std::size(kCycle)];
        const bool withoutDriver = kind == Kind::WithoutDriver || kind == Kind::WithoutASoundServer;
        SCOPED_TRACE("round " + std::to_string(round));
        // Without the window's keys: the close handler's save is what brings them back. The
        // subtitle windows come up after the login, so none covers the login button that the
        // starts without the driver click.
        json saved = {{"ui.dashscope_region", "singapore"}};
        if (kind == Kind::WithTheWindowsUp) saved["ui.proj_window_visible"] = true;
        writePrefs(saved);
        // A socket nobody serves: the console finds no sound server, as on a machine without one.
        useEnvironment(kind == Kind::WithoutASoundServer
                           ? std::vector<std::string>{"PULSE_SERVER=unix:" + (home() / "no-sound-server" / "native").string()}
                           : std::vector<std::string>{});
        if (withoutDriver) {
            // The operator's start: the saved login fills the overlay, the button is clicked.
            ASSERT_NO_FATAL_FAILURE(startWithoutDriver());
            const ::Window w = *x11MainWindow();
            std::optional<std::pair<int, int>> at;
            ASSERT_TRUE(process().waitWhileRunning([&] {
                auto before = loginButtonOnScreen(x11(), w);
                if (!before) return false;
                at = loginButtonOnScreen(x11(), w);
                return at && *at == *before && x11().geometry(w).width > 920;
            })) << process().logTail();
            const std::size_t logins = account.count("/api/v1/login");
            x11().click(at->first, at->second);
            ASSERT_TRUE(account.waitForCount("/api/v1/login", logins + 1)) << "the click sent no login";
            ASSERT_TRUE(process().waitWhileRunning([&] { return !loginButtonOnScreen(x11(), w).has_value(); }));
            if (kind == Kind::WithoutASoundServer) {
                ASSERT_TRUE(process().waitWhileRunning([&] { return log().find("pa_context_connect failed") != std::string::npos; }))
                    << "the console found a sound server\n" << process().logTail();
            }
        } else if (kind == Kind::AfterAStop) {
            ASSERT_NO_FATAL_FAILURE(startTalking());
            ASSERT_TRUE(tapButton("停止Qwen3ASR")) << driver().lastError();
            ASSERT_TRUE(driver().waitFor([&] { return button("启动Qwen3ASR").has_value(); })) << "never stopped";
        } else {
            ASSERT_NO_FATAL_FAILURE(start());
            ASSERT_NO_FATAL_FAILURE(login());
            if (kind == Kind::WithTheWindowsUp) {
                ASSERT_TRUE(driver().waitFor([&] { return speakerShown(); })) << "the subtitle windows did not come up";
            }
        }
        std::this_thread::sleep_for(soaking && round == kRounds - 1 ? std::chrono::milliseconds(120s)
                                                                    : std::chrono::milliseconds(800 * (round % 8)));

        const ::Window w = *x11MainWindow();
        const auto sent = std::chrono::steady_clock::now();
        x11().sendDeleteWindow(w);
        const int status = process().waitExit();
        if (status >= 0) closeToExit.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
        if (status < 0) {
            const bool received = log().find("kit: close requested window=\"" + std::string(kMainTitle)) != std::string::npos;
            faults.push_back("round " + std::to_string(round) + ": not ended by the close, the close " +
                             (received ? "received" : "never received"));
            process().printThreads();
            if (process().waitExit() < 0) x11().sendDeleteWindow(w);
            ASSERT_GE(process().waitExit(), 0) << "a second close did not end it either\n" << process().logTail();
            faults.back() += "; the console's last lines:\n" + process().logTail();
        } else {
            EXPECT_EQ(status, 0) << process().logTail();
        }
        EXPECT_TRUE(prefs().contains("main.window.width")) << "the close handler saved no window preferences";
        auto session = core::readFile(settings / "billing_session.json");
        EXPECT_TRUE(session && session->find(kOperator) != std::string::npos) << "the login was not kept";
        if (!withoutDriver) driver().close();
    }
    // What the closes took, for the record (a figure, not a check: the check is that each ended).
    if (!closeToExit.empty()) {
        std::sort(closeToExit.begin(), closeToExit.end());
        std::printf("closes ended: %zu, from the close to the exit: median %.2f s, longest %.2f s\n", closeToExit.size(),
                    closeToExit[closeToExit.size() / 2], closeToExit.back());
    }
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

// Each action's own text stands three seconds while what it set off (a cancelled translation, a
// restarted session, the stop's translation of the committed text) runs out and the talk goes on;
// then the talk's texts take the line again.
TEST_F(ConsoleTruth, WhatAnActionWritesOnTheStatusLineStandsWhileTheTalkGoesOn) {
    ASSERT_NO_FATAL_FAILURE(startTalking());
    KitDriver& d = driver();
    struct Step {
        const char* name;
        std::function<void()> act;
        std::string stands;
        bool recognitionGoesOn = true;  // false: the action ends the recognition session
    };
    const std::vector<Step> steps = {
        {"clear the input", [&] { ASSERT_TRUE(tapButton("清空输入")) << d.lastError(); },
         "状态：已清空历史录入，等待新的语音输入"},
        {"switch the recognition language",
         [&] {
             say(1);
             ASSERT_TRUE(tapButton("切换识别语言")) << d.lastError();
             ASSERT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("dialog", "切换识别语言"); }));
             ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("英语").inDialog("切换识别语言"))) << d.lastError();
             ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("确定").ofKind("button").inDialog("切换识别语言")))
                 << d.lastError();
         },
         "状态：识别语言已切换为 英语"},
        {"switch the server region while recognising",
         [&] {
             say(2);
             ASSERT_TRUE(d.tap(kMainTitle, KitMatch::ID("server_region"))) << d.lastError();
             ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Contains("北京").ofKind("option"))) << d.lastError();
         },
         "状态：已切换翻译服务器区域至 北京，请重新启动 ASR", false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const auto began = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(s.act());
        EXPECT_EQ(standsUntil(s.stands, began + 3s), "");
        // The speaker goes on: the recognition's text replaces the action's.
        if (s.recognitionGoesOn) {
            EXPECT_TRUE(speaksUntil([&] { return statusLine().starts_with("状态：Qwen3 ASR 识别更新 "); })) << statusLine();
        }
    }
    closeConsole();
}

// The pipeline's own texts during a talk: the recogniser's interim shows "识别中" after its
// activity text; a translation that fails while the speaker goes on is told; when the stop's
// translation of what was committed fails, the failure is told once the stop's own text has stood
// its time, and it stays while nothing is recognised.
TEST_F(ConsoleTruth, ThePipelinesStatesAndAStandingFailureAreShownDuringTheTalk) {
    ASSERT_NO_FATAL_FAILURE(startTalking());
    KitDriver& d = driver();
    // An interim after the last translation: the recognising state.
    ASSERT_TRUE(speaksUntil([&] { return statusLine() == "状态：识别中"; }, /*settleBetween=*/true)) << statusLine();
    say(1);

    // The translator fails while the speaker goes on: the failure is told.
    flight->failWith = 503;
    talk->say(kLines[2].spoken);
    EXPECT_TRUE(d.waitFor([&] { return statusLine().starts_with("状态：翻译失败 - "); })) << statusLine();

    // Stopped while the translator still fails.
    ASSERT_TRUE(speaksUntil([&] { return statusLine().starts_with("状态：Qwen3 ASR 识别更新 "); })) << statusLine();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(tapButton("停止Qwen3ASR")) << d.lastError();
    EXPECT_EQ(standsUntil("状态：Qwen3 ASR 已停止", stopped + 3s), "");
    ASSERT_TRUE(d.waitFor([&] { return statusLine().starts_with("状态：翻译失败 - "); })) << statusLine();
    EXPECT_EQ(standsFor2s(statusLine()), "") << "the failure must stay told while nothing is recognised";
    closeConsole();
}

// The stop of recognition translates what the speaker said last, which no final had ended; the
// stop's own text, and the reason of a stop the recogniser's refusal forced, stand over that
// translation's progress.
TEST_F(ConsoleTruth, TheStopAndARefusedKeyAreToldAndStay) {
    ASSERT_NO_FATAL_FAILURE(startTalking());
    KitDriver& d = driver();
    say(1);
    // The speaker goes on: what is recognised of the next sentence is live text when the stop comes.
    ASSERT_TRUE(speaksUntil([&] { return statusLine().starts_with("状态：Qwen3 ASR 识别更新 "); })) << statusLine();
    const std::size_t asked = chat->bodies().size();
    ASSERT_TRUE(tapButton("停止Qwen3ASR")) << d.lastError();
    EXPECT_TRUE(d.waitFor([&] { return chat->bodies().size() > asked; })) << "the stop translated nothing";
    EXPECT_EQ(standsFor2s("状态：Qwen3 ASR 已停止"), "");

    // Started again; the recogniser drops the connection and refuses the key on the redial.
    const int dialled = qwen->connectionCount();
    ASSERT_TRUE(tapButton("启动Qwen3ASR")) << d.lastError();
    ASSERT_TRUE(qwen->waitForConnections(dialled + 1));
    say(2);
    // A sentence goes out with the drop: its translation runs while the redial is refused.
    talk->refuseWith = 401;
    talk->dropNext = true;
    talk->say(kLines[0].spoken);
    ASSERT_TRUE(d.waitFor([&] { return statusLine().starts_with("状态：Qwen3 ASR 鉴权失败（区域："); })) << statusLine();
    const std::string reason = statusLine();
    EXPECT_TRUE(reason.ends_with("）——该区域的 API Key 无效或未开通所用模型，已停止重连。请在设置中改用可用区域，或更新该区域的 API Key。"))
        << reason;
    EXPECT_EQ(standsFor2s(reason), "");
    EXPECT_EQ(qwen->connectionCount(), dialled + 2) << "it redialled after the refusal";
    closeConsole();
}

// The start-up's capture text is what the console first shows, and it stays; the status line
// stays in view with the style section unfolded above it.
TEST_F(ConsoleTruth, TheStartUpCaptureTextStandsAndStaysInView) {
    writePrefs({{"ui.translator_provider", "chat_completions"}});  // the translator the login configures
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(standsFor2s("状态：音频采集等待手动开启"), "");
    ASSERT_NO_FATAL_FAILURE(login());
    EXPECT_EQ(standsFor2s("状态：音频采集等待手动开启"), "") << "the login replaced it";
    KitDriver& d = driver();
    const auto fold = KitMatch::ID("fold:显示样式");
    ASSERT_TRUE(settled(kMainTitle, fold)) << d.lastError();
    ASSERT_TRUE(d.tap(kMainTitle, fold)) << d.lastError();
    ASSERT_TRUE(drawn(kMainTitle, KitMatch::ID("text_size"))) << "the style section did not unfold";
    EXPECT_TRUE(d.waitFor([&] {
        auto line = d.one(kMainTitle, KitMatch::ID("status_line"));
        return line && line->visible;
    })) << "the status line went out of view";
    closeConsole();
}

// Without a recognition key the start says what is missing and dials nothing.
TEST_F(ConsoleTruth, WithoutARecognitionKeyTheStartSaysSoAndDialsNothing) {
    // No key anywhere: none in the file, none with the login.
    std::ofstream(home() / ".orvanta" / "asr_qwen.json") << qwenStandInSettings(qwen->url("/api-ws/v1/realtime"), "").dump();
    account.setProviders(kOperator, json::array());
    writePrefs({{"ui.dashscope_region", "singapore"}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    ASSERT_TRUE(tapButton("启动Qwen3ASR")) << d.lastError();
    EXPECT_EQ(standsFor2s("状态：Qwen3 ASR 未配置 API Key，未启动识别。请登录以获取后台的识别配置，或在识别配置文件中填写 API Key"), "");
    EXPECT_TRUE(button("启动Qwen3ASR")) << "recognition counts as running";
    EXPECT_EQ(qwen->connectionCount(), 0);
    closeConsole();
}

// Another engine chosen while the talk goes on: the running session stops, the switch's own text
// stands over what the stop set off (the translation of the committed text), and the new engine
// waits for the operator's start; started, it recognises through its own recogniser.
TEST_F(ConsoleTruth, AnEngineSwitchWhileRecognisingIsToldAndWaitsForTheStart) {
    auto funTalk = std::make_shared<InferenceTalk>(std::vector<TalkSentence>{{{kLines[2].spoken, {}}}}, 1s);
    WsStandinServer fun([funTalk](WsPeer& p) { funTalk->serve(p); });
    const std::string funURL = fun.url("/api-ws/v1/inference");
    // The account delivers the credentials of both engines; the switch gives Fun-ASR its own.
    account.setProviders(kOperator, json::array({{{"kind", "asr"},
                                                  {"provider", "qwen_asr"},
                                                  {"api_key", "qwen-truth-key"},
                                                  {"endpoint", qwen->url("/api-ws/v1/realtime")}},
                                                 {{"kind", "asr"},
                                                  {"provider", "dashscope_asr_fun"},
                                                  {"api_key", "ds-truth-key"},
                                                  {"endpoint", funURL}},
                                                 chatTranslatorRow()}));
    ASSERT_NO_FATAL_FAILURE(startTalking());
    KitDriver& d = driver();
    say(1);
    const int qwenDialled = qwen->connectionCount();
    const auto engineSelect = KitMatch::Text("Qwen3-ASR").ofKind("select").inLayer("content");
    ASSERT_TRUE(settled(kMainTitle, engineSelect)) << d.lastError();
    ASSERT_TRUE(d.tap(kMainTitle, engineSelect)) << d.lastError();
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("Fun-ASR（语义断句/上下文）").ofKind("option"))) << d.lastError();
    EXPECT_EQ(standsFor2s("状态：已切换 ASR 引擎，请重新启动 ASR"), "");
    EXPECT_TRUE(button("启动FunASR")) << "the button reads " << asrButtonText();
    EXPECT_TRUE(d.one(kMainTitle, KitMatch::Text("Fun-ASR（语义断句/上下文）：就绪").ofKind("label")));
    EXPECT_EQ(fun.connectionCount(), 0) << "the new engine started by itself";
    EXPECT_EQ(qwen->connectionCount(), qwenDialled) << "the old engine redialled";

    ASSERT_TRUE(tapButton("启动FunASR")) << d.lastError();
    ASSERT_TRUE(fun.waitForConnections(1)) << "the new engine never dialled its recogniser";
    const std::size_t asked = chat->bodies().size();
    EXPECT_TRUE(d.waitFor([&] {
        auto bodies = chat->bodies();
        for (std::size_t b = asked; b < bodies.size(); ++b)
            if (bodies[b].dump().find(keyOf(kLines[2])) != std::string::npos) return true;
        return false;
    })) << "what the new engine recognised was never translated";
    EXPECT_EQ(qwen->connectionCount(), qwenDialled);
    closeConsole();
}

// An unreadable recognition settings file (a folder in its place) builds its engine on the
// embedded defaults, and is named while the selected engine draws on it: only there does the
// console run on the defaults the text speaks of. The Qwen file also holds the hot words the
// DashScope engine uses; the DashScope file serves its own engine alone. A file that does not
// parse builds no engine: the text says the engine is off until the file is repaired, whichever
// engine is selected. A damaged font file beside it is named every time.
TEST_F(ConsoleTruth, ADamagedEngineFileIsNamedOnlyWhileTheSelectedEngineDrawsOnIt) {
    const std::string notRead = "状态：以下设置文件未能读取，已使用默认设置：";
    struct Case {
        const char* name;
        const char* file;     // in the settings folder
        const char* content;  // null: a folder in its place
        const char* saved;    // "ui.asr_engine"; empty: none saved
        const char* selected;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"the Qwen file unreadable, Qwen selected", "asr_qwen.json", nullptr, "", "Qwen3-ASR",
         notRead + "asr_qwen.json、language_fonts.json"},
        {"the Qwen file unreadable, Fun-ASR selected: its hot words are lost", "asr_qwen.json", nullptr, "fun_asr",
         "Fun-ASR（语义断句/上下文）", notRead + "asr_qwen.json、language_fonts.json"},
        {"the Qwen file cut short: no Qwen engine and no hot words, whichever is selected", "asr_qwen.json",
         "{\"enabled\": true, \"api_key\": \"sk-operator\"", "", "Qwen-Audio-3.0（语义断句/热词/上下文）",
         notRead + "language_fonts.json；asr_qwen.json 无法解析，Qwen3-ASR 已停用、其中的热词未启用，修复该文件并重启后恢复"},
        {"the DashScope file unreadable, Fun-ASR selected", "asr_dashscope.json", nullptr, "fun_asr",
         "Fun-ASR（语义断句/上下文）", notRead + "asr_dashscope.json、language_fonts.json"},
        {"the DashScope file of a wrong type: no DashScope engine", "asr_dashscope.json", "{\"enabled\": \"yes\"}",
         "qwen", "Qwen3-ASR",
         notRead + "language_fonts.json；asr_dashscope.json 无法解析，Fun-ASR 和 Qwen-Audio-3.0 已停用，修复该文件并重启后恢复"},
    };
    const auto settings = home() / ".orvanta";
    const auto fonts = configDir() / "configs" / "language_fonts.json";
    std::filesystem::create_directories(fonts.parent_path());
    std::ofstream(fonts) << R"({"version": 1, "languages": {"th": )";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto damaged = settings / c.file;
        std::filesystem::remove_all(damaged);
        if (c.content)
            std::ofstream(damaged) << c.content;
        else
            std::filesystem::create_directories(damaged);
        nlohmann::json prefs{{"ui.dashscope_region", "singapore"}};
        if (*c.saved) prefs["ui.asr_engine"] = c.saved;
        writePrefs(prefs);
        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_TRUE(drawn(kMainTitle, KitMatch::Text(c.selected).ofKind("select").inLayer("content")))
            << driver().lastError();
        EXPECT_EQ(standsFor2s(c.status), "");
        ASSERT_NO_FATAL_FAILURE(closeConsole());
        std::filesystem::remove_all(damaged);
        if (std::string(c.file) == "asr_qwen.json")
            std::ofstream(damaged) << qwenStandInSettings(qwen->url("/api-ws/v1/realtime"), "qwen-truth-key").dump();
    }
}

}  // namespace
}  // namespace orvanta::testing
