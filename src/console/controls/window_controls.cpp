/*
 * Runs the window switches of the console: projection, single-window mode, top-most, transparency,
 * display font and display mode. Handlers change the shared state, call the window functions in
 * m_deps and bring button, status line and preference into line. Showing and hiding go through the
 * windowOps queue, after the needed windows were prepared on the calling side. buildWindowControls
 * makes the widgets without choosing a font or mode; selectInitialDisplayFont and
 * selectInitialDisplayMode do that afterwards and need its selects.
 */
#include "console/controls/window_controls.hpp"

#include <filesystem>

#include "console/controls/display_fonts.hpp"
#include "console/controls/language_state.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "display/windows/window_op_queue.hpp"
#include "kit/widgets.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::console {

namespace {
void setToggle(kit::Button& b, bool on, const char* onText, const char* offText) {
    b.SetText(on ? onText : offText);
    b.SetImportance(on ? kit::Importance::High : kit::Importance::Medium);
    b.Refresh();
}
}  // namespace

// The refresh methods skip a button that is not made yet, so they may be called before
// buildWindowControls has finished.
void WindowControls::refreshProjectionButton() {
    if (projectionButton)
        setToggle(*projectionButton, projectionVisible(), "投屏窗口：显示", "投屏窗口：隐藏");
}

void WindowControls::refreshSingleWindowButton() {
    if (singleWindowButton)
        setToggle(*singleWindowButton, m_deps.singleWindowEnabled && m_deps.singleWindowEnabled(), "单窗口模式：开启",
                  "单窗口模式：关闭");
}

void WindowControls::refreshTopMostButton() {
    if (topMostButton) setToggle(*topMostButton, m_deps.state.topMostEnabled.load(), "窗口置顶：开启", "窗口置顶：关闭");
}

void WindowControls::refreshTransparencyButton() {
    if (transparencyButton)
        setToggle(*transparencyButton, m_deps.state.windowOpacity.load() < kOpaqueThreshold, "窗口透明：开启",
                  "窗口透明：关闭");
}

void WindowControls::toggleProjectionWindows() {
    auto setVisible = [this](bool on) {
        if (m_deps.setProjectionVisible) m_deps.setProjectionVisible(on);
    };
    // Windows are prepared just when the toggle is about to show them, and outside the queued
    // operation, for the mode that is on at this moment.
    if (!projectionVisible() && m_deps.prepareProjectionWindows)
        m_deps.prepareProjectionWindows(m_deps.singleWindowEnabled && m_deps.singleWindowEnabled());
    m_deps.windowOps.Do("proj_window_toggle", [this, setVisible] {
        // Mode and visibility are read again inside the operation, so the choice of what to hide
        // or show fits the state at the time it runs.
        bool single = m_deps.singleWindowEnabled && m_deps.singleWindowEnabled();
        if (projectionVisible() && single) {
            core::logf("[projection_window] hide single window");
            if (m_deps.hideSingleWindow) m_deps.hideSingleWindow();
            setVisible(false);
        } else if (projectionVisible()) {
            core::logf("[projection_window] hide source and translation windows");
            if (m_deps.hideSpeakerAndLanguageWindows) m_deps.hideSpeakerAndLanguageWindows(true);
            setVisible(false);
        } else if (m_deps.showProjectionWindows) {
            m_deps.showProjectionWindows("toggle");
        }
        // Stores what projectionVisible reports after the operation, not the intended state, so a
        // show that took no effect is not recorded as visible.
        m_deps.prefs.setBool(core::prefkeys::kProjectionWindowVisible, projectionVisible());
        m_deps.refreshProjectionButton();
    });
}

// Visibility and mode are read once, so preparation and operation agree on the target. With
// separate windows visible, it prepares the single window, hides the separate ones, sets the flag
// and then shows. Hiding has to come before the flag changes, showing after it. With nothing
// visible, just the flag and its button change.
void WindowControls::toggleSingleWindowMode() {
    const bool visible = projectionVisible();
    const bool single = m_deps.singleWindowEnabled && m_deps.singleWindowEnabled();
    // The windows of the new mode, made on the UI side before the operation shows them.
    if (visible && m_deps.prepareProjectionWindows) m_deps.prepareProjectionWindows(!single);
    m_deps.windowOps.Do("single_window_mode_toggle", [this, visible, single] {
        if (visible) {
            if (single) {
                if (m_deps.hideSingleWindow) m_deps.hideSingleWindow();
            } else if (m_deps.hideSpeakerAndLanguageWindows) {
                m_deps.hideSpeakerAndLanguageWindows(false);
            }
            if (m_deps.setProjectionVisible) m_deps.setProjectionVisible(false);
        }
        if (m_deps.setSingleWindowEnabled) m_deps.setSingleWindowEnabled(!single);
        if (visible && m_deps.showProjectionWindows) m_deps.showProjectionWindows("single_window_mode_toggle");
        refreshSingleWindowButton();
    });
}

