#pragma once
// appFontTheme: the application theme over kit's default theme. Its fonts come from the
// toolkit-free FontTheme (script fonts, display font, per-language slots); the font files are
// handed to kit directly, never through environment variables.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "display/text/font_theme.hpp"
#include "kit/theme.hpp"

namespace orvanta::kit {
class App;
}

namespace orvanta::display {

class AppFontTheme final : public kit::Theme {
public:
    AppFontTheme(std::shared_ptr<kit::Theme> base, std::shared_ptr<text::FontTheme> fonts);

    core::Rgba Color(std::string_view name, kit::ThemeVariant variant) const override;
    kit::ResourcePtr Font(kit::TextStyle style) const override;
    kit::ResourcePtr Icon(std::string_view name) const override;
    float Size(std::string_view name) const override;

    // The caller installs the theme again afterwards so that the toolkit redraws.
    void SetDisplayFont(std::string_view path);
    void SetDisplayFontForTabWidth(int slot, std::string_view path);

    text::FontTheme& fonts() { return *m_fonts; }
    // Font files read for kit so far: each file once.
    std::size_t fontFileLoads() const {
        std::lock_guard lock(m_mu);
        return m_fileLoads;
    }

private:
    kit::ResourcePtr kitResource(const text::FontResourcePtr& font) const;
    kit::ResourcePtr loadedResource(const std::string& path) const;

    std::shared_ptr<kit::Theme> m_base;
    std::shared_ptr<text::FontTheme> m_fonts;
    mutable std::mutex m_mu;
    mutable std::map<std::string, kit::ResourcePtr> m_loaded;  // by cleaned path
    mutable std::size_t m_fileLoads = 0;
};

text::TextStyle toEngineTextStyle(const kit::TextStyle& style);

// Finds the script fonts, gives the Chinese, Latin and Arabic files to kit's default theme as its
// regular, monospace and symbol fonts, installs the theme and points the text engine at it.
// Without an application nothing happens and null is returned. Runs on the start-up path.
std::shared_ptr<AppFontTheme> setCJKFontIfNeeded(kit::App* app, std::string_view displayFontPath);

}  // namespace orvanta::display
