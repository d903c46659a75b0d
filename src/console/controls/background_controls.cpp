/*
 * Drives the background-image window through callbacks and keeps no copy of its picture path, mode
 * or visibility: these are read back from the display when needed. buildBackgroundControls makes
 * the widgets, ties their handlers to one shared object and then selects the stored mode. Choosing
 * or clearing a picture, or switching the mode, changes the display first, then the preference,
 * then rebuilds the content. Optional callbacks are skipped when empty, while the refresh slot is
 * expected to be filled before the toggle button is used.
 */
#include "console/controls/background_controls.hpp"

#include "core/files.hpp"
#include "core/strings.hpp"
#include "kit/dialogs.hpp"
#include "kit/widgets.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::console {

std::string BackgroundControls::imagePath() const {
    return m_deps.imagePath ? std::string(core::trim(m_deps.imagePath())) : std::string();
}

// A missing callback counts as hidden, so the toggle then takes its showing branch.
bool BackgroundControls::windowVisible() const { return m_deps.windowVisible && m_deps.windowVisible(); }

void BackgroundControls::setWindowVisible(bool on) {
    if (m_deps.setWindowVisible) m_deps.setWindowVisible(on);
}

// Reads the visibility anew on each call, so it has to run after the state has changed, not
// before.
void BackgroundControls::refreshBackgroundWindowButton() {
    if (!toggleButton) return;
    bool on = windowVisible();
    toggleButton->SetText(on ? "背景图窗口：显示" : "背景图窗口：隐藏");
    toggleButton->SetImportance(on ? kit::Importance::High : kit::Importance::Medium);
    toggleButton->Refresh();
}

void BackgroundControls::refreshBackgroundImageLabel() {
    if (!pictureLine) return;
    std::string path = imagePath();
    pictureLine->SetText(path.empty() ? "背景图窗口图片：未设置" : "背景图窗口图片：" + path);
    pictureLine->Refresh();
}

void BackgroundControls::toggleBackgroundWindow() {
    if (windowVisible()) {
        // The state is saved while the window is still up, before hiding it and before the visible
        // flag drops.
        if (m_deps.saveWindowState) m_deps.saveWindowState();
        if (m_deps.hideWindow) m_deps.hideWindow();
        setWindowVisible(false);
        m_deps.refreshBackgroundWindowButton();
        return;
    }
    // Only showing needs a picture. The check comes after the hiding branch, so a window whose
    // picture was cleared can still be hidden.
    if (imagePath().empty()) {
        setStatus(m_deps.status, "状态：请先选择背景图窗口图片");
        return;
    }
    setWindowVisible(true);
    core::Status shown = m_deps.showWindow ? m_deps.showWindow() : core::Status{};
    if (!shown) setStatus(m_deps.status, failureStatus("背景图窗口选项应用失败", shown.error().text()));
    if (m_deps.applyOptionsLater) m_deps.applyOptionsLater();
    m_deps.refreshBackgroundWindowButton();
}

