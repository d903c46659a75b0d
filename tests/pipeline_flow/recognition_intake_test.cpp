#include "pipeline/recognition_intake.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>

#include "core/strings.hpp"
#include "core/utf8.hpp"

#include "flow_fixture.hpp"
#include "pipeline/asr_adapters.hpp"

namespace orvanta::pipeline::flowtest {
namespace {

class IntakeTest : public FlowFixture {
protected:
    void SetUp() override {
        FlowFixture::SetUp();
        enabled = false;  // the intake alone: commits queue utterances but start no request
    }
    SourceIntake& in() { return pipeline->intake(); }
};

TEST_F(IntakeTest, FinalsOpenUtterancesAndJoinAsTheirScriptsCallFor) {
    final("Hello.");
    final("Fine.");
    EXPECT_EQ(in().canonicalSourceText(), "Hello. Fine.");
    EXPECT_EQ(in().sourceTranscript(), "Hello. Fine.");
    EXPECT_EQ(in().liveSourceText(), "");
    EXPECT_EQ(in().latestUtteranceID(), 2u);
    EXPECT_EQ(pipeline->cueStore().SourceForUtterance(1), "Hello.");
    EXPECT_EQ(pipeline->cueStore().SourceForUtterance(2), "Fine.");
    EXPECT_EQ(pipeline->dispatch().deferredUtterances(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(manualEntry, "Hello. Fine.");
    EXPECT_EQ(speakerSurface.lastCommitted, "Hello. Fine.");
    EXPECT_EQ(speakerSurface.lastLive, "");
    EXPECT_EQ(single.source, "Hello. Fine.|");
    ASSERT_TRUE(settle());
    // translation is off: the trigger's tasks ran and dispatched nothing
    EXPECT_FALSE(logged("[翻译请求]"));
}

TEST_F(IntakeTest, RepeatedFinalsAreSkippedOnlyWhenLongEnough) {
    struct Case {
        std::string text;
        std::string canonicalAfterRepeat;
        std::uint64_t utterances;
    };
    const std::vector<Case> cases{
        {"今天我们讨论天气。", "今天我们讨论天气。", 1},  // 9 runes: a repeat commits nothing
        {"好的。", "好的。好的。", 2},                    // 3 runes: committed again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        in().resetSourceTexts();
        pipeline->cueStore().Reset();
        final(c.text);
        interim("别的话");
        final(c.text);
        EXPECT_EQ(in().canonicalSourceText(), c.canonicalAfterRepeat);
        EXPECT_EQ(pipeline->cueStore().SourceForUtterance(c.utterances), c.text);
        EXPECT_EQ(pipeline->cueStore().SourceForUtterance(c.utterances + 1), "");
        EXPECT_EQ(in().liveSourceText(), "") << "a skipped commit still empties the live text";
    }
}

TEST_F(IntakeTest, EngineStartWidensTheRepeatWindowForOneCommit) {
    // A long first sentence, then more than 240 runes of other text after it.
    std::string first = "我们今天在这里召开年度技术大会，欢迎各位来宾。";
    std::string filler;
    for (int i = 0; i < 30; ++i) filler += "第" + std::to_string(i) + "段发言内容。";
    final(first);
    final(filler);
    std::string before = in().canonicalSourceText();

    in().markASRSessionStarted();
    final(filler);  // within the last 4800 runes: skipped
    EXPECT_EQ(in().canonicalSourceText(), before);

    final("新的句子开始了。");  // flag consumed: ordinary commits again
    EXPECT_NE(in().canonicalSourceText(), before);
    EXPECT_TRUE(in().canonicalSourceText().ends_with("新的句子开始了。"));
}

TEST_F(IntakeTest, InterimsShowLiveTextAndExactRepeatsAreDropped) {
    interim("你好世界");
    EXPECT_EQ(in().liveSourceText(), "你好世界");
    EXPECT_EQ(manualEntry, "你好世界 ···");
    EXPECT_EQ(speakerSurface.lastLive, "你好世界");
    int calls = speakerSurface.streamingCalls;
    interim("你好世界");
    EXPECT_EQ(speakerSurface.streamingCalls, calls);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(statusSeen("状态：识别中"));

    final("你好世界");  // the same text as a final is committed
    EXPECT_EQ(in().canonicalSourceText(), "你好世界");
    EXPECT_EQ(in().latestUtteranceID(), 1u);
}

TEST_F(IntakeTest, InterimHoldingTheCommittedTailIsNotShown) {
    final("今天天气很好。");
    interim("今天天气很好。我们出去走走");
    EXPECT_EQ(in().liveSourceText(), "");
}

TEST_F(IntakeTest, LiveRevisionsNeedThreeMoreRunesToReplace) {
    struct Case {
        std::string previous, next, expected;
    };
    const std::vector<Case> cases{
        {"我们今天去公园", "我们明天去公园", "我们今天去公园"},
        {"我们今天去公园", "我们明天去公园散步吧", "我们明天去公园散步吧"},
        {"我们今天去公园", "我们今天去公园玩", "我们今天去公园玩"},  // an extension stands
        // A reading that differs only in punctuation, case or spacing adds what follows to the live
        // text as it stands: what the audience already reads does not change.
        {"今天，天气", "今天天气好", "今天，天气好"},
        {"Hello, world", "hello world ok", "Hello, world ok"},
        // A reading longer by three runes or more stands as it is.
        {"Hello every", "Hello, everyone", "Hello, everyone"},
        // Only an overlap with the end: what the next text adds follows with its own spacing.
        {"我们今天去公园", "去公园散步", "我们今天去公园散步"},
        {"we go to the park", "the park and walk", "we go to the park and walk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        in().resetASRUIState();
        in().clearLastInterimText();
        interim(c.previous);
        interim(c.next);
        EXPECT_EQ(in().liveSourceText(), c.expected);
    }
}

// How each commit meets the committed text: a text of its own by the scripts' rule, a piece that
// continues an utterance as the recogniser spaced it, and the end of a final beyond the pieces
// already committed with the spacing the final has there.
TEST_F(IntakeTest, CommitsKeepTheRecognisersSpacing) {
    struct Commit {
        const char* text;
        asr::CommitSpacing spacing;
    };
    struct Case {
        const char* name;
        std::vector<Commit> commits;
        const char* transcript;
    };
    using S = asr::CommitSpacing;
    const std::vector<Case> cases{
        {"Chinese sentences", {{"今天天气好。", S::ByScript}, {"我们走吧", S::ByScript}}, "今天天气好。我们走吧"},
        {"Chinese piece cut inside a word, then the final",
         {{"欢", S::ByScript}, {"迎各位来宾", S::Direct}, {"欢迎各位来宾。", S::ByScript}},
         "欢迎各位来宾。"},
        {"English pieces", {{"Good morning", S::ByScript}, {"every", S::Space}, {"one, wel", S::Direct},
                            {"Good morning everyone, welcome.", S::ByScript}},
         "Good morning everyone, welcome."},
        {"Russian sentences", {{"Добро пожаловать.", S::ByScript}, {"Начнём", S::ByScript}},
         "Добро пожаловать. Начнём"},
        {"Arabic sentences", {{"مرحبا بالضيوف", S::ByScript}, {"الكرام", S::ByScript}}, "مرحبا بالضيوف الكرام"},
        {"Korean after a comma", {{"여러분,", S::ByScript}, {"안녕하세요", S::ByScript}}, "여러분, 안녕하세요"},
        {"Korean piece cut inside a word", {{"안녕", S::ByScript}, {"하세요 여러분", S::Direct}},
         "안녕하세요 여러분"},
        {"Japanese", {{"大規模言", S::ByScript}, {"語モデルです。", S::Direct}}, "大規模言語モデルです。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        in().resetSourceTexts();
        in().resetASRUIState();
        in().clearLastInterimText();
        for (const auto& commit : c.commits) {
            in().spaceNextCommit(commit.spacing);
            final(commit.text);
        }
        EXPECT_EQ(in().sourceTranscript(), c.transcript);
        EXPECT_EQ(in().canonicalSourceText(), c.transcript);
    }
}

// What the intake hands to translation: the source text of every utterance opened, oldest first.
std::vector<std::string> utteranceTexts(TextPipeline& p) {
    std::vector<std::string> out;
    for (std::uint64_t id = 1; id <= p.intake().latestUtteranceID(); ++id) out.push_back(p.cueStore().SourceForUtterance(id));
    return out;
}

// A recogniser's commits go out for translation only where a piece may end: a short piece waits
// for the next one and goes out with it, a word or number cut by a commit waits until it is whole,
// and at the end of the utterance everything committed goes out. Each committed rune goes out once.
// Nothing waits long: speech without clause marks goes out at a word end once it has waited a
// second, and a short word said alone before a pause is not glued to what follows it.
TEST_F(IntakeTest, PiecesGoOutForTranslationWholeAndOnce) {
    constexpr const char* kPiece = "qwen_asr_result_interim_commit";
    constexpr const char* kFinal = "qwen_asr_result_final";
    constexpr const char* kCut = "FunASR（标点强制断句）";
    struct Commit {
        const char* source;
        const char* text;
        asr::CommitSpacing spacing;
        std::chrono::milliseconds after{};  // since the commit before
    };
    struct Case {
        const char* name;
        const char* speaker;
        std::vector<Commit> commits;
        std::vector<std::string> utterances;
        const char* transcript;
    };
    using S = asr::CommitSpacing;
    const std::vector<Case> cases{
        {"Chinese settled one character at a time",
         "中文",
         {{kPiece, "各", S::ByScript}, {kPiece, "位", S::Direct}, {kPiece, "来", S::Direct}, {kPiece, "宾，", S::Direct},
          {kPiece, "大", S::Direct}, {kPiece, "家", S::Direct}, {kPiece, "好", S::Direct}, {kPiece, "。今", S::Direct},
          {kFinal, "各位来宾，大家好。今", S::ByScript}},
         // 今 is too short to go out alone: it waits for the next utterance.
         {"各位来宾，", "大家好。"},
         "各位来宾，大家好。今"},
        {"a Chinese number cut by a commit",
         "中文",
         {{kPiece, "售价1", S::ByScript}, {kPiece, "2", S::Direct}, {kPiece, "99元，", S::Direct},
          {kFinal, "售价1299元，", S::ByScript}},
         {"售价1299元，"},
         "售价1299元，"},
        {"English words, a number and an address cut by commits",
         "英语",
         {{kPiece, "Orvanta Stu", S::ByScript}, {kPiece, "dio 3.", S::Direct}, {kPiece, "5 costs 1,2", S::Direct},
          {kPiece, "99 yuan. Visit orvanta.", S::Direct}, {kPiece, "example.com/v2/downlo", S::Direct},
          {kPiece, "ad now.", S::Direct},
          {kFinal, "Orvanta Studio 3.5 costs 1,299 yuan. Visit orvanta.example.com/v2/download now.", S::ByScript}},
         {"Orvanta", "Studio", "3.5 costs", "1,299 yuan. Visit", "orvanta.example.com/v2/download", "now."},
         "Orvanta Studio 3.5 costs 1,299 yuan. Visit orvanta.example.com/v2/download now."},
        {"a one-rune final waits for the next sentence", "中文", {{kFinal, "好", S::ByScript}, {kFinal, "的，开始吧。", S::ByScript}},
         {"好的，开始吧。"}, "好的，开始吧。"},
        {"a one-rune final before a pause is not glued to the next sentence",
         "中文",
         {{kFinal, "嗯", S::ByScript},
          {kPiece, "第二", S::ByScript, 2s},
          {kPiece, "句话", S::Direct, 150ms},
          {kFinal, "第二句话。", S::ByScript, 150ms},
          {kFinal, "嗯", S::ByScript, 400ms},
          {kFinal, "第三句。", S::ByScript, 3s}},
         {"第二句话。", "第三句。"},
         "嗯第二句话。嗯第三句。"},
        {"Chinese without clause marks goes out at a word end once it has waited",
         "中文",
         {{kPiece, "大家", S::ByScript}, {kPiece, "好欢", S::Direct, 150ms}, {kPiece, "迎来", S::Direct, 150ms},
          {kPiece, "到今", S::Direct, 150ms}, {kPiece, "天的", S::Direct, 150ms}, {kPiece, "发布", S::Direct, 150ms},
          {kPiece, "会我", S::Direct, 150ms}, {kPiece, "们今", S::Direct, 150ms}, {kPiece, "天介", S::Direct, 150ms},
          {kPiece, "绍新", S::Direct, 150ms}, {kPiece, "产品", S::Direct, 150ms},
          {kFinal, "大家好欢迎来到今天的发布会我们今天介绍新产品", S::ByScript, 150ms}},
         // At 1050 ms the text has waited long enough: all but its last word (今) goes out.
         {"大家好欢迎来到今天的发布会我们", "今天介绍新产品"},
         "大家好欢迎来到今天的发布会我们今天介绍新产品"},
        {"punctuation cuts of the inference recogniser", "中文",
         {{kCut, "大家好，", S::ByScript}, {"FunASR", "大家好，欢迎光临。", S::ByScript}}, {"大家好，", "欢迎光临。"},
         "大家好，欢迎光临。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        speaker = c.speaker;
        in().resetSourceTexts();
        in().resetASRUIState();
        in().clearLastInterimText();
        pipeline->cueStore().Reset();
        in().setLatestUtteranceID(0);
        for (const auto& commit : c.commits) {
            clock.advance(commit.after);
            in().spaceNextCommit(commit.spacing);
            final(commit.text, commit.source);
        }
        EXPECT_EQ(utteranceTexts(*pipeline), c.utterances);
        EXPECT_EQ(in().sourceTranscript(), c.transcript);
    }
}

// A fast speaker: the recogniser commits the first two runes of a sentence and finalises the whole
// sentence right after. The final goes on from its committed start, however short that start is:
// nothing is shown or translated twice.
TEST_F(IntakeTest, AFinalRightAfterAShortPieceGoesOnFromIt) {
    final("第10项，结束。", "qwen_asr_result_final");
    in().spaceNextCommit(asr::CommitSpacing::ByScript);
    final("第1", "qwen_asr_result_interim_commit");
    final("第11项，推理优化。", "qwen_asr_result_final");
    EXPECT_EQ(in().sourceTranscript(), "第10项，结束。第11项，推理优化。");
    EXPECT_EQ(utteranceTexts(*pipeline), (std::vector<std::string>{"第10项，结束。", "第11项，推理优化。"}));
    EXPECT_EQ(speakerSurface.shownText(), "第10项，结束。第11项，推理优化。");
    // A final that repeats its committed pieces exactly adds nothing, however short.
    in().spaceNextCommit(asr::CommitSpacing::ByScript);
    final("好的", "qwen_asr_result_interim_commit");
    final("好的", "qwen_asr_result_final");
    EXPECT_EQ(in().sourceTranscript(), "第10项，结束。第11项，推理优化。好的");
}

// The speaker window while a realtime recogniser commits an English sentence piece by piece: the
// live text goes on from each piece as the recogniser read it, so no space appears inside a word
// and none goes missing between two, at any moment.
TEST_F(IntakeTest, TheLiveTextGoesOnFromAPieceAsTheRecogniserSpacedIt) {
    speaker = "英语";
    constexpr const char* kPiece = "qwen_asr_result_interim_commit";
    std::vector<std::string> shown;
    auto look = [&] { shown.push_back(speakerSurface.shownText()); };
    using asr::CommitSpacing;
    // As the runner hands them over: each piece and each live text with the spacing the
    // recogniser's text has before it.
    auto piece = [&](const char* text, CommitSpacing spacing, const char* stash, CommitSpacing stashSpacing) {
        in().spaceNextCommit(spacing);
        final(text, kPiece);
        in().spaceNextLive(stashSpacing);
        in().applyASRLiveSnapshot(stash);
        look();
    };
    auto live = [&](const char* text, CommitSpacing spacing) {
        in().spaceNextLive(spacing);
        interim(text, "qwen_asr_result");
        look();
    };
    live("Orvanta Studio 3.5", CommitSpacing::ByScript);
    piece("Orvanta Stu", CommitSpacing::ByScript, "dio 3.5", CommitSpacing::Direct);
    live("dio 3.5 costs", CommitSpacing::Direct);
    piece("dio", CommitSpacing::Direct, "3.5 costs", CommitSpacing::Space);
    live("3.5 costs 1,299 yuan", CommitSpacing::Space);
    piece("3.5 costs 1,2", CommitSpacing::Space, "99 yuan", CommitSpacing::Direct);
    final("Orvanta Studio 3.5 costs 1,299 yuan.", "qwen_asr_result_final");
    look();
    const std::vector<std::string> expected{
        "Orvanta Studio 3.5",        "Orvanta Studio 3.5",           "Orvanta Studio 3.5 costs",
        "Orvanta Studio 3.5 costs",  "Orvanta Studio 3.5 costs 1,299 yuan", "Orvanta Studio 3.5 costs 1,299 yuan",
        "Orvanta Studio 3.5 costs 1,299 yuan.",
    };
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(manualEntry, "Orvanta Studio 3.5 costs 1,299 yuan.");
}

class IntakeMinRunesTest : public IntakeTest {
    DisplayProfileTable profileTable() override {
        auto t = compiledDisplayProfiles();
        t.projection.InitialASRLiveMinRunes = 3;
        return t;
    }
};

TEST_F(IntakeMinRunesTest, FirstLiveTextNeedsTheProfileMinimum) {
    interim("好");
    EXPECT_EQ(in().liveSourceText(), "");
    interim("好的呀");
    EXPECT_EQ(in().liveSourceText(), "好的呀");
}

TEST_F(IntakeTest, LiveUpdatesCoalesceAndWaitForEarlierFinals) {
    in().countFinalProduced();  // a runner handed a final over and has not posted it yet
    in().queueASRLiveUpdate("FunASR", "中文", "第一");
    in().queueASRLiveUpdate("FunASR", "中文", "第一个");
    in().queueASRLiveUpdate("FunASR", "中文", "第一个词");
    EXPECT_EQ(ui.depth(), 1u) << "a burst costs one task";
    ui.post("ds_asr_result", [this] {
        in().applyASRResult("FunASR", "中文", "前面的话。", true);
        in().countFinalApplied();
    });
    ui.pump();
    // The interim re-posted itself behind the final: the final is committed first, then shown.
    EXPECT_EQ(in().canonicalSourceText(), "前面的话。");
    EXPECT_EQ(in().liveSourceText(), "第一个词");
    EXPECT_EQ(pipeline->cueStore().SourceForUtterance(1), "前面的话。");
    ASSERT_TRUE(settle());

    // A final that never lands holds an interim back for eight re-posts, not more.
    in().countFinalProduced();
    auto before = ui.counters().enqueued;
    in().queueASRLiveUpdate("FunASR", "中文", "后来又说了更多的话");
    ASSERT_TRUE(settle());
    EXPECT_EQ(in().liveSourceText(), "后来又说了更多的话");
    EXPECT_EQ(ui.counters().enqueued - before, 9u);
}

// A realtime recogniser's live text after a committed piece waits behind that piece; when the
// utterance's final lands before it, the live text is stale: the final said all of it, and shown
// after the committed text it would repeat the end of the sentence.
TEST_F(IntakeTest, AnInterimOvertakenByTheFinalAfterItIsNotShown) {
    in().queueASRLiveUpdate("qwen_asr_result", "中文", "欢迎");  // its task is queued already
    in().countFinalProduced();
    ui.post("qwen_asr_result_interim_commit", [this] {
        in().spaceNextCommit(asr::CommitSpacing::ByScript);
        in().applyASRResult("qwen_asr_result_interim_commit", "中文", "欢迎来", true);
        in().countFinalApplied();
    });
    in().queueASRLiveUpdate("qwen_asr_result", "中文", "到发布会。");
    in().countFinalProduced();
    ui.post("qwen_asr_result_final", [this] {
        in().applyASRResult("qwen_asr_result_final", "中文", "欢迎来到发布会。", true);
        in().countFinalApplied();
    });
    ASSERT_TRUE(settle());
    EXPECT_EQ(in().sourceTranscript(), "欢迎来到发布会。");
    EXPECT_EQ(in().liveSourceText(), "");
    EXPECT_EQ(speakerSurface.shownText(), "欢迎来到发布会。");
}

TEST_F(IntakeTest, LiveUpdatesFromRunnerThreadsAreApplied) {
    std::vector<std::thread> runners;
    for (int t = 0; t < 3; ++t) {
        runners.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) in().queueASRLiveUpdate("FunASR", "中文", "线程" + std::to_string(t) + "说话");
        });
    }
    for (auto& r : runners) r.join();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(in().liveSourceText().starts_with("线程"));
    in().queueASRLiveUpdate("FunASR", "中文", "线程里最后说的一整句话");
    ASSERT_TRUE(settle());
    EXPECT_EQ(in().liveSourceText(), "线程里最后说的一整句话") << "the scheduled flag was released";
}

TEST_F(IntakeTest, ResetsForgetPendingAndLiveText) {
    interim("说到一半");
    in().queueASRLiveUpdate("FunASR", "中文", "还没显示的");
    in().resetASRUIState();
    EXPECT_EQ(in().liveSourceText(), "");
    EXPECT_EQ(speakerSurface.lastLive, "");
    ASSERT_TRUE(settle());
    EXPECT_EQ(in().liveSourceText(), "") << "the queued live task finds nothing";
    in().flushPendingASRText();
    EXPECT_EQ(in().liveSourceText(), "");

    final("已经提交的。");
    in().resetSourceTexts();
    EXPECT_EQ(in().canonicalSourceText(), "");
    EXPECT_EQ(in().sourceTranscript(), "");
    EXPECT_EQ(speakerSurface.lastCommitted, "");
}

TEST_F(IntakeTest, StopCommitsTheLastInterim) {
    interim("最后一句话");
    // stopASR: flush, then commit
    in().flushPendingASRText();
    in().commitASRSnapshot();
    EXPECT_EQ(in().canonicalSourceText(), "最后一句话");
    EXPECT_EQ(in().latestUtteranceID(), 1u);
    EXPECT_TRUE(status().starts_with("状态：ASR 识别更新 "));
    in().commitASRSnapshot();  // nothing live: nothing committed
    EXPECT_EQ(in().latestUtteranceID(), 1u);
}

TEST_F(IntakeTest, ManualEditReplacesTheTextsAndSchedulesADispatch) {
    enabled = true;
    final("识别出来的。");
    ASSERT_TRUE(settle());
    in().onManualEntryChanged("  手动输入的文字  ");
    EXPECT_EQ(in().canonicalSourceText(), "手动输入的文字");
    EXPECT_EQ(in().sourceTranscript(), "手动输入的文字");
    EXPECT_EQ(speakerSurface.lastCommitted, "手动输入的文字");
    EXPECT_EQ(pipeline->cueStore().SourceForUtterance(2), "") << "a manual edit opens no utterance";
    clock.advance(29ms);
    EXPECT_EQ(ui.depth(), 0u);
    clock.advance(1ms);
    EXPECT_EQ(ui.depth(), 1u) << "translation_debounce";
    ASSERT_TRUE(settle());
}

TEST_F(IntakeTest, OnlyQwenSourcesUpdateTheActivityLabels) {
    interim("千问识别的", "qwen_asr");
    EXPECT_EQ(asrLabel, "Qwen3 ASR：识别中");
    EXPECT_TRUE(std::regex_match(status(), std::regex("状态：Qwen3 ASR 识别更新 \\d\\d:\\d\\d:\\d\\d"))) << status();
    asrLabel.clear();
    interim("别的引擎识别的", "QwenAudio3");
    EXPECT_EQ(asrLabel, "");
}

TEST_F(IntakeTest, SpeakerStreamShowsProtectedText) {
    rules.store(ReplacementRuleList{{"苹果", "香蕉"}});
    words.store(SensitiveWordList{"坏话"});
    final("我喜欢苹果坏话。");
    EXPECT_EQ(speakerSurface.lastCommitted, "我喜欢香蕉。");
    EXPECT_EQ(in().canonicalSourceText(), "我喜欢苹果坏话。") << "the request text stays as recognised";
}

// A long talk: the transcript keeps its end only (between one and two windows of runes, cut at a
// sentence mark), the speaker stream shows that end, and the protected text is made again when
// the replacement rules change.
TEST_F(IntakeTest, TranscriptKeepsItsEndOnly) {
    const std::string body = "天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳。";  // 32 runes
    std::string last;
    for (int n = 1; n <= 400; ++n) {
        last = std::to_string(n) + body;
        final(last);
        auto runes = core::utf8::runeCount(in().sourceTranscript());
        ASSERT_LE(runes, 2u * kTranscriptKeepRunes) << n;
    }
    std::string transcript = in().sourceTranscript();
    EXPECT_GE(core::utf8::runeCount(transcript), static_cast<std::size_t>(kTranscriptKeepRunes));
    EXPECT_TRUE(transcript.ends_with(last));
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(transcript.front()))) << "cut just after a sentence mark";
    EXPECT_EQ(speakerSurface.lastCommitted, transcript);

    rules.store(ReplacementRuleList{{"天地", "乾坤"}});
    in().refreshSourceStreamDisplay();
    EXPECT_EQ(speakerSurface.lastCommitted, core::replaceAll(transcript, "天地", "乾坤"));
}

TEST_F(IntakeTest, RecognitionRunnersReachTheIntakeThroughTheirInterface) {
    asr::RecognitionIntake& runners = in();
    runners.markASRSessionStarted();
    runners.countFinalProduced();
    runners.applyASRResult("FunASR", "中文", "适配器提交的。", true);
    runners.countFinalApplied();
    EXPECT_EQ(runners.canonicalSourceText(), "适配器提交的。");
    runners.queueASRLiveUpdate("FunASR", "中文", "  正在说 ");
    ASSERT_TRUE(settle());
    EXPECT_EQ(runners.liveSourceText(), "正在说");
    EXPECT_EQ(runners.normalizeASRRecognizedText(" a\r\nb "), "a b");
    EXPECT_EQ(runners.trimTrailingTextWindowPreferBoundary("第一句。第二句", 3), "第二句");
}

TEST(CutoffForRecognitionTest, ReleasedCutAdvancesByTheCutOffItself) {
    testing::ManualClock clock;
    CutoffForRecognition cutoff(SentenceCutoffConfig{true, 2, 600}, clock);
    const std::string text = "  你好，世界。还有";
    EXPECT_FALSE(cutoff.Check(text, clock.now()).second);
    clock.advance(std::chrono::milliseconds(600));
    auto [cut, released] = cutoff.Check(text, clock.now());
    ASSERT_TRUE(released);
    EXPECT_EQ(cut, "你好，世界。");
    // The runner computes its own count; the cut-off's span (blanks and mark included) wins.
    cutoff.setConsumedRunes(4242);
    cutoff.clearCandidate();
    EXPECT_EQ(cutoff.consumedRunes(), 8u);
    EXPECT_FALSE(cutoff.Check(text + "，更多。", clock.now()).second);

    cutoff.reset();
    EXPECT_EQ(cutoff.consumedRunes(), 0u);
}

TEST(SentenceRulesForRecognitionTest, MissingFilesFallBackToEmbeddedDefaults) {
    testing::ManualClock clock;
    SentenceRulesForRecognition rules(clock, "/nonexistent/sentence_cutoff.json", "/nonexistent/sentence_start_guard.json");
    auto guard = rules.makeGuard();
    auto now = clock.now();
    EXPECT_FALSE(guard->Filter("开头", now).second);
    EXPECT_FALSE(guard->Filter("开头的话", now + std::chrono::milliseconds(179)).second);
    auto [held, ok] = guard->Filter("开头的话语", now + std::chrono::milliseconds(180));
    EXPECT_TRUE(ok);
    EXPECT_EQ(held, "开头的话语");
    auto cutoff = rules.makeCutoff();
    EXPECT_FALSE(cutoff->Check("一，二。", clock.now()).second);
}

}  // namespace
}  // namespace orvanta::pipeline::flowtest
