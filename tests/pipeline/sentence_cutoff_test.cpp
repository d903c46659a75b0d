/*
 * Checks when a growing piece of recognised text may be cut and how its settings are read. The
 * loader tests go from file to embedded document to built-in values. The cutoff tests call Check
 * repeatedly with the whole text so far, move a manual clock by hand, and pass a successful result
 * to commitCut, which alone moves the consumed position forward. The guard tests pass the time in
 * directly and show how the first text of a sentence is held back.
 */
#include "pipeline/sentence_cutoff.hpp"

#include <gtest/gtest.h>

#include "support/manual_clock.hpp"
#include "support/temp_home.hpp"

namespace orvanta::pipeline {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// An embedded document that differs from every file in these tests, and counts its reads.
struct FakeEmbedded {
    int reads = 0;
    std::string doc;
    // The returned function captures this and hands out a view into doc, so the object must
    // outlive both the reader and its results. An empty doc plays the part of a document that was
    // never embedded.
    EmbeddedReader reader() {
        return [this](std::string_view) -> core::Result<std::string_view> {
            ++reads;
            if (doc.empty()) return core::fail("not embedded", core::errc::not_found);
            return std::string_view(doc);
        };
    }
};

TEST(SentenceCutoffConfig, FileThenEmbeddedThenCompiled) {
    TempDir dir;
    // No file: the real embedded default.
    EXPECT_EQ(loadSentenceCutoffConfig(dir.file("configs/sentence_cutoff.json")), (SentenceCutoffConfig{true, 2, 600}));
    EXPECT_EQ(loadSentenceStartGuardConfig(dir.file("configs/sentence_start_guard.json")), 180);

    FakeEmbedded embedded{0, R"({"enabled": true, "required_punctuation_count": 5, "stable_duration_ms": 999})"};
    EXPECT_EQ(loadSentenceCutoffConfig(dir.file("missing.json"), embedded.reader()),
              (SentenceCutoffConfig{true, 5, 999}));

    // A missing "enabled" gives false, yet the string "yes" gives true: a value of the wrong type
    // brings back the default instead of counting as absent. Zero and negative numbers fall back
    // to 2 and 600, and keys match whatever their case.
    struct Case {
        const char* content;
        SentenceCutoffConfig want;
    } cases[] = {
        {"{}", {false, 2, 600}},  // a missing "enabled" reads as false
        {"{not json", {true, 2, 600}},
        {R"({"enabled": true, "required_punctuation_count": 0, "stable_duration_ms": -1})", {true, 2, 600}},
        {R"({"Enabled": true, "REQUIRED_PUNCTUATION_COUNT": 3, "stable_duration_MS": 900})", {true, 3, 900}},
        {R"({"enabled": "yes"})", {true, 2, 600}},
        {R"({"enabled": true, "required_punctuation_count": 2.5})", {true, 2, 600}},
        {R"([1, 2])", {true, 2, 600}},
    };
    for (const auto& c : cases) {
        // The reader is shared by the whole table, so its count starts again for each row.
        embedded.reads = 0;
        std::string path = dir.write("configs/sentence_cutoff.json", c.content);
        EXPECT_EQ(loadSentenceCutoffConfig(path, embedded.reader()), c.want) << c.content;
        EXPECT_EQ(embedded.reads, 0) << "a present file never falls back to the embedded document";
    }
    // With neither a file nor an embedded document, the built-in values are what remains.
    FakeEmbedded none;
    EXPECT_EQ(loadSentenceCutoffConfig(dir.file("nowhere.json"), none.reader()), (SentenceCutoffConfig{true, 2, 600}));
}

TEST(SentenceStartGuardConfig, HoldTime) {
    TempDir dir;
    FakeEmbedded none;
    // Only a positive number is accepted. Zero, a negative number, an absent key and a quoted
    // "250" give 180.
    struct Case {
        const char* content;
        int want;
    } cases[] = {
        {R"({"hold_duration_ms": 250})", 250},
        {R"({"hold_duration_ms": 0})", 180},
        {R"({"hold_duration_ms": -4})", 180},
        {"{}", 180},
        {"garbage", 180},
        {R"({"hold_duration_ms": "250"})", 180},
    };
    for (const auto& c : cases) {
        std::string path = dir.write("configs/sentence_start_guard.json", c.content);
        EXPECT_EQ(loadSentenceStartGuardConfig(path, none.reader()), c.want) << c.content;
    }
    EXPECT_EQ(loadSentenceStartGuardConfig(dir.file("none.json"), none.reader()), 180);
}

class CutoffTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so the clock must stand before the cutoff
    // that is given it.
    orvanta::testing::ManualClock clock;
    sentencePunctuationCutoff cutoff{SentenceCutoffConfig{true, 2, 600}, clock};
};

TEST_F(CutoffTest, ReleasesAStableCutAfterTheStableTime) {
    // The second comma is the 12th rune (4 + 1 + 6 + 1), so the candidate ends there and "第一" is
    // left over.
    const std::string text = "我们今天，讨论三个问题，第一";
    EXPECT_FALSE(cutoff.Check(text).ok);
    EXPECT_EQ(cutoff.candidate(), "我们今天，讨论三个问题，");
    clock.advance(599ms);
    // Text added after the candidate does not restart its wait; here it is only 1 ms short of 600.
    EXPECT_FALSE(cutoff.Check(text + "点").ok);
    clock.advance(1ms);
    auto r = cutoff.Check(text + "点是");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.cut, "我们今天，讨论三个问题，");
    EXPECT_EQ(r.runesConsumed, 12);
    EXPECT_EQ(cutoff.consumedRunes(), 0);  // Check itself never advances

    cutoff.commitCut(r);
    EXPECT_EQ(cutoff.consumedRunes(), 12);
    EXPECT_EQ(cutoff.candidate(), "");
    EXPECT_EQ(cutoff.remainder(text + "点是"), "第一点是");
}

