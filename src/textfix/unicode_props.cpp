/*
 * Answers character-class, script and case questions for single code points, and maps the case of
 * whole UTF-8 texts. Categories and scripts come from HarfBuzz's default Unicode functions, while
 * case mapping uses the C library's wide-character functions with a locale object of its own. The
 * letter, digit and case functions settle ASCII by plain comparison, so those answers depend on
 * neither source. The text-level functions at the end decode one code point at a time, map it and
 * encode it again. Both shared handles are function-local statics, set up on first use and then
 * kept.
 */
#include "textfix/unicode_props.hpp"

#include <hb.h>
#include <locale.h>
#include <wctype.h>

#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace orvanta::textfix {
namespace unicode {
namespace {

hb_unicode_funcs_t* funcs() noexcept {
    static hb_unicode_funcs_t* f = hb_unicode_funcs_get_default();
    return f;
}

hb_unicode_general_category_t category(char32_t r) noexcept {
    return hb_unicode_general_category(funcs(), static_cast<hb_codepoint_t>(r));
}

// glibc's C.UTF-8 carries the full simple case tables; without it only ASCII is mapped.
locale_t caseLocale() noexcept {
    // newlocale returns a null handle when the system lacks this locale, and that result is kept
    // as well, so callers must test for it. A separate locale object leaves the process-wide
    // locale untouched.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

bool isLetter(char32_t r) noexcept {
    if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
    switch (category(r)) {
        case HB_UNICODE_GENERAL_CATEGORY_UPPERCASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_LOWERCASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_TITLECASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_MODIFIER_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER:
            return true;
        default:
            return false;
    }
}

bool isDecimalDigit(char32_t r) noexcept {
    if (r < 0x80) return r >= '0' && r <= '9';
    // Superscripts such as ² and fractions such as ½ belong to other number categories and do not
    // count.
    return category(r) == HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER;
}

bool isLetterOrDigit(char32_t r) noexcept {
    return isLetter(r) || isDecimalDigit(r);
}

bool isMark(char32_t r) noexcept {
    switch (category(r)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
            return true;
        default:
            return false;
    }
}

bool isPunct(char32_t r) noexcept {
    switch (category(r)) {
        case HB_UNICODE_GENERAL_CATEGORY_CONNECT_PUNCTUATION:
        case HB_UNICODE_GENERAL_CATEGORY_DASH_PUNCTUATION:
        case HB_UNICODE_GENERAL_CATEGORY_CLOSE_PUNCTUATION:
        case HB_UNICODE_GENERAL_CATEGORY_FINAL_PUNCTUATION:
        case HB_UNICODE_GENERAL_CATEGORY_INITIAL_PUNCTUATION:
        case HB_UNICODE_GENERAL_CATEGORY_OTHER_PUNCTUATION:
        case HB_UNICODE_GENERAL_CATEGORY_OPEN_PUNCTUATION:
            return true;
        default:
            return false;
    }
}

// Characters such as $, + and < land here and not in isPunct, although C's ispunct accepts them.
bool isSymbol(char32_t r) noexcept {
    switch (category(r)) {
        case HB_UNICODE_GENERAL_CATEGORY_CURRENCY_SYMBOL:
        case HB_UNICODE_GENERAL_CATEGORY_MODIFIER_SYMBOL:
        case HB_UNICODE_GENERAL_CATEGORY_MATH_SYMBOL:
        case HB_UNICODE_GENERAL_CATEGORY_OTHER_SYMBOL:
            return true;
        default:
            return false;
    }
}

bool isSpace(char32_t r) noexcept {
    return core::isSpace(r);
}

Script scriptOf(char32_t r) noexcept {
    switch (hb_unicode_script(funcs(), static_cast<hb_codepoint_t>(r))) {
        case HB_SCRIPT_COMMON:
            return Script::Common;
        case HB_SCRIPT_HAN:
            return Script::Han;
        case HB_SCRIPT_HIRAGANA:
            return Script::Hiragana;
        case HB_SCRIPT_KATAKANA:
            return Script::Katakana;
        case HB_SCRIPT_HANGUL:
            return Script::Hangul;
        case HB_SCRIPT_THAI:
            return Script::Thai;
        case HB_SCRIPT_ARABIC:
            return Script::Arabic;
        case HB_SCRIPT_CYRILLIC:
            return Script::Cyrillic;
        case HB_SCRIPT_DEVANAGARI:
            return Script::Devanagari;
        case HB_SCRIPT_MYANMAR:
            return Script::Myanmar;
        case HB_SCRIPT_KHMER:
            return Script::Khmer;
        case HB_SCRIPT_LATIN:
            return Script::Latin;
        // Scripts without an enumerator of their own, Greek for one, end up here. So do combining
        // marks whose script is Inherited: they are not reported as Common.
        default:
            return Script::Other;
    }
}

char32_t toLower(char32_t r) noexcept {
    if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
    locale_t loc = caseLocale();
    // Without the locale a non-ASCII character comes back unchanged: É stays É while E still
    // becomes e.
    if (loc == static_cast<locale_t>(0)) return r;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc));
}

char32_t toUpper(char32_t r) noexcept {
    if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
    locale_t loc = caseLocale();
    if (loc == static_cast<locale_t>(0)) return r;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), loc));
}

}  // namespace unicode

namespace {

template <char32_t (*Map)(char32_t) noexcept>
std::string mapRunes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto d = core::utf8::decode(text, i);
        // Size 1 marks a byte that could not be decoded, because a genuine U+FFFD takes three
        // bytes. The raw byte is copied, so lower-casing "A\xFFB" gives "a\xFFb".
        if (d.rune == core::utf8::kReplacement && d.size == 1)
            out.append(text.substr(i, 1));
        else
            core::utf8::append(out, Map(d.rune));
        i += d.size;
    }
    return out;
}

}  // namespace

std::string unicodeLower(std::string_view text) {
    return mapRunes<unicode::toLower>(text);
}

std::string unicodeUpper(std::string_view text) {
    return mapRunes<unicode::toUpper>(text);
}

}  // namespace orvanta::textfix
