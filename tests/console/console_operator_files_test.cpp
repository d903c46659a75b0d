// What the operator keeps on disk, seen through the real console: the orvanta binary's own
// start-up, its real windows under Xvfb through the toolkit's test driver, only the account
// server and the region probe stood in. Each scenario saves what an operator saves and reads the
// files back as the next start would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Xlib last (through the fixture): its macros collide with names above.
#include "console_scenario.hpp"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class OperatorFiles : public ConsoleScenario {
protected:
    std::filesystem::path settingsFile(const std::string& name) const { return home() / ".orvanta" / name; }
    json fileJSON(const std::string& name) const {
        auto bytes = core::readFile(settingsFile(name));
        if (!bytes) return json();
        return json::parse(*bytes, nullptr, false);
    }
    // Until the status line reads exactly text.
    bool statusReads(const std::string& text) {
        return driver().waitFor([&] { return statusLine() == text; });
    }
};

// The operator's own key, endpoint and model in both recognition files, the account server
// delivering other ones: "保存热词" and both recognition settings windows change what they edit and
// nothing else, and never write what the account server delivered.
TEST_F(OperatorFiles, SavesFromTheRecognitionWindowsKeepTheOperatorsKeys) {
    const json qwenOwn = {{"enabled", true},
                          {"api_key", "sk-operator-qwen"},
                          {"model", "qwen3-asr-operator"},
                          {"base_url", "ws://127.0.0.1:9/operator/realtime"},
                          {"format", "pcm"},
                          {"sample_rate", 16000},
                          {"language", "zh"},
                          {"hotwords", {"甲方"}},
                          {"vad_threshold", 0.3},
                          {"silence_duration_ms", 350},
                          {"manual_turn_detection", false}};
    const json dsOwn = {{"enabled", true},
                        {"region", "singapore"},
                        {"api_key", "sk-operator-ds"},
                        {"model", "fun-asr-realtime"},
                        {"base_url", "ws://127.0.0.1:9/operator/inference"},
                        {"max_sentence_silence", 800},
                        {"context_enabled", false},
                        {"context_max_sentences", 5}};
    std::ofstream(settingsFile("asr_qwen.json")) << qwenOwn.dump(2);
    std::ofstream(settingsFile("asr_dashscope.json")) << dsOwn.dump(2);
    account.setProviders(kOperator, json::array({
                                        {{"kind", "asr"}, {"provider", "qwen_asr"}, {"api_key", "sk-delivered-qwen"},
                                         {"model", "delivered-model"}},
                                        {{"kind", "asr"}, {"provider", "dashscope_asr"}, {"api_key", "sk-delivered-ds"}},
                                    }));
    auto keptOwn = [&](const std::string& name, const json& own, const json& changed) {
        SCOPED_TRACE(name);
        const std::string text = core::readFile(settingsFile(name)).value_or("");
        EXPECT_EQ(text.find("delivered"), std::string::npos) << text;
        json want = own;
        want.update(changed);
        for (auto& [key, value] : want.items()) EXPECT_EQ(fileJSON(name)[key], value) << key;
    };

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();

    // Hot words, several scripts and a blank line between them.
    ASSERT_TRUE(tapButton("热词识别优化")) << d.lastError();
    ASSERT_TRUE(waitShown("热词配置", true));
    const auto words = KitMatch::Placeholder("每行一个热词，例如：\n泰国\n曼谷\n芭提雅");
    ASSERT_TRUE(settled("热词配置", words));
    ASSERT_TRUE(d.type("热词配置", words, "曼谷\n\nPattaya beach\nกรุงเทพ")) << d.lastError();
    ASSERT_TRUE(d.tap("热词配置", KitMatch::Text("保存热词").ofKind("button"))) << d.lastError();
    ASSERT_TRUE(statusReads("状态：热词已保存，下次识别会话生效")) << statusLine();
    keptOwn("asr_qwen.json", qwenOwn, {{"hotwords", {"曼谷", "Pattaya beach", "กรุงเทพ"}}});
    keptOwn("asr_dashscope.json", dsOwn, json::object());

    // The Qwen recognition settings.
    ASSERT_TRUE(tapButton("ASR识别配置")) << d.lastError();
    const std::string qwenTitle = "ASR识别配置 (Qwen3-ASR)";
    ASSERT_TRUE(waitShown(qwenTitle, true));
    const auto threshold = KitMatch::Placeholder("例如：0.3（范围 0.0 - 1.0）");
    ASSERT_TRUE(settled(qwenTitle, threshold));
    ASSERT_TRUE(d.type(qwenTitle, threshold, "0.45")) << d.lastError();
    ASSERT_TRUE(d.type(qwenTitle, KitMatch::Placeholder("例如：350（单位：毫秒）"), "600")) << d.lastError();
    ASSERT_TRUE(d.tap(qwenTitle, KitMatch::Text("保存配置").ofKind("button"))) << d.lastError();
    ASSERT_TRUE(d.waitFor([&] { return statusLine().starts_with("状态：ASR识别配置已保存 (阈值 0.45, 静音 600ms)"); }))
        << statusLine();
    keptOwn("asr_qwen.json", qwenOwn,
            {{"hotwords", {"曼谷", "Pattaya beach", "กรุงเทพ"}}, {"vad_threshold", 0.45}, {"silence_duration_ms", 600}});
    ASSERT_NO_FATAL_FAILURE(closeConsole());

    // The inference engine chosen: its own settings window.
    json p = prefs();
    p["ui.asr_engine"] = "fun_asr";
    writePrefs(p);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_TRUE(tapButton("ASR识别配置")) << driver().lastError();
    const std::string dsTitle = "ASR识别配置 (Qwen-Audio-3.0 / Fun-ASR)";
    ASSERT_TRUE(waitShown(dsTitle, true));
    const auto silence = KitMatch::Placeholder("例如：300（单位：毫秒，范围 200-6000）");
    ASSERT_TRUE(settled(dsTitle, silence));
    ASSERT_TRUE(driver().type(dsTitle, silence, "1500")) << driver().lastError();
    ASSERT_TRUE(driver().type(dsTitle, KitMatch::Placeholder("例如：5（最多保留几句，服务端上限 5 句）"), "2"))
        << driver().lastError();
    ASSERT_TRUE(driver().tap(dsTitle, KitMatch::Text("保存配置").ofKind("button"))) << driver().lastError();
    ASSERT_TRUE(driver().waitFor([&] { return statusLine().starts_with("状态：ASR识别配置已保存 (静音 1500ms)"); }))
        << statusLine();
    keptOwn("asr_dashscope.json", dsOwn, {{"max_sentence_silence", 1500}, {"context_max_sentences", 2}});
    keptOwn("asr_qwen.json", qwenOwn,
            {{"hotwords", {"曼谷", "Pattaya beach", "กรุงเทพ"}}, {"vad_threshold", 0.45}, {"silence_duration_ms", 600}});
    ASSERT_NO_FATAL_FAILURE(closeConsole());
}

}  // namespace
}  // namespace orvanta::testing
