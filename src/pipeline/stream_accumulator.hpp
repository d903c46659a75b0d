#pragma once
// Pure text functions for joining recognised and translated pieces: comparison normalisations,
// snapshot differences, script-aware joining and boundary-preferring text windows.
#include <chrono>
#include <string>
#include <string_view>

namespace orvanta::pipeline {

// The result of a tail search: the text that follows, and whether the search matched.
struct TailResult {
    std::string tail;
    bool ok = false;
};

// Rune classes used for joining.
bool isCJKScriptRune(char32_t r) noexcept;    // Han, Hiragana, Katakana, Hangul
bool isThaiBlockRune(char32_t r) noexcept;    // U+0E00..U+0E7F
bool isLatinLetterRune(char32_t r) noexcept;  // any other letter
bool isASCIILetterRune(char32_t r) noexcept;

// next as prev followed by more text, compared in the strict form (white space and symbols
// dropped, lower-cased).
TailResult computeNormalizedForwardTail(std::string_view prev, std::string_view next);
// The same in the lenient form (punctuation dropped too).
TailResult computeLenientForwardTail(std::string_view prev, std::string_view next);
// The longest end of prev (strict form) that starts next, at least minOverlap runes long.
TailResult computeNormalizedSuffixPrefixTail(std::string_view prev, std::string_view next, int minOverlap);
// Leading runes on which the strict forms agree.
int computeNormalizedSharedPrefixLen(std::string_view x, std::string_view y);
// What a new recognition snapshot adds to the previous one.
TailResult computeSnapshotAppend(std::string_view prev, std::string_view next);

// Whether the scripts of the last rune of one piece and the first rune of the next call for a
// space between them: letters of scripts that separate words with spaces (Latin, Cyrillic, Greek,
// Arabic, Hebrew, Hangul, Devanagari, ...), Thai next to Thai, and Han, kana or Thai next to a
// letter of another script. Han and kana next to each other meet directly.
bool needsRecognizedChunkSpace(char32_t x, char32_t y) noexcept;
// The same, or a sentence or clause mark (. , ; : ! ?, the Arabic, Devanagari, Burmese and Khmer
// ones, what closes a bracket or quotation) before a word of a spaced script, a number or what
// opens a bracket or quotation (¡Hola! ¿Qué?); a clause dash between words (gesenkt – und). w is
// the rune before x (0 when none): a number goes on through its own marks (3.5, 1,299).
bool needsRuneJoinSpace(char32_t w, char32_t x, char32_t y) noexcept;
bool needsRuneJoinSpace(char32_t x, char32_t y) noexcept;
// needsRuneJoinSpace of the runes where two non-empty trimmed pieces meet.
bool needsJoinSpace(std::string_view left, std::string_view right);
// Joins two trimmed pieces with a space only where needsJoinSpace says so.
std::string JoinRecognizedChunk(std::string_view left, std::string_view right);

// How a piece meets the text before it: by the scripts' rule, or as the recogniser spaced it
// (a piece cut out of one recognised text keeps the spacing it had there).
enum class JoinSpacing { ByScript, Space, Direct };
std::string joinWithSpacing(std::string_view left, std::string_view right, JoinSpacing spacing);
// Whether tail ends whole and white space stands right before it there.
bool spacedBeforeTail(std::string_view whole, std::string_view tail);

// Where a text waiting for translation may be cut so that what goes out ends whole, never inside
// a word, a number or an address: just after a sentence or clause mark, or, in a text whose words
// are separated by spaces, at a space between two words. The text's own end counts only after a
// mark that nothing continues (。 ！ ？ ， ...): an ASCII mark counts only where white space or Han
// or kana follow it (3.5, 1,299, orvanta.example.com go on past theirs), and the last word may
// still grow. No-break spaces hold their neighbours together (3 500 €, « Bonjour »).
struct TranslationCut {
    std::size_t head = 0;  // bytes of the text that may go out; 0 when there is no such place
    std::size_t tail = 0;  // where the rest begins, past the white space at the cut
    bool spaced = false;   // white space stood at the cut
};
TranslationCut lastTranslationBoundary(std::string_view text, bool wordsSpaced);
// Where a text of a script without spaces between its words may be cut when no mark came: at the
// last place where one word of the dictionary's word breaks ends and the next begins, so that the
// last word, which may still grow, stays; a number or a Latin name is one word. {0, 0} when the
// text is a single word.
TranslationCut lastWordEndForTranslation(std::string_view text);

// next as prev continued: prev's runes (lenient form) begin next, and the tail is the trimmed
// rest of next after the rune that matched prev's last one, punctuation included (a final that
// only adds a full stop to what was committed adds that full stop).
TailResult computeLenientContinuation(std::string_view prev, std::string_view next);

// The last n runes of the text, preferably starting just after a sentence or clause mark.
std::string trimTrailingTextWindowPreferBoundary(std::string_view text, int n);
std::string appendRecognizedTextBounded(std::string_view base, std::string_view added, int n);

// Whether next is only a quick rewording or extension of prev.
bool shouldSuppressRapidAudienceCommit(std::string_view prev, std::string_view next, std::chrono::nanoseconds elapsed);

}  // namespace orvanta::pipeline
