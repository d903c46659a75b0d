/*
 * Checks how committed source utterances and their translations become the text shown for each
 * language. A commit yields an utterance id; promoting a translation under that id and a language
 * then adds a cue, replaces one, merges with the cue before or changes nothing, and the store
 * joins the newest cues into one text. Time comes from a ManualClock that the tests advance, since
 * merging and latency depend on it. The merge rule is also tested directly, and joinFollowReadCues
 * serves as the reference for the joined text.
 */
#include "pipeline/utterance_projection.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::pipeline {
namespace {

using namespace std::chrono_literals;

class CueStoreTest : public ::testing::Test {
protected:
    // Must stay above the store, which takes it in its initializer: members are constructed in the
    // order they are declared.
    orvanta::testing::ManualClock clock;
    ProjCueStore store{200, clock};

    // Gives back the id to promote translations under. Blank text opens no utterance and returns
    // the current id, or 0 when there is none yet.
    std::uint64_t commit(const std::string& text, bool sentenceEnd = true) {
        return store.OnSourceCommit(text, sentenceEnd);
    }
};

TEST_F(CueStoreTest, BlankCommitsOpenNothingAndIdsRiseByOne) {
    EXPECT_EQ(commit("   "), 0u);
    EXPECT_EQ(commit("first"), 1u);
    // A blank commit after id 1 returns 1 again and uses up no number, so the next real one gets
    // 2. The source text is stored trimmed.
    EXPECT_EQ(commit("\t"), 1u);
    EXPECT_EQ(commit(" second "), 2u);
    EXPECT_EQ(store.SourceForUtterance(2), "second");
    // Ids that belong to no utterance give an empty string, not an error.
    EXPECT_EQ(store.SourceForUtterance(0), "");
    EXPECT_EQ(store.SourceForUtterance(99), "");
}

TEST_F(CueStoreTest, ResetRestartsIdsAndEmptiesEveryLanguage) {
    auto id = commit("hello");
    store.PromoteCue("en", id, "Hello there");
    store.Reset();
    // The numbering starts at 1 again, so an id kept from before the reset can now mean another
    // utterance.
    EXPECT_EQ(commit("again"), 1u);
    EXPECT_EQ(store.ProjectionText("en"), "");
    EXPECT_TRUE(store.LockedCueTexts("en").empty());
}

TEST(CueStoreLimits, NonPositiveCountsMean200) {
    orvanta::testing::ManualClock clock;
    ProjCueStore store(0, clock);
    EXPECT_EQ(store.MaxCues(), 200);
    store.SetMaxCues(-5);
    EXPECT_EQ(store.MaxCues(), 200);
    store.SetMaxCues(3);
    EXPECT_EQ(store.MaxCues(), 3);
}

TEST_F(CueStoreTest, SameUtteranceReplacesItsCue) {
    auto id = commit("one");
    store.PromoteCue("en", id, "First version of the sentence");
    // The two renderings have little in common, so it is the equal id that makes this a
    // replacement and not a second cue.
    EXPECT_EQ(store.PromoteCue("en", id, "A completely different rendering"), "A completely different rendering");
    EXPECT_EQ(store.LockedCueTexts("en"), (std::vector<std::string>{"A completely different rendering"}));
}

// A translation of an utterance delivered again (the follow-read summary hands each language its
// last translation once more; a changed target list has the latest utterance translated again)
// after that translation merged into the cue before it or lost a repeated beginning: the same
// text changes nothing, another one leaves the cue as if it had come first, and no cue ever
// loses the text it took from the cues before it.
TEST(CueStoreReDelivery, NeverShorterThanWhatItMerged) {
    // The shared beginning is 92 characters. With "schools." the sentence has 100 and with
    // "hospitals and roads." 112, so the two differ only in their ends.
    const std::string committee =
        "The committee has reviewed the budget for the next year and agreed to raise the spending on ";
    // One way in which a newer utterance's translation can meet the cue before it. The name only
    // labels failures.
    struct Kind {
        const char* name;
        const char* language;
        std::string earlier;  // the cue before, of the utterance before
        std::string first;    // the newer utterance's first translation
        // Clock time between the two utterances: 100 ms for the rapid commit, 2 s where the text
        // alone has to cause the merge or the stripping.
        std::chrono::milliseconds apart;
        std::vector<std::string> cues;  // after the first translation
    };
    const std::vector<Kind> kinds{
        {"merged by containment", "ko", "이 문제는 정말 중요합니다.", "중요합니다.", 2s, {"이 문제는 정말 중요합니다."}},
        {"merged as a rapid commit", "en", committee + "schools.", committee + "hospitals and roads.", 100ms,
         {committee + "hospitals and roads."}},
        {"merged as an extension", "en", "We will start the meeting", "We will start the meeting now.", 2s,
         {"We will start the meeting now."}},
        {"a repeated beginning stripped", "en", "Good morning to everyone here.",
         "Good morning to everyone here. Thank you all for coming here today", 2s,
         {"Good morning to everyone here.", "Thank you all for coming here today"}},
    };
    // A second translation of the newer utterance, given for each kind. Both vectors are indexed
    // by the position in kinds, so a new kind needs an entry in each of them, in the same order.
    struct Again {
        const char* name;
        std::vector<std::string> texts;  // per kind
        std::vector<std::vector<std::string>> cues;
    };
    // Take the extension kind. The shorter "We will start" falls back to the earlier cue "We will
    // start the meeting", because that text must not be lost; the longer one, ending in "now,
    // thank you.", replaces the merged text. In the containment kind the longer translation is not
    // part of the earlier sentence, so the cue ends up holding both sentences one after the other.
    const std::vector<Again> agains{
        {"the same again",
         {"중요합니다.", committee + "hospitals and roads.", "We will start the meeting now.",
          "Good morning to everyone here. Thank you all for coming here today"},
         {{"이 문제는 정말 중요합니다."},
          {committee + "hospitals and roads."},
          {"We will start the meeting now."},
          {"Good morning to everyone here.", "Thank you all for coming here today"}}},
        {"a shorter one",
         {"중요", committee.substr(0, committee.size() - 4), "We will start",
          "Good morning to everyone here. Thank you all for coming"},
         {{"이 문제는 정말 중요합니다."},
          {committee + "schools."},
          {"We will start the meeting"},
          {"Good morning to everyone here.", "Thank you all for coming"}}},
        {"a longer one",
         {"매우 중요합니다.", committee + "hospitals, roads and parks.", "We will start the meeting now, thank you.",
          "Good morning to everyone here. Thank you all for coming here today, friends"},
         {{"이 문제는 정말 중요합니다. 매우 중요합니다."},
          {committee + "hospitals, roads and parks."},
          {"We will start the meeting now, thank you."},
          {"Good morning to everyone here.", "Thank you all for coming here today, friends"}}},
    };
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const Kind& kind = kinds[k];
        for (const Again& again : agains) {
            SCOPED_TRACE(std::string(kind.name) + ", re-delivered: " + again.name);
            // Each pairing of a kind with a re-delivery starts from an empty store, so no cue or
            // clock time carries over.
            orvanta::testing::ManualClock clock;
            ProjCueStore store(200, clock);
            const auto earlier = store.OnSourceCommit("前一句。", true);
            store.PromoteCue(kind.language, earlier, kind.earlier);
            // Advanced before the newer commit, so the gap lies between the two utterances and the
            // newer one is translated in the instant it is committed.
            clock.advance(kind.apart);
            const auto newer = store.OnSourceCommit("这一句。", true);
            store.PromoteCue(kind.language, newer, kind.first);
            ASSERT_EQ(store.LockedCueTexts(kind.language), kind.cues);
            const std::string before = store.ProjectionText(kind.language);

            // The summary of the same request, then another translation of the same utterance.
            clock.advance(3s);
            store.PromoteCue(kind.language, newer, kind.first);
            EXPECT_EQ(store.ProjectionText(kind.language), before) << "the same translation again changed the cue";
            clock.advance(3s);
            store.PromoteCue(kind.language, newer, again.texts[k]);
            EXPECT_EQ(store.LockedCueTexts(kind.language), again.cues[k]);
            // Catches the case where a short re-translation overwrites a merged cue and takes the
            // earlier utterance's text with it. The length is counted in runes, not bytes.
            EXPECT_GE(core::utf8::runeCount(store.ProjectionText(kind.language)), core::utf8::runeCount(kind.earlier))
                << "shorter than the cue it merged with: " << store.ProjectionText(kind.language);

            // As if that translation had come first.
            orvanta::testing::ManualClock freshClock;
            // A second store gets the same earlier cue and the same gap, but sees the re-delivered
            // text as the first translation.
            ProjCueStore fresh(200, freshClock);
            fresh.PromoteCue(kind.language, fresh.OnSourceCommit("前一句。", true), kind.earlier);
            freshClock.advance(kind.apart);
            fresh.PromoteCue(kind.language, fresh.OnSourceCommit("这一句。", true), again.texts[k]);
            // The joined texts are compared, not the lists of cues, so a different split of the
            // same text into cues does not matter here.
            EXPECT_EQ(store.ProjectionText(kind.language), fresh.ProjectionText(kind.language));
            // Delivered once more, it stands.
            store.PromoteCue(kind.language, newer, again.texts[k]);
            EXPECT_EQ(store.LockedCueTexts(kind.language), again.cues[k]);
        }
    }
}

