/*
 * Turns a language into a font in steps: the configuration gives a file name, the font options
 * give its path, and the theme gets that path under a number kept for the language. startUp has to
 * load the options before it registers languages, because the paths are looked up in them. Later
 * choices go through setLanguageFont, which changes the configuration in memory, saves it where
 * allowed and registers the font again. The stored load error links the two: while it is set, a
 * changed choice is not written to disk.
 */
#include "console/controls/display_fonts.hpp"

#include <filesystem>

#include "console/controls/language_policy.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "kit/widgets.hpp"

namespace orvanta::console {

namespace {
// The configuration keeps bare file names, so "fonts/a.ttf" is stored as "a.ttf" and is found
// again through the font options.
std::string baseName(std::string_view path) {
    return std::filesystem::path(std::string(path)).filename().string();
}
}  // namespace

DisplayFonts::DisplayFonts(Deps deps) : m_deps(std::move(deps)) {
    // The default entry exists from construction on, so optionByName finds it even before startUp.
    m_names = {std::string(kDefaultFontName)};
    m_byName.emplace(std::string(kDefaultFontName), display::text::DisplayFontOption{});
}

std::string DisplayFonts::configPath() const {
    return display::resolveLanguageFontConfigPath(
        m_deps.configPath.empty() ? display::kDefaultLanguageFontConfigPath : std::string_view(m_deps.configPath));
}

void DisplayFonts::startUp(const std::vector<std::string>& supportedTargets) {
    loadDisplayFontOptions();
    auto loaded = display::loadLanguageFontConfig(configPath());
    if (!loaded) {
        core::logf("[lang-font-config] load failed: {}", loaded.error().text());
        // With an empty configuration the languages fall back to the default font, and the error
        // kept below stops setLanguageFont from replacing the unreadable file.
        m_config = display::LanguageFontConfig{};
        m_loadError = loaded.error();
    } else {
        m_config = *loaded;
    }
    std::error_code ec;
    const std::string path = configPath();
    if (!std::filesystem::exists(path, ec)) {
        // The program's folder is its installation, which ships the file: one missing there is
        // told, not made, since an installed program's folder is not the operator's to write in
        // (and an empty file would change nothing: every language draws in the default font).
        if (display::inProgramFolder(path))
            core::logf("[lang-font-config] init failed: {} is missing from the program's folder, which is not "
                       "written into: every language draws in the default font",
                       path);
        else if (auto st = display::saveLanguageFontConfig(path, m_config); !st)
            core::logf("[lang-font-config] init failed: {}", st.error().text());
    }
    if (m_deps.registerThemeFont) {
        for (const auto& label : supportedTargets) applyLanguageFont(label);
    }
}

void DisplayFonts::loadDisplayFontOptions() {
    m_options = m_deps.listFonts ? m_deps.listFonts() : display::text::listDisplayFonts();
    // The names are rebuilt from nothing with the default first. emplace keeps the entry already
    // present, so a font that is itself called "默认" cannot displace the default option.
    m_names = {std::string(kDefaultFontName)};
    m_byName.clear();
    m_byName.emplace(std::string(kDefaultFontName), display::text::DisplayFontOption{});
    for (const auto& o : m_options) {
        m_names.push_back(o.Name);
        m_byName.emplace(o.Name, o);
    }
    // The select is not owned here, so it must outlive this object or be detached with
    // attachSelect(nullptr).
    if (m_select) {
        m_select->SetOptions(m_names);
        m_select->Refresh();
    }
}

void DisplayFonts::reloadLanguageFontConfig() {
    auto loaded = display::loadLanguageFontConfig(configPath());
    // Unlike startUp, a failed reload keeps the configuration that was in use. The error is still
    // recorded, which blocks saving until a later reload succeeds.
    if (!loaded) {
        core::logf("[lang-font-config] reload failed: {}", loaded.error().text());
        m_loadError = loaded.error();
        return;
    }
    m_config = *loaded;
    m_loadError.reset();
}

// The pointer leads into m_byName and is dangling after the next loadDisplayFontOptions, which
// clears that map.
const display::text::DisplayFontOption* DisplayFonts::optionByName(std::string_view name) const {
    auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : &it->second;
}

// Numbers are handed out on first use and last for this run: the first language gets 1000, the
// next 1001, and another spelling with the same normalized key gets the same number again. An
// empty key gives 0, which applyLanguageFont takes as nothing to register.
int DisplayFonts::languageFontId(std::string_view language) {
    std::string key = normalizedLangKey(language);
    if (key.empty()) return 0;
    if (auto it = m_ids.find(key); it != m_ids.end()) return it->second;
    int id = m_nextId++;
    m_ids.emplace(key, id);
    return id;
}

void DisplayFonts::applyLanguageFont(std::string_view language) {
    if (!m_deps.registerThemeFont) return;
    int id = languageFontId(language);
    if (id <= 0) return;
    // An empty path is passed on as well, so a return to the default font also reaches the theme
    // under the language's number.
    m_deps.registerThemeFont(id, resolveLanguageFont(language));
}

std::string DisplayFonts::resolveLanguageFont(std::string_view language) const {
    std::string file = m_config.get(language);
    if (core::trim(file).empty()) return {};
    auto opt = display::text::resolveDisplayFont(m_options, file);
    return opt ? opt->Path : std::string{};
}

std::string DisplayFonts::languageFontLabel(std::string_view language) const {
    std::string file = m_config.get(language);
    if (!core::trim(file).empty()) {
        if (auto opt = display::text::resolveDisplayFont(m_options, file)) return opt->Name;
        // The configured name stays visible when its font is not found, as in "a.ttf (未找到)".
        // setLanguageFont takes the same suffix off again.
        return file + std::string(kMissingFontSuffix);
    }
    return std::string(kDefaultFontName);
}

core::Status DisplayFonts::setLanguageFont(std::string_view language, std::string_view fontLabel) {
    std::string_view rest = fontLabel;
    if (rest.ends_with(kMissingFontSuffix)) rest.remove_suffix(kMissingFontSuffix.size());
    const auto* opt = optionByName(core::trim(rest));
    // An unknown label changes nothing and still counts as success. This covers "a.ttf (未找到)"
    // chosen again, unless an option is named "a.ttf".
    if (!opt) return {};
    std::string file = opt->Path.empty() ? std::string{} : baseName(opt->Path);
    // Must be compared before the set below, or the old and new file would always be equal. An
    // unchanged choice is not saved and reports no error, but is still applied.
    const bool changed = core::trim(m_config.get(language)) != file;
    m_config.set(language, file);
    core::Status saved;
    if (changed && m_loadError) {
        saved = core::fail(core::Error::wrapText(
            "language_fonts.json 未能读取，字体选择只在本次运行有效，文件未改动: " + m_loadError->text(), *m_loadError));
    } else if (changed && display::inProgramFolder(configPath())) {
        // The installed program's own file (see startUp): the choice holds for this run.
        saved = core::fail("language_fonts.json 在程序目录中，不写入，字体选择只在本次运行有效（ORVANTA_CONFIG_DIR "
                           "可指定自己的目录）: " + configPath(),
                           core::errc::io);
    } else if (changed) {
        if (auto st = display::saveLanguageFontConfig(configPath(), m_config); !st) {
            core::logf("[lang-font-config] save failed: {}", st.error().text());
            saved = st;
        }
    }
    applyLanguageFont(language);
    // Runs after the font is registered, so that the subtitle styles are applied with the new font
    // in place. A failed save does not prevent this.
    if (m_deps.applySubtitleStyles && !m_deps.applySubtitleStyles->empty()) (*m_deps.applySubtitleStyles)();
    return saved;
}

}  // namespace orvanta::console
