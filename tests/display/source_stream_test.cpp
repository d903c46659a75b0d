#include <map>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "display/stream/chunk_join.hpp"
#include "pipeline/stream_accumulator.hpp"
#include "display/stream/source_stream_model.hpp"
#include "display/stream/source_stream_render.hpp"
#include "display/text/overlay_text.hpp"
#include "display/text/unicode_text.hpp"
#include "font_fixture.hpp"
#include "manual_frame_ticks.hpp"

namespace orvanta::display {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> texts(const std::vector<SourceStreamLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text());
    return out;
}

long runes(std::string_view s) { return static_cast<long>(core::utf8::runeCount(s)); }

std::string repeatRune(std::string_view r, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += r;
    return s;
}

constexpr ParagraphDirection kRightToLeft = ParagraphDirection::RightToLeft;
constexpr ParagraphDirection kLeftToRight = ParagraphDirection::LeftToRight;

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testfonts::have(testfonts::kLatin) || !testfonts::have(testfonts::kCJK)) GTEST_SKIP();
        text::overlayClearTextCaches();
        model = SourceStreamModel::create(clock);
        model->setRefresh([this] { ++refreshes; });
        SourceStreamStyle s;
        s.fontPath = testfonts::kCJK;
        s.textSize = 20;
        s.padding = 10;
        s.visibleLines = 50;
        model->SetStyle(s);
        refreshes = 0;
    }

    // A width whose wrap width holds the text, with slack for pieces measured one by one.
    float widthFor(std::string_view text, float slack = 0.5f) {
        auto s = model->GetStyle();
        float w = text::overlayMeasureText(text, overlayStyleForRun(s, false)).width;
        return w + std::max(0.6f * s.textSize, 4.0f) + 2 * s.padding + slack;
    }
    // Three visible lines; the width whose lines each hold a piece of a numbered talk's sentence
    // ("Point 10, version 10 is").
    float threeLinesForNumberedSentences() {
        auto s = model->GetStyle();
        s.visibleLines = 3;
        model->SetStyle(s);
        return widthFor("Point 10, version 10 is");
    }

    display::testing::ManualFrameTicks clock;
    std::shared_ptr<SourceStreamModel> model;
    int refreshes = 0;
};

TEST(ChunkJoinTest, SpacingRules) {
    struct Case {
        std::string left, right, joined;
    };
    for (const auto& c : std::vector<Case>{{"你好", "世界", "你好世界"},
                                           {"你好。", "世界", "你好。世界"},
                                           {"Hello", "world", "Hello world"},
                                           {"end.", "Next", "end. Next"},
                                           {"3.", "5", "3.5"},
                                           {"OK,", "好", "OK,好"},
                                           {"สวัสดี", "ครับ", "สวัสดี ครับ"},
                                           {"é", "ß", "é ß"},
                                           {" a ", "", "a"}}) {
        EXPECT_EQ(pipeline::JoinRecognizedChunk(c.left, c.right), c.joined) << c.left << "+" << c.right;
    }
}

TEST_F(StreamTest, NormalisesFeedsAndIgnoresUnchangedOnes) {
    model->SetStreaming("a\u200Bb  c\r\nd", "");
    EXPECT_EQ(model->committed(), "ab c d");
    EXPECT_EQ(refreshes, 1);
    model->SetStreaming(" ab c\nd ", "\u200B");
    EXPECT_EQ(refreshes, 1);
    model->SetStreamingLockedCues({"one", " ", "two"}, "live");
    EXPECT_EQ(model->cueTexts(), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(model->committed().empty());
    EXPECT_EQ(refreshes, 2);
    model->SetStreamingLockedCues({"one", "two"}, " live ");
    EXPECT_EQ(refreshes, 2);
    model->SetStreaming("", "");
    EXPECT_FALSE(model->lockedCueLayout());
    EXPECT_TRUE(model->cueTexts().empty());
}

TEST_F(StreamTest, EmptyFeedsGiveOneEmptyLine) {
    auto lines = model->displayLines(400);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].runs.size(), 1u);
    EXPECT_EQ(lines[0].runs[0].text, "");
}

TEST_F(StreamTest, StyleIsClampedAndSizesFollowIt) {
    SourceStreamStyle s = model->GetStyle();
    s.textSize = 0;
    s.padding = -5;
    s.visibleLines = 0;
    model->SetStyle(s);
    EXPECT_EQ(model->GetStyle().textSize, 22);
    EXPECT_EQ(model->GetStyle().padding, 0);
    EXPECT_EQ(model->GetStyle().visibleLines, 1);
    s = model->GetStyle();
    s.visibleLines = 2;
    s.padding = 12;
    model->SetStyle(s);
    float lh = model->lineHeight();
    EXPECT_EQ(model->MinSize(), (text::SizeF{320, 24 + lh * 4}));
}

TEST_F(StreamTest, ShowsTheLastVisibleLines) {
    std::string text = "one two three four five";
    float w = widthFor("three");
    model->SetStreaming(text, "");
    auto all = texts(model->displayLines(w));
    ASSERT_EQ(all, (std::vector<std::string>{"one", "two", "three", "four", "five"}));
    auto s = model->GetStyle();
    s.visibleLines = 3;
    model->SetStyle(s);
    EXPECT_EQ(texts(model->displayLines(w)), (std::vector<std::string>{"three", "four", "five"}));
}

// Every line of a paragraph takes the paragraph's direction, whatever the line holds: the lines of
// a right-to-left paragraph that hold no right-to-left letter too, and those of a left-to-right
// paragraph that hold an Arabic word. The direction comes from the whole paragraph, never from the
// lines now shown (a number, an address, a Latin name), in both feeds: from the language of a
// window's style where it names one, else from the paragraph's first strong letter.
TEST_F(StreamTest, EveryLineTakesItsWholeParagraphsDirection) {
    struct Case {
        const char* name;
        std::vector<std::string> cues;  // none: the streaming feed
        std::string text, live;
        ParagraphDirection direction;
        std::string language = "";
    };
    const std::string address = "orvanta.example.com/v2/download";
    for (const auto& c : std::vector<Case>{
             {"arabic with a number and a name", {}, "العدد 3 Token اليوم", "", kRightToLeft},
             {"a number first, then arabic", {}, "3 العدد Token", "", kRightToLeft},
             {"english with an arabic word", {}, "one مرحبا two", "", kLeftToRight},
             {"chinese", {}, "一二三 四五六", "", kLeftToRight},
             {"arabic, then an address as the live text", {}, "مرحباً بالجميع في حفل الإطلاق اليوم", address, kRightToLeft},
             {"arabic cues, the newest an address", {"مرحباً بالجميع،", "أهلاً بكم في حفل الإطلاق اليوم.", address}, "", "",
              kRightToLeft},
             {"english cues, the newest arabic", {"Welcome to the launch event today.", "مرحبا"}, "", "", kLeftToRight},
             {"an arabic window, its first cue a latin name", {"Orvanta Studio 3.5", "متاح الآن للتنزيل من الموقع الرسمي."},
              "", "", kRightToLeft, "ar"},
             {"an arabic window, more latin letters than arabic ones", {"النقطة 1، الإصدار 1 على " + address + "."}, "", "",
              kRightToLeft, "ar"},
             {"an english window, its first cue arabic", {"مرحبا", "Welcome to the launch event today."}, "", "",
              kLeftToRight, "en"},
         }) {
        SCOPED_TRACE(c.name);
        auto s = model->GetStyle();
        s.visibleLines = 2;  // the lines shown hold little of the paragraph
        s.language = c.language;
        model->SetStyle(s);
        if (c.cues.empty()) model->SetStreaming(c.text, c.live);
        else model->SetStreamingLockedCues(c.cues, c.live);
        const auto lines = model->displayLines(widthFor("Token", 2));
        ASSERT_GE(lines.size(), 1u);
        for (const auto& line : lines)
            for (const auto& run : line.runs) EXPECT_EQ(run.direction, c.direction) << run.text;
        s.visibleLines = 50;
        s.language.clear();
        model->SetStyle(s);
    }
}

