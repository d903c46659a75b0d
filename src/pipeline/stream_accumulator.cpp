#include "pipeline/stream_accumulator.hpp"

#include <algorithm>
#include <vector>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "textfix/unicode_props.hpp"
#include "textfix/word_breaks.hpp"

namespace orvanta::pipeline {
namespace {

namespace u = textfix::unicode;

struct NormRune {
    char32_t rune;
    std::size_t end;  // index of the rune after it in the input's rune sequence
};

enum class Form { Strict, Lenient };

std::vector<NormRune> normalizeRunes(std::u32string_view runes, Form form) {
    std::vector<NormRune> out;
    out.reserve(runes.size());
    for (std::size_t i = 0; i < runes.size(); ++i) {
        char32_t r = runes[i];
        if (u::isSpace(r) || u::isSymbol(r)) continue;
        if (form == Form::Lenient && u::isPunct(r)) continue;
        out.push_back({u::toLower(r), i + 1});
    }
    return out;
}

std::string trimmedFrom(std::u32string_view runes, std::size_t from) {
    if (from >= runes.size()) return {};
    return std::string(core::trim(core::utf8::fromRunes(runes.substr(from))));
}

// With rest set, an equally long next still gives what follows the match (its punctuation).
TailResult forwardTail(std::string_view prev, std::string_view next, Form form, bool rest = false) {
    auto p = core::trim(prev);
    auto n = core::trim(next);
    if (p.empty() || n.empty()) return {};
    std::u32string pr = core::utf8::toRunes(p);
    std::u32string nr = core::utf8::toRunes(n);
    auto a = normalizeRunes(pr, form);
    auto b = normalizeRunes(nr, form);
    if (a.empty() || b.empty() || b.size() < a.size()) return {};
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].rune != b[i].rune) return {};
    }
    if (b.size() == a.size() && !rest) return {"", true};
    return {trimmedFrom(nr, b[a.size() - 1].end), true};
}

bool isBoundaryMark(char32_t r) noexcept {
    switch (r) {
        case '!':
        case ',':
        case '.':
        case ':':
        case ';':
        case '?':
        case 0x200B:
        case U'、':
        case U'。':
        case U'！':
        case U'，':
        case U'？':
            return true;
        default:
            return false;
    }
}

bool isASCIIJoinMark(char32_t r) noexcept {
    return r == '.' || r == ',' || r == ';' || r == ':' || r == '!' || r == '?';
}

}  // namespace

bool isCJKScriptRune(char32_t r) noexcept {
    if (r < 0x80) return false;
    switch (r) {
        // Kana text's own marks, of the Common or Inherited script: the prolonged sound mark
        // (チーム) and its half-width form, the voicing marks and the iteration marks.
        case 0x3005: case 0x3006: case 0x3007: case 0x303B:
        case 0x3099: case 0x309A: case 0x309B: case 0x309C: case 0x30A0: case 0x30FC:
        case 0xFF70: case 0xFF9E: case 0xFF9F:
            return true;
        default:
            break;
    }
    switch (u::scriptOf(r)) {
        case u::Script::Han:
        case u::Script::Hiragana:
        case u::Script::Katakana:
        case u::Script::Hangul:
            return true;
        default:
            return false;
    }
}

bool isThaiBlockRune(char32_t r) noexcept {
    return r >= 0x0E00 && r <= 0x0E7F;
}

bool isLatinLetterRune(char32_t r) noexcept {
    return u::isLetter(r) && !isCJKScriptRune(r) && !isThaiBlockRune(r);
}

bool isASCIILetterRune(char32_t r) noexcept {
    return r <= 0x7F && u::isLetter(r);
}

TailResult computeNormalizedForwardTail(std::string_view prev, std::string_view next) {
    return forwardTail(prev, next, Form::Strict);
}

TailResult computeLenientForwardTail(std::string_view prev, std::string_view next) {
    return forwardTail(prev, next, Form::Lenient);
}

