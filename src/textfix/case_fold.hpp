#pragma once
// Unicode case folding for searches that ignore letter case in every script.
#include <string>
#include <string_view>

namespace orvanta::textfix {

// The full Unicode case fold of a UTF-8 text ("École" -> "école", "Straße" -> "strasse",
// "ΟΔΟΣ" and "οδός" both end in "σ"); invalid bytes become U+FFFD.
std::string caseFold(std::string_view text);
// Whether text contains needle when both are case-folded; an empty needle is in every text.
bool containsCaseFolded(std::string_view text, std::string_view needle);

}  // namespace orvanta::textfix
