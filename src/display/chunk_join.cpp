/*
 * Decides whether a space belongs between x and y: the pipeline's rule first, then ASCII
 * punctuation before an ASCII letter, as in ".A".
 */
#include "display/chunk_join.hpp"

#include "pipeline/stream_accumulator.hpp"

namespace orvanta::display {

bool joinNeedsSpace(char32_t x, char32_t y) {
    if (pipeline::needsRecognizedChunkSpace(x, y)) return true;
    bool mark = x == U'.' || x == U',' || x == U';' || x == U':' || x == U'!' || x == U'?';
    bool asciiLetter = (y >= U'a' && y <= U'z') || (y >= U'A' && y <= U'Z');
    return mark && asciiLetter;
}

}  // namespace orvanta::display