TailResult computeLenientContinuation(std::string_view prev, std::string_view next) {
    if (TailResult strict = forwardTail(prev, next, Form::Strict, true); strict.ok) return strict;
    TailResult lenient = forwardTail(prev, next, Form::Lenient, true);
    auto p = core::trim(prev);
    if (!lenient.ok || p.empty()) return lenient;
    // prev ends in a mark its lenient form drops: the marks that follow the match in next stand
    // for it (Hello world, then hello world. Next adds Next).
    char32_t last = core::utf8::decodeLast(p, p.size()).rune;
    if (u::isPunct(last) || u::isSymbol(last)) {
        std::u32string tail = core::utf8::toRunes(lenient.tail);
        std::size_t i = 0;
        while (i < tail.size() && (u::isPunct(tail[i]) || u::isSymbol(tail[i]) || u::isSpace(tail[i]))) ++i;
        lenient.tail = trimmedFrom(tail, i);
    }
    return lenient;
}

TailResult computeNormalizedSuffixPrefixTail(std::string_view prev, std::string_view next, int minOverlap) {
    auto p = core::trim(prev);
    auto n = core::trim(next);
    if (p.empty() || n.empty()) return {};
    std::u32string nr = core::utf8::toRunes(n);
    auto a = normalizeRunes(core::utf8::toRunes(p), Form::Strict);
    auto b = normalizeRunes(nr, Form::Strict);
    if (a.empty() || b.empty()) return {};
    std::size_t m = std::min(a.size(), b.size());
    std::size_t lower = std::max<std::size_t>(1, std::min<std::size_t>(m, minOverlap < 0 ? 0 : minOverlap));
    for (std::size_t k = m; k >= lower; --k) {
        bool same = true;
        for (std::size_t i = 0; i < k; ++i) {
            if (a[a.size() - k + i].rune != b[i].rune) {
                same = false;
                break;
            }
        }
        if (same) {
            if (k == b.size()) return {"", true};
            return {trimmedFrom(nr, b[k - 1].end), true};
        }
    }
    return {};
}

int computeNormalizedSharedPrefixLen(std::string_view x, std::string_view y) {
    auto xs = core::trim(x);
    auto ys = core::trim(y);
    if (xs.empty() || ys.empty()) return 0;
    auto a = normalizeRunes(core::utf8::toRunes(xs), Form::Strict);
    auto b = normalizeRunes(core::utf8::toRunes(ys), Form::Strict);
    std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i].rune == b[i].rune) ++i;
    return static_cast<int>(i);
}

TailResult computeSnapshotAppend(std::string_view prevIn, std::string_view nextIn) {
    auto prev = core::trim(prevIn);
    auto next = core::trim(nextIn);
    if (next.empty() || next == prev) return {};
    if (prev.empty()) return {std::string(next), true};
    if (prev.find(next) != std::string_view::npos) return {};
    if (next.starts_with(prev)) return {std::string(core::trim(next.substr(prev.size()))), true};
    for (auto method : {0, 1, 2}) {
        TailResult r = method == 0   ? computeNormalizedForwardTail(prev, next)
                       : method == 1 ? computeLenientForwardTail(prev, next)
                                     : computeNormalizedSuffixPrefixTail(prev, next, 3);
        if (r.ok) return {r.tail, !r.tail.empty()};
    }
    return {};
}

