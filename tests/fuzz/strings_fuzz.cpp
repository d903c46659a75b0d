// The UTF-8 and text helpers every library leans on, colours as stored in the preferences, and the
// region and workspace texts of the settings files, with the promises their headers make.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/color.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "dashscope/region.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using namespace orvanta;
namespace utf8 = core::utf8;

// Splits one fuzz input into a small count, a short separator and a text, then hands the text to
// four groups of checks. Each group compares what related helpers return for the same text, or
// feeds one helper's result to another, and passes the quoted input along so that a failing case
// can be read. Calls whose result is cast to void are only run, with nothing claimed about what
// they return. The groups share no state, so their order does not matter.
std::string shown(std::string_view s) { return core::quote(s); }

// The text may be malformed, so claims that need well-formed input are guarded by valid. The same
// n serves as a byte limit for the cuts and as a rune count further down.
void checkUTF8(std::string_view s, std::size_t n) {
    const bool valid = utf8::valid(s);
    const std::size_t runes = utf8::runeCount(s);
    std::u32string decoded = utf8::toRunes(s);
    FUZZ_CHECK(decoded.size() == runes, shown(s));
    for (std::size_t i = 0; i < s.size();) {
        utf8::Decoded d = utf8::decode(s, i);
        // A size of zero would leave i in place and never end the loop, so even a malformed byte
        // has to decode to some progress.
        FUZZ_CHECK(d.size >= 1 && d.size <= s.size() - i, shown(s));
        i += d.size;
    }

    std::string clean = utf8::sanitize(s);
    FUZZ_CHECK(utf8::valid(clean), shown(s));
    FUZZ_CHECK(!valid || clean == s, shown(s));
    // Decoding and re-encoding must agree with sanitize, so both have to replace malformed bytes
    // in the same way.
    FUZZ_CHECK(utf8::fromRunes(decoded) == clean, shown(s));

    // With n = 4 and two three-byte runes the head should be 3 bytes: 3 fits the limit, and 3 + 3
    // > 4 shows that the next rune does not.
    std::string_view head = utf8::cutBytes(s, n);
    FUZZ_CHECK(head.size() <= n || head == s, shown(s));
    FUZZ_CHECK(s.substr(0, head.size()) == head, shown(s));
    if (head.size() < s.size()) {
        // The longest such prefix: the next rune would not fit.
        FUZZ_CHECK(head.size() + utf8::decode(s, head.size()).size > n, shown(s));
    }
    std::string_view tail = utf8::cutBytesTail(s, n);
    FUZZ_CHECK(tail.size() <= n || tail == s, shown(s));
    FUZZ_CHECK(s.substr(s.size() - tail.size()) == tail, shown(s));
    if (valid) {
        FUZZ_CHECK(utf8::valid(head) && utf8::valid(tail), shown(s));
    }

    std::string_view first = utf8::firstRunes(s, n);
    FUZZ_CHECK(s.substr(0, first.size()) == first, shown(s));
    FUZZ_CHECK(utf8::runeCount(first) == std::min(n, runes), shown(s));
    FUZZ_CHECK(utf8::byteOffsetOfRune(s, n) == first.size(), shown(s));
    // A rune index at or past the end gives the byte size of the text; with n = 0 this tests
    // exactly the end.
    FUZZ_CHECK(utf8::byteOffsetOfRune(s, runes + n) == s.size(), shown(s));
    std::string_view last = utf8::lastRunes(s, n);
    FUZZ_CHECK(s.substr(s.size() - last.size()) == last, shown(s));
    if (valid) {
        FUZZ_CHECK(utf8::runeCount(last) == std::min(n, runes), shown(s));
    }
    // Empty text has no last rune, so a size of at least one could not hold for it.
    if (!s.empty()) {
        utf8::Decoded back = utf8::decodeLast(s, s.size());
        FUZZ_CHECK(back.size >= 1 && back.size <= s.size(), shown(s));
    }
}

void checkStrings(std::string_view s, std::string_view sep) {
    std::string q = core::quote(s);
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one.
    FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"', shown(s));
    FUZZ_CHECK(utf8::valid(q), shown(s));

    std::string_view t = core::trim(s);
    // Trimming must yield one contiguous piece of s. Text that trims to nothing passes, because an
    // empty view is found at position 0.
    FUZZ_CHECK(s.find(t) != std::string_view::npos, shown(s));
    FUZZ_CHECK(core::trim(t) == t, shown(s));
    FUZZ_CHECK(core::trimLeft(core::trimRight(s)) == t, shown(s));
    FUZZ_CHECK(core::toLower(s).size() == s.size() && core::toUpper(s).size() == s.size(), shown(s));
    (void)core::containsFold(s, sep);
    auto parts = core::split(s, sep);
    (void)core::join(parts, sep);
    // An empty separator is kept from replaceAll, while containsFold, split and join do receive
    // one and must cope with it.
    if (!sep.empty()) (void)core::replaceAll(s, sep, "\xE3\x80\x82");
    (void)core::collapseSpaces(s);
}

