/*
 * Turns a nanosecond count into short text: below one second it picks a single unit, and from
 * there on it splits off hours and minutes and leaves the rest to withFraction as seconds.
 */
#include "core/duration_text.hpp"

#include <cstdint>
#include <string_view>

namespace orvanta::core {
namespace {

// v / unit with the digits of the fraction, trailing zeros dropped, then the suffix.
std::string withFraction(std::int64_t v, std::int64_t unit, std::string_view suffix) {
    std::string out = std::to_string(v / unit);
    std::int64_t frac = v % unit;
    if (frac != 0) {
        std::string digits;
        // Takes one digit per decimal place from the left, which keeps leading zeros: 1'050'000 ns
        // in ms leaves frac 50'000, digits 050000, and so 1.05ms.
        for (std::int64_t u = unit / 10; u > 0; u /= 10) {
            digits.push_back(static_cast<char>('0' + (frac / u) % 10));
        }
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        out += "." + digits;
    }
    out += suffix;
    return out;
}

}  // namespace

std::string durationText(std::chrono::nanoseconds d) {
    std::int64_t ns = d.count();
    if (ns == 0) return "0s";
    std::string sign;
    if (ns < 0) {
        sign = "-";
        ns = -ns;
    }
    if (ns < 1'000) return sign + std::to_string(ns) + "ns";
    if (ns < 1'000'000) return sign + withFraction(ns, 1'000, "µs");
    if (ns < 1'000'000'000) return sign + withFraction(ns, 1'000'000, "ms");
    const std::int64_t hours = ns / 3'600'000'000'000;
    ns %= 3'600'000'000'000;
    const std::int64_t minutes = ns / 60'000'000'000;
    ns %= 60'000'000'000;
    std::string out = sign;
    if (hours > 0) out += std::to_string(hours) + "h";
    // Minutes are written even at 0 once there are hours: 3605 s gives 1h0m5s.
    if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
    out += withFraction(ns, 1'000'000'000, "s");
    return out;
}

}  // namespace orvanta::core