namespace {

// Han and kana: these scripts put no space between words, so two pieces of them meet directly
// (a piece may end inside a word: 欢|迎).
bool isUnspacedCJKRune(char32_t r) noexcept {
    return isCJKScriptRune(r) && u::scriptOf(r) != u::Script::Hangul;
}

// Thai, Lao, Burmese and Khmer write a phrase without spaces and put a space between phrases and
// sentences: two pieces of them meet with a space, as two sentences of their text do.
bool isPhraseSpacedRune(char32_t r) noexcept {
    if (isThaiBlockRune(r)) return true;
    if (r >= 0x0E80 && r <= 0x0EFF) return true;  // Lao
    if (r >= 0x19E0 && r <= 0x19FF) return true;  // Khmer symbols
    switch (u::scriptOf(r)) {
        case u::Script::Myanmar:
        case u::Script::Khmer:
            return true;
        default:
            return false;
    }
}

// A letter of a script that separates its words with spaces: Latin (ASCII or not), Cyrillic,
// Greek, Arabic, Hebrew, Hangul, Devanagari and the rest; a word may end in a combining vowel
// sign or mark (नमस्ते).
bool isSpacedScriptLetter(char32_t r) noexcept {
    return (u::isLetter(r) || u::isMark(r)) && !isUnspacedCJKRune(r) && !isPhraseSpacedRune(r);
}

// Where a word of a text that puts spaces between its words or phrases begins or ends.
bool isSpacedWordRune(char32_t r) noexcept {
    return isSpacedScriptLetter(r) || isPhraseSpacedRune(r) || u::isDecimalDigit(r);
}

// Marks after which a sentence or clause of a spaced script goes on after a space: the ASCII
// ones, the Arabic, Devanagari, Burmese and Khmer ones, the ellipsis, and what closes a bracket
// or a quotation (» ” ›).
bool isSpacedJoinMark(char32_t r) noexcept {
    switch (r) {
        case U'\u060C':  // Arabic comma
        case U'\u061B':  // Arabic semicolon
        case U'\u061F':  // Arabic question mark
        case U'\u06D4':  // Arabic full stop
        case U'\u0964':  // Devanagari danda
        case U'\u0965':  // Devanagari double danda
        case U'\u104A':  // Burmese comma
        case U'\u104B':  // Burmese full stop
        case U'\u17D4':  // Khmer full stop
        case U'\u17D5':  // Khmer end of a text
        case U'\u17D6':  // Khmer colon
        case U'\u2026':  // ellipsis
        case ')':
        case ']':
        case '}':
        case U'\u00BB':  // »
        case U'\u201D':  // ”
        case U'\u203A':  // ›
            return true;
        default:
            return isASCIIJoinMark(r);
    }
}

// What opens a bracket, a quotation or a Spanish question or exclamation: a space before it.
bool isOpeningMark(char32_t r) noexcept {
    switch (r) {
        case '(':
        case '[':
        case '{':
        case U'\u00AB':  // «
        case U'\u2039':  // ‹
        case U'\u201C':  // “
        case U'\u201E':  // „
        case U'\u00BF':  // ¿
        case U'\u00A1':  // ¡
            return true;
        default:
            return false;
    }
}

// The dashes that set off a clause in running text (gesenkt – und): spaced on both sides. The
// hyphen joins the parts of a word and is not among them.
bool isClauseDash(char32_t r) noexcept {
    return r == U'\u2013' || r == U'\u2014';
}

}  // namespace

bool needsRecognizedChunkSpace(char32_t x, char32_t y) noexcept {
    if (x == 0 || y == 0) return false;
    if (isASCIILetterRune(x) && isASCIILetterRune(y)) return true;
    bool cx = isCJKScriptRune(x), cy = isCJKScriptRune(y);
    bool px = isPhraseSpacedRune(x), py = isPhraseSpacedRune(y);
    bool lx = isSpacedScriptLetter(x), ly = isSpacedScriptLetter(y);
    // Chinese and Japanese pieces meet directly; Hangul with Hangul or Han keeps its space.
    if (cx && cy) return !(isUnspacedCJKRune(x) && isUnspacedCJKRune(y));
    if (px && py) return true;
    if ((px && ly) || (lx && py)) return true;
    if ((cx && ly) || (lx && cy)) return true;
    // A number next to a word of a spaced script or of a phrase-spaced one (Top 3 models,
    // ข้อ 1 ยินดี); a number next to Han or kana meets it.
    auto word = [](char32_t r) { return isSpacedScriptLetter(r) || isPhraseSpacedRune(r); };
    if ((u::isDecimalDigit(x) && word(y)) || (word(x) && u::isDecimalDigit(y))) return true;
    return lx && ly;
}

bool needsRuneJoinSpace(char32_t w, char32_t x, char32_t y) noexcept {
    if (x == 0 || y == 0) return false;
    if (needsRecognizedChunkSpace(x, y)) return true;
    const bool yOpens = isOpeningMark(y) || isClauseDash(y);
    if (isSpacedJoinMark(x)) {
        if (isSpacedScriptLetter(y) || isPhraseSpacedRune(y) || yOpens) return true;
        // A sentence ends before a number (늘었습니다. 2번째), but a number goes on through its
        // own marks: 3.5, 1,299, 10:30.
        if (u::isDecimalDigit(y)) return !(isASCIIJoinMark(x) && u::isDecimalDigit(w));
        return false;
    }
    if (isClauseDash(x)) return isSpacedWordRune(y) || isOpeningMark(y);
    return isSpacedWordRune(x) && yOpens;
}

