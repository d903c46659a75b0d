#pragma once
// Ordering of dotted version numbers ("1.1.3", "v1.2").
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::billing {

// -1 when a is older than b, 0 when equal, 1 when newer. Parts of any length compare exactly.
int Compare(std::string_view a, std::string_view b);

// The parts of a version: the leading decimal digits of each dot-separated piece, without
// leading zeros ("0" for none).
std::vector<std::string> versionParts(std::string_view v);

}  // namespace orvanta::billing
