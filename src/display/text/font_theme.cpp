/*
 * Chooses the font for a text style and supplies a few fixed theme colours. findScriptFonts yields
 * one path per script, the FontTheme constructor loads them, and font() picks among them by the
 * style's flags. The display font and the tab-width slots can change later, so they are read and
 * written under m_mu; the script fonts are set in the constructor and read without it.
 */
#include "display/text/font_theme.hpp"

#include <mutex>

#include "core/strings.hpp"

namespace orvanta::display::text {
namespace {

// Only a .ttc is searched for the tagged face. Other files, and collections without such a face,
// keep -1.
FontResourcePtr loadWithFace(const std::string& path, std::string_view tag) {
    if (path.empty()) return nullptr;
    int face = -1;
    if (core::toLower(std::filesystem::path(path).extension().string()) == ".ttc") {
        face = collectionFaceWithTag(path, tag);
    }
    return loadFontResource(path, face);
}

}  // namespace

// A script without a file leaves its path empty, which the constructor turns into a null font.
ScriptFontPaths findScriptFonts(const std::vector<FontFolderGroup>& groups) {
    ScriptFontPaths p;
    p.chinese = firstExistingFont(groups, chineseFontNames());
    p.latin = firstExistingFont(groups, latinFontNames());
    p.arabic = firstExistingFont(groups, arabicFontNames());
    p.korean = firstExistingFont(groups, koreanFontNames());
    p.thai = firstExistingFont(groups, thaiFontNames());
    return p;
}

FontTheme::FontTheme(const ScriptFontPaths& paths, std::string_view displayFontPath) : m_paths(paths) {
    m_regular = loadWithFace(paths.chinese, " SC");
    m_latin = loadFontResource(paths.latin);
    m_arabic = loadFontResource(paths.arabic);
    m_korean = loadWithFace(paths.korean, " KR");
    m_thai = loadFontResource(paths.thai);
    m_display = loadFontResource(displayFontPath);
}

// The order of the tests is the rule. A filled slot wins, then symbol, then bold with italic,
// which must precede italic alone or it would not be reached while a Korean font is loaded. The
// display font outranks only monospace and the regular font. A null font falls through to the next
// test: bold italic without a Thai font gets the Korean one.
FontResourcePtr FontTheme::font(const TextStyle& style) const {
    {
        std::shared_lock lock(m_mu);
        if (auto it = m_slots.find(style.tabWidth); it != m_slots.end() && it->second) return it->second;
    }
    if (style.symbol && m_arabic) return m_arabic;
    if (style.bold && style.italic && m_thai) return m_thai;
    if (style.italic && m_korean) return m_korean;
    {
        std::shared_lock lock(m_mu);
        if (m_display) return m_display;
    }
    if (style.monospace && m_latin) return m_latin;
    if (m_regular) return m_regular;
    return nullptr;
}

// The file is read before locking, so drawing threads do not wait for the disk. A blank or
// unreadable path clears the display font.
void FontTheme::setDisplayFont(std::string_view path) {
    auto r = loadFontResource(path);
    std::unique_lock lock(m_mu);
    m_display = std::move(r);
}

// A blank path or a slot of zero or less removes the entry. An unreadable path stores null, which
// font() treats like no entry.
void FontTheme::setDisplayFontForTabWidth(int slot, std::string_view path) {
    if (slot > 0 && !core::trim(path).empty()) {
        auto r = loadFontResource(path);
        std::unique_lock lock(m_mu);
        m_slots[slot] = std::move(r);
        return;
    }
    std::unique_lock lock(m_mu);
    m_slots.erase(slot);
}

// Names match exactly, case included: "button" gives 12, 12, 12, but "Button" gives no override.
std::optional<core::Rgba> fontThemeColorOverride(std::string_view name) {
    static const char* const dark12[] = {"button", "scrollBar", "placeholder", "disabledButton",
                                         "menuBackground", "inputBackground", "overlayBackground"};
    static const char* const dark22[] = {"shadow", "separator", "background", "headerBackground"};
    for (const char* n : dark12)
        if (name == n) return core::Rgba{12, 12, 12, 255};
    for (const char* n : dark22)
        if (name == n) return core::Rgba{22, 22, 22, 255};
    if (name == "disabled") return core::Rgba{178, 178, 178, 255};
    return std::nullopt;
}

}  // namespace orvanta::display::text