TEST_F(StreamTest, OverlongWordBreaksWhileAWordThatDoesNotFitMoves) {
    float w = widthFor("abcdef", 6);
    model->SetStreaming("ab abcdefghijkl", "");
    auto lines = texts(model->displayLines(w));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ab");
    EXPECT_EQ(lines[1], "abcdef");
    std::string rest;
    for (std::size_t i = 1; i < lines.size(); ++i) rest += lines[i];
    EXPECT_EQ(rest, "abcdefghijkl");
}

TEST_F(StreamTest, CommittedGrowthWrapsOnlyTheSuffix) {
    float w = widthFor("Hello world", 3);
    model->SetStreaming("Hello wor", "");
    model->displayLines(w);
    auto before = model->layoutCounters();
    model->SetStreaming("Hello world", "");
    auto lines = model->displayLines(w);
    auto after = model->layoutCounters();
    EXPECT_EQ(after.committedRebuilds, before.committedRebuilds);
    EXPECT_EQ(after.committedSuffixWraps, before.committedSuffixWraps + 1);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].runs.size(), 1u);
    EXPECT_EQ(lines[0].runs[0].text, "Hello world");
    // Too narrow for the suffix: it starts the next line.
    model->SetStreaming("Hello wor", "");
    float narrow = widthFor("Hello wor", 2);
    model->displayLines(narrow);
    model->SetStreaming("Hello world", "");
    // The word it completes no longer fits: the whole word moves to the next line.
    EXPECT_EQ(texts(model->displayLines(narrow)), (std::vector<std::string>{"Hello", "world"}));
}

// Lines break where the Unicode line-breaking rules allow: at spaces, between ideographs, at
// dictionary word boundaries in Thai, never inside a Korean word, never before closing nor after
// opening punctuation; only a word wider than the line breaks inside.
TEST_F(StreamTest, LinesBreakWhereTheLineBreakingRulesAllow) {
    struct Case {
        const char* name;
        std::string font, text, fits;  // fits: what one line holds
        bool overlong = false;         // a word wider than the line is in the text
    };
    const std::vector<Case> cases = {
        {"english", testfonts::kLatin, "Hello everyone, and welcome. See you soon, friends! (Really.) Thanks, all.",
         "Hello everyone"},
        {"thai", testfonts::kThai, "กลับสู่ปกติแล้วครับ ระบบทำงานได้ดีมากในวันนี้ขอบคุณทุกท่านที่มาร่วมงาน", "กลับสู่ปกติแล้ว"},
        {"japanese", testfonts::kCJK, "今日は大規模言語モデルについてお話しします。「推論」の最適化です。よろしく。", "今日は大規模言語"},
        {"korean", testfonts::kCJK, "안녕하세요 여러분, 오늘은 대규모 언어 모델에 대해 이야기하겠습니다.", "안녕하세요 여러분, 오늘"},
        {"arabic", testfonts::kArabic, "مرحبا بكم جميعا، الضيوف الكرام، اليوم نتحدث عن النماذج اللغوية.", "مرحبا بكم جميعا"},
        {"chinese", testfonts::kCJK, "各位来宾，大家好！今天我想和大家分享（推理优化）方面的工作。", "各位来宾，大家"},
        {"overlong", testfonts::kLatin, "a Supercalifragilisticexpialidocious word", "a Supercali", true},
        // French typography's no-break spaces hold the marks to their words and a number together.
        {"french", testfonts::kLatin,
         "«\u00A0Bonjour à tous\u00A0»\u202F: bienvenue au lancement\u202F! Le prix est de 3\u00A0500\u00A0€ ce soir.",
         "«\u00A0Bonjour à tous"},
    };
    const std::string closing = ",.!?;:)]}、。，．！？；：）」』】〕》〉";
    const std::string opening = "([{「『【〔《〈（";
    for (const auto& c : cases) {
        if (!testfonts::have(c.font)) continue;
        SCOPED_TRACE(c.name);
        auto st = model->GetStyle();
        st.fontPath = c.font;
        model->SetStyle(st);
        float w = widthFor(c.fits);
        model->SetStreaming(c.text, "");
        auto lines = texts(model->displayLines(w));
        ASSERT_GE(lines.size(), 3u);
        SCOPED_TRACE(core::join(lines, " | "));
        auto breaks = text::lineBreakOffsets(c.text);
        std::size_t at = 0;
        int inside = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            SCOPED_TRACE(line);
            ASSERT_FALSE(line.empty());
            while (at < c.text.size() && c.text[at] == ' ') ++at;
            ASSERT_EQ(c.text.compare(at, line.size(), line), 0) << "lines keep the text in order";
            if (i > 0 && !std::binary_search(breaks.begin(), breaks.end(), at)) ++inside;
            char32_t first = core::utf8::decode(line, 0).rune;
            char32_t last = core::utf8::decodeLast(line, line.size()).rune;
            EXPECT_EQ(closing.find(core::utf8::encode(first)), std::string::npos) << "starts with closing punctuation";
            if (i + 1 < lines.size()) {
                EXPECT_EQ(opening.find(core::utf8::encode(last)), std::string::npos) << "ends with opening punctuation";
            }
            at += line.size();
        }
        EXPECT_EQ(at, c.text.size());
        if (c.overlong) {
            EXPECT_GT(inside, 0) << "the overlong word breaks inside";
            EXPECT_EQ(lines.front(), "a");
            EXPECT_TRUE(lines.back().ends_with(" word")) << "the word after it is not glued to it";
        } else {
            EXPECT_EQ(inside, 0) << "a line broke inside a word";
        }
    }
}

TEST_F(StreamTest, CommittedAndLiveRunsJoinWithTheSpacingRule) {
    model->SetStreaming("we are going", "to start");
    auto lines = model->displayLines(2000);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text(), "we are going to start");
    ASSERT_EQ(lines[0].runs.size(), 2u);
    EXPECT_FALSE(lines[0].runs[0].live);
    EXPECT_EQ(lines[0].runs[0].text, "we are going ");  // the space before the live run is kept
    EXPECT_TRUE(lines[0].runs[1].live);
    model->SetStreaming("你好。", "世界");
    EXPECT_EQ(model->displayLines(2000)[0].text(), "你好。世界");
}