TEST_F(CueStoreTest, FillersAreNeverLocked) {
    auto id = commit("x");
    store.PromoteCue("zh", id, "你好");
    for (const char* filler : {"嗯", "嗯，啊。", "um, uh", "   "}) {
        // The blank entry opens no utterance, so id2 is then the id of the commit before it.
        // Promoting under that id still has to leave the cue alone.
        auto id2 = commit(filler);
        // A promotion that is turned down returns the text already shown, not an empty string.
        EXPECT_EQ(store.PromoteCue("zh", id2, filler), "你好") << filler;
    }
    EXPECT_EQ(store.LockedCueTexts("zh").size(), 1u);
}

TEST_F(CueStoreTest, AnExtendingTranslationMergesIntoTheNewestCue) {
    auto a = commit("我们开始开会");
    store.PromoteCue("en", a, "We will start the meeting");
    // After two seconds the merge has to come from the longer text beginning with the shorter one,
    // not from quick succession.
    clock.advance(2s);
    auto b = commit("我们现在开始开会。");
    EXPECT_EQ(store.PromoteCue("en", b, "We will start the meeting now."), "We will start the meeting now.");
    EXPECT_EQ(store.LockedCueTexts("en").size(), 1u);
    // The cue moved to the newer utterance.
    EXPECT_EQ(store.SentenceEndLatencyMS(a), (std::pair<std::int64_t, bool>{0, false}));
    EXPECT_TRUE(store.SentenceEndLatencyMS(b).second);
}