TEST_F(CutoffTest, AChangedBeginningRestartsTheWait) {
    EXPECT_FALSE(cutoff.Check("我们今天，讨论三个问题，第一").ok);
    clock.advance(400ms);
    // The candidate changes at 400 ms, so its 600 ms count from there: at 800 ms only 400 have
    // passed, at 1000 ms the cut is released.
    EXPECT_FALSE(cutoff.Check("我们明天，讨论三个问题，第一").ok);
    clock.advance(400ms);
    EXPECT_FALSE(cutoff.Check("我们明天，讨论三个问题，第一").ok);
    clock.advance(200ms);
    EXPECT_TRUE(cutoff.Check("我们明天，讨论三个问题，第一").ok);
}

TEST_F(CutoffTest, FewerMarksClearTheCandidateAndOneMarkNeverCuts) {
    EXPECT_FALSE(cutoff.Check("只有一个逗号，后面没有").ok);
    EXPECT_EQ(cutoff.candidate(), "");
    EXPECT_FALSE(cutoff.Check("一，二，三").ok);
    // Losing the second comma drops the candidate, so the full second that follows has nothing to
    // release.
    EXPECT_FALSE(cutoff.Check("一，二").ok);
    EXPECT_EQ(cutoff.candidate(), "");
    clock.advance(1s);
    EXPECT_FALSE(cutoff.Check("一，二").ok);
}

TEST_F(CutoffTest, AShorterRewriteStartsAgainFromTheFirstRune) {
    std::string text = "我们今天，讨论三个问题，第一点";
    cutoff.Check(text);
    clock.advance(600ms);
    cutoff.commitCut(cutoff.Check(text));
    ASSERT_EQ(cutoff.consumedRunes(), 12);
    // This text has 6 runes, fewer than the 12 already consumed, so that position no longer fits
    // and counting returns to zero.
    EXPECT_FALSE(cutoff.Check("重新，说，好").ok);
    EXPECT_EQ(cutoff.consumedRunes(), 0);
    EXPECT_EQ(cutoff.candidate(), "重新，说，");
}

// Latin text has a blank after each mark; the next cut must start after it, not one rune early
// inside the previous sentence.
TEST_F(CutoffTest, LatinCutsAdvanceByTheRunesActuallyConsumed) {
    std::string text = "Hello there, my friends, how are you, all of you, today";
    cutoff.Check(text);
    clock.advance(600ms);
    auto first = cutoff.Check(text);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.cut, "Hello there, my friends,");
    cutoff.commitCut(first);

    cutoff.Check(text);
    clock.advance(600ms);
    auto second = cutoff.Check(text);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.cut, "how are you, all of you,");
    // The cut itself has 24 runes; counting the blank before "how" as well puts the position right
    // behind the comma.
    EXPECT_EQ(second.runesConsumed, 25);  // the leading blank too
    cutoff.commitCut(second);
    EXPECT_EQ(cutoff.remainder(text), "today");

    std::string longer = text + ", then more, stuff";
    cutoff.Check(longer);
    clock.advance(600ms);
    auto third = cutoff.Check(longer);
    ASSERT_TRUE(third.ok);
    EXPECT_EQ(third.cut, "today, then more,");
}

TEST(Cutoff, DisabledNeverCuts) {
    orvanta::testing::ManualClock clock;
    sentencePunctuationCutoff off(SentenceCutoffConfig{false, 2, 600}, clock);
    off.Check("a, b, c, d");
    clock.advance(1s);
    EXPECT_FALSE(off.Check("a, b, c, d").ok);
}

TEST(Cutoff, TheFourteenMarks) {
    // Eight of the marks are full-width or CJK forms and the ellipsis, six are ASCII.
    for (char32_t r : std::u32string(U"。！？，；：、….!?,;:")) EXPECT_TRUE(isSentenceCutoffMark(r)) << int(r);
    EXPECT_FALSE(isSentenceCutoffMark(U'-'));
    EXPECT_FALSE(isSentenceCutoffMark(U'"'));
}

TEST(StartGuard, HoldsTheFirstInterimTextOfASentence) {
    sentenceStartGuard guard(180ms);
    auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    EXPECT_FALSE(guard.Filter("我", t0).ok);
    EXPECT_FALSE(guard.Filter("我们", t0 + 100ms).ok);
    // The hold is measured from the first text, not the latest, and ends at exactly 180 ms. The
    // released text is the current one, so nothing said meanwhile is lost.
    auto released = guard.Filter("我们今天", t0 + 180ms);
    EXPECT_TRUE(released.ok);
    EXPECT_EQ(released.text, "我们今天");
    auto later = guard.Filter("我们今天开会", t0 + 181ms);
    EXPECT_TRUE(later.ok);
    EXPECT_EQ(later.text, "我们今天开会");

    guard.rearm();
    EXPECT_TRUE(guard.armed());
    EXPECT_FALSE(guard.holding());
    // After rearm the next text starts a new hold; one second later that hold is over.
    EXPECT_FALSE(guard.Filter("下一句", t0 + 1s).ok);
    EXPECT_EQ(guard.Filter("下一句话", t0 + 2s).text, "下一句话");
}

}  // namespace
}  // namespace orvanta::pipeline
