#pragma once
// The operator's sensitive words and replacement rules: their storage in the preference store,
// parsing, and application to the texts the audience reads.
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/snapshot_holder.hpp"

namespace orvanta::core {
class PreferenceStore;
}

namespace orvanta::pipeline {


struct replacementRule {
    std::string From;  // never empty
    std::string To;    // empty: the rule deletes From

    bool operator==(const replacementRule&) const = default;
};

using SensitiveWordList = std::vector<std::string>;
using ReplacementRuleList = std::vector<replacementRule>;

// The shared lists live for the whole process; the filter windows publish edited copies, and the
// displays read whichever snapshot is current.
using SharedSensitiveWords = SnapshotHolder<SensitiveWordList>;
using SharedReplacementRules = SnapshotHolder<ReplacementRuleList>;

SensitiveWordList parseSensitiveWords(std::string_view stored);
std::string formatSensitiveWords(const SensitiveWordList& words);
ReplacementRuleList parseReplacementRules(std::string_view stored);
std::string formatReplacementRules(const ReplacementRuleList& rules);

SensitiveWordList loadSensitiveWords(const core::PreferenceStore* prefs, std::string_view key);
void saveSensitiveWords(core::PreferenceStore* prefs, std::string_view key, const SensitiveWordList& words);
ReplacementRuleList loadReplacementRules(const core::PreferenceStore* prefs, std::string_view key);
void saveReplacementRules(core::PreferenceStore* prefs, std::string_view key, const ReplacementRuleList& rules);

std::string applyReplacementRules(std::string_view text, const ReplacementRuleList& rules);
std::string filterSensitiveText(std::string_view text, const SensitiveWordList& words);
std::string applyProtectedText(std::string_view text, const ReplacementRuleList& rules, const SensitiveWordList& words);
std::string applyGlossaryToTranslation(std::string_view text, const ReplacementRuleList& rules);

}  // namespace orvanta::pipeline
