/*
 * Runs the pipeline of the flow fixture from committed sentence to displayed cue and checks what
 * the windows, the cue store, the status line and the counters hold afterwards. One group applies
 * target results by hand with translation switched off; another lets scripted translators answer
 * real requests and then cancels or clears; the last applies display mode profiles. Display
 * changes are queued as UI tasks, so a test has to settle or wait for the request before it looks
 * at a window. The utterance id ties the steps together: commit returns it, and results and
 * deliveries are credited to it.
 */
#include <gtest/gtest.h>

#include "flow_fixture.hpp"
#include "pipeline/audience_routing.hpp"

namespace orvanta::pipeline::flowtest {
namespace {

const std::string kEnglish = "Good morning everyone.";
const std::string kThai = "สวัสดีตอนเช้าทุกคน";

// Marks of one class collapse to the first of a run, so a comma followed by an enumeration comma
// leaves the comma. A blank between two marks breaks the run, single dots inside "1.5.2" are no
// run, and outer blanks are trimmed.
TEST(CollapseRepeatedPunctuationTest, DropsRepeatsOfOneClass) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases{
        {"你好！！！", "你好！"}, {"好，、吗", "好，吗"}, {"好！ ！", "好！ ！"}, {"Hello!!", "Hello!"},
        {"Wait...", "Wait."},     {"1.5.2", "1.5.2"},     {"plain words", "plain words"}, {"  是吗？？ ", "是吗？"},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(collapseRepeatedPunctuation(c.in), c.out) << c.in;
}

// Results applied straight on the UI side, for utterances committed with translation off.
class AudienceTest : public FlowFixture {
protected:
    void SetUp() override {
        FlowFixture::SetUp();
        // With translation off a commit sends no request, so nothing but the results a test
        // applies can reach the displays.
        enabled = false;
    }
    // Settling before returning leaves the UI queue empty, which matters to tests that count
    // queued tasks right after a commit.
    std::uint64_t commit(const std::string& text) {
        final(text);
        EXPECT_TRUE(settle());  // the trigger's own tasks
        return pipeline->intake().latestUtteranceID();
    }
    // Builds the origin a real request would attach to its result. The source text is looked up in
    // the cue store by id, so the utterance has to be committed first.
    TargetResultOrigin origin(std::uint64_t id) {
        TargetResultOrigin o;
        o.utteranceID = id;
        o.sourceLang = "中文";
        o.sourceText = pipeline->cueStore().SourceForUtterance(id);
        o.shared = std::make_shared<RequestShared>();
        return o;
    }
    // Filled by position: language, text, cost in milliseconds, success, timeout, short reason,
    // and a last flag that is set here for failures.
    static targetTranslationResult ok(std::string lang, std::string text, std::int64_t cost = 100) {
        return {std::move(lang), std::move(text), cost, true, false, "", false};
    }
    static targetTranslationResult failed(std::string lang, std::string text, bool timeout = false) {
        return {std::move(lang), std::move(text), 50, false, timeout, "", true};
    }
    // Settles after applying, so the display tasks queued by the result have run when the caller
    // checks the windows.
    void apply(std::uint64_t id, const targetTranslationResult& r) {
        pipeline->results().applyTargetResult(origin(id), r);
        ASSERT_TRUE(settle());
    }
    AudienceRouter& audience() { return pipeline->audience(); }
};

TEST_F(AudienceTest, TargetStatusLineNamesEveryCurrentTarget) {
    auto& results = pipeline->results();
    // No result has been recorded yet, so the line says it is waiting rather than naming targets
    // without an outcome.
    EXPECT_EQ(results.targetStatusLine(), "目标语言状态：等待翻译");
    results.recordTargetStatus(ok("英语", kEnglish, 812));
    results.recordTargetStatus(targetTranslationResult{"泰语", "(翻译失败: 请求超时)", 2700, false, true, "请求超时", true});
    EXPECT_EQ(results.targetStatusLine(), "目标语言状态：英语 正常 812ms | 泰语 异常 请求超时");

    // A failure with neither text nor reason is shown as nothing returned; it also replaces the
    // earlier timeout entry of the same language.
    results.recordTargetStatus(failed("泰语", ""));
    EXPECT_EQ(results.targetStatusLine(), "目标语言状态：英语 正常 812ms | 泰语 异常 未返回");
    // The reason in the line comes from the result's own reason field, here different from the one
    // in the failure text.
    results.recordTargetStatus(targetTranslationResult{"泰语", "(翻译失败: x)", 5, false, false, "鉴权失败", true});
    EXPECT_EQ(results.targetStatusLine(), "目标语言状态：英语 正常 812ms | 泰语 异常 鉴权失败");

    // The line covers the current targets. The entries for the old targets do not bring it back
    // from the waiting text.
    setTargets({"日语"});  // no current target has an entry
    EXPECT_EQ(results.targetStatusLine(), "目标语言状态：等待翻译");
}

TEST_F(AudienceTest, LanguageWindowComesUpWithTheFirstTranslationAfterProjectionIsOn) {
    // With projection off the translation still reaches the language window's cues and the window
    // gets its options, but the window is not brought up.
    windows.projectionVisible = false;
    auto id = commit("第一句话来了。");
    apply(id, ok("英语", "The first sentence."));
    EXPECT_TRUE(windows.arrivals.empty());
    EXPECT_EQ(windows.reoptioned, (std::vector<std::string>{"英语"}));
    EXPECT_EQ(windows.display("英语").cues, (std::vector<std::string>{"The first sentence."}));

    windows.projectionVisible = true;
    id = commit("第二句话来了。");
    apply(id, ok("英语", "The second sentence."));
    EXPECT_EQ(windows.arrivals, (std::vector<std::string>{"英语"}));
    id = commit("第三句话来了。");
    apply(id, ok("英语", "The third sentence."));
    EXPECT_EQ(windows.arrivals.size(), 1u) << "shown once";

    // The same translation again is delivered as final and touches no window.
    auto reoptioned = windows.reoptioned.size();
    // The same utterance with the same text changes nothing to show, so the window options are not
    // applied again.
    apply(id, ok("英语", "The third sentence."));
    EXPECT_EQ(windows.reoptioned.size(), reoptioned);
    EXPECT_EQ(windows.display("英语").cues.back(), "The third sentence.");
}

// In single window mode the text goes to the shared window alone; the language window is neither
// shown nor given options.
TEST_F(AudienceTest, SingleWindowModeShowsAndReoptionsNoLanguageWindow) {
    windows.singleMode = true;
    auto id = commit("单窗口模式的句子。");
    apply(id, ok("英语", kEnglish));
    EXPECT_TRUE(windows.arrivals.empty());
    EXPECT_TRUE(windows.reoptioned.empty());
    EXPECT_EQ(single.langs["英语"], (std::vector<std::string>{kEnglish}));
}

TEST_F(AudienceTest, ResultsForLanguagesNoLongerTargetedAreDropped) {
    auto id = commit("目标语言改变了。");
    // The targets change between the commit and the result, as they may while a request is
    // running. The late result must create no window and leave no status entry.
    setTargets({"泰语"});
    apply(id, ok("英语", kEnglish));
    EXPECT_EQ(windows.languageDisplay("英语"), nullptr);
    EXPECT_EQ(pipeline->results().targetStatusLine(), "目标语言状态：等待翻译") << "no status entry";
}

TEST_F(AudienceTest, FailedResultReshowsLockedCuesOnlyInFollowRead) {
    for (DisplayMode m : {DisplayMode::FollowRead, DisplayMode::Projection}) {
        SCOPED_TRACE(DisplayModeText(m));
        mode = m;
        auto id = commit(m == DisplayMode::FollowRead ? "跟读模式的句子。" : "投屏模式的句子。");
        apply(id, ok("英语", m == DisplayMode::FollowRead ? "Follow read." : "Projection."));
        auto cues = windows.display("英语").cues;
        // Blanks the screen while the cue stays locked in the store, which makes it visible
        // whether the failure below brings the cue back.
        audience().showTranslationImmediate("英语", "");
        // The published fingerprints are forgotten, so showing the same cues again is not skipped
        // as a repeat.
        audience().deletePublishedFingerprints();
        ASSERT_TRUE(settle());
        ASSERT_EQ(windows.display("英语").cues, (std::vector<std::string>{""}));

        apply(id, failed("英语", "(翻译失败: 网络错误)"));
        if (m == DisplayMode::FollowRead)
            EXPECT_EQ(windows.display("英语").cues, cues);
        else
            EXPECT_EQ(windows.display("英语").cues, (std::vector<std::string>{""})) << "nothing changes on screen";
        // The status is reported in both modes, also where the screen is left alone.
        EXPECT_TRUE(diagnostics.starts_with("目标语言状态：英语 异常 ")) << diagnostics;
    }
}

// Projection locks the fresh text and follow-read locks the accumulated one. The two texts differ
// so that a mix-up shows, and each mode gets its own utterance so that the second cue is not a
// replacement of the first.
TEST_F(AudienceTest, ModeDecidesWhetherTextOrFallbackIsLocked) {
    windows.ensureTranslationWindow("英语");
    for (DisplayMode m : {DisplayMode::Projection, DisplayMode::FollowRead}) {
        mode = m;
        auto id = commit(m == DisplayMode::Projection ? "第一种模式。" : "第二种模式。");
        audience().deliverAudienceText("英语", "Fresh text.", "Accumulated text.", id, true);
        auto cues = pipeline->cueStore().LockedCues("英语");
        ASSERT_FALSE(cues.empty());
        EXPECT_EQ(cues.back().Text, m == DisplayMode::Projection ? "Fresh text." : "Accumulated text.");
    }
}

// Repeats are counted as finals but published once: two deliveries give finalsDelivered 2 and a
// single cue call. The replacement rule is applied on the way to the window, so "Hello friends."
// is shown as "Hi friends.".
TEST_F(AudienceTest, RepeatedDeliveryPublishesOnceAndCountsFinals) {
    windows.ensureTranslationWindow("英语");
    rules.store(ReplacementRuleList{{"Hello", "Hi"}});
    auto id = commit("你好朋友们。");
    audience().deliverAudienceText("英语", "Hello friends.", "Hello friends.", id, true);
    audience().deliverAudienceText("英语", "Hello friends.", "Hello friends.", id, true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(windows.display("英语").cueCalls, 1);
    EXPECT_EQ(windows.display("英语").cues, (std::vector<std::string>{"Hi friends."}));
    EXPECT_EQ(audience().finalsDelivered(), 2u);

    // A streaming request equal to the state costs nothing.
    audience().showTranslationStreaming("英语", "", "");
    EXPECT_EQ(audience().noopRedraws(), 1u);
    // A redraw that would change nothing is counted and dropped before it queues a task.
    EXPECT_EQ(ui.depth(), 0u);
}

// Utterance ids start at 1, so 0 stands for no utterance. There is then nothing to attach a cue
// to: no final is counted and no window is touched.
TEST_F(AudienceTest, ProjectionDeliveryWithoutUtteranceLocksNothing) {
    windows.ensureTranslationWindow("英语");
    audience().deliverAudienceText("英语", "Nothing to lock.", "Nothing to lock.", 0, true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(audience().finalsDelivered(), 0u);
    EXPECT_EQ(windows.display("英语").cueCalls, 0);
}

TEST_F(AudienceTest, LaterChangesWinOverQueuedDisplayTasks) {
    windows.ensureTranslationWindow("英语");
    auto id = commit("排队的显示任务。");
    audience().deliverAudienceText("英语", "Queued display.", "Queued display.", id, true);
    // The display task is queued but has not run, which is the moment the invalidation has to win.
    EXPECT_EQ(ui.depth(), 1u);
    audience().invalidateTranslationDisplay("英语");
    ASSERT_TRUE(settle());
    EXPECT_EQ(windows.display("英语").cueCalls, 0) << "the invalidated task did nothing";

    // Here two tasks compete: the immediate line is asked for first and the clear second. The
    // later one wins, so the window sees one call with no cues, and the single window is cleared
    // as well.
    audience().deletePublishedFingerprints();
    audience().showTranslationImmediate("英语", "Immediate line!!");
    audience().clearTranslationDisplay("英语");
    ASSERT_TRUE(settle());
    EXPECT_EQ(windows.display("英语").cueCalls, 1) << "only the clear ran";
    EXPECT_TRUE(windows.display("英语").cues.empty());
    EXPECT_EQ(single.cleared, (std::vector<std::string>{"英语"}));
}

// The first delivery comes 250 ms after the commit and is recorded. The second comes at 500 ms
// with another text for the same utterance and adds nothing.
TEST_F(AudienceTest, SentenceEndLatencyIsRecordedOnce) {
    windows.ensureTranslationWindow("英语");
    auto id = commit("这句话结束了。");
    clock.advance(250ms);
    audience().deliverAudienceText("英语", "This sentence ended.", "", id, true);
    clock.advance(250ms);
    audience().deliverAudienceText("英语", "This sentence ended now.", "", id, true);
    ASSERT_TRUE(settle());
    std::lock_guard lock(latencyMu);
    EXPECT_EQ(latencies, (std::vector<std::int64_t>{250}));
}

// An utterance's first preview is the first delivery that shows its translation, whether or not
// it ends a sentence; later deliveries of it, and deliveries that show nothing of it, add none.
TEST_F(AudienceTest, PreviewLatencyIsTakenOnceForEveryUtteranceShown) {
    windows.ensureTranslationWindow("英语");
    windows.ensureTranslationWindow("泰语");
    // Three utterances are committed at the same moment, so each latency below is simply the clock
    // time at which its text was first shown.
    auto ended = commit("这句话结束了。");
    auto open = commit("我们接着往下看");
    auto filler = commit("那么接下来呢");
    clock.advance(250ms);
    audience().deliverAudienceText("英语", "This sentence ended.", "", ended, true);
    clock.advance(150ms);
    audience().deliverAudienceText("泰语", "ประโยคนี้จบแล้ว", "", ended, true);  // shown already
    audience().deliverAudienceText("英语", "And we go on", "", open, true);
    audience().deliverAudienceText("英语", "um, uh", "", filler, true);  // a filler locks nothing
    EXPECT_EQ(audience().previewsDelivered(), 2u);
    clock.advance(100ms);
    audience().deliverAudienceText("英语", "So what comes next", "", filler, true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(audience().previewsDelivered(), 3u);
    // All five deliveries count as finals, including the filler that locked no cue and so gave no
    // preview.
    EXPECT_EQ(audience().finalsDelivered(), 5u);
    std::lock_guard lock(latencyMu);
    // 250 ms for the finished sentence, 250 + 150 = 400 for the open one, and 400 + 100 = 500 for
    // the third, whose filler delivery did not use up its preview.
    EXPECT_EQ(previewLatencies, (std::vector<std::int64_t>{250, 400, 500}));
    EXPECT_EQ(latencies, (std::vector<std::int64_t>{250})) << "only the sentence that ended has a sentence-end latency";
}

// The language displays get every cue the store keeps, newest last, not only the ones its joined
// text holds; in a long talk that is the cues the subtitles can still show, so it stays bounded.
TEST_F(AudienceTest, DisplaysShowEveryCueTheStoreKeeps) {
    // Five is far below the 12 cues that follow, so a display limited by this setting would lose
    // the first seven lines.
    pipeline->cueStore().SetMaxCues(5);
    for (int n = 1; n <= 12; ++n) {
        clock.advance(2s);
        auto id = commit("第" + std::to_string(n) + "句话说完了。");
        apply(id, ok("英语", std::to_string(n) + " is the sentence said."));
    }
    // A reference into the window's own list, so the checks further down see the later changes
    // without fetching it again.
    auto& shown = windows.display("英语").cues;
    ASSERT_EQ(shown.size(), 12u);
    EXPECT_EQ(shown.front(), "1 is the sentence said.");
    EXPECT_EQ(shown.back(), "12 is the sentence said.");
    EXPECT_EQ(single.langs["英语"], shown);
    EXPECT_EQ(audience().displayState("英语").cueTexts, shown);

    // The newest cue replaced: the last line changes, the others stay.
    auto id = pipeline->intake().latestUtteranceID();
    // The id is that of the last utterance, so its cue is replaced in place and the count stays
    // 12.
    apply(id, ok("英语", "12 is the sentence, said again."));
    ASSERT_EQ(shown.size(), 12u);
    EXPECT_EQ(shown.front(), "1 is the sentence said.");
    EXPECT_EQ(shown.back(), "12 is the sentence, said again.");

    // A long talk: the displays hold the cues the store keeps and no more.
    for (int n = 13; n <= 260; ++n) {
        clock.advance(2s);
        apply(commit("第" + std::to_string(n) + "句话说完了。"), ok("英语", std::to_string(n) + " is the sentence said."));
    }
    EXPECT_EQ(pipeline->cueStore().CueCount("英语"), static_cast<std::size_t>(kDefaultMaxCues));
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kDefaultMaxCues));
    EXPECT_EQ(shown.front(), "61 is the sentence said.");
    EXPECT_EQ(shown.back(), "260 is the sentence said.");
    EXPECT_EQ(shown, pipeline->cueStore().LockedCueTexts("英语"));
}

// After a reset the utterances are numbered from 1 again: their latencies are new ones.
TEST_F(AudienceTest, SentenceEndLatencyIsRecordedAgainAfterAReset) {
    windows.ensureTranslationWindow("英语");
    auto first = commit("重置之前的句子。");
    clock.advance(300ms);
    audience().deliverAudienceText("英语", "Before the reset.", "", first, true);
    // Clearing the translations and restarting the source texts are separate steps; the second is
    // what makes the numbering begin again.
    pipeline->reset().forceClearTranslation();
    pipeline->intake().resetSourceTexts();
    ASSERT_TRUE(settle());
    auto again = commit("重置之后的句子。");
    // The test rests on the id being reused. If the latency records survived the reset, the new
    // sentence would be taken for one already measured and the 200 would be absent.
    ASSERT_EQ(again, first);
    clock.advance(200ms);
    audience().deliverAudienceText("英语", "After the reset.", "", again, true);
    ASSERT_TRUE(settle());
    std::lock_guard lock(latencyMu);
    EXPECT_EQ(latencies, (std::vector<std::int64_t>{300, 200}));
    EXPECT_EQ(previewLatencies, (std::vector<std::int64_t>{300, 200}));
}

class ResetTest : public FlowFixture {
protected:
    void SetUp() override {
        FlowFixture::SetUp();
        // These defaults answer a request for which a test has pushed nothing more specific.
        translator->byDefault("en", answer(kEnglish));
        translator->byDefault("th", answer(kThai));
    }
    // Three conditions are needed: the request state is idle, no background task is running, and
    // the UI queue is empty. A request that has ended may still have display tasks waiting.
    bool requestDone() {
        return pumpUntil([this] { return idle() && tasks.running() == 0 && ui.depth() == 0; });
    }
    // Gives a test its starting point: one sentence committed, translated and on the English
    // display. The later checks for cleared or kept text would mean little without it.
    void translated(const std::string& text) {
        final(text);
        ASSERT_TRUE(requestDone());
        ASSERT_FALSE(windows.display("英语").cues.empty());
    }
    PipelineReset& reset() { return pipeline->reset(); }
};

// Stopping recognition during a request lets it finish: what it carried is not sent again, what
// was committed after it goes out once it is done, and a stop after everything was translated
// sends nothing. No committed sentence is lost at the stop and none is paid for twice.
TEST_F(ResetTest, StoppingSendsOnlyWhatNoRequestCarried) {
    // Holds back both answers of the first request, so the stop is sure to arrive while that
    // request is running.
    Gate gate;
    translator->push("en", gate.then(answer("Translating at the stop.")));
    translator->push("th", gate.then(answer(kThai)));
    // The pushed answers serve the first call of each language; the second English call falls back
    // to this table, which translates sentence by sentence.
    translator->byDefault("en", translateEach({{"停止识别时正在翻译。", "Translating at the stop."},
                                               {"第二句还在排队。", "Second still queued."},
                                               {"第三句也在排队。", "Third queued too."}}));
    final("停止识别时正在翻译。");
    // Both target runs have called the translator and are held at the gate before more is
    // committed.
    ASSERT_TRUE(pumpUntil([this] { return translator->calls().size() >= 2; }));
    final("第二句还在排队。");
    final("第三句也在排队。");
    // Each of the two later commits has to find the running request and say so in the log; only
    // then are both known to be waiting.
    ASSERT_TRUE(pumpUntil([this] { return loggedCount("在飞请求存在") >= 2 && ui.depth() == 0; }));

    // stopASR: the cancel, then the dispatch of what is left, which waits for the running request.
    reset().cancelTranslationPipeline(ClearPreview::No, ClearOverlay::No, ResetStream::No, "stop_asr");
    pipeline->dispatch().translateNow();
    // Still the two calls of the first request: the dispatch waits for it and starts no second one
    // alongside.
    EXPECT_EQ(translator->calls().size(), 2u);
    gate.open();
    ASSERT_TRUE(requestDone());
    auto& s = pipeline->statistics();
    // The cancel at the stop neither cancelled nor superseded the running request, so its answer
    // is used.
    EXPECT_EQ(s.canceled.load() + s.superseded.load(), 0u);
    // The target runs of a request start in any order.
    auto calls = translator->calls();
    std::sort(calls.begin(), calls.end());
    // Two requests for two targets make four calls. The two waiting sentences travel together in
    // the second request, and the first sentence is not repeated in it.
    EXPECT_EQ(calls, (std::vector<std::string>{"en:停止识别时正在翻译。", "en:第二句还在排队。第三句也在排队。",
                                               "th:停止识别时正在翻译。", "th:第二句还在排队。第三句也在排队。"}));
    EXPECT_EQ(windows.display("英语").cues,
              (std::vector<std::string>{"Translating at the stop.", "Second still queued. Third queued too."}));
    ASSERT_TRUE(lineStands());
    EXPECT_EQ(status(), "状态：等待输入");

    // A stop once everything is translated: nothing goes out.
    reset().cancelTranslationPipeline(ClearPreview::No, ClearOverlay::No, ResetStream::No, "stop_asr");
    pipeline->dispatch().translateNow();
    ASSERT_TRUE(requestDone());
    // The count stays 2 because the dispatch finds that its signature matches the last request and
    // skips it, as the log line shows.
    EXPECT_EQ(s.requested.load(), 2u);
    EXPECT_TRUE(logged("[翻译请求] 重复请求，跳过: signature重复"));
    ASSERT_TRUE(lineStands());
    EXPECT_EQ(status(), "状态：等待输入");
}

TEST_F(ResetTest, ForceClearEmptiesDisplaysCuesAndStatus) {
    translated("清空之前的句子。");
    reset().forceClearTranslation();
    ASSERT_TRUE(requestDone());
    EXPECT_EQ(windows.clearAllCalls, 1);
    EXPECT_TRUE(pipeline->cueStore().LockedCueTexts("英语").empty());
    EXPECT_EQ(pipeline->results().targetStatusLine(), "目标语言状态：等待翻译");
    EXPECT_EQ(pipeline->results().lastTranslation("英语"), "");
    EXPECT_EQ(windows.display("英语").cues, (std::vector<std::string>{""}));
    // The signature has to be forgotten with the rest, or the same sentence spoken again would be
    // skipped as a duplicate request.
    EXPECT_EQ(pipeline->dispatch().lastRequestSignature(), "");

    // The same sentence and translation after the clear show again: utterance 1, fresh display.
    pipeline->intake().resetSourceTexts();
    final("清空之前的句子。");
    ASSERT_TRUE(requestDone());
    EXPECT_EQ(pipeline->intake().latestUtteranceID(), 1u);
    EXPECT_EQ(windows.display("英语").cues, (std::vector<std::string>{kEnglish}));
}

TEST_F(ResetTest, CancelWithoutOptionalStepsKeepsEverythingShown) {
    translated("保留显示的句子。");
    auto line = pipeline->results().targetStatusLine();
    // Clearing the preview alone must not touch locked cues, the windows or the target status.
    reset().cancelTranslationPipeline(ClearPreview::Yes, ClearOverlay::No, ResetStream::No, "stop_asr");
    ASSERT_TRUE(requestDone());
    EXPECT_EQ(windows.clearAllCalls, 0);
    EXPECT_EQ(windows.display("英语").cues, (std::vector<std::string>{kEnglish}));
    EXPECT_EQ(pipeline->cueStore().LockedCueTexts("英语").size(), 1u);
    EXPECT_EQ(pipeline->results().targetStatusLine(), line);
    ASSERT_TRUE(lineStands());
    EXPECT_TRUE(statusSeen("状态：翻译中...")) << "the reset flight passes through the running state";
    EXPECT_EQ(status(), "状态：等待输入");
}

TEST_F(ResetTest, PendingDebounceIsStoppedByTheReset) {
    translated("防抖之前的句子。");
    setTargets({"英语", "泰语", "日语"});
    pipeline->dispatch().scheduleTranslationDebounced();
    // The reset comes before the clock moves, so the debounce is still pending when it is stopped.
    reset().cancelTranslationPipeline(ClearPreview::No, ClearOverlay::No, ResetStream::No, "stop_asr");
    clock.advance(100ms);
    ASSERT_TRUE(requestDone());
    // The one request is that of translated(); the debounced one was never sent although the clock
    // went on.
    EXPECT_EQ(pipeline->statistics().requested.load(), 1u);
}

// The path does not exist, so loading falls back to the embedded profiles, which are what the test
// below checks.
class DisplayModeProfileTest : public FlowFixture {
    DisplayProfileTable profileTable() override { return LoadDisplayProfiles("/nonexistent/display_profiles.json"); }
};

TEST_F(DisplayModeProfileTest, EmbeddedProfilesSetTheQwenSilence) {
    qwenSelected = true;
    struct Case {
        DisplayMode mode;
        std::int64_t silence;
        std::string log;
    };
    const std::vector<Case> cases{
        {DisplayMode::FollowRead, 280, "[display_mode] profile applied mode= follow_read label= 跟读"},
        {DisplayMode::Projection, 300, "[display_mode] profile applied mode= projection label= 投屏"},
    };
    for (const auto& c : cases) {
        // A value other than 200 is set first in each round, so the check below proves that the
        // profile set the limit and that it was not left over.
        pipeline->cueStore().SetMaxCues(5);
        pipeline->reset().applyDisplayModeProfile(c.mode);
        ASSERT_FALSE(qwen.calls.empty());
        EXPECT_EQ(qwen.calls.back(), c.silence);
        EXPECT_EQ(qwen.lang, "中文");
        EXPECT_EQ(pipeline->cueStore().MaxCues(), 200);
        EXPECT_TRUE(logged(c.log)) << c.log;
    }

    // A failed silence update is logged and does not stop the profile from being applied.
    qwen.failWith = "not connected";
    pipeline->reset().applyDisplayModeProfile(DisplayMode::FollowRead);
    EXPECT_TRUE(logged("[display_mode] asr silence update err= not connected"));

    qwenSelected = false;
    // The number of calls is taken before the profile is applied, because the list already holds
    // those of the earlier rounds.
    auto n = qwen.calls.size();
    pipeline->reset().applyDisplayModeProfile(DisplayMode::Projection);
    EXPECT_EQ(qwen.calls.size(), n) << "another engine selected: no silence change";
}

}  // namespace
}  // namespace orvanta::pipeline::flowtest
