/*
 * Checks how recognised speech is pieced together and cut up again. One group joins two pieces
 * with or without a blank, another finds where waiting text may go out for translation, and a
 * third works out what a new snapshot adds to the previous one. The last tests limit the text to a
 * trailing window and decide whether a quick small change is worth showing. Most are tables of
 * inputs and expected results, with offsets counted in bytes and window sizes in runes.
 */
#include "pipeline/stream_accumulator.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace orvanta::pipeline {
namespace {

using namespace std::chrono_literals;

// One row: two pieces and the exact text they must form, including any blank between them.
struct JoinCase {
    const char* left;
    const char* right;
    const char* joined;
};

TEST(JoinRecognizedChunk, SpacesOnlyWhereTheScriptsCallForOne) {
    // The blank depends on the runes that meet, not on a language setting. "3." and "5" give "3.5"
    // because digits stand on both sides of the mark, while "OK," and "好" meet directly because
    // Han needs no blank after a mark. White space around the pieces is trimmed first, so a blank
    // piece adds nothing.
    const JoinCase cases[] = {
        // Chinese and Japanese put no space between words: a piece may end inside one.
        {"欢", "迎", "欢迎"},
        {"各", "位来宾", "各位来宾"},
        {"大規模言", "語モデル", "大規模言語モデル"},
        {"ですか", "カメラ", "ですかカメラ"},
        {"你好。", "世界", "你好。世界"},
        {"今天，", "天气", "今天，天气"},
        // Two words of a script that separates words with spaces.
        {"Hello", "world", "Hello world"},
        {"Привет", "мир", "Привет мир"},
        {"добро", "пожаловать", "добро пожаловать"},
        {"Καλημέρα", "κόσμε", "Καλημέρα κόσμε"},
        {"الضيوف", "الكرام", "الضيوف الكرام"},
        {"שלום", "עולם", "שלום עולם"},
        {"नमस्ते", "दुनिया", "नमस्ते दुनिया"},
        {"안녕하세요", "여러분", "안녕하세요 여러분"},
        {"café", "ßtraße", "café ßtraße"},
        {"مرحبا", "hello", "مرحبا hello"},
        {"Hello", "Мир", "Hello Мир"},
        // After a sentence or clause mark, before a letter of a spaced script.
        {"Hello.", "Fine.", "Hello. Fine."},
        {"end.", "Next", "end. Next"},
        {"여러분,", "오늘", "여러분, 오늘"},
        {"Итак,", "начнём", "Итак, начнём"},
        {"مرحبا،", "أهلا", "مرحبا، أهلا"},
        {"كيف؟", "جيد", "كيف؟ جيد"},
        {"ठीक।", "अब", "ठीक। अब"},
        {"3.", "5", "3.5"},
        {"OK,", "好", "OK,好"},
        {"Hello.", "こんにちは", "Hello.こんにちは"},
        // Thai, and Han or kana next to a letter of another script.
        {"สวัสดี", "ครับ", "สวัสดี ครับ"},
        {"สวัสดี", "Bob", "สวัสดี Bob"},
        {"Привет", "สวัสดี", "Привет สวัสดี"},
        {"東京", "Tower", "東京 Tower"},
        {"Hello", "こんにちは", "Hello こんにちは"},
        {"한국", "漢字", "한국 漢字"},
        // A number next to a word of a spaced script or Thai; next to Han or kana, and next to
        // digits, it meets directly.
        {"Top 3", "models", "Top 3 models"},
        {"version", "2", "version 2"},
        {"ข้อ 1", "ยินดี", "ข้อ 1 ยินดี"},
        {"Пункт", "5", "Пункт 5"},
        {"版本", "3", "版本3"},
        {"第", "3点", "第3点"},
        {"20", "24", "2024"},
        {"  left  ", "  ", "left"},
        {"", " right ", "right"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JoinRecognizedChunk(c.left, c.right), c.joined) << c.left << " + " << c.right;
    }
}

// Two pieces of one language where the console joins them (two cues, two utterances), as the
// language writes two sentences or clauses one after the other: one case or more for every
// language the console offers.
TEST(JoinRecognizedChunk, EveryOfferedLanguageMeetsAsItIsWritten) {
    // The language only labels a failure; the join gets just the two pieces.
    struct LanguageCase {
        const char* language;
        const char* left;
        const char* right;
        const char* joined;
    };
    // What stands before a mark decides how a following digit is read: "3." and "5" stay one
    // number, but "втрое." and "2" are two sentences and get a blank. The same holds for the comma
    // in "1.299," before "00". Opening brackets and quotes take a blank before them, closing ones
    // after them.
    const LanguageCase cases[] = {
        {"zh", "大家好，", "欢迎来到发布会。", "大家好，欢迎来到发布会。"},
        {"zh", "售价1,299元。", "Orvanta", "售价1,299元。Orvanta"},
        {"yue", "大家好，", "歡迎嚟到發佈會。", "大家好，歡迎嚟到發佈會。"},
        {"en", "Hello everyone,", "welcome to the launch.", "Hello everyone, welcome to the launch."},
        {"en", "It costs 3.", "5 dollars less", "It costs 3.5 dollars less"},
        {"en", "(see the chart)", "and the numbers", "(see the chart) and the numbers"},
        {"en", "Thank you", "(applause)", "Thank you (applause)"},
        {"ja", "チ", "ームの皆様", "チームの皆様"},
        {"ja", "皆様、", "こんにちは。", "皆様、こんにちは。"},
        {"ja", "ｶﾒﾗ", "ｰ", "ｶﾒﾗｰ"},
        {"ko", "처리량은 세 배로 늘었습니다.", "2번째로,", "처리량은 세 배로 늘었습니다. 2번째로,"},
        {"ko", "여러분,", "안녕하세요.", "여러분, 안녕하세요."},
        {"ko", "지연 시간은 3.", "5배 줄었습니다", "지연 시간은 3.5배 줄었습니다"},
        {"ru", "Здравствуйте,", "дорогие гости.", "Здравствуйте, дорогие гости."},
        {"ru", "выросла втрое.", "2 года назад", "выросла втрое. 2 года назад"},
        {"de", "Die Latenz wurde gesenkt", "– und der Durchsatz verdreifacht.",
         "Die Latenz wurde gesenkt – und der Durchsatz verdreifacht."},
        {"de", "gesenkt –", "und verdreifacht", "gesenkt – und verdreifacht"},
        {"de", "Er kostet 1.", "299 Euro", "Er kostet 1.299 Euro"},
        {"fr", "Bonjour à tous !", "« Bienvenue »", "Bonjour à tous ! « Bienvenue »"},
        {"fr", "« Bienvenue »", "à tous.", "« Bienvenue » à tous."},
        {"es", "¡Hola a todos!", "¿Cómo están?", "¡Hola a todos! ¿Cómo están?"},
        {"es", "Bienvenidos,", "¡gracias por venir!", "Bienvenidos, ¡gracias por venir!"},
        {"pt", "Olá a todos,", "sejam bem-vindos.", "Olá a todos, sejam bem-vindos."},
        {"pt", "Custa R$ 1.299,", "00", "Custa R$ 1.299,00"},
        {"it", "Benvenuti.", "Oggi parliamo di inferenza.", "Benvenuti. Oggi parliamo di inferenza."},
        {"ar", "مرحباً بالجميع،", "أهلاً بكم.", "مرحباً بالجميع، أهلاً بكم."},
        {"ar", "الإصدار", "3.5 متاح", "الإصدار 3.5 متاح"},
        {"ar", "كيف حالكم؟", "(شكراً)", "كيف حالكم؟ (شكراً)"},
        {"th", "สวัสดีทุกท่าน", "ยินดีต้อนรับ", "สวัสดีทุกท่าน ยินดีต้อนรับ"},
        {"th", "ข้อ", "1", "ข้อ 1"},
        {"vi", "Xin chào mọi người,", "chào mừng đến với buổi ra mắt.",
         "Xin chào mọi người, chào mừng đến với buổi ra mắt."},
        {"id", "Halo semuanya,", "selamat datang.", "Halo semuanya, selamat datang."},
        {"ms", "Selamat datang.", "Hari ini kita berbincang.", "Selamat datang. Hari ini kita berbincang."},
        {"tl", "Magandang araw sa inyong lahat!", "Maligayang pagdating.",
         "Magandang araw sa inyong lahat! Maligayang pagdating."},
        {"km", "សូមស្វាគមន៍។", "ថ្ងៃនេះយើងនិយាយ", "សូមស្វាគមន៍។ ថ្ងៃនេះយើងនិយាយ"},
        {"km", "សួស្តីអ្នកទាំងអស់គ្នា", "សូមស្វាគមន៍", "សួស្តីអ្នកទាំងអស់គ្នា សូមស្វាគមន៍"},
        {"my", "မင်္ဂလာပါ။", "ယနေ့ ကျွန်ုပ်တို့", "မင်္ဂလာပါ။ ယနေ့ ကျွန်ုပ်တို့"},
        {"my", "အားလုံးပဲ မင်္ဂလာပါ", "ကြိုဆိုပါတယ်", "အားလုံးပဲ မင်္ဂလာပါ ကြိုဆိုပါတယ်"},
        {"hi", "नमस्ते।", "आज हम बात करेंगे।", "नमस्ते। आज हम बात करेंगे।"},
        {"hi", "संस्करण", "3.5 उपलब्ध है", "संस्करण 3.5 उपलब्ध है"},
        {"tr", "Herkese merhaba,", "hoş geldiniz.", "Herkese merhaba, hoş geldiniz."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JoinRecognizedChunk(c.left, c.right), c.joined) << c.language << ": " << c.left << " + " << c.right;
    }
}

// Direct and Space overrule the scripts, so "Hello wor" and "ld" can form one word and two Han
// characters can be kept apart. ByScript decides as in the tables above.
TEST(JoinWithSpacing, APieceKeepsTheSpacingTheRecogniserGaveIt) {
    EXPECT_EQ(joinWithSpacing("Hello wor", "ld", JoinSpacing::Direct), "Hello world");
    EXPECT_EQ(joinWithSpacing("안녕", "하세요", JoinSpacing::Direct), "안녕하세요");
    EXPECT_EQ(joinWithSpacing("欢", "迎", JoinSpacing::Space), "欢 迎");
    EXPECT_EQ(joinWithSpacing("Hello", "world", JoinSpacing::ByScript), "Hello world");
    // Even a forced blank is left out when the left side is empty, so the text never starts with
    // one.
    EXPECT_EQ(joinWithSpacing("", "world", JoinSpacing::Space), "world");
    // The answer is true when the text ends in the tail and white space stands right before it. A
    // tail that is the whole text has nothing before it, and a no-break space counts as white
    // space.
    EXPECT_TRUE(spacedBeforeTail("Hello world", "world"));
    EXPECT_FALSE(spacedBeforeTail("Helloworld", "world"));
    EXPECT_FALSE(spacedBeforeTail("world", "world"));
    EXPECT_FALSE(spacedBeforeTail("Hello world", "planet"));
    EXPECT_TRUE(spacedBeforeTail("добро\u00A0пожаловать", "пожаловать"));
}

TEST(NeedsRecognizedChunkSpace, AbsentRunesNeverNeedOne) {
    // Zero stands for a rune that is not there, on either side.
    EXPECT_FALSE(needsRecognizedChunkSpace(0, U'a'));
    EXPECT_FALSE(needsRecognizedChunkSpace(U'a', 0));
    // Common-script punctuation is not CJK.
    EXPECT_FALSE(needsRecognizedChunkSpace(U'。', U'你'));
}

// Where text waiting for translation may be cut: after a clause or sentence mark, at a space
// between two words where words are spaced, never inside a word, a number or an address.
TEST(LastTranslationBoundary, NeverCutsInsideAWordANumberOrAnAddress) {
    // In rows where nothing may go out, head and rest are both empty, although the whole text then
    // waits; the loop below allows for this.
    struct Case {
        const char* text;
        bool wordsSpaced;
        const char* head;  // what may go out
        const char* rest;  // what waits
    };
    const Case cases[] = {
        {"各位来宾，大家", false, "各位来宾，", "大家"},
        {"各位来宾", false, "", ""},
        {"大家好。", false, "大家好。", ""},
        {"售价1,2", false, "", ""},
        {"售价1,299元。谢谢", false, "售价1,299元。", "谢谢"},
        {"它叫 Orvanta Studio 3.5，售价", false, "它叫 Orvanta Studio 3.5，", "售价"},
        {"大家好,欢迎", false, "大家好,", "欢迎"},
        {"他说：“你好。”然后", false, "他说：“你好。”", "然后"},
        {"Orvanta Stu", false, "", ""},
        {"Orvanta Stu", true, "Orvanta", "Stu"},
        {"Visit orvanta.", true, "Visit", "orvanta."},
        {"orvanta.example.com/v2/downlo", true, "", ""},
        {"Hello everyone, welcome", true, "Hello everyone,", "welcome"},
        {"It costs 3.5", true, "It costs", "3.5"},
        {"Done. Next", true, "Done.", "Next"},
        {"coûte 3\u00A0500\u00A0€", true, "coûte", "3\u00A0500\u00A0€"},
        {"« Bonjour\u00A0»", true, "", ""},
        {"Il a dit « Bonjour »", true, "Il a dit", "« Bonjour »"},
        {"Le prix : 3", true, "Le prix :", "3"},
        {"gesenkt – und", true, "gesenkt –", "und"},
        {"Le prix\u00A0: 3\u00A0500\u00A0€", true, "Le prix\u00A0:", "3\u00A0500\u00A0€"},
        {"مرحباً بالجميع، أهلاً", true, "مرحباً بالجميع،", "أهلاً"},
        {"สวัสดีทุกท่าน ยินดี", true, "สวัสดีทุกท่าน", "ยินดี"},
        {"", true, "", ""},
    };
    for (const auto& c : cases) {
        TranslationCut cut = lastTranslationBoundary(c.text, c.wordsSpaced);
        std::string_view text(c.text);
        // head is the end of what goes out and tail the start of what waits, both as byte offsets.
        // In "Orvanta Stu" they are 7 and 8, so the blank between belongs to neither part.
        EXPECT_EQ(std::string(core::trim(text.substr(0, cut.head))), c.head) << c.text;
        // A head of 0 means no cut, and tail must then leave the whole text waiting.
        EXPECT_EQ(std::string(text.substr(cut.tail)), cut.head == 0 ? std::string(c.text) : std::string(c.rest))
            << c.text;
    }
}

// Unmarked text of a script without spaces is cut before its last word, never inside a word, a
// number or a Latin name.
TEST(TranslationBoundary, UnmarkedTextIsCutBeforeItsLastWord) {
    struct Case {
        const char* text;
        const char* head;
    };
    // The last word may still be growing, so it is held back whole: "12" and "Orvanta" stay
    // together instead of losing one character. Text made of a single word gives an empty head.
    const std::vector<Case> cases{
        {"大家好欢迎来到今天的发布会我们今", "大家好欢迎来到今天的发布会我们"},
        {"售价12", "售价"},
        {"今日は新しい製品を紹介しま", "今日は新しい製品を紹介"},
        {"新版Orvanta", "新版"},
        {"欢迎", ""},
        {"3.5", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        TranslationCut cut = lastWordEndForTranslation(c.text);
        std::string_view text(c.text);
        EXPECT_EQ(std::string(text.substr(0, cut.head)), c.head) << c.text;
        // No blank is skipped here, so both offsets are the same: 6 and 6 for "售价12", after two
        // characters of three bytes.
        EXPECT_EQ(cut.tail, cut.head) << c.text;
    }
}

// The earlier text must match the start of the later one, ignoring case and punctuation. What is
// left is returned with its own marks, so a closing "." can be added to text that had none.
TEST(LenientContinuation, AFinalThatOnlyAddsPunctuationAddsIt) {
    auto r = computeLenientContinuation("第1", "第11项，");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tail, "1项，");
    r = computeLenientContinuation("Hello, world", "hello world.");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tail, ".");
    r = computeLenientContinuation("Hello world", "Hello world");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tail, "");
    r = computeLenientContinuation("大家好，", "大家好，欢迎光临。");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tail, "欢迎光临。");
    // The earlier text already ends in a mark, so the "." at the same place is not added again and
    // only "Next" remains.
    r = computeLenientContinuation("Hello world,", "hello world. Next");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tail, "Next");
    // "一" and "1" are different runes here, even though both mean one.
    EXPECT_FALSE(computeLenientContinuation("第一", "第11项").ok);
}

