/*
 * Wraps committed and live runs into lines step by step, so that new text does not mean wrapping
 * everything again. wrapRuns takes a state and returns a new one; finished lines hang in a chain
 * of nodes that states share, newest first. New text may continue the last word, so the state
 * keeps that word and a snapshot from before it, and lays the word again with its continuation.
 * linesFromWrapState then copies out the newest lines, and trimLinesForDisplay cuts the blanks at
 * their ends.
 */
#include "display/stream/source_stream_layout.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "pipeline/stream_accumulator.hpp"
#include "display/text/overlay_text.hpp"
#include "display/text/overlay_wrap.hpp"
#include "display/text/unicode_text.hpp"

namespace orvanta::display {
namespace {

bool isWhiteOnly(std::string_view s) { return core::trim(s).empty(); }

// Moves the open line onto the chain and leaves an empty one. The new node points to the old
// chain, so other states that hold that chain do not change.
void endLine(WrapLineState& st) {
    SourceStreamLine line;
    for (auto& r : st.current.runs)
        if (!r.text.empty()) line.runs.push_back(std::move(r));
    // A finished line has at least one run, even if that run is empty.
    if (line.runs.empty()) line.runs.push_back({});
    st.complete = std::make_shared<const LineNode>(std::move(line), st.complete);
    ++st.completeCount;
    st.current.runs.clear();
    st.currentWidth = 0;
}

// Adds text to the open line of st. It holds references only, so it must not outlive the state and
// styles it was given.
struct Wrapper {
    WrapLineState& st;
    float maxWidth;
    const text::OverlayTextStyle& committed;
    const text::OverlayTextStyle& live;

    float measure(std::string_view s, bool isLive) const {
        return text::overlayMeasureText(s, isLive ? live : committed).width;
    }

    void appendPiece(std::string_view piece, bool isLive, float p) {
        if (st.current.runs.empty() && isWhiteOnly(piece)) return;
        // An empty line takes a piece of any width, since a new line would not help it. With
        // maxWidth 100, currentWidth 90 and p 15, the line ends and the piece opens the next one.
        if (st.currentWidth > 0 && st.currentWidth + p > maxWidth) {
            endLine(st);
            // Wrapping never starts a line with white space.
            if (isWhiteOnly(piece)) return;
        }
        // Neighbouring text of the same kind grows one run; a new run starts only where live and
        // committed meet.
        if (!st.current.runs.empty() && st.current.runs.back().live == isLive) st.current.runs.back().text += piece;
        else st.current.runs.push_back({std::string(piece), isLive});
        st.currentWidth += p;
    }
    void appendPiece(std::string_view piece, bool isLive) { appendPiece(piece, isLive, measure(piece, isLive)); }

    // A part of a word whose line is decided: appended where the open line stands.
    void appendWhole(std::string_view piece, bool isLive) {
        // No width test here: wrapRuns has chosen the line, and a second test could split the
        // word.
        if (st.current.runs.empty() && isWhiteOnly(piece)) return;
        if (!st.current.runs.empty() && st.current.runs.back().live == isLive) st.current.runs.back().text += piece;
        else st.current.runs.push_back({std::string(piece), isLive});
        st.currentWidth += measure(piece, isLive);
    }
};

}  // namespace

// Frees the chain in a loop. The default destructor would recurse once per line and could run out
// of stack on a long stream.
LineNode::~LineNode() {
    std::shared_ptr<const LineNode> next = std::move(prev);
    // A node that someone else still holds ends the loop, as the rest of the chain is still in
    // use.
    while (next && next.use_count() == 1) {
        std::shared_ptr<const LineNode> after = std::move(next->prev);
        next = std::move(after);
    }
}

void releaseLinesBelow(const WrapLineState& state, std::size_t keep) {
    if (keep == 0) return;
    const LineNode* n = state.complete.get();
    // With keep 3 the walk stops at the third newest line and cuts the chain below it. Nodes are
    // shared, so other states that reach this node lose the older lines too. A keep of 0 changes
    // nothing.
    for (std::size_t i = 1; n && i < keep; ++i) n = n->prev.get();
    if (n) n->prev.reset();
}

std::size_t heldLineCount(const WrapLineState& state) {
    std::size_t count = 0;
    // Counts what is still linked. This can be less than completeCount, which releasing lines does
    // not lower.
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
    // With shadows off, colour and offset are set to zero, so leftover shadow settings cannot make
    // two equal-looking styles differ.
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
    o.language = style.language;
    return o;
}

std::string sourceStreamStyleKey(const SourceStreamStyle& s) {
    const auto& c = s.committedColor;
    const auto& l = s.liveColor;
    const auto& h = s.shadowColor;
    // The size is written with two decimals, so 24 and 24.001 give the same key. The language and
    // its separator appear only when one is set.
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{:.2f}|{}|{}{}{}", c.r, c.g, c.b, c.a, l.r, l.g, l.b, l.a, h.r,
                       h.g, h.b, h.a, s.textSize, s.shadowEnabled ? "true" : "false", s.fontPath,
                       s.language.empty() ? "" : "|", s.language);
}

