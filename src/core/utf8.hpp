#pragma once
// UTF-8 helpers. Each invalid byte counts as one rune U+FFFD of width 1 byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta::core::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
    char32_t rune;
    std::size_t size;  // bytes consumed, at least 1 unless the input is empty
};

// Decodes the rune starting at byte offset pos (pos < s.size()).
Decoded decode(std::string_view s, std::size_t pos = 0) noexcept;
// Decodes the rune that ends at byte offset end (end > 0).
Decoded decodeLast(std::string_view s, std::size_t end) noexcept;
void append(std::string& out, char32_t rune);
std::string encode(char32_t rune);

std::size_t runeCount(std::string_view s) noexcept;
bool valid(std::string_view s) noexcept;
// Invalid bytes replaced by U+FFFD.
std::string sanitize(std::string_view s);
std::u32string toRunes(std::string_view s);
std::string fromRunes(std::u32string_view runes);

// Longest prefix of at most maxBytes bytes that does not split a code point.
std::string_view cutBytes(std::string_view s, std::size_t maxBytes) noexcept;
// Longest suffix of at most maxBytes bytes that does not split a code point.
std::string_view cutBytesTail(std::string_view s, std::size_t maxBytes) noexcept;
// The first n runes / the last n runes.
std::string_view firstRunes(std::string_view s, std::size_t n) noexcept;
std::string_view lastRunes(std::string_view s, std::size_t n) noexcept;
// Byte offset of the rune with index n (s.size() when n >= runeCount).
std::size_t byteOffsetOfRune(std::string_view s, std::size_t n) noexcept;

// Calls fn(rune, byteOffset, byteSize) for each rune.
template <class F>
void forEachRune(std::string_view s, F&& fn) {
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        fn(d.rune, i, d.size);
        i += d.size;
    }
}

}  // namespace orvanta::core::utf8