// ok tells whether there is something to append; in rows where it is false the tail must be empty
// too.
struct AppendCase {
    const char* prev;
    const char* next;
    const char* appended;
    bool ok;
};

TEST(ComputeSnapshotAppend, FindsWhatTheNewSnapshotAdds) {
    // An exact continuation, one that differs in punctuation, and an overlap of the old end with
    // the new beginning all yield a tail. Equal texts, blank text and a snapshot that has shrunk
    // yield none, so a repeated snapshot adds nothing twice.
    const AppendCase cases[] = {
        {"今天天气", "今天天气很好", "很好", true},
        {"今天天气很好", "天气", "", false},
        {"Hello, world", "hello world again", "again", true},                      // lenient form
        {"good morning everyone", "everyone let us start", "let us start", true},  // overlap
        {"", "fresh text", "fresh text", true},
        {"same", "same", "", false},
        {"something", "   ", "", false},
        {"Hello", "Hello there", "there", true},
        {"Hello.", "hello!", "", false},  // strict keeps punctuation, lenient matches with nothing added
        {"abc", "xyz", "", false},
    };
    for (const auto& c : cases) {
        auto r = computeSnapshotAppend(c.prev, c.next);
        EXPECT_EQ(r.ok, c.ok) << c.prev << " -> " << c.next;
        EXPECT_EQ(r.tail, c.appended) << c.prev << " -> " << c.next;
    }
}