TEST_F(CueStoreTest, ARepeatedBeginningIsStripped) {
    store.PromoteCue("en", commit("a"), "Good morning everyone.");
    clock.advance(1s);
    store.PromoteCue("en", commit("b"), "Thank you.");
    clock.advance(1s);
    // The repeated sentence is two cues back, not in the newest one. It is cut off and only "Thank
    // you for coming today" becomes a cue; that also begins like "Thank you." but is too much
    // longer to merge with it.
    store.PromoteCue("en", commit("c"), "Good morning everyone. Thank you for coming today");
    EXPECT_EQ(store.LockedCueTexts("en"),
              (std::vector<std::string>{"Good morning everyone.", "Thank you.", "Thank you for coming today"}));
    clock.advance(1s);
    // Here nothing is left once the repeated beginning is gone, so no cue is added and the count
    // stays at three.
    store.PromoteCue("en", commit("d"), "Good morning everyone.");
    EXPECT_EQ(store.LockedCueTexts("en").size(), 3u);
}

TEST_F(CueStoreTest, JoinedTextFollowsTheScripts) {
    store.PromoteCue("zh", commit("a"), "你好");
    clock.advance(1s);
    store.PromoteCue("zh", commit("b"), "谢谢");
    // Chinese cues are joined without a space, while English ones get one between them.
    EXPECT_EQ(store.ProjectionText("zh"), "你好谢谢");
    // A language key is taken as it is given: "中文" and "zh" hold separate cues.
    store.PromoteCue("中文", commit("c"), "你好。");
    clock.advance(1s);
    store.PromoteCue("中文", commit("d"), "谢谢。");
    EXPECT_EQ(store.FollowReadDisplayText("中文"), "你好。谢谢。");
    // The first part is the joined text of the cues; the second is empty here, where only promoted
    // cues exist.
    EXPECT_EQ(store.DisplayParts("中文"), (std::pair<std::string, std::string>{"你好。谢谢。", ""}));
}

