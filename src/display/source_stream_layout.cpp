/*
 * Breaks subtitle text into lines of limited width, a piece at a time, so that text arriving later
 * can be wrapped onto an earlier result. wrapRuns copies the state it is given and feeds words or
 * single clusters to Wrapper, which grows the open line and hands it to endLine when the next
 * piece would overflow. Finished lines form a chain of shared nodes from newest to oldest, so
 * copies of a state share them. For drawing, linesFromWrapState turns the end of that chain into a
 * plain list, and trimLinesForDisplay cuts the trailing blanks.
 */
#include "display/source_stream_layout.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "display/chunk_join.hpp"
#include "display/text/overlay_text.hpp"
#include "display/text/overlay_wrap.hpp"

namespace orvanta::display {
namespace {

bool isWhiteOnly(std::string_view s) { return core::trim(s).empty(); }

// Puts the open line at the head of the chain and starts an empty one. Older nodes stay untouched,
// so states copied earlier still see their own last line.
void endLine(WrapLineState& st) {
    SourceStreamLine line;
    for (auto& r : st.current.runs)
        if (!r.text.empty()) line.runs.push_back(std::move(r));
    if (line.runs.empty()) line.runs.push_back({});
    st.complete = std::make_shared<const LineNode>(std::move(line), st.complete);
    ++st.completeCount;
    st.current.runs.clear();
    st.currentWidth = 0;
}

struct Wrapper {
    WrapLineState& st;
    float maxWidth;
    const text::OverlayTextStyle& committed;
    const text::OverlayTextStyle& live;

    float measure(std::string_view s, bool isLive) const {
        return text::overlayMeasureText(s, isLive ? live : committed).width;
    }

    // p is the width of piece, passed in so that a word already measured is not measured again.
    void appendPiece(std::string_view piece, bool isLive, float p) {
        if (st.current.runs.empty() && isWhiteOnly(piece)) return;
        // On an empty line the piece goes in even when it is too wide; otherwise a cluster wider
        // than maxWidth would leave an empty line before it.
        if (st.currentWidth > 0 && st.currentWidth + p > maxWidth) {
            endLine(st);
            // Wrapping never starts a line with white space.
            if (isWhiteOnly(piece)) return;
        }
        // Neighbouring pieces of the same kind share a run, so a new run starts only where
        // committed and live text meet.
        if (!st.current.runs.empty() && st.current.runs.back().live == isLive) st.current.runs.back().text += piece;
        else st.current.runs.push_back({std::string(piece), isLive});
        st.currentWidth += p;
    }
    void appendPiece(std::string_view piece, bool isLive) { appendPiece(piece, isLive, measure(piece, isLive)); }
};

}  // namespace

// Frees the chain in a loop, since nodes destroying one another would recurse once per line and
// could exhaust the stack. It stops at the first node that has another owner.
LineNode::~LineNode() {
    std::shared_ptr<const LineNode> next = std::move(prev);
    while (next && next.use_count() == 1) {
        std::shared_ptr<const LineNode> after = std::move(next->prev);
        next = std::move(after);
    }
}

// Cuts the chain after the newest keep lines; 0 changes nothing. Nodes are shared, so other states
// holding the cut node lose the older lines too, and completeCount stays as it was.
void releaseLinesBelow(const WrapLineState& state, std::size_t keep) {
    if (keep == 0) return;
    const LineNode* n = state.complete.get();
    for (std::size_t i = 1; n && i < keep; ++i) n = n->prev.get();
    if (n) n->prev.reset();
}

std::size_t heldLineCount(const WrapLineState& state) {
    std::size_t count = 0;
    for (const LineNode* n = state.complete.get(); n; n = n->prev.get()) ++count;
    return count;
}

std::string SourceStreamLine::text() const {
    std::string s;
    for (const auto& r : runs) s += r.text;
    return s;
}

text::OverlayTextStyle overlayStyleForRun(const SourceStreamStyle& style, bool live) {
    text::OverlayTextStyle o;
    o.textColor = live ? style.liveColor : style.committedColor;
    if (style.shadowEnabled) {
        o.shadowColor = style.shadowColor;
        o.shadowOffset = style.shadowOffset;
    } else {
        o.shadowColor = {0, 0, 0, 0};
        o.shadowOffset = {};
    }
    o.shadowEnabled = style.shadowEnabled;
    o.textSize = style.textSize;
    o.visibleLines = style.visibleLines;
    o.textStyle = style.textStyle;
    o.fontPath = style.fontPath;
    return o;
}

std::string sourceStreamStyleKey(const SourceStreamStyle& s) {
    const auto& c = s.committedColor;
    const auto& l = s.liveColor;
    const auto& h = s.shadowColor;
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{:.2f}|{}|{}", c.r, c.g, c.b, c.a, l.r, l.g, l.b, l.a, h.r,
                       h.g, h.b, h.a, s.textSize, s.shadowEnabled ? "true" : "false", s.fontPath);
}