TEST(ForwardTails, StrictAndLenientNormalisations) {
    // Case and the number of blanks do not matter for the match, but the tail is taken from the
    // new text as written, so it starts with the comma.
    auto strict = computeNormalizedForwardTail("Hello World", "hello   world, and more");
    EXPECT_TRUE(strict.ok);
    EXPECT_EQ(strict.tail, ", and more");
    // Strict keeps punctuation, so a comma in between breaks the match; lenient skips it.
    EXPECT_FALSE(computeNormalizedForwardTail("Hello, World", "Hello World more").ok);
    auto lenient = computeLenientForwardTail("Hello, World", "Hello World more");
    EXPECT_TRUE(lenient.ok);
    EXPECT_EQ(lenient.tail, "more");
    // Symbols are dropped by both forms.
    EXPECT_TRUE(computeNormalizedForwardTail("price $5", "price 5 dollars").ok);
    // Unlike computeSnapshotAppend, equal texts count as a match here, with an empty tail.
    auto equal = computeNormalizedForwardTail("Same text", "same TEXT");
    EXPECT_TRUE(equal.ok);
    EXPECT_EQ(equal.tail, "");
}

TEST(SuffixPrefixTail, LongestOverlapWins) {
    // "at nine" ends the first text and begins the second, so only "sharp" is new, without the
    // blank before it.
    auto r = computeNormalizedSuffixPrefixTail("we start at nine", "at nine sharp", 3);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tail, "sharp");
    EXPECT_FALSE(computeNormalizedSuffixPrefixTail("abcdef", "xyz", 3).ok);
    // When the second text lies entirely in the overlap, the match still succeeds and the tail is
    // empty.
    auto whole = computeNormalizedSuffixPrefixTail("say hello", "hello", 3);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.tail, "");
}

