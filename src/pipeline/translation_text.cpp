/*
 * Classifies and normalises the short texts that pass through the translation pipeline. The
 * functions are stateless and mostly independent, working on trimmed input; lengths that matter to
 * speech are counted in runes, not bytes. A few build on each other: the filler sequence test
 * splits text and asks the utterance test about each piece, sameLanguage compares
 * normalizedLangKey results, and repeat collapsing relies on two helpers that decide what a unit
 * is and how many copies make a stutter.
 */
#include "pipeline/translation_text.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "pipeline/stream_accumulator.hpp"
#include "textfix/language.hpp"
#include "textfix/mojibake.hpp"
#include "textfix/unicode_props.hpp"
#include "translate/chat_completions.hpp"

namespace orvanta::pipeline {
namespace {

namespace u = textfix::unicode;
using namespace std::chrono_literals;

bool containsAny(std::string_view s, std::initializer_list<std::string_view> needles) {
    for (auto n : needles) {
        if (s.find(n) != std::string_view::npos) return true;
    }
    return false;
}

bool isFillerEdgeRune(char32_t r) noexcept {
    switch (r) {
        case U'，':
        case ',':
        case U'。':
        case '.':
        case '!':
        case U'！':
        case U'？':
        case '?':
        case U'；':
        case ';':
        case U'：':
        case ':':
        case U'、':
        case ' ':
            return true;
        default:
            return false;
    }
}

bool isFillerSplitRune(char32_t r) noexcept {
    // The edge set plus tab and line breaks, which end a piece but are not stripped from the edges
    // of an utterance.
    return (isFillerEdgeRune(r) && r != ' ') || r == ' ' || r == '\t' || r == '\r' || r == '\n';
}

// A run of copies of one short unit; one-letter Latin units are common in real words
// ("Schifffahrt", "www."), so they need four copies before they count as a stutter.
bool unitQualifies(std::u32string_view unit) {
    bool hasLetter = false;
    for (char32_t r : unit) {
        // One space, punctuation mark or digit disqualifies the unit, so "no no no no" and
        // "100000000" are left as they are.
        if (u::isSpace(r) || u::isPunct(r) || u::isDecimalDigit(r)) return false;
        if (u::isLetter(r) || isCJKScriptRune(r)) hasLetter = true;
    }
    if (!hasLetter) return false;
    // A single CJK character is no unit by itself. Repeats of it are seen only through longer
    // units: six "哈" become "哈哈" by way of the two-rune unit.
    if (unit.size() == 1 && isCJKScriptRune(unit[0])) return false;
    return true;
}

std::size_t minimumCopies(std::u32string_view unit) {
    if (unit.size() == 1 && u::scriptOf(unit[0]) == u::Script::Latin) return 4;
    return 3;
}

}  // namespace

translationGateProfile gateProfileForSourceLang(std::string_view sourceLang) {
    std::string code = textfix::NormalizeLanguage(sourceLang);
    if (code == "zh" || code == "en") return {"zh_en_fast", 8, 280ms, 380ms, 900ms};
    if (code == "th") return {"th_stable", 12, 500ms, 1000ms, 1500ms};
    if (code == "ja") return {"ja_balanced", 11, 420ms, 900ms, 1400ms};
    // Covers every other code, the empty one included. The numbers equal those of ja; only the
    // name differs.
    return {"default", 11, 420ms, 900ms, 1400ms};
}

bool isRetryableSingleTargetErr(std::string_view l) {
    // A target whose first attempt ran out of time gets its second one, which the clients
    // themselves never give an expired deadline.
    return translate::hasRetryableErrorMarker(l) || l.find("deadline exceeded") != std::string_view::npos;
}

bool isRateLimitedErr(std::string_view l) { return l.find("54003") != std::string_view::npos; }

std::string formatTranslateErr(const core::Error* err) {
    if (!err) return "未知错误";
    std::string t(core::trim(err->text()));
    std::string l = textfix::unicodeLower(t);
    // The first match wins, so order decides. A text with both "54003" and "status=429" gets the
    // rate-limit reason, and "status=504 timeout" counts as a service failure, not a timeout,
    // since "status=5" is tested earlier.
    if (containsAny(l, {"no such host", "could not resolve host", "nxdomain"})) return "域名解析失败";
    if (containsAny(l, {"status=401", "status=403", "api key"})) return "接口鉴权失败或需要 API Key";
    if (isRateLimitedErr(l)) return "请求过快被限流";
    if (containsAny(l, {"status=429"})) return "请求频率受限";
    if (containsAny(l, {"status=5"})) return "翻译服务异常";
    if (containsAny(l, {"timeout", "deadline exceeded"})) return "请求超时";
    // The limit is 40 bytes, not letters, and the text keeps its original case because t is
    // returned rather than the lower-cased l.
    if (t.size() > 40) return std::string(core::utf8::cutBytes(t, 40)) + "...";
    if (!t.empty()) return t;
    return "未知错误";
}

bool isWindowSuppressedTranslationText(std::string_view text) {
    // Only the opening is compared, with an ASCII bracket and colon, because the reason that
    // follows varies.
    return core::trim(text).starts_with("(翻译失败:");
}

bool isTranslationMarkerText(std::string_view textIn) {
    std::string_view text = core::trim(textIn);
    return text == kNoResultMarker || text == kTranslationOffMarker || text == kNoTranslatorMarker ||
           text == kUnsupportedLanguageMarker || isWindowSuppressedTranslationText(text);
}

std::string normalizeASRRecognizedText(std::string_view text) {
    std::string fixed = textfix::FixMojibake(core::trim(text));
    if (fixed.empty()) return {};
    // CRLF is replaced first so that one line break becomes one newline, not two; the result is a
    // single line.
    std::string s = core::replaceAll(fixed, "\r\n", "\n");
    s = core::replaceAll(s, "\r", "\n");
    s = core::replaceAll(s, "\n", " ");
    return core::collapseSpaces(s);
}

bool hasSentenceEnd(std::string_view text) {
    auto t = core::trim(text);
    if (t.empty()) return false;
    // Only the very last rune counts: "3." ends a sentence, while a closing quote or bracket after
    // the full stop hides the end.
    char32_t r = core::utf8::decodeLast(t, t.size()).rune;
    return r == U'。' || r == U'！' || r == U'？' || r == '.' || r == '!' || r == '?';
}

bool isLikelyFillerUtterance(std::string_view text) {
    auto t = core::trim(text);
    if (t.empty()) return true;
    std::u32string runes = core::utf8::toRunes(t);
    std::size_t b = 0, e = runes.size();
    while (b < e && isFillerEdgeRune(runes[b])) ++b;
    while (e > b && isFillerEdgeRune(runes[e - 1])) --e;
    // Nothing but edge runes, such as "...", counts as filler.
    if (b == e) return true;
    std::u32string_view body(runes.data() + b, e - b);
    static constexpr std::array<std::u32string_view, 6> kChinese{U"唉", U"啊", U"嗯", U"呬", U"哎", U"哦"};
    for (auto f : kChinese) {
        if (body == f) return true;
    }
    std::string lower = textfix::unicodeLower(core::utf8::fromRunes(body));
    static constexpr std::array<std::string_view, 7> kEnglish{"ah", "er", "oh", "uh", "um", "hmm", "mmm"};
    for (auto f : kEnglish) {
        if (lower == f) return true;
    }
    // Short bodies get a looser test: up to four runes, one of the listed sounds anywhere is
    // enough. "好啊" is filler, "好啊我们走吧" with six runes is not. 唉 and 哦 are absent from this second
    // list, so they count only when they stand alone.
    if (body.size() > 4) return false;
    for (char32_t r : body) {
        if (r == U'嗯' || r == U'呃' || r == U'啊' || r == U'哎') return true;
    }
    return false;
}

bool isLikelyFillerSequence(std::string_view text) {
    auto t = core::trim(text);
    if (t.empty()) return true;
    std::vector<std::string> pieces;
    std::string current;
    core::utf8::forEachRune(t, [&](char32_t r, std::size_t pos, std::size_t size) {
        if (isFillerSplitRune(r)) {
            if (!current.empty()) pieces.push_back(std::move(current));
            // A moved-from string is valid but its content is unspecified, so it must be cleared
            // before the next piece is gathered.
            current.clear();
        } else {
            current.append(t.substr(pos, size));
        }
    });
    if (!current.empty()) pieces.push_back(std::move(current));
    // More than eight pieces is treated as real speech. Text made only of separators has no pieces
    // and gives false, although isLikelyFillerUtterance accepts it.
    if (pieces.size() > 8 || pieces.empty()) return false;
    // One real piece is enough to fail: "嗯，啊，uh" passes, "嗯，好的" does not.
    return std::all_of(pieces.begin(), pieces.end(), [](const std::string& p) { return isLikelyFillerUtterance(p); });
}

std::string collapseExcessiveRepeatUnits(std::string_view text) {
    auto t = core::trim(text);
    if (t.empty()) return {};
    std::u32string runes = core::utf8::toRunes(t);
    // Six runes is the least that can hold three copies of a two-rune unit; shorter text is
    // returned trimmed but otherwise unchanged.
    if (runes.size() < 6) return std::string(t);
    std::u32string out;
    out.reserve(runes.size());
    std::size_t i = 0;
    while (i < runes.size()) {
        std::size_t r = runes.size() - i;
        bool taken = false;
        if (r >= 6) {
            // At least three copies are needed, so a unit longer than a third of the remaining
            // runes cannot qualify; eight is the upper limit.
            std::size_t maxLen = std::min<std::size_t>(8, r / 3);
            // Shorter units are tried first, so the smallest repeating one wins. In "谢谢你谢谢你谢谢你"
            // nine runes allow lengths up to 3: "谢" is no unit, "谢谢" has one copy, "谢谢你" has three
            // and is written once.
            for (std::size_t len = 1; len <= maxLen; ++len) {
                std::u32string_view unit(runes.data() + i, len);
                if (!unitQualifies(unit)) continue;
                std::size_t copies = 1;
                while (i + (copies + 1) * len <= runes.size() &&
                       std::u32string_view(runes.data() + i + copies * len, len) == unit)
                    ++copies;
                if (copies >= minimumCopies(unit)) {
                    out.append(unit);
                    // Skips all the copies at once. The kept unit is not examined again, and
                    // scanning goes on with the text after the run.
                    i += copies * len;
                    taken = true;
                    break;
                }
            }
        }
        // No stutter starts here, so one rune is copied and the search moves on by one, which lets
        // a run begin in the middle of a word.
        if (!taken) {
            out.push_back(runes[i]);
            ++i;
        }
    }
    return core::utf8::fromRunes(out);
}

std::string normalizedLangKey(std::string_view language) {
    std::string key(core::trim(textfix::unicodeLower(textfix::NormalizeLanguage(language))));
    if (!key.empty()) return key;
    // When normalising gives nothing, the raw tag in lower case serves as the key, so two equal
    // unknown tags still compare as the same language.
    return std::string(core::trim(textfix::unicodeLower(language)));
}

std::string displayLanguageTag(std::string_view language) {
    std::string tag(core::trim(textfix::unicodeUpper(textfix::NormalizeLanguage(language))));
    if (!tag.empty()) return tag;
    tag = textfix::unicodeUpper(core::trim(language));
    if (!tag.empty()) return tag;
    // The last resort keeps the label from being empty when the language is blank.
    return "TEXT";
}

bool sameLanguage(std::string_view a, std::string_view b) {
    std::string ka = normalizedLangKey(a);
    // Two blank tags are not the same language; without the empty check they would compare equal.
    return !ka.empty() && ka == normalizedLangKey(b);
}

std::string normalizeProjectionDisplayTextForLang(std::string_view language, std::string_view text) {
    auto t = core::trim(text);
    if (t.empty()) return std::string(t);
    std::string code = textfix::NormalizeLanguage(language);
    // These three keep their full-width marks; every other code, an empty one included, goes
    // through the replacement below.
    if (code == "ja" || code == "ko" || code == "zh") return std::string(t);
    std::string out;
    out.reserve(t.size());
    core::utf8::forEachRune(t, [&](char32_t r, std::size_t pos, std::size_t size) {
        // Marks are swapped one for one and no space is added: "Hello，world。" becomes
        // "Hello,world.". Runes without a case are copied byte for byte.
        switch (r) {
            case U'、':
            case U'，':
                out += ',';
                break;
            case U'。':
            case U'．':
                out += '.';
                break;
            case U'！':
                out += '!';
                break;
            case U'：':
                out += ':';
                break;
            case U'；':
                out += ';';
                break;
            case U'？':
                out += '?';
                break;
            default:
                out.append(t.substr(pos, size));
                break;
        }
    });
    return std::string(core::trim(out));
}

}  // namespace orvanta::pipeline