bool needsRuneJoinSpace(char32_t x, char32_t y) noexcept {
    return needsRuneJoinSpace(0, x, y);
}

bool needsJoinSpace(std::string_view left, std::string_view right) {
    if (left.empty() || right.empty()) return false;
    auto last = core::utf8::decodeLast(left, left.size());
    char32_t w = last.size < left.size() ? core::utf8::decodeLast(left, left.size() - last.size).rune : 0;
    char32_t y = core::utf8::decode(right, 0).rune;
    return needsRuneJoinSpace(w, last.rune, y);
}

bool spacedBeforeTail(std::string_view whole, std::string_view tail) {
    if (tail.size() > whole.size() || whole.substr(whole.size() - tail.size()) != tail) return false;
    std::size_t at = whole.size() - tail.size();
    if (at == 0) return false;
    return u::isSpace(core::utf8::decodeLast(whole, at).rune);
}

std::string joinWithSpacing(std::string_view leftIn, std::string_view rightIn, JoinSpacing spacing) {
    auto left = core::trim(leftIn);
    auto right = core::trim(rightIn);
    if (spacing == JoinSpacing::ByScript) return JoinRecognizedChunk(left, right);
    if (right.empty()) return std::string(left);
    if (left.empty()) return std::string(right);
    std::string out(left);
    if (spacing == JoinSpacing::Space) out += ' ';
    out.append(right);
    return out;
}

std::string JoinRecognizedChunk(std::string_view leftIn, std::string_view rightIn) {
    auto left = core::trim(leftIn);
    auto right = core::trim(rightIn);
    if (right.empty()) return std::string(left);
    if (left.empty()) return std::string(right);
    std::string out;
    out.reserve(left.size() + right.size() + 1);
    out.append(left);
    if (needsJoinSpace(left, right)) out += ' ';
    out.append(right);
    return out;
}

namespace {

// Marks after which nothing of the same word or number follows: a sentence or clause of CJK text
// ends there, and so do those of the scripts that set a space after them.
bool isClosingClauseMark(char32_t r) noexcept {
    switch (r) {
        case U'。': case U'！': case U'？': case U'，': case U'、': case U'；': case U'：':
        case U'\u2026':  // …
        case U'\u060C': case U'\u061B': case U'\u061F': case U'\u06D4':  // Arabic
        case U'\u0964': case U'\u0965':                                    // Devanagari
        case U'\u104A': case U'\u104B':                                    // Burmese
        case U'\u17D4': case U'\u17D5':                                    // Khmer
            return true;
        default:
            return false;
    }
}

// What closes a quotation or bracket right after a mark stays with the clause it closes.
bool isCloser(char32_t r) noexcept {
    switch (r) {
        case '"': case '\'': case ')': case ']': case '}':
        case U'”': case U'’': case U'」': case U'』': case U'）': case U'】': case U'》': case U'〉':
        case U'\u00BB': case U'\u203A':
            return true;
        default:
            return false;
    }
}

// White space that may separate two pieces: every kind but the no-break ones.
bool isBreakingSpace(char32_t r) noexcept {
    return u::isSpace(r) && r != 0x00A0 && r != 0x2007 && r != 0x202F;
}

}  // namespace