TEST_F(CueStoreTest, JoinedTextHoldsTheNewestMaxCuesOnly) {
    store.SetMaxCues(2);
    for (const char* t : {"Alpha one is here", "Bravo two is there", "Charlie three at last"}) {
        clock.advance(1s);
        store.PromoteCue("en", commit(t), t);
    }
    EXPECT_EQ(store.ProjectionText("en"), "Bravo two is there Charlie three at last");
    // The limit of two narrows what is joined, not what is stored. The first cue is still there
    // and returns to the text when the limit is raised.
    EXPECT_EQ(store.LockedCueTexts("en").size(), 3u);
    store.SetMaxCues(200);
    EXPECT_EQ(store.ProjectionText("en"), "Alpha one is here Bravo two is there Charlie three at last");
}

TEST_F(CueStoreTest, LanguageKeysAreTrimmedOnPromotionOnly) {
    store.PromoteCue("  en ", commit("a"), "Hello world");
    EXPECT_EQ(store.ProjectionText("en"), "Hello world");
    // Promotion stored the cue under "en", but a lookup takes its key literally and finds nothing
    // under " en ".
    EXPECT_EQ(store.ProjectionText(" en "), "");
    EXPECT_EQ(store.PromoteCue("", 1, "x"), "");
    // Utterance ids start at 1, so 0 stands for no utterance: the text is dropped and the current
    // one returned.
    EXPECT_EQ(store.PromoteCue("en", 0, "Another sentence entirely"), "Hello world");
}

TEST_F(CueStoreTest, FullWidthPunctuationBecomesASCIIForNonCJKTargets) {
    // The full-width comma and full stop become their ASCII forms, and the two spaces after the
    // comma shrink to one.
    store.PromoteCue("en", commit("a"), "Hello，  world。");
    EXPECT_EQ(store.ProjectionText("en"), "Hello, world.");
}

TEST_F(CueStoreTest, SentenceEndLatency) {
    auto ended = commit("结束了。", true);
    auto open = commit("还没有", false);
    // Both utterances were committed at the same instant, so the first is translated 1234 ms after
    // its sentence ended.
    clock.advance(1234ms);
    store.PromoteCue("en", ended, "It is over.");
    clock.advance(5s);
    store.PromoteCue("ja", open, "まだです");
    EXPECT_EQ(store.SentenceEndLatencyMS(ended), (std::pair<std::int64_t, bool>{1234, true}));
    // The flag tells whether a latency is known, which a bare 0 could not. This utterance was
    // translated, but its commit did not end a sentence.
    EXPECT_EQ(store.SentenceEndLatencyMS(open), (std::pair<std::int64_t, bool>{0, false}));
    EXPECT_EQ(store.SentenceEndLatencyMS(42), (std::pair<std::int64_t, bool>{0, false}));
}

