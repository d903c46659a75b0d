// The engines' commit policies stepped result by result on a manual clock: no threads, no waits.
#include "asr/commit_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "runner_fakes.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::asr {
namespace {

using namespace std::chrono_literals;

QwenRealtimeResult interim(std::string text, std::string stash = "", std::int64_t sentence = 0) {
    return {std::move(text), std::move(stash), "zh", "", false, sentence};
}
QwenRealtimeResult final(std::string text, std::int64_t sentence = 0) {
    return {std::move(text), "", "zh", "", true, sentence};
}

std::optional<std::string> committedText(const ResultEffects& fx) {
    return fx.committed ? std::optional(fx.committed->text) : std::nullopt;
}
std::optional<std::string> queuedText(const ResultEffects& fx) {
    return fx.queuedLive ? std::optional(fx.queuedLive->text) : std::nullopt;
}

struct QwenPolicyFixture {
    explicit QwenPolicyFixture(QwenProfileValues profile) {
        console.profile = profile;
        policy.begin("中文");
        policy.sessionStarted("中文");
    }
    testing::FakeIntake intake;
    testing::FakeConsole console;
    testing::ManualClock clock;
    std::vector<int> silences;
    QwenCommitPolicy policy{intake, console, clock, [this](int ms, std::string_view) { silences.push_back(ms); }};
};

TEST(QwenCommitPolicy, ForcedAndTimeoutCommitsStripCommittedText) {
    QwenPolicyFixture f({300, 2, 2800, 50});  // spacing 50 counts as 150

    auto fx = f.policy.handle(interim("今天", "天气"));  // the first commit comes at once
    EXPECT_EQ(fx.task, "qwen_asr_result_interim_commit");
    EXPECT_EQ(fx.committed, (SourceText{"qwen_asr_result_interim_commit", "今天"}));
    EXPECT_EQ(fx.language, "zh");
    EXPECT_EQ(fx.snapshot, "天气");
    EXPECT_EQ(fx.queuedLive, (SourceText{"qwen_asr_result", "天气", CommitSpacing::Direct}));
    EXPECT_EQ(fx.snapshotSpacing, CommitSpacing::Direct);

    fx = f.policy.handle(interim("今天天气", "很好"));  // within the spacing: only live text
    EXPECT_FALSE(fx.committed);
    EXPECT_EQ(queuedText(fx), "天气很好");

    f.clock.advance(150ms);
    fx = f.policy.handle(interim("今天天气", "很好"));  // spacing passed: the new settled runes
    EXPECT_EQ(committedText(fx), "天气");
    EXPECT_EQ(queuedText(fx), "很好");

    // The stash stands for the maximum interim duration: a time-out commit takes it, not shown live.
    f.clock.advance(2800ms);
    fx = f.policy.handle(interim("今天天气", "很好啊"));
    EXPECT_EQ(fx.committed, (SourceText{"qwen_asr_result_interim_timeout_commit", "很好啊", CommitSpacing::Direct}));
    EXPECT_EQ(fx.snapshot, "很好啊");
    EXPECT_FALSE(fx.queuedLive);

    // The offset now points past the committed stash: only new words are live, nothing repeats.
    fx = f.policy.handle(interim("今天天气很好啊", "我们"));
    EXPECT_FALSE(fx.committed);
    EXPECT_EQ(queuedText(fx), "我们");

    // A final carries the whole utterance and resets the commit state.
    fx = f.policy.handle(final("今天天气很好啊我们走。"));
    EXPECT_EQ(fx.committed, (SourceText{"qwen_asr_result_final", "今天天气很好啊我们走。"}));
    EXPECT_EQ(fx.task, "qwen_asr_result_final");
    EXPECT_FALSE(fx.queuedLive);
    fx = f.policy.handle(interim("新"));  // one rune, below the minimum of 2: shown live only
    EXPECT_FALSE(fx.committed);
    EXPECT_EQ(queuedText(fx), "新");
    fx = f.policy.handle(interim("新的"));  // no commit yet in this utterance: committed at once
    EXPECT_EQ(committedText(fx), "新的");
}

// A time-out commit takes the unsure tail too. The settled text that follows is shorter for a
// while and then grows through the committed tail: what was committed is never committed or shown
// again, and each piece meets the one before it as the recogniser spaced them.
TEST(QwenCommitPolicy, TheTimeoutCommittedTailIsNeverCommittedAgain) {
    struct Step {
        const char* text;
        const char* stash;
        std::chrono::milliseconds after;
        const char* committed;  // nullptr: none
        CommitSpacing spacing;
        const char* live;  // nullptr: none
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"Chinese, cut inside a word",
         {{"推理", "优", 0ms, "推理", CommitSpacing::ByScript, "优"},
          {"推理", "优", 2800ms, "优", CommitSpacing::Direct, nullptr},
          {"推理", "优化", 10ms, nullptr, CommitSpacing::ByScript, "化"},
          {"推理优化方面", "的工作", 200ms, "化方面", CommitSpacing::Direct, "的工作"},
          {"推理优化方面的工作", "", 200ms, "的工作", CommitSpacing::Direct, nullptr}}},
        {"English, between words and inside one",
         {{"Good morning", " every", 0ms, "Good morning", CommitSpacing::ByScript, "every"},
          {"Good morning", " every", 2800ms, "every", CommitSpacing::Space, nullptr},
          {"Good morning every", "one", 200ms, nullptr, CommitSpacing::ByScript, "one"},
          {"Good morning everyone, wel", "come", 200ms, "one, wel", CommitSpacing::Direct, "come"},
          {"Good morning everyone, welcome to", "", 200ms, "come to", CommitSpacing::Direct, nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QwenPolicyFixture f({300, 1, 2800, 150});
        for (const Step& s : c.steps) {
            SCOPED_TRACE(std::string(s.text) + "|" + s.stash);
            f.clock.advance(s.after);
            auto fx = f.policy.handle(interim(s.text, s.stash));
            if (s.committed) {
                ASSERT_TRUE(fx.committed);
                EXPECT_EQ(fx.committed->text, s.committed);
                EXPECT_EQ(fx.committed->spacing, s.spacing);
            } else {
                EXPECT_FALSE(fx.committed) << fx.committed->text;
            }
            if (s.live) {
                EXPECT_EQ(queuedText(fx), s.live);
            } else {
                EXPECT_FALSE(fx.queuedLive) << fx.queuedLive->text;
            }
        }
    }
}

// The display profile's spacing and minimum as the policy reads them at each commit: below 1
// they are unset, and no spacing is closer than 150 ms.
TEST(QwenCommitPolicy, SpacingAndMinimumFloors) {
    struct Case {
        int spacingMs;
        int minRunes;
        std::string firstText;
        bool firstCommits;
        std::chrono::milliseconds wait;
        bool secondCommits;
    };
    const Case cases[] = {
        {50, 2, "一二", true, 149ms, false},   {50, 2, "一二", true, 150ms, true},
        {0, 2, "一二", true, 899ms, false},    {0, 2, "一二", true, 900ms, true},
        {400, 2, "一二", true, 399ms, false},  {400, 2, "一二", true, 400ms, true},
        {150, 0, "一", false, 0ms, true},      {150, 3, "一二", false, 0ms, true},
        {150, 1, "一", true, 150ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "spacing " << c.spacingMs << " min " << c.minRunes << " wait "
                                          << c.wait.count());
        QwenPolicyFixture f({300, c.minRunes, 2800, c.spacingMs});
        EXPECT_EQ(f.policy.handle(interim(c.firstText)).committed.has_value(), c.firstCommits);
        f.clock.advance(c.wait);
        // Two more settled runes than the first text.
        auto fx = f.policy.handle(interim(c.firstText + "三四"));
        EXPECT_EQ(fx.committed.has_value(), c.secondCommits);
    }
}

TEST(QwenCommitPolicy, BeginHandsTheTurnSilenceOnAndTakesTheTimeoutOnce) {
    for (auto [profileSilence, sent] : {std::pair{300, 300}, {280, 280}, {0, 700}, {-5, 700}}) {
        QwenPolicyFixture f({profileSilence, 2, 2800, 150});
        EXPECT_EQ(f.silences, std::vector<int>{sent}) << profileSilence;
    }

    // An unset maximum interim duration is 3500 ms; a later profile change does not move it.
    QwenPolicyFixture f({0, 0, 0, 0});
    EXPECT_EQ(committedText(f.policy.handle(interim("今天好"))), "今天好");
    f.console.profile.maxInterimDurationMs = 100;
    f.clock.advance(3499ms);
    auto fx = f.policy.handle(interim("今天好", "明天"));
    EXPECT_FALSE(fx.committed);
    EXPECT_EQ(queuedText(fx), "明天");
    f.clock.advance(1ms);
    fx = f.policy.handle(interim("今天好", "明天"));
    EXPECT_EQ(fx.committed, (SourceText{"qwen_asr_result_interim_timeout_commit", "明天", CommitSpacing::Direct}));
}

// With nothing committed in this utterance, the live text is what the full text adds to the
// committed text (its zero-width breaks aside), to its last 240 runes, or to the live text shown.
TEST(QwenCommitPolicy, LiveTextAgainstCommittedAndLiveText) {
    std::string earlier;
    for (int i = 0; i < 250; ++i) earlier += "甲";
    const std::string committed = earlier + "最后一句。";
    const std::string tail(core::utf8::lastRunes(committed, 240));
    std::string added;  // long enough that the full text outgrows the committed text
    for (int i = 0; i < 10; ++i) added += "新的";
    struct Case {
        std::string canonical, live, full;
        std::optional<std::string> shown;  // nullopt: dropped
    };
    const Case cases[] = {
        {"", "ab", "abcd", "cd"},
        {"", "ab", "ab", std::nullopt},
        {"早上\u200b好。", "", "早上好。", std::nullopt},
        {"早上\u200b好。", "", "早上好。大家", "大家"},
        {"其他", "", "大家好", "大家好"},
        {"早上好。", "ab", "abcd", "abcd"},  // the live text counts only while nothing is committed
        {committed, "", tail + added, added},
        {committed, "", tail + "新的", tail + "新的"},  // not longer than the committed text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full);
        QwenPolicyFixture f({300, 1000, 2800, 900});  // commits need 1000 runes: none here
        f.intake.canonical = c.canonical;
        f.intake.liveText = c.live;
        auto fx = f.policy.handle(interim(c.full));
        EXPECT_FALSE(fx.committed);
        EXPECT_EQ(queuedText(fx), c.shown);
    }
}

TEST(QwenCommitPolicy, ResultsThatNormaliseToNothingChangeNothing) {
    QwenPolicyFixture f({300, 2, 2800, 150});
    EXPECT_TRUE(f.policy.handle(interim("  ", " ")).empty());
    EXPECT_TRUE(f.policy.handle(final(" ")).empty());
    // The utterance is untouched: its first commit still comes at once.
    EXPECT_EQ(committedText(f.policy.handle(interim("你好"))), "你好");
}

struct CutPolicyFixture {
    explicit CutPolicyFixture(bool context = true) : contextOn(context) {
        policy.begin("中文");
        policy.sessionStarted("中文");
    }
    testing::SimpleRules rules;
    testing::ManualClock clock;
    bool contextOn;
    std::vector<std::string> noted;
    SentenceCutPolicy policy{"FunASR", rules, clock,
                             [this](std::string_view s, int max) {
                                 EXPECT_EQ(max, 5);
                                 noted.emplace_back(s);
                             },
                             [this] { return RecognitionContextSettings{contextOn, 5}; }};
};

TEST(SentenceCutPolicy, GuardsCutsFinalsAndLateInterims) {
    CutPolicyFixture f;
    EXPECT_TRUE(f.policy.handle(interim("大家好", "", 1)).empty());  // held by the guard
    f.clock.advance(200ms);
    auto fx = f.policy.handle(interim("大家好，今天", "", 1));  // released: the newest held text
    EXPECT_EQ(fx.task, "ds_asr_result");
    EXPECT_EQ(fx.language, "中文");  // the session's language, not the result's
    EXPECT_FALSE(fx.committed);
    EXPECT_EQ(fx.live, (SourceText{"FunASR", "大家好，今天"}));

    fx = f.policy.handle(interim("大家好，今天。我们", "", 1));  // two marks: a candidate only
    EXPECT_FALSE(fx.committed);
    f.clock.advance(600ms);
    fx = f.policy.handle(interim("大家好，今天。我们 开始", "", 1));  // stable: cut
    EXPECT_EQ(fx.committed, (SourceText{"FunASR（标点强制断句）", "大家好，今天。"}));
    EXPECT_EQ(fx.live, (SourceText{"FunASR", "我们 开始"}));

    fx = f.policy.handle(final("大家好，今天。我们开始吧。", 1));
    EXPECT_EQ(fx.committed, (SourceText{"FunASR", "大家好，今天。我们开始吧。"}));
    EXPECT_FALSE(fx.live);
    EXPECT_TRUE(f.policy.handle(interim("迟到的", "", 1)).empty());  // belongs to the finished sentence 1
    EXPECT_EQ(f.noted, (std::vector<std::string>{"大家好，今天。", "大家好，今天。我们开始吧。"}));

    // The final re-armed the guard: the next sentence's first words wait again; id 0 counts.
    EXPECT_TRUE(f.policy.handle(interim("新的一句", "", 0)).empty());
    f.clock.advance(180ms);
    EXPECT_EQ(f.policy.handle(interim("新的一句话", "", 0)).live, (SourceText{"FunASR", "新的一句话"}));
}

TEST(SentenceCutPolicy, CutsOfSpacedTextBeginWithTheNextWord) {
    CutPolicyFixture f(/*context=*/false);
    f.clock.advance(200ms);
    (void)f.policy.handle(interim("Hello"));
    f.clock.advance(200ms);
    (void)f.policy.handle(interim("Hello，world。 Next"));
    f.clock.advance(600ms);
    auto fx = f.policy.handle(interim("Hello，world。 Next"));
    EXPECT_EQ(committedText(fx), "Hello，world。");
    EXPECT_EQ(fx.live, (SourceText{"FunASR", "Next"}));
    (void)f.policy.handle(interim("Hello，world。 Next，words。 more"));
    f.clock.advance(600ms);
    fx = f.policy.handle(interim("Hello，world。 Next，words。 more"));
    EXPECT_EQ(committedText(fx), "Next，words。");
    EXPECT_EQ(fx.live, (SourceText{"FunASR", "more"}));
    EXPECT_TRUE(f.noted.empty());  // the recognition context is off
}

TEST(SentenceCutPolicy, ACutOfTheWholeTextLeavesNoLiveText) {
    CutPolicyFixture f;
    (void)f.policy.handle(interim("甲，乙。"));
    f.clock.advance(600ms);
    auto fx = f.policy.handle(interim("甲，乙。"));
    EXPECT_EQ(committedText(fx), "甲，乙。");
    EXPECT_FALSE(fx.live);
}

TEST(SidecarCommitPolicy, FinalsCommitAndInterimTextGoesLive) {
    SidecarCommitPolicy policy;
    auto fx = policy.handle({"好的。", "", "zh-CN", "", true, 0});
    EXPECT_EQ(fx.task, "azure_asr_result_final");
    EXPECT_EQ(fx.committed, (SourceText{"azure_asr_result_final", "好的。"}));
    EXPECT_EQ(fx.language, "zh-CN");
    fx = policy.handle({"正在", "", "zh-CN", "", false, 0});
    EXPECT_FALSE(fx.posts());
    EXPECT_EQ(fx.queuedLive, (SourceText{"azure_asr_result", "正在"}));
    EXPECT_TRUE(policy.handle({"  ", "", "", "", true, 0}).empty());
}

}  // namespace
}  // namespace orvanta::asr
