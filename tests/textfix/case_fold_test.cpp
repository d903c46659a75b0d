#include "textfix/case_fold.hpp"
#include "textfix/unicode_props.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta::textfix {
namespace {

// A search ignores letter case in every script: full Unicode case folding, not ASCII only.
TEST(CaseFold, SearchesIgnoreCaseInEveryScript) {
    struct Case {
        std::string text, query;
        bool found;
    };
    const std::vector<Case> cases{
        {"École normale", "é", true},            // Latin with accents
        {"ÉCOLE", "école", true},
        {"Ångström", "ÅNGSTRÖM", true},
        {"Crème brûlée", "BRÛLÉE", true},
        {"Straße", "STRASSE", true},             // German ß folds to ss
        {"STRASSE", "straße", true},
        {"GROẞE", "große", true},                // capital sharp s
        {"Москва", "москва", true},               // Cyrillic
        {"ПРИВЕТ мир", "привет МИР", true},
        {"Ёлка", "ёлка", true},
        {"ΟΔΟΣ", "οδοσ", true},                   // Greek, final sigma
        {"οδός", "ΟΔΌΣ", true},
        {"ΣΟΦΊΑ", "σοφία", true},
        {"İstanbul", "i̇stanbul", true},          // dotted capital I: i and the combining dot
        {"AI 人工智能", "ai", true},                // scripts without case are kept as they are
        {"人工智能", "智能", true},
        {"École", "ECOLE", false},                // folding is not accent stripping
        {"Москва", "moskva", false},
        {"anything", "", true},
        {"", "x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(containsCaseFolded(c.text, c.query), c.found) << c.text << " / " << c.query;
}

TEST(CaseFold, FoldedForms) {
    EXPECT_EQ(caseFold("Straße"), "strasse");
    EXPECT_EQ(caseFold("ΟΔΟΣ"), caseFold("οδος"));
    EXPECT_EQ(caseFold("Hello, WORLD 123"), "hello, world 123");
    EXPECT_EQ(caseFold(""), "");
    EXPECT_EQ(caseFold("a\xff" "B"), "a\xEF\xBF\xBD" "b") << "an invalid byte becomes U+FFFD";
    std::string longText(100000, 'A');
    EXPECT_EQ(caseFold(longText), std::string(100000, 'a'));
}

// Simple case mapping, one rune for one rune: language keys and comparisons use it.
TEST(CaseMapping, MapsEveryScriptRuneForRuneAndKeepsBytesThatAreNotUTF8) {
    struct Case {
        std::string text, lower, upper;
    };
    const std::vector<Case> cases{
        {"Hello, World 123", "hello, world 123", "HELLO, WORLD 123"},
        {"École", "école", "ÉCOLE"},
        {"Straße", "straße", "STRAßE"},  // no one-to-many mapping
        {"ΟΔΟΣ οδός", "οδοσ οδός", "ΟΔΟΣ ΟΔΌΣ"},
        {"Москва", "москва", "МОСКВА"},
        {"人工智能 AI", "人工智能 ai", "人工智能 AI"},
        {"a\xff"
         "B",
         "a\xff"
         "b",
         "A\xff"
         "B"},                                 // an invalid byte stays
        {"x\uFFFDY", "x\uFFFDy", "X\uFFFDY"},  // so does a real U+FFFD
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicodeLower(c.text), c.lower) << c.text;
        EXPECT_EQ(unicodeUpper(c.text), c.upper) << c.text;
    }
}

}  // namespace
}  // namespace orvanta::textfix
