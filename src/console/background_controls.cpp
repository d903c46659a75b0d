/*
 * Lets the operator pick, clear, show and hide a background picture and choose how it is drawn.
 * The widget callbacks update the shared BackgroundState, write the matching preference, then call
 * hooks that load the picture, rebuild the content or show the window. readBackgroundState fills
 * that state from the preferences; buildBackgroundControls takes its first captions and selection
 * from it, so the state has to be read before the widgets are built.
 */
#include "console/background_controls.hpp"

#include "core/strings.hpp"
#include "kit/dialogs.hpp"
#include "kit/widgets.hpp"

namespace orvanta::console {

namespace {
constexpr std::string_view kPathKey = "ui.background_image_window_path";
constexpr std::string_view kModeKey = "ui.background_image_window_mode";
constexpr std::string_view kVisibleKey = "ui.background_image_window_visible";
}  // namespace

void readBackgroundState(const core::PreferenceStore& prefs, BackgroundState& state) {
    state.imagePath = std::string(core::trim(prefs.getString(kPathKey)));
    std::string mode(core::trim(prefs.getString(kModeKey)));
    // The mode is the select's own label text, so this fallback has to stay one of the options in
    // buildBackgroundControls. Another non-empty saved text is taken as it stands.
    state.mode = mode.empty() ? "拉伸" : mode;
    state.windowVisible = prefs.getBool(kVisibleKey, false);
}

void BackgroundControls::refreshBackgroundWindowButton() {
    // Makes a refresh harmless before buildBackgroundControls has created the button.
    if (!toggleButton) return;
    bool on = m_deps.state.windowVisible.load();
    toggleButton->SetText(on ? "背景图窗口：显示" : "背景图窗口：隐藏");
    toggleButton->SetImportance(on ? kit::Importance::High : kit::Importance::Medium);
    toggleButton->Refresh();
}

void BackgroundControls::refreshBackgroundImageLabel() {
    if (!pictureLine) return;
    std::string path(core::trim(m_deps.state.imagePath));
    pictureLine->SetText(path.empty() ? "背景图窗口图片：未设置" : "背景图窗口图片：" + path);
    pictureLine->Refresh();
}

void BackgroundControls::toggleBackgroundWindow() {
    auto& st = m_deps.state;
    if (st.windowVisible.load()) {
        // The window state is saved while the window is still up, before it is hidden.
        if (m_deps.saveWindowState) m_deps.saveWindowState();
        if (m_deps.hideWindow) m_deps.hideWindow();
        st.windowVisible = false;
        m_deps.prefs.setBool(kVisibleKey, false);
        // Goes through the dependency, not straight to the member function of the same name.
        m_deps.refreshBackgroundWindowButton();
        return;
    }
    // Switching on needs a picture; without one the flag, the preference and the button stay as
    // they were. Switching off has no such condition.
    if (core::trim(st.imagePath).empty()) {
        setStatus(m_deps.status, "状态：请先选择背景图窗口图片");
        return;
    }
    // The flag is set before showWindow runs, so code called from there already reads the window
    // as visible.
    st.windowVisible = true;
    m_deps.prefs.setBool(kVisibleKey, true);
    core::Status shown = m_deps.showWindow ? m_deps.showWindow() : core::Status{};
    if (!shown) setStatus(m_deps.status, failureStatus("背景图窗口选项应用失败", shown.error().text()));
    if (m_deps.applyOptionsLater) m_deps.applyOptionsLater();
    m_deps.refreshBackgroundWindowButton();
}

void BackgroundControls::chooseBackgroundImage() {
    if (!m_deps.openFile) return;
    // The callback holds a plain this, so the controls must still exist when the dialog answers.
    m_deps.openFile([this](std::shared_ptr<kit::FileReader> f, std::optional<core::Error> e) { onImageChosen(f, e); },
                    {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp"});
}

void BackgroundControls::onImageChosen(std::shared_ptr<kit::FileReader> file, std::optional<core::Error> err) {
    if (err) {
        setStatus(m_deps.status, failureStatus("读取背景图失败", err->text()));
        return;
    }
    // No error and no file means nothing was chosen: the previous picture stays and the status
    // line is left alone.
    if (!file) return;
    auto& st = m_deps.state;
    // Just the trimmed path is kept, and it is copied out before the reader is closed;
    // loadBackgroundImage gets the path, not the open file.
    st.imagePath = std::string(core::trim(file->Path().string()));
    file->Close();
    if (m_deps.loadBackgroundImage) m_deps.loadBackgroundImage(st.imagePath);
    m_deps.prefs.setString(kPathKey, st.imagePath);
    if (m_deps.rebuildContent) m_deps.rebuildContent();
    refreshBackgroundImageLabel();
    // A hidden window needs no update now: the new path waits in the state until
    // toggleBackgroundWindow shows it.
    if (st.windowVisible.load()) {
        if (m_deps.applyWindowOptions) (void)m_deps.applyWindowOptions();
        if (m_deps.applyOptionsLater) m_deps.applyOptionsLater();
        if (m_deps.repaintContent) m_deps.repaintContent();
    }
    setStatus(m_deps.status, "状态：背景图窗口图片已更新");
}

void BackgroundControls::clearBackgroundImage() {
    // Visibility is not touched here. Once the path is empty, toggleBackgroundWindow refuses the
    // next switch-on until a picture is chosen.
    m_deps.state.imagePath.clear();
    if (m_deps.loadBackgroundImage) m_deps.loadBackgroundImage({});
    m_deps.prefs.setString(kPathKey, "");
    if (m_deps.rebuildContent) m_deps.rebuildContent();
    refreshBackgroundImageLabel();
    setStatus(m_deps.status, "状态：背景图窗口图片已清除");
}

void BackgroundControls::onBackgroundModeSelected(const std::string& label) {
    std::string mode(core::trim(label));
    if (mode.empty()) return;
    // The label is stored unchanged as the mode, in the state and in the preferences: choosing 平铺
    // saves "平铺". Rewording an option would leave saved modes that match no option.
    m_deps.state.mode = mode;
    m_deps.prefs.setString(kModeKey, mode);
    if (m_deps.rebuildContent) m_deps.rebuildContent();
    if (m_deps.repaintContent) m_deps.repaintContent();
    setStatus(m_deps.status, "状态：背景图窗口模式已切换为 " + mode);
}

std::shared_ptr<BackgroundControls> buildBackgroundControls(BackgroundControlsDeps deps) {
    auto c = std::make_shared<BackgroundControls>(std::move(deps));
    // The callbacks capture this raw pointer because the object owns the widgets; a shared pointer
    // in them would form a cycle and never be freed. The caller must therefore keep the returned
    // object alive as long as the widgets can fire.
    BackgroundControls* self = c.get();
    auto icon = [self](kit::Button& b, const char* file, const char* theme) {
        if (self->m_deps.setIcon) self->m_deps.setIcon(b, file, theme);
    };
    // The caption starts empty; refreshBackgroundWindowButton below sets it together with the
    // importance.
    self->toggleButton = std::make_shared<kit::Button>("", [self] { self->toggleBackgroundWindow(); });
    icon(*self->toggleButton, "emoji_image.svg", "file-image");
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
    self->modeSelect->SetSelected(self->m_deps.state.mode);
    return c;
}

}  // namespace orvanta::console
