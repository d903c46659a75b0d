#pragma once
// Where the words of a text end, by the Unicode word-break rules and the dictionaries of the
// scripts that put no spaces between their words (Chinese, Japanese, Thai and others).
#include <cstddef>
#include <string_view>
#include <vector>

namespace orvanta::textfix {

// The byte offsets strictly inside text where one word (or a run of spaces or punctuation)
// ends and the next begins, ascending; none for an empty text or one that is not UTF-8.
std::vector<std::size_t> wordBoundaries(std::string_view text);

}  // namespace orvanta::textfix