void WindowControls::toggleTopMost() {
    auto& st = m_deps.state;
    bool old = st.topMostEnabled.load();
    st.topMostEnabled = !old;
    // The pass takes no arguments, so the new flag must already be in the state. The dedicated
    // top-most switch is preferred, then the general window options; with neither set, the change
    // counts as applied.
    const auto& pass = m_deps.switchAlwaysOnTopOfAll ? m_deps.switchAlwaysOnTopOfAll : m_deps.applyWindowOptionsToAll;
    core::Status applied = pass ? pass() : core::Status{};
    if (!applied) {
        // The preference and the button are not touched yet, so putting the flag back is the whole
        // rollback.
        st.topMostEnabled = old;
        setStatus(m_deps.status, failureStatus("窗口置顶切换失败", applied.error().text()));
        return;
    }
    if (m_deps.applyAlwaysOnTop) m_deps.applyAlwaysOnTop();
    m_deps.prefs.setBool(core::prefkeys::kOverlayTopMost, !old);
    refreshTopMostButton();
    if (old && m_deps.raiseMainWindowAfterDialog) m_deps.raiseMainWindowAfterDialog();
    setStatus(m_deps.status, !old ? "状态：窗口置顶已开启" : "状态：窗口置顶已关闭");
}

void WindowControls::toggleTransparency() {
    auto& st = m_deps.state;
    double old = st.windowOpacity.load();
    // An opacity at or above the threshold goes to 0.2, any lower one to 1.0. A stored value
    // between the two therefore becomes opaque on the first press.
    double next = old >= kOpaqueThreshold ? 0.2 : 1.0;
    auto restyle = [this](double opacity) {
        m_deps.state.windowOpacity = opacity;
        m_deps.prefs.setDouble(core::prefkeys::kOverlayOpacity, opacity);
        if (m_deps.refreshBackgroundWindowContent) m_deps.refreshBackgroundWindowContent();
        m_deps.applySubtitleStyles();
    };
    restyle(next);
    core::Status applied = m_deps.applyWindowOptionsToAll ? m_deps.applyWindowOptionsToAll() : core::Status{};
    if (!applied) {
        // restyle has already stored the new opacity and redrawn with it, so the rollback runs the
        // same steps with the exact old value, preference included.
        restyle(old);
        refreshTransparencyButton();
        setStatus(m_deps.status, failureStatus("窗口透明切换失败", applied.error().text()));
        return;
    }
    refreshTransparencyButton();
    setStatus(m_deps.status, std::string("状态：窗口透明已") + (next < kOpaqueThreshold ? "开启" : "关闭"));
}

void WindowControls::toggleLanguageStyleWindow() {
    if (m_deps.toggleLanguageStyleWindow) m_deps.toggleLanguageStyleWindow();
}

void WindowControls::onDisplayFontSelected(const std::string& label) {
    const auto* opt = m_deps.fonts.optionByName(label);
    if (!opt) return;
    // The bounds are captured before the new font is installed and the contents are refreshed; the
    // returned function, if there is one, puts them back afterwards.
    std::function<void()> reapplyBounds = m_deps.captureBackgroundBounds ? m_deps.captureBackgroundBounds() : nullptr;
    // Just the file name is stored, without its folder. The default font has an empty path and is
    // stored as an empty string, which selectInitialDisplayFont reads as the default.
    std::string file = opt->Path.empty() ? std::string{} : std::filesystem::path(opt->Path).filename().string();
    m_deps.prefs.setString(core::prefkeys::kDisplayFont, file);
    if (m_deps.installDisplayFont) m_deps.installDisplayFont(opt->Path);
    if (m_deps.refreshAllWindowContents) m_deps.refreshAllWindowContents();
    if (reapplyBounds) reapplyBounds();
    // The selection made at start-up applies the font in full but leaves the status line as it
    // was.
    if (m_selectingStoredFont) return;
    if (opt->Path.empty())
        setStatus(m_deps.status, "状态：翻译框显示字体已恢复默认");
    else
        setStatus(m_deps.status, "状态：翻译框显示字体已切换为 " + opt->Name);
}

