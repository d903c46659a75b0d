/*
 * Converts between UTF-8 bytes and code points, and cuts text without splitting a character.
 * Forward walks go through decode, backward walks through decodeLast, and everything that writes a
 * code point goes through append. A byte that does not belong to a well-formed sequence gives
 * U+FFFD with size 1, so a loop that advances by size keeps moving until the text ends. A U+FFFD
 * really present in the text has size 3, and valid and sanitize use that size to tell it from
 * damage.
 */
#include "core/utf8.hpp"

namespace orvanta::core::utf8 {

Decoded decode(std::string_view s, std::size_t pos) noexcept {
    if (pos >= s.size()) return {kReplacement, 0};
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    std::size_t left = s.size() - pos;
    unsigned char c = p[0];
    if (c < 0x80) return {c, 1};
    // The bounds test comes before the read, so a sequence cut off by the end of the view counts
    // as invalid and nothing past the view is touched.
    auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could only spell values below 0x80 in two bytes.
    // Example: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) {
        if (!cont(1)) return {kReplacement, 1};
        return {static_cast<char32_t>(((c & 0x1F) << 6) | (p[1] & 0x3F)), 2};
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return {kReplacement, 1};
        if (c == 0xE0 && p[1] < 0xA0) return {kReplacement, 1};  // overlong
        if (c == 0xED && p[1] > 0x9F) return {kReplacement, 1};  // surrogate
        return {static_cast<char32_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)), 3};
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return {kReplacement, 1};
        // After F0, a second byte below 90 would encode a value under 0x10000, which is overlong;
        // after F4, one above 8F would pass U+10FFFF.
        if (c == 0xF0 && p[1] < 0x90) return {kReplacement, 1};
        if (c == 0xF4 && p[1] > 0x8F) return {kReplacement, 1};
        return {static_cast<char32_t>(((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                                      (p[3] & 0x3F)),
                4};
    }
    return {kReplacement, 1};
}

Decoded decodeLast(std::string_view s, std::size_t end) noexcept {
    if (end == 0 || end > s.size()) return {kReplacement, 0};
    std::size_t start = end - 1;
    // A sequence has at most three continuation bytes, so the search for its lead byte goes back
    // no further than four bytes from end.
    std::size_t limit = end >= 4 ? end - 4 : 0;
    while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    Decoded d = decode(s, start);
    // The forward decode must stop exactly at end. For 'a' followed by a stray 0x80, the search
    // lands on 'a', 0 + 1 is not 2, and the stray byte is reported alone.
    if (start + d.size == end) return d;
    return {kReplacement, 1};
}

void append(std::string& out, char32_t r) {
    // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them first keeps the
    // bytes added here well-formed.
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

std::string encode(char32_t rune) {
    std::string out;
    append(out, rune);
    return out;
}

std::size_t runeCount(std::string_view s) noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) i += decode(s, i).size;
    return n;
}

bool valid(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        if (d.rune == kReplacement && d.size == 1) return false;
        i += d.size;
    }
    return true;
}

std::string sanitize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    forEachRune(s, [&](char32_t r, std::size_t off, std::size_t size) {
        // A damaged byte grows from one byte to three, so the result can outgrow the reserved
        // size; intact runes are copied unchanged.
        if (r == kReplacement && size == 1)
            append(out, r);
        else
            out.append(s.substr(off, size));
    });
    return out;
}

std::u32string toRunes(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    forEachRune(s, [&](char32_t r, std::size_t, std::size_t) { out += r; });
    return out;
}

std::string fromRunes(std::u32string_view runes) {
    std::string out;
    out.reserve(runes.size());
    for (char32_t r : runes) append(out, r);
    return out;
}

std::string_view cutBytes(std::string_view s, std::size_t maxBytes) noexcept {
    if (s.size() <= maxBytes) return s;
    std::size_t end = 0;
    while (end < s.size()) {
        std::size_t next = end + decode(s, end).size;
        // With maxBytes 4, a 2-byte rune followed by a 3-byte one stops at 2, since taking both
        // would need 5.
        if (next > maxBytes) break;
        end = next;
    }
    return s.substr(0, end);
}

std::string_view cutBytesTail(std::string_view s, std::size_t maxBytes) noexcept {
    if (s.size() <= maxBytes) return s;
    std::size_t start = s.size();
    while (start > 0) {
        // Here start is above 0 and within s, so decodeLast returns at least 1 and the loop moves
        // toward the front.
        std::size_t prev = start - decodeLast(s, start).size;
        if (s.size() - prev > maxBytes) break;
        start = prev;
    }
    return s.substr(start);
}

std::size_t byteOffsetOfRune(std::string_view s, std::size_t n) noexcept {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) i += decode(s, i).size;
    return i;
}

std::string_view firstRunes(std::string_view s, std::size_t n) noexcept { return s.substr(0, byteOffsetOfRune(s, n)); }

std::string_view lastRunes(std::string_view s, std::size_t n) noexcept {
    std::size_t start = s.size();
    for (std::size_t k = 0; k < n && start > 0; ++k) start -= decodeLast(s, start).size;
    return s.substr(start);
}

}  // namespace orvanta::core::utf8
