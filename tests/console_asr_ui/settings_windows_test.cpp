// The recognition settings forms and the hot-word form over a temporary settings folder: every
// field validated, the file written, the live engine told, and the first failure reported.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "console/recognition/asr_settings_windows.hpp"
#include "console/recognition/hotword_window.hpp"
#include "console_asr/fakes.hpp"
#include "display/windows/toggle_window_manager.hpp"
#include "kit/widgets.hpp"

namespace orvanta::console {
namespace {

using testing::EngineSetup;
using testing::FakeLabel;
using testing::TempHome;

// Collects what a form reports. `status` hands out a callback that captures `this`, so a Recorded
// must outlive the forms given it; the tests declare it first.
struct Recorded {
    std::vector<std::string> statuses;
    std::vector<std::string> live;
    int saved = 0;
    StatusFn status() {
        return [this](std::string t) { statuses.push_back(std::move(t)); };
    }
    std::string last() const { return statuses.empty() ? "" : statuses.back(); }
};

// parse throws on text that is not valid JSON, so a file cut short fails the test at the read.
nlohmann::json readJSON(const TempHome& home, std::string_view name) { return nlohmann::json::parse(home.read(name)); }

TEST(QwenAsrConfigForm, ValidatesThenWritesAppliesAndReports) {
    TempHome home;
    asr::QwenRealtimeConfig record;
    record.Enabled = true;
    record.APIKey = "sk-secret";
    record.VADThreshold = 0.3;
    record.SilenceDurationMS = 350;
    Recorded r;
    // The live callbacks log their arguments, so the test can check which settings reached the
    // engine, in what order and with which language.
    QwenLiveSettings live{[&](double t, std::string_view lang) {
                              r.live.push_back(fmt::format("vad {} {}", t, lang));
                              return core::Status{};
                          },
                          [&](int ms, std::string_view lang) {
                              r.live.push_back(fmt::format("silence {} {}", ms, lang));
                              return core::Status{};
                          }};
    QwenAsrConfigForm form({record, live, [] { return std::string("中文"); }, [&] { ++r.saved; }, r.status(), {}});
    EXPECT_EQ(form.thresholdEntry()->GetText(), "0.3");
    EXPECT_EQ(form.silenceEntry()->GetText(), "350");

    const std::string fail = "状态：ASR识别配置保存失败 - ";
    struct Case {
        std::string threshold, silence, want;
    };
    // nan needs its own case because comparisons with NaN are false, and a check written as below
    // 0 or above 1 would let it through; it is refused as out of range, not as malformed.
    const Case refused[] = {
        {"1.5", "350", fail + "语音活动检测阈值需在 0 到 1 之间"}, {"nan", "350", fail + "语音活动检测阈值需在 0 到 1 之间"},
        {"abc", "350", fail + "语音活动检测阈值格式无效"},        {"", "350", fail + "语音活动检测阈值格式无效"},
        {"0.5", "0", fail + "静音判定时长需为正整数"},            {"0.5", "-5", fail + "静音判定时长需为正整数"},
        {"0.5", "3.5", fail + "静音判定时长需为正整数"},
    };
    for (const auto& c : refused) {
        form.thresholdEntry()->SetText(c.threshold);
        form.silenceEntry()->SetText(c.silence);
        form.save();
        EXPECT_EQ(r.last(), c.want) << c.threshold << " / " << c.silence;
    }
    // The last cases carry a valid 0.5 beside a bad silence, yet the record still holds 0.3: both
    // fields have to pass before either is taken over.
    EXPECT_EQ(record.VADThreshold, 0.3) << "a refused save changes nothing";
    EXPECT_FALSE(std::filesystem::exists(home.settings("asr_qwen.json")));
    EXPECT_TRUE(r.live.empty());

    // The upper bound 1 is included, and the spaces around it are trimmed.
    form.thresholdEntry()->SetText(" 1 ");
    form.silenceEntry()->SetText("350");
    form.save();
    EXPECT_EQ(r.last(), "状态：ASR识别配置已保存 (阈值 1.00, 静音 350ms)，正在应用到当前识别会话");
    EXPECT_EQ(r.live, (std::vector<std::string>{"vad 1 中文", "silence 350 中文"}));
    EXPECT_EQ(r.saved, 1);
    const auto file = readJSON(home, "asr_qwen.json");
    EXPECT_EQ(file["vad_threshold"], 1.0);
    EXPECT_EQ(file["silence_duration_ms"], 350);
    EXPECT_EQ(home.read("asr_qwen.json").find("sk-secret"), std::string::npos) << "the key is never written";
}

TEST(QwenAsrConfigForm, LiveFailureAndWriteFailureAreReportedWithoutOnSaved) {
    TempHome home;
    asr::QwenRealtimeConfig record;
    Recorded r;
    // The threshold callback fails and the silence callback is left empty, so the report has to
    // name the threshold and carry the reason.
    QwenLiveSettings live{[](double, std::string_view) { return core::Status{core::fail("not connected")}; }, {}};
    QwenAsrConfigForm form({record, live, {}, [&] { ++r.saved; }, r.status(), {}});
    form.thresholdEntry()->SetText("0.4");
    form.silenceEntry()->SetText("500");
    form.save();
    EXPECT_EQ(r.last(), "状态：ASR识别配置已保存，但实时应用阈值失败 - not connected");
    // The file is written before the live engine is told, so the new silence is on disk although
    // applying the threshold failed.
    EXPECT_EQ(readJSON(home, "asr_qwen.json")["silence_duration_ms"], 500);

    // A path that is a folder cannot be written: the record keeps the values, nothing is applied.
    QwenAsrConfigForm blocked({record, {}, {}, [&] { ++r.saved; }, r.status(), home.settings("").string()});
    blocked.thresholdEntry()->SetText("0.6");
    blocked.silenceEntry()->SetText("600");
    blocked.save();
    EXPECT_TRUE(r.last().starts_with("状态：ASR识别配置保存失败 - ")) << r.last();
    // The record is updated before the file is written, and a failed write does not roll it back.
    EXPECT_EQ(record.SilenceDurationMS, 600);
    // Neither outcome counts as saved: a failed live application holds the callback back just as a
    // failed write does.
    EXPECT_EQ(r.saved, 0);
}

TEST(DashScopeAsrConfigForm, BoundsOptionalThresholdAndKeptSentenceCount) {
    TempHome home;
    asr::DashScopeInferenceFileConfig record;
    record.MaxSentenceSilenceMS = 300;
    record.SpeechNoiseThreshold = -0.2;
    record.ContextMaxSentences = 5;
    Recorded r;
    std::vector<std::string> applied;
    DashScopeLiveSettings live{[&](int ms) { applied.push_back("silence " + std::to_string(ms)); },
                               [&](bool on) { applied.push_back(on ? "multi on" : "multi off"); },
                               [&](std::optional<double> t) { applied.push_back(t ? "noise set" : "noise none"); }};
    int stored = 0;
    DashScopeAsrConfigForm form(
        {record, live, [&] { ++r.saved; }, r.status(), {}, [&](const asr::DashScopeInferenceFileConfig&) { ++stored; }});
    EXPECT_EQ(form.speechNoiseEntry()->GetText(), "-0.2");
    EXPECT_EQ(form.contextSentencesEntry()->GetText(), "5");

    const std::string fail = "状态：ASR识别配置保存失败 - ";
    struct Case {
        std::string silence, noise, sentences, want;
    };
    // The cases run in order on one record and one form. The first five are refused, with 199 and
    // 6001 just outside the allowed 200 to 6000; the last two are saved, and the seventh starts
    // from the values the sixth left.
    const Case cases[] = {
        {"199", "", "", fail + "静音判定时长需为 200-6000 之间的整数"},
        {"6001", "", "", fail + "静音判定时长需为 200-6000 之间的整数"},
        {"200", "1.5", "", fail + "人声/噪音判定阈值需在 -1.0 到 1.0 之间，或留空"},
        {"200", "x", "", fail + "人声/噪音判定阈值需在 -1.0 到 1.0 之间，或留空"},
        {"200", "", "0", fail + "上下文保留句数需为正整数"},
        {"200", "", "", "状态：ASR识别配置已保存 (静音 200ms)，正在应用到当前识别会话"},
        {"6000", "-1", "8", "状态：ASR识别配置已保存 (静音 6000ms)，正在应用到当前识别会话"},
    };
    for (const auto& c : cases) {
        form.silenceEntry()->SetText(c.silence);
        form.speechNoiseEntry()->SetText(c.noise);
        form.contextSentencesEntry()->SetText(c.sentences);
        form.save();
        EXPECT_EQ(r.last(), c.want) << c.silence << " / " << c.noise << " / " << c.sentences;
        // Picks the sixth case, the one save with 200 ms.
        if (c.silence == "200" && c.want.starts_with("状态：ASR识别配置已保存")) {
            EXPECT_FALSE(record.SpeechNoiseThreshold.has_value()) << "an empty threshold is saved as absent";
            EXPECT_EQ(record.ContextMaxSentences, 5) << "an empty count keeps the stored one";
            // The fallback 0.5 is not null, so a missing key would fail here: the file must hold
            // the key with an explicit null.
            EXPECT_TRUE(readJSON(home, "asr_dashscope.json").value("speech_noise_threshold", nlohmann::json(0.5)).is_null());
        }
    }
    EXPECT_EQ(record.ContextMaxSentences, 8);
    EXPECT_EQ(readJSON(home, "asr_dashscope.json")["context_max_sentences"], 8);
    EXPECT_EQ(readJSON(home, "asr_dashscope.json")["max_sentence_silence"], 6000);
    EXPECT_EQ(r.saved, 2);
    EXPECT_EQ(stored, 2);
    // Two saves with three live settings each make six; the refused cases applied nothing. The
    // noise threshold comes last, and the -1 of the final case gives it a value.
    EXPECT_EQ(applied.size(), 6u);
    EXPECT_EQ(applied.back(), "noise set");
}

TEST(AsrSettingsWindows, RefusesWithoutTheSelectedEngine) {
    EngineSetup setup;
    setup.build(testing::kQwenDisabled);
    FakeLabel status;
    core::UITaskQueues queues;
    core::Slot<void()> restart;
    int built = 0;
    display::ToggleWindowManager manager([&](const display::ToggledWindowPtr&) { ++built; });
    AsrSettingsWindows windows({{}, manager, setup.engines, status, queues, {}, restart, {}});
    setup.engines.setEngineID("none");
    windows.toggleASRRecognitionConfigWindow();
    EXPECT_EQ(status.text(), "状态：Qwen3 ASR 未启用，识别配置不可用");

    EngineSetup noDashScope;
    noDashScope.build({}, testing::kDashScopeDisabled);
    // The second set of engines has DashScope disabled instead, and the refusal is worded for the
    // selected engine rather than for Qwen3.
    AsrSettingsWindows other({{}, manager, noDashScope.engines, status, queues, {}, restart, {}});
    noDashScope.engines.setEngineID("fun_asr");
    other.toggleASRRecognitionConfigWindow();
    EXPECT_EQ(status.text(), "状态：当前选中的 ASR 引擎未启用，识别配置不可用");
    EXPECT_EQ(built, 0);
}

TEST(HotwordForm, SavesTrimmedLinesAndPushesThemToBothEngines) {
    TempHome home;
    asr::QwenRealtimeConfig record;
    record.Enabled = true;
    record.Hotwords = std::vector<std::string>{"甲方"};
    Recorded r;
    std::vector<std::string> qwenWords, dsWords;
    int pushes = 0;
    // `pushes` counts both callbacks together, so one save adds 2 and a later unwanted push would
    // show.
    HotwordForm form({record, [&](const std::vector<std::string>& w) { qwenWords = w, ++pushes; },
                      [&](const std::vector<std::string>& w) { dsWords = w, ++pushes; }, r.status(), {}});
    EXPECT_EQ(form.entry()->GetText(), "甲方");
    EXPECT_EQ(form.countLabel()->GetText(), "当前热词数：1");

    // The entry mixes CR LF and LF line ends, outer spaces and a blank line. Three words remain,
    // the repeated 泰国 among them: the hot-word list keeps duplicates, where the sensitive-word
    // list drops them.
    form.entry()->SetText("  泰国  \r\n\n曼谷\r\n泰国");
    form.save();
    const std::vector<std::string> want{"泰国", "曼谷", "泰国"};
    EXPECT_EQ(qwenWords, want);
    EXPECT_EQ(dsWords, want);
    EXPECT_EQ(form.countLabel()->GetText(), "当前热词数：3");
    EXPECT_EQ(r.statuses, (std::vector<std::string>{"日志：热词已保存 count=3", "状态：热词已保存，下次识别会话生效"}));
    EXPECT_EQ(readJSON(home, "asr_qwen.json")["hotwords"], nlohmann::json(want));

    // Clearing empties the entry and the count shown; the record and the engines keep their words
    // until the next save.
    form.clear();
    EXPECT_EQ(form.entry()->GetText(), "");
    EXPECT_EQ(form.countLabel()->GetText(), "当前热词数：0");
    EXPECT_EQ(r.last(), "日志：热词输入框已清空");
    EXPECT_EQ(pushes, 2) << "clearing pushes nothing";
    EXPECT_EQ(record.Hotwords, want);

    form.save();  // the empty entry: both engines drop their words
    EXPECT_TRUE(qwenWords.empty());
    EXPECT_TRUE(dsWords.empty());
    EXPECT_TRUE(readJSON(home, "asr_qwen.json")["hotwords"].empty());
}

// A hot-word save while asr_qwen.json did not load is refused with the reason: the file keeps
// the operator's settings and the engines keep their words.
TEST(HotwordForm, RefusesToSaveWhenTheFileDidNotLoad) {
    EngineSetup s;
    // The closing brace is missing, so the parser reaches the end of the text too early, which is
    // the reason looked for below.
    const std::string damaged = R"({"enabled": true, "api_key": "operator-key", "hotwords": ["甲方")";
    s.build(damaged);
    ASSERT_TRUE(s.engines.qwenLoadError.has_value());
    ASSERT_NE(s.dashScope, nullptr);
    Recorded r;
    int pushes = 0;
    HotwordForm form({s.engines.qwenASRSettings, {}, [&](const std::vector<std::string>&) { ++pushes; },
                      r.status(), s.home.settings("asr_qwen.json").string(), s.engines.qwenLoadError});
    form.entry()->SetText("曼谷");
    form.save();
    ASSERT_EQ(r.statuses.size(), 2u);
    EXPECT_TRUE(r.statuses[1].starts_with("状态：保存热词配置失败 - asr_qwen.json 启动时未能加载（")) << r.statuses[1];
    EXPECT_NE(r.statuses[1].find("unexpected end of input"), std::string::npos) << r.statuses[1];
    // A parse error may quote part of the text it read, and the file holds the operator's key, so
    // the message must not carry it.
    EXPECT_EQ(r.statuses[1].find("operator-key"), std::string::npos);
    EXPECT_EQ(pushes, 0);
    EXPECT_EQ(s.home.read("asr_qwen.json"), damaged);

    // The file damaged after a good start: the save is refused by what is on disk.
    s.home.write("asr_qwen.json", "[]");
    asr::QwenRealtimeConfig good;
    good.Enabled = true;
    // This form is given no load error from the start, so the refusal must come from reading the
    // file again at the save. The text [] is valid JSON but an array where the settings need an
    // object, and it must be left as it is.
    HotwordForm late({good, {}, {}, r.status(), s.home.settings("asr_qwen.json").string()});
    late.entry()->SetText("曼谷");
    late.save();
    EXPECT_TRUE(r.statuses.back().starts_with("状态：保存热词配置失败 - asr_qwen.json 未能加载（")) << r.statuses.back();
    EXPECT_EQ(s.home.read("asr_qwen.json"), "[]");
}

TEST(HotwordForm, FailedSaveKeepsEnginesAndCountAndRefusesWithoutEngines) {
    TempHome home;
    asr::QwenRealtimeConfig record;
    Recorded r;
    int pushes = 0;
    HotwordForm form({record, {}, [&](const std::vector<std::string>&) { ++pushes; }, r.status(),
                      home.settings("").string()});
    form.entry()->SetText("曼谷");
    form.save();
    ASSERT_EQ(r.statuses.size(), 2u);
    EXPECT_TRUE(r.statuses[0].starts_with("日志：热词保存失败 count=1 err=")) << r.statuses[0];
    EXPECT_TRUE(r.statuses[1].starts_with("状态：保存热词配置失败 - ")) << r.statuses[1];
    // The engines and the count shown change after a successful write, so a failed one leaves them
    // at their old state.
    EXPECT_EQ(pushes, 0);
    EXPECT_EQ(form.countLabel()->GetText(), "当前热词数：0");
    EXPECT_EQ(record.Hotwords, std::vector<std::string>{"曼谷"}) << "the record keeps the new list";

    // With Qwen and DashScope both off there is no engine to take hot words, so the toggle answers
    // with a status text.
    EngineSetup none;
    none.build(testing::kQwenDisabled, testing::kDashScopeDisabled);
    FakeLabel status;
    core::UITaskQueues queues;
    display::ToggleWindowManager manager([](const display::ToggledWindowPtr&) {});
    HotwordWindow window({{}, manager, none.engines, status, queues});
    window.toggleHotwordConfigWindow();
    EXPECT_EQ(status.text(), "状态：当前没有已启用的 ASR 引擎，热词配置不可用");
}

}  // namespace
}  // namespace orvanta::console
