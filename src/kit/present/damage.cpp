// What a changed object asks of the next frame: the whole window, or the rectangles it was last
// drawn in, merged into as few copies to the window as cost little.
//
// The way from a changed object to the pixels on screen, a file for each step in this order:
// damage.cpp (what changed), frame.cpp (the frame built and drawn into draw lists), draw_cpu.cpp
// or detail/render_gl.cpp (the draw lists into pixels), present.cpp (the pixels onto the window).
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "kit/detail/core.hpp"

// Xlib's macros (Status, None, Bool) must not reach the headers above.
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace orvanta::kit::detail {

using CopySubBufferFn = void (*)(Display*, GLXDrawable, int, int, int, int);
CopySubBufferFn copySubBuffer();  // present.cpp

void WindowCore::markDirty() {
    wholeWanted = true;
    dirty = true;
    app.wakeForFrame();
}

void WindowCore::markRepainted(const CanvasObject& obj) {
    {
        std::lock_guard lock(repaintMu);
        // Past this many, comparing the whole window costs no more.
        constexpr std::size_t kMostRepaints = 256;
        std::weak_ptr<const CanvasObject> weak = obj.weak_from_this();
        if (weak.expired() || repainted.size() >= kMostRepaints)
            wholeWanted = true;
        else
            repainted.push_back(std::move(weak));
    }
    dirty = true;
    app.wakeForFrame();
}

namespace {
// Rectangles that overlap become one (a pixel drawn twice would blend twice), and so do neighbours
// (a row of bars) where that adds little: each copy to the window has a cost of its own.
void mergeRects(std::vector<PixelRect>& rects) {
    auto area = [](const PixelRect& r) { return static_cast<std::int64_t>(r.w) * r.h; };
    constexpr std::int64_t kSlack = 1024;
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < rects.size() && !merged; i++)
            for (size_t j = i + 1; j < rects.size() && !merged; j++) {
                const PixelRect &a = rects[i], &b = rects[j];
                const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
                const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
                const PixelRect u{x0, y0, std::max(a.x + a.w, b.x + b.w) - x0, std::max(a.y + a.h, b.y + b.h) - y0};
                if (!overlap && area(u) > area(a) + area(b) + kSlack) continue;
                rects[i] = u;
                rects.erase(rects.begin() + static_cast<long>(j));
                merged = true;
            }
    }
}

// Whole pixels of a canvas rectangle (x0, y0, x1, y1) within the clip, a pixel more on each side
// for the edges' anti-aliasing, in the framebuffer; nullopt when nothing is left.
std::optional<PixelRect> pixelsOf(const float* r, const float* clip, int fbw, int fbh) {
    const int x0 = std::max(0, static_cast<int>(std::floor(std::max(r[0], clip[0]))) - 1);
    const int y0 = std::max(0, static_cast<int>(std::floor(std::max(r[1], clip[1]))) - 1);
    const int x1 = std::min(fbw, static_cast<int>(std::ceil(std::min(r[2], clip[2]))) + 1);
    const int y1 = std::min(fbh, static_cast<int>(std::ceil(std::min(r[3], clip[3]))) + 1);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return PixelRect{x0, y0, x1 - x0, y1 - y0};
}
}  // namespace

// A frame asked for by repainted objects alone, whose rectangles are known from where they were
// last drawn, needs no comparison of the whole window: it builds the widget tree without the plain
// objects outside those rectangles and draws the rectangles alone. Anything else that may have
// changed what the window shows (input, a layout, a layer, a pop-up, an item ImGui holds, the font
// atlas, an expose) makes the frame whole-window compared as before. A level meter's frame is
// such a frame: its bars and its label, nothing else.
std::optional<WindowCore::Region> WindowCore::regionOfRepaints(int fbw, int fbh) {
    std::vector<std::weak_ptr<const CanvasObject>> objects;
    {
        std::lock_guard lock(repaintMu);
        objects.swap(repainted);
    }
    const bool whole = wholeWanted.exchange(false);
    if (whole || objects.empty() || !copySubBuffer()) return std::nullopt;
    if (!damage.holds(fbw, fbh) || extraFrames > 0 || resizeEdges != 0 || animating.load() || dragging ||
        drawnLayoutGeneration != layoutGeneration.load() || !keyLatch.empty())
        return std::nullopt;
    for (int i = 0; i < 5; i++)
        if (pressLatch[i] || releasePending[i] || releaseSeen[i]) return std::nullopt;
    {
        std::lock_guard lock(mu);
        if (!overlays.empty() || !dialogs.empty() || !popups.empty()) return std::nullopt;
    }
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.ActiveId != 0 || g.OpenPopupStack.Size > 0 || g.MovingWindow) return std::nullopt;
    Region region;
    for (const auto& weak : objects) {
        auto obj = weak.lock();
        if (!obj) return std::nullopt;
        const CanvasObject::Drawn& d = obj->m_drawnAt;
        if (d.window != this || d.layout != layoutGeneration.load()) return std::nullopt;
        if (auto r = pixelsOf(d.rect, d.clip, fbw, fbh)) region.drawn.push_back(*r);  // else scrolled out of sight
        region.repainted.emplace_back(obj, std::array<float, 4>{d.ink[0], d.ink[1], d.ink[2], d.ink[3]});
    }
    mergeRects(region.drawn);
    // Past half the window or a dozen rectangles, the comparison and one redraw cost less.
    std::int64_t total = 0;
    for (const PixelRect& r : region.drawn) total += static_cast<std::int64_t>(r.w) * r.h;
    if (region.drawn.size() > 12 || total * 2 > static_cast<std::int64_t>(fbw) * fbh) return std::nullopt;
    return region;
}

std::vector<PixelRect> WindowCore::regionPixels(const Region& region, int fbw, int fbh) const {
    std::vector<PixelRect> rects;
    for (const auto& [obj, before] : region.repainted) {
        const CanvasObject::Drawn& d = obj->m_drawnAt;
        float box[4] = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (const float* ink : {before.data(), static_cast<const float*>(d.ink)}) {
            if (ink[2] < ink[0] || ink[3] < ink[1]) continue;  // drew nothing
            box[0] = std::min(box[0], ink[0]);
            box[1] = std::min(box[1], ink[1]);
            box[2] = std::max(box[2], ink[2]);
            box[3] = std::max(box[3], ink[3]);
        }
        if (box[2] < box[0]) continue;
        // Within the rectangle whose objects the frame drew (the object's, a pixel wider): the
        // objects that draw only farther out were left out. What the object itself drew past it
        // is shown by the next compared frame.
        const float limit[4] = {std::max(d.clip[0], d.rect[0]), std::max(d.clip[1], d.rect[1]),
                                std::min(d.clip[2], d.rect[2]), std::min(d.clip[3], d.rect[3])};
        if (auto r = pixelsOf(box, limit, fbw, fbh)) rects.push_back(*r);
    }
    mergeRects(rects);
    return rects;
}

}  // namespace orvanta::kit::detail