TEST(SharedPrefix, CountsStrictRunes) {
    // Both texts also have a blank after "hello", yet the result is 5 and not 6: blanks are not
    // counted.
    EXPECT_EQ(computeNormalizedSharedPrefixLen("Hello World", "hello there"), 5);
    EXPECT_EQ(computeNormalizedSharedPrefixLen("", "x"), 0);
    EXPECT_EQ(computeNormalizedSharedPrefixLen("你好世界", "你好朋友"), 2);
}

// The rune comes as a string because one outside ASCII takes several bytes.
std::string repeatRune(const char* rune, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += rune;
    return s;
}

TEST(TrimTrailingTextWindow, PrefersABoundaryJustBeforeThePlainCut) {
    // 30 runes, the 19th is 。: the 11 runes after it fit within N + N/3 = 13.
    std::string text = repeatRune("字", 18) + "。" + repeatRune("文", 11);
    // The plain cut would keep 10 runes. Moving back to the mark keeps 11, so the window may run
    // slightly over its limit to start at a sentence.
    std::string got = trimTrailingTextWindowPreferBoundary(text, 10);
    EXPECT_EQ(got, repeatRune("文", 11));

    std::string plain = repeatRune("字", 30);
    EXPECT_EQ(trimTrailingTextWindowPreferBoundary(plain, 10), repeatRune("字", 10));

    // Outer blanks are trimmed before counting, so these 10 runes fit and nothing is cut.
    std::string exact = "  " + repeatRune("字", 10) + " ";
    EXPECT_EQ(trimTrailingTextWindowPreferBoundary(exact, 10), repeatRune("字", 10));
    // A limit of 0 means no window: the text is only trimmed.
    EXPECT_EQ(trimTrailingTextWindowPreferBoundary(" abc ", 0), "abc");
}

