#include "display/stream/chunk_join.hpp"

#include "pipeline/stream_accumulator.hpp"

namespace orvanta::display {

bool joinNeedsSpace(char32_t x, char32_t y) {
    return pipeline::needsRuneJoinSpace(x, y);
}

}  // namespace orvanta::display
