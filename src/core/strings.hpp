#pragma once
// Small text helpers shared by every library.
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::core {

// The text double-quoted as log lines quote values: quotes, backslashes, controls and other
// non-printable runes escaped (\n, \t, \u00ad ...), each invalid UTF-8 byte as \xNN.
std::string quote(std::string_view s);

// Unicode white space (ASCII blanks, NEL, NBSP, U+1680, U+2000-U+200A, U+2028/9, U+202F, U+205F, U+3000).
bool isSpace(char32_t r) noexcept;
// The spaces that join what stands on both sides (French « Bonjour », 3 500 €): U+00A0, U+2007,
// U+202F. They are white space, and no line breaks at them.
bool isNoBreakSpace(char32_t r) noexcept;
// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s) noexcept;
std::string_view trimLeft(std::string_view s) noexcept;
std::string_view trimRight(std::string_view s) noexcept;
// ASCII lower/upper case; other bytes unchanged.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
bool containsFold(std::string_view haystack, std::string_view needle);
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
// The words of s (split at runs of Unicode white space) joined by single blanks; a run that holds
// a no-break space becomes that no-break space, so what it joined stays joined.
std::string collapseSpaces(std::string_view s);

}  // namespace orvanta::core