TEST(TrimTrailingTextWindow, ForwardAndSpaceSearchesKeepAtLeastMinKeep) {
    // N 100: minKeep 50. A mark 30 runes after the plain cut leaves 70 runes.
    std::string text = repeatRune("a", 130) + "," + repeatRune("b", 69);
    // The text has 200 runes, so the plain cut is at 100. The comma is the 131st rune and the 69
    // after it are above the minimum of 50.
    std::string got = trimTrailingTextWindowPreferBoundary(text, 100);
    EXPECT_EQ(got, repeatRune("b", 69));

    // No marks: the first blank after the plain cut.
    std::string spaced = repeatRune("a", 110) + " " + repeatRune("b", 89);
    // The blank itself is dropped, which leaves the 89 runes behind it.
    EXPECT_EQ(trimTrailingTextWindowPreferBoundary(spaced, 100), repeatRune("b", 89));

    // A mark too late (fewer than minKeep after it) is not used.
    std::string late = repeatRune("a", 180) + "." + repeatRune("b", 19);
    // Only 19 runes follow the period, so the plain cut stands and exactly 100 are kept.
    EXPECT_EQ(core::utf8::runeCount(trimTrailingTextWindowPreferBoundary(late, 100)), 100u);
}

TEST(AppendRecognizedTextBounded, JoinsThenWindows) {
    EXPECT_EQ(appendRecognizedTextBounded("Hello", "world", 100), "Hello world");
    // The window applies to the first piece too: of five runes the last three remain.
    EXPECT_EQ(appendRecognizedTextBounded("", "world", 3), "rld");
    EXPECT_EQ(appendRecognizedTextBounded("你好", " ", 100), "你好");
}

