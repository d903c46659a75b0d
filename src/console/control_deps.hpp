#pragma once
// What the console's control builders share: the status line, the icon setter and the colour
// picker, each handed in by the start-up routine so that the logic runs without a window.
#include <functional>
#include <memory>
#include <string>

#include "core/color.hpp"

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

}  // namespace orvanta::console
