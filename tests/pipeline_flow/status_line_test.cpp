// The status line that the pipeline shares with everyone else: each of its own texts (states,
// recognition activity, a request's outcome) stands a second before the newest one waiting
// replaces it, the idle state follows only once nothing has been heard for a while, someone else's
// text stands three seconds on the pipeline's clock before they replace it, and a translation
// failure held back meanwhile is shown when the time is up.
#include <gtest/gtest.h>

#include <regex>

#include "flow_fixture.hpp"

namespace orvanta::pipeline::flowtest {
namespace {

const std::string kAction = "状态：已保存 2 个敏感词";

class StatusLineTest : public FlowFixture {
protected:
    void SetUp() override {
        FlowFixture::SetUp();
        setTargets({"英语"});
        translator->byDefault("en", translateEach({{"大家早上好", "Good morning everyone."},
                                                   {"今天天气不错", "The weather is fine today."},
                                                   {"我们开始吧", "Let us begin."}}));
    }
    // A realtime engine's interim (its source name names the engine).
    void realtimeInterim(std::string_view text) { interim(text, "qwen_asr"); }
    void realtimeFinal(std::string_view text) { final(text, "qwen_asr"); }
    bool done() { return pumpUntil([this] { return idle() && tasks.running() == 0 && ui.depth() == 0; }); }
};

// The realtime engine's interim writes its activity text first and posts the recognising state
// before it: the state is the pipeline's own and shows once the activity text has stood its time.
TEST_F(StatusLineTest, TheRecognisingStateShowsWithTheRealtimeEngine) {
    realtimeInterim("大家早上好");
    ASSERT_TRUE(done());
    EXPECT_TRUE(std::regex_match(status(), std::regex("状态：Qwen3 ASR 识别更新 \\d\\d:\\d\\d:\\d\\d"))) << status();
    ASSERT_TRUE(lineStands());
    EXPECT_EQ(status(), "状态：识别中");
    realtimeFinal("大家早上好。");
    ASSERT_TRUE(done() && lineStands());
    EXPECT_TRUE(std::regex_match(statusHistory.at(statusHistory.size() - 2),
                                 std::regex("状态：已翻译 1 个目标语言，耗时 0ms，\\d\\d:\\d\\d:\\d\\d")))
        << "the translating state of no time gives way to the outcome: " << statusHistory.at(statusHistory.size() - 2);
    EXPECT_EQ(status(), "状态：等待输入");
}

// A talk whose texts change faster than one can read: each text of the pipeline stands a second,
// the newest one waiting then follows (none is lost at the end), and the line does not say that
// the console waits for input while it hears the speaker between two requests.
TEST_F(StatusLineTest, EachTextStandsASecondAndTheIdleStateWaitsForTheQuiet) {
    Gate gate;
    translator->push("en", gate.then(answer("Good morning everyone.")));
    realtimeInterim("大家早上好");
    ASSERT_TRUE(done());
    const std::string first = status();
    clock.advance(kOwnTextStands - 1ms);
    realtimeFinal("大家早上好。");
    ASSERT_TRUE(pumpUntil([this] { return !translator->calls().empty() && ui.depth() == 0; }));
    EXPECT_EQ(status(), first) << "replaced before it stood its time";
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([this] { return ui.depth() == 0; }));
    EXPECT_EQ(status(), "状态：翻译中...") << "the newest text waiting follows when the time is up";

    // The request ends and the speaker goes on: each sentence is translated before the next one
    // is heard, and the line never says "等待输入" in between.
    gate.open();
    ASSERT_TRUE(done());
    const auto idleSeen = [this] { return statusSeen("状态：等待输入"); };
    for (const char* sentence : {"今天天气不错。", "我们开始吧。"}) {
        clock.advance(kQuietBeforeIdle * 3 / 4);
        realtimeFinal(sentence);
        ASSERT_TRUE(done());
        EXPECT_FALSE(idleSeen()) << sentence;
    }
    clock.advance(kOwnTextStands);
    ASSERT_TRUE(done());
    EXPECT_TRUE(status().starts_with("状态：已翻译 1 个目标语言")) << status();

    // Quiet: the idle state follows once nothing has been heard for the time, not before.
    clock.advance(kQuietBeforeIdle - kOwnTextStands - 1ms);
    ASSERT_TRUE(done());
    EXPECT_FALSE(idleSeen());
    clock.advance(1ms);
    ASSERT_TRUE(done());
    EXPECT_EQ(status(), "状态：等待输入");

