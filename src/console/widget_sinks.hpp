#pragma once
// The small widget sinks through which console logic writes labels, buttons and selects; the
// toolkit's widgets implement them (console/kit_widget_sinks.hpp), tests stand in for them.
#include <functional>
#include <string>
#include <vector>

namespace orvanta::console {

// A label as console logic sees it (the status line, asrLabel); the console's widgets implement
// these sinks.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void SetText(std::string text) = 0;
};

enum class ButtonImportance { Medium, High };

class ButtonSink {
public:
    virtual ~ButtonSink() = default;
    virtual void SetText(std::string text) = 0;
    virtual void SetImportance(ButtonImportance importance) = 0;
    virtual void Refresh() = 0;
};

class SelectSink {
public:
    virtual ~SelectSink() = default;
    virtual void SetOptions(std::vector<std::string> options) = 0;
    virtual std::vector<std::string> Options() const = 0;
    // Selects v when it is an option and runs the change handler, as the toolkit's select does.
    virtual void SetSelected(const std::string& v) = 0;
    // Assigns the selection and redraws without running the handler.
    virtual void SetSelectedSilently(const std::string& v) = 0;
    virtual void ClearSelected() = 0;
    virtual std::string Selected() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    // The text shown while nothing is selected (also when there are no options).
    virtual void SetPlaceholder(std::string text) = 0;
    virtual void SetOnChanged(std::function<void(const std::string&)> fn) = 0;
    virtual void Refresh() = 0;
};

}  // namespace orvanta::console
