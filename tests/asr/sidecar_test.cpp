#include "asr/sidecar_engine.hpp"
#include "asr/session_runners.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/signals.hpp"
#include "runner_fakes.hpp"
#include "support/manual_clock.hpp"
#include "support/ws_standin_server.hpp"
#include "textfix/mojibake.hpp"

namespace orvanta::asr {
namespace {

using namespace std::chrono_literals;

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
    static void SetUpTestSuite() { core::ignoreBrokenPipeSignal(); }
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

TEST_F(Sidecar, OutputLines) {
    struct Case {
        std::string line;
        std::optional<AzureSidecarResult> result;
        std::string error;  // empty: none
    };
    const Case cases[] = {
        {R"({"type":"recognized","text":" 好的。 ","language":" zh-CN "})", AzureSidecarResult{"好的。", "zh-CN", true}, ""},
        {R"({"type":"recognizing","text":"正在"})", AzureSidecarResult{"正在", "", false}, ""},
        {R"({"type":"recognizing","text":"  "})", std::nullopt, ""},
        {R"({"type":"unknown","text":"x"})", std::nullopt, ""},
        {R"({"type":"error","message":" quota used up "})", std::nullopt, "quota used up"},
        {R"({"type":"error","message":" "})", std::nullopt, ""},
        {R"({"type":"recognized","text":5})", std::nullopt, ""},
        {"[1,2]", std::nullopt, "sidecar event: expected an object, found an array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SidecarLine said = parseSidecarLine(c.line);
        ASSERT_EQ(said.result.has_value(), c.result.has_value());
        if (c.result) {
            EXPECT_EQ(said.result->Text, c.result->Text);
            EXPECT_EQ(said.result->Language, c.result->Language);
            EXPECT_EQ(said.result->IsFinal, c.result->IsFinal);
        }
        EXPECT_EQ(said.error ? said.error->text() : std::string(), c.error);
    }
    // A line that is not JSON is an error that does not quote the line.
    SidecarLine broken = parseSidecarLine("not json: secret");
    ASSERT_TRUE(broken.error);
    EXPECT_EQ(broken.error->text().find("secret"), std::string::npos) << broken.error->text();
}

TEST_F(Sidecar, OversizedLineEndsTheSessionAndKillsTheChild) {
    ::setenv("SIDECAR_STANDIN_MODE", "long", 1);
    AzureSidecarEngine engine(config());
    auto got = collect(engine.Start(core::background(), "中文"));  // returns only because the child was killed
    ASSERT_GE(got.errors.size(), 1u);
    EXPECT_EQ(got.errors[0].text(), "sidecar line longer than 1048576 bytes");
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

// The search: beside the executable and in the tools folders of its folder, the working folder
// and every folder above them, then the relative tools path, which the error names.
TEST_F(Sidecar, CandidatesWorkingFolderAndRelativeToolsPath) {
    namespace fs = std::filesystem;
    const std::string tools = "tools/azure_asr_sidecar/bin/linux-x64/AzureAsrSidecar";
    auto list = azureSidecarCandidates(fs::path("/opt/app/bin"), fs::path("/home/op/talk"));
    std::vector<std::string> got;
    for (const auto& p : list) got.push_back(p.string());
    EXPECT_EQ(got, (std::vector<std::string>{"/opt/app/bin/" + tools, "/opt/app/bin/AzureAsrSidecar", "/opt/app/" + tools,
                                             "/opt/" + tools, "/" + tools, "/home/op/talk/" + tools,
                                             "/home/op/talk/AzureAsrSidecar", "/home/op/" + tools, "/home/" + tools,
                                             tools}))
        << "each path once (the root's tools path is not repeated)";

    auto missing = ResolveAzureSidecarPath(fs::path("/nonexistent/dir"), fs::path("/nonexistent/work"));
    ASSERT_FALSE(missing);
    // It names the program and the folder the search looks in, not a build script this build lacks.
    EXPECT_EQ(missing.error().text(), "Azure sidecar 未找到（" + tools +
                                          "）。本程序不含 sidecar：请将 AzureAsrSidecar 放到程序目录或工作目录的 "
                                          "tools/azure_asr_sidecar/bin/linux-x64 下");

    // Found under a folder above the working folder; a folder of that name does not count.
    const fs::path base = fs::temp_directory_path() / ("orvanta_sidecar_" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "talk" / "day1" / "AzureAsrSidecar");
    fs::create_directories(base / "talk" / "tools/azure_asr_sidecar/bin/linux-x64");
    fs::copy_file(*ResolveAzureSidecarPath(), base / "talk" / tools);
    auto found = ResolveAzureSidecarPath(fs::path("/nonexistent/dir"), base / "talk" / "day1");
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, base / "talk" / tools);

    // The engine starts the sidecar it found there, in that sidecar's own folder.
    const fs::path oldCwd = fs::current_path();
    fs::current_path(base / "talk" / "day1");
    AzureSidecarEngine engine(config(), std::filesystem::path("/nonexistent/dir"));
    auto [ctx, cancel] = core::withCancel(core::background());
    auto out = engine.Start(ctx, "中文");
    ASSERT_TRUE(testing::waitUntil([&] { return out->resultCount() >= 1; }));
    cancel();
    auto got2 = collect(out);
    ASSERT_GE(got2.results.size(), 1u);
    EXPECT_NE(got2.results[0].Text.find("cwd=" + (base / "talk/tools/azure_asr_sidecar/bin/linux-x64").string()),
              std::string::npos)
        << got2.results[0].Text;
    fs::current_path(oldCwd);
    fs::remove_all(base);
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

// A speaker language that went through a wrong code page (its UTF-8 bytes read as Windows-1252)
// is repaired before it is mapped, so the sidecar is asked for the language that was meant.
TEST_F(Sidecar, MisDecodedSpeakerLanguageIsRepairedBeforeMapping) {
    const TextRepair repair = [](std::string_view text) { return textfix::FixMojibake(text); };
    struct Case {
        std::string label;
        std::string locale;
    } cases[] = {
        {"\u00E6\u2014\u00A5\u00E8\u00AF\u00AD", "ja-JP"},   // 日语
        {"\u00E8\u2039\u00B1\u00E8\u00AF\u00AD", "en-US"},   // 英语
        {"\u00E6\u00B3\u00B0\u00E8\u00AF\u00AD", "th-TH"},   // 泰语
        {" \u00E9\u0178\u00A9\u00E8\u00AF\u00AD ", "ko-KR"},  // 韩语, with blanks
        {"\u00E4\u00B8\u00AD\u00E6\u2013\u2021", "zh-CN"},   // 中文
        {"Thai", "th-TH"},                                        // correct text stays as it is
    };
    for (const auto& c : cases) EXPECT_EQ(MapToAzureSpeechLanguage(c.label, repair), c.locale) << c.label;
    EXPECT_EQ(MapToAzureSpeechLanguage(cases[0].label), "zh-CN") << "unrepaired, the label is unknown";

    // The engine hands the repaired language to the sidecar.
    AzureSidecarEngine engine(config());
    engine.setTextRepair(repair);
    auto [ctx, cancel] = core::withCancel(core::background());
    auto out = engine.Start(ctx, cases[0].label);
    ASSERT_TRUE(testing::waitUntil([&] { return out->resultCount() >= 1; }));
    cancel();
    auto got = collect(out);
    ASSERT_FALSE(got.results.empty());
    EXPECT_NE(got.results[0].Text.find("langs=ja-JP,en-US cwd="), std::string::npos) << got.results[0].Text;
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
    // A failed assertion still ends the runner before the thread object goes.
    struct Joined {
        const core::CancelFunc& cancel;
        std::thread& thread;
        ~Joined() {
            cancel();
            if (thread.joinable()) thread.join();
        }
    } joined{cancel, runner};
    ASSERT_TRUE(testing::waitUntil([&] { return ui.count("azure_asr_reconnect") == 1; }));
    EXPECT_GE(ui.count("azure_asr_error"), 1);
    EXPECT_EQ(console.labels().back(), "Azure ASR：连接中断，500ms 后重连...");
    ::setenv("SIDECAR_STANDIN_MODE", "echo", 1);
    // The back-off waits on the manual clock, which moves only once the runner waits on it: moved
    // earlier, the wait would begin after it and last 500 ms that nobody moves.
    ASSERT_TRUE(testing::waitUntil([&] { return clock.hasTimerDueIn(500ms); }));
    clock.advance(500ms);
    ASSERT_TRUE(testing::waitUntil([&] { return !intake.finals().empty(); }));
    EXPECT_EQ(intake.finals()[0].source, "azure_asr_result_final");
    cancel();
    runner.join();
}

}  // namespace
}  // namespace orvanta::asr
