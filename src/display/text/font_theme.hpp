#pragma once
// The font side of the application theme: which font answers a text style (per-language slots,
// then the script fonts, the chosen display font and the regular CJK font). The toolkit's theme
// asks it; the text engine falls back to it when a style names no usable font file.
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/color.hpp"
#include "display/text/font_files.hpp"
#include "display/text/text_types.hpp"

namespace orvanta::display::text {

// The font files found for each script at start-up (empty when none was found).
struct ScriptFontPaths {
    std::string chinese;
    std::string latin;
    std::string arabic;
    std::string korean;
    std::string thai;
};

// Searches the folders for the first usable file of each script list.
ScriptFontPaths findScriptFonts(const std::vector<FontFolderGroup>& groups);

class FontTheme {
public:
    // Loads the found files and the display font (blank: none). The CJK collection's
    // simplified-Chinese face is the regular font and its Korean face the Korean font.
    FontTheme(const ScriptFontPaths& paths, std::string_view displayFontPath);

    // The font of a text style, first match wins; none means the toolkit's default answers.
    FontResourcePtr font(const TextStyle& style) const;

    void setDisplayFont(std::string_view path);
    // Registers (slot > 0, non-blank path) or removes the font of a slot.
    void setDisplayFontForTabWidth(int slot, std::string_view path);

    const ScriptFontPaths& paths() const { return m_paths; }

private:
    ScriptFontPaths m_paths;
    FontResourcePtr m_regular, m_latin, m_arabic, m_korean, m_thai;
    mutable std::shared_mutex m_mu;  // guards m_display and m_slots against concurrent lookups
    FontResourcePtr m_display;
    std::map<int, FontResourcePtr> m_slots;
};

// The theme's colours that override the toolkit's defaults in every variant; others are asked of
// the default theme's dark variant.
std::optional<core::Rgba> fontThemeColorOverride(std::string_view name);

}  // namespace orvanta::display::text
