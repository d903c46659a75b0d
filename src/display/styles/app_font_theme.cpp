/*
 * Answers the toolkit's theme queries by trying the font engine's choices first and falling back
 * to a wrapped base theme. A font request is converted to the engine's style, resolved to a file
 * path, and loaded through a mutex-guarded cache shared by all styles and slots. Setup builds one
 * font theme and shares it between the installed theme and the engine's lookup hook, so later
 * display font changes reach both.
 */
#include "display/styles/app_font_theme.hpp"

#include "core/strings.hpp"
#include "display/text/overlay_text.hpp"
#include "kit/app.hpp"

namespace orvanta::display {

text::TextStyle toEngineTextStyle(const kit::TextStyle& s) {
    return {s.bold, s.italic, s.monospace, s.symbol, s.tabWidth};
}

AppFontTheme::AppFontTheme(std::shared_ptr<kit::Theme> base, std::shared_ptr<text::FontTheme> fonts)
    : m_base(std::move(base)), m_fonts(std::move(fonts)) {}

// The requested variant is ignored: a name without an override is looked up in the base as Dark.
core::Rgba AppFontTheme::Color(std::string_view name, kit::ThemeVariant) const {
    if (auto c = text::fontThemeColorOverride(name)) return *c;
    return m_base ? m_base->Color(name, kit::ThemeVariant::Dark) : core::Rgba{};
}

// Dereferences font unchecked, so callers must pass a non-null one, as Font does.
kit::ResourcePtr AppFontTheme::kitResource(const text::FontResourcePtr& font) const {
    return loadedResource(font->path);
}

kit::ResourcePtr AppFontTheme::loadedResource(const std::string& pathIn) const {
    // One copy of each file, however many styles, slots and languages name it.
    std::string path = text::cleanPath(pathIn);
    if (path.empty()) return nullptr;
    {
        std::lock_guard lock(m_mu);
        if (auto it = m_loaded.find(path); it != m_loaded.end()) return it->second;
    }
    // The file is read with the lock released, so a slow load does not block other lookups. Two
    // threads may therefore both read the same path.
    auto res = kit::LoadResourceFromPath(path);
    if (!res) return nullptr;  // tried again next time: the file may yet appear
    std::lock_guard lock(m_mu);
    // If another thread stored this path first, emplace keeps that entry; this copy is dropped,
    // not counted, and both callers get the same resource.
    auto [it, inserted] = m_loaded.emplace(path, *res);
    if (inserted) ++m_fileLoads;
    return it->second;
}

kit::ResourcePtr AppFontTheme::Font(kit::TextStyle style) const {
    if (auto f = m_fonts->font(toEngineTextStyle(style))) {
        if (auto r = kitResource(f)) return r;
    }
    return m_base ? m_base->Font(style) : nullptr;
}

kit::ResourcePtr AppFontTheme::Icon(std::string_view name) const { return m_base ? m_base->Icon(name) : nullptr; }

float AppFontTheme::Size(std::string_view name) const { return m_base ? m_base->Size(name) : 0; }

void AppFontTheme::SetDisplayFont(std::string_view path) { m_fonts->setDisplayFont(path); }

void AppFontTheme::SetDisplayFontForTabWidth(int slot, std::string_view path) {
    m_fonts->setDisplayFontForTabWidth(slot, path);
    auto* base = dynamic_cast<kit::DefaultTheme*>(m_base.get());
    if (!base) return;
    // Slot 2 with a path of only spaces goes to the else branch and is removed. A file that fails
    // to load also clears the slot, so no earlier font lingers there.
    if (slot > 0 && !core::trim(path).empty()) {
        if (auto res = loadedResource(std::string(core::trim(path)))) base->RegisterFontSlot(slot, res);
        else base->RemoveFontSlot(slot);
    } else {
        base->RemoveFontSlot(slot);
    }
}

std::shared_ptr<AppFontTheme> setCJKFontIfNeeded(kit::App* app, std::string_view displayFontPath) {
    if (!app) return nullptr;
    text::ScriptFontPaths found = text::findScriptFonts(text::candidateDirs());
    std::shared_ptr<kit::Theme> base = app->GetTheme();
    if (!base) base = std::make_shared<kit::DefaultTheme>();
    if (auto* def = dynamic_cast<kit::DefaultTheme*>(base.get())) {
        if (!found.chinese.empty()) def->SetRegularFont(found.chinese);
        if (!found.latin.empty()) def->SetMonospaceFont(found.latin);
        if (!found.arabic.empty()) def->SetSymbolFont(found.arabic);
    }
    auto fonts = std::make_shared<text::FontTheme>(found, displayFontPath);
    auto theme = std::make_shared<AppFontTheme>(base, fonts);
    // Capturing the shared pointer by value keeps the font theme alive as long as the hook holds
    // it.
    text::setThemeFontLookup([fonts](const text::TextStyle& s) { return fonts->font(s); });
    text::setToolkitMeasure([](std::string_view t, float size, const text::TextStyle& s) {
        kit::SizeF m = kit::MeasureText(t, size, kit::TextStyle{s.bold, s.italic, s.monospace, s.symbol, s.tabWidth});
        return text::SizeF{m.width, m.height};
    });
    app->SetTheme(theme);
    return theme;
}

}  // namespace orvanta::display
