#pragma once
// toggleWindowManager: one console button opens a settings window and the next press closes it,
// keeping at most one instance of that window and placing it over the console window.
#include <functional>
#include <memory>
#include <mutex>

#include "kit/window.hpp"

namespace orvanta::display {

// What the manager needs of a settings window; kitToggledWindow adapts a kit window.
class ToggledWindow {
public:
    virtual ~ToggledWindow() = default;
    virtual void Show() = 0;
    virtual void Close() = 0;
    // A close by the user runs fn instead of closing; null removes it.
    virtual void SetCloseIntercept(std::function<void()> fn) = 0;
    virtual kit::WindowPtr kitWindow() const { return nullptr; }
};
using ToggledWindowPtr = std::shared_ptr<ToggledWindow>;

ToggledWindowPtr kitToggledWindow(kit::WindowPtr window);

class ToggleWindowManager {
public:
    // Places a new window beside the parent.
    using Placer = std::function<void(const ToggledWindowPtr& child)>;

    // The manager of a console button: new windows go over parent (positionChildWindowNearParent).
    explicit ToggleWindowManager(kit::WindowPtr parent);
    explicit ToggleWindowManager(Placer place);

    // Closes the tracked window when it is shown; otherwise builds, shows and places a new one.
    // build runs under the manager's lock.
    void Toggle(const std::function<ToggledWindowPtr()>& build);
    void Toggle(const std::function<kit::WindowPtr()>& build);

    bool shown() const;
    ToggledWindowPtr tracked() const;

    static void closeTrackedWindow(const ToggledWindowPtr& window);

private:
    // Shared with the close intercepts, which may run after the manager is gone.
    struct State {
        mutable std::mutex mu;
        ToggledWindowPtr win;
        bool shown = false;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
    Placer m_place;
};

}  // namespace orvanta::display