void WindowControls::onDisplayModeSelected(const std::string& label) {
    // Any label other than "跟读", an empty one included, means projection.
    pipeline::DisplayMode mode =
        core::trim(label) == "跟读" ? pipeline::DisplayMode::FollowRead : pipeline::DisplayMode::Projection;
    m_deps.state.displayMode = mode;
    pipeline::SaveDisplayMode(&m_deps.prefs, mode);
    if (m_deps.applyDisplayModeProfile) m_deps.applyDisplayModeProfile(mode);
    core::logf("[display_mode] switched to {}", pipeline::DisplayModeText(mode));
}

std::shared_ptr<WindowControls> buildWindowControls(WindowControlsDeps deps) {
    auto c = std::make_shared<WindowControls>(std::move(deps));
    WindowControls* self = c.get();
    auto icon = [self](kit::Button& b, const char* file, const char* theme) {
        if (self->m_deps.setIcon) self->m_deps.setIcon(b, file, theme);
    };
    self->projectionButton = std::make_shared<kit::Button>("", [self] { self->toggleProjectionWindows(); });
    icon(*self->projectionButton, "emoji_screen.svg", "visibility");
    self->refreshProjectionButton();

    self->topMostButton = std::make_shared<kit::Button>("", [self] { self->toggleTopMost(); });
    icon(*self->topMostButton, "emoji_pin.svg", "media-record");
    self->refreshTopMostButton();

    self->transparencyButton = std::make_shared<kit::Button>("", [self] { self->toggleTransparency(); });
    icon(*self->transparencyButton, "emoji_transparency.svg", "visibility-off");
    self->refreshTransparencyButton();

    self->singleWindowButton = std::make_shared<kit::Button>("", [self] { self->toggleSingleWindowMode(); });
    self->refreshSingleWindowButton();
    self->singleWindowSettingsButton = std::make_shared<kit::Button>("单窗口设置", [self] {
        if (self->m_deps.toggleSingleWindowSettings) self->m_deps.toggleSingleWindowSettings();
    });
    self->languageStyleButton =
        std::make_shared<kit::Button>("语言单独样式配置", [self] { self->toggleLanguageStyleWindow(); });
    icon(*self->languageStyleButton, "gear.svg", "settings");

    // The options have to be loaded first, because the select takes its list from names() when it
    // is made.
    self->m_deps.fonts.loadDisplayFontOptions();
    self->displayFontSelect = std::make_shared<kit::Select>(self->m_deps.fonts.names(),
                                                            [self](const std::string& l) { self->onDisplayFontSelected(l); });
    self->m_deps.fonts.attachSelect(self->displayFontSelect.get());

    self->displayModeSelect = std::make_shared<kit::Select>(
        pipeline::DisplayModeOptions(), [self](const std::string& l) { self->onDisplayModeSelected(l); });
    self->displayModeSelect->SetID("display_mode");
    self->displayFontSelect->SetID("display_font");
    return c;
}

// The default name stands when nothing is stored or the stored font no longer resolves among the
// loaded options. The flag is raised around SetSelected alone, so later choices by the user do
// write the status line.
void selectInitialDisplayFont(WindowControls& c) {
    auto& fonts = c.m_deps.fonts;
    auto stored = c.m_deps.prefs.getString(core::prefkeys::kDisplayFont);
    std::string name(kDefaultFontName);
    if (!core::trim(stored).empty())
        if (auto opt = display::text::resolveDisplayFont(fonts.options(), stored)) name = opt->Name;
    c.m_selectingStoredFont = true;
    c.displayFontSelect->SetSelected(name);
    c.m_selectingStoredFont = false;
}

// The follow-read label must stay identical to the text onDisplayModeSelected compares with;
// otherwise the stored mode would turn into projection.
void selectInitialDisplayMode(WindowControls& c) {
    c.displayModeSelect->SetSelected(c.m_deps.state.displayMode.load() == pipeline::DisplayMode::FollowRead ? "跟读"
                                                                                                          : "投屏");
}

}  // namespace orvanta::console
