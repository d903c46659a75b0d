/*
 * Turns repeated button presses into opening and closing one window. A press either closes the
 * tracked window or builds, records, shows and places a new one, while a close by the user goes
 * through the intercept set here, which clears the same state. One mutex guards that state and is
 * held for the whole of a toggle, so builders and placers must not call the manager's locking
 * methods.
 */
#include "display/windows/toggle_window_manager.hpp"

#include "platform/window_placement.hpp"

namespace orvanta::display {

namespace {

class KitToggledWindow final : public ToggledWindow {
public:
    explicit KitToggledWindow(kit::WindowPtr w) : m_w(std::move(w)) {}
    void Show() override { m_w->Show(); }
    void Close() override { m_w->Close(); }
    void SetCloseIntercept(std::function<void()> fn) override { m_w->SetCloseIntercept(std::move(fn)); }
    kit::WindowPtr kitWindow() const override { return m_w; }

private:
    kit::WindowPtr m_w;
};

// The callbacks hold the child weakly, so storing them does not keep a closed window alive; once
// it is gone the sizes come back empty.
platform::ChildWindowFallbacks fallbacksOf(const kit::WindowPtr& child) {
    std::weak_ptr<kit::Window> weak = child;
    platform::ChildWindowFallbacks f;
    f.contentMinSize = [weak]() -> std::optional<kit::SizeF> {
        auto w = weak.lock();
        if (!w) return std::nullopt;
        auto content = w->Content();
        if (!content) return std::nullopt;
        const kit::SizeF least = content->MinSize();
        // Kit sizes are scaled to pixels: a minimum width of 200 at a pixel scale of 1.5 gives
        // 300.
        return kit::SizeF{least.width * w->PixelScale(), least.height * w->PixelScale()};
    };
    // In pixels, as the native sizes they stand in for.
    f.canvasSize = [weak]() -> std::optional<kit::SizeF> {
        auto w = weak.lock();
        if (!w) return std::nullopt;
        const kit::SizeF canvas = w->Canvas().Size();
        return kit::SizeF{canvas.width * w->PixelScale(), canvas.height * w->PixelScale()};
    };
    f.centerOnScreen = [weak] {
        if (auto w = weak.lock()) w->CenterOnScreen();
    };
    return f;
}

}  // namespace

ToggledWindowPtr kitToggledWindow(kit::WindowPtr window) {
    if (!window) return nullptr;
    return std::make_shared<KitToggledWindow>(std::move(window));
}

ToggleWindowManager::ToggleWindowManager(kit::WindowPtr parent)
    : m_place([parent](const ToggledWindowPtr& child) {
          auto w = child ? child->kitWindow() : nullptr;
          if (!parent || !w) return;
          platform::positionChildWindowNearParent(parent, w, fallbacksOf(w));
      }) {}

ToggleWindowManager::ToggleWindowManager(Placer place) : m_place(std::move(place)) {}

void ToggleWindowManager::closeTrackedWindow(const ToggledWindowPtr& window) {
    if (!window) return;
    // The intercept goes first, or Close would run it instead of closing, and it would then wait
    // for the mutex Toggle holds.
    window->SetCloseIntercept(nullptr);
    window->Close();
}

void ToggleWindowManager::Toggle(const std::function<kit::WindowPtr()>& build) {
    Toggle(std::function<ToggledWindowPtr()>([&]() -> ToggledWindowPtr {
        return build ? kitToggledWindow(build()) : nullptr;
    }));
}

void ToggleWindowManager::Toggle(const std::function<ToggledWindowPtr()>& build) {
    std::lock_guard lock(m_state->mu);
    if (m_state->win && m_state->shown) {
        auto old = std::move(m_state->win);
        m_state->win = nullptr;
        m_state->shown = false;
        closeTrackedWindow(old);
        return;
    }
    if (m_state->win) {
        closeTrackedWindow(m_state->win);
        m_state->win = nullptr;
        m_state->shown = false;
    }
    // No builder or a null result leaves nothing tracked, so the next press tries to build again.
    ToggledWindowPtr win = build ? build() : nullptr;
    if (!win) return;
    m_state->win = win;
    m_state->shown = true;
    // Weak references, because the window stores this function: a strong one to the window would
    // keep it alive through itself.
    std::weak_ptr<State> weakState = m_state;
    std::weak_ptr<ToggledWindow> weakWin = win;
    win->SetCloseIntercept([weakState, weakWin] {
        auto self = weakWin.lock();
        if (!self) return;
        if (auto state = weakState.lock()) {
            std::lock_guard lock(state->mu);
            // A newer window may be tracked by now; its record must survive the close of an older
            // one.
            if (state->win == self) {
                state->win = nullptr;
                state->shown = false;
            }
        }
        closeTrackedWindow(self);
    });
    win->Show();
    if (m_place) m_place(win);
}

bool ToggleWindowManager::shown() const {
    std::lock_guard lock(m_state->mu);
    return m_state->win && m_state->shown;
}

ToggledWindowPtr ToggleWindowManager::tracked() const {
    std::lock_guard lock(m_state->mu);
    return m_state->win;
}

}  // namespace orvanta::display
