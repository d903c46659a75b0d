#pragma once
// Windows. Every call is safe from any thread; native work is queued for the main thread and
// geometry reads come from caches. A kit window is usable as a hash key (through its shared_ptr).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/color.hpp"
#include "kit/native.hpp"
#include "kit/object.hpp"
#include "kit/resource.hpp"

namespace orvanta::kit {

class App;
namespace detail {
class AppCore;
}

class Window;
using WindowPtr = std::shared_ptr<Window>;

// The drawing surface of a window.
class WindowCanvas {
public:
    explicit WindowCanvas(Window& w) : m_window(w) {}
    // The content size in logical units.
    SizeF Size() const;
    // Absolute canvas position of an object placed in this window (sum of positions up the tree).
    PointF AbsolutePositionOf(const CanvasObject& obj) const;

private:
    Window& m_window;
};

class Window final : public NativeWindow, public std::enable_shared_from_this<Window> {
public:
    ~Window() override;

    void SetTitle(std::string title);
    std::string Title() const;
    void SetIcon(ResourcePtr icon);
    void SetContent(ObjectPtr content);
    ObjectPtr Content() const;
    void Refresh();
    // Content size in logical units. The window never shrinks below its content's MinSize().
    void Resize(SizeF size);
    // The content's MinSize() as of the last layout (any thread; zero before the first).
    SizeF LeastSize() const;
    // Device pixels per logical unit: the desktop's content scale for a window of NewWindow, 1
    // for an undecorated one. Native positions and sizes (NativePosition, OuterSize,
    // nativeGeometry, SetPosition) are in device pixels.
    float PixelScale() const;
    WindowCanvas& Canvas() { return m_canvas; }

    // Queued for the main thread. A re-shown window returns where it was.
    void Show();
    void Hide();
    // Destroys the native window; the close intercept is not invoked.
    void Close();
    bool Visible() const;
    bool Closed() const;
    void RequestFocus();
    // Centres the window in the work area of its monitor at its next show (or at once if shown).
    void CenterOnScreen();
    // Pending outer position that wins over centring; a shown window moves at once.
    void SetPositionBeforeShow(int x, int y);
    // Moves the outer top-left (frame included) to (x, y).
    void SetPosition(int x, int y);
    void BringToFront();
    // Outer (frame included) top-left and size from the caches; empty while unknown.
    std::optional<PointF> NativePosition() const;
    std::optional<SizeF> OuterSize() const;

    // A close by the user or the window manager runs fn on the UI thread instead of closing.
    // Null removes the intercept.
    void SetCloseIntercept(std::function<void()> fn);
    // Runs on the UI thread after the window was closed.
    void SetOnClosed(std::function<void()> fn);

    // A layer above the content, sized to the canvas, that takes all input while present.
    void AddOverlay(ObjectPtr overlay);
    void RemoveOverlay(const ObjectPtr& overlay);
    // The colour the window is cleared with (alpha 0 shows the desktop on a transparent
    // framebuffer under a compositor). Defaults to the theme's background.
    void SetClearColor(std::optional<core::Rgba> c);
    // With a key colour set, fills of exactly that colour draw as alpha 0.
    void SetColorKey(std::optional<core::Rgba> key);
    // Marks the window as animating: it is redrawn every frame while true.
    void SetAnimating(bool on);

    // NativeWindow
    bool nativeReady() const override;
    bool createdUndecorated() const override;
    bool transparentFramebuffer() const override;
    void runNative(std::function<void(const NativeHandle&)> fn,
                   std::function<void(NativeUnavailable)> unavailable) override;
    NativeGeometry nativeGeometry() const override;
    void setMapHook(std::function<void(const NativeHandle&)> hook) override;
    void setConfigureHook(std::function<void(const NativeHandle&, const NativeGeometry&)> hook) override;
    void setResizeEndHook(std::function<void(const NativeHandle&)> hook) override;

    detail::WindowCore& core() { return *m_core; }

private:
    friend class detail::AppCore;
    Window(detail::AppCore& app, std::string title, bool undecorated);
    std::unique_ptr<detail::WindowCore> m_core;
    WindowCanvas m_canvas{*this};
};

}  // namespace orvanta::kit