float streamWrapWidth(const SourceStreamStyle& style, float innerWidth) {
    // Keeps a reserve at the line's end: width 400 at text size 20 leaves 400 - 12 = 388. Small
    // text still reserves 4, and the result is never below 1.
    float w = std::max(innerWidth, 1.0f) - std::max(0.6f * style.textSize, 4.0f);
    return std::max(w, 1.0f);
}

std::string normalizeStreamingDisplayText(std::string_view text) {
    // Zero-width spaces go first, so that text made only of them and blanks counts as empty.
    std::string s = core::replaceAll(text, "\u200B", "");
    if (core::trim(s).empty()) return {};
    // Pairs are replaced before single carriage returns; otherwise each pair would become two line
    // breaks.
    s = core::replaceAll(s, "\r\n", "\n");
    s = core::replaceAll(s, "\r", "\n");
    s = core::replaceAll(s, "\n", " ");
    return core::collapseSpaces(s);
}

WrapLineState wrapRuns(const std::vector<SourceStreamRun>& runs, float maxWidth, const WrapLineState& state,
                       const SourceStreamStyle& style) {
    if (maxWidth < 1) maxWidth = 1;
    std::string added;
    for (const auto& run : runs) added += run.text;
    // Nothing to add, so the state keeps its last word and snapshot as they are.
    if (added.empty()) return state;

    // Continue the last word when no line break separates it from what comes.
    std::string word;
    for (const auto& part : state.lastWord) word += part.text;
    std::string all = word + added;
    std::vector<std::size_t> breaks = text::lineBreakOffsets(all);
    // With last word "hel" and added "lo you", offset 3 is no break, so the word goes on and is
    // laid again from the snapshot. With "hello " and "you" there is a break at 6, and the state
    // stands as it is. The search needs the offsets in ascending order.
    const bool continues = state.beforeLastWord && !word.empty() &&
                           !std::binary_search(breaks.begin(), breaks.end(), word.size());
    // The parts of all; when the word does not continue, its own parts are skipped below.
    std::vector<SourceStreamRun> parts = state.lastWord;
    parts.insert(parts.end(), runs.begin(), runs.end());
    std::size_t from = continues ? 0 : word.size();
    WrapLineState st = continues ? *state.beforeLastWord : state;
    st.lastWord.clear();
    // Cleared before the new snapshot is taken, so a snapshot never holds an older one and memory
    // does not grow with each call.
    st.beforeLastWord.reset();

    text::OverlayTextStyle committed = overlayStyleForRun(style, false);
    text::OverlayTextStyle live = overlayStyleForRun(style, true);
    Wrapper w{st, maxWidth, committed, live};

    // The pieces of all between two break opportunities, each cut where its runs change.
    std::size_t partIndex = 0, partStart = 0;  // the part that holds byte `from` of all, and its start
    while (partIndex < parts.size() && partStart + parts[partIndex].text.size() <= from) {
        partStart += parts[partIndex].text.size();
        ++partIndex;
    }
    // Cuts bytes a to b out of the parts, keeping each part's kind: from "hel" committed and "lo
    // you" live, 0 to 6 gives "hel" and "lo ". The cursor only moves forward, so ranges must be
    // asked for in ascending order.
    auto pieceParts = [&](std::size_t a, std::size_t b) {
        std::vector<SourceStreamRun> out;
        std::size_t i = partIndex, start = partStart;
        while (i < parts.size() && start < b) {
            std::size_t end = start + parts[i].text.size();
            std::size_t lo = std::max(a, start), hi = std::min(b, end);
            if (hi > lo) out.push_back({parts[i].text.substr(lo - start, hi - lo), parts[i].live});
            // This part reaches into the next piece, so the cursor stays on it.
            if (end > b) break;
            start = end;
            ++i;
        }
        partIndex = i;
        partStart = start;
        return out;
    };
    std::vector<std::size_t> ends;
    for (std::size_t b : breaks)
        if (b > from) ends.push_back(b);
    std::size_t pieceStart = from;
    for (std::size_t e = 0; e < ends.size(); ++e) {
        std::vector<SourceStreamRun> piece = pieceParts(pieceStart, ends[e]);
        pieceStart = ends[e];
        if (e + 1 == ends.size()) {
            // Taken before the line break is decided, so that a longer form of the word can still
            // move to another line.
            auto before = std::make_shared<WrapLineState>(st);
            st.beforeLastWord = std::move(before);
            st.lastWord = piece;
        }
        float p = 0;
        for (const auto& part : piece) p += w.measure(part.text, part.live);
        // The piece moves as a whole, and its closing blanks count: at width 60 of 100, a word of
        // 38 with a blank of 5 goes to the next line.
        if (st.currentWidth > 0 && st.currentWidth + p > maxWidth) endLine(st);
        // The piece without the blanks that end it.
        std::vector<SourceStreamRun> trimmed = piece;
        // Works backwards across parts: one that is all blank is dropped and the one before it is
        // trimmed in turn.
        while (!trimmed.empty()) {
            trimmed.back().text = std::string(core::trimRight(trimmed.back().text));
            if (!trimmed.back().text.empty()) break;
            trimmed.pop_back();
        }
        float trimmedWidth = 0;
        for (const auto& part : trimmed) trimmedWidth += w.measure(part.text, part.live);
        if (st.currentWidth == 0 && trimmedWidth > maxWidth) {
            // Wider than the line by itself: it breaks between grapheme clusters. The blanks after
            // it stay on its last line (a line's end is drawn without them), so that the next word
            // does not run into it.
            for (const auto& part : trimmed)
                for (const auto& c : text::overlayTextClusters(part.text)) w.appendPiece(c, part.live);
            // Begins at the last trimmed part, of which only the blank tail is left to add; the
            // parts after it are blank throughout.
            for (std::size_t i = trimmed.empty() ? 0 : trimmed.size() - 1; i < piece.size(); ++i) {
                std::string_view rest = piece[i].text;
                if (i < trimmed.size()) rest.remove_prefix(trimmed[i].text.size());
                if (!rest.empty() && !st.current.runs.empty()) w.appendWhole(rest, piece[i].live);
            }
        } else {
            for (const auto& part : piece) w.appendWhole(part.text, part.live);
        }
    }
    return st;
}

