#pragma once
// The Unicode character properties the text pipeline relies on: general categories, the script
// property and simple lower-case mapping.
#include <string>
#include <string_view>

namespace orvanta::pipeline::unicode {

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

bool isLetter(char32_t r) noexcept;        // L*
bool isDecimalDigit(char32_t r) noexcept;  // Nd
bool isPunct(char32_t r) noexcept;         // P*
bool isSymbol(char32_t r) noexcept;        // Sm Sc Sk So
bool isSpace(char32_t r) noexcept;         // Unicode white space
Script scriptOf(char32_t r) noexcept;
char32_t toLower(char32_t r) noexcept;
char32_t toUpper(char32_t r) noexcept;

// Whole-text simple case mapping (invalid bytes become U+FFFD).
std::string lowerText(std::string_view s);
std::string upperText(std::string_view s);

}  // namespace orvanta::pipeline::unicode
