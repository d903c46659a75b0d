// A drawn frame onto the window: nothing when it looks the same, the changed rectangles copied
// from the back buffer, the whole frame swapped, or pixels drawn by the CPU put straight in. The
// last step after damage.cpp, frame.cpp and the drawing.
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

// glXCopySubBufferMESA when the GL implementation has it (Mesa's drivers do): it presents a part
// of the back buffer without a swap. Main thread, with a current context.
CopySubBufferFn copySubBuffer() {
    static CopySubBufferFn fn = [] {
        Display* dpy = glfwGetX11Display();
        if (!dpy) return CopySubBufferFn{};
        const char* ext = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
        if (!ext || !std::strstr(ext, "GLX_MESA_copy_sub_buffer")) return CopySubBufferFn{};
        return reinterpret_cast<CopySubBufferFn>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    }();
    return fn;
}

// Draws what changed since the last presented frame: nothing when the frame looks the same, the
// damaged rectangles (cleared, redrawn under a scissor and copied to the window) when a part
// changed, else the whole frame and a swap.
void WindowCore::present(ImDrawData* dd, int fbw, int fbh, std::uint64_t backgroundKey) {
    {
        const ImFontAtlas* fa = ImGui::GetIO().Fonts;
        FrameDamage::Atlas atlas;
        atlas.texture = app.fonts.textureId;
        atlas.width = fa->TexWidth;
        atlas.height = fa->TexHeight;
        atlas.white = fa->TexUvWhitePixel;
        atlas.lines = ImVec4(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
        for (const ImVec4& l : fa->TexUvLines) {
            atlas.lines.x = std::min({atlas.lines.x, l.x, l.z});
            atlas.lines.y = std::min({atlas.lines.y, l.y, l.w});
            atlas.lines.z = std::max({atlas.lines.z, l.x, l.z});
            atlas.lines.w = std::max({atlas.lines.w, l.y, l.w});
        }
        damage.setAtlas(atlas);
    }
    FrameDamage::Result d = damage.update(dd, fbw, fbh, backgroundKey, updatedAreas);
    updatedAreas.clear();
    CopySubBufferFn copy = d.whole ? nullptr : copySubBuffer();
    if (!d.whole && d.rects.empty()) return;
    if (!copy) {
        glDisable(GL_SCISSOR_TEST);
        glClear(GL_COLOR_BUFFER_BIT);
        renderDrawData(dd, fbw, fbh);
        glfwSwapBuffers(glfw);
        kept.drawnWhole();
        askDrawableSize = true;
        framesPresented++;
        pixelsRedrawn += static_cast<std::uint64_t>(fbw) * static_cast<std::uint64_t>(fbh);
        return;
    }
    presentRects(dd, fbw, fbh, d.rects);
}

// Only the rectangles are drawn, each cleared and drawn again whole (renderDrawData). They reach
// the window a copy each, or as one copy of their bounds where the back buffer holds what the
// window shows.
void WindowCore::presentRects(ImDrawData* dd, int fbw, int fbh, const std::vector<PixelRect>& rects) {
    if (rects.empty()) return;
    CopySubBufferFn copy = copySubBuffer();
    renderDrawData(dd, fbw, fbh, &rects, opaqueClear);
    Display* dpy = glfwGetX11Display();
    GLXWindow drawable = glfwGetGLXWindow(glfw);
    std::uint64_t drawn = 0;
    PixelRect bounds = rects.front();
    for (const PixelRect& r : rects) {
        drawn += static_cast<std::uint64_t>(r.w) * static_cast<std::uint64_t>(r.h);
        const int x1 = std::max(bounds.x + bounds.w, r.x + r.w), y1 = std::max(bounds.y + bounds.h, r.y + r.h);
        bounds.x = std::min(bounds.x, r.x);
        bounds.y = std::min(bounds.y, r.y);
        bounds.w = x1 - bounds.x;
        bounds.h = y1 - bounds.y;
    }
    // Each copy waits for the X server (Mesa's software driver syncs after its put), and copying
    // a few more pixels costs less than that: where the back buffer holds what the window shows,
    // rectangles close together go out as one copy of their bounds.
    constexpr std::uint64_t kCopySlack = 64 * 1024;
    const std::uint64_t boundsArea = static_cast<std::uint64_t>(bounds.w) * static_cast<std::uint64_t>(bounds.h);
    // Pixels put to the window from memory are not in the back buffer: the bounds must not reach them.
    kept.drawnByGL(rects);
    if (rects.size() > 1 && boundsArea <= drawn + kCopySlack && backBufferKeptByDriver() && !kept.staleWithin(bounds))
        copy(dpy, drawable, bounds.x, fbh - bounds.y - bounds.h, bounds.w, bounds.h);
    else
        for (const PixelRect& r : rects) copy(dpy, drawable, r.x, fbh - r.y - r.h, r.w, r.h);
    pixelsRedrawn += drawn;
    framesPresented++;
    partialFrames++;
}

// A region frame from kept pixels: true when every piece of the rectangles was kept and went to
// the window with XPutImage (the requests are flushed, not waited for). Else false, with the
// pieces GL is to draw and keep when their pixels may be kept at all: only where software GL
// presents, for an opaque frame of a 24-bit true-colour window without textures updated in place.
bool WindowCore::putKeptPixels(ImDrawData* dd, int fbw, int fbh, const std::vector<PixelRect>& rects,
                               std::vector<PresentCache::Piece>& pieces) {
    pieces.clear();
    Display* dpy = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(glfw);
    if (!dpy || !xw || !opaqueClear || !updatedAreas.empty() || !canPutPixels() || memoryPutDepth != 24) return false;
    pieces = kept.pieces(dd, fbw, fbh, *opaqueClear, rects);
    std::vector<std::vector<std::uint32_t>> pixels;
    if (!kept.assemble(pieces, rects, pixels)) return false;
    std::uint64_t drawn = 0;
    for (std::size_t i = 0; i < rects.size(); i++) {
        const PixelRect& r = rects[i];
        if (pixels[i].empty()) continue;
        XImage* img = XCreateImage(dpy, static_cast<Visual*>(memoryPutVisual), memoryPutDepth, ZPixmap, 0,
                                   reinterpret_cast<char*>(pixels[i].data()), static_cast<unsigned>(r.w),
                                   static_cast<unsigned>(r.h), 32, r.w * 4);
        // GL draws the frame instead (the rectangles already put are drawn again).
        if (!img) return false;
        XPutImage(dpy, xw, static_cast<GC>(memoryPutGc), img, 0, 0, r.x, r.y, static_cast<unsigned>(r.w),
                  static_cast<unsigned>(r.h));
        img->data = nullptr;
        XDestroyImage(img);
        drawn += static_cast<std::uint64_t>(r.w) * static_cast<std::uint64_t>(r.h);
    }
    XFlush(dpy);
    kept.putFromMemory(rects);
    pieces.clear();
    pixelsRedrawn += drawn;
    framesPresented++;
    partialFrames++;
    framesFromMemory++;
    return true;
}

// Where software GL presents, the window's pixels may go to it from memory: a visual of 24-bit
// true colour (BGRX words) or, for a translucent window, of 32 bits (premultiplied BGRA words).
bool WindowCore::canPutPixels() {
    if (memoryPut != 0) return memoryPut > 0;
    memoryPut = -1;
    Display* dpy = glfwGetX11Display();
    const ::Window xw = glfw ? glfwGetX11Window(glfw) : 0;
    XWindowAttributes a{};
    if (!dpy || !xw || !backBufferKeptByDriver() || !XGetWindowAttributes(dpy, xw, &a) || !a.visual) return false;
    if ((a.depth != 24 && a.depth != 32) || a.visual->c_class != TrueColor || a.visual->red_mask != 0xFF0000 ||
        a.visual->green_mask != 0xFF00 || a.visual->blue_mask != 0xFF)
        return false;
    char probe[4] = {};
    XImage* img = XCreateImage(dpy, a.visual, static_cast<unsigned>(a.depth), ZPixmap, 0, probe, 1, 1, 32, 4);
    const bool words = img && img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
    if (img) {
        img->data = nullptr;
        XDestroyImage(img);
    }
    if (!words) return false;
    memoryPutGc = XCreateGC(dpy, xw, 0, nullptr);
    memoryPutVisual = a.visual;
    memoryPutDepth = a.depth;
    if (!memoryPutGc) return false;
    memoryPut = 1;
    return true;
}

bool WindowCore::cpuDrawsNext() {
    if (!undecorated || !glfw || Clock::now() < cpuRefusedUntil) return false;
    return canPutPixels();
}

// The frame's shapes drawn by the CPU into the window's pixels where they changed (the damaged
// rectangles, or all of them), each rectangle put to the window; the requests go out with the
// other windows' at the end of the pass (AppCore::mainLoop). False when the frame holds anything
// the CPU does not draw: GL draws it then.
bool WindowCore::presentByCpu(ImDrawData* dd, int fbw, int fbh, std::uint64_t backgroundKey, std::uint32_t clear) {
    if (!dd || fbw <= 0 || fbh <= 0) return false;
    std::vector<CpuShape> shapes;
    if (!cpuShapes(*dd, fbw, fbh, app.textures, shapes)) return false;
    FrameDamage::Result d = damage.update(dd, fbw, fbh, backgroundKey, updatedAreas);
    updatedAreas.clear();
    cpuShapesDrawn = std::move(shapes);
    Display* dpy = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(glfw);
    if (!cpuPixelsCurrent) d.whole = true;
    cpuPixelsCurrent = true;
    if (cpuWidth != fbw || cpuHeight != fbh || !cpuImage) {
        if (cpuImage) {
            auto* old = static_cast<XImage*>(cpuImage);
            old->data = nullptr;
            XDestroyImage(old);
            cpuImage = nullptr;
        }
        cpuPixels.assign(static_cast<std::size_t>(fbw) * static_cast<std::size_t>(fbh), clear);
        cpuImage = XCreateImage(dpy, static_cast<Visual*>(memoryPutVisual), static_cast<unsigned>(memoryPutDepth), ZPixmap, 0,
                                reinterpret_cast<char*>(cpuPixels.data()), static_cast<unsigned>(fbw),
                                static_cast<unsigned>(fbh), 32, fbw * 4);
        if (!cpuImage) return false;
        cpuWidth = fbw;
        cpuHeight = fbh;
        d.whole = true;
    }
    if (!d.whole && d.rects.empty()) return true;
    std::vector<PixelRect> rects = d.whole ? std::vector<PixelRect>{{0, 0, fbw, fbh}} : d.rects;
    std::uint64_t drawn = 0;
    for (const PixelRect& r : rects) {
        cpuDraw(cpuShapesDrawn, cpuPixels.data(), fbw, r, clear);
        XPutImage(dpy, xw, static_cast<GC>(memoryPutGc), static_cast<XImage*>(cpuImage), r.x, r.y, r.x, r.y,
                  static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
        drawn += static_cast<std::uint64_t>(r.w) * static_cast<std::uint64_t>(r.h);
    }
    app.pixelsPut = true;
    pixelsRedrawn += drawn;
    framesPresented++;
    framesByCpu++;
    if (!d.whole) partialFrames++;
    return true;
}

}  // namespace orvanta::kit::detail