// Falls back to the newest finished line, so text that begins a new line is still joined by what
// came before it.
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
    if (!pipeline::needsJoinSpace(trailing, t)) return state;
    // The space goes through wrapRuns like other text, so the last word and snapshot stay in step
    // with the line.
    return wrapRuns({{" ", false}}, maxWidth, state, style);
}

std::vector<SourceStreamLine> linesFromWrapState(const WrapLineState& state, std::size_t maxLines) {
    if (maxLines < 1) maxLines = 1;
    std::vector<SourceStreamLine> out;
    SourceStreamLine open;
    for (const auto& r : state.current.runs)
        if (!r.text.empty()) open.runs.push_back(r);
    if (!open.runs.empty()) out.push_back(std::move(open));
    // Collected newest first and reversed below. With maxLines 3 and an open line, only the two
    // newest finished lines are added.
    for (const LineNode* n = state.complete.get(); n && out.size() < maxLines; n = n->prev.get()) out.push_back(n->line);
    std::reverse(out.begin(), out.end());
    // Callers get at least one line, holding one empty run, even from an empty state.
    if (out.empty()) out.push_back(SourceStreamLine{{SourceStreamRun{}}});
    return out;
}

// Works on the copied lines only; the wrap state keeps its blanks, which the next word needs. A
// line that is all blank keeps one empty run.
void trimLinesForDisplay(std::vector<SourceStreamLine>& lines) {
    for (auto& line : lines) {
        while (!line.runs.empty()) {
            auto& last = line.runs.back().text;
            last = std::string(core::trimRight(last));
            if (!last.empty() || line.runs.size() == 1) break;
            line.runs.pop_back();
        }
    }
}

}  // namespace orvanta::display
