// What the console tells the operator is in the operator's language: the real console without a
// sound server says so in Chinese (the technical cause goes to the log only), and the file
// chooser of the background picture carries a Chinese title.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/pulse_fixture.hpp"
// Xlib last (through the fixture): its macros collide with names above.
#include "console_scenario.hpp"

namespace orvanta::testing {
namespace {

// No technical English on the line: none of the sound server's call names, no hexadecimal codes.
bool technical(const std::string& line) {
    return line.find("pa_") != std::string::npos || line.find("0x") != std::string::npos ||
           line.find("failed") != std::string::npos;
}

class ConsoleTexts : public ConsoleScenario {
protected:
    void SetUp() override {
        ConsoleScenario::SetUp();
        for (const char* n : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_CONFIG_PATH"})
            if (const char* v = std::getenv(n)) m_sound.emplace_back(n, v);
    }
    void TearDown() override {
        ConsoleScenario::TearDown();
        m_mic.reset();
        m_daemon.reset();
        for (const char* n : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_CONFIG_PATH"}) ::unsetenv(n);
        for (const auto& [n, v] : m_sound) ::setenv(n.c_str(), v.c_str(), 1);
    }
    // The consoles started from now on find no sound server.
    void withoutSoundServer() { ::setenv("PULSE_SERVER", ("unix:" + (home() / "no-sound-server").string()).c_str(), 1); }
    // A sound server of the test's own with one microphone, which the test can take away.
    void withOwnSoundServer() {
        m_daemon = std::make_unique<audio::testing::PrivateDaemon>((home() / "pulse").string());
        ASSERT_TRUE(m_daemon->start()) << m_daemon->log();
        m_mic = std::make_unique<audio::testing::ToneSource>("orvanta_texts_mic", 48000, 1, "Texts_Microphone");
        ASSERT_TRUE(m_mic->ok()) << m_mic->sinkModule.error() << " " << m_mic->sourceModule.error();
    }
    audio::testing::PrivateDaemon& daemon() { return *m_daemon; }

private:
    std::vector<std::pair<std::string, std::string>> m_sound;
    std::unique_ptr<audio::testing::PrivateDaemon> m_daemon;
    std::unique_ptr<audio::testing::ToneSource> m_mic;
};

TEST_F(ConsoleTexts, WithoutASoundServerTheCaptureSpeaksChinese) {
    withoutSoundServer();
    ASSERT_NO_FATAL_FAILURE(start());
    KitDriver& d = driver();
    const std::string cause = "无法连接系统声音服务，请确认声音服务正在运行";
    EXPECT_TRUE(d.waitFor([&] { return statusLine().find(cause) != std::string::npos; })) << statusLine();
    EXPECT_FALSE(technical(statusLine())) << statusLine();
    ASSERT_NO_FATAL_FAILURE(login());
    // The operator starts the capture anyway.
    const auto capture = KitMatch::Text("开始采集").ofKind("button").inLayer("content");
    ASSERT_TRUE(settled(kMainTitle, capture)) << d.lastError();
    ASSERT_TRUE(d.tap(kMainTitle, capture)) << d.lastError();
    EXPECT_TRUE(d.waitFor([&] { return statusLine() == "状态：本地音频采集错误 - " + cause; })) << statusLine();
    for (int look = 0; look < 20; ++look) {
        ASSERT_TRUE(d.sync(kMainTitle)) << d.lastError();
        EXPECT_FALSE(technical(statusLine())) << statusLine();
    }
    // The technical cause is kept where it helps: the log.
    EXPECT_NE(log().find("pa_context_connect failed: 0x"), std::string::npos) << log();
    closeConsole();
}

// The sound server goes away while the microphone is captured: the stream's end and the failed
// reconnections read in Chinese.
TEST_F(ConsoleTexts, ASoundServerThatGoesAwayDuringTheCaptureIsToldInChinese) {
    ASSERT_NO_FATAL_FAILURE(withOwnSoundServer());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    const auto capture = KitMatch::Text("开始采集").ofKind("button").inLayer("content");
    ASSERT_TRUE(settled(kMainTitle, capture)) << d.lastError();
    ASSERT_TRUE(d.tap(kMainTitle, capture)) << d.lastError();
    ASSERT_TRUE(d.waitFor([&] { return statusLine() == "状态：本地音频采集已启动"; })) << statusLine();
    daemon().stop();
    EXPECT_TRUE(d.waitFor([&] { return statusLine().starts_with("状态：本地音频采集错误 - "); })) << statusLine();
    for (int look = 0; look < 20; ++look) {
        ASSERT_TRUE(d.sync(kMainTitle)) << d.lastError();
        EXPECT_FALSE(technical(statusLine())) << statusLine();
    }
    closeConsole();
}

TEST_F(ConsoleTexts, TheFileChooserOfTheBackgroundPictureHasAChineseTitle) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    ASSERT_TRUE(tapButton("选择背景图")) << d.lastError();
    EXPECT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("dialog", "打开文件"); }));
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("取消").ofKind("button").inDialog("打开文件"))) << d.lastError();
    EXPECT_TRUE(d.waitFor([&] { return !d.window(kMainTitle)->hasLayer("dialog"); }));
    closeConsole();
}

}  // namespace
}  // namespace orvanta::testing
