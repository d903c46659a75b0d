#include "display/text/overlay_wrap.hpp"

#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "core/strings.hpp"
#include "core/tasks.hpp"
#include "core/utf8.hpp"
#include "display/text/engine_internal.hpp"
#include "display/text/overlay_text.hpp"

namespace orvanta::display::text {
namespace {

// Line feeds are not blanks here: wrapping splits paragraphs at them first. A no-break space is
// not one either, so it holds its neighbours together.
bool isBlank(char32_t r) { return r == U' ' || r == U'\t'; }

bool isMark(char32_t r) {
    auto cat = hb_unicode_general_category(hb_unicode_funcs_get_default(), r);
    return cat == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || cat == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           cat == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

// Decimal digits of any script count as latin here, so numbers stay in the segment of the Latin
// words around them. isLatinOrCyrillicText differs: "123" alone does not switch a text to word
// wrapping.
bool isLatinRune(char32_t r) {
    hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
    hb_script_t s = hb_unicode_script(uf, r);
    if (s == HB_SCRIPT_LATIN || s == HB_SCRIPT_CYRILLIC) return true;
    return hb_unicode_general_category(uf, r) == HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER;
}

// True for empty text too, as no rune contradicts it.
bool isBlankText(std::string_view s) {
    bool blank = true;
    core::utf8::forEachRune(s, [&](char32_t r, std::size_t, std::size_t) {
        if (!isBlank(r)) blank = false;
    });
    return blank;
}

std::string trimmedRight(std::string_view s) { return std::string(core::trimRight(s)); }

// Widths closer than a hundredth of a pixel can share a cache key: 12.341 and 12.344 both give
// 1234.
std::int64_t hundredths(float v) { return std::llround(static_cast<double>(v) * 100); }

// Fixed-size fields after a keyed text: the text stays the one part of varying length, so no
// two keys read alike.
void appendKeyFields(std::string& key, std::initializer_list<std::int64_t> numbers, std::initializer_list<bool> flags) {
    // Each number adds its eight raw bytes, so neighbouring numbers need no separator.
    for (std::int64_t n : numbers) key.append(reinterpret_cast<const char*>(&n), sizeof n);
    for (bool f : flags) key.push_back(f ? '1' : '0');
}

}  // namespace

// One rune of the Thai block is enough, so mixed text counts as Thai.
bool isThaiText(std::string_view text) {
    bool thai = false;
    core::utf8::forEachRune(text, [&](char32_t r, std::size_t, std::size_t) {
        if (r >= 0x0E00 && r <= 0x0E7F) thai = true;
    });
    return thai;
}

bool isLatinOrCyrillicText(std::string_view text) {
    hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
    bool latin = false;
    core::utf8::forEachRune(text, [&](char32_t r, std::size_t, std::size_t) {
        hb_script_t s = hb_unicode_script(uf, r);
        if (s == HB_SCRIPT_LATIN || s == HB_SCRIPT_CYRILLIC) latin = true;
    });
    return latin;
}

// Thai is tested first, so Thai mixed with Latin gets the widest margin. At size 20 the margins
// are 12 for Thai, 4 for Latin (0.15 * 20 = 3, raised to the minimum) and 7 for other text.
float overlayWrapSafetyMargin(std::string_view text, float size) {
    if (isThaiText(text)) return std::max(4.0f, 0.6f * size);
    if (isLatinOrCyrillicText(text)) return std::max(4.0f, 0.15f * size);
    return std::max(4.0f, 0.35f * size);
}

// A token ends where a non-blank follows a blank, so joining the tokens restores the text: "  a b"
// gives "  ", "a " and "b".
std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    bool sawBlank = false;
    core::utf8::forEachRune(text, [&](char32_t r, std::size_t off, std::size_t size) {
        if (isBlank(r)) {
            sawBlank = true;
        } else if (sawBlank) {
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string has no specified content, so it is emptied before the next
            // token.
            current.clear();
            sawBlank = false;
        }
        current.append(text.substr(off, size));
    });
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// A mark at the very start has nothing to join and begins a cluster of its own.
std::vector<std::string> overlayTextClusters(std::string_view text) {
    std::vector<std::string> out;
    core::utf8::forEachRune(text, [&](char32_t r, std::size_t off, std::size_t size) {
        if (!out.empty() && isMark(r)) out.back().append(text.substr(off, size));
        else out.emplace_back(text.substr(off, size));
    });
    return out;
}

// Blanks join the segment before them, and leading blanks count as not latin: " ab 日" gives " ",
// "ab " and "日".
std::vector<ScriptSegment> splitScriptSegments(std::string_view text) {
    std::vector<ScriptSegment> out;
    bool prevLatin = false;
    bool first = true;
    core::utf8::forEachRune(text, [&](char32_t r, std::size_t off, std::size_t size) {
        bool latin;
        if (isBlank(r)) latin = first ? false : prevLatin;
        else latin = isLatinRune(r);
        if (out.empty() || out.back().latin != latin) out.push_back({"", latin});
        out.back().text.append(text.substr(off, size));
        prevLatin = latin;
        first = false;
    });
    return out;
}

std::vector<std::string> wrapOverlayText(std::string_view text, float maxWidth, const OverlayTextStyle& style) {
    if (maxWidth < 1) maxWidth = 480;
    // The margin is taken off before any measuring, and a margin wider than the line still leaves
    // 1 pixel.
    float avail = maxWidth - overlayWrapSafetyMargin(text, style.textSize);
    if (avail < 1) avail = 1;
    bool thai = isThaiText(text);
    bool latinMode = isLatinOrCyrillicText(text);
    std::string key = overlayStyleKeyed(style, 'W', text);
    appendKeyFields(key, {hundredths(avail)}, {thai, latinMode});
    if (auto hit = detail::wrapCache().get(key)) return *hit;

    // If this counter moves while the lines are measured, the result is returned but not stored,
    // so a later call measures again.
    const std::uint64_t uncachedBefore = detail::uncachedMeasurements();
    auto width = [&](std::string_view s) { return overlayMeasureText(s, style).width; };
    std::vector<std::string> lines;
    auto emit = [&](const std::string& line) { lines.push_back(trimmedRight(line)); };

    for (const std::string& para : core::split(text, "\n")) {
        if (para.empty()) {
            lines.emplace_back();
            continue;
        }
        std::string current;
        if (latinMode) {
            for (const std::string& token : splitWords(para)) {
                std::string candidate = current + token;
                if (current.empty() || width(candidate) <= avail) {
                    // Blanks that open a paragraph are dropped, so no line starts with them.
                    if (current.empty() && isBlankText(token)) continue;
                    current = std::move(candidate);
                    continue;
                }
                emit(current);
                std::string word(core::trim(token));
                // The blanks after the word stay, so the next word does not run into it.
                std::string blanks = token.substr(core::trimRight(token).size());
                // A word moved to a new line and still too wide is cut between clusters, never
                // inside one. Full pieces are emitted; the last stays open, so the next word can
                // follow it on the same line.
                if (width(word) > avail) {
                    std::string piece;
                    for (const std::string& c : overlayTextClusters(word)) {
                        if (!piece.empty() && width(piece + c) > avail) {
                            emit(piece);
                            piece = c;
                        } else {
                            piece += c;
                        }
                    }
                    current = piece + blanks;
                } else {
                    current = word + blanks;
                }
            }
        } else {
            for (const std::string& c : overlayTextClusters(para)) {
                std::string candidate = current + c;
                bool blank = isBlankText(c);
                // The first cluster of a line is taken unmeasured, so one wider than the line
                // still gets a line and the loop moves on.
                if (current.empty() || width(candidate) <= avail) {
                    if (current.empty() && blank) continue;
                    current = std::move(candidate);
                } else {
                    emit(current);
                    // A blank that falls on the break is dropped instead of indenting the next
                    // line.
                    current = blank ? std::string() : c;
                }
            }
        }
        if (!current.empty()) emit(current);
    }
    if (detail::uncachedMeasurements() == uncachedBefore) detail::wrapCache().store(key, lines);
    return lines;
}

LinePiecePlan planOverlayTextLine(std::string_view text, LinePass pass, float width, float height,
                                  const OverlayTextStyle& style) {
    const bool shadow = pass == LinePass::Shadow;
    LinePiecePlan plan;
    // Rounded to the nearest pixel, with at least one pixel each way, so even an empty line yields
    // a valid image.
    plan.width = std::max(1, static_cast<int>(width + 0.5f));
    plan.height = std::max(1, static_cast<int>(height + 0.5f));
    if (isThaiText(text)) {
        // Extra columns and rows go to the right and bottom and leave the glyph positions alone;
        // at size 24 they are 4 and 2, fractions cut off.
        plan.width += static_cast<int>(0.2f * style.textSize);
        plan.height += static_cast<int>(0.1f * style.textSize);
    }
    plan.color = shadow ? style.shadowColor : style.textColor;
    try {
        // Must stay inside the try: a hook that throws then takes the same path as a failing font.
        overlayFaultPoint("render", style);
        // Blank text skips shaping and stays cacheable, as an empty image.
        if (!core::trim(text).empty()) {
            float dx = 0, dy = 0;
            if (shadow) {
                dx = std::trunc(style.shadowOffset.x + 0.5f);
                dy = std::trunc(style.shadowOffset.y + 0.5f);
            }
            bool fellBack = false;
            auto line = detail::shapeLine(text, style, &fellBack);
            if (line) {
                // Both passes add the same 16, so a shadow glyph differs from its text glyph only
                // by dx and dy.
                plan.glyphs = detail::placeShapedLine(*line, dx, static_cast<float>(line->ascent) + dy + 16);
                // A line drawn with the theme font in place of the style's own is not kept, so the
                // style's font can return once it is no longer set aside.
                plan.cacheable = !fellBack;
            } else {
                // No font could shape the text: nothing drawn, and nothing remembered, so the line
                // is drawn once a font is there.
                plan.cacheable = false;
            }
        }
    } catch (...) {
        // The font is set aside for later calls, and glyphs already placed are dropped. The plan
        // keeps its size and colour, so the caller gets a transparent image instead of an
        // exception.
        overlayMarkBrokenFont(core::currentExceptionText(), style);
        plan.glyphs.clear();
        plan.cacheable = false;
    }
    return plan;
}

// The start is clamped first because the second clamp uses it as its lower bound. A reversed range
// gives an image of no columns. Column from of the plan lands at x = 0 of the image.
RgbaImage drawLinePieceColumns(const LinePiecePlan& plan, int from, int to) {
    from = std::clamp(from, 0, plan.width);
    to = std::clamp(to, from, plan.width);
    RgbaImage image(to - from, plan.height);
    detail::drawPlacedGlyphs(plan.glyphs, plan.color, image, from);
    return image;
}

ImagePtr renderOverlayTextLine(std::string_view text, LinePass pass, float width, float height,
                               const OverlayTextStyle& style, LineImageCaching caching) {
    bool shadow = pass == LinePass::Shadow;
    bool thai = isThaiText(text);
    std::string key = overlayStyleKeyed(style, 'L', text);
    appendKeyFields(key, {hundredths(width), hundredths(height)}, {shadow, thai});
    // A line drawn without being remembered (still being revealed) is not looked for either.
    if (caching == LineImageCaching::Store)
        if (auto hit = detail::lineImageCache().get(key)) return *hit;
    LinePiecePlan plan = planOverlayTextLine(text, pass, width, height, style);
    auto image = std::make_shared<RgbaImage>(drawLinePieceColumns(plan, 0, plan.width));
    // Both conditions are needed: the caller may decline caching, and the plan may forbid it.
    if (plan.cacheable && caching == LineImageCaching::Store) detail::lineImageCache().store(key, image);
    return image;
}

}  // namespace orvanta::display::text