// The function returns the text of the merged cue, or nullopt when the two have to stay separate.
TEST(CoalesceAdjacentCueText, Rules) {
    using std::chrono::nanoseconds;
    // Five seconds apart, so that the texts alone decide.
    const auto slow = std::chrono::seconds(5);
    // Case and closing punctuation do not count in the comparison; of two equal texts the earlier
    // one is kept as it was written.
    EXPECT_EQ(coalesceAdjacentCueText("Hello there!", "hello there", slow), "Hello there!");
    EXPECT_EQ(coalesceAdjacentCueText("We start", "We start the meeting now", slow), "We start the meeting now");
    EXPECT_EQ(coalesceAdjacentCueText("We start the meeting now", "We start the meeting", slow),
              "We start the meeting now");
    // "Short" does begin the second text, but that one is so much longer that it counts as a new
    // cue.
    EXPECT_EQ(coalesceAdjacentCueText("Short", "Short and then a lot more words follow here", slow), std::nullopt);
    // A long shared beginning (90% of at least 14 runes): merged, the longer kept.
    const std::string base = "今天我们开会讨论明年公司的预算和人员";  // 18 runes
    // 18 shared runes of 20 are exactly 90%. Both texts are equally long, and the newer one wins.
    EXPECT_EQ(coalesceAdjacentCueText(base + "问题", base + "计划", slow), base + "计划");
    // Now the earlier text has 21 runes and is kept as the longer. The share is measured against
    // the shorter text: 18 of 20 passes, while 18 of 21 would be under 90%.
    EXPECT_EQ(coalesceAdjacentCueText(base + "问题吧", base + "计划", slow), base + "问题吧");
    // Each of these characters takes three bytes in UTF-8, so 17 * 3 keeps the first 17. That
    // leaves 17 shared runes of 20, or 85%, which is too few.
    EXPECT_EQ(coalesceAdjacentCueText(base.substr(0, 17 * 3) + "的问题", base + "计划", slow), std::nullopt);
    // With spaces the rune counts include them, so the same words fall short of 90%.
    EXPECT_EQ(coalesceAdjacentCueText("The quarterly numbers are good", "The quarterly numbers are great", slow),
              std::nullopt);
    EXPECT_EQ(coalesceAdjacentCueText("Apples are red", "Bananas are yellow", slow), std::nullopt);
    EXPECT_EQ(coalesceAdjacentCueText("", "x", slow), std::nullopt);
    // Texts of nothing but punctuation hold no words to compare and must not pass as equal.
    EXPECT_EQ(coalesceAdjacentCueText("...", "!!!", slow), std::nullopt);
    EXPECT_EQ(normalizeCueCompare("  Hello   World!”） "), "hello world");
}

// A long talk: the store keeps the newest utterances and, per language, the cues its window can
// show; what it still holds behaves as before.
TEST_F(CueStoreTest, HistoryIsPrunedToWhatCanStillBeShown) {
    // The number stands first, so neighbouring cues differ within their first characters and are
    // not merged for a common beginning.
    auto cue = [](std::uint64_t n) { return std::to_string(n) + " is the number of this cue."; };
    for (std::uint64_t n = 1; n <= 600; ++n) {
        clock.advance(2s);
        ASSERT_EQ(commit("第" + std::to_string(n) + "句。"), n);
        store.PromoteCue("en", n, cue(n));
    }
    EXPECT_EQ(store.UtteranceCount(), kKeptUtterances);
    EXPECT_EQ(store.SourceForUtterance(600 - kKeptUtterances), "");
    // The oldest source still held is number 89, so 512 of the 600 are kept, and 88 is the newest
    // one forgotten.
    EXPECT_EQ(store.SourceForUtterance(600 - kKeptUtterances + 1), "第89句。");
    EXPECT_EQ(store.SourceForUtterance(600), "第600句。");

    // Cues are pruned per language and separately from the sources: with a window of 200, cues 401
    // to 600 remain.
    EXPECT_EQ(store.CueCount("en"), 200u);
    auto texts = store.LockedCueTexts("en");
    ASSERT_EQ(texts.size(), 200u);
    EXPECT_EQ(texts.front(), cue(401));
    EXPECT_EQ(texts.back(), cue(600));
    EXPECT_EQ(store.ProjectionText("en"), joinFollowReadCues(store.LockedCues("en"), 200));
    // Commit and translation share one clock instant, so this is a known latency of zero, unlike
    // the zero with a false flag.
    EXPECT_EQ(store.SentenceEndLatencyMS(600), (std::pair<std::int64_t, bool>{0, true}));

    // The newest utterance translated again replaces its cue.
    store.PromoteCue("en", 600, "600 was translated once more.");
    EXPECT_EQ(store.LockedCueTexts("en").back(), "600 was translated once more.");
    EXPECT_EQ(store.CueCount("en"), 200u);

    // A smaller window joins fewer cues, and the store still keeps the default window's worth.
    store.SetMaxCues(50);
    // The join now covers cues 551 to 600, so 550 is the newest one left out.
    EXPECT_EQ(store.ProjectionText("en"), joinFollowReadCues(store.LockedCues("en"), 50));
    EXPECT_EQ(store.ProjectionText("en").find(cue(550)), std::string::npos);
    store.PromoteCue("en", commit("再一句。"), cue(601));
    // Storage does not shrink with the window to 50: adding cue 601 pushes out only 401, which
    // leaves 402 in front.
    EXPECT_EQ(store.CueCount("en"), 200u);
    EXPECT_EQ(store.LockedCueTexts("en").front(), cue(402));
    // A larger one keeps as many as it joins.
    store.SetMaxCues(300);
    // The 200 stored cues and these 199 make 399, of which the newest 300 stay. The clock stands
    // still in this loop, yet the cues remain separate.
    for (std::uint64_t n = 602; n <= 800; ++n) store.PromoteCue("en", commit("第" + std::to_string(n) + "句。"), cue(n));
    EXPECT_EQ(store.CueCount("en"), 300u);
    EXPECT_EQ(store.LockedCueTexts("en").size(), 300u);
    EXPECT_EQ(store.ProjectionText("en"), joinFollowReadCues(store.LockedCues("en"), 300));
}

