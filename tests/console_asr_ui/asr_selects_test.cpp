// The engine and sentence-break selects and the recognition status line over the start-up's
// engines with stand-in engines.
#include <gtest/gtest.h>

#include "console/recognition/asr_selects.hpp"
#include "console_asr/fakes.hpp"
#include "kit/widgets.hpp"

namespace orvanta::console {
namespace {

using testing::EngineSetup;
using testing::FakeLabel;

// Drives the selects with callbacks that append to `calls`, so a test can check the order of the
// side effects as well as their presence. The callbacks capture `this`, so a fixture has to stay
// at the address where it was built; the tests keep it as a local.
struct SelectsFixture {
    // The parameter hides the member of the same name in this body, hence `this->running` in the
    // lambdas; they read the member when called, so a stop changes what the selects see next.
    explicit SelectsFixture(bool running = false) : running(running) {
        setup.build();
        AsrSelectsDeps deps{setup.engines, setup.prefs, setup.asrLabel, status, [this] { return this->running; },
                            stopSlot, buttonSlot};
        deps.applyRemoteASRConfig = [this](const std::string& region, bool) { calls.push_back("remote:" + region); };
        deps.translatorName = [this] { return translatorName; };
        deps.translatorProvider = [this] { return provider; };
        selects = std::make_unique<AsrSelects>(std::move(deps));
        // The stop writes its own text to the engine label, so a test that later finds the ready
        // text there knows that the switch wrote its label after stopping.
        stopSlot.set([this] {
            calls.push_back("stop");
            this->running = false;
            setup.asrLabel.SetText("Qwen3 ASR：已停止");
        });
        buttonSlot.set([this] { calls.push_back("button"); });
        selects->engineSelectSink().SetOptions(setup.engineSelect.Options());
        selects->attachEngineHandler();
    }

    // `selects` is declared last and so destroyed first, while the engines, label and slots handed
    // to it still exist.
    EngineSetup setup;
    FakeLabel status;
    bool running;
    std::string translatorName = "qwen-mt", provider = "deepl";
    core::Slot<void()> stopSlot, buttonSlot;
    std::vector<std::string> calls;
    std::unique_ptr<AsrSelects> selects;
};

TEST(AsrSelects, SwitchingEngineWhileRunningStopsFirstAndEnablesTheSentenceBreakSelect) {
    SelectsFixture f(true);
    ASSERT_NE(f.setup.dashScope, nullptr);
    ASSERT_EQ(f.setup.engines.engineID(), "qwen");
    f.selects->asrEngineSelect()->SetSelected(std::string("Fun-ASR（语义断句/上下文）"));
    EXPECT_EQ(f.setup.engines.engineID(), "fun_asr");
    EXPECT_EQ(f.setup.dashScope->Model(), "fun-asr-realtime");
    EXPECT_EQ(f.setup.asrLabel.text(), std::string("Fun-ASR（语义断句/上下文）") + "：就绪");
    EXPECT_EQ(f.setup.prefs.getString("ui.asr_engine"), "fun_asr");
    // Recognition has to stop before the region's configuration is applied, and the button slot
    // runs last.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"stop", "remote:" + f.setup.engines.currentDashScopeRegion(), "button"}));
    EXPECT_EQ(f.status.text(), "状态：已切换 ASR 引擎，请重新启动 ASR");
    EXPECT_FALSE(f.selects->punctuationModeSelect()->Disabled());

    // The stop callback cleared `running`, so this second switch takes the idle path and the
    // history stays at the one text of the first.
    f.selects->asrEngineSelect()->SetSelected(std::string("Qwen3-ASR"));
    EXPECT_TRUE(f.selects->punctuationModeSelect()->Disabled());
    EXPECT_EQ(f.status.history().size(), 1u) << "an idle switch writes no status text";
}

TEST(AsrSelects, UnknownOrAbsentEnginesChangeNothing) {
    SelectsFixture f;
    f.selects->onASREngineSelected("Azure Speech");
    f.selects->onASREngineSelected("whatever");
    EXPECT_EQ(f.setup.engines.engineID(), "qwen");
    EXPECT_TRUE(f.calls.empty());
    // A known label through the same direct call does switch the model, so the two calls above
    // were refused for their labels.
    f.selects->onASREngineSelected(std::string("Qwen-Audio-3.0（语义断句/热词/上下文）"));
    EXPECT_EQ(f.setup.dashScope->Model(), "qwen-audio-3.0-asr-flash-streaming");
}

TEST(AsrSelects, SentenceBreakChoiceGoesToTheEngineAndThePreference) {
    SelectsFixture f;
    f.selects->punctuationModeSelect()->SetSelected(std::string(kPunctuationSemanticLabel));
    EXPECT_TRUE(f.setup.dashScope->SemanticPunctuationEnabled());
    EXPECT_EQ(f.setup.prefs.getString("ui.ds_punctuation_mode"), "semantic");
    EXPECT_EQ(f.status.text(), "状态：已切换为「断句：语义（标点更准，出句慢）」，若 ASR 正在运行请重启一次生效"
                               "；注意：语义断句要等模型判断句子说完整，连续讲话时可能十几秒才出一句");
    f.selects->onPunctuationModeSelected(std::string(kPunctuationVADLabel));
    EXPECT_FALSE(f.setup.dashScope->SemanticPunctuationEnabled());
    EXPECT_EQ(f.setup.prefs.getString("ui.ds_punctuation_mode"), "vad");
    EXPECT_EQ(f.status.text(), "状态：已切换为「断句：VAD（出句快，连续讲话推荐）」，若 ASR 正在运行请重启一次生效");

    // The select mirrors the engine's flag without running its handler.
    f.setup.dashScope->SetSemanticPunctuation(true);
    // The handler writes a status text on a choice, so an unchanged count after the sync shows
    // that it did not run.
    const auto texts = f.status.history().size();
    f.selects->syncPunctuationSelect();
    EXPECT_EQ(f.selects->punctuationModeSelect()->Selected(), kPunctuationSemanticLabel);
    EXPECT_EQ(f.status.history().size(), texts);
}

TEST(AsrSelects, StatusLineNamesRegionForQwenAndDashScopeTranslators) {
    SelectsFixture f;
    f.setup.engines.setCurrentDashScopeRegion("beijing");
    f.provider = "dashscope";
    f.selects->refreshASRStatusLine();
    EXPECT_EQ(f.selects->asrStatusLine()->GetText(), "ASR: Qwen3-ASR (北京) | Translator: qwen-mt (北京)");
    // The region after the translator follows the provider and not the name: the name is still
    // qwen-mt, yet with deepl no region is expected.
    f.provider = "deepl";
    f.setup.engines.setEngineID("fun_asr");
    EXPECT_EQ(f.selects->statusLineText(), "ASR: qwen3-asr-realtime | Translator: qwen-mt");
}

}  // namespace
}  // namespace orvanta::console