// Because 7 and 26 share no factor, all 26 letters appear before the pattern repeats (a, h, o, v,
// c and so on), so neighbouring letters differ.
std::string latinRunes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7) % 26);
    return s;
}

TEST(ShouldSuppressRapidAudienceCommit, OnlyQuickSmallChangesOfLongTexts) {
    std::string base = latinRunes(100);
    // The limits are inclusive: 12 added runes are held back and 13 are not, 350 ms is still quick
    // and 351 ms is not.
    EXPECT_TRUE(shouldSuppressRapidAudienceCommit(base, base + repeatRune("x", 12), 100ms));
    EXPECT_FALSE(shouldSuppressRapidAudienceCommit(base, base + repeatRune("x", 13), 100ms));
    EXPECT_FALSE(shouldSuppressRapidAudienceCommit(base, base + repeatRune("x", 12), 351ms));
    EXPECT_TRUE(shouldSuppressRapidAudienceCommit(base, base + repeatRune("x", 12), 350ms));

    // Equal length and a gap of 10 ms are not enough on their own; these texts have no rune in
    // common.
    std::string a = repeatRune("a", 79), b = repeatRune("b", 79);
    EXPECT_FALSE(shouldSuppressRapidAudienceCommit(a, b, 10ms));
    // Contained texts are suppressed whatever the time.
    EXPECT_TRUE(shouldSuppressRapidAudienceCommit("hello world", "world", 10s));
    // Rewording that keeps three quarters of the beginning.
    std::string reworded = base.substr(0, 80) + repeatRune("z", 20);
    EXPECT_TRUE(shouldSuppressRapidAudienceCommit(base, reworded, 100ms));
    std::string different = base.substr(0, 70) + repeatRune("z", 30);
    EXPECT_FALSE(shouldSuppressRapidAudienceCommit(base, different, 100ms));
}

}  // namespace
}  // namespace orvanta::pipeline