    // The recogniser says its last sentence once more: its activity shows, nothing is translated,
    // and the idle state follows the quiet after it again.
    const std::size_t requests = translator->calls().size();
    realtimeFinal("我们开始吧。");
    clock.advance(kOwnTextStands);
    ASSERT_TRUE(done());
    EXPECT_TRUE(status().starts_with("状态：Qwen3 ASR 识别更新 ")) << status();
    ASSERT_TRUE(lineStands());
    EXPECT_EQ(translator->calls().size(), requests);
    EXPECT_EQ(status(), "状态：等待输入");
}

// An action's text stands three seconds while the talk goes on; the pipeline's texts in that time
// are not shown, the first one after it is.
TEST_F(StatusLineTest, AnActionsTextStandsThreeSecondsBeforeTheTalksTextsReplaceIt) {
    othersWrite(kAction);
    realtimeInterim("大家早上好");
    realtimeFinal("大家早上好。");
    ASSERT_TRUE(done());
    EXPECT_EQ(status(), kAction);
    clock.advance(std::chrono::milliseconds(2999));
    realtimeInterim("今天天气");
    ASSERT_TRUE(done());
    EXPECT_EQ(status(), kAction) << "replaced before it stood three seconds";
    EXPECT_EQ(windows.display("英语").cues, (std::vector<std::string>{"Good morning everyone."}))
        << "the translation went on meanwhile";

    clock.advance(std::chrono::milliseconds(1));
    realtimeInterim("今天天气不错");
    ASSERT_TRUE(done());
    EXPECT_TRUE(std::regex_match(status(), std::regex("状态：Qwen3 ASR 识别更新 \\d\\d:\\d\\d:\\d\\d"))) << status();

    // A second action while the first one's time runs starts the time again.
    othersWrite(kAction);
    clock.advance(std::chrono::seconds(2));
    othersWrite("状态：已清空历史录入");
    clock.advance(std::chrono::seconds(2));
    realtimeFinal("今天天气不错。");
    ASSERT_TRUE(done());
    EXPECT_EQ(status(), "状态：已清空历史录入");
    clock.advance(std::chrono::seconds(1));
    realtimeInterim("我们开始");
    ASSERT_TRUE(done());
    EXPECT_NE(status(), "状态：已清空历史录入");
}

// A translation fails while an action's text stands: the failure is shown once that text has
// stood its time, though the speaker has paused and no other text of the pipeline comes.
TEST_F(StatusLineTest, AFailureHeldBehindAnActionsTextIsShownWhenItsTimeIsUp) {
    translator->push("en", failWith("service unavailable"));
    othersWrite(kAction);
    realtimeFinal("大家早上好。");
    ASSERT_TRUE(done());
    EXPECT_EQ(status(), kAction);
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(pumpUntil([this] { return status() != kAction; }));
    EXPECT_EQ(status(), "状态：翻译失败 - scripted: service unavailable");

    // Held again, but the next translation succeeds in the meantime: the passed failure is not
    // shown when the time is up.
    othersWrite(kAction);
    realtimeFinal("今天天气不错。");
    ASSERT_TRUE(done());
    EXPECT_EQ(status(), kAction);
    translator->push("en", failWith("service unavailable"));
    clock.advance(std::chrono::seconds(1));
    othersWrite(kAction);
    realtimeFinal("我们开始吧。");
    ASSERT_TRUE(done());
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(pumpUntil([this] { return status() != kAction; }));
    EXPECT_EQ(status(), "状态：翻译失败 - scripted: service unavailable");
}

// An interim arrives while the request is in flight: the failure that ends the request is still
// the pipeline's own text and stands when the speaker then pauses.
TEST_F(StatusLineTest, AFailureAfterAnInterimDuringTheFlightIsShownAndStands) {
    Gate gate;
    translator->push("en", gate.then(failWith("service unavailable")));
    realtimeFinal("大家早上好。");
    ASSERT_TRUE(pumpUntil([this] { return !translator->calls().empty(); }));
    realtimeInterim("今天天气");
    ASSERT_TRUE(pumpUntil([this] { return ui.depth() == 0; }));
    gate.open();
    ASSERT_TRUE(done() && lineStands());
    EXPECT_EQ(status(), "状态：翻译失败 - scripted: service unavailable");
    clock.advance(std::chrono::seconds(10));
    ASSERT_TRUE(done());
    EXPECT_EQ(status(), "状态：翻译失败 - scripted: service unavailable");
}

}  // namespace
}  // namespace orvanta::pipeline::flowtest
