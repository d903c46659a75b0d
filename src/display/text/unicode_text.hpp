#pragma once
// The Unicode rules the subtitle text follows: where a line may break (with dictionary word
// boundaries for Thai, Lao, Khmer and Myanmar, and Korean words kept whole) and the visual order
// of a line's directional runs. ICU stays inside the .cpp file.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::display::text {

// Byte offsets after which a line may break, ascending; the end of a non-empty text is always
// one. A break is never put before closing punctuation nor after opening punctuation, and never
// between two Hangul syllables of one word.
std::vector<std::size_t> lineBreakOffsets(std::string_view text);

// Whether the text is laid out right to left: it holds a letter of a right-to-left script
// (Arabic, Hebrew, Syriac, Thaana, N'Ko and their presentation forms).
bool isRightToLeftText(std::string_view text);
bool isRightToLeftRune(char32_t rune);
// The direction of the first letter of a strong direction in a text (the bidirectional
// algorithm's paragraph level of a paragraph that begins with the text), None without any.
enum class StrongDirection { None, LeftToRight, RightToLeft };
StrongDirection firstStrongDirection(std::string_view text);
// Whether a language (a code such as "ar") is written right to left.
bool isRightToLeftLanguage(std::string_view code);

// One directional run of a paragraph: runes [start, start + length) of the text, drawn right to
// left when rtl holds.
struct BidiRun {
    std::size_t start = 0;
    std::size_t length = 0;
    bool rtl = false;
    bool operator==(const BidiRun&) const = default;
};

// The runs of the paragraph in visual order, left to right, by the bidirectional algorithm with
// the given paragraph direction. A text without right-to-left content gives one left-to-right run.
std::vector<BidiRun> bidiVisualRuns(std::u32string_view runes, bool rtlParagraph);

}  // namespace orvanta::display::text
