#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "core/strings.hpp"
#include "core/tasks.hpp"

#include "flow_fixture.hpp"

namespace orvanta::pipeline::flowtest {
namespace {

const std::string kEnglish = "Good morning everyone.";
const std::string kThai = "สวัสดีตอนเช้าทุกคน";

class TranslationFlowTest : public FlowFixture {
protected:
    void SetUp() override {
        FlowFixture::SetUp();
        translator->byDefault("en", answer(kEnglish));
        translator->byDefault("th", answer(kThai));
    }
    bool requestDone() {
        return pumpUntil([this] { return idle() && tasks.running() == 0 && ui.depth() == 0; });
    }
    int callsFor(const std::string& code) {
        int n = 0;
        for (const auto& c : translator->calls()) n += c.starts_with(code + ":");
        return n;
    }
    bool waitCalls(const std::string& code, int n) {
        return pumpUntil([&] { return callsFor(code) >= n; });
    }
    translationStatistics& stats() { return pipeline->statistics(); }
};

TEST_F(TranslationFlowTest, CommittedSentenceIsTranslatedIntoEveryTarget) {
    final("大家早上好。");
    ASSERT_TRUE(requestDone());

    EXPECT_EQ(windows.display("英语").cues, (std::vector<std::string>{kEnglish}));
    EXPECT_EQ(windows.display("泰语").cues, (std::vector<std::string>{kThai}));
    EXPECT_EQ(single.langs["英语"], (std::vector<std::string>{kEnglish}));
    EXPECT_EQ(pipeline->cueStore().LockedCueTexts("英语"), (std::vector<std::string>{kEnglish}));
    auto arrivals = windows.arrivals;  // the targets finish in any order
    std::sort(arrivals.begin(), arrivals.end());
    auto expected = std::vector<std::string>{"英语", "泰语"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(arrivals, expected);

    ASSERT_TRUE(lineStands());
    EXPECT_TRUE(statusSeen("状态：翻译中..."));
    bool summary = false;
    for (const auto& s : statusHistory)
        summary = summary || std::regex_match(s, std::regex("状态：已翻译 2 个目标语言，耗时 0ms，\\d\\d:\\d\\d:\\d\\d"));
    EXPECT_TRUE(summary);
    EXPECT_EQ(status(), "状态：等待输入") << "the state change follows the summary";
    EXPECT_EQ(diagnostics, "目标语言状态：英语 正常 0ms | 泰语 正常 0ms");

    EXPECT_EQ(stats().requested.load(), 1u);
    EXPECT_EQ(stats().completed.load(), 1u);
    EXPECT_EQ(stats().targetSuccess.load(), 2u);
    EXPECT_EQ(stats().firstTargetCount.load(), 1u) << "only the first success of a request";
    EXPECT_EQ(stats().requestCostPoints.points().size(), 1u);
    auto names = tasks.names();
    EXPECT_NE(std::find(names.begin(), names.end(), "translation_request"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "translate_target_英语"), names.end());
    EXPECT_EQ(translator->contextFed().size(), 2u);
    EXPECT_TRUE(logged("[翻译请求] 发送请求: gen= 1 , segmentIsolated= true , utterance= 1 , appendLen= 6"));
}

TEST_F(TranslationFlowTest, DispatchSkipsFillerAndRepeatedTexts) {
    // Before any utterance exists the latest one is id 0, whose text is empty.
    pipeline->dispatch().translateNow();
    EXPECT_TRUE(logged("[翻译请求] 句段过短，跳过"));
    int fillers = 0;
    for (const char* filler : {"嗯嗯", "嗯，啊，哦。"}) {
        SCOPED_TRACE(filler);
        final(filler);
        ASSERT_TRUE(requestDone());
        EXPECT_EQ(loggedCount("[翻译请求] 口语填充，跳过"), ++fillers);
    }
    EXPECT_EQ(stats().requested.load(), 0u);

    final("这是一个完整的句子。");
    ASSERT_TRUE(requestDone());
    EXPECT_EQ(stats().requested.load(), 1u);
    pipeline->dispatch().translateNow();  // the latest again, same targets
    ASSERT_TRUE(requestDone());
    EXPECT_EQ(stats().requested.load(), 1u);
    EXPECT_TRUE(logged("[翻译请求] 重复请求，跳过: signature重复"));

    setTargets({"英语", "泰语", "日语"});
    translator->byDefault("ja", answer("皆さんおはようございます。"));
    pipeline->dispatch().translateNow();  // a new target re-translates the latest utterance
    ASSERT_TRUE(requestDone());
    EXPECT_EQ(stats().requested.load(), 2u);
    EXPECT_EQ(windows.display("日语").cues.size(), 1u);
}

TEST_F(TranslationFlowTest, NoTargetSelectedResetsAndTellsTheOperator) {
    final("第一句话已经翻译。");
    ASSERT_TRUE(requestDone());
    setTargets({"中文"});  // only the speaker language
    final("第二句话没有目标。");
    ASSERT_TRUE(requestDone());
    EXPECT_TRUE(statusSeen("状态：请至少勾选一个目标语言"));
    EXPECT_TRUE(logged("[translation_request] no target languages selected, skip"));
    EXPECT_EQ(pipeline->cueStore().LockedCueTexts("英语").size(), 0u);
    EXPECT_EQ(windows.display("英语").cues, (std::vector<std::string>{""})) << "every display emptied";
    EXPECT_EQ(pipeline->intake().latestUtteranceID(), 0u);
}

// Sentences committed while a request runs wait, and go out together in one request once it
// completes, in commit order: a slow model never lets the audience fall further behind.
TEST_F(TranslationFlowTest, CommitsDuringAFlightGoOutTogetherInCommitOrder) {
    Gate gate;
    translator->push("en", gate.then(answer("First sentence.")));
    translator->push("th", gate.then(answer(kThai)));
    translator->byDefault("en", translateEach({{"第二句话在这里。", "Second sentence."},
                                               {"第三句话在这里。", "Third sentence."},
                                               {"第四句话在这里。", "Fourth sentence."}}));
    final("第一句话在这里。");
    ASSERT_TRUE(waitCalls("en", 1));
    final("第二句话在这里。");
    final("嗯嗯");  // a filler in the queue is dropped on the way
    final("第三句话在这里。");
    ASSERT_TRUE(pumpUntil([this] { return loggedCount("在飞请求存在") >= 3 && ui.depth() == 0; }));
    EXPECT_EQ(pipeline->dispatch().deferredUtterances(), (std::vector<std::uint64_t>{2, 4}));
    gate.open();
    ASSERT_TRUE(pumpUntil([this] { return stats().completed.load() == 2 && idle() && ui.depth() == 0; }));
    final("第四句话在这里。");
    ASSERT_TRUE(requestDone());

    std::vector<std::string> en;
    for (const auto& c : translator->calls())
        if (c.starts_with("en:")) en.push_back(c);
    EXPECT_EQ(en, (std::vector<std::string>{"en:第一句话在这里。", "en:第二句话在这里。第三句话在这里。",
                                            "en:第四句话在这里。"}));
    EXPECT_EQ(pipeline->cueStore().LockedCueTexts("英语"),
              (std::vector<std::string>{"First sentence.", "Second sentence. Third sentence.", "Fourth sentence."}));
    EXPECT_TRUE(logged("[翻译请求] 合并排队句段: utterances= 2,4 , count= 2"));
    EXPECT_EQ(stats().requested.load(), 3u);
}

// A recogniser that commits an English sentence in pieces cut anywhere: no request carries a word
// or a number cut in two, the pieces that waited during a flight go out together as they were
// spoken (its spaces kept where the scripts alone would glue "costs$50"), and every committed
// word reaches the translator once.
TEST_F(TranslationFlowTest, RequestsCarryWholeWordsAsTheyWereSpoken) {
    speaker = "英语";  // the only target left is Thai
    Gate gate;
    translator->push("th", gate.then(answer(kThai)));
    final("Good morning.");
    ASSERT_TRUE(waitCalls("th", 1));
    constexpr const char* kPiece = "qwen_asr_result_interim_commit";
    auto piece = [&](const char* text, asr::CommitSpacing spacing) {
        pipeline->intake().spaceNextCommit(spacing);
        final(text, kPiece);
    };
    piece("It costs $5", asr::CommitSpacing::ByScript);
    piece("0 mo", asr::CommitSpacing::Direct);
    ASSERT_TRUE(pumpUntil([this] { return loggedCount("在飞请求存在") >= 2 && ui.depth() == 0; }));
    gate.open();
    ASSERT_TRUE(requestDone());
    piece("re for the Stu", asr::CommitSpacing::Direct);
    piece("dio.", asr::CommitSpacing::Direct);
    ASSERT_TRUE(requestDone());
    final("It costs $50 more for the Studio.", "qwen_asr_result_final");
    ASSERT_TRUE(requestDone());
    EXPECT_EQ(translator->calls(), (std::vector<std::string>{"th:Good morning.", "th:It costs $50",
                                                              "th:more for the", "th:Studio."}));
}

// The oldest waiting utterance that a completing request hands over is where the next request
// starts, also when a commit's dispatch runs before the hand-over task: a fast speaker's sentence
// is never translated after the ones that follow it.
TEST_F(TranslationFlowTest, AnUtteranceHandedOverAtACompletionIsNotOvertaken) {
    Gate gate;
    translator->push("en", gate.then(answer("First sentence.")));
    translator->push("th", gate.then(answer(kThai)));
    translator->byDefault("en", translateEach({{"第二句话在这里。", "Second sentence."},
                                               {"第三句话在这里。", "Third sentence."}}));
    final("第一句话在这里。");
    ASSERT_TRUE(waitCalls("en", 1));
    final("第二句话在这里。");
    final("第三句话在这里。");
    ASSERT_TRUE(pumpUntil([this] { return loggedCount("在飞请求存在") >= 2 && ui.depth() == 0; }));
    gate.open();
    // The request completes on its own tasks; what it hands back waits in the UI queue.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (tasks.running() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(tasks.running(), 0);
    pipeline->dispatch().translateNow();  // a commit's trigger dispatch, ahead of the hand-over
    ASSERT_TRUE(requestDone());
    std::vector<std::string> en;
    for (const auto& c : translator->calls())
        if (c.starts_with("en:")) en.push_back(c);
    EXPECT_EQ(en, (std::vector<std::string>{"en:第一句话在这里。", "en:第二句话在这里。第三句话在这里。"}));
    EXPECT_EQ(pipeline->cueStore().LockedCueTexts("英语"),
              (std::vector<std::string>{"First sentence.", "Second sentence. Third sentence."}));
}

// The rune limit of one request: what does not fit waits for the next one.
TEST_F(TranslationFlowTest, ABacklogBeyondTheRuneLimitGoesOutInSeveralRequests) {
    Gate gate;
    translator->push("en", gate.then(answer("Opening.")));
    translator->push("th", gate.then(answer(kThai)));
    std::vector<std::pair<std::string, std::string>> table;
    // With the number and the stop, 50 runes a sentence.
    const std::string body = "天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳云腾致雨露结为霜金生丽水玉出";
    for (int i = 1; i <= 5; ++i) table.emplace_back("S" + std::to_string(i) + body + "。", "T" + std::to_string(i) + ".");
    translator->byDefault("en", translateEach(table));
    translator->byDefault("th", answer(kThai));
    final("开场白就是这一句。");
    ASSERT_TRUE(waitCalls("en", 1));
    for (const auto& [source, out] : table) final(source);
    ASSERT_TRUE(pumpUntil([this] { return loggedCount("在飞请求存在") >= 5 && ui.depth() == 0; }));
    gate.open();
    ASSERT_TRUE(pumpUntil([this] { return stats().completed.load() == 3 && idle() && ui.depth() == 0; }));
    EXPECT_EQ(pipeline->cueStore().LockedCueTexts("英语"),
              (std::vector<std::string>{"Opening.", "T1. T2. T3.", "T4. T5."}))
        << "three sentences of 50 runes fit in 160, the fourth waits";
}

TEST_F(TranslationFlowTest, DebounceGivesOneDispatchAfterTheLastCall) {
    auto& d = pipeline->dispatch();
    auto debounces = [this] {
        for (const auto& row : core::split(ui.topSummary(20), " | "))
            if (row.starts_with("translation_debounce ")) return row;
        return std::string();
    };
    d.scheduleTranslationDebounced();
    clock.advance(10ms);
    d.scheduleTranslationDebounced();
    clock.advance(10ms);
    d.scheduleTranslationDebounced();
    clock.advance(29ms);
    EXPECT_EQ(debounces(), "");
    clock.advance(1ms);
    EXPECT_TRUE(debounces().starts_with("translation_debounce e=1 ")) << ui.topSummary(20);
    ASSERT_TRUE(requestDone());
    EXPECT_TRUE(logged("[翻译请求] 句段过短，跳过")) << "no utterance yet";
}

TEST_F(TranslationFlowTest, FailedTargetsChangeOnlyTheirStatus) {
    translator->byDefault("th", failWith("upstream exploded"));
    final("今天的会议现在开始。");
    ASSERT_TRUE(requestDone());
    EXPECT_EQ(windows.display("英语").cues, (std::vector<std::string>{kEnglish}));
    EXPECT_EQ(windows.languageDisplay("泰语"), nullptr) << "a failure never reaches a window";
    EXPECT_TRUE(diagnostics.starts_with("目标语言状态：英语 正常 0ms | 泰语 异常 ")) << diagnostics;
    EXPECT_EQ(stats().targetFailed.load(), 1u);
    EXPECT_EQ(stats().completed.load(), 1u) << "the request completes and is costed once";
}

TEST_F(TranslationFlowTest, TimedOutTargetReadsRequestTimeout) {
    translator->byDefault("th", blockUntilDone());
    final("今天的会议现在开始。");
    ASSERT_TRUE(waitCalls("th", 1));
    // The English run measures its cost on the same clock: it must be over before the clock moves.
    ASSERT_TRUE(pumpUntil([this] { return windows.languageDisplay("英语") != nullptr; }));
    // Each attempt's time-out and the retry pause run on the manual clock.
    ASSERT_TRUE(pumpUntil([this] {
        if (!idle()) clock.advance(500ms);
        return idle() && tasks.running() == 0 && ui.depth() == 0;
    }));
    EXPECT_EQ(diagnostics, "目标语言状态：英语 正常 0ms | 泰语 异常 请求超时");
    EXPECT_EQ(stats().targetTimeout.load(), 1u);
}

// An attempt that failed and a second one that came back empty: the run hands back the marker of
// an answer with nothing in it, and the target reads as failed.
TEST_F(TranslationFlowTest, AnEmptyAnswerAfterAFailedAttemptHandsBackNoResult) {
    setTargets({"英语"});
    translator->push("en", failWith("chat completions status=503: busy"));
    translator->push("en", answer(""));
    final("今天的会议现在开始。");
    ASSERT_TRUE(waitCalls("en", 1));
    ASSERT_TRUE(pumpUntil([this] {
        if (!idle()) clock.advance(100ms);  // the retry pause
        return idle() && tasks.running() == 0 && ui.depth() == 0;
    }));
    EXPECT_EQ(callsFor("en"), 2);
    EXPECT_EQ(diagnostics, "目标语言状态：英语 异常 (暂无结果)");
    EXPECT_EQ(windows.languageDisplay("英语"), nullptr);
    ASSERT_TRUE(lineStands());
    EXPECT_EQ(status(), "状态：翻译失败 - scripted: 暂无结果");
}

TEST_F(TranslationFlowTest, SwitchedOffTranslationHandsBackMarkers) {
    final("先提交一句话再说。");
    ASSERT_TRUE(requestDone());
    enabled = false;
    setTargets({"英语", "泰语", "日语"});  // a new signature
    pipeline->dispatch().scheduleTranslationDebounced();  // the debounce ignores the switch
    clock.advance(30ms);
    ASSERT_TRUE(requestDone());
    EXPECT_EQ(stats().requested.load(), 2u);
    EXPECT_EQ(diagnostics, "目标语言状态：英语 异常 (翻译已关闭) | 泰语 异常 (翻译已关闭) | 日语 异常 (翻译已关闭)");
    EXPECT_EQ(windows.display("英语").cues, (std::vector<std::string>{kEnglish})) << "the subtitle keeps its content";
}

TEST_F(TranslationFlowTest, LateResultsCountWithinTheGraceOrWhileTheirUtteranceIsKept) {
    struct Case {
        std::chrono::seconds late;
        bool dropUtterance;
        std::uint64_t stale;  // of the two target results and the summary
        bool shown;
    };
    const std::vector<Case> cases{
        {3s, true, 0, true},   // within 4 s of completion
        {5s, false, 1, true},  // past the grace, utterance still in the store: only the summary is stale
        {5s, true, 3, false},  // past the grace and forgotten
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.late.count());
        // clearInput
        pipeline->reset().forceClearTranslation();
        pipeline->intake().resetSourceTexts();
        ASSERT_TRUE(requestDone());
        windows.displays.clear();
        auto staleBefore = stats().stale.load();
        final("迟到的结果也要处理。");
        auto requested = stats().requested.load();
        auto completed = stats().completed.load();
        ASSERT_TRUE(pumpUntil([&] { return stats().requested.load() > requested; }));
        // The request runs to its end while its results wait in the queue: until it has counted
        // its completion and every task it started has returned.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline &&
               !(stats().completed.load() > completed && idle() && tasks.running() == 0))
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(idle());
        clock.advance(c.late);
        if (c.dropUtterance) pipeline->cueStore().Reset();
        ASSERT_TRUE(requestDone());
        EXPECT_EQ(stats().stale.load() - staleBefore, c.stale);
        EXPECT_EQ(windows.languageDisplay("英语") != nullptr, c.shown);
    }
}

TEST_F(TranslationFlowTest, UnknownLanguageLabelHandsBackUnsupported) {
    std::vector<targetTranslationResult> got;
    std::mutex mu;
    std::string joined = pipeline->requests().translateTargets(
        core::background(), 0, "中文", "一些文字", {"火星语", "英语"}, [&](targetTranslationResult r) {
            std::lock_guard lock(mu);
            got.push_back(std::move(r));
        });
    tasks.joinAll();
    EXPECT_EQ(joined, "[火星语] (语言不支持)\n[EN] " + kEnglish);
    ASSERT_EQ(got.size(), 2u);
    for (const auto& r : got) {
        if (r.TargetLang != "火星语") continue;
        EXPECT_FALSE(r.Success);
        EXPECT_TRUE(r.SoftFailed);
        EXPECT_EQ(r.Text, "(语言不支持)");
    }
}

// The console runs a request's tasks on a fixed set of threads made at start, here as many as
// there are targets. A translator that holds one target's answer keeps one of them, and the other
// target still runs on the other: no task of a request waits for another of the pool.
class PooledTranslationFlowTest : public TranslationFlowTest {
protected:
    core::SafeGo requestTaskStarter() override { return pool.starter(); }
    ~PooledTranslationFlowTest() override {
        // Whatever still holds a thread ends with its request, before the pool joins its threads.
        pipeline->reset().forceClearTranslation();
    }
    core::TaskPool pool{2};
};

TEST_F(PooledTranslationFlowTest, ATargetHeldByItsTranslatorLeavesTheOtherTargetAndTheNextRequestTheirThreads) {
    auto newest = [&](const char* language) {
        auto* d = static_cast<RecordingSurface*>(windows.languageDisplay(language));
        return d && !d->cues.empty() ? d->cues.back() : std::string();
    };
    translator->push("en", blockUntilDone());
    final("大家早上好。");
    // The English run reaches its translator, which holds it; the Thai run, on the other thread,
    // is shown meanwhile (the two start together, so either may reach its translator first).
    ASSERT_TRUE(pumpUntil([&] { return callsFor("en") == 1; })) << "the English target never ran";
    ASSERT_TRUE(pumpUntil([&] { return newest("泰语") == kThai; }))
        << "the other target waited for the held one";
    EXPECT_EQ(callsFor("en"), 1);
    EXPECT_FALSE(idle()) << "the request ended while a target was still held";

    // The operator clears: the held run ends with its request, and the next sentence reaches both
    // windows on the same threads.
    pipeline->reset().forceClearTranslation();
    final("下面请看我们的新产品。");
    ASSERT_TRUE(pumpUntil([&] {
        return idle() && ui.depth() == 0 && newest("英语") == kEnglish;
    })) << "the pool was left without a free thread";
    EXPECT_EQ(callsFor("en"), 2);
    EXPECT_EQ(pool.threads(), 2);
}

TEST_F(TranslationFlowTest, CostPointsKeepNinetySeconds) {
    auto& runner = pipeline->requests();
    runner.recordTranslationCost(-5);
    EXPECT_EQ(stats().completed.load(), 0u);
    runner.recordTranslationCost(100);
    clock.advance(91s);
    runner.recordTranslationCost(40);
    EXPECT_EQ(stats().completed.load(), 2u);
    EXPECT_EQ(stats().maxCostMS.load(), 100u);
    EXPECT_EQ(stats().lastCostMS.load(), 40u);
    EXPECT_EQ(stats().costSumMS.load(), 140u);
    auto points = stats().requestCostPoints.points();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].costMS, 40u);
}

}  // namespace
}  // namespace orvanta::pipeline::flowtest
