#include "display/stream/source_stream_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/strings.hpp"
#include "display/text/overlay_text.hpp"
#include "display/text/overlay_wrap.hpp"
#include "display/text/unicode_text.hpp"
#include "core/utf8.hpp"

namespace orvanta::display {
namespace {

int roundHalfUp(float x) { return static_cast<int>(std::floor(x + 0.5f)); }

}  // namespace

namespace {

struct LineItem {
    const std::string* text;
    text::OverlayTextStyle style;
    float width;
};
// The runs of a line as drawn, left to right, and the x of the first.
struct LineItems {
    std::vector<LineItem> items;
    bool rtl = false;
    float start = 0;
};

LineItems lineItems(const std::vector<SourceStreamRun>& runs, float innerWidth, const SourceStreamStyle& style) {
    LineItems out;
    std::string lineText;
    for (const auto& run : runs) {
        lineText += run.text;
        if (runs.size() == 1 && core::trim(run.text).empty()) continue;
        text::OverlayTextStyle s = overlayStyleForRun(style, run.live);
        float w = std::max(text::overlayMeasureText(run.text, s).width, 1.0f);
        out.items.push_back({&run.text, std::move(s), w});
    }
    // The paragraph's direction, where the runs carry it; else the line's own letters.
    auto given = std::find_if(runs.begin(), runs.end(),
                              [](const SourceStreamRun& r) { return r.direction != ParagraphDirection::Unset; });
    out.rtl = given != runs.end() ? given->direction == ParagraphDirection::RightToLeft
                                  : text::isRightToLeftText(lineText);
    if (out.rtl) std::reverse(out.items.begin(), out.items.end());
    float total = 0;
    for (const auto& item : out.items) total += item.width;
    out.start = out.rtl ? std::max(std::floor(innerWidth - total), 0.0f) : 0.0f;
    return out;
}

void describeLine(const LineItems& line, SourceStreamLineInfo& info) {
    info = {};
    info.rightAligned = line.rtl;
    std::vector<std::pair<float, std::string>> words;
    float x = line.start;
    for (const auto& item : line.items) {
        if (auto shaped = text::overlayShapeLine(*item.text, item.style)) {
            info.missingGlyphs += text::shapedMissingGlyphs(*shaped);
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
                    if (at[j] >= 0 && (left < 0 || at[j] < left)) left = at[j];
                    ++j;
                }
                words.emplace_back(x + std::max(left, 0.0f), core::utf8::fromRunes(std::u32string_view(r).substr(i, j - i)));
                i = j;
            }
        }
        x += item.width;
    }
    std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [left, word] : words) info.drawnWords.push_back(std::move(word));
}

template <class Fn>
void forEachPass(const SourceStreamStyle& style, Fn&& fn) {
    if (style.shadowEnabled) fn(text::LinePass::Shadow);
    fn(text::LinePass::Text);
}

}  // namespace

text::ImagePtr renderSourceStreamLine(const std::vector<SourceStreamRun>& runs, float innerWidth, float lineHeight,
                                      const SourceStreamStyle& style, text::LineImageCaching caching,
                                      SourceStreamLineInfo* info) {
    auto image = std::make_shared<text::RgbaImage>(std::max(roundHalfUp(innerWidth), 1),
                                                   std::max(roundHalfUp(lineHeight), 1));
    LineItems line = lineItems(runs, innerWidth, style);
    forEachPass(style, [&](text::LinePass p) {
        float x = line.start;
        for (const auto& item : line.items) {
            auto seg = text::renderOverlayTextLine(*item.text, p, item.width, lineHeight, item.style, caching);
            if (seg) text::compositeOver(*image, *seg, roundHalfUp(x), 0);
            x += item.width;
        }
    });
    if (info) describeLine(line, *info);
    return image;
}

SourceStreamLinePlan planSourceStreamLine(const std::vector<SourceStreamRun>& runs, float innerWidth,
                                          float lineHeight, const SourceStreamStyle& style,
                                          SourceStreamLineInfo* info) {
    SourceStreamLinePlan plan;
    plan.width = std::max(roundHalfUp(innerWidth), 1);
    plan.height = std::max(roundHalfUp(lineHeight), 1);
    LineItems line = lineItems(runs, innerWidth, style);
    forEachPass(style, [&](text::LinePass p) {
        float x = line.start;
        for (const LineItem& item : line.items) {
            plan.pieces.push_back(
                {roundHalfUp(x), text::planOverlayTextLine(*item.text, p, item.width, lineHeight, item.style)});
            x += item.width;
        }
    });
    if (info) describeLine(line, *info);
    return plan;
}

namespace {

using Piece = SourceStreamLinePlan::Piece;

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

// For each column of the line, a hash of everything its pixels are made from: the glyphs that
// touch it in drawing order, each with its coverage, place, colour and the rows its piece keeps,
// and where one piece's glyphs end and the next one's begin (a piece is composited whole).
std::vector<std::uint64_t> columnSignatures(const SourceStreamLinePlan& plan) {
    const int width = plan.width;
    std::vector<std::uint64_t> sig(static_cast<std::size_t>(width), 0);
    std::vector<std::size_t> lastPiece(static_cast<std::size_t>(width), std::numeric_limits<std::size_t>::max());
    for (std::size_t n = 0; n < plan.pieces.size(); ++n) {
        const Piece& p = plan.pieces[n];
        const core::Rgba c = p.plan.color;
        const std::uint64_t pieceKey =
            mix(mix(0, (std::uint64_t{c.r} << 24) | (std::uint64_t{c.g} << 16) | (std::uint64_t{c.b} << 8) | c.a),
                static_cast<std::uint64_t>(p.plan.height));
        for (const text::PlacedGlyph& g : p.plan.glyphs) {
            const int left = p.x + g.x;
            const std::uint64_t glyphKey = mix(mix(mix(pieceKey, reinterpret_cast<std::uintptr_t>(g.coverage.get())),
                                                   static_cast<std::uint32_t>(left)),
                                               static_cast<std::uint32_t>(g.y));
            const int from = std::max({left, p.x, 0});
            const int to = std::min({left + g.coverage->width, p.x + p.plan.width, width});
            for (int x = from; x < to; ++x) {
                auto i = static_cast<std::size_t>(x);
                if (lastPiece[i] != n) {
                    sig[i] = mix(sig[i], 0x51EC7);
                    lastPiece[i] = n;
                }
                sig[i] = mix(sig[i], glyphKey);
            }
        }
    }
    return sig;
}

}  // namespace

