// An operator's first session with the real console binary, every server a stand-in on
// 127.0.0.1, its buttons found and tapped through the toolkit's test driver: log in through the
// overlay, start the Qwen recognition with a tone playing into a
// capture source, let the stand-in answer a final sentence, see its translation reach the speaker
// window and the English window, and close the console through the window manager, with the
// account server seeing the usage start and the "app_closed" end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "audio/pulse_fixture.hpp"
#include "console/console_process.hpp"
#include "support/account_server.hpp"
#include "support/chat_stub_server.hpp"
#include "support/console_settings.hpp"
#include "support/kit_driver.hpp"
#include "support/qwen_realtime_service.hpp"
#include "support/ws_standin_server.hpp"
// Xlib last: its macros collide with names above.
#include "kit/x11_driver.hpp"

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const char* kMainTitle = "Quellin - 主控制台";
const char* kSpeakerTitleStreaming = "原文窗口（流式）";
const char* kSpeakerTitle = "原文窗口";
const char* kEnglishTitle = "投屏翻译 - 英语";
const char* kSentence = "大家好，欢迎来到发布会。";
const char* kTranslation = "Hello everyone, welcome to the launch.";
const char* kUser = "operator1";
const char* kPassword = "pw-operator-1";
const char* kChatKey = "sk-e2e-chat";
const char* kQwenKey = "qwen-e2e-key";
constexpr auto kWait = 30s;

// Pixels brighter than the subtitle background in what the compositor put on the screen for w.
int brightPixels(X11Driver& x, ::Window w) {
    auto g = x.geometry(w);
    Display* dpy = x.display();
    int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    int x0 = std::max(0, g.x), y0 = std::max(0, g.y);
    int x1 = std::min(sw, g.x + g.width), y1 = std::min(sh, g.y + g.height);
    if (x1 <= x0 || y1 <= y0) return -1;
    auto px = x.capture(DefaultRootWindow(dpy), x0, y0, x1 - x0, y1 - y0);
    int bright = 0;
    for (auto p : px)
        if (((p >> 16) & 0xff) > 128 && ((p >> 8) & 0xff) > 128) ++bright;
    return bright;
}

// The root window as a PPM picture, for a look at a failure.
void saveScreen(X11Driver& x, const fs::path& file) {
    Display* dpy = x.display();
    int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    auto px = x.capture(DefaultRootWindow(dpy), 0, 0, sw, sh);
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << sw << " " << sh << "\n255\n";
    for (auto p : px) {
        char rgb[3] = {static_cast<char>((p >> 16) & 0xff), static_cast<char>((p >> 8) & 0xff),
                       static_cast<char>(p & 0xff)};
        out.write(rgb, 3);
    }
}

void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// What the Qwen stand-in's script saw and when to answer.
struct QwenScene {
    std::atomic<int> appends{0};
    std::atomic<bool> answered{false};
};

