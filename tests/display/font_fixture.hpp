/*
 * Gives the display tests the paths of their fonts, a check that a font is there, and a ready text
 * style to draw with.
 */
#pragma once
// The Debian font files the display tests draw with; a test skips when its font is not installed.
#include <filesystem>
#include <string>

#include "display/text/overlay_text.hpp"

namespace orvanta::display::testfonts {

inline const std::string kCJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline const std::string kThai = "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf";
inline const std::string kArabic = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
inline const std::string kDevanagari = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
inline const std::string kLatin = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A missing path or a folder gives false, not an exception.
inline bool have(const std::string& path) { return std::filesystem::is_regular_file(path); }

// Fields not set here keep the defaults of OverlayTextStyle.
inline text::OverlayTextStyle styleWith(const std::string& font, float size = 30) {
    text::OverlayTextStyle s;
    s.fontPath = font;
    s.textSize = size;
    s.textColor = {255, 255, 255, 255};
    s.shadowColor = {0, 0, 0, 255};
    return s;
}

}  // namespace orvanta::display::testfonts

// GTEST_SKIP returns from the function it stands in, so use this directly in a test body, before
// the font is needed.
#define REQUIRE_FONT(path)                                          \
    do {                                                            \
        if (!::orvanta::display::testfonts::have(path)) GTEST_SKIP() << "font not installed: " << (path); \
    } while (0)
