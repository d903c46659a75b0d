/*
 * Converts colours between hexadecimal text and 8-bit channels; bad length or digits give no
 * colour, and formatting drops alpha.
 */
#include "core/color.hpp"

#include <fmt/format.h>

#include "core/strings.hpp"

namespace orvanta::core {
namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<Rgba> parseHexColor(std::string_view text) {
    // The "#" counts only at the very start: " #FF8000" is not a colour, "# FF8000 " is.
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    std::string_view s = trim(text);
    if (s.size() != 6 && s.size() != 8) return std::nullopt;
    // Alpha starts at 255, so six digits give an opaque colour.
    std::uint8_t ch[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Each pair fills one channel: "FF8000" gives 255, 128, 0, and a fourth pair "80" sets
        // alpha to 128.
        ch[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgba{ch[0], ch[1], ch[2], ch[3]};
}

std::string formatHexColor(Rgba c) { return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b); }

}  // namespace orvanta::core
