#pragma once
// Straight-alpha (not premultiplied) 8-bit colours and their "#RRGGBB" text form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::core {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

// One leading "#" removed, then surrounding blanks; then exactly 6 or 8 hexadecimal digits.
std::optional<Rgba> parseHexColor(std::string_view text);
// Always "#RRGGBB", 7 characters: alpha is never stored, since other readers of the preferences
// take only that form. A colour read back from it is opaque.
std::string formatHexColor(Rgba c);

}  // namespace orvanta::core
