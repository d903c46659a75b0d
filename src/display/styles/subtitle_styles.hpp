#pragma once
// Subtitle styles: the console's global style values turned into the style records of the
// subtitle stream widgets and pushed into the speaker window, every language window and the
// single window. The language windows differ from the speaker window only in text size, visible
// lines and font.
#include <functional>
#include <string>
#include <string_view>

#include "core/color.hpp"
#include "display/stream/source_stream_display.hpp"
#include "display/stream/source_stream_layout.hpp"
#include "display/windows/window_registry.hpp"
#include "kit/window.hpp"

namespace orvanta::display {

// The console's style values, read at every call.
struct SubtitleStyleSettings {
    core::Rgba committedColor{255, 255, 255, 255};
    core::Rgba liveColor{255, 230, 140, 255};
    core::Rgba backgroundColor{12, 12, 12, 255};
    float textSize = 36;
    int visibleLines = 3;  // never below 1
    bool shadowEnabled = true;
    core::Rgba shadowColor{0, 0, 0, 180};
    double opacity = 1;
};

// The subtitle windows count as transparent while the opacity is below 0.999.
bool isTransparentOpacity(double opacity);

// A language's overrides of the global size and lines; 0 keeps the global value.
struct LanguageStyleOverride {
    float textSize = 0;
    int visibleLines = 0;
};

SourceStreamStyle baseSubtitleStyle(const SubtitleStyleSettings& settings);
// The style with the current colours, the language's size and lines and its display font.
SourceStreamStyle languageSubtitleStyle(const SourceStreamStyle& style, const SubtitleStyleSettings& settings,
                                        const LanguageStyleOverride& override, std::string fontPath);

// The speaker window's parts as far as they exist.
struct SpeakerSubtitleParts {
    SourceStreamDisplayPtr display;
    BackgroundRectPtr background;
    kit::WindowPtr window;
};

struct SubtitleStyleSources {
    std::function<SubtitleStyleSettings()> settings;
    std::function<std::string()> speakerLanguage;
    // The display font file of a language (resolveLanguageFont); empty for the default font.
    std::function<std::string(std::string_view language)> languageFont;
    std::function<LanguageStyleOverride(std::string_view language)> overrides;
    std::function<SpeakerSubtitleParts()> speaker;
    WindowRegistry* registry = nullptr;
    // RefreshStyles of the single-window manager.
    std::function<void()> refreshSingleWindow;
    // Repaints a window's content; null: kit's Refresh.
    std::function<void(const kit::WindowPtr&)> refreshWindow;
};

class SubtitleStyles {
public:
    explicit SubtitleStyles(SubtitleStyleSources sources);

    SubtitleStyleSettings settings() const;
    SourceStreamStyle baseSubtitleStyle() const;
    SourceStreamStyle languageSubtitleStyle(std::string_view language, const SourceStreamStyle& style) const;
    // The background fill of this moment: the colour key in transparent mode, else the colour.
    core::Rgba backgroundFill() const;

    // Pushes the styles into every window; runs on the UI side.
    void applySubtitleStyles() const;

private:
    void refresh(const kit::WindowPtr& window) const;

    SubtitleStyleSources m_sources;
};

}  // namespace orvanta::display
