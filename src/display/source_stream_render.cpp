/*
 * Draws the newest wrapped lines of the model into one image per slot and repaints a slot only
 * when its key differs. The layout call first grows the slots, then fetches the lines for the
 * given width, works out how many rows the height holds and builds a key for each row shown. A
 * slot whose key changed, or which has no image, goes through renderSourceStreamLine, which
 * measures the runs, orders them by direction and composites them. Slots and keys are parallel
 * vectors and must grow together.
 */
#include "display/source_stream_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/strings.hpp"
#include "display/text/overlay_text.hpp"
#include "display/text/overlay_wrap.hpp"
#include "display/text/unicode_text.hpp"
#include "core/utf8.hpp"

namespace orvanta::display {
namespace {

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2, where std::lround would
// give -3.
int roundHalfUp(float x) { return static_cast<int>(std::floor(x + 0.5f)); }

}  // namespace

text::ImagePtr renderSourceStreamLine(const std::vector<SourceStreamRun>& runs, float innerWidth, float lineHeight,
                                      const SourceStreamStyle& style, text::LineImageCaching caching,
                                      SourceStreamLineInfo* info) {
    auto image = std::make_shared<text::RgbaImage>(std::max(roundHalfUp(innerWidth), 1),
                                                   std::max(roundHalfUp(lineHeight), 1));
    struct Item {
        // Points into the caller's runs, so an item must not outlive them.
        const std::string* text;
        text::OverlayTextStyle style;
        float width;
    };
    std::vector<Item> items;
    std::string lineText;
    for (const auto& run : runs) {
        lineText += run.text;
        // A lone blank run has nothing to draw. Among several runs a blank one stays, because its
        // width keeps its neighbours apart.
        if (runs.size() == 1 && core::trim(run.text).empty()) continue;
        text::OverlayTextStyle s = overlayStyleForRun(style, run.live);
        float w = std::max(text::overlayMeasureText(run.text, s).width, 1.0f);
        items.push_back({&run.text, std::move(s), w});
    }
    const bool rtl = text::isRightToLeftText(lineText) ||
                     std::any_of(runs.begin(), runs.end(), [](const SourceStreamRun& r) { return r.rightToLeft; });
    // Items are placed from left to right, so reversing them puts the first run rightmost.
    if (rtl) std::reverse(items.begin(), items.end());
    float total = 0;
    for (const auto& item : items) total += item.width;
    // With innerWidth 300 and total 220.5 a right-to-left line starts at floor(79.5) = 79. A line
    // wider than innerWidth starts at 0, not at a negative x.
    const float start = rtl ? std::max(std::floor(innerWidth - total), 0.0f) : 0.0f;
    // One pass covers the whole line, so with shadows on, each run's shadow lies below the text of
    // its neighbours too. x adds up unrounded widths and is rounded only for placing, so rounding
    // errors do not build up.
    auto pass = [&](text::LinePass p) {
        float x = start;
        for (const auto& item : items) {
            auto seg = text::renderOverlayTextLine(*item.text, p, item.width, lineHeight, item.style, caching);
            if (seg) text::compositeOver(*image, *seg, roundHalfUp(x), 0);
            x += item.width;
        }
    };
    if (style.shadowEnabled) pass(text::LinePass::Shadow);
    pass(text::LinePass::Text);
    if (info) {
        *info = {};
        info->rightAligned = rtl;
        std::vector<std::pair<float, std::string>> words;
        float x = start;
        for (const auto& item : items) {
            if (auto shaped = text::overlayShapeLine(*item.text, item.style)) {
                info->missingGlyphs += text::shapedMissingGlyphs(*shaped);
                std::u32string r = core::utf8::toRunes(*item.text);
                std::vector<float> at = text::shapedRunePositions(*shaped, r.size());
                for (std::size_t i = 0; i < r.size();) {
                    if (core::isSpace(r[i])) {
                        ++i;
                        continue;
                    }
                    std::size_t j = i;
                    float left = -1;
                    while (j < r.size() && !core::isSpace(r[j])) {
                        // A negative position counts as none. The smallest one is the word's left
                        // edge, since in right-to-left text the first rune is not the leftmost:
                        // 30, 20, 10 gives 10.
                        if (at[j] >= 0 && (left < 0 || at[j] < left)) left = at[j];
                        ++j;
                    }
                    words.emplace_back(x + std::max(left, 0.0f), core::utf8::fromRunes(std::u32string_view(r).substr(i, j - i)));
                    i = j;
                }
            }
            x += item.width;
        }
        // Words were collected in reading order within each item, so sorting by left edge gives
        // the order seen on the line.
        std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [left, word] : words) info->drawnWords.push_back(std::move(word));
    }
    return image;
}

