/*
 * Orders dotted versions part by part as digit strings, so no part is converted to an integer and
 * none can overflow. Compare relies on versionParts having removed leading zeros, because it ranks
 * by length first: "1.10" is above "1.9".
 */
#include "billing/version_compare.hpp"

#include <algorithm>

#include "core/strings.hpp"

namespace orvanta::billing {

std::vector<std::string> versionParts(std::string_view v) {
    if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
    std::vector<std::string> out;
    for (const auto& piece : core::split(v, ".")) {
        std::size_t end = 0;
        while (end < piece.size() && piece[end] >= '0' && piece[end] <= '9') ++end;
        std::size_t begin = 0;
        while (begin < end && piece[begin] == '0') ++begin;
        // "v1.02-beta.x" gives "1", "2" and "0": a suffix is cut off, and a piece without leading
        // digits counts as zero.
        out.push_back(begin == end ? std::string("0") : piece.substr(begin, end - begin));
    }
    if (out.empty()) out.emplace_back("0");
    return out;
}

int Compare(std::string_view a, std::string_view b) {
    auto pa = versionParts(a);
    auto pb = versionParts(b);
    const std::string zero = "0";
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        // Missing parts count as zero, so "1.2" equals "1.2.0".
        const std::string& x = i < pa.size() ? pa[i] : zero;
        const std::string& y = i < pb.size() ? pb[i] : zero;
        // Digit strings without leading zeros: the longer is the larger, else compare as text.
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

}  // namespace orvanta::billing