TranslationCut lastTranslationBoundary(std::string_view text, bool wordsSpaced) {
    std::u32string runes = core::utf8::toRunes(text);
    std::vector<std::size_t> at(runes.size() + 1, text.size());  // byte offset of each rune
    for (std::size_t i = 0, off = 0; i < runes.size(); ++i) {
        at[i] = off;
        off += core::utf8::encode(runes[i]).size();
    }
    TranslationCut best;
    auto consider = [&](std::size_t headRune) {
        std::size_t tailRune = headRune;
        while (tailRune < runes.size() && u::isSpace(runes[tailRune])) ++tailRune;
        best = {at[headRune], at[tailRune], tailRune > headRune};
    };
    for (std::size_t i = 0; i < runes.size(); ++i) {
        char32_t r = runes[i];
        const bool closing = isClosingClauseMark(r);
        if (closing || isASCIIJoinMark(r)) {
            std::size_t end = i + 1;
            while (end < runes.size() && isCloser(runes[end])) ++end;
            if (closing) {
                consider(end);
            } else if (end < runes.size() && (isBreakingSpace(runes[end]) || isUnspacedCJKRune(runes[end]) ||
                                              isClosingClauseMark(runes[end]))) {
                consider(end);
            }
            i = end - 1;
            continue;
        }
        if (wordsSpaced && isBreakingSpace(r) && i > 0 && !u::isSpace(runes[i - 1])) {
            std::size_t next = i;
            while (next < runes.size() && u::isSpace(runes[next])) ++next;
            // Only breaking white space lies between two words; a no-break space among it binds them.
            bool breaking = true;
            for (std::size_t k = i; k < next; ++k) breaking = breaking && isBreakingSpace(runes[k]);
            // What opens a quotation or bracket stays with the word after it, and punctuation
            // that follows a space (« Bonjour », prix : 3) with the word before it.
            if (next < runes.size() && breaking && !isOpeningMark(runes[i - 1]) &&
                !(u::isPunct(runes[next]) && !isOpeningMark(runes[next])))
                consider(i);
        }
    }
    return best;
}

TranslationCut lastWordEndForTranslation(std::string_view text) {
    const std::vector<std::size_t> ends = textfix::wordBoundaries(text);
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        const std::size_t at = *it;
        if (u::isLetterOrDigit(core::utf8::decodeLast(text, at).rune) &&
            u::isLetterOrDigit(core::utf8::decode(text, at).rune))
            return {at, at, false};
    }
    return {};
}

std::string trimTrailingTextWindowPreferBoundary(std::string_view textIn, int n) {
    auto text = core::trim(textIn);
    if (text.empty() || n <= 0) return std::string(text);
    std::size_t total = core::utf8::runeCount(text);
    if (total <= static_cast<std::size_t>(n)) return std::string(text);
    std::u32string runes = core::utf8::toRunes(text);
    const long count = static_cast<long>(runes.size());
    const long N = n;
    const long start = count - N;
    const long minKeep = std::min(N, std::max(N / 2, 24L));
    const long maxLook = std::min(start + std::max(N / 2, 80L), count - 1);
    auto following = [&](long i) { return count - i - 1; };

    for (long i = start - 1; i >= std::max(start - 80, 0L); --i) {
        long f = following(i);
        if (isBoundaryMark(runes[i]) && f >= minKeep && f <= N + N / 3) return trimmedFrom(runes, i + 1);
    }
    for (long i = start; i <= maxLook; ++i) {
        long f = following(i);
        if (isBoundaryMark(runes[i]) && f >= minKeep && f <= N) return trimmedFrom(runes, i + 1);
    }
    for (long i = start; i <= maxLook; ++i) {
        long f = following(i);
        if (u::isSpace(runes[i]) && f >= minKeep && f <= N) return trimmedFrom(runes, i + 1);
    }
    return trimmedFrom(runes, static_cast<std::size_t>(start));
}

std::string appendRecognizedTextBounded(std::string_view baseIn, std::string_view addedIn, int n) {
    auto base = core::trim(baseIn);
    auto added = core::trim(addedIn);
    if (added.empty()) return trimTrailingTextWindowPreferBoundary(base, n);
    if (base.empty()) return trimTrailingTextWindowPreferBoundary(added, n);
    return trimTrailingTextWindowPreferBoundary(JoinRecognizedChunk(base, added), n);
}

bool shouldSuppressRapidAudienceCommit(std::string_view prevIn, std::string_view nextIn,
                                       std::chrono::nanoseconds elapsed) {
    auto prev = core::trim(prevIn);
    auto next = core::trim(nextIn);
    if (prev.empty() || next.empty()) return false;
    if (next == prev || prev.find(next) != std::string_view::npos) return true;
    if (elapsed > std::chrono::milliseconds(350)) return false;
    long rp = static_cast<long>(core::utf8::runeCount(prev));
    long rn = static_cast<long>(core::utf8::runeCount(next));
    if (rp < 80 || rn < 80) return false;
    if (next.starts_with(prev)) return rn - rp <= std::max(12L, rp / 12);
    double shared = computeNormalizedSharedPrefixLen(prev, next);
    return shared / static_cast<double>(std::min(rp, rn)) >= 0.75;
}

}  // namespace orvanta::pipeline