// The speaker window while a recogniser commits a sentence piece by piece, the live text going on
// inside a word or after a space: the line reads as the recogniser spelled it at every step, and a
// piece moving from the live to the committed text changes neither what is revealed nor what is
// shown, in the middle of a reveal or after it.
TEST_F(StreamTest, TheLiveTextMeetsTheCommittedTextAsTheFeedSays) {
    using pipeline::JoinSpacing;
    struct Step {
        const char* committed;
        const char* live;
        JoinSpacing join;
    };
    const std::vector<Step> steps{
        {"Orvanta", "Studio 3.5", JoinSpacing::ByScript}, {"Orvanta Stu", "dio 3.5", JoinSpacing::Direct},
        {"Orvanta Studio", "3.5", JoinSpacing::Space},     {"Orvanta Studio 3.", "5", JoinSpacing::Direct},
        {"Orvanta Studio 3.5", "", JoinSpacing::ByScript},
    };
    model->SetReveal(true);
    for (bool revealing : {true, false}) {
        SCOPED_TRACE(revealing ? "while revealing" : "revealed");
        model->SetStreaming("", "");
        for (const auto& st : steps) {
            model->SetStreaming(st.committed, st.live, st.join);
            if (!revealing)
                for (int i = 0; i < 100 && model->revealState().shown < model->revealState().total; ++i)
                    clock.advance(16ms);
            EXPECT_EQ(model->revealState().full, "Orvanta Studio 3.5") << st.committed << " | " << st.live;
            const std::string shown = model->displayLines(2000)[0].text();
            EXPECT_TRUE(std::string("Orvanta Studio 3.5").starts_with(shown)) << shown;
        }
    }
}

TEST_F(StreamTest, CuesJoinWithTheSpacingRule) {
    struct Case {
        std::vector<std::string> cues;
        std::string live, shown;
    };
    for (const auto& c : std::vector<Case>{
             {{"Hello everyone.", "Today we start"}, "", "Hello everyone. Today we start"},
             {{"Hello", "world"}, "", "Hello world"},
             {{"你好", "世界"}, "", "你好世界"},
             {{"你好。", "世界"}, "", "你好。世界"},
             {{"Добро пожаловать,", "друзья."}, "Начнём", "Добро пожаловать, друзья. Начнём"},
             {{"여러분,", "안녕하세요."}, "", "여러분, 안녕하세요."},
             {{"We are going"}, "to start", "We are going to start"},
             {{"Done."}, "Next", "Done. Next"},
         }) {
        model->SetStreamingLockedCues(c.cues, c.live);
        auto lines = model->displayLines(3000);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text(), c.shown);
    }
}

TEST_F(StreamTest, CueCacheRewrapsFromTheFirstChangedCue) {
    std::vector<std::string> cues = {"one", "two", "three", "four", "five"};
    model->SetStreamingLockedCues(cues, "live");
    model->displayLines(600);
    auto c0 = model->layoutCounters();
    cues[2] = "THREE";
    model->SetStreamingLockedCues(cues, "live");
    model->displayLines(600);
    auto c1 = model->layoutCounters();
    EXPECT_EQ(c1.cueWraps - c0.cueWraps, 3u);
    EXPECT_EQ(c1.liveWraps - c0.liveWraps, 1u);
    cues.push_back("six");
    model->SetStreamingLockedCues(cues, "live");
    auto lines = model->displayLines(600);
    auto c2 = model->layoutCounters();
    EXPECT_EQ(c2.cueWraps - c1.cueWraps, 1u);
    EXPECT_EQ(c2.liveWraps - c1.liveWraps, 1u);
    EXPECT_EQ(lines.back().text().substr(lines.back().text().size() - 4), "live");
    // The same frame again wraps nothing.
    model->displayLines(600);
    auto c3 = model->layoutCounters();
    EXPECT_EQ(c3.cueWraps, c2.cueWraps);
    EXPECT_EQ(c3.liveWraps, c2.liveWraps);
}

TEST_F(StreamTest, FirstTextUpdateWithRevealStartsOneTicker) {
    model->SetReveal(true);
    model->SetStreaming("", "hello");  // used to deadlock on the reveal lock
    auto st = model->revealState();
    EXPECT_TRUE(st.running);
    EXPECT_EQ(st.shown, 0);
    EXPECT_EQ(clock.running(), 1u);
    model->SetStreaming("", "hello there");
    EXPECT_EQ(clock.running(), 1u);
    // At the start of the reveal nothing is visible yet.
    auto lines = model->displayLines(800);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text(), "");
}

TEST_F(StreamTest, RevealRateOverSimulatedTime) {
    model->SetReveal(true);
    model->SetStreaming("", repeatRune("字", 100));
    // 100 runes, more than the catch-up bound: 100/1.8 = 55.6 runes/s from the first rune to the
    // last, 0.89 a tick (without the catch-up the rate would fall with the backlog, to 42*0.86
    // = 36.12 once it is 75 or less).
    clock.advance(16ms);
    EXPECT_EQ(model->revealState().shown, 0);  // 0.89 runes accumulated
    clock.advance(16ms);
    EXPECT_EQ(model->revealState().shown, 1);
    int ticks = 2;
    while (model->revealState().running && ticks < 1000) {
        clock.advance(16ms);
        ++ticks;
    }
    EXPECT_EQ(model->revealState().shown, 100);
    double seconds = ticks * 0.016;
    EXPECT_GE(seconds, 1.8);
    EXPECT_LE(seconds, 1.8 + 2 * 0.016);
    EXPECT_EQ(clock.running(), 0u);
    EXPECT_EQ(texts(model->displayLines(5000)), (std::vector<std::string>{repeatRune("字", 100)}));
}

TEST_F(StreamTest, RevealRateDependsOnTheWholeTextAndIsClamped) {
    model->SetReveal(true);
    // Long text, small backlog: 42*0.72 = 30.24 runes/s, 0.48 a tick: 20 runes take 42 ticks.
    model->SetStreaming(repeatRune("a", 110), "");
    while (model->revealState().running) clock.advance(16ms);
    model->SetStreaming(repeatRune("a", 130), "");
    int ticks = 0;
    while (model->revealState().running) {
        clock.advance(16ms);
        ++ticks;
    }
    EXPECT_EQ(ticks, 42);

    // A backlog of 200 runes, beyond the catch-up bound: the rate follows the backlog, about
    // 200/1.8 = 111 runes/s, 1.78 a tick, without the top rate.
    model->SetStreaming("", "");
    model->SetStreamingLockedCues({}, "");
    auto fresh = SourceStreamModel::create(clock);
    fresh->SetReveal(true);
    fresh->SetStreaming(repeatRune("b", 200), "");
    for (int i = 0; i < 10; ++i) clock.advance(16ms);
    EXPECT_EQ(fresh->revealState().shown, 17);
}

TEST_F(StreamTest, ExtendingKeepsTheShownCountAndShrinkingClampsIt) {
    model->SetReveal(true);
    model->SetStreaming("", repeatRune("x", 40));
    for (int i = 0; i < 20; ++i) clock.advance(16ms);
    long shown = model->revealState().shown;
    ASSERT_GT(shown, 5);
    model->SetStreaming("", repeatRune("x", 60));
    EXPECT_EQ(model->revealState().shown, shown);
    model->SetStreaming("", "yy");
    EXPECT_EQ(model->revealState().shown, 2);
    EXPECT_EQ(model->revealState().total, 2);
}

