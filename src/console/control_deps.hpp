#pragma once
// What the console's control builders share: the status line, the icon setter and the colour
// picker, each handed in by the start-up routine so that the logic runs without a window.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/color.hpp"
#include "core/error.hpp"

namespace orvanta::kit {
class Button;
class Label;
class Window;
}

namespace orvanta::console {

// Sets a button's icon: the file when present, else the theme icon.
using IconSetter = std::function<void(kit::Button&, const std::string& file, const std::string& themeIcon)>;
// Opens a colour picker (title, message, preset) and calls back with the confirmed colour.
using ColorPicker = std::function<void(const std::string& title, const std::string& message, core::Rgba initial,
                                       std::function<void(core::Rgba)> onPicked)>;
using StatusFn = std::function<void(std::string)>;
// Builds a new, not yet shown toolkit window with the given title (kit::App::NewWindow).
using NewWindowFn = std::function<std::shared_ptr<kit::Window>(std::string title)>;

// Replaces the status line's text and redraws it.
void setStatus(kit::Label& status, std::string text);
// "状态：" + what failed + " - " + the error text.
std::string failureStatus(std::string_view what, std::string_view error);
// A lower layer's error as the operator reads it: the known ones in the console's words.
std::string operatorErrorText(std::string_view error);
// Why a file could not be written, in the console's words, from the system's error number (the
// technical text stays in the log).
std::string writeFailureCause(const core::Error& why);

// What the console could not keep on disk, told where the operator looks. Each text names the file
// and the cause; a failed save of the settings also says, while it holds, that the login was not
// kept either, so that a later text does not hide that the next start asks for the login again.
// UI thread.
class UnsavedFilesNotice {
public:
    // The texts name the file, not its folders: the whole path goes to the log.
    // The outcome of keeping a login for the next start (the saved login's file).
    std::optional<std::string> loginSaved(const std::filesystem::path& file, const core::Status& saved);
    // A write of the settings that failed.
    std::string settingsNotSaved(const std::filesystem::path& file, const core::Error& why) const;

private:
    bool m_loginNotKept = false;
};

}  // namespace orvanta::console
