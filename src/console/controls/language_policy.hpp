#pragma once
// The console's language labels and the one policy that decides when two language texts name the
// same language and which list label a text stands for.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::console {

// The 13 languages a speaker may talk in, in the order of the speaker-language select.
std::vector<std::string> sourceLanguageLabels();

// A fresh copy of the 21 target labels in display order; the first 13 are the speaker labels.
std::vector<std::string> supportedTargetLanguages();

// The comparison key of a language text: its normalised code, else the text itself, both trimmed
// and lower-cased.
std::string normalizedLangKey(std::string_view language);

// The entry of labels that stands for the same language as text (repaired when mis-decoded,
// matched by code, then by exact trimmed text), or "" when none does.
std::string canonicalLanguageLabel(std::string_view text, std::span<const std::string> labels);

// True when a has a non-empty key and b has the same key.
bool sameLanguage(std::string_view a, std::string_view b);

}  // namespace orvanta::console
