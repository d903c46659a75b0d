// The subtitle text engine on random Unicode with the Debian fonts the console uses: splitting,
// wrapping, shaping, measuring, rasterising and compositing one line.
//
// Input: a font byte, a size byte, a width byte, a style byte, then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "display/text/overlay_text.hpp"
#include "display/text/overlay_wrap.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using namespace orvanta;
using namespace orvanta::display::text;
namespace utf8 = core::utf8;

std::string shown(std::string_view s) { return core::quote(s); }

// Fonts of the console's language defaults; a missing file, an empty path and a file that is not
// a font take the engine's fallbacks.
std::vector<std::string>& fonts() {
    static std::vector<std::string> list = [] {
        std::string junk = (fuzz::scratchDir() / "not-a-font.ttf").string();
        fuzz::writeFile(junk, "this is not a font file\n");
        return std::vector<std::string>{
            "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
            "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
            "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
            "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
            "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
            "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
            "",
            junk,
        };
    }();
    return list;
}

std::string withoutSpaces(std::string_view s) {
    std::string out;
    utf8::forEachRune(s, [&](char32_t r, std::size_t off, std::size_t size) {
        if (!core::isSpace(r)) out.append(s.substr(off, size));
    });
    return out;
}

template <class Pieces, class Text>
std::string joined(const Pieces& pieces, Text text) {
    std::string out;
    for (const auto& p : pieces) out += text(p);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLog();
    (void)fonts();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static unsigned runs = 0;
    // The caches are bounded by entries, not bytes; emptying them now and then keeps the fuzzer
    // within its memory limit while every path through them is still taken.
    if (++runs % 256 == 0) overlayClearTextCaches();

    fuzz::Input in(data, size);
    OverlayTextStyle style;
    style.fontPath = fonts()[in.byte() % fonts().size()];
    style.textSize = 8.0f + static_cast<float>(in.byte() % 24) * 4.0f;
    float maxWidth = static_cast<float>(in.byte()) * 4.0f;  // 0 takes the engine's default
    std::uint8_t flags = in.byte();
    style.textStyle.bold = flags & 1;
    style.textStyle.italic = flags & 2;
    style.shadowEnabled = flags & 4;
    style.shadowOffset = {static_cast<float>((flags >> 3) & 3), static_cast<float>((flags >> 5) & 3)};
    style.shadowColor = {0, 0, 0, 200};
    std::string_view text = in.rest();

    // The splitting helpers cut the text into pieces and lose nothing.
    FUZZ_CHECK(joined(splitWords(text), [](const std::string& s) { return s; }) == text, shown(text));
    FUZZ_CHECK(joined(overlayTextClusters(text), [](const std::string& s) { return s; }) == text, shown(text));
    FUZZ_CHECK(joined(splitScriptSegments(text), [](const ScriptSegment& s) { return s.text; }) == text, shown(text));
    (void)isThaiText(text);
    (void)isLatinOrCyrillicText(text);

    (void)overlayShapeLine(text, style);
    (void)overlayShapeMetrics(text, style);
    (void)overlayMissingGlyphs(text, style);
    SizeF whole = overlayMeasureText(text, style);
    FUZZ_CHECK(whole.width >= 0 && whole.height >= 0, shown(text));
    float lineHeight = overlayTextLineHeight(style);

    // Wrapping moves line breaks, never characters.
    std::vector<std::string> lines = wrapOverlayText(text, maxWidth, style);
    FUZZ_CHECK(withoutSpaces(joined(lines, [](const std::string& s) { return s + "\n"; })) == withoutSpaces(text),
               shown(text));

    float limit = (maxWidth < 1 ? 480.0f : maxWidth) + style.textSize * 2;
    for (std::size_t i = 0; i < lines.size() && i < 3; ++i) {
        SizeF m = overlayMeasureText(lines[i], style);
        float width = std::min(m.width, limit);
        auto pass = (flags & 128) ? LinePass::Shadow : LinePass::Text;
        ImagePtr image = renderOverlayTextLine(lines[i], pass, width, lineHeight, style);
        FUZZ_CHECK(image && image->width >= 1 && image->height >= 1, shown(lines[i]));
        FUZZ_CHECK(image->rgba.size() == static_cast<std::size_t>(image->width) * image->height * 4, shown(lines[i]));
        RgbaImage canvas(96, 48);
        int dx = static_cast<int>(flags) - 128 + static_cast<int>(i) * 17;
        int dy = static_cast<int>(lineHeight) % 97 - 48;
        compositeOver(canvas, *image, dx, dy);
    }
    return 0;
}
