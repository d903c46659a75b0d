/*
 * Checks how free-form language names are matched, using tables of input and expected result. A
 * name is reduced to a language key, which decides whether two names mean the same language and
 * which label of a given list stands for it; names without a known key fall back to comparing
 * text. The last test pins the order and keys of the two built-in lists, on which the label
 * lookups depend.
 */
#include "console/controls/language_policy.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvanta::console {
namespace {

// UTF-8 bytes read back as Latin-1, the way a mis-decoded label arrives.
std::string asLatin1Mojibake(std::string_view utf8) {
    std::string out;
    for (unsigned char b : utf8) {
        // ASCII stays one byte; any higher byte becomes the two-byte UTF-8 form of the code point
        // with that value. For example 0xE6 turns into 0xC3 0xA6, so a three-byte Chinese
        // character grows to six bytes.
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// Picks the list a case is looked up in. Spanish appears with both: it is a known language, yet
// the speaker list gives no label for it.
enum class List { Speaker, Supported };

struct CanonicalCase {
    std::string text;
    List list;
    // The label exactly as the list spells it, or an empty string when nothing in the list
    // matches.
    std::string want;
};

TEST(CanonicalLanguageLabel, MatchesByCodeThenByExactText) {
    const std::vector<CanonicalCase> cases = {
        {"English", List::Speaker, "英语"},
        {"en", List::Speaker, "英语"},
        {"EN-us", List::Speaker, "英语"},
        {"  英语 ", List::Speaker, "英语"},
        {"Cantonese", List::Speaker, "粤语"},
        {"广东话", List::Speaker, "粤语"},
        {"汉语", List::Speaker, "中文"},
        {"简体中文", List::Speaker, "中文"},
        {"zh-TW", List::Speaker, "中文"},
        {"西班牙语", List::Speaker, ""},
        {"Spanish", List::Speaker, ""},
        {"西班牙语", List::Supported, "西班牙语"},
        {"Spanish", List::Supported, "西班牙语"},
        {"tl-PH", List::Supported, "菲律宾语"},
        {"高棉语", List::Supported, "柬埔寨语"},
        {"", List::Supported, ""},
        {"   ", List::Supported, ""},
        {"Klingon", List::Supported, ""},
        {"xx", List::Supported, ""},
        {asLatin1Mojibake("日语"), List::Speaker, "日语"},
    };
    const auto speaker = sourceLanguageLabels();
    const auto supported = supportedTargetLanguages();
    for (const auto& c : cases) {
        const auto& labels = c.list == List::Speaker ? speaker : supported;
        EXPECT_EQ(canonicalLanguageLabel(c.text, labels), c.want) << "text=" << c.text;
    }
}

TEST(CanonicalLanguageLabel, ListsOutsideTheTable) {
    // Unmapped entries are found by their exact trimmed text; a later entry of the same code wins.
    const std::vector<std::string> labels = {"Klingon", "中文", "汉语"};
    // Without a key, surrounding blanks are ignored but case is not, so "klingon" below finds
    // nothing.
    EXPECT_EQ(canonicalLanguageLabel(" Klingon\t", labels), "Klingon");
    EXPECT_EQ(canonicalLanguageLabel("klingon", labels), "");
    EXPECT_EQ(canonicalLanguageLabel("zh", labels), "汉语");
    // The key is tried before the text: "中文" is in the list word for word, yet the later "汉语" has
    // the same key zh and is returned.
    EXPECT_EQ(canonicalLanguageLabel("中文", labels), "汉语");
    EXPECT_EQ(canonicalLanguageLabel("英语", std::vector<std::string>{}), "");
}

TEST(SameLanguage, ComparesNormalisedKeys) {
    struct Case {
        std::string a, b;
        bool want;
    };
    // Blank text matches nothing, not even other blank text. Unlike the label lookup, unknown
    // names are compared here without regard to case.
    const std::vector<Case> cases = {
        {"", "", false},
        {"   ", "  ", false},
        {"", "英语", false},
        {"英语", "", false},
        {"英语", "en", true},
        {"English", "英语", true},
        {"中文", "zh-TW", true},
        {"中文", "汉语", true},
        {"中文", "粤语", false},
        {"Cantonese", "粤语", true},
        {"Klingon", "  klingon ", true},
        {"xx", "XX", true},
        {"xx", "yy", false},
        {"英语", "日语", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sameLanguage(c.a, c.b), c.want) << c.a << " vs " << c.b;
    }
}

TEST(LanguageLists, OrderKeysAndFreshCopies) {
    auto speaker = sourceLanguageLabels();
    auto supported = supportedTargetLanguages();
    ASSERT_EQ(speaker.size(), 13u);
    ASSERT_EQ(supported.size(), 21u);
    EXPECT_EQ(speaker.front(), "中文");
    EXPECT_EQ(speaker.back(), "马来语");
    EXPECT_EQ(supported.back(), "菲律宾语");
    // The supported list starts with the 13 speaker labels in the same order and adds its eight
    // others at the end.
    for (std::size_t i = 0; i < speaker.size(); ++i) EXPECT_EQ(supported[i], speaker[i]);

    // Matched to the supported list by position, so a language added or moved there needs the same
    // change here.
    const std::vector<std::string> keys = {"zh", "yue", "en", "ru", "th", "ko", "ja", "id", "vi", "de", "fr",
                                           "ar", "ms", "es", "pt", "it", "tr", "hi", "my", "km", "tl"};
    // Two labels sharing a key would make the earlier one unreachable, as the lookup returns the
    // later; 21 distinct keys rule that out.
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < supported.size(); ++i) {
        EXPECT_EQ(normalizedLangKey(supported[i]), keys[i]) << supported[i];
        distinct.insert(normalizedLangKey(supported[i]));
    }
    EXPECT_EQ(distinct.size(), 21u);

    // Altering the returned list must not show up in the next call, so callers are free to edit
    // what they get.
    supported[0] = "changed";
    supported.pop_back();
    EXPECT_EQ(supportedTargetLanguages().size(), 21u);
    EXPECT_EQ(supportedTargetLanguages().front(), "中文");
}

}  // namespace
}  // namespace orvanta::console