TEST_F(StreamTest, RevealSplitsCommittedAndLive) {
    model->SetReveal(true);
    model->SetStreaming("Hello", "world");
    auto st = model->revealState();
    EXPECT_EQ(st.full, "Hello world");
    EXPECT_EQ(st.commitLen, 6);  // the joining space belongs to the committed part
    for (int i = 0; i < 12; ++i) clock.advance(16ms);  // about 8 runes
    auto split = model->revealSplit();
    ASSERT_TRUE(split.inProgress);
    EXPECT_EQ(split.committed, "Hello ");
    EXPECT_EQ(split.live, std::string("world").substr(0, model->revealState().shown - 6));
    auto lines = model->displayLines(2000);
    EXPECT_EQ(lines[0].runs[0].text, "Hello ");
    EXPECT_TRUE(lines[0].runs[1].live);
}

TEST_F(StreamTest, LockedCueRevealShowsWholeCuesThenPartOfTheNext) {
    model->SetReveal(true);
    model->SetStreamingLockedCues({"ab", "cd", "efgh"}, "");
    // Joined "ab cd efgh": 6 runes shown = "ab cd" + separator, 8 = ... + "ef".
    EXPECT_EQ(model->truncateCues(5), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(model->truncateCues(6), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(model->truncateCues(8), (std::vector<std::string>{"ab", "cd", "ef"}));
    EXPECT_EQ(model->truncateCues(3), (std::vector<std::string>{"ab"}));
    EXPECT_TRUE(model->truncateCues(0).empty());
    while (model->revealState().shown < 8) clock.advance(16ms);
    auto rc = model->revealedCues();
    EXPECT_FALSE(rc.allCues);
    EXPECT_EQ(rc.fullCues, 2u);
    EXPECT_EQ(rc.partialRunes, 2);
    EXPECT_EQ(texts(model->displayLines(2000)), (std::vector<std::string>{"ab cd ef"}));
}

// The pipeline shows a window of the newest cues: when the oldest one leaves it as a new one
// arrives, the cues already shown stay shown and only the new one is revealed.
TEST_F(StreamTest, ACueListThatMovesOnRevealsOnlyItsNewCue) {
    model->SetReveal(true);
    model->SetStreamingLockedCues({"first cue", "second cue", "third cue"}, "");
    while (model->revealState().running) clock.advance(16ms);
    ASSERT_EQ(model->revealState().shown, 30);

    model->SetStreamingLockedCues({"second cue", "third cue", "fourth cue"}, "");
    auto st = model->revealState();
    EXPECT_EQ(st.total, 31);
    EXPECT_EQ(st.shown, 20) << "\"second cue third cue\" stays shown, \" fourth cue\" is revealed";
    EXPECT_TRUE(st.running);
    EXPECT_EQ(texts(model->displayLines(2000)), (std::vector<std::string>{"second cue third cue"}));
    while (model->revealState().running) clock.advance(16ms);
    EXPECT_EQ(texts(model->displayLines(2000)), (std::vector<std::string>{"second cue third cue fourth cue"}));

    // A list that does not continue the old one keeps the count, as any replaced text does.
    model->SetStreamingLockedCues({"other", "words"}, "");
    EXPECT_EQ(model->revealState().shown, 11);
}

TEST_F(StreamTest, RevealFramesRefreshOnlyWhenTheShownTextMoves) {
    model->SetReveal(true);
    model->SetStreaming("", "abc");
    int before = refreshes;
    clock.advance(16ms);  // 0.672 runes: nothing new to show
    EXPECT_EQ(refreshes, before);
    clock.advance(16ms);
    EXPECT_EQ(refreshes, before + 1);
    EXPECT_EQ(model->revealState().shown, 1);
    // A frame after a stall catches up the steps that fell due, at most a second of them.
    model->SetStreaming("", repeatRune("z", 200));
    long shown = model->revealState().shown;
    clock.advance(2s);
    const long caught = model->revealState().shown - shown;
    EXPECT_GT(caught, 60) << "the stalled second was lost";
    EXPECT_LE(caught, static_cast<long>(200 / 1.8 + 1)) << "more than a second of steps at once";
    EXPECT_EQ(clock.running(), 1u);
}

// A text that grows faster than the top rate (a fast speaker, translations in bursts): the reveal
// falls behind by a bounded amount only, and once the text stops it is all shown soon after,
// whether the frames come on time or stall now and then.
TEST_F(StreamTest, ARevealThatFallsBehindCatchesUp) {
    for (auto frame : {16ms, 16ms * 5}) {
        SCOPED_TRACE(frame.count());
        model->SetReveal(true);
        model->SetStreaming("", "");
        std::string text;
        long worstLag = 0;
        // 60 runes every 0.48 s, 125 runes a second, for 20 s.
        auto sinceSentence = 0ms;
        for (auto t = 0ms; t < 20s; t += frame) {
            sinceSentence += frame;
            if (sinceSentence >= 480ms) {
                sinceSentence -= 480ms;
                text += (text.empty() ? "" : " ") + repeatRune("w", 59);
                model->SetStreaming(text, "");
            }
            clock.advance(frame);
            auto st = model->revealState();
            worstLag = std::max(worstLag, st.total - st.shown);
        }
        EXPECT_LT(worstLag, 400) << "the reveal kept falling behind";
        auto t = 0ms;
        while (model->revealState().running && t < 10s) {
            clock.advance(frame);
            t += frame;
        }
        EXPECT_LE(t, 1800ms + frame) << "the last sentence stood unshown for long after the talk";
        auto st = model->revealState();
        EXPECT_EQ(st.shown, st.total);
        model->SetStreaming("", "");
    }
}

// A fast speaker's talk of n numbered sentences, three lines at the width of "Point 10, version
// 10 is" each.
std::vector<std::string> numberedSentences(int n) {
    std::vector<std::string> out;
    for (int k = 1; k <= n; ++k) {
        const std::string i = std::to_string(k);
        out.push_back("Point " + i + ", version " + i + " is at example.com/v" + i + ".");
    }
    return out;
}

// Frames that come a second apart (a starved machine) take a second of the reveal each, and a
// fast speaker's text piles up meanwhile: a frame reveals no more than the visible lines show
// beside what the frame before showed, and the text kept for the lines holds all the reveal has
// yet to show, so that every line of the talk is drawn whole in some frame.
TEST_F(StreamTest, FramesThatComeSeldomPassNoLineByUndrawn) {
    const float width = threeLinesForNumberedSentences();
    const auto sentences = numberedSentences(40);
    // The speaker window's feed (committed text) and a language window's (locked cues); the talk
    // comes two sentences a frame, or six (a speaker faster than the frames twice over).
    for (const bool cues : {false, true}) {
        for (const std::size_t perFrame : {std::size_t{2}, std::size_t{6}}) {
            SCOPED_TRACE(std::string(cues ? "locked cues, " : "committed text, ") + std::to_string(perFrame));
            auto feed = [&](SourceStreamModel& m, std::size_t said) {
                std::vector<std::string> part(sentences.begin(), sentences.begin() + static_cast<std::ptrdiff_t>(said));
                if (cues) m.SetStreamingLockedCues(part, "");
                else m.SetStreaming(core::join(part, " "), "");
            };
            // Every line of the talk, from a model that shows it whole.
            display::testing::ManualFrameTicks wholeClock;
            auto whole = SourceStreamModel::create(wholeClock);
            auto ws = model->GetStyle();
            ws.visibleLines = 1000;
            whole->SetStyle(ws);
            feed(*whole, sentences.size());
            const auto lines = texts(whole->displayLines(width));
            ASSERT_GT(lines.size(), sentences.size());

            model->SetReveal(true);
            feed(*model, 0);
            model->displayLines(width);
            std::set<std::string> drawn;
            std::size_t said = 0;
            for (int frame = 0; frame < 1000 && (said < sentences.size() || model->revealState().running); ++frame) {
                if (said < sentences.size()) {
                    said = std::min(said + perFrame, sentences.size());
                    feed(*model, said);
                }
                clock.advance(1s);
                for (const auto& l : texts(model->displayLines(width))) drawn.insert(l);
            }
            EXPECT_FALSE(model->revealState().running) << "the reveal never ended";
            std::vector<std::string> undrawn;
            for (const auto& l : lines)
                if (!drawn.contains(l)) undrawn.push_back(l);
            EXPECT_TRUE(undrawn.empty()) << "lines never drawn whole: " << core::join(undrawn, " | ");
            model->SetReveal(false);
        }
    }
}

// A talk the reveal keeps up with, long enough that the start of the transcript is cut, then a
// speaker far faster than the frames: what the reveal has yet to show piles up until the kept
// text could hold the whole transcript. The lines never go back in the talk: the text cut from
// the start of the kept part stays cut, and the reveal goes on where it stood.
TEST_F(StreamTest, ALongBacklogNeverTakesTheLinesBackInTheTalk) {
    const float width = threeLinesForNumberedSentences();
    const auto sentences = numberedSentences(240);
    // The highest sentence number a frame's lines show.
    auto newest = [](const std::vector<std::string>& lines) {
        int most = 0;
        for (const auto& l : lines)
            for (std::size_t at = l.find("Point "); at != std::string::npos; at = l.find("Point ", at + 1))
                most = std::max(most, std::atoi(l.c_str() + at + 6));
        return most;
    };
    // The speaker window's feed (committed text) and a language window's (locked cues).
    for (const bool cues : {false, true}) {
        SCOPED_TRACE(cues ? "locked cues" : "committed text");
        auto feed = [&](std::size_t said) {
            std::vector<std::string> part(sentences.begin(), sentences.begin() + static_cast<std::ptrdiff_t>(said));
            if (cues) model->SetStreamingLockedCues(part, "");
            else model->SetStreaming(core::join(part, " "), "");
        };
        model->SetReveal(true);
        feed(0);
        model->displayLines(width);
        std::size_t said = 0;
        int shownBefore = 0;
        std::vector<std::string> back;
        for (int frame = 0; frame < 3000 && (said < sentences.size() || model->revealState().running); ++frame) {
            if (said < sentences.size()) {
                said = std::min(said + (said < 60 ? 1 : 6), sentences.size());
                feed(said);
            }
            clock.advance(1s);
            const auto lines = texts(model->displayLines(width));
            const int shown = newest(lines);
            if (shown < shownBefore && back.size() < 3)
                back.push_back("frame " + std::to_string(frame) + ": point " + std::to_string(shownBefore) + " -> " +
                               core::join(lines, " | "));
            shownBefore = std::max(shownBefore, shown);
        }
        EXPECT_FALSE(model->revealState().running) << "the reveal never ended";
        EXPECT_TRUE(back.empty()) << "the lines went back in the talk: " << core::join(back, "\n");
        EXPECT_EQ(shownBefore, 240);
        model->SetReveal(false);
        feed(0);
    }
}

TEST_F(StreamTest, RendererRedrawsOnlyChangedSlots) {
    auto s = model->GetStyle();
    s.visibleLines = 3;
    model->SetStyle(s);
    SourceStreamRenderer renderer(*model);
    float w = widthFor("alpha beta ", 2);
    model->SetStreaming("alpha beta gamma", "");
    const auto& f1 = renderer.layout(w, 200);
    ASSERT_EQ(f1.slots.size(), 3u);
    EXPECT_TRUE(f1.slots[0].visible && f1.slots[1].visible);
    EXPECT_FALSE(f1.slots[2].visible);
    EXPECT_EQ(renderer.renderedLines(), 2u);
    model->SetStreaming("alpha beta gamma de", "");
    const auto& f2 = renderer.layout(w, 200);
    EXPECT_FALSE(f2.slots[0].changed);
    EXPECT_TRUE(f2.slots[1].changed);
    EXPECT_EQ(renderer.renderedLines(), 3u);
    EXPECT_EQ(f2.slots[1].y, s.padding + model->lineHeight());
    // A style change redraws everything.
    s.committedColor = {1, 2, 3, 255};
    model->SetStyle(s);
    renderer.layout(w, 200);
    EXPECT_EQ(renderer.renderedLines(), 5u);
}

// A slot's image as the window shows it: its first shownWidth columns, nothing after them.
text::ImagePtr shownPart(const SourceStreamSlot& slot) {
    if (slot.shownWidth >= slot.image->width) return slot.image;
    auto out = std::make_shared<text::RgbaImage>(*slot.image);
    for (int y = 0; y < out->height; ++y)
        std::fill(out->at(slot.shownWidth, y), out->at(slot.shownWidth, y) + 4 * (out->width - slot.shownWidth), 0);
    return out;
}

// Each frame of the newest line, revealed or grown by a recognition result, draws exactly what a
// whole drawing of the shown text draws, and changes only the columns where that text grew: a
// left-to-right line from where its shown text ended, a right-to-left one where its words moved.
// Kana switch a collection to its Japanese face, which redraws the run's earlier glyphs too.
TEST_F(StreamTest, ANewestLineFrameDrawsTheWholeLinesPixelsAndChangesOnlyWhatItUncovers) {
    struct Case {
        const char* name;
        std::string font;
        std::string committed, live;
        bool shadow;
        bool growsInPlace;  // each frame's text is drawn after the last frame's, which stays
    };
    const std::vector<Case> cases = {
        {"latin, punctuation, committed then live", testfonts::kLatin, "Hello, dear guests: welcome (again)!",
         "Today we talk about speech, and \"live\" translation.", true, true},
        {"chinese", testfonts::kCJK, "大家好，欢迎来到今天的会议。", "我们讨论实时翻译的问题", false, true},
        {"mixed scripts", testfonts::kCJK, "我们用 GPT-4 翻译，", "and 日本語 too.", true, true},
        {"kana switch the face", testfonts::kCJK, "日本語の", "テスト", false, false},
        {"thai", testfonts::kThai, "สวัสดีครับ ยินดีต้อนรับทุกท่าน", "", false, true},
        {"arabic", testfonts::kArabic, "مرحبا بكم جميعا في المؤتمر،", "اليوم نتحدث", true, false},
    };
    for (const bool reveal : {true, false})
    for (const auto& c : cases) {
        if (!testfonts::have(c.font)) continue;
        SCOPED_TRACE(std::string(c.name) + (reveal ? ", revealed" : ", by recognition results"));
        text::overlayClearTextCaches();
        display::testing::ManualFrameTicks ticks;
        auto m = SourceStreamModel::create(ticks);
        SourceStreamStyle style = model->GetStyle();
        style.fontPath = c.font;
        style.textSize = 26;
        style.visibleLines = 3;
        style.shadowEnabled = c.shadow;
        style.shadowColor = {0, 0, 0, 255};
        style.shadowOffset = {2, 2};
        m->SetStyle(style);
        style = m->GetStyle();
        m->SetReveal(reveal);
        SourceStreamRenderer renderer(*m);
        const float width = 700, height = 2 * style.padding + 3 * m->lineHeight();
        const float iw = width - 2 * style.padding;
        auto drawnWidth = [&](const std::vector<SourceStreamRun>& runs) {
            float w = 0;
            for (const auto& r : runs) w += std::max(text::overlayMeasureText(r.text, overlayStyleForRun(style, r.live)).width, 1.0f);
            return w;
        };
        std::vector<text::ImagePtr> before(3);
        std::vector<std::vector<SourceStreamRun>> beforeRuns(3);
        long changedColumns = 0, drawnColumns = 0;
        int steps = 0, grownSteps = 0;
        auto checkFrame = [&] {
            ++steps;
            const SourceStreamFrame& f = renderer.layout(width, height);
            auto lines = m->displayLines(width);
            std::size_t visible = 0;
            while (visible < f.slots.size() && f.slots[visible].visible) ++visible;
            ASSERT_LE(visible, lines.size());
            const std::size_t first = lines.size() - visible;
            for (std::size_t i = 0; i < visible; ++i) {
                const SourceStreamSlot& slot = f.slots[i];
                const auto& runs = lines[first + i].runs;
                auto whole = renderSourceStreamLine(runs, iw, m->lineHeight(), style, text::LineImageCaching::Skip);
                ASSERT_EQ(slot.image->width, whole->width);
                ASSERT_EQ(slot.image->height, whole->height);
                const text::ImagePtr shown = shownPart(slot);
                ASSERT_TRUE(shown->rgba == whole->rgba) << "frame " << steps << " line " << i << ": " << slot.text;
                if (slot.changed && before[i] && before[i]->width == shown->width) {
                    // Every column whose pixels differ from the frame before lies in the changed ones.
                    for (int x = 0; x < shown->width; ++x) {
                        bool differs = false;
                        for (int y = 0; y < shown->height && !differs; ++y)
                            differs = std::memcmp(shown->at(x, y), before[i]->at(x, y), 4) != 0;
                        if (differs) {
                            ASSERT_GE(x, slot.changedFrom) << "frame " << steps << ": " << slot.text;
                            ASSERT_LT(x, slot.changedTo) << "frame " << steps << ": " << slot.text;
                        }
                    }
                    changedColumns += slot.changedTo - slot.changedFrom;
                    drawnColumns += shown->width;
                    std::string was, now = lines[first + i].text();
                    for (const auto& r : beforeRuns[i]) was += r.text;
                    bool sameColours = runs.size() >= beforeRuns[i].size();
                    for (std::size_t r = 0; sameColours && r < beforeRuns[i].size(); ++r)
                        sameColours = runs[r].live == beforeRuns[i][r].live;
                    if (c.growsInPlace && sameColours && now.size() > was.size() && now.starts_with(was)) {
                        ++grownSteps;
                        EXPECT_GE(slot.changedFrom, drawnWidth(beforeRuns[i]) - style.textSize) << now;
                        EXPECT_LE(slot.changedTo, drawnWidth(runs) + style.textSize) << now;
                    }
                }
                before[i] = shown;
                beforeRuns[i] = runs;
            }
        };
        if (reveal) {
            m->SetStreaming(c.committed, c.live);
            while (m->revealState().running && steps < 3000) {
                ticks.advance(16ms);
                checkFrame();
                if (::testing::Test::HasFatalFailure()) return;
            }
            EXPECT_FALSE(m->revealState().running);
        } else {
            // Results of a growing utterance, a couple of characters more each, then made final.
            const std::string all = c.committed + c.live;
            const long n = runes(all);
            for (long k = 2; k < n; k += 2) {
                m->SetStreaming("", core::utf8::firstRunes(all, static_cast<std::size_t>(k)));
                checkFrame();
                if (::testing::Test::HasFatalFailure()) return;
            }
            m->SetStreaming(all, "");
            checkFrame();
        }
        if (c.growsInPlace) { EXPECT_GT(grownSteps, 10); }
        // A frame changes a small part of its line; a right-to-left line, whose words move as
        // it grows against the right edge, less than half of it.
        EXPECT_LT(changedColumns * (c.growsInPlace ? 4 : 2), drawnColumns) << changedColumns << " of " << drawnColumns;
    }
}

// A revealed text draws each of its lines once: the line being revealed shows the start of the
// line it heads for, the same image frame after frame, as more of it shows (each frame's pixels
// are a whole drawing's: the test above); a line that moves up, or that the reveal has shown
// whole, keeps the image it was shown with. A translation's cues, a committed text, and a
// recogniser's live text that grows word by word while it is revealed alike.
TEST_F(StreamTest, ARevealDrawsEachLineOnceAndShowsMoreOfIt) {
    const std::string first = "Good morning everyone, and welcome to the second day of our meeting about speech.";
    const std::string second = "We begin with the translation of talks that are given live, in many languages.";
    enum class Feed { Cues, Committed, Live };
    for (const Feed feed : {Feed::Cues, Feed::Committed, Feed::Live}) {
        SCOPED_TRACE(feed == Feed::Cues ? "cues" : feed == Feed::Committed ? "committed text" : "live text");
        display::testing::ManualFrameTicks ticks;
        auto m = SourceStreamModel::create(ticks);
        SourceStreamStyle style = model->GetStyle();
        style.fontPath = testfonts::kLatin;
        style.textSize = 24;
        style.visibleLines = 4;
        m->SetStyle(style);
        m->SetReveal(true);
        SourceStreamRenderer renderer(*m);
        const float width = 520, height = 2 * style.padding + 4 * m->lineHeight();
        // Shows text after text (the feed's whole text so far); a recogniser's comes a word
        // every twelve frames. Of the frames that change the newest line, how many keep its
        // image and show more of it, and how many lines were drawn.
        std::string fed;
        auto feedText = [&](const std::string& committed, const std::string& live) {
            if (feed == Feed::Cues) m->SetStreamingLockedCues({committed + (live.empty() ? "" : " " + live)}, "");
            else m->SetStreaming(committed, live);
        };
        auto show = [&](const std::string& before, const std::string& text, int& kept, int& changed) {
            std::vector<std::string> steps;
            if (feed == Feed::Live) {
                for (std::size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + 1))
                    steps.push_back(text.substr(0, at));
            }
            steps.push_back(text);
            text::ImagePtr last;
            std::size_t step = 0;
            for (int frames = 0; (step < steps.size() || m->revealState().running) && frames < 3000; ++frames) {
                if (step < steps.size() && frames % 12 == 0) {
                    const bool lastStep = step + 1 == steps.size();
                    if (feed == Feed::Live && !lastStep) feedText(before, steps[step]);
                    else feedText(core::trim(before + " " + steps[step]).data(), "");
                    ++step;
                }
                ticks.advance(16ms);
                const SourceStreamFrame& f = renderer.layout(width, height);
                std::size_t newest = 0;
                while (newest + 1 < f.slots.size() && f.slots[newest + 1].visible) ++newest;
                const SourceStreamSlot& slot = f.slots[newest];
                if (!slot.changed) continue;
                ++changed;
                if (slot.image == last && slot.shownWidth < slot.image->width) ++kept;
                last = slot.image;
            }
            EXPECT_FALSE(m->revealState().running);
        };
        auto shownImages = [&] {
            std::map<std::string, text::ImagePtr> out;
            for (const auto& slot : renderer.layout(width, height).slots)
                if (slot.visible) out[slot.text] = slot.image;
            return out;
        };
        int kept = 0, changed = 0;
        const std::size_t drawnBefore = renderer.renderedLines();
        show("", first, kept, changed);
        const auto before = shownImages();
        ASSERT_GE(before.size(), 2u) << "the text fills no two lines";
        EXPECT_GT(changed, 40);
        // Frames where a word moves on to the next line draw the line as it stands; each text a
        // recogniser gives draws the line it makes longer.
        EXPECT_GT(kept * 10, changed * 7) << kept << " of " << changed << " frames kept the line's image";
        const long texts = feed == Feed::Live ? static_cast<long>(std::count(first.begin(), first.end(), ' ')) : 0;
        const long drawn = static_cast<long>(renderer.renderedLines() - drawnBefore);
        EXPECT_LT((drawn - texts) * 5, changed) << drawn << " lines drawn for " << changed << " frames";
        kept = changed = 0;
        show(first, second, kept, changed);
        const auto after = shownImages();
        int moved = 0;
        for (const auto& [text, image] : after) {
            auto was = before.find(text);
            if (was == before.end()) continue;
            ++moved;
            EXPECT_EQ(image, was->second) << "drawn again: " << text;
        }
        EXPECT_GE(moved, 1) << "no line of the first text stayed in view";
    }
}

TEST_F(StreamTest, RendererShowsTheNewestLinesTheHeightHolds) {
    auto s = model->GetStyle();
    s.visibleLines = 3;
    model->SetStyle(s);
    SourceStreamRenderer renderer(*model);
    float w = widthFor("three");
    model->SetStreaming("one two three four five", "");
    const float lh = model->lineHeight();
    const float iw = w - 2 * s.padding;
    struct Case {
        float height;
        std::vector<std::string> shown;
    };
    for (const auto& c : std::vector<Case>{
             {s.padding + lh, {"five"}},                           // room for one line: the newest
             {s.padding + 2 * lh + 1, {"four", "five"}},           // two
             {2 * s.padding + 3 * lh, {"three", "four", "five"}},  // the minimum size of three lines
             {20 * lh, {"three", "four", "five"}},                 // never more than the visible lines
             {lh / 2, {"five"}},                                   // even a sliver shows the newest
         }) {
        const auto& frame = renderer.layout(w, c.height);
        ASSERT_EQ(frame.slots.size(), 3u);
        auto lines = model->displayLines(w);
        std::size_t visible = 0;
        for (std::size_t i = 0; i < frame.slots.size(); ++i) {
            const auto& slot = frame.slots[i];
            if (i >= c.shown.size()) {
                EXPECT_FALSE(slot.visible) << "height " << c.height << " slot " << i;
                continue;
            }
            ASSERT_TRUE(slot.visible) << "height " << c.height << " slot " << i;
            ++visible;
            EXPECT_EQ(slot.y, s.padding + static_cast<float>(i) * lh);
            // The slot's image is the image of the line it should show.
            const SourceStreamLine* line = nullptr;
            for (const auto& l : lines)
                if (l.text() == c.shown[i]) line = &l;
            ASSERT_NE(line, nullptr) << c.shown[i];
            auto expected = renderSourceStreamLine(line->runs, iw, lh, s);
            ASSERT_TRUE(slot.image);
            EXPECT_EQ(slot.image->rgba, expected->rgba) << "height " << c.height << " slot " << i;
        }
        EXPECT_EQ(visible, c.shown.size());
    }
}

// A talk of a few cues and one of thousands: a new cue and each frame of its reveal wrap the same
// pieces, and what the widget holds stays the same size.
TEST_F(StreamTest, ANewCueCostsTheSameLateInALongTalk) {
    auto s = model->GetStyle();
    s.visibleLines = 3;
    model->SetStyle(s);
    struct Figures {
        std::uint64_t wrapsForTheCue = 0, wrapsDuringReveal = 0;
        int frames = 0;
        std::size_t kept = 0, held = 0;
        std::string lastLine;
    };
    auto run = [&](int history) {
        auto m = SourceStreamModel::create(clock);
        m->SetStyle(s);
        m->SetReveal(true);
        std::vector<std::string> cues;
        for (int i = 0; i < history; ++i) cues.push_back("Sentence number " + std::to_string(i) + " of the talk.");
        m->SetStreamingLockedCues(cues, "");
        while (m->revealState().running) clock.advance(16ms);
        m->displayLines(600);
        Figures f;
        cues.push_back("And here comes the newest sentence.");
        auto c0 = m->layoutCounters();
        m->SetStreamingLockedCues(cues, "");
        m->displayLines(600);
        f.wrapsForTheCue = m->layoutCounters().cueWraps - c0.cueWraps;
        auto c1 = m->layoutCounters();
        while (m->revealState().running) {
            clock.advance(16ms);
            m->displayLines(600);
            ++f.frames;
        }
        f.wrapsDuringReveal = m->layoutCounters().cueWraps - c1.cueWraps;
        auto lines = m->displayLines(600);
        f.lastLine = lines.back().text();
        f.kept = m->cueTexts().size();
        f.held = m->heldLines();
        return f;
    };
    Figures early = run(10), late = run(3000);
    EXPECT_EQ(late.wrapsForTheCue, early.wrapsForTheCue);
    EXPECT_EQ(early.wrapsForTheCue, 1u);
    EXPECT_EQ(late.frames, early.frames);
    EXPECT_EQ(late.wrapsDuringReveal, early.wrapsDuringReveal);
    // One wrap of the revealed part for each frame that shows more of it, and the whole cue once.
    EXPECT_LE(late.wrapsDuringReveal, static_cast<std::uint64_t>(late.frames) + 1);
    EXPECT_TRUE(late.lastLine.ends_with("sentence.")) << late.lastLine;
    EXPECT_TRUE(early.lastLine.ends_with("sentence.")) << early.lastLine;
    EXPECT_LT(late.kept, 300u);
    EXPECT_LT(late.held, 400u);
}

// The router hands the newest cues of the store: the list's oldest cue goes as a new one comes.
TEST_F(StreamTest, ASlidingCueWindowRevealsEachNewCueWholeAndWrapsOnlyIt) {
    auto s = model->GetStyle();
    s.visibleLines = 3;
    model->SetStyle(s);
    model->SetReveal(true);
    std::vector<std::string> all;
    for (int i = 0; i < 40; ++i) all.push_back("cue " + std::to_string(i) + " text");
    auto window = [&](int end) { return std::vector<std::string>(all.begin() + std::max(0, end - 20), all.begin() + end); };
    model->SetStreamingLockedCues(window(20), "");
    while (model->revealState().running) clock.advance(16ms);
    model->displayLines(300);
    for (int end = 21; end <= 40; ++end) {
        auto before = model->layoutCounters();
        model->SetStreamingLockedCues(window(end), "");
        auto st = model->revealState();
        // Everything up to the new cue stays shown; the new cue (and its separator) is still to come.
        EXPECT_EQ(st.total - st.shown, runes(all[end - 1]) + 1) << end;
        model->displayLines(300);
        EXPECT_EQ(model->layoutCounters().cueWraps - before.cueWraps, 1u) << "the new cue, laid out once";
        while (model->revealState().running) clock.advance(16ms);
        auto lines = model->displayLines(300);
        // The revealed part of the new cue frame by frame, then the whole of it once.
        EXPECT_LE(model->layoutCounters().cueWraps - before.cueWraps, 14u) << end;
        std::string shown;
        for (const auto& l : lines) shown += (shown.empty() ? "" : " ") + l.text();
        EXPECT_TRUE(shown.ends_with(all[end - 1])) << shown;
    }
}

TEST_F(StreamTest, AListThatLetsItsShownCuesGoShowsOnlyWhatItHolds) {
    std::vector<std::string> cues;
    for (int i = 0; i < 12; ++i) cues.push_back("line" + std::to_string(i));
    model->SetStreamingLockedCues(cues, "");
    model->displayLines(300);
    model->SetStreamingLockedCues({"line11"}, "");
    EXPECT_EQ(texts(model->displayLines(300)), (std::vector<std::string>{"line11"}));
    model->SetStreamingLockedCues({}, "");
    EXPECT_EQ(texts(model->displayLines(300)), (std::vector<std::string>{""}));
}

// A transcript that only grows, and one whose caller keeps its newest part: each update wraps
// only what came, the kept text and the lines held stay bounded, and the reveal shows only the
// new words.
TEST_F(StreamTest, ALongTranscriptWrapsOnlyWhatCameAndStaysBounded) {
    auto style = model->GetStyle();
    style.visibleLines = 3;
    struct Case {
        const char* name;
        bool sliding;
    };
    for (const auto& c : {Case{"growing", false}, Case{"sliding window", true}}) {
        auto m = SourceStreamModel::create(clock);
        m->SetStyle(style);
        m->SetReveal(true);
        std::string transcript;
        std::uint64_t rebuilds = 0;
        for (int i = 0; i < 3000; ++i) {
            std::string sentence = "and then we talked about point " + std::to_string(i) + " of the year ";
            transcript += sentence;
            std::string handed = transcript;
            if (c.sliding && handed.size() > 2400) handed = handed.substr(handed.size() - 2400 + (i % 7));
            auto before = m->layoutCounters();
            m->SetStreaming(handed, "");
            auto st = m->revealState();
            if (i > 0) { EXPECT_EQ(st.total - st.shown, runes(std::string(core::trim(sentence))) + 1) << c.name << " " << i; }
            m->displayLines(800);
            rebuilds += m->layoutCounters().committedRebuilds - before.committedRebuilds;
            while (m->revealState().running) clock.advance(16ms);
            m->displayLines(800);
        }
        EXPECT_LT(rebuilds, 40u) << c.name;
        EXPECT_LE(runes(m->committed()), 2 * m->keptRunesBudget()) << c.name;
        EXPECT_LT(m->heldLines(), 200u) << c.name;
        EXPECT_TRUE(m->displayLines(800).back().text().ends_with("of the year")) << c.name;
    }
}

// A right-to-left line is drawn against the right edge in reading order (its first word
// rightmost, a Latin word inside it left to right); other lines start at the left. Every script is
// drawn with glyphs, a word of another script from a face that has it.
TEST_F(StreamTest, LinesAreDrawnInReadingOrderAndRightToLeftOnesAlignRight) {
    struct Case {
        const char* name;
        std::string font;
        std::vector<SourceStreamRun> runs;
        bool right;
        std::vector<std::string> drawn;  // words left to right
    };
    const std::vector<Case> cases = {
        {"arabic", testfonts::kArabic, {{"مرحبا بكم جميعا", false}}, true, {"جميعا", "بكم", "مرحبا"}},
        {"arabic with latin", testfonts::kArabic, {{"نستخدم GPT اليوم", false}}, true, {"اليوم", "GPT", "نستخدم"}},
        {"arabic committed then live", testfonts::kArabic, {{"مرحبا ", false}, {"بكم", true}}, true, {"بكم", "مرحبا"}},
        {"english", testfonts::kLatin, {{"Hello dear ", false}, {"guests", true}}, false, {"Hello", "dear", "guests"}},
        {"thai with latin", testfonts::kThai, {{"ระบบ Token ใหม่", false}}, false, {"ระบบ", "Token", "ใหม่"}},
        // Lines of a right-to-left paragraph without a right-to-left letter of their own.
        {"a number in an arabic paragraph", testfonts::kArabic, {{"3", false, kRightToLeft}}, true, {"3"}},
        {"a latin name in an arabic paragraph", testfonts::kArabic, {{"Token", false, kRightToLeft}}, true, {"Token"}},
        // An Arabic word on a line of a left-to-right paragraph.
        {"an arabic word in an english paragraph", testfonts::kArabic, {{"مرحبا", false, kLeftToRight}}, false,
         {"مرحبا"}},
    };
    for (const auto& c : cases) {
        if (!testfonts::have(c.font)) continue;
        SCOPED_TRACE(c.name);
        auto s = model->GetStyle();
        s.fontPath = c.font;
        SourceStreamLineInfo info;
        auto img = renderSourceStreamLine(c.runs, 600, model->lineHeight(), s, text::LineImageCaching::Skip, &info);
        EXPECT_EQ(info.rightAligned, c.right);
        EXPECT_EQ(info.drawnWords, c.drawn);
        EXPECT_EQ(info.missingGlyphs, 0);
        int minX = img->width, maxX = -1;
        for (int y = 0; y < img->height; ++y)
            for (int x = 0; x < img->width; ++x)
                if (img->at(x, y)[3] > 0) minX = std::min(minX, x), maxX = std::max(maxX, x);
        ASSERT_GE(maxX, 0);
        if (c.right) {
            EXPECT_GT(maxX, img->width - 12) << "drawn against the right edge";
            EXPECT_GT(minX, img->width / 3);
        } else {
            EXPECT_LT(minX, 12) << "drawn from the left edge";
        }
    }
}

TEST_F(StreamTest, LineImagesDrawRunsEdgeToEdge) {
    auto s = model->GetStyle();
    float lh = model->lineHeight();
    auto blank = renderSourceStreamLine({{"   ", false}}, 300, lh, s);
    for (auto p : blank->rgba) ASSERT_EQ(p, 0);
    auto ink = [](const text::RgbaImage& img) {
        int minX = img.width;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if (img.at(x, y)[3] > 0) minX = std::min(minX, x);
        return minX;
    };
    auto plain = renderSourceStreamLine({{"H", true}}, 300, lh, s);
    auto shifted = renderSourceStreamLine({{"", false}, {"H", true}}, 300, lh, s);
    EXPECT_EQ(ink(*shifted), ink(*plain) + 1);  // an empty run still takes 1 pixel
    s.shadowEnabled = true;
    s.shadowColor = {0, 0, 0, 255};
    s.shadowOffset = {2, 2};
    auto shadowed = renderSourceStreamLine({{"H", false}}, 300, lh, s);
    int dark = 0;
    for (int y = 0; y < shadowed->height; ++y)
        for (int x = 0; x < shadowed->width; ++x) {
            const auto* p = shadowed->at(x, y);
            if (p[3] == 255 && p[0] == 0) ++dark;
        }
    EXPECT_GT(dark, 0);
}

}  // namespace
}  // namespace orvanta::display
