// Start-up steps that build the audience display: the display fonts, the style values and the one
// audience-display object that owns every subtitle window and the objects that shape them; plus
// the parts of the close path and of the login that act on those windows.
#include "console/controls/language_policy.hpp"
#include "console/preference_keys.hpp"
#include "console/startup/startup.hpp"
#include "console/startup/startup_wiring.hpp"
#include "core/strings.hpp"
#include "display/app_font_theme.hpp"
#include "display/audience_display.hpp"
#include "display/drag_layer.hpp"
#include "display/source_stream_model.hpp"
#include "display/window_diag_labels.hpp"
#include "kit/app.hpp"
#include "platform/window_control.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::console {

void Startup::connectDisplayPlatform() {
    // The widgets' redraws and the drag layers' hover reports go to the UI thread as "generic".
    auto runOnUI = [this](std::function<void()> fn) {
        pump.postUI("generic", std::move(fn), core::TaskKind::Essential);
    };
    platform::ConfigureWindowControl({
        .postToUi = runOnUI,
        .colorKeyRenderer = platform::KitColorKeyRenderer(),
    });
    display::setDefaultDragLayerServices({.runOnUI = runOnUI});
}

void Startup::step12DisplayFonts() {
    DisplayFonts::Deps deps;
    deps.registerThemeFont = [this](int id, const std::string& path) {
        if (shell.fontTheme) shell.fontTheme->SetDisplayFontForTabWidth(id, path);
    };
    deps.applySubtitleStyles = &slots.applySubtitleStyles;
    wiring.callbacks(deps);
    subtitles.fonts = std::make_unique<DisplayFonts>(std::move(deps));
    subtitles.fonts->startUp(supportedTargetLanguages());
    language.languages->syncSourceIntoTargets();
}

void Startup::step18DisplayState() {
    subtitles.styleValues = std::make_shared<StyleValues>(readStyleValues(*shell.prefs, [this] {
        subtitles.languageStyles = std::make_unique<display::LangStyleOverrides>(
            core::prefkeys::uiKey, shell.prefs);
    }));
    subtitles.windowState.topMostEnabled = shell.prefs->getBool(core::prefkeys::kOverlayTopMost, false);
    subtitles.windowState.windowOpacity = shell.prefs->getDouble(core::prefkeys::kOverlayOpacity, 1.0);
}

void Startup::step19SubtitleDisplay() {
    core::TaskSink& sink = pump.queues();
    display::AudienceDisplayDeps deps{
        .app = *shell.app,
        .prefs = *shell.prefs,
        .ui = sink,
        .safeGo = shell.safeGo,
        .clock = core::systemClock(),
        .mainWindow = shell.mainWindow,
        .sources =
            {
                .currentSourceLang = [this] { return language.languages->currentSourceLang(); },
                .targetsExceptSource =
                    [this](std::string_view speaker) { return language.languages->targetsExceptSource(speaker); },
                .styleSettings =
                    [this] {
                        const StyleValues& v = *subtitles.styleValues;
                        display::SubtitleStyleSettings s;
                        s.committedColor = v.textColor;
                        s.liveColor = v.liveColor;
                        s.backgroundColor = v.backgroundColor;
                        s.textSize = v.textSize;
                        s.visibleLines = v.visibleLines;
                        s.shadowEnabled = v.shadowEnabled;
                        s.shadowColor = v.shadowColor;
                        s.opacity = subtitles.windowState.windowOpacity.load();
                        return s;
                    },
                .opacity = [this] { return subtitles.windowState.windowOpacity.load(); },
                .topMost = [this] { return subtitles.windowState.topMostEnabled.load(); },
                .languageFont = [this](std::string_view lang) { return subtitles.fonts->resolveLanguageFont(lang); },
                .overrides = subtitles.languageStyles->lookup(),
            },
    };
    wiring.callbacks(deps);
    subtitles.audience = std::make_unique<display::AudienceDisplay>(std::move(deps));
    // The stream widgets' styles and layout belong to the UI thread; the display posts the
    // restyle there when another thread asks for it.
    display::AudienceDisplay* audience = subtitles.audience.get();
    slots.applySubtitleStyles.set([audience] { audience->applySubtitleStyles(); });
}

void Startup::restoreWindowsAfterLogin() {
    display::AudienceDisplay& audience = *subtitles.audience;
    if (audience.projectionVisible() && audience.windows().speakerWindow()) {
        audience.queue().Do("show_projection_windows:after_login",
                            [&audience] { audience.repair().showProjectionWindows("after_login"); });
    } else {
        // In memory only: the stored flag stays as it is.
        audience.setProjectionVisible(false);
    }
    display::SubtitleWindows& windows = audience.windows();
    if (windows.backgroundVisible() && !core::trim(windows.backgroundPath()).empty() && windows.backgroundWindow()) {
        (void)audience.showBackgroundWindow();
        audience.applyBackgroundWindowOptionsLater();
    } else {
        windows.setBackgroundVisible(false);
        slots.refreshBackgroundWindowButton();
    }
    if (core::Status st = audience.options().applyWindowOptionsToAll(); !st) {
        setStatus(*layout.statusLabel, "状态：翻译框窗口选项应用失败 - " + st.error().text());
    }
}

}  // namespace orvanta::console
