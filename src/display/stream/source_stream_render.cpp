#include "display/stream/source_stream_render.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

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

}  // namespace

// For each column of the line, a hash of everything its pixels are made from: the glyphs that
// touch it in drawing order, each with its coverage, place, colour and the rows its piece keeps,
// and where one piece's glyphs end and the next one's begin (a piece is composited whole).
std::vector<std::uint64_t> sourceStreamLineColumns(const SourceStreamLinePlan& plan) {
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

std::pair<int, int> differingColumns(const std::vector<std::uint64_t>& a, int aShown, const std::vector<std::uint64_t>& b,
                                     int bShown) {
    const int n = static_cast<int>(std::max(a.size(), b.size()));
    auto at = [](const std::vector<std::uint64_t>& v, int shown, int x) {
        return x < shown && x < static_cast<int>(v.size()) ? v[static_cast<std::size_t>(x)] : 0;
    };
    int lo = 0, hi = n;
    while (lo < hi && at(a, aShown, lo) == at(b, bShown, lo)) ++lo;
    while (hi > lo && at(a, aShown, hi - 1) == at(b, bShown, hi - 1)) --hi;
    if (lo >= hi) return {0, 0};
    return {lo, hi};
}

text::ImagePtr drawSourceStreamLine(const SourceStreamLinePlan& plan, const text::ImagePtr& beforeImage,
                                    std::pair<int, int> cols) {
    std::shared_ptr<text::RgbaImage> image;
    if (beforeImage && beforeImage->width == plan.width && beforeImage->height == plan.height) {
        if (cols.first >= cols.second) return beforeImage;
        image = std::make_shared<text::RgbaImage>(*beforeImage);
        for (int y = 0; y < image->height; ++y)
            std::fill(image->at(cols.first, y), image->at(cols.first, y) + 4 * (cols.second - cols.first), 0);
    } else {
        image = std::make_shared<text::RgbaImage>(plan.width, plan.height);
        cols = {0, plan.width};
    }
    // Every piece over the columns again, in drawing order: each pixel there is made as a whole
    // drawing of the line makes it.
    for (const Piece& p : plan.pieces) {
        int from = std::max(cols.first - p.x, 0), to = std::min(cols.second - p.x, p.plan.width);
        if (from >= to) continue;
        text::compositeOver(*image, text::drawLinePieceColumns(p.plan, from, to), p.x + from, 0);
    }
    return image;
}

void SourceStreamRenderer::syncSlots() {
    std::size_t want = static_cast<std::size_t>(std::max(m_model.GetStyle().visibleLines, 1));
    while (m_frame.slots.size() < want) {
        m_frame.slots.emplace_back();
        m_keys.emplace_back();
        m_growing.push_back(false);
        m_columns.emplace_back();
    }
}

namespace {

// What a line's image is drawn from, whatever slot shows it.
std::string lineKey(const SourceStreamLine& line) {
    std::string key;
    for (const auto& r : line.runs) {
        key += r.live ? 'L' : 'C';
        key += static_cast<char>('0' + static_cast<int>(r.direction));
        key += r.text;
        key += '\x1f';
    }
    return key;
}

// The columns up to the last one anything is drawn in.
int contentEnd(const std::vector<std::uint64_t>& columns) {
    int to = static_cast<int>(columns.size());
    while (to > 0 && columns[static_cast<std::size_t>(to - 1)] == 0) --to;
    return to;
}

std::string linePlainText(const SourceStreamLine& line) {
    std::string t;
    for (const auto& r : line.runs) t += r.text;
    return t;
}

}  // namespace

SourceStreamRenderer::DrawnLine* SourceStreamRenderer::finalLine(const SourceStreamLine& line, const Shown& base,
                                                                 float iw, float lh, const SourceStreamStyle& style) {
    std::string key = lineKey(line);
    auto it = m_drawn.find(key);
    if (it == m_drawn.end() || it->second.columns.empty()) {
        DrawnLine d;
        SourceStreamLinePlan plan = planSourceStreamLine(line.runs, iw, lh, style, &d.info);
        d.columns = sourceStreamLineColumns(plan);
        // Over the image the slot shows, where the line is that image's drawn on (a recogniser's
        // text a word longer): only the columns that differ are drawn.
        const bool over = base.image && base.columns && base.columns->size() == d.columns.size();
        const int n = static_cast<int>(d.columns.size());
        d.image = drawSourceStreamLine(plan, over ? base.image : nullptr,
                                       over ? differingColumns(*base.columns, n, d.columns, n) : std::pair{0, n});
        d.headedFor = true;
        ++m_rendered;
        it = m_drawn.insert_or_assign(std::move(key), std::move(d)).first;
    }
    it->second.used = m_pass;
    return &it->second;
}

SourceStreamRenderer::DrawnLine* SourceStreamRenderer::startOf(const SourceStreamLine& line, const SourceStreamLine* before,
                                                              const std::vector<std::uint64_t>& columns, int to,
                                                              const Shown& base, float iw, float lh,
                                                              const SourceStreamStyle& style) {
    const std::string text = linePlainText(line);
    for (std::size_t j = 0; j < m_finals.size(); ++j) {
        const SourceStreamLine& final = m_finals[j];
        const bool follows = !before || j == 0 || m_finals[j - 1] == *before;
        if (!follows || final == line || !linePlainText(final).starts_with(text)) continue;
        DrawnLine* f = finalLine(final, base, iw, lh, style);
        if (f->columns.size() == columns.size() && std::equal(columns.begin(), columns.begin() + to, f->columns.begin()))
            return f;
    }
    return nullptr;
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
    if (m_model.styleGeneration() != m_styleGeneration || iw != m_innerWidth || lh != m_lineHeight) {
        for (auto& k : m_keys) k.clear();
        m_growing.assign(m_growing.size(), false);
        for (auto& c : m_columns) c.clear();
        m_drawn.clear();
        m_finals.clear();
        m_styleGeneration = m_model.styleGeneration();
        m_innerWidth = iw;
        m_lineHeight = lh;
    }
    ++m_pass;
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
            m_growing[i] = false;
            continue;
        }
        const SourceStreamLine& line = lines[i + first];
        std::string key = lineKey(line);
        if (key == m_keys[i] && slot.image) {
            placeSlot(slot, i, style, iw, lh);
            continue;
        }
        const bool newest = i + first + 1 == lines.size();
        const text::ImagePtr was = slot.image;
        const int wasShown = slot.shownWidth;
        const std::vector<std::uint64_t> wasColumns = std::move(m_columns[i]);
        m_columns[i].clear();
        std::optional<SourceStreamLinePlan> plan;
        std::vector<std::uint64_t> columns;  // of the plan
        SourceStreamLineInfo info;
        bool placed = false;
        if (auto it = m_drawn.find(key); it != m_drawn.end()) {
            // Drawn before: the line moved up, or the reveal came to the end of a line drawn
            // whole before it was all shown.
            slot.image = it->second.image;
            slot.info = it->second.info;
            m_columns[i] = it->second.columns;
            slot.shownWidth = m_columns[i].empty() ? slot.image->width : contentEnd(m_columns[i]);
            it->second.used = m_pass;
            placed = true;
        } else if (newest && m_model.revealing()) {
            // The line being revealed is the start of a line of the text the reveal heads for:
            // that line is drawn once, and the reveal shows more of it, where the columns shown
            // are made from the very glyphs the shown text alone would draw.
            plan = planSourceStreamLine(line.runs, iw, lh, style, &info);
            columns = sourceStreamLineColumns(*plan);
            int to = contentEnd(columns);
            const SourceStreamLine* before = i > 0 ? &lines[i + first - 1] : nullptr;
            const Shown base{was, wasColumns.empty() ? nullptr : &wasColumns};
            DrawnLine* f = to > 0 ? startOf(line, before, columns, to, base, iw, lh, style) : nullptr;
            // The lines headed for, as the model sees them now, when those known do not hold it.
            if (!f && to > 0 && m_model.finalDisplayLines(width, m_finals))
                f = startOf(line, before, columns, to, base, iw, lh, style);
            if (f) {
                slot.image = f->image;
                slot.shownWidth = to;
                slot.info = info;
                m_columns[i] = f->columns;
                placed = true;
            }
        }
        std::pair<int, int> texels{0, 0};
        if (placed) {
            m_growing[i] = newest;
            if (slot.image != was) texels = wasColumns.empty() || m_columns[i].empty()
                                                ? std::pair{0, slot.image->width}
                                                : differingColumns(wasColumns, slot.image->width, m_columns[i],
                                                                   slot.image->width);
        } else if (newest || m_growing[i]) {
            // The newest line grows with each result and each reveal frame (and the line it
            // was a moment ago takes its final words): drawn again only where its pixels change,
            // over the image the slot showed.
            if (!plan) {
                plan = planSourceStreamLine(line.runs, iw, lh, style, &info);
                columns = sourceStreamLineColumns(*plan);
            }
            const bool over = was && !wasColumns.empty() && wasColumns.size() == columns.size();
            texels = over ? differingColumns(wasColumns, static_cast<int>(wasColumns.size()), columns,
                                             static_cast<int>(columns.size()))
                          : std::pair{0, plan->width};
            slot.image = drawSourceStreamLine(*plan, over ? was : nullptr, texels);
            slot.info = std::move(info);
            // Nothing is drawn after the last glyph: showing no more than that keeps what comes
            // after hidden where the slot showed a longer line's image before.
            slot.shownWidth = contentEnd(columns);
            if (slot.image != was) ++m_rendered;
            m_columns[i] = columns;
            m_drawn[key] = DrawnLine{slot.image, slot.info, std::move(columns), m_pass, false};
            m_growing[i] = newest;
        } else {
            slot.image = renderSourceStreamLine(line.runs, iw, lh, style, text::LineImageCaching::Store, &slot.info);
            slot.shownWidth = slot.image->width;
            texels = {0, slot.image->width};
            m_drawn[key] = DrawnLine{slot.image, slot.info, {}, m_pass, false};
            m_growing[i] = false;
            ++m_rendered;
        }
        // What the window shows of the slot changes where the columns shown differ; the image
        // behind it (the texture the window keeps) where its texels do.
        std::pair<int, int> seen;
        if (!wasColumns.empty() && !m_columns[i].empty())
            seen = differingColumns(wasColumns, wasShown, m_columns[i], slot.shownWidth);
        else if (slot.image == was)
            seen = {std::min(wasShown, slot.shownWidth), std::max(wasShown, slot.shownWidth)};
        else
            seen = {0, std::max(wasShown, slot.shownWidth)};
        slot.changedFrom = seen.first;
        slot.changedTo = seen.second;
        slot.texelsFrom = texels.first;
        slot.texelsTo = texels.second;
        m_keys[i] = std::move(key);
        slot.text = line.text();
        slot.changed = true;
        placeSlot(slot, i, style, iw, lh);
    }
    // Images neither shown nor headed for lately go.
    for (auto it = m_drawn.begin(); it != m_drawn.end();) {
        const bool shownNow = std::any_of(m_frame.slots.begin(), m_frame.slots.end(), [&](const SourceStreamSlot& s) {
            return s.visible && s.image == it->second.image;
        });
        // A line headed for stays a while longer: the reveal may come back to it after a word
        // that moves on.
        const std::uint64_t keep = it->second.headedFor ? 60 : 1;
        if (!shownNow && it->second.used + keep < m_pass) it = m_drawn.erase(it);
        else ++it;
    }
    return m_frame;
}

void SourceStreamRenderer::placeSlot(SourceStreamSlot& slot, std::size_t i, const SourceStreamStyle& style, float iw,
                                     float lh) {
    slot.x = style.padding;
    slot.y = style.padding + static_cast<float>(i) * lh;
    slot.width = iw;
    slot.height = lh;
    slot.visible = true;
}

}  // namespace orvanta::display
