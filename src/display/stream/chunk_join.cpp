/*
 * Forwards the three boundary runes to the pipeline's rule, keeping one definition of it.
 */
#include "display/stream/chunk_join.hpp"

#include "pipeline/stream_accumulator.hpp"

namespace orvanta::display {

bool joinNeedsSpace(char32_t w, char32_t x, char32_t y) {
    return pipeline::needsRuneJoinSpace(w, x, y);
}

}  // namespace orvanta::display
