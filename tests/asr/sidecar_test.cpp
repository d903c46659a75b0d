#include "asr/sidecar_engine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "asr/sigpipe.hpp"
#include "runner_fakes.hpp"
#include "support/manual_clock.hpp"
#include "support/ws_standin_server.hpp"

namespace orvanta::asr {
namespace {

using namespace std::chrono_literals;

struct Collected {
    std::vector<AzureSidecarResult> results;
    std::vector<core::Error> errors;
};
Collected collect(const std::shared_ptr<SidecarOutput>& out) {
    Collected c;
    for (;;) {
        auto ev = out->next(core::background());
        if (ev.kind == SidecarOutput::Kind::Result)
            c.results.push_back(*ev.result);
        else if (ev.kind == SidecarOutput::Kind::Error)
            c.errors.push_back(*ev.error);
        else
            return c;
    }
}

AzureConfig config() {
    AzureConfig cfg;
    cfg.Enabled = true;
    cfg.APIKey = " configured-key ";
    cfg.Region = "SouthEastAsia";
    cfg.Languages = {"en-US", "EN-gb"};
    return cfg;
}

class Sidecar : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ignoreBrokenPipeSignal(); }
    void SetUp() override {
        ::unsetenv("SIDECAR_STANDIN_MODE");
        ::setenv("AZURE_SPEECH_KEY", "inherited-key", 1);
    }
};

TEST_F(Sidecar, FramesAudioAndReadsEventLines) {
    AzureSidecarEngine engine(config());
    EXPECT_FALSE(engine.Feed(std::string(4, 'a')));  // not running
    auto [ctx, cancel] = core::withCancel(core::background());
    auto out = engine.Start(ctx, "日语");
    ASSERT_TRUE(engine.running());
    EXPECT_TRUE(engine.Feed(""));
    EXPECT_TRUE(engine.Feed(std::string(2560, 'a')));
    EXPECT_TRUE(engine.Feed(std::string(100, 'b')));
    ASSERT_TRUE(testing::waitUntil([&] { return out->resultCount() >= 4; }));
    cancel();
    auto got = collect(out);
    ASSERT_GE(got.results.size(), 4u);
    // The configured key replaces the inherited one; the child runs in its own folder.
    const std::string& envLine = got.results[0].Text;
    EXPECT_NE(envLine.find("key=configured-key "), std::string::npos) << envLine;
    EXPECT_EQ(envLine.find("inherited-key"), std::string::npos);
    EXPECT_NE(envLine.find("endpoint=wss://southeastasia.stt.speech.microsoft.com/speech/universal/v2"), std::string::npos);
    EXPECT_NE(envLine.find("langs=ja-JP,en-US cwd="), std::string::npos) << envLine;
    auto exeDir = ResolveAzureSidecarPath()->parent_path().string();
    EXPECT_NE(envLine.find("cwd=" + exeDir), std::string::npos);
    EXPECT_EQ(got.results[1].Text, "frame 1 bytes 2560");
    EXPECT_FALSE(got.results[1].IsFinal);
    EXPECT_EQ(got.results[2].Text, "frame 2 bytes 100");
    EXPECT_EQ(got.results[3].Text, "pair 1");
    EXPECT_TRUE(got.results[3].IsFinal);
    EXPECT_EQ(got.results[3].Language, "zh-CN");
    ASSERT_EQ(got.errors.size(), 1u);  // the undecodable line; the stop itself is not reported
    EXPECT_FALSE(engine.running());
}

TEST_F(Sidecar, OversizedLineEndsTheSessionAndKillsTheChild) {
    ::setenv("SIDECAR_STANDIN_MODE", "long", 1);
    AzureSidecarEngine engine(config());
    auto got = collect(engine.Start(core::background(), "中文"));  // returns only because the child was killed
    ASSERT_GE(got.errors.size(), 1u);
    EXPECT_EQ(got.errors[0].text(), "bufio.Scanner: token too long");
    EXPECT_FALSE(engine.running());
}

TEST_F(Sidecar, NonZeroExitAndStandardErrorAreReported) {
    ::setenv("SIDECAR_STANDIN_MODE", "fail", 1);
    AzureSidecarEngine engine(config());
    auto got = collect(engine.Start(core::background(), "中文"));
    std::vector<std::string> texts;
    for (auto& e : got.errors) texts.push_back(e.text());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "sidecar: no credentials"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "exit status 3"), texts.end());
}

TEST_F(Sidecar, OnlyTheExecutablesOwnFolderIsSearched) {
    auto missing = ResolveAzureSidecarPath(std::filesystem::path("/nonexistent/dir"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "Azure sidecar 未找到（/nonexistent/dir/AzureAsrSidecar）。请先运行 scripts/build_azure_sidecar.ps1 或 scripts/build_windows.ps1 编译 sidecar");
    AzureSidecarEngine engine(config(), std::filesystem::path("/nonexistent/dir"));
    auto got = collect(engine.Start(core::background(), "中文"));
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_TRUE(got.errors[0].text().starts_with("Azure sidecar 未找到"));
}

TEST_F(Sidecar, LanguagesAndEndpoint) {
    EXPECT_EQ(AzureAutoDetectLanguagesFromConfig("日语", {"en-US", "EN-gb"}), (std::vector<std::string>{"ja-JP", "en-US"}));
    EXPECT_EQ(AzureAutoDetectLanguagesFromConfig("英语", {}), (std::vector<std::string>{"en-US", "zh-CN"}));
    EXPECT_EQ(AzureAutoDetectLanguagesFromConfig("中文", {}), (std::vector<std::string>{"zh-CN", "en-US"}));
    std::vector<std::string> all{"zh-CN", "en-US", "ja-JP", "ko-KR", "th-TH", "ru-RU",
                                 "id-ID", "vi-VN", "de-DE", "fr-FR", "ar-SA", "ms-MY"};
    auto ten = AzureAutoDetectLanguagesFromConfig("中文", all);
    EXPECT_EQ(ten, std::vector<std::string>(all.begin(), all.begin() + 10));
    EXPECT_EQ(AzureSpeechEndpoint("x", " wss://mine "), "wss://mine");
    EXPECT_EQ(AzureSpeechEndpoint(" ", ""), "");
    EXPECT_EQ(MapToAzureSpeechLanguage("粤语"), "zh-CN");
    EXPECT_EQ(MapToAzureSpeechLanguage(" KOR "), "ko-KR");
}

TEST_F(Sidecar, RunnerDeliversFinalsAndReconnectsAfterAnExit) {
    ::setenv("SIDECAR_STANDIN_MODE", "fail", 1);
    testing::InlineUISink ui;
    testing::FakeIntake intake;
    testing::FakeConsole console;
    testing::ManualClock clock;
    AzureSidecarEngine engine(config());
    AzureRunnerDeps deps{engine, intake, console, ui, clock};
    auto [ctx, cancel] = core::withCancel(core::background());
    std::thread runner([&] { runAzureASRSession(ctx, deps); });
    ASSERT_TRUE(testing::waitUntil([&] { return ui.count("azure_asr_reconnect") == 1; }));
    EXPECT_GE(ui.count("azure_asr_error"), 1);
    EXPECT_EQ(console.labels().back(), "Azure ASR：连接中断，500ms 后重连...");
    ::setenv("SIDECAR_STANDIN_MODE", "echo", 1);
    clock.advance(500ms);
    ASSERT_TRUE(testing::waitUntil([&] { return !intake.finals().empty(); }));
    EXPECT_EQ(intake.finals()[0].source, "azure_asr_result_final");
    cancel();
    runner.join();
}

}  // namespace
}  // namespace orvanta::asr
