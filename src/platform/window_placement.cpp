/*
 * Computes where a child window goes from its parent's outer rectangle and moves it there. One
 * attempt reads the parent's geometry, settles on a child size, moves the child and raises it;
 * failure up to the move is reported as false. The entry point tries once on the caller's thread,
 * then hands the same attempt to a detached thread that shares no state with the caller except
 * what the callbacks capture.
 */
#include "platform/window_placement.hpp"

#include <algorithm>
#include <thread>

namespace orvanta::platform {
namespace {

std::optional<OuterSize> rounded(const std::optional<kit::SizeF>& s) {
    if (!s) return std::nullopt;
    // Adding 0.5 before the truncating cast rounds positive sizes: 299.5 x 200.2 gives 300 x 200,
    // while a width of 0.4 becomes 0 and is rejected below.
    OuterSize out{static_cast<int>(s->width + 0.5f), static_cast<int>(s->height + 0.5f)};
    if (out.width <= 0 || out.height <= 0) return std::nullopt;
    return out;
}

}  // namespace

x11::Point childPositionOverParent(x11::Point parentPos, OuterSize parentSize, OuterSize childSize) {
    // The min makes the offset 0 where the child is larger: parent at (100, 50) sized 800 x 600
    // with a 400 x 700 child gives (300, 50).
    int x = parentPos.x + (parentSize.width - std::min(parentSize.width, childSize.width)) / 2;
    int y = parentPos.y + (parentSize.height - std::min(parentSize.height, childSize.height)) / 2;
    return {std::max(x, 0), std::max(y, 0)};
}

std::optional<OuterSize> childWindowOuterSize(kit::NativeWindow* child, const ChildWindowFallbacks& fallbacks) {
    if (child == nullptr) return std::nullopt;
    if (auto native = GetOuterSize(child); native && native->width > 0 && native->height > 0) return *native;
    if (fallbacks.contentMinSize) {
        if (auto s = rounded(fallbacks.contentMinSize())) return s;
    }
    if (fallbacks.canvasSize) {
        if (auto s = rounded(fallbacks.canvasSize())) return s;
    }
    return std::nullopt;
}

bool centerChildOverParent(kit::NativeWindow* parent, kit::NativeWindow* child,
                           const ChildWindowFallbacks& fallbacks) {
    if (parent == nullptr || child == nullptr) return false;
    auto pos = GetPosition(parent);
    if (!pos) return false;
    auto size = GetOuterSize(parent);
    if (!size) return false;
    auto childSize = childWindowOuterSize(child, fallbacks);
    if (!childSize) return false;
    x11::Point at = childPositionOverParent(*pos, *size, *childSize);
    // Only a failed move counts as failure; the result of raising is dropped, so it triggers no
    // retry.
    if (!SetPosition(child, at.x, at.y)) return false;
    (void)BringToFront(child);
    return true;
}

void positionChildWindowNearParent(const std::shared_ptr<kit::NativeWindow>& parent,
                                   const std::shared_ptr<kit::NativeWindow>& child, ChildWindowFallbacks fallbacks) {
    if (!parent || !child) return;
    if (centerChildOverParent(parent.get(), child.get(), fallbacks)) return;
    std::weak_ptr<kit::NativeWindow> weakParent = parent, weakChild = child;
    // The callbacks run on this thread, so whatever they capture must stay valid through 930 ms of
    // waits plus the attempts.
    std::thread([weakParent, weakChild, fallbacks = std::move(fallbacks)] {
        using std::chrono::milliseconds;
        for (milliseconds wait : {milliseconds(30), milliseconds(60), milliseconds(120), milliseconds(240),
                                  milliseconds(480)}) {
            if (fallbacks.sleep) {
                fallbacks.sleep(wait);
            } else {
                std::this_thread::sleep_for(wait);
            }
            // Locked anew each round, so no window is kept alive during a wait.
            auto p = weakParent.lock();
            auto c = weakChild.lock();
            if (!p || !c) return;  // a window went away: nothing is left to place
            if (centerChildOverParent(p.get(), c.get(), fallbacks)) return;
        }
        if (weakParent.expired() || weakChild.expired()) return;
        if (fallbacks.centerOnScreen) fallbacks.centerOnScreen();
    }).detach();
}

}  // namespace orvanta::platform
