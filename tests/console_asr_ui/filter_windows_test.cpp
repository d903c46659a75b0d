// The sensitive-word and replacement-rule windows' edits, driven on their widgets without a
// display: shared list, stored preference, entries, list rows, change callback and status texts.
#include <gtest/gtest.h>

#include "console/controls/filter_windows.hpp"
#include "core/prefs.hpp"
#include "kit/widgets.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::console {
namespace {

// Holds the lists and the store that the forms work on, so a test can compare what a form shows
// with what was saved. The callbacks capture `this`; the tests declare the fixture before its
// forms, so it outlives them.
struct FilterFixture {
    core::MemoryPreferenceStore prefs;
    pipeline::SharedSensitiveWords words;
    pipeline::SharedReplacementRules rules;
    std::vector<std::string> statuses;
    int changes = 0;

    sensitiveWordsConfigParams wordParams() {
        return {words, prefs, std::string(core::prefkeys::kSensitiveWords),
                [this](std::string t) { statuses.push_back(std::move(t)); }, [this] { ++changes; }};
    }
    replacementRulesConfigParams ruleParams() {
        return {rules, prefs, std::string(core::prefkeys::kReplacementRules),
                [this](std::string t) { statuses.push_back(std::move(t)); }, [this] { ++changes; }};
    }
    std::string last() const { return statuses.empty() ? "" : statuses.back(); }
};

TEST(SensitiveWordsWindow, AddSearchDeleteAndClear) {
    FilterFixture f;
    SensitiveWordsForm form(f.wordParams());
    EXPECT_EQ(form.countLabel()->GetText(), "已录入 0 个敏感词，当前匹配 0 个");

    // A padded word, a repeat and blank lines come down to two words: lines are trimmed, blank
    // ones dropped and duplicates kept out, in input order.
    form.inputEntry()->SetText("张三\n 李四 \n张三\n\n");
    form.add();
    EXPECT_EQ(f.last(), "状态：已保存 2 个敏感词");
    EXPECT_EQ(*f.words.load(), (std::vector<std::string>{"张三", "李四"}));
    EXPECT_EQ(f.prefs.getString("ui.sensitive_words"), pipeline::formatSensitiveWords({"张三", "李四"}));
    EXPECT_EQ(form.inputEntry()->GetText(), "");
    EXPECT_EQ(f.changes, 1);

    form.inputEntry()->SetText("张三");
    form.add();
    EXPECT_EQ(f.last(), "状态：没有新增敏感词");
    EXPECT_EQ(f.changes, 1);

    form.clearAll();
    EXPECT_EQ(f.last(), "状态：已清空全部敏感词");
    // The fallback x would come back for a missing key, so this checks that the cleared list was
    // stored and the key not just left out.
    EXPECT_EQ(f.prefs.getString("ui.sensitive_words", "x"), "");
    form.clearAll();
    EXPECT_EQ(f.last(), "状态：当前没有敏感词可清空");
    // Two changes so far: the first add and the first clear. The add without a new word and the
    // clear of an empty list do not count.
    EXPECT_EQ(f.changes, 2);

    form.inputEntry()->SetText("AB\ncab\nxyz");
    form.add();
    // The search trims the query and ignores case: ab is found in AB and inside cab, not in xyz.
    form.searchEntry()->SetText(" ab ");
    EXPECT_EQ(form.shownWords(), (std::vector<std::string>{"AB", "cab"}));
    EXPECT_EQ(form.countLabel()->GetText(), "已录入 3 个敏感词，当前匹配 2 个");

    // One of the two words is listed; the other is skipped without failing the removal, and the
    // status counts what was removed.
    form.inputEntry()->SetText("xyz\nnope");
    form.removeListed();
    EXPECT_EQ(f.last(), "状态：已删除 1 个敏感词");
    EXPECT_EQ(form.inputEntry()->GetText(), "");
    form.removeListed();
    EXPECT_EQ(f.last(), "状态：请先输入要删除的敏感词");
    form.inputEntry()->SetText("nope");
    form.removeListed();
    EXPECT_EQ(f.last(), "状态：未找到指定的敏感词");
    EXPECT_EQ(form.inputEntry()->GetText(), "nope") << "a failed removal keeps the entry";

    form.removeRow("cab");
    EXPECT_EQ(f.last(), "状态：已删除 1 个敏感词");
    EXPECT_EQ(form.inputEntry()->GetText(), "nope") << "a row's delete clears no entry";
    EXPECT_EQ(*f.words.load(), std::vector<std::string>{"AB"});
    EXPECT_EQ(f.prefs.getString("ui.sensitive_words"), "AB");
}

TEST(ReplacementRulesWindow, AddDeleteByFromOrPairAndClear) {
    FilterFixture f;
    ReplacementRulesForm form(f.ruleParams());
    auto add = [&](std::string from, std::string to) {
        form.fromEntry()->SetText(std::move(from));
        form.toEntry()->SetText(std::move(to));
        form.add();
    };
    add(" ", "x");
    EXPECT_EQ(f.last(), "状态：替换词不能为空");
    add("AI", "人工智能");
    EXPECT_EQ(f.last(), "状态：已保存 1 条替换规则");
    EXPECT_EQ(form.fromEntry()->GetText(), "");
    add("AI", "人工智能");
    EXPECT_EQ(f.last(), "状态：替换规则已存在");
    // Rules are told apart by the pair, so AI with an empty target is a second rule beside AI with
    // a text. The status gives the size of the list after the save, 2, not the number added.
    add("AI", "");
    EXPECT_EQ(f.last(), "状态：已保存 2 条替换规则");
    add("cat", "dog");
    EXPECT_EQ(f.prefs.getString("ui.replacement_rules"),
              pipeline::formatReplacementRules({{"AI", ""}, {"AI", "人工智能"}, {"cat", "dog"}}));
    EXPECT_EQ(pipeline::loadReplacementRules(&f.prefs, "ui.replacement_rules").size(), 3u);

    // The query matches a rule by its target too, here dog.
    form.searchEntry()->SetText("DOG");
    ASSERT_EQ(form.shownRules().size(), 1u);
    EXPECT_EQ(form.countLabel()->GetText(), "已录入 3 条替换规则，当前匹配 1 条");
    form.searchEntry()->SetText("");

    form.fromEntry()->SetText("AI");
    form.toEntry()->SetText("人工智能");
    form.removeMatching();
    EXPECT_EQ(f.last(), "状态：已删除 1 条替换规则");
    EXPECT_EQ(f.rules.load()->size(), 2u);
    // The pair removed above goes back in, so two rules start from AI; the add also leaves the
    // target entry empty, which makes the next removal go by the 原词 alone.
    add("AI", "人工智能");
    form.fromEntry()->SetText("AI");
    form.removeMatching();
    EXPECT_EQ(f.last(), "状态：已删除 2 条替换规则") << "an empty 替换后词 removes every rule of the 原词";
    form.fromEntry()->SetText("AI");
    form.removeMatching();
    EXPECT_EQ(f.last(), "状态：未找到指定的替换词");
    form.fromEntry()->SetText("");
    form.removeMatching();
    EXPECT_EQ(f.last(), "状态：请先输入要删除的原词");

    // This is the last rule left, so the repeat finds nothing and the clear after it has nothing
    // to clear.
    form.removeRow({"cat", "dog"});
    EXPECT_EQ(f.last(), "状态：已删除 1 条替换规则");
    form.removeRow({"cat", "dog"});
    EXPECT_EQ(f.last(), "状态：未找到指定的替换词");
    form.clearAll();
    EXPECT_EQ(f.last(), "状态：当前没有替换词可清空");
    add("x", "y");
    form.clearAll();
    EXPECT_EQ(f.last(), "状态：已清空全部替换词");
    EXPECT_TRUE(f.rules.load()->empty());
    EXPECT_EQ(f.prefs.getString("ui.replacement_rules", "x"), "");
}

// The search of both windows ignores letter case in every script, not in ASCII only.
TEST(FilterWindows, SearchIgnoresLetterCaseInEveryScript) {
    FilterFixture f;
    SensitiveWordsForm words(f.wordParams());
    words.inputEntry()->SetText("École\nStraße\nМОСКВА\nΟΔΟΣ\n北京");
    words.add();
    struct Case {
        std::string query;
        std::vector<std::string> shown;
    };
    // The cases show case folding and its limits: ß folds to ss, so strasse finds Straße; Σ and
    // the final ς fold to the same letter, so οδος finds ΟΔΟΣ; accents are kept, so οδός finds
    // nothing. An empty query lists all words in the order of entry.
    const std::vector<Case> cases{
        {"é", {"École"}},       {"ÉCO", {"École"}},   {"strasse", {"Straße"}},
        {"москва", {"МОСКВА"}}, {"οδός", {}},         {"οδος", {"ΟΔΟΣ"}},
        {"北京", {"北京"}},      {"", {"École", "Straße", "МОСКВА", "ΟΔΟΣ", "北京"}},
    };
    for (const auto& c : cases) {
        words.searchEntry()->SetText(c.query);
        EXPECT_EQ(words.shownWords(), c.shown) << c.query;
    }

    ReplacementRulesForm rules(f.ruleParams());
    rules.fromEntry()->SetText("Paris");
    rules.toEntry()->SetText("ПАРИЖ");
    rules.add();
    rules.fromEntry()->SetText("Köln");
    rules.toEntry()->SetText("科隆");
    rules.add();
    for (const auto& [query, from] : std::vector<std::pair<std::string, std::string>>{
             {"париж", "Paris"}, {"PARIS", "Paris"}, {"KÖLN", "Köln"}}) {
        rules.searchEntry()->SetText(query);
        ASSERT_EQ(rules.shownRules().size(), 1u) << query;
        EXPECT_EQ(rules.shownRules()[0].From, from);
    }
    // The count reflects the last query, KÖLN, which leaves one of the two rules.
    EXPECT_EQ(rules.countLabel()->GetText(), "已录入 2 条替换规则，当前匹配 1 条");
}

}  // namespace
}  // namespace orvanta::console
