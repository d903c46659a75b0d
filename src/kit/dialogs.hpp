#pragma once
// Dialogs, parented to a window and modal within it. They never block: the call returns at once and
// the callback runs later on the UI thread. Esc or the close button counts as dismiss (false).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/color.hpp"
#include "core/error.hpp"
#include "kit/object.hpp"
#include "kit/window.hpp"

namespace orvanta::kit {

class Dialog : public std::enable_shared_from_this<Dialog> {
public:
    virtual ~Dialog() = default;
    void Show();
    void Hide();
    // Overrides the size taken from the content.
    void Resize(SizeF size);
    void SetOnClosed(std::function<void()> fn);

    // kit internals
    struct State;
    std::shared_ptr<State> state() const { return m_state; }

protected:
    Dialog();
    std::shared_ptr<State> m_state;
};
using DialogPtr = std::shared_ptr<Dialog>;

// The default buttons speak the console's language: "确定", "是"/"否", "取消", "打开".
DialogPtr ShowInformation(std::string title, std::string message, const WindowPtr& parent);
DialogPtr ShowConfirm(std::string title, std::string message, std::function<void(bool)> callback,
                      const WindowPtr& parent);
// A confirmation with own labels ("去下载" / "以后再说").
DialogPtr ShowConfirmWithLabels(std::string title, std::string message, std::string confirm, std::string dismiss,
                                std::function<void(bool)> callback, const WindowPtr& parent);
// Content with confirm/dismiss buttons; sized from the content's minimum size.
DialogPtr ShowCustomConfirm(std::string title, std::string confirm, std::string dismiss, ObjectPtr content,
                            std::function<void(bool)> callback, const WindowPtr& parent);
// Content and a dismiss button; resizable.
DialogPtr ShowCustom(std::string title, std::string dismiss, ObjectPtr content, const WindowPtr& parent);
// Cannot be dismissed by Esc or by closing; the application hides it.
DialogPtr ShowCustomWithoutButtons(std::string title, ObjectPtr content, const WindowPtr& parent);

class FileReader {
public:
    explicit FileReader(std::filesystem::path path);
    ~FileReader();
    const std::filesystem::path& Path() const { return m_path; }
    core::Result<std::string> ReadAll();
    void Close();

private:
    std::filesystem::path m_path;
    bool m_closed = false;
};

// extensions like ".png" (empty = every file). Cancel gives (null, no error).
DialogPtr ShowFileOpen(std::function<void(std::shared_ptr<FileReader>, std::optional<core::Error>)> callback,
                       std::vector<std::string> extensions, const WindowPtr& parent);
// Hue, value and alpha; returns straight 8-bit RGBA. Dismiss does not call back.
DialogPtr ShowColorPicker(std::string title, core::Rgba initial, std::function<void(core::Rgba)> callback,
                          const WindowPtr& parent);
// The same with a message above the picker and the buttons' own labels ("确定" / "取消").
DialogPtr ShowColorPickerWithLabels(std::string title, std::string message, core::Rgba initial, std::string confirm,
                                    std::string dismiss, std::function<void(core::Rgba)> callback,
                                    const WindowPtr& parent);

// A non-modal pop-up at a canvas position; a tap outside closes it, and so can Hide.
class PopUp {
public:
    PopUp(ObjectPtr content, const WindowPtr& parent);
    void ShowAtPosition(PointF pos);
    void Hide();
    bool Visible() const;
    // Hides the pop-up without keeping it alive, for the widgets inside it: the pop-up owns them,
    // so a handle of theirs would keep the pop-up, and them, alive for good.
    std::function<void()> Hider() const;

    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace orvanta::kit
