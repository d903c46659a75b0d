/*
 * Answers layout questions about text through ICU: where a line can wrap, which way letters run,
 * and in what order runs of mixed direction are drawn. UTF-8 text is walked by byte offset, while
 * bidiVisualRuns takes runes, converts them to UTF-16 for ICU and maps the answer back to rune
 * indexes. Both functions that depend on a fallible ICU call have a fallback, so a failure still
 * yields breaks or a single run.
 */
#include "display/text/unicode_text.hpp"

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>


#include "core/utf8.hpp"
#include "textfix/break_iterator.hpp"

namespace orvanta::display::text {
namespace {

bool isHangul(char32_t r) {
    return (r >= 0xAC00 && r <= 0xD7A3) || (r >= 0x1100 && r <= 0x11FF) || (r >= 0x3130 && r <= 0x318F) ||
           (r >= 0xA960 && r <= 0xA97F) || (r >= 0xD7B0 && r <= 0xD7FF);
}


}  // namespace

std::vector<std::size_t> lineBreakOffsets(std::string_view text) {
    std::vector<std::size_t> out;
    if (text.empty()) return out;
    UBreakIterator* bi = textfix::threadBreakIterator(UBRK_LINE);
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the UTF-8 bytes in place, so the iterator's positions are byte offsets into
    // text and need no conversion.
    UText* ut = bi ? utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status) : nullptr;
    if (ut && U_SUCCESS(status)) ubrk_setUText(bi, ut, &status);
    if (!ut || U_FAILURE(status)) {
        // Without the rules: a break after every blank.
        if (ut) utext_close(ut);
        // A row of blanks gives one break, after its last blank: "a  b" gives 3, then the size 4.
        // Stopping one byte early keeps text[i + 1] in range.
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            if ((text[i] == ' ' || text[i] == '\t') && text[i + 1] != ' ' && text[i + 1] != '\t') out.push_back(i + 1);
        out.push_back(text.size());
        return out;
    }
    ubrk_first(bi);
    for (int32_t p = ubrk_next(bi); p != UBRK_DONE; p = ubrk_next(bi)) {
        auto at = static_cast<std::size_t>(p);
        // The end is skipped here and pushed after the loop, so it appears exactly once and there
        // is a rune after every offset decoded below.
        if (at >= text.size()) break;
        // Korean separates its words with spaces: two syllables that touch belong to one word.
        char32_t before = core::utf8::decodeLast(text, at).rune;
        char32_t after = core::utf8::decode(text, at).rune;
        // A break after a space survives this test, because the rune before it is then the blank
        // and not a syllable.
        if (isHangul(before) && isHangul(after)) continue;
        out.push_back(at);
    }
    utext_close(ut);
    out.push_back(text.size());
    return out;
}

// Only the strong classes count. Arabic-Indic digits have a class of their own and do not make a
// text right to left.
bool isRightToLeftRune(char32_t rune) {
    UCharDirection d = u_charDirection(static_cast<UChar32>(rune));
    return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

StrongDirection firstStrongDirection(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        core::utf8::Decoded d = core::utf8::decode(text, i);
        switch (u_charDirection(static_cast<UChar32>(d.rune))) {
            case U_LEFT_TO_RIGHT:
                return StrongDirection::LeftToRight;
            case U_RIGHT_TO_LEFT:
            case U_RIGHT_TO_LEFT_ARABIC:
                return StrongDirection::RightToLeft;
            // Digits, blanks and punctuation are stepped over: "12: abc" gives LeftToRight, "123"
            // gives None.
            default:
                break;
        }
        i += d.size;
    }
    return StrongDirection::None;
}

bool isRightToLeftLanguage(std::string_view code) {
    // The match is exact, so "AR" or "ar-EG" gives false; callers pass the bare lower-case code.
    for (std::string_view rtl : {"ar", "he", "fa", "ur", "ps", "sd", "ug", "yi", "dv"})
        if (code == rtl) return true;
    return false;
}

bool isRightToLeftText(std::string_view text) {
    bool rtl = false;
    core::utf8::forEachRune(text, [&](char32_t r, std::size_t, std::size_t) {
        if (!rtl && isRightToLeftRune(r)) rtl = true;
    });
    return rtl;
}

std::vector<BidiRun> bidiVisualRuns(std::u32string_view runes, bool rtlParagraph) {
    std::vector<BidiRun> out;
    if (runes.empty()) return out;
    bool anyRtl = false;
    for (char32_t r : runes)
        if (isRightToLeftRune(r)) {
            anyRtl = true;
            break;
        }
    // A right-to-left paragraph goes on to ICU even when it holds only Latin text, since a final
    // full stop then forms its own run on the other side.
    if (!anyRtl && !rtlParagraph) return {{0, runes.size(), false}};

    std::u16string units;
    std::vector<std::size_t> runeAt;  // the rune each UTF-16 unit belongs to
    units.reserve(runes.size());
    for (std::size_t i = 0; i < runes.size(); ++i) {
        char32_t r = runes[i];
        // Surrogates and values past the Unicode range cannot be encoded, so each becomes one
        // replacement character and keeps its entry in the map.
        if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
        if (r >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction, which gives 0xD83D and 0xDE00. Both
            // units map to the same rune.
            units.push_back(static_cast<char16_t>(0xD800 + ((r - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((r - 0x10000) & 0x3FF)));
            runeAt.push_back(i);
            runeAt.push_back(i);
        } else {
            units.push_back(static_cast<char16_t>(r));
            runeAt.push_back(i);
        }
    }
    // One extra entry, so that a run ending at the last unit can look up its end and get
    // runes.size().
    runeAt.push_back(runes.size());
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(static_cast<int32_t>(units.size()), 0, &status);
    // ICU keeps a pointer to the units, so they must stay unchanged until ubidi_close. The
    // explicit level 1 or 0 stops the first strong letter from choosing the direction.
    if (U_SUCCESS(status))
        ubidi_setPara(bidi, reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()),
                      rtlParagraph ? 1 : 0, nullptr, &status);
    int32_t count = U_SUCCESS(status) ? ubidi_countRuns(bidi, &status) : 0;
    for (int32_t i = 0; U_SUCCESS(status) && i < count; ++i) {
        int32_t start = 0, length = 0;
        UBiDiDirection dir = ubidi_getVisualRun(bidi, i, &start, &length);
        if (length <= 0) continue;
        // With an emoji before one Hebrew letter, runeAt is {0, 0, 1, 2}: the run at unit 2 of
        // length 1 becomes rune 1, length 1.
        std::size_t from = runeAt[static_cast<std::size_t>(start)];
        std::size_t to = runeAt[static_cast<std::size_t>(start + length)];
        if (to > from) out.push_back({from, to - from, dir == UBIDI_RTL});
    }
    if (bidi) ubidi_close(bidi);
    if (U_FAILURE(status) || out.empty()) return {{0, runes.size(), rtlParagraph}};
    return out;
}

}  // namespace orvanta::display::text