void BackgroundControls::chooseBackgroundImage() {
    if (!m_deps.openFile) return;
    // The callback holds a bare this, so this object must still exist when the dialog answers.
    m_deps.openFile([this](std::shared_ptr<kit::FileReader> f, std::optional<core::Error> e) { onImageChosen(f, e); },
                    {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp"});
}

void BackgroundControls::onImageChosen(std::shared_ptr<kit::FileReader> file, std::optional<core::Error> err) {
    if (err) {
        setStatus(m_deps.status, failureStatus("读取背景图失败", err->text()));
        return;
    }
    // No reader and no error ends quietly: picture, preference and status text stay as they were.
    if (!file) return;
    // Only the path is taken from the reader, and it is copied out before the reader is closed.
    std::string path(core::trim(file->Path().string()));
    file->Close();
    // A file far larger than any picture is refused unread; the picture chosen before stays.
    if (auto st = core::checkFileSize(path, core::kPictureFileLimit); !st) {
        setStatus(m_deps.status, failureStatus("读取背景图失败", st.error().text()));
        return;
    }
    // Loading comes before the rebuild and the label refresh, because the label asks the display
    // for its current path through imagePath().
    if (m_deps.loadBackgroundImage) m_deps.loadBackgroundImage(path);
    m_deps.prefs.setString(core::prefkeys::kBackgroundWindowPath, path);
    if (m_deps.rebuildContent) m_deps.rebuildContent();
    refreshBackgroundImageLabel();
    // A hidden window needs no options or repaint now; toggleBackgroundWindow applies the options
    // when it is next shown.
    if (windowVisible()) {
        if (m_deps.applyWindowOptions) (void)m_deps.applyWindowOptions();
        if (m_deps.applyOptionsLater) m_deps.applyOptionsLater();
        if (m_deps.repaintContent) m_deps.repaintContent();
    }
    setStatus(m_deps.status, "状态：背景图窗口图片已更新");
}

void BackgroundControls::clearBackgroundImage() {
    // The empty path stands for no picture. The window's visibility is left alone here.
    if (m_deps.loadBackgroundImage) m_deps.loadBackgroundImage({});
    m_deps.prefs.setString(core::prefkeys::kBackgroundWindowPath, "");
    if (m_deps.rebuildContent) m_deps.rebuildContent();
    refreshBackgroundImageLabel();
    setStatus(m_deps.status, "状态：背景图窗口图片已清除");
}

void BackgroundControls::onBackgroundModeSelected(const std::string& label) {
    std::string mode(core::trim(label));
    if (mode.empty()) return;
    if (m_deps.setMode) m_deps.setMode(mode);
    // The label itself is the stored value, so rewording an entry of the select also changes what
    // is saved and read back.
    m_deps.prefs.setString(core::prefkeys::kBackgroundWindowMode, mode);
    if (m_deps.rebuildContent) m_deps.rebuildContent();
    if (m_deps.repaintContent) m_deps.repaintContent();
    // Only the status text is skipped for the start-up selection; the mode has already been
    // applied, stored and drawn.
    if (m_selectingStoredMode) return;
    setStatus(m_deps.status, "状态：背景图窗口模式已切换为 " + mode);
}

std::shared_ptr<BackgroundControls> buildBackgroundControls(BackgroundControlsDeps deps) {
    auto c = std::make_shared<BackgroundControls>(std::move(deps));
    // The handlers capture this plain pointer because the object owns the widgets: a shared
    // pointer inside them would form a cycle and never be freed. The caller must therefore keep
    // the returned object as long as the widgets can fire.
    BackgroundControls* self = c.get();
    auto icon = [self](kit::Button& b, const char* file, const char* theme) {
        if (self->m_deps.setIcon) self->m_deps.setIcon(b, file, theme);
    };
    self->toggleButton = std::make_shared<kit::Button>("", [self] { self->toggleBackgroundWindow(); });
    icon(*self->toggleButton, "emoji_image.svg", "file-image");
    // Called directly on the object, since the slot is filled by the caller only after this
    // function returns.
    self->refreshBackgroundWindowButton();
    self->pictureLine = std::make_shared<kit::Label>();
    self->pictureLine->SetWrapping(kit::Wrapping::Truncate);
    self->refreshBackgroundImageLabel();
    self->chooseButton = std::make_shared<kit::Button>("选择背景图", [self] { self->chooseBackgroundImage(); });
    icon(*self->chooseButton, "emoji_image.svg", "content-add");
    self->clearButton = std::make_shared<kit::Button>("清除背景图", [self] { self->clearBackgroundImage(); });
    icon(*self->clearButton, "emoji_broom.svg", "content-remove");
    self->modeSelect = std::make_shared<kit::Select>(std::vector<std::string>{"拉伸", "平铺"},
                                                     [self](const std::string& l) { self->onBackgroundModeSelected(l); });
    std::string mode = self->m_deps.mode ? std::string(core::trim(self->m_deps.mode())) : std::string();
    // The flag must enclose SetSelected, which runs onBackgroundModeSelected. A blank stored mode
    // becomes "拉伸", and that value is then written to the preference by the handler.
    self->m_selectingStoredMode = true;
    self->modeSelect->SetSelected(mode.empty() ? std::string("拉伸") : mode);
    self->m_selectingStoredMode = false;
    return c;
}

}  // namespace orvanta::console