void SourceStreamRenderer::syncSlots() {
    std::size_t want = static_cast<std::size_t>(std::max(m_model.GetStyle().visibleLines, 1));
    while (m_frame.slots.size() < want) {
        m_frame.slots.emplace_back();
        m_keys.emplace_back();
    }
}

const SourceStreamFrame& SourceStreamRenderer::layout(float width, float height) {
    syncSlots();
    SourceStreamStyle style = m_model.GetStyle();
    m_frame.width = width;
    m_frame.height = height;
    m_frame.background = style.backgroundColor;
    m_frame.border = style.borderColor;
    auto lines = m_model.displayLines(width);
    float lh = m_model.lineHeight();
    float iw = std::max(width - 2 * style.padding, 1.0f);
    std::string styleKey = sourceStreamStyleKey(style);
    // Emptied keys match no new key, as a new key holds at least its separators, so every shown
    // slot is drawn again.
    if (styleKey != m_styleKey) {
        for (auto& k : m_keys) k.clear();
        m_styleKey = styleKey;
    }
    std::size_t slots = m_frame.slots.size();
    // Rows whose line image lies inside the widget; one at least, so the newest line always shows.
    std::size_t rows = slots;
    if (lh > 0 && height > 0) {
        // Only the top padding is taken off: height 100, padding 8 and line height 30 give 92 / 30
        // = 3.07, so 3 rows. The small addend keeps a height that fits exactly from losing a row
        // to float rounding.
        double fit = std::floor((static_cast<double>(height) - style.padding) / lh + 1e-3);
        rows = static_cast<std::size_t>(std::clamp(fit, 1.0, static_cast<double>(slots)));
    }
    std::size_t shown = std::min(rows, lines.size());
    std::size_t first = lines.size() - shown;
    const bool revealing = m_model.revealState().running;
    for (std::size_t i = 0; i < slots; ++i) {
        SourceStreamSlot& slot = m_frame.slots[i];
        slot.changed = false;
        if (i >= shown) {
            slot.visible = false;
            slot.text.clear();
            // The old image stays in the slot, but without a key it is drawn anew when the slot is
            // next shown.
            m_keys[i].clear();
            continue;
        }
        const SourceStreamLine& line = lines[i + first];
        // Holds the size, the slot and each run's kind and text, such as 284.00|30.00|0|0:Hello
        // |1:wor. Text that turns from live to committed therefore changes the key even when it
        // reads the same.
        std::string key = fmt::format("{:.2f}|{:.2f}|{}", iw, lh, i);
        for (const auto& r : line.runs) fmt::format_to(std::back_inserter(key), "|{}:{}", r.live ? 1 : 0, r.text);
        if (key != m_keys[i] || !slot.image) {
            bool newest = i + first + 1 == lines.size();
            slot.image = renderSourceStreamLine(
                line.runs, iw, lh, style,
                revealing && newest ? text::LineImageCaching::Skip : text::LineImageCaching::Store, &slot.info);
            m_keys[i] = std::move(key);
            slot.text = line.text();
            slot.changed = true;
            ++m_rendered;
        }
        // The place is set on every layout, also when the image is reused, because padding can
        // change without changing the key.
        slot.x = style.padding;
        slot.y = style.padding + static_cast<float>(i) * lh;
        slot.width = iw;
        slot.height = lh;
        slot.visible = true;
    }
    return m_frame;
}

}  // namespace orvanta::display