// The store keeps its joined text in step with every write; it must equal a join from scratch
// after any sequence of replacements, merges, appends, window moves and count changes.
TEST(CueStoreJoin, IncrementalJoinMatchesAFreshJoin) {
    orvanta::testing::ManualClock clock;
    // The seed is fixed and the standard defines this generator's output, so a failing step comes
    // back on every run.
    std::mt19937 rng(12345);
    // The mix of scripts, with and without closing punctuation, varies how cues are joined. A word
    // listed twice is drawn more often, which makes repeated text likelier.
    const std::vector<std::string> words = {"alpha", "beta", "gamma", "你好", "谢谢。", "end.",
                                            "Next",  "สวัสดี", "same",  "same", "Привет", "ok"};
    for (int maxCues : {1, 2, 3, 7, 200}) {
        ProjCueStore store(maxCues, clock);
        std::vector<std::uint64_t> ids;
        for (int step = 0; step < 400; ++step) {
            // Short and long gaps alternate at random, so commits come both in quick succession
            // and well apart.
            clock.advance(std::chrono::milliseconds(rng() % 2 ? 100 : 2000));
            std::string text;
            int n = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < n; ++i) text += (i ? " " : "") + words[rng() % words.size()];
            std::uint64_t id;
            // About one step in four translates an earlier utterance again, which can change a cue
            // in the middle of the joined text and not just at its end.
            if (!ids.empty() && rng() % 4 == 0) {
                id = ids[rng() % ids.size()];  // a re-translation of an older utterance
            } else {
                id = store.OnSourceCommit(text, true);
                ids.push_back(id);
            }
            store.PromoteCue("xx", id, text);
            // Happens at steps 0, 97, 194, 291 and 388 and sets a window of 1 to 5 cues. It comes
            // before the comparison, so the joined text must be right at once, without another
            // promotion.
            if (step % 97 == 0) store.SetMaxCues(1 + static_cast<int>(rng() % 5));
            // Compared after each step, so a failure names the first one that went wrong. The
            // window is asked of the store, because it may no longer be the maxCues it began with.
            ASSERT_EQ(store.ProjectionText("xx"), joinFollowReadCues(store.LockedCues("xx"), store.MaxCues()))
                << "maxCues " << maxCues << " step " << step;
        }
    }
}

}  // namespace
}  // namespace orvanta::pipeline
