/*
 * Repairs text whose UTF-8 bytes were decoded with the wrong code page. The text is encoded back
 * to bytes as Latin-1, Windows-1252 and GB18030, and results that form valid UTF-8 become
 * candidates. FixMojibake scores the signs of garbling in each and keeps the input unless a
 * candidate is clearly better. Candidates all come from the input itself, so one call undoes one
 * layer of garbling.
 */
#include "textfix/mojibake.hpp"

#include <iconv.h>

#include <cerrno>

#include "core/utf8.hpp"
#include "textfix/unicode_props.hpp"

namespace orvanta::textfix {
namespace {

namespace utf8 = core::utf8;

// Windows-1252 0x80..0x9F; 0 marks the five bytes the code page leaves undefined, which map to
// the C1 controls of the same value.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Inverse lookup from a character to its byte: U+20AC matches entry 0 and gives 0x80, U+0081
// matches an undefined slot and gives 0x81, and U+4E2D has no byte.
std::optional<unsigned char> cp1252Byte(char32_t r) {
    if (r < 0x80 || (r >= 0xA0 && r <= 0xFF)) return static_cast<unsigned char>(r);
    for (int i = 0; i < 32; ++i) {
        char32_t mapped = kCp1252High[i] == 0 ? 0x80 + i : kCp1252High[i];
        if (mapped == r) return static_cast<unsigned char>(0x80 + i);
    }
    return std::nullopt;
}

// One conversion handle per thread: iconv handles carry shift state and are not shareable.
class Gb18030Encoder {
public:
    // A failed open leaves the handle at -1, which encode reports as nullopt and the destructor
    // must not close.
    Gb18030Encoder() : m_cd(iconv_open("GB18030", "UTF-8")) {}
    ~Gb18030Encoder() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
    }
    std::optional<std::string> encode(std::string_view text) {
        if (m_cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
        // The call with null buffers resets the shift state, so an earlier conversion that stopped
        // midway cannot affect this one.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        std::string out(text.size() * 2 + 16, '\0');
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        char* dst = out.data();
        size_t outLeft = out.size();
        while (inLeft > 0) {
            if (iconv(m_cd, &in, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1)) {
                // Only a full output buffer is recoverable. Malformed or unconvertible input
                // rejects the whole text.
                if (errno != E2BIG) return std::nullopt;
                // iconv has already advanced past what it converted, so the loop resumes from
                // there. The write pointer must be rebuilt because resize may move the storage.
                size_t used = out.size() - outLeft;
                out.resize(out.size() * 2);
                dst = out.data() + used;
                outLeft = out.size() - used;
            }
        }
        out.resize(out.size() - outLeft);
        return out;
    }

private:
    iconv_t m_cd;
};

// Many of these are ordinary letters or punctuation too: a correct "é" scores 4. A score therefore
// means something only in comparison with another version of the same text.
bool isTypicalLatinMojibake(char32_t r) {
    if (r >= 0xC2 && r <= 0xDF) return true;
    if (r >= 0xE3 && r <= 0xFF && r != 0xF7) return true;
    switch (r) {
        case 0xE0: case 0xB8: case 0xB9:
        case 0x20AC: case 0x201E: case 0x2026: case 0x2020: case 0x2021: case 0x02C6: case 0x2030:
        case 0x2039: case 0x0152: case 0x017D: case 0x2018: case 0x2019: case 0x201C: case 0x201D:
        case 0x2022: case 0x2013: case 0x2014: case 0x02DC: case 0x2122: case 0x0161: case 0x203A:
        case 0x0153: case 0x017E: case 0x0178:
            return true;
        default:
            return false;
    }
}

// These are also real Chinese characters, so a hit is a hint and not proof.
bool isTypicalMojibakeIdeograph(char32_t r) {
    switch (r) {
        case U'鐜': case U'湪': case U'板': case U'娉': case U'拌': case U'鑻': case U'辫': case U'喔':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string dropInvalidUTF8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode(text, i);
        // A literal U+FFFD in the text is three bytes and stays; an invalid byte decodes to it with size 1.
        if (!(d.rune == utf8::kReplacement && d.size == 1)) out.append(text.substr(i, d.size));
        i += d.size;
    }
    return out;
}

std::optional<std::string> encodeLegacy(std::string_view text, CodePage page) {
    if (page == CodePage::GB18030) {
        thread_local Gb18030Encoder encoder;
        return encoder.encode(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode(text, i);
        // One character without a byte rejects the whole text, because a partly encoded result
        // could pass for a repair.
        if (d.rune == utf8::kReplacement) return std::nullopt;
        auto b = cp1252Byte(d.rune);
        if (!b) return std::nullopt;
        out.push_back(static_cast<char>(*b));
        i += d.size;
    }
    return out;
}

std::vector<std::string> mojibakeCandidates(std::string_view text) {
    std::vector<std::string> out;
    {
        // This pass is Latin-1, where a character's value is its byte. It covers U+0080, which the
        // Windows-1252 table rejects, while that table covers "€", which is above 0xFF here.
        std::string bytes;
        bytes.reserve(text.size());
        bool ok = true;
        for (std::size_t i = 0; i < text.size() && ok;) {
            auto d = utf8::decode(text, i);
            if (d.rune > 0xFF) ok = false;
            else bytes.push_back(static_cast<char>(d.rune));
            i += d.size;
        }
        // Valid UTF-8 is the main filter, as wrongly guessed bytes seldom form it. Passes may
        // yield equal candidates, which does no harm.
        if (ok && utf8::valid(bytes)) out.push_back(std::move(bytes));
    }
    for (CodePage page : {CodePage::Windows1252, CodePage::GB18030}) {
        auto enc = encodeLegacy(text, page);
        if (enc && utf8::valid(*enc)) out.push_back(std::move(*enc));
    }
    return out;
}

int mojibakeScore(std::string_view text) {
    int score = 0;
    utf8::forEachRune(text, [&](char32_t r, std::size_t, std::size_t) {
        // Each character counts once, at the first branch that fits. "中" read as Latin-1 becomes
        // 0xE4, 0xB8, 0xAD, which scores 4 + 4 + 0 = 8, while "中" itself scores 0.
        if (r == utf8::kReplacement) score += 10;
        else if ((r < 0x20 && r != '\t' && r != '\n' && r != '\r') || (r >= 0x80 && r <= 0x9F)) score += 5;
        else if (isTypicalLatinMojibake(r)) score += 4;
        else if (r >= 0x4E00 && r <= 0x9FFF && isTypicalMojibakeIdeograph(r)) score += 3;
    });
    return score;
}

int readableScore(std::string_view text) {
    int score = 0;
    utf8::forEachRune(text, [&](char32_t r, std::size_t, std::size_t) {
        // Ideographs, Thai, kana and Hangul take three UTF-8 bytes each, so garbling can turn one
        // into three Latin letters. Three points let the single character balance them.
        if ((r >= 0x4E00 && r <= 0x9FFF) || (r >= 0x0E00 && r <= 0x0E7F) || (r >= 0x3040 && r <= 0x30FF) ||
            (r >= 0xAC00 && r <= 0xD7AF)) {
            score += 3;
        } else if (r != utf8::kReplacement && unicode::isLetterOrDigit(r)) {
            score += 1;
        }
    });
    return score;
}

std::string FixMojibake(std::string_view text) {
    if (text.empty()) return std::string(text);
    // Pure ASCII has no candidate that differs from it.
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return std::string(text);
    std::string best(text);
    int bestScore = mojibakeScore(text);
    for (auto& candidate : mojibakeCandidates(text)) {
        std::string cleaned = dropInvalidUTF8(candidate);
        if (cleaned.empty() || cleaned == text) continue;
        int s = mojibakeScore(cleaned);
        // A lead of more than 3 wins outright, as 0 against 8 does. With 0 against 3 the candidate
        // must also be more readable. Ties keep the current best, so earlier candidates have
        // priority.
        if (s + 3 < bestScore || (s < bestScore && readableScore(cleaned) > readableScore(best))) {
            best = std::move(cleaned);
            bestScore = s;
        }
    }
    return best;
}

}  // namespace orvanta::textfix
