#pragma once
// The Unicode character properties the text code relies on: general categories, the script
// property and simple case mapping.
#include <string>
#include <string_view>

namespace orvanta::textfix {

namespace unicode {

enum class Script {
    Other,
    Common,
    Han,
    Hiragana,
    Katakana,
    Hangul,
    Thai,
    Arabic,
    Cyrillic,
    Devanagari,
    Myanmar,
    Khmer,
    Latin,
};

bool isLetter(char32_t r) noexcept;         // L*
bool isDecimalDigit(char32_t r) noexcept;   // Nd
bool isLetterOrDigit(char32_t r) noexcept;  // L* or Nd
bool isPunct(char32_t r) noexcept;          // P*
bool isMark(char32_t r) noexcept;           // Mn Mc Me
bool isSymbol(char32_t r) noexcept;         // Sm Sc Sk So
bool isSpace(char32_t r) noexcept;          // Unicode white space
Script scriptOf(char32_t r) noexcept;
char32_t toLower(char32_t r) noexcept;
char32_t toUpper(char32_t r) noexcept;

}  // namespace unicode

// Whole-text simple case mapping; bytes that are not UTF-8 stay as they are.
std::string unicodeLower(std::string_view text);
std::string unicodeUpper(std::string_view text);

}  // namespace orvanta::textfix
