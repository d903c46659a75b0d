#pragma once
// Placing a settings window over its parent window: centred over the parent's native outer
// rectangle, retried in the background while the parent's geometry is unknown, and centred on
// the screen as the last resort.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "kit/geometry.hpp"
#include "kit/native.hpp"
#include "platform/window_control.hpp"

namespace orvanta::platform {

// What placement needs of the child beyond native window control.
struct ChildWindowFallbacks {
    std::function<std::optional<kit::SizeF>()> contentMinSize;  // the content's minimum size
    std::function<std::optional<kit::SizeF>()> canvasSize;
    std::function<void()> centerOnScreen;
    std::function<void(std::chrono::milliseconds)> sleep;  // null: the thread sleeps
};

// The child's top-left: centred over the parent, aligned with the parent's left or top edge in
// a direction where the child is larger, never negative.
x11::Point childPositionOverParent(x11::Point parentPos, OuterSize parentSize, OuterSize childSize);

// The native outer size, else the content's minimum size, else the canvas size (rounded);
// empty when none gives two values above 0.
std::optional<OuterSize> childWindowOuterSize(kit::NativeWindow* child, const ChildWindowFallbacks& fallbacks);

// True when the child was moved over the parent (then also brought to the front).
bool centerChildOverParent(kit::NativeWindow* parent, kit::NativeWindow* child,
                           const ChildWindowFallbacks& fallbacks);

// centerChildOverParent at once, else on a thread of its own after 30, 60, 120, 240 and 480 ms,
// and when all five fail, fallbacks.centerOnScreen. Either window absent: nothing happens. The
// thread holds the windows weakly: once either is destroyed the retries end, the screen centre
// included, so a placement never outlives its windows.
void positionChildWindowNearParent(const std::shared_ptr<kit::NativeWindow>& parent,
                                   const std::shared_ptr<kit::NativeWindow>& child, ChildWindowFallbacks fallbacks);

}  // namespace orvanta::platform
