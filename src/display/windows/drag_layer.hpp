#pragma once
// windowDragLayer: a transparent widget over a whole borderless subtitle window. Holding the
// primary button moves the native window with the cursor (an 8 ms poller of the cursor), a drag
// end tells the owner so it can save the position, and a 60 ms hover poller reports when the
// pointer has left the window even without a leave event.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "core/error.hpp"
#include "display/windows/window_op_queue.hpp"
#include "kit/canvas.hpp"
#include "kit/custom.hpp"
#include "kit/native.hpp"
#include "platform/window_control.hpp"

namespace orvanta::display {

// The native reads and moves of the layer; platformDragNative() uses src/platform.
struct DragNative {
    std::function<core::Result<platform::x11::Point>(kit::NativeWindow*)> position;
    std::function<core::Result<platform::OuterSize>(kit::NativeWindow*)> outerSize;
    std::function<core::Result<platform::x11::Point>()> cursor;
    std::function<core::Status(kit::NativeWindow*, int x, int y)> setPosition;
};
DragNative platformDragNative();

struct DragLayerServices {
    DragNative native;  // members left null fall back to platformDragNative()
    // runOnUI of the application; null calls the hover report directly.
    std::function<void(std::function<void()>)> runOnUI;
    SleepFn sleep;  // the pollers' pause; null: the thread sleeps
};
// Set once at start-up (runOnUI of the app); layers made afterwards take it.
void setDefaultDragLayerServices(DragLayerServices services);

class WindowDragLayer : public kit::CustomWidget,
                        public kit::Hoverable,
                        public kit::Mouseable,
                        public kit::Draggable {
public:
    static constexpr auto kDragPollInterval = std::chrono::milliseconds(8);
    static constexpr auto kHoverPollInterval = std::chrono::milliseconds(60);

    // The window must outlive the layer (subtitle windows are never destroyed).
    WindowDragLayer(kit::NativeWindow* window, std::function<void(kit::NativeWindow*)> onCommit,
                    DragLayerServices services);
    ~WindowDragLayer() override;

    void SetOnHover(std::function<void(bool)> fn);

    void MouseIn(const kit::PointerEvent& ev) override;
    void MouseMoved(const kit::PointerEvent& ev) override;
    void MouseOut() override;
    void MouseDown(const kit::PointerEvent& ev) override;
    void MouseUp(const kit::PointerEvent& ev) override;
    void Dragged(const kit::PointerEvent& ev) override;
    void DragEnd() override;

    bool dragging() const { return m_dragging; }
    bool dragPollerRunning() const { return m_pollStop != nullptr; }
    bool hoverPollerRunning() const { return m_hoverStop != nullptr; }

protected:
    std::unique_ptr<kit::WidgetRenderer> CreateRenderer() override;

private:
    using StopSignal = std::shared_ptr<std::atomic<bool>>;
    void startPolling();
    void stopPolling();
    void startHoverPolling();
    void stopHoverPolling();
    void hover(bool over);

    kit::NativeWindow* m_win;
    std::function<void(kit::NativeWindow*)> m_onCommit;
    std::function<void(bool)> m_onHover;  // shared with the hover poller through a copy
    DragLayerServices m_services;
    bool m_dragging = false;
    int m_baseX = 0, m_baseY = 0, m_startX = 0, m_startY = 0;
    float m_offsetX = 0, m_offsetY = 0;
    StopSignal m_pollStop, m_hoverStop;
    std::thread m_pollThread, m_hoverThread;
};
using WindowDragLayerPtr = std::shared_ptr<WindowDragLayer>;

// With the default services (setDefaultDragLayerServices).
WindowDragLayerPtr newWindowDragLayer(kit::NativeWindow* window, std::function<void(kit::NativeWindow*)> onCommit);

}  // namespace orvanta::display
