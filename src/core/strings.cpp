/*
 * Escapes, trims, folds, splits and rejoins text; the trims return views into the caller's bytes,
 * the other text results are new strings. White space is decided in one place, isSpace, so
 * quoting, trimming and collapsing agree on it. Those three walk whole runes through the utf8
 * helpers, while case folding, splitting and replacing work on plain bytes.
 */
#include "core/strings.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace orvanta::core {
namespace {

// Runes that quote() escapes although they are valid: controls, format characters, separators other
// than the ASCII blank, private use and non-characters.
bool isPrintable(char32_t r) {
    if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return false;
    if (r == 0xAD) return false;
    if (isSpace(r) && r != ' ') return false;
    if ((r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x180E) return false;
    if ((r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E)) return false;
    if ((r >= 0x2060 && r <= 0x2064) || (r >= 0x2066 && r <= 0x206F)) return false;
    if (r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB)) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;
    if (r >= 0xFDD0 && r <= 0xFDEF) return false;
    // The mask drops the lowest bit and the plane number, so the last two code points of each
    // plane match: 0x1FFFF & 0xFFFE is 0xFFFE.
    if ((r & 0xFFFE) == 0xFFFE) return false;
    if (r >= 0xE0000) return false;
    return true;
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    utf8::forEachRune(s, [&](char32_t r, std::size_t off, std::size_t size) {
        if (r == utf8::kReplacement && size == 1) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[off]));
            return;
        }
        switch (r) {
            case '"': out += "\\\""; return;
            case '\\': out += "\\\\"; return;
            case '\a': out += "\\a"; return;
            case '\b': out += "\\b"; return;
            case '\f': out += "\\f"; return;
            case '\n': out += "\\n"; return;
            case '\r': out += "\\r"; return;
            case '\t': out += "\\t"; return;
            case '\v': out += "\\v"; return;
            default: break;
        }
        if (isPrintable(r)) {
            out.append(s.substr(off, size));
        } else if (r < 0x80) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
        } else if (r < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
        } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
        }
    });
    out += '"';
    return out;
}

bool isSpace(char32_t r) noexcept {
    switch (r) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

bool isNoBreakSpace(char32_t r) noexcept {
    return r == 0x00A0 || r == 0x2007 || r == 0x202F;
}

std::string_view trimLeft(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        utf8::Decoded d = utf8::decode(s, i);
        if (!isSpace(d.rune)) break;
        i += d.size;
    }
    return s.substr(i);
}

std::string_view trimRight(std::string_view s) noexcept {
    std::size_t end = s.size();
    while (end > 0) {
        utf8::Decoded d = utf8::decodeLast(s, end);
        if (!isSpace(d.rune)) break;
        end -= d.size;
    }
    return s.substr(0, end);
}

// The result borrows from s, so the text behind s must outlive it; all-blank text gives an empty
// view.
std::string_view trim(std::string_view s) noexcept { return trimRight(trimLeft(s)); }

// Bytes of multi-byte UTF-8 runes are all 0x80 or above, so the A-Z test can't hit inside one, and
// the length stays the same.
std::string toLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string toUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool containsFold(std::string_view haystack, std::string_view needle) {
    return toLower(haystack).find(toLower(needle)) != std::string::npos;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
    std::vector<std::string> parts;
    // find with an empty separator would match at start without advancing, and the loop would
    // never end.
    if (sep.empty()) {
        parts.emplace_back(s);
        return parts;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            // The tail is added even when empty: "a,,b," split at "," gives a, empty, b, empty,
            // and empty text gives one empty part.
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, pos - start));
        start = pos + sep.size();
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Testing the index, not out, keeps the separator after an empty first part.
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(s);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = s.find(from, start);
        if (pos == std::string_view::npos) break;
        out.append(s.substr(start, pos - start));
        out.append(to);
        // Goes on behind the match in s, so inserted text is never searched: "aaa" with "aa"
        // replaced by "b" gives "ba".
        start = pos + from.size();
    }
    out.append(s.substr(start));
    return out;
}

std::string collapseSpaces(std::string_view s) {
    std::string out;
    bool pendingSpace = false;
    std::string_view noBreak;  // the first no-break space of the pending run
    utf8::forEachRune(s, [&](char32_t r, std::size_t off, std::size_t size) {
        if (isSpace(r)) {
            // Blanks are only remembered here and written before the next word, so leading ones
            // (out still empty) and trailing ones vanish.
            pendingSpace = !out.empty();
            if (noBreak.empty() && isNoBreakSpace(r)) noBreak = s.substr(off, size);
            return;
        }
        if (pendingSpace) {
            if (noBreak.empty()) out += ' ';
            else out.append(noBreak);
        }
        pendingSpace = false;
        // noBreak may also come from a leading run, which must not leak into the next gap.
        noBreak = {};
        out.append(s.substr(off, size));
    });
    return out;
}

}  // namespace orvanta::core
