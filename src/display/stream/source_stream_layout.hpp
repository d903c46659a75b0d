#pragma once
// Line layout of the subtitle stream: coloured runs wrapped into lines, with persistent states so
// that cached layouts are shared, never copied line by line nor changed by later wrapping.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/color.hpp"
#include "display/text/text_types.hpp"

namespace orvanta::display {

struct SourceStreamStyle {
    core::Rgba backgroundColor{250, 250, 252, 255};
    core::Rgba borderColor{214, 220, 230, 255};
    core::Rgba committedColor{255, 255, 255, 255};
    core::Rgba liveColor{255, 230, 140, 255};
    float textSize = 22;
    float padding = 12;
    int visibleLines = 8;
    text::TextStyle textStyle;
    std::string fontPath;
    std::string language;  // the language code of the text, for the face of a font collection
    bool shadowEnabled = false;
    core::Rgba shadowColor{0, 0, 0, 0};
    text::PointF shadowOffset;
};

// The direction of the paragraph a run belongs to, which every line of the paragraph is laid out
// in: a right-to-left paragraph's lines against the right edge also where a line holds no
// right-to-left letter (a number, a Latin name, an address), a left-to-right one's against the
// left edge also where a line holds an Arabic word. Unset: the line's own letters decide.
enum class ParagraphDirection { Unset, LeftToRight, RightToLeft };

struct SourceStreamRun {
    std::string text;
    bool live = false;
    ParagraphDirection direction = ParagraphDirection::Unset;
    bool operator==(const SourceStreamRun&) const = default;
};

struct SourceStreamLine {
    std::vector<SourceStreamRun> runs;
    bool operator==(const SourceStreamLine&) const = default;
    std::string text() const;
};

// Finished lines as a shared list, newest first. States that share a list never change it; the
// one change made is cutting off lines that can no longer be shown (releaseLinesBelow).
struct LineNode {
    SourceStreamLine line;
    mutable std::shared_ptr<const LineNode> prev;

    LineNode(SourceStreamLine l, std::shared_ptr<const LineNode> p) : line(std::move(l)), prev(std::move(p)) {}
    LineNode(const LineNode&) = delete;
    LineNode& operator=(const LineNode&) = delete;
    // Lets a long list go node by node rather than by recursion.
    ~LineNode();
};

struct WrapLineState {
    std::shared_ptr<const LineNode> complete;
    std::size_t completeCount = 0;
    SourceStreamLine current;
    float currentWidth = 0;
    // The last word wrapped and the state before it: text wrapped onto this state that continues
    // the word (no line break between them) is wrapped together with it, so the whole word moves
    // to the next line when it no longer fits.
    std::vector<SourceStreamRun> lastWord;
    std::shared_ptr<const WrapLineState> beforeLastWord;
};

// The overlay text style of a committed or live run.
text::OverlayTextStyle overlayStyleForRun(const SourceStreamStyle& style, bool live);
std::string sourceStreamStyleKey(const SourceStreamStyle& style);
float streamWrapWidth(const SourceStreamStyle& style, float innerWidth);
std::string normalizeStreamingDisplayText(std::string_view text);

// Wraps runs onto a copy of the state at maxWidth and returns the new state. Lines break where the
// Unicode line-breaking rules allow (Thai, Lao, Khmer and Myanmar at dictionary word boundaries,
// Korean words whole); a word wider than the line breaks between grapheme clusters.
WrapLineState wrapRuns(const std::vector<SourceStreamRun>& runs, float maxWidth, const WrapLineState& state,
                       const SourceStreamStyle& style);
// Puts the joining space before text when the text that ends the state and the text call for one.
WrapLineState maybeAppendCueSeparator(const WrapLineState& state, std::string_view text, float maxWidth,
                                      const SourceStreamStyle& style);
std::string stateTrailingText(const WrapLineState& state);
// The last maxLines lines of the state (open line included); one empty line when there are none.
std::vector<SourceStreamLine> linesFromWrapState(const WrapLineState& state, std::size_t maxLines);
// Lets go of the finished lines below the newest keep ones of the state (and of every state that
// shares them).
void releaseLinesBelow(const WrapLineState& state, std::size_t keep);
// Finished lines the state still holds.
std::size_t heldLineCount(const WrapLineState& state);
// Removes the trailing blanks that end each line (a blank between two runs stays: it is a space
// between words).
void trimLinesForDisplay(std::vector<SourceStreamLine>& lines);

}  // namespace orvanta::display