void checkColours(std::string_view s) {
    if (auto c = core::parseHexColor(s)) {
        // Alpha is not expected to survive formatting: whatever c holds, the second parse must
        // give the same red, green and blue with alpha 255.
        FUZZ_CHECK(core::parseHexColor(core::formatHexColor(*c)) == (core::Rgba{c->r, c->g, c->b, 255}), shown(s));
    }
}

// Plain range comparisons accept ASCII only, whatever the locale, and work for negative char
// values too.
bool isLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

void checkRegionTexts(std::string_view s) {
    std::string region = dashscope::NormalizeRegion(s);
    FUZZ_CHECK(region == dashscope::kSingapore || region == dashscope::kBeijing, shown(s));
    (void)dashscope::Label(s);
    std::string asrRegion = dashscope::DetectRegionFromASRURL(s);
    std::string llmRegion = dashscope::DetectRegionFromLLMEndpoint(s);
    FUZZ_CHECK(asrRegion == dashscope::kSingapore || asrRegion == dashscope::kBeijing, shown(s));
    FUZZ_CHECK(llmRegion == dashscope::kSingapore || llmRegion == dashscope::kBeijing, shown(s));

    // A workspace becomes the first label of a host name: anything but a DNS label is refused and
    // the region's own workspace is used, so a damaged setting never picks the host of a key.
    std::string_view trimmed = core::trim(s);
    bool label = dashscope::isWorkspaceLabel(s);
    if (label) {
        FUZZ_CHECK(!s.empty() && s.size() <= 63 && s.front() != '-' && s.back() != '-', shown(s));
        FUZZ_CHECK(std::all_of(s.begin(), s.end(), isLabelChar), shown(s));
    }
    auto checked = dashscope::checkWorkspaceID(s);
    // The raw text is judged after trimming here, so " ab " is accepted when "ab" is a label, and
    // blank text is accepted as well.
    FUZZ_CHECK(checked.has_value() == (trimmed.empty() || dashscope::isWorkspaceLabel(trimmed)), shown(s));
    for (std::string_view r : {dashscope::kSingapore, dashscope::kBeijing}) {
        std::string ws(trimmed);
        if (!ws.empty() && !dashscope::isWorkspaceLabel(ws)) {
            std::string builtIn = dashscope::builtInWorkspaceID(r);
            FUZZ_CHECK(dashscope::ASRBaseURLForWorkspace(r, s) == dashscope::ASRBaseURLForWorkspace(r, builtIn), shown(s));
            FUZZ_CHECK(dashscope::InferenceBaseURLForWorkspace(r, s) ==
                           dashscope::InferenceBaseURLForWorkspace(r, builtIn),
                       shown(s));
            FUZZ_CHECK(dashscope::LLMEndpointForWorkspace(r, s) == dashscope::LLMEndpointForWorkspace(r, builtIn),
                       shown(s));
        } else {
            (void)dashscope::ASRBaseURLForWorkspace(r, s);
            (void)dashscope::InferenceBaseURLForWorkspace(r, s);
            (void)dashscope::LLMEndpointForWorkspace(r, s);
        }
    }

    std::string escaped = dashscope::queryEscape(s);
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        bool unreserved = isLabelChar(c) || c == '.' || c == '_' || c == '~';
        // The bound comes before the two digit reads: in "%4" at i = 0, 2 < 2 is false and the
        // text is rejected, while "%4A" passes. The casts matter because isxdigit is undefined for
        // negative char values.
        bool percent = c == '%' && i + 2 < escaped.size() && std::isxdigit(static_cast<unsigned char>(escaped[i + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(escaped[i + 2]));
        FUZZ_CHECK(unreserved || percent, fmt::format("{} gave {}", shown(s), shown(escaped)));
        if (percent) i += 2;
    }
}

}  // namespace

// The first byte gives n from 0 to 47 and the second a separator length from 0 to 3, so bytes 50
// and 6 mean n = 2 and two separator bytes. Changing the order of these reads changes what every
// saved input means.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::size_t n = in.byte() % 48;
    std::string_view sep = in.take(in.byte() % 4);
    std::string_view s = in.rest();
    checkUTF8(s, n);
    checkStrings(s, sep);
    checkColours(s);
    checkRegionTexts(s);
    return 0;
}
