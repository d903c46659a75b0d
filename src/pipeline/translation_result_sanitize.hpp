#pragma once
// Cleans every translation before it is shown or kept: repeat stutters, remarks about the task,
// untranslated source fragments and letters of scripts the target language does not use.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::pipeline {

enum class ScriptKind { Han, Hiragana, Katakana, Hangul, Thai, Arabic, Cyrillic, Devanagari, Myanmar, Khmer, Latin };

std::optional<ScriptKind> scriptKindForRune(char32_t r) noexcept;
std::vector<ScriptKind> languageScriptKinds(std::string_view language);

// The 37 phrases of a reply that talks about the task instead of translating.
const std::vector<std::string_view>& metaResponsePhrases();

std::string sanitizeTranslationChunk(std::string_view text);
bool looksLikeMetaResponse(std::string_view text);
std::vector<std::string> extractScriptFragments(std::string_view sourceText, ScriptKind kind);
std::string replaceStandaloneFragment(std::string_view text, std::string_view fragment);
std::string filterByTargetScriptWhitelist(std::string_view text, std::string_view target);

// Empty when the translation is unusable.
std::string sanitizeTranslatedOutput(std::string_view sourceLang, std::string_view targetLang,
                                     std::string_view sourceText, std::string_view translated);

}  // namespace orvanta::pipeline
