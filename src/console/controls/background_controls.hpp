#pragma once
// Console controls of the background-image window: show or hide it, choose or forget its
// picture, stretch or tile it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/control_deps.hpp"
#include "core/error.hpp"
#include "core/prefs.hpp"
#include "core/slot.hpp"

namespace orvanta::kit {
class Button;
class FileReader;
class Label;
class Select;
}

namespace orvanta::console {

using FileOpenCallback = std::function<void(std::shared_ptr<kit::FileReader>, std::optional<core::Error>)>;

struct BackgroundControlsDeps {
    core::PreferenceStore& prefs;
    kit::Label& status;
    core::Slot<void()>& refreshBackgroundWindowButton;  // filled with the member of the same name
    IconSetter setIcon;                                  // may be empty
    // The toolkit's file-open dialog over the console with the given extensions.
    std::function<void(FileOpenCallback, std::vector<std::string> extensions)> openFile;

    // Subsystem 4's background-image window and its state: the picture path (blanks removed), the
    // mode ("拉伸" or "平铺") and whether the window is shown are the display's own.
    std::function<std::string()> imagePath;
    std::function<std::string()> mode;
    std::function<bool()> windowVisible;
    std::function<void(bool)> setWindowVisible;  // also stores "ui.background_image_window_visible"
    std::function<void(const std::string& mode)> setMode;
    std::function<void()> saveWindowState;
    std::function<void()> hideWindow;
    // Shows the window, restores its bounds and borderless style later and applies its options.
    std::function<core::Status()> showWindow;
    // applyWindowOptionsLater and the manual-change callback that saves the bounds after a move.
    std::function<void()> applyOptionsLater;
    std::function<core::Status()> applyWindowOptions;
    // The new path and its picture (empty path: no picture).
    std::function<void(const std::string& path)> loadBackgroundImage;
    std::function<void()> rebuildContent;
    std::function<void()> repaintContent;
};

class BackgroundControls {
public:
    std::shared_ptr<kit::Button> toggleButton, chooseButton, clearButton;
    std::shared_ptr<kit::Label> pictureLine;
    std::shared_ptr<kit::Select> modeSelect;

    void toggleBackgroundWindow();
    void chooseBackgroundImage();
    void onImageChosen(std::shared_ptr<kit::FileReader> file, std::optional<core::Error> err);
    void clearBackgroundImage();
    void onBackgroundModeSelected(const std::string& label);
    void refreshBackgroundImageLabel();
    void refreshBackgroundWindowButton();

    explicit BackgroundControls(BackgroundControlsDeps deps) : m_deps(std::move(deps)) {}

private:
    std::string imagePath() const;
    bool windowVisible() const;
    void setWindowVisible(bool on);
    friend std::shared_ptr<BackgroundControls> buildBackgroundControls(BackgroundControlsDeps deps);
    BackgroundControlsDeps m_deps;
    // The start-up's own selection of the stored mode: applied without a status text.
    bool m_selectingStoredMode = false;
};

// The start-up (Startup::createBackgroundControls) calls this right after the projection toggle
// with the audience display's background window; store refreshBackgroundWindowButton into its slot and call it once. The mode select is given the stored mode after its handler is attached, so the
// handler runs once while the console is built.
std::shared_ptr<BackgroundControls> buildBackgroundControls(BackgroundControlsDeps deps);

}  // namespace orvanta::console
