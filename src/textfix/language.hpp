#pragma once
// Canonical language codes and the codes or names each translation service expects.
#include <string>
#include <string_view>

#include "textfix/unicode_props.hpp"

namespace orvanta::textfix {

// Any label, code, locale tag or English name (repaired when mis-decoded) to one of the 21
// canonical codes; other two-byte texts pass through; five-byte texts with "-" give their first
// two bytes; anything else gives "".
std::string NormalizeLanguage(std::string_view text);

// Each returns the provider's code or name, or "" when the provider has none for the language.
std::string normalizeBaiduLanguage(std::string_view lang);
std::string normalizeDeepLSourceLanguage(std::string_view lang);
std::string normalizeDeepLTargetLanguage(std::string_view lang);
std::string normalizeYoudaoLanguage(std::string_view lang);
std::string normalizeChatCompletionsLanguage(std::string_view lang);

}  // namespace orvanta::textfix
