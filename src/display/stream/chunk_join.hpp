#pragma once
// Where two pieces of subtitle text meet: the pipeline's joining rule, as a test on the two
// runes at the boundary (the stream lays out pieces, not joined strings).

namespace orvanta::display {

// The space that pipeline::JoinRecognizedChunk would put between a text ending in beforeLast, last
// and one starting with first: the script rule, or a sentence or clause mark before a word of a
// spaced script (but not inside a number: 3.5).
bool joinNeedsSpace(char32_t beforeLast, char32_t last, char32_t first);

}  // namespace orvanta::display
