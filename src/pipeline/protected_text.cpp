/*
 * Turns stored preference strings into word and rule lists, turns such lists back into strings,
 * and runs them over text. Parsing and formatting both pass through the same normalising helpers,
 * so a saved list and a loaded one have the same trimmed, duplicate-free, sorted form. The apply
 * functions use a list in the order given and normalise nothing themselves. No state is kept here;
 * without a preference store, loading yields an empty list and saving does nothing.
 */
#include "pipeline/protected_text.hpp"

#include <algorithm>
#include <set>

#include "core/prefs.hpp"
#include "core/strings.hpp"
#include "textfix/mojibake.hpp"

namespace orvanta::pipeline {
namespace {

bool isBlank(std::string_view s) {
    return core::trim(s).empty();
}

SensitiveWordList normalizeWords(const SensitiveWordList& in) {
    SensitiveWordList out;
    std::set<std::string> seen;
    for (const auto& w : in) {
        std::string t(core::trim(w));
        if (t.empty() || !seen.insert(t).second) continue;
        out.push_back(std::move(t));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Only an identical From and To pair counts as a duplicate, so two rules with the same From and
// different To both stay.
ReplacementRuleList normalizeRules(const ReplacementRuleList& in) {
    ReplacementRuleList out;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& r : in) {
        replacementRule t{std::string(core::trim(r.From)), std::string(core::trim(r.To))};
        if (t.From.empty() || !seen.insert({t.From, t.To}).second) continue;
        out.push_back(std::move(t));
    }
    // The order matters once the rules run: with a→b and a→c, a→b sorts first and turns each "a"
    // of the text into "b" before a→c is tried.
    std::sort(out.begin(), out.end(), [](const replacementRule& a, const replacementRule& b) {
        return a.From != b.From ? a.From < b.From : a.To < b.To;
    });
    return out;
}

std::string replaceEvery(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    return core::replaceAll(text, from, to);
}

}  // namespace

SensitiveWordList parseSensitiveWords(std::string_view stored) {
    auto t = core::trim(stored);
    if (t.empty()) return {};
    return normalizeWords(core::split(t, "\n"));
}

std::string formatSensitiveWords(const SensitiveWordList& words) {
    return core::join(normalizeWords(words), "\n");
}

ReplacementRuleList parseReplacementRules(std::string_view stored) {
    auto t = core::trim(stored);
    if (t.empty()) return {};
    ReplacementRuleList rules;
    for (const auto& line : core::split(t, "\n")) {
        std::string_view l = line;
        std::size_t tab = l.find('\t');
        replacementRule r;
        // Without a tab, find gives npos and substr takes the whole line, so "foo" becomes a rule
        // that deletes "foo".
        r.From = std::string(core::trim(l.substr(0, tab)));
        if (r.From.empty()) continue;
        // Only the first tab separates: "a", tab, "b", tab, "c" gives From "a" and a To that still
        // holds the second tab.
        if (tab != std::string_view::npos) r.To = std::string(core::trim(l.substr(tab + 1)));
        rules.push_back(std::move(r));
    }
    return normalizeRules(rules);
}

std::string formatReplacementRules(const ReplacementRuleList& rules) {
    std::vector<std::string> lines;
    for (const auto& r : normalizeRules(rules)) lines.push_back(r.From + "\t" + r.To);
    return core::join(lines, "\n");
}

SensitiveWordList loadSensitiveWords(const core::PreferenceStore* prefs, std::string_view key) {
    if (!prefs) return {};
    return parseSensitiveWords(prefs->getString(key, ""));
}

void saveSensitiveWords(core::PreferenceStore* prefs, std::string_view key, const SensitiveWordList& words) {
    if (!prefs) return;
    prefs->setString(key, formatSensitiveWords(words));
}

ReplacementRuleList loadReplacementRules(const core::PreferenceStore* prefs, std::string_view key) {
    if (!prefs) return {};
    return parseReplacementRules(prefs->getString(key, ""));
}

void saveReplacementRules(core::PreferenceStore* prefs, std::string_view key, const ReplacementRuleList& rules) {
    if (!prefs) return;
    prefs->setString(key, formatReplacementRules(rules));
}

std::string applyReplacementRules(std::string_view text, const ReplacementRuleList& rules) {
    if (isBlank(text) || rules.empty()) return std::string(text);
    std::string out(text);
    // Each rule works on the output of the one before, so a→b followed by b→c turns "a" into "c".
    for (const auto& r : rules) out = replaceEvery(out, r.From, r.To);
    return out;
}

std::string filterSensitiveText(std::string_view text, const SensitiveWordList& words) {
    if (isBlank(text) || words.empty()) return std::string(text);
    std::string out(text);
    for (const auto& w : words) out = replaceEvery(out, w, "");
    return out;
}

std::string applyProtectedText(std::string_view text, const ReplacementRuleList& rules,
                               const SensitiveWordList& words) {
    // Mojibake is repaired first so that rules and words meet the repaired text. Words are
    // filtered last, which also removes a sensitive word that a replacement has just put in.
    return filterSensitiveText(applyReplacementRules(textfix::FixMojibake(text), rules), words);
}

std::string applyGlossaryToTranslation(std::string_view text, const ReplacementRuleList& rules) {
    // Sensitive words are not removed here; trimming comes before the rules, so a rule that
    // deletes text can leave spaces at the ends.
    return applyReplacementRules(core::trim(textfix::FixMojibake(text)), rules);
}

}  // namespace orvanta::pipeline
