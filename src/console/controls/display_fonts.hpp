#pragma once
// Display-font options of the font folders and the per-language font choice kept in
// language_fonts.json, with the font ids registered in the application theme.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/slot.hpp"
#include "display/styles/language_font_config.hpp"
#include "display/text/font_files.hpp"

namespace orvanta::kit {
class Select;
}

namespace orvanta::console {

inline constexpr std::string_view kDefaultFontName = "默认";
inline constexpr std::string_view kMissingFontSuffix = " (未找到)";

// Built by the start-up routine right after the translator step (fonts step): construct, then
// startUp(); language state runs syncSourceIntoTargets afterwards.
class DisplayFonts {
public:
    struct Deps {
        std::function<std::vector<display::text::DisplayFontOption>()> listFonts;  // empty: listDisplayFonts
        std::string configPath;  // empty: the default path
        // Registers a font path under an id in the application theme; empty when there is no theme.
        std::function<void(int id, const std::string& path)> registerThemeFont;
        core::Slot<void()>* applySubtitleStyles = nullptr;
    };

    explicit DisplayFonts(Deps deps);

    // Loads options and configuration, writes a fresh file, registers the supported languages.
    void startUp(const std::vector<std::string>& supportedTargets);

    void loadDisplayFontOptions();
    void reloadLanguageFontConfig();
    int languageFontId(std::string_view language);
    void applyLanguageFont(std::string_view language);
    std::string resolveLanguageFont(std::string_view language) const;
    std::string languageFontLabel(std::string_view language) const;
    // Applies the choice and stores it in language_fonts.json. A file that exists but did not load
    // is never overwritten: the choice then holds for this run only and the error says so.
    core::Status setLanguageFont(std::string_view language, std::string_view fontLabel);
    // Why language_fonts.json did not load at start-up (or at the last reload), if it did not.
    const std::optional<core::Error>& loadError() const { return m_loadError; }

    // The display-font select whose options follow loadDisplayFontOptions.
    void attachSelect(kit::Select* select) { m_select = select; }

    const std::vector<display::text::DisplayFontOption>& options() const { return m_options; }
    const std::vector<std::string>& names() const { return m_names; }
    // "默认" maps to an option with no name and no path.
    const display::text::DisplayFontOption* optionByName(std::string_view name) const;
    const display::LanguageFontConfig& config() const { return m_config; }
    std::string configPath() const;

private:
    Deps m_deps;
    std::vector<display::text::DisplayFontOption> m_options;
    std::vector<std::string> m_names;
    std::map<std::string, display::text::DisplayFontOption, std::less<>> m_byName;
    display::LanguageFontConfig m_config;
    std::optional<core::Error> m_loadError;
    std::map<std::string, int, std::less<>> m_ids;
    int m_nextId = 1000;
    kit::Select* m_select = nullptr;
};

}  // namespace orvanta::console