std::pair<int, int> sourceStreamLineChange(const SourceStreamLinePlan& before, const SourceStreamLinePlan& after) {
    if (before.width != after.width || before.height != after.height) return {0, after.width};
    std::vector<std::uint64_t> a = columnSignatures(before), b = columnSignatures(after);
    int lo = 0, hi = after.width;
    while (lo < hi && a[static_cast<std::size_t>(lo)] == b[static_cast<std::size_t>(lo)]) ++lo;
    while (hi > lo && a[static_cast<std::size_t>(hi - 1)] == b[static_cast<std::size_t>(hi - 1)]) --hi;
    if (lo >= hi) return {0, 0};
    return {lo, hi};
}

text::ImagePtr drawSourceStreamLine(const SourceStreamLinePlan& plan, const SourceStreamLinePlan* before,
                                    const text::ImagePtr& beforeImage, std::pair<int, int>* changed) {
    std::pair<int, int> cols{0, plan.width};
    std::shared_ptr<text::RgbaImage> image;
    if (before && beforeImage && beforeImage->width == plan.width && beforeImage->height == plan.height) {
        cols = sourceStreamLineChange(*before, plan);
        if (cols.first >= cols.second) {
            if (changed) *changed = {0, 0};
            return beforeImage;
        }
        image = std::make_shared<text::RgbaImage>(*beforeImage);
        for (int y = 0; y < image->height; ++y)
            std::fill(image->at(cols.first, y), image->at(cols.first, y) + 4 * (cols.second - cols.first), 0);
    } else {
        image = std::make_shared<text::RgbaImage>(plan.width, plan.height);
    }
    // Every piece over the columns again, in drawing order: each pixel there is made as a whole
    // drawing of the line makes it.
    for (const Piece& p : plan.pieces) {
        int from = std::max(cols.first - p.x, 0), to = std::min(cols.second - p.x, p.plan.width);
        if (from >= to) continue;
        text::compositeOver(*image, text::drawLinePieceColumns(p.plan, from, to), p.x + from, 0);
    }
    if (changed) *changed = cols;
    return image;
}

void SourceStreamRenderer::syncSlots() {
    std::size_t want = static_cast<std::size_t>(std::max(m_model.GetStyle().visibleLines, 1));
    while (m_frame.slots.size() < want) {
        m_frame.slots.emplace_back();
        m_keys.emplace_back();
        m_plans.emplace_back();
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
    if (styleKey != m_styleKey) {
        for (auto& k : m_keys) k.clear();
        for (auto& p : m_plans) p.reset();
        m_styleKey = styleKey;
    }
    std::size_t slots = m_frame.slots.size();
    // Rows whose line image lies inside the widget; one at least, so the newest line always shows.
    std::size_t rows = slots;
    if (lh > 0 && height > 0) {
        double fit = std::floor((static_cast<double>(height) - style.padding) / lh + 1e-3);
        rows = static_cast<std::size_t>(std::clamp(fit, 1.0, static_cast<double>(slots)));
    }
    std::size_t shown = std::min(rows, lines.size());
    std::size_t first = lines.size() - shown;
    for (std::size_t i = 0; i < slots; ++i) {
        SourceStreamSlot& slot = m_frame.slots[i];
        slot.changed = false;
        if (i >= shown) {
            slot.visible = false;
            slot.text.clear();
            m_keys[i].clear();
            m_plans[i].reset();
            continue;
        }
        const SourceStreamLine& line = lines[i + first];
        std::string key = fmt::format("{:.2f}|{:.2f}|{}", iw, lh, i);
        for (const auto& r : line.runs) fmt::format_to(std::back_inserter(key), "|{}:{}", r.live ? 1 : 0, r.text);
        if (key != m_keys[i] || !slot.image) {
            const bool newest = i + first + 1 == lines.size();
            if (newest || m_plans[i]) {
                // The newest line grows with each result and each reveal frame (and the line it
                // was a moment ago takes its final words): drawn again only where its pixels change.
                SourceStreamLinePlan plan = planSourceStreamLine(line.runs, iw, lh, style, &slot.info);
                std::pair<int, int> cols;
                slot.image = drawSourceStreamLine(plan, m_plans[i] ? &*m_plans[i] : nullptr, slot.image, &cols);
                slot.changedFrom = cols.first;
                slot.changedTo = cols.second;
                if (newest) m_plans[i] = std::move(plan);
                else m_plans[i].reset();
            } else {
                slot.image = renderSourceStreamLine(line.runs, iw, lh, style, text::LineImageCaching::Store, &slot.info);
                slot.changedFrom = 0;
                slot.changedTo = slot.image->width;
                m_plans[i].reset();
            }
            m_keys[i] = std::move(key);
            slot.text = line.text();
            slot.changed = true;
            ++m_rendered;
        }
        slot.x = style.padding;
        slot.y = style.padding + static_cast<float>(i) * lh;
        slot.width = iw;
        slot.height = lh;
        slot.visible = true;
    }
    return m_frame;
}

}  // namespace orvanta::display
