/*
 * Checks the text filters that rewrite words and then remove sensitive ones, along with the lists
 * that drive them. Lists are parsed from and saved to preference text in a normalised form, and
 * the apply functions walk them in order. The final test shares lists between threads as snapshots
 * that are replaced whole.
 */
#include "pipeline/protected_text.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/prefs.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::pipeline {
namespace {

TEST(ReplacementRules, ParseStoredText) {
    // Only the first tab splits a line, so "A\tB\tC" maps A to "B\tC". A line without a tab gets
    // an empty replacement, and one with nothing before the tab is dropped. Results are trimmed,
    // sorted and freed of duplicates.
    auto rules = parseReplacementRules("Apple\n\tignored\nA\tB\tC\n b \t x \nA\tB\tC\n");
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0], (replacementRule{"A", "B\tC"}));
    EXPECT_EQ(rules[1], (replacementRule{"Apple", ""}));
    EXPECT_EQ(rules[2], (replacementRule{"b", "x"}));
    EXPECT_TRUE(parseReplacementRules("  \n ").empty());
}

TEST(ReplacementRules, ApplyInListOrderCaseSensitiveNoWordBoundaries) {
    // Each rule works on the output of the one before: AI becomes 人工智能, whose 人工 then becomes 人力.
    EXPECT_EQ(applyReplacementRules("AI", {{"AI", "人工智能"}, {"人工", "人力"}}), "人力智能");
    EXPECT_EQ(applyReplacementRules("concatenate Cat", {{"cat", "dog"}}), "condogenate Cat");
    EXPECT_EQ(applyReplacementRules("An Apple a day", {{"Apple", ""}}), "An  a day");
    // Blank text is returned unchanged, even when a rule would match its spaces.
    EXPECT_EQ(applyReplacementRules("  \t", {{" ", "x"}}), "  \t");
    EXPECT_EQ(filterSensitiveText("  ", {" "}), "  ");
    // List order decides, not length: removing "ab" first leaves "cd", where "abc" no longer
    // matches.
    EXPECT_EQ(filterSensitiveText("abcd", {"ab", "abc"}), "cd");
    EXPECT_EQ(filterSensitiveText("xxabcxx", {"abc"}), "xxxx");
}

TEST(ProtectedText, ReplacementComesBeforeRemoval) {
    // A rule that produces a sensitive word: removed. A sensitive word rewritten first: kept.
    EXPECT_EQ(applyProtectedText("foo bar", {{"foo", "secret"}}, {"secret"}), " bar");
    EXPECT_EQ(applyProtectedText("secret", {{"secret", "public"}}, {"secret"}), "public");
    // The glossary step also trims the ends, unlike applyProtectedText, which kept the leading
    // space above.
    EXPECT_EQ(applyGlossaryToTranslation("  AI rocks ", {{"AI", "KI"}}), "KI rocks");
}

TEST(StoredLists, SaveNormalisesLoadRoundTrips) {
    core::MemoryPreferenceStore prefs;
    saveSensitiveWords(&prefs, core::prefkeys::kSensitiveWords, {"b", " a ", "b", ""});
    EXPECT_EQ(prefs.getString(core::prefkeys::kSensitiveWords), "a\nb");
    EXPECT_EQ(loadSensitiveWords(&prefs, core::prefkeys::kSensitiveWords), (SensitiveWordList{"a", "b"}));

    // Five entries become three. The empty source is dropped and " a " with " 2 " trims to a
    // duplicate, but one source may keep two different targets, sorted by target.
    saveReplacementRules(&prefs, core::prefkeys::kReplacementRules, {{"z", "1"}, {" a ", " 2 "}, {"", "x"}, {"a", "2"}, {"a", "1"}});
    EXPECT_EQ(prefs.getString(core::prefkeys::kReplacementRules), "a\t1\na\t2\nz\t1");
    EXPECT_EQ(loadReplacementRules(&prefs, core::prefkeys::kReplacementRules).size(), 3u);

    saveSensitiveWords(&prefs, core::prefkeys::kSensitiveWords, {});
    // Saving an empty list stores an empty string, so the fallback "unset" is not returned.
    EXPECT_EQ(prefs.getString(core::prefkeys::kSensitiveWords, "unset"), "");
    EXPECT_TRUE(loadSensitiveWords(nullptr, core::prefkeys::kSensitiveWords).empty());
}

// The filter windows publish new lists while display refreshes and translation deliveries read
// them on other threads: every reader sees one whole list, never a half-edited one.
TEST(SharedLists, ReadersSeeWholeSnapshotsWhileTheyAreReplaced) {
    SharedReplacementRules rules(ReplacementRuleList{{"a", "b"}});
    SharedSensitiveWords words(SensitiveWordList{"x"});
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                auto r = rules.load();
                // The two lists are loaded separately and may belong to different generations, so
                // the check below compares rules only within r.
                auto w = words.load();
                std::string out = applyProtectedText("a x a", *r, *w);
                // Every published list has rules of one generation only.
                for (const auto& rule : *r) {
                    if (rule.To != r->front().To) torn.fetch_add(1);
                }
                (void)out;
            }
        });
    }
    for (int gen = 0; gen < 2000; ++gen) {
        std::string to = std::to_string(gen);
        // The three rules share one target, so two different targets in a single snapshot would
        // reveal a torn read.
        rules.store(ReplacementRuleList{{"a", to}, {"b", to}, {"c", to}});
        words.store(SensitiveWordList{to, "x"});
    }
    // The readers loop until they see this flag, so joining before setting it would never return.
    stop.store(true);
    for (auto& r : readers) r.join();
    EXPECT_EQ(torn.load(), 0);
    // Generations run from 0 to 1999, and the last one stored must remain.
    EXPECT_EQ(rules.load()->front().To, "1999");
}

}  // namespace
}  // namespace orvanta::pipeline