class ConsoleE2e : public ::testing::Test {
protected:
    void SetUp() override {
        // ORVANTA_E2E_HOME_BASE keeps the home (log, screen) out of the runner's work folder.
        const char* base = std::getenv("ORVANTA_E2E_HOME_BASE");
        if (!base || !*base) base = std::getenv("ORVANTA_TEST_WORK");
        m_home = fs::path(base && *base ? base : fs::temp_directory_path().string()) /
                 ("console-e2e-" + std::to_string(::getpid()));
        fs::remove_all(m_home);
        fs::create_directories(m_home / ".orvanta");
        fs::create_directories(m_home / ".config" / "com.orvanta");
    }
    void TearDown() override {
        if (HasFailure() || std::getenv("ORVANTA_E2E_KEEP")) {
            std::printf("console-e2e: home kept at %s\n", m_home.c_str());
            return;
        }
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    fs::path m_home;
};

TEST_F(ConsoleE2e, FirstSessionFromLoginThroughTranslationToClose) {
    const char* pulse = std::getenv("PULSE_SERVER");
    if (!pulse || !*pulse) GTEST_SKIP() << "PULSE_SERVER is not set: run under scripts/run-tests (a PulseAudio daemon)";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: run under scripts/run-tests (Xvfb)";
    X11Driver x;
    ASSERT_TRUE(x.ok());

    // ---- sound: a sound server of this test's own, so the console lists exactly one microphone
    // (parallel audio tests add and remove sources on the shared one). ----
    audio::testing::PrivateDaemon daemon((m_home / "pulse").string());
    ASSERT_TRUE(daemon.start()) << daemon.log();
    audio::testing::ToneSource source("orvanta_e2e_mic", 48000, 1, "E2E_Microphone");
    ASSERT_TRUE(source.ok()) << source.sinkModule.error() << " " << source.sourceModule.error();
    std::string tone = audio::testing::writeTone(m_home.string(), 440, 0.6, 45);

    // ---- stand-ins ----
    AccountServer account;
    account.addAccount(kUser, kPassword, 500, "flagship", -1);

    ChatStubServer chat(kChatKey);
    chat.script({ChatReply::sse({chatDelta(kTranslation), "data: [DONE]\n\n"})});

    auto scene = std::make_shared<QwenScene>();
    WsStandinServer qwen([scene](WsPeer& p) {
        qwen_realtime::serve(p, [&](const std::string&) -> std::vector<std::string> {
            // About a second of audio, then the service hears a whole sentence (only the final event:
            // interim text would be translated piece by piece in the follow-read mode).
            if (++scene->appends == 12 && !scene->answered.exchange(true))
                return {qwen_realtime::transcriptionCompleted(kSentence)};
            return {};
        });
    });

    // ---- the operator's settings ----
    // The keys and endpoints come with the login.
    account.setProviders(kUser, json::array({qwenRealtimeProviderRow(qwen.url("/api-ws/v1/realtime"), kQwenKey),
                                             chatTranslatorProviderRow(chat.endpoint(), kChatKey, "gpt-e2e")}));
    // The login card opens filled in from the saved login (the older plain form, which the
    // console protects on first read).
    writeFile(m_home / ".orvanta" / "billing_session.json", json{{"username", kUser}, {"password", kPassword}}.dump());
    // The Qwen stand-in's URL names no region: the console's region must be the one it detects
    // (singapore), or it would rewrite the URL to the real service.
    writeFile(m_home / ".config" / "com.orvanta" / "preferences.json",
              json{{"ui.proj_window_visible", true},
                   {"ui.dashscope_region", "singapore"},
                   {"ui.translator_provider", "chat_completions"}}
                  .dump());

    // ---- start ----
    const fs::path socket = m_home / "driver.sock";
    KitDriver driver(socket);
    ConsoleProcess proc(m_home, {.output = m_home / "console.log",
                                 .billingURL = account.baseURL(),
                                 .extraEnv = {KitDriver::envVar(socket)}});
    ASSERT_TRUE(proc.started());
    auto diagnostics = [&](const std::string& what) {
        saveScreen(x, m_home / "screen.ppm");
        return what + "\n---- console output (tail) ----\n" + proc.logTail() + "---- screen: " +
               (m_home / "screen.ppm").string() + "\n";
    };
    ASSERT_TRUE(driver.connect([&] { return proc.running(); })) << diagnostics(driver.lastError());

    std::optional<::Window> mainWindow;
    ASSERT_TRUE(waitFor([&] { return (mainWindow = x.findWindow(kMainTitle, proc.pid())).has_value(); }, kWait))
        << diagnostics("the console window never appeared");

    // ---- 1. log in through the overlay ----
    // The card opens filled in from the saved login a moment after the overlay is built: the tap
    // comes once the fields show it.
    const auto overlay = [](KitMatch m) { return m.inLayer("overlay"); };
    EXPECT_TRUE(driver.waitForText(kMainTitle, overlay(KitMatch::Placeholder("请输入用户名")), kUser, kWait))
        << diagnostics(driver.lastError());
    EXPECT_TRUE(driver.waitFor([&] {
        auto t = driver.text(kMainTitle, overlay(KitMatch::Placeholder("请输入密码")));
        return t && !t->empty();
    }, kWait)) << diagnostics("the saved password did not fill the login card");
    const auto loginButton = overlay(KitMatch::Text("登录").ofKind("button"));
    ASSERT_TRUE(driver.waitSettled(kMainTitle, loginButton, kWait)) << diagnostics("no login button drawn: " + driver.lastError());
    ASSERT_TRUE(driver.tap(kMainTitle, loginButton)) << diagnostics(driver.lastError());
    ASSERT_TRUE(account.waitForCount("/api/v1/login", 1, kWait)) << diagnostics("the login button sent no login");
    auto loginReq = account.requests();
    auto it = std::find_if(loginReq.begin(), loginReq.end(), [](const auto& r) { return r.path == "/api/v1/login"; });
    ASSERT_NE(it, loginReq.end());
    EXPECT_EQ(it->status, 200) << it->body;
    EXPECT_TRUE(driver.waitFor([&] {
        auto w = driver.window(kMainTitle);
        return w && !w->hasLayer("overlay");
    }, kWait)) << diagnostics("the login overlay stayed after the login");

    // The audience windows come back after the login.
    std::optional<::Window> speaker;
    EXPECT_TRUE(waitFor([&] {
        speaker = x.findWindow(kSpeakerTitle, proc.pid());
        if (!speaker) speaker = x.findWindow(kSpeakerTitleStreaming, proc.pid());
        return speaker.has_value();
    }, kWait)) << diagnostics("the speaker window was not mapped after the login");
    std::optional<::Window> english;
    EXPECT_TRUE(waitFor([&] { return (english = x.findWindow(kEnglishTitle, proc.pid())).has_value(); }, kWait))
        << diagnostics("the English window was not mapped after the login");
    // Give the windows a few frames before the baseline.
    std::this_thread::sleep_for(1s);
    int speakerBefore = speaker ? brightPixels(x, *speaker) : -1;
    int englishBefore = english ? brightPixels(x, *english) : -1;

    // ---- 2. start recognition with a tone playing ----
    auto player = audio::testing::playRaw(source.sink, tone);
    ASSERT_TRUE(player.running());
    // The recognition button of the audio card: "启动" and the engine's name.
    const auto asrButton = KitMatch::Contains("启动").ofKind("button").inLayer("content");
    ASSERT_TRUE(driver.waitSettled(kMainTitle, asrButton, kWait))
        << diagnostics("no recognition button drawn: " + driver.lastError());
    EXPECT_TRUE(driver.one(kMainTitle, asrButton)->text.starts_with("启动"));
    ASSERT_TRUE(driver.tap(kMainTitle, asrButton)) << diagnostics(driver.lastError());

    // The stand-in sees the handshake, the session set-up and audio.
    ASSERT_TRUE(qwen.waitForConnections(1, kWait)) << diagnostics("the console never dialled the Qwen stand-in");
    EXPECT_TRUE(waitFor([&] { return scene->answered.load(); }, kWait))
        << diagnostics("no audio reached the Qwen stand-in (appends: " + std::to_string(scene->appends.load()) + ")");
    // Read once the script has run: the connection's record is filled in as the upgrade is read.
    auto rec = qwen.record(0);
    EXPECT_EQ(rec.target, "/api-ws/v1/realtime?model=qwen3-asr-flash-realtime");
    EXPECT_EQ(rec.headers["authorization"], std::string("Bearer ") + kQwenKey);
    EXPECT_EQ(rec.headers["openai-beta"], "realtime=v1");
    ASSERT_FALSE(rec.frames.empty());
    auto update = json::parse(rec.frames[0].data, nullptr, false);
    EXPECT_EQ(update.value("type", ""), "session.update") << rec.frames[0].data;
    if (update.is_object() && update.contains("session")) {
        EXPECT_EQ(update["session"].value("input_audio_format", ""), "pcm");
        EXPECT_EQ(update["session"].value("sample_rate", 0), 16000);
    }
    bool audioSeen = std::any_of(rec.frames.begin(), rec.frames.end(), [](const WsFrame& f) {
        auto j = json::parse(f.data, nullptr, false);
        return j.is_object() && j.value("type", "") == "input_audio_buffer.append" &&
               !j.value("audio", std::string()).empty();
    });
    EXPECT_TRUE(audioSeen);

    // ---- 3. the sentence is translated through the chat stand-in ----
    auto carriesSentence = [&] {
        for (const auto& b : chat.bodies()) {
            if (!b.is_object() || !b.contains("messages")) continue;
            for (const auto& m : b["messages"])
                if (m.value("content", std::string()).find(kSentence) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(waitFor(carriesSentence, kWait)) << diagnostics("no translation request carried the sentence");
    EXPECT_TRUE(chat.problems().empty()) << (chat.problems().empty() ? "" : chat.problems().front());

    // ---- 4. the audience sees text ----
    if (speaker) {
        int now = 0;
        EXPECT_TRUE(waitFor([&] { return (now = brightPixels(x, *speaker)) > speakerBefore + 40; }, kWait))
            << diagnostics("the speaker window shows no text: bright pixels " + std::to_string(speakerBefore) +
                           " -> " + std::to_string(now));
    }
    if (english) {
        int now = 0;
        EXPECT_TRUE(waitFor([&] { return (now = brightPixels(x, *english)) > englishBefore + 40; }, kWait))
            << diagnostics("the English window shows no text: bright pixels " + std::to_string(englishBefore) +
                           " -> " + std::to_string(now));
    }

    // ---- 5. the account server saw the usage start ----
    auto eventCount = [&](const std::string& event, const std::string& reason) {
        auto evs = account.consumeEvents();
        return std::count_if(evs.begin(), evs.end(), [&](const auto& e) {
            return e.event == event && e.reason == reason && e.status == 200;
        });
    };
    // Pressing the button with the capture stopped starts the capture first and the recognition
    // from the capture's ready task; the usage start must be sent then, not left to the meter's
    // next tick a minute later.
    EXPECT_TRUE(waitFor([&] { return eventCount("start", "") == 1; }, kWait))
        << diagnostics("the account server saw no usage \"start\" within " + std::to_string(kWait.count()) +
                       " s of recognition running (start events: " + std::to_string(eventCount("start", "")) +
                       "): the start is only noticed when the console's starting path reports meter activity "
                       "after the recognition is really running");

    // ---- 6. close through the window manager ----
    player.kill();
    x.sendDeleteWindow(*mainWindow);
    int status = proc.waitExit(kWait);
    if (status < 0) proc.printThreads();
    EXPECT_EQ(status, 0) << diagnostics("the console did not end with status 0");
    EXPECT_EQ(eventCount("end", "app_closed"), 1)
        << diagnostics("the account server saw no usage \"end\" with reason app_closed");
    // The saved login the overlay started from holds no password in clear any more.
    std::ifstream savedFile(m_home / ".orvanta" / "billing_session.json");
    std::string saved((std::istreambuf_iterator<char>(savedFile)), std::istreambuf_iterator<char>());
    auto savedJson = json::parse(saved, nullptr, false);
    EXPECT_TRUE(savedJson.is_object() && !savedJson.contains("password") &&
                !savedJson.value("password_protected", std::string()).empty())
        << saved;
    EXPECT_EQ(saved.find(kPassword), std::string::npos);
    if (HasFailure()) std::printf("%s", proc.logTail(200).c_str());
}

}  // namespace
}  // namespace orvanta::testing
