/*
 * Turns the global settings into widget styles in two steps: a base style, then a copy of it per
 * language with its own size, lines and font. A full update gives the base style with the
 * speaker's font to the speaker window, derives each registered language window's style from that,
 * and refreshes the single window last. Sources that are not set fall back to defaults or are
 * skipped, so the parts work before every window exists.
 */
#include "display/styles/subtitle_styles.hpp"

#include <algorithm>

#include "core/strings.hpp"
#include "kit/app.hpp"
#include "textfix/language.hpp"

namespace orvanta::display {

bool isTransparentOpacity(double opacity) { return opacity < 0.999; }

namespace {

// The language code a window's text is drawn for ("日语" gives "ja").
std::string textLanguageCode(std::string_view language) {
    return core::toLower(core::trim(textfix::NormalizeLanguage(core::trim(language))));
}

}  // namespace

// Leaves the font path empty and takes the background colour as set; applySubtitleStyles puts in
// the speaker's font and the transparent fill afterwards.
SourceStreamStyle baseSubtitleStyle(const SubtitleStyleSettings& s) {
    SourceStreamStyle style;
    style.backgroundColor = s.backgroundColor;
    style.borderColor = {0, 0, 0, 0};
    style.committedColor = s.committedColor;
    style.liveColor = s.liveColor;
    style.textSize = s.textSize;
    style.padding = 12;
    style.visibleLines = std::max(1, s.visibleLines);
    style.textStyle = {};
    style.fontPath.clear();
    style.shadowEnabled = s.shadowEnabled;
    style.shadowColor = s.shadowColor;
    style.shadowOffset = {2, 2};
    return style;
}

SourceStreamStyle languageSubtitleStyle(const SourceStreamStyle& base, const SubtitleStyleSettings& s,
                                        const LanguageStyleOverride& override, std::string fontPath) {
    SourceStreamStyle style = base;
    style.committedColor = s.committedColor;
    style.liveColor = s.liveColor;
    style.textSize = override.textSize > 0 ? override.textSize : s.textSize;
    style.visibleLines = override.visibleLines >= 1 ? override.visibleLines : std::max(1, s.visibleLines);
    style.fontPath = std::move(fontPath);
    return style;
}

SubtitleStyles::SubtitleStyles(SubtitleStyleSources sources) : m_sources(std::move(sources)) {}

SubtitleStyleSettings SubtitleStyles::settings() const {
    return m_sources.settings ? m_sources.settings() : SubtitleStyleSettings{};
}

// The display:: prefix is needed: inside the class the plain name finds this method, not the free
// function.
SourceStreamStyle SubtitleStyles::baseSubtitleStyle() const { return display::baseSubtitleStyle(settings()); }

SourceStreamStyle SubtitleStyles::languageSubtitleStyle(std::string_view language,
                                                        const SourceStreamStyle& style) const {
    LanguageStyleOverride override = m_sources.overrides ? m_sources.overrides(language) : LanguageStyleOverride{};
    std::string font = m_sources.languageFont ? m_sources.languageFont(language) : std::string();
    SourceStreamStyle out = display::languageSubtitleStyle(style, settings(), override, std::move(font));
    out.language = textLanguageCode(language);
    return out;
}

// Makes the same choice as applySubtitleStyles does for its fill; change both together, or windows
// filled through this method will differ from the updated ones.
core::Rgba SubtitleStyles::backgroundFill() const {
    auto s = settings();
    return isTransparentOpacity(s.opacity) ? transparentColorKey : s.backgroundColor;
}

// A window not made yet is null and is skipped.
void SubtitleStyles::refresh(const kit::WindowPtr& window) const {
    if (!window) return;
    if (m_sources.refreshWindow)
        m_sources.refreshWindow(window);
    else
        window->Refresh();
}

void SubtitleStyles::applySubtitleStyles() const {
    kit::ExpectUIThread("SubtitleStyles::applySubtitleStyles");
    const SubtitleStyleSettings s = settings();
    SourceStreamStyle style = display::baseSubtitleStyle(s);
    std::string speakerLanguage = m_sources.speakerLanguage ? m_sources.speakerLanguage() : std::string();
    // Without a font source the path stays empty, which means the default font.
    if (m_sources.languageFont) style.fontPath = m_sources.languageFont(speakerLanguage);
    style.language = textLanguageCode(speakerLanguage);
    const core::Rgba fill = isTransparentOpacity(s.opacity) ? transparentColorKey : s.backgroundColor;
    // Set before the loop below, as the language styles copy their background from this one.
    style.backgroundColor = fill;

    SpeakerSubtitleParts speaker = m_sources.speaker ? m_sources.speaker() : SpeakerSubtitleParts{};
    if (speaker.display) speaker.display->SetStyle(style);
    if (speaker.background) {
        speaker.background->SetFillColor(fill);
        speaker.background->Refresh();
    }
    refresh(speaker.window);

    if (m_sources.registry) {
        // A copy: no registry lock is held while widgets and windows are touched.
        for (const auto& entry : m_sources.registry->entries()) {
            // The style passed in carries the speaker's font and language; both are replaced for
            // the entry, so neither leaks into another language's window.
            if (entry.display) entry.display->SetStyle(languageSubtitleStyle(entry.language, style));
            if (entry.background) {
                entry.background->SetFillColor(fill);
                entry.background->Refresh();
            }
            refresh(entry.window);
        }
    }
    if (m_sources.refreshSingleWindow) m_sources.refreshSingleWindow();
}

}  // namespace orvanta::display
