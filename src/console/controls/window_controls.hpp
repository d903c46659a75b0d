#pragma once
// Console controls that show, hide and shape the audience windows as a group: projection and
// single-window toggles, always-on-top, transparency, the per-language style window, the display
// font and the display mode.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "console/control_deps.hpp"
#include "core/error.hpp"
#include "core/prefs.hpp"
#include "core/slot.hpp"
#include "pipeline/display_profile.hpp"

namespace orvanta::kit {
class Button;
class Label;
class Select;
}
namespace orvanta::display {
class WindowOpQueue;
}

namespace orvanta::console {

class DisplayFonts;

inline constexpr double kOpaqueThreshold = 0.999;

// The window settings the start-up routine creates (Startup::readSubtitleSettings) and the
// audience display reads. Whether the
// projection is visible is the audience display's own state (WindowControlsDeps).
struct WindowControlState {
    std::atomic<bool> topMostEnabled{false};
    std::atomic<double> windowOpacity{1.0};
    std::atomic<pipeline::DisplayMode> displayMode{pipeline::DisplayMode::FollowRead};
};

struct WindowControlsDeps {
    core::PreferenceStore& prefs;
    WindowControlState& state;
    kit::Label& status;
    display::WindowOpQueue& windowOps;
    core::Slot<void()>& applySubtitleStyles;
    core::Slot<void()>& refreshProjectionButton;  // filled with WindowControls::refreshProjectionButton
    DisplayFonts& fonts;
    IconSetter setIcon;  // may be empty

    // The audience display's projection flag (the one source of truth) and, on the UI side, what must
    // exist before a window operation shows the projection windows.
    std::function<bool()> projectionVisible;
    std::function<void(bool)> setProjectionVisible;
    std::function<void(bool singleMode)> prepareProjectionWindows;

    // Subsystem 4, run on the window-operation worker.
    std::function<bool()> singleWindowEnabled;
    std::function<void(bool)> setSingleWindowEnabled;  // stores "single_window_mode_enabled"
    std::function<void()> hideSingleWindow;
    // Saves the bounds of the speaker window and every language window, bumps their visibility
    // generations and hides them; logs each language window when withLogs.
    std::function<void(bool withLogs)> hideSpeakerAndLanguageWindows;
    std::function<void(const std::string& reason)> showProjectionWindows;  // turns the projection flag on

    // Native options, run directly in the handler.
    std::function<core::Status()> applyWindowOptionsToAll;
    // The always-on-top switch's own pass: windows that leave always-on-top go to the bottom. Null:
    // applyWindowOptionsToAll.
    std::function<core::Status()> switchAlwaysOnTopOfAll;
    std::function<void()> applyAlwaysOnTop;            // of the single-window manager, from the switch
    std::function<void()> raiseMainWindowAfterDialog;  // now and after 40, 120, 240 ms
    std::function<void()> refreshBackgroundWindowContent;
    std::function<void()> toggleSingleWindowSettings;
    std::function<void()> toggleLanguageStyleWindow;

    // Display font: install a font path (empty: none) in the theme; repaint everything; keep the
    // background-image window's bounds (returns the re-apply, empty when the window has none).
    std::function<void(const std::string& path)> installDisplayFont;
    std::function<void()> refreshAllWindowContents;
    std::function<std::function<void()>()> captureBackgroundBounds;

    // Display mode: the pipeline's applyDisplayModeProfile.
    std::function<void(pipeline::DisplayMode)> applyDisplayModeProfile;
};

class WindowControls {
public:
    std::shared_ptr<kit::Button> projectionButton, topMostButton, transparencyButton;
    std::shared_ptr<kit::Button> singleWindowButton, singleWindowSettingsButton, languageStyleButton;
    std::shared_ptr<kit::Select> displayFontSelect, displayModeSelect;

    void toggleProjectionWindows();
    void toggleSingleWindowMode();
    void toggleTopMost();
    void toggleTransparency();
    void toggleLanguageStyleWindow();
    void onDisplayFontSelected(const std::string& label);
    void onDisplayModeSelected(const std::string& label);

    void refreshProjectionButton();
    void refreshSingleWindowButton();
    void refreshTopMostButton();
    void refreshTransparencyButton();
    bool projectionVisible() const { return m_deps.projectionVisible && m_deps.projectionVisible(); }

    explicit WindowControls(WindowControlsDeps deps) : m_deps(std::move(deps)) {}

private:
    friend std::shared_ptr<WindowControls> buildWindowControls(WindowControlsDeps deps);
    friend void selectInitialDisplayFont(WindowControls& c);
    friend void selectInitialDisplayMode(WindowControls& c);
    WindowControlsDeps m_deps;
    // The start-up's own selection of the stored font: applied without a word on the status
    // line, which keeps the start-up's texts.
    bool m_selectingStoredFont = false;
};

// The start-up (Startup::createWindowControls) calls this for the projection, always-on-top,
// transparency, single-window and per-language style buttons and the display-font and display-mode
// selects, after the audience display is built (window-operation queue, slots of applySubtitleStyles and of the projection
// button). Store refreshProjectionButton into its slot before the first toggle.
std::shared_ptr<WindowControls> buildWindowControls(WindowControlsDeps deps);

// The start-up's style controls (Startup::createStyleControls), in that order: the display-font select's first selection reloads
// the font options, selects the stored "ui.display_font" (else "默认") and so runs its handler,
// whose status text is the first one the operator sees; the display-mode select likewise.
void selectInitialDisplayFont(WindowControls& c);
void selectInitialDisplayMode(WindowControls& c);

}  // namespace orvanta::console
