#pragma once
// The theme: named colours, text styles mapped to fonts, named icons and sizes. Replacing the
// theme lays out and redraws every window.
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/color.hpp"
#include "kit/geometry.hpp"
#include "kit/resource.hpp"

namespace orvanta::kit {

enum class ThemeVariant { Light, Dark };

struct TextStyle {
    bool bold = false, italic = false, monospace = false, symbol = false;
    // 1000 or more selects a registered font slot (the per-language display fonts).
    int tabWidth = 4;
};

inline constexpr int kFontSlotBase = 1000;

class Theme {
public:
    virtual ~Theme() = default;
    // "foreground", "background", "primary", "inputBorder", "inputBackground", "button",
    // "disabled", "hover", "pressed", "placeholder", "separator", "shadow", "overlayBackground",
    // "menuBackground", "error", "success", "warning", "selection", "focus", "headerBackground".
    virtual core::Rgba Color(std::string_view name, ThemeVariant variant) const;
    // The font file for a style; for tabWidth >= 1000 the registered slot, else the regular font.
    virtual ResourcePtr Font(TextStyle style) const;
    // Icons by name (account, content-add, ... arrowDropUp); unknown names give null.
    virtual ResourcePtr Icon(std::string_view name) const;
    // "text" 14, "subHeadingText" 18, "headingText" 24, "captionText" 11, "padding" 4,
    // "innerPadding" 8, "inputBorder" 1, "iconInline" 20, "separatorThickness" 1, "scrollBar" 12,
    // "lineSpacing" 4, "inputRadius" 5.
    virtual float Size(std::string_view name) const;
};

// The default theme with font settings. Empty font settings make kit find a CJK font in the
// font folder (when set) or through fontconfig.
class DefaultTheme : public Theme {
public:
    ResourcePtr Font(TextStyle style) const override;

    void SetRegularFont(std::string path);
    void SetMonospaceFont(std::string path);
    void SetSymbolFont(std::string path);
    void SetFontFolder(std::string path);
    void RegisterFontSlot(int id, ResourcePtr font);
    void RemoveFontSlot(int id);
    // The files the console's atlas is built from (regular, bold, monospace).
    std::string RegularFontPath() const;
    std::string BoldFontPath() const;
    std::string MonospaceFontPath() const;

private:
    mutable std::mutex m_mu;
    std::string m_regular, m_mono, m_symbol, m_folder;
    std::map<int, ResourcePtr> m_slots;
    mutable std::map<std::string, ResourcePtr> m_loaded;
};

// Measures one line of text with the console font (any thread).
SizeF MeasureText(std::string_view text, float size, TextStyle style = {});

// A font file found through fontconfig for a family pattern, with its face index.
struct FontFile {
    std::string path;
    int index = 0;
};
FontFile findFont(const std::string& pattern);

}  // namespace orvanta::kit