// Leaves a margin of 0.6 times the text size, at least 4: an inner width of 400 at size 22 gives
// 400 - 13.2 = 386.8.
float streamWrapWidth(const SourceStreamStyle& style, float innerWidth) {
    float w = std::max(innerWidth, 1.0f) - std::max(0.6f * style.textSize, 4.0f);
    return std::max(w, 1.0f);
}

std::string normalizeStreamingDisplayText(std::string_view text) {
    std::string s = core::replaceAll(text, "\u200B", "");
    if (core::trim(s).empty()) return {};
    s = core::replaceAll(s, "\r\n", "\n");
    s = core::replaceAll(s, "\r", "\n");
    s = core::replaceAll(s, "\n", " ");
    return core::collapseSpaces(s);
}

WrapLineState wrapRuns(const std::vector<SourceStreamRun>& runs, float maxWidth, const WrapLineState& state,
                       const SourceStreamStyle& style) {
    WrapLineState st = state;
    if (maxWidth < 1) maxWidth = 1;
    text::OverlayTextStyle committed = overlayStyleForRun(style, false);
    text::OverlayTextStyle live = overlayStyleForRun(style, true);
    Wrapper w{st, maxWidth, committed, live};
    for (const auto& run : runs) {
        for (const auto& seg : text::splitScriptSegments(run.text)) {
            if (seg.latin) {
                for (const auto& word : text::splitWords(seg.text)) {
                    float p = w.measure(word, run.live);
                    // The line ends before the test for an overlong word, so such a word starts on
                    // a fresh line. It is cut into clusters only if it is wider than a whole line
                    // without its outer blanks.
                    if (st.currentWidth > 0 && st.currentWidth + p > maxWidth) endLine(st);
                    std::string_view trimmed = core::trim(word);
                    if (st.currentWidth == 0 && w.measure(trimmed, run.live) > maxWidth) {
                        for (const auto& c : text::overlayTextClusters(trimmed)) w.appendPiece(c, run.live);
                    } else {
                        w.appendPiece(word, run.live, p);
                    }
                }
            } else {
                for (const auto& c : text::overlayTextClusters(seg.text)) w.appendPiece(c, run.live);
            }
        }
    }
    return st;
}

std::string stateTrailingText(const WrapLineState& state) {
    if (!state.current.runs.empty()) return state.current.text();
    if (state.complete) return state.complete->line.text();
    return {};
}

WrapLineState maybeAppendCueSeparator(const WrapLineState& state, std::string_view text, float maxWidth,
                                      const SourceStreamStyle& style) {
    std::string trailing = stateTrailingText(state);
    std::string_view t = core::trim(text);
    if (trailing.empty() || t.empty()) return state;
    char32_t x = core::utf8::decodeLast(trailing, trailing.size()).rune;
    char32_t y = core::utf8::decode(t, 0).rune;
    if (!joinNeedsSpace(x, y)) return state;
    // The space is wrapped like other text, so it vanishes at the start of a line or where it no
    // longer fits.
    return wrapRuns({{" ", false}}, maxWidth, state, style);
}

// Collects from the newest line back and then reverses. With complete lines A, B, C, an open line
// D and maxLines 2, the result is C, D.
std::vector<SourceStreamLine> linesFromWrapState(const WrapLineState& state, std::size_t maxLines) {
    if (maxLines < 1) maxLines = 1;
    std::vector<SourceStreamLine> out;
    SourceStreamLine open;
    for (const auto& r : state.current.runs)
        if (!r.text.empty()) open.runs.push_back(r);
    if (!open.runs.empty()) out.push_back(std::move(open));
    for (const LineNode* n = state.complete.get(); n && out.size() < maxLines; n = n->prev.get()) out.push_back(n->line);
    std::reverse(out.begin(), out.end());
    if (out.empty()) out.push_back(SourceStreamLine{{SourceStreamRun{}}});
    return out;
}

void trimLinesForDisplay(std::vector<SourceStreamLine>& lines) {
    for (auto& line : lines) {
        while (!line.runs.empty()) {
            auto& last = line.runs.back().text;
            last = std::string(core::trimRight(last));
            // The last remaining run stays even when empty, so a line that had runs keeps one.
            if (!last.empty() || line.runs.size() == 1) break;
            line.runs.pop_back();
        }
    }
}

}  // namespace orvanta::display
