#include "kit/window.hpp"

#include <imgui_internal.h>

#include <cfloat>
#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "kit/detail/core.hpp"

// Xlib's macros (Status, None, Bool) must not reach the headers above.
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <cstring>

namespace orvanta::kit {
namespace detail {
void setCursorCache(int x, int y);
void drawDialogs(WindowCore& w, DrawContext& ctx);
void layoutDialogs(WindowCore& w, SizeF canvas);
bool dialogsBlockEsc(WindowCore& w);
void drawPopups(WindowCore& w, DrawContext& ctx);

namespace {
WindowCore* coreOf(GLFWwindow* g) { return static_cast<WindowCore*>(glfwGetWindowUserPointer(g)); }

void withContext(WindowCore& w, const std::function<void(ImGuiIO&)>& fn) {
    if (!w.ctx) return;
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(w.ctx);
    fn(ImGui::GetIO());
    ImGui::SetCurrentContext(prev);
}

void inputArrived(WindowCore& w) {
    w.extraFrames = 3;
    w.wholeWanted = true;
    w.dirty = true;
}

void onPos(GLFWwindow* g, int, int) {
    WindowCore& w = *coreOf(g);
    w.updateGeometry();
}
void onSize(GLFWwindow* g, int width, int height) {
    WindowCore& w = *coreOf(g);
    {
        const float s = w.pixelScale();
        std::lock_guard lock(w.mu);
        if (width > 0 && height > 0) w.size = {static_cast<float>(width) / s, static_cast<float>(height) / s};
    }
    if (width > 0 && height > 0) {
        w.configuredWidth = width;
        w.configuredHeight = height;
        w.nativeWidth = width;
        w.nativeHeight = height;
    }
    w.updateGeometry();
    w.requestLayout();
    w.markDirty();
}
void onClose(GLFWwindow* g) {
    WindowCore& w = *coreOf(g);
    glfwSetWindowShouldClose(g, GLFW_FALSE);
    std::function<void()> intercept;
    std::string title;
    {
        std::lock_guard lock(w.mu);
        intercept = w.closeIntercept;
        title = w.title;
    }
    // One line for each close the window system delivers: a close that was sent and never came
    // is told apart from one that came and was not obeyed.
    core::logf("kit: close requested window={} intercepted={}", core::quote(title), intercept != nullptr);
    if (intercept) {
        w.app.postUI(intercept);
        return;
    }
    if (auto self = w.self.lock()) self->Close();
}
void onFocus(GLFWwindow* g, int focused) {
    WindowCore& w = *coreOf(g);
    {
        std::lock_guard lock(w.mu);
        w.geo.focused = focused != 0;
    }
    withContext(w, [&](ImGuiIO& io) { io.AddFocusEvent(focused != 0); });
    inputArrived(w);
}
void onIconify(GLFWwindow* g, int iconified) {
    WindowCore& w = *coreOf(g);
    {
        std::lock_guard lock(w.mu);
        w.geo.iconified = iconified != 0;
        w.geo.valid = !w.geo.iconified && w.geo.mapped;
    }
    inputArrived(w);
}
// The window system lost the window's pixels (an expose): the next frame is drawn whole.
void onRefresh(GLFWwindow* g) {
    WindowCore& w = *coreOf(g);
    w.damage.invalidate();
    w.markDirty();
}
// The real pointer: dropped while the test driver's pointer owns the window.
void onCursor(GLFWwindow* g, double x, double y) {
    WindowCore& w = *coreOf(g);
    if (!w.driverPointer) w.inputCursor(x, y);
}
void onEnter(GLFWwindow* g, int entered) {
    WindowCore& w = *coreOf(g);
    if (w.driverPointer) return;
    if (!entered && w.resizeEdges == 0 && !(w.pressLatch[0]))
        withContext(w, [](ImGuiIO& io) {
            if (!io.MouseDown[0]) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        });
    inputArrived(w);
}
void onButton(GLFWwindow* g, int button, int action, int) {
    WindowCore& w = *coreOf(g);
    if (!w.driverPointer) w.inputButton(button, action);
}
void onScroll(GLFWwindow* g, double dx, double dy) {
    WindowCore& w = *coreOf(g);
    if (!w.driverPointer) w.inputScroll(dx, dy);
}
void onKey(GLFWwindow* g, int key, int, int action, int mods) { coreOf(g)->inputKey(key, action, mods); }
void onChar(GLFWwindow* g, unsigned int c) { coreOf(g)->inputChar(c); }

void setupKeyMap(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
    io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
    io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
    io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
    io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
    io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
    io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
    io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
    io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
    io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
    io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

const char* clipboardGet(void* user) { return glfwGetClipboardString(static_cast<GLFWwindow*>(user)); }
void clipboardSet(void* user, const char* text) { glfwSetClipboardString(static_cast<GLFWwindow*>(user), text); }
}  // namespace

// Pixels of a length in units: whole units, so that a window's canvas is a whole number of units
// where the scale is (ImGui cuts the clip of its windows to whole units); rounded up for a least size.
int pixelsOf(float units, float scale, bool up) {
    if (up) return static_cast<int>(std::ceil(std::ceil(units) * scale));
    return static_cast<int>(std::lround(std::round(units) * scale));
}

namespace {

void applyStyle(const Theme& theme) {
    ImGuiStyle& s = ImGui::GetStyle();
    ImGui::StyleColorsLight(&s);
    s.WindowRounding = 0;
    s.WindowBorderSize = 0;
    s.FrameRounding = theme.Size("inputRadius");
    s.GrabRounding = theme.Size("inputRadius");
    s.FramePadding = ImVec2(theme.Size("innerPadding"), 5);
    s.ItemSpacing = ImVec2(theme.Size("padding"), theme.Size("padding"));
    s.FrameBorderSize = theme.Size("inputBorder");
    s.PopupRounding = 4;
    s.ScrollbarSize = theme.Size("scrollBar");
    auto c = [&](const char* n) { return imColorF(theme.Color(n, ThemeVariant::Light)); };
    s.Colors[ImGuiCol_Text] = c("foreground");
    s.Colors[ImGuiCol_TextDisabled] = c("disabled");
    s.Colors[ImGuiCol_FrameBg] = c("inputBackground");
    s.Colors[ImGuiCol_FrameBgHovered] = c("inputBackground");
    s.Colors[ImGuiCol_FrameBgActive] = c("inputBackground");
    s.Colors[ImGuiCol_Border] = c("inputBorder");
    s.Colors[ImGuiCol_Button] = c("button");
    s.Colors[ImGuiCol_ButtonHovered] = c("hover");
    s.Colors[ImGuiCol_ButtonActive] = c("pressed");
    s.Colors[ImGuiCol_SliderGrab] = c("primary");
    s.Colors[ImGuiCol_SliderGrabActive] = c("primary");
    s.Colors[ImGuiCol_CheckMark] = c("primary");
    s.Colors[ImGuiCol_Header] = c("selection");
    s.Colors[ImGuiCol_HeaderHovered] = c("hover");
    s.Colors[ImGuiCol_HeaderActive] = c("pressed");
    s.Colors[ImGuiCol_PopupBg] = c("menuBackground");
    s.Colors[ImGuiCol_WindowBg] = c("background");
    s.Colors[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    s.Colors[ImGuiCol_Separator] = c("separator");
    s.Colors[ImGuiCol_TextSelectedBg] = c("selection");
    s.Colors[ImGuiCol_ModalWindowDimBg] = c("shadow");
}
}  // namespace

// ---- WindowCore ----

WindowCore::WindowCore(AppCore& a, std::string t, bool undec)
    : appKept(a.shared_from_this()), app(a), undecorated(undec), title(std::move(t)) {}

float WindowCore::pixelScale() const { return undecorated ? 1.f : app.contentScale.load(); }

// (x, y) in the window's pixels, as GLFW tells them.
void WindowCore::inputCursor(double x, double y) {
    const float s = pixelScale();
    lastCursor = ImVec2(static_cast<float>(x) / s, static_cast<float>(y) / s);
    withContext(*this, [&](ImGuiIO& io) { io.MousePos = lastCursor; });
    int cx = 0, cy = 0;
    {
        std::lock_guard lock(mu);
        cx = geo.contentX;
        cy = geo.contentY;
    }
    setCursorCache(cx + static_cast<int>(std::floor(x)), cy + static_cast<int>(std::floor(y)));
    inputArrived(*this);
}

void WindowCore::inputButton(int button, int action) {
    if (button < 0 || button >= 5) return;
    if (action == GLFW_PRESS) {
        pressLatch[button] = true;
        // Where the last motion event put the pointer: events arrive in order, so that is where
        // the press happened even if the pointer has moved on since.
        pressPos[button] = lastCursor;
    }
    if (action == GLFW_RELEASE) {
        releaseSeen[button] = true;
        releasePos[button] = lastCursor;
    }
    buttonHeld[button] = action == GLFW_PRESS;
    withContext(*this, [&](ImGuiIO& io) { io.MouseDown[button] = action == GLFW_PRESS; });
    inputArrived(*this);
}

void WindowCore::inputScroll(double dx, double dy) {
    withContext(*this, [&](ImGuiIO& io) {
        io.MouseWheelH += static_cast<float>(dx);
        io.MouseWheel += static_cast<float>(dy);
    });
    inputArrived(*this);
}

void WindowCore::inputKey(int key, int action, int mods) {
    if (key < 0 || key >= 512) return;
    if (action == GLFW_PRESS) keyLatch.push_back(key);
    if (action == GLFW_RELEASE) keyReleaseSeen.push_back(key);
    if (action != GLFW_REPEAT) keyHeld[key] = action == GLFW_PRESS;
    withContext(*this, [&](ImGuiIO& io) {
        if (action == GLFW_PRESS) io.KeysDown[key] = true;
        if (action == GLFW_RELEASE) io.KeysDown[key] = false;
        io.KeyCtrl = (mods & GLFW_MOD_CONTROL) != 0;
        io.KeyShift = (mods & GLFW_MOD_SHIFT) != 0;
        io.KeyAlt = (mods & GLFW_MOD_ALT) != 0;
        io.KeySuper = (mods & GLFW_MOD_SUPER) != 0;
    });
    inputArrived(*this);
}

void WindowCore::inputChar(unsigned codepoint) {
    app.fonts.noteCodepoint(codepoint);
    withContext(*this, [&](ImGuiIO& io) { io.AddInputCharacter(codepoint); });
    inputArrived(*this);
}

SizeF WindowCore::canvasSize() const {
    std::lock_guard lock(mu);
    return size;
}

void WindowCore::publishFrame() {
    auto frame = std::make_shared<FrameRecord>(std::move(recording));
    recording = FrameRecord{};
    {
        std::lock_guard lock(drawnMu);
        drawn = std::move(frame);
    }
    countFrame();
}

void WindowCore::countFrame() {
    {
        std::lock_guard lock(app.frameWaitMu);
        framesDrawn++;
    }
    app.frameWaitCv.notify_all();
}

void WindowCore::dropFrame() {
    std::lock_guard lock(drawnMu);
    drawn.reset();
}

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

void WindowCore::requestLayout() {
    if (layoutQueued.exchange(true)) return;
    std::weak_ptr<Window> weak = self;
    app.postUI([weak] {
        if (auto w = weak.lock()) {
            w->core().layoutQueued = false;
            w->core().layoutPass();
        }
    });
}

void WindowCore::layoutPass() {
    SizeF sz;
    ObjectPtr c;
    std::vector<ObjectPtr> ov;
    {
        std::lock_guard lock(mu);
        sz = size;
        c = content;
        ov = overlays;
    }
    SizeF min{0, 0};
    if (c) {
        min = c->MinSize();
        c->Move({0, 0});
        c->Resize({std::max(sz.width, min.width), std::max(sz.height, min.height)});
        relayout(*c);
    }
    for (auto& o : ov) {
        o->Move({0, 0});
        o->Resize(sz);
        relayout(*o);
    }
    layoutDialogs(*this, sz);
    {
        std::lock_guard lock(mu);
        minSize = min;
    }
    layoutGeneration++;
    markDirty();
}

NativeHandle WindowCore::handle() const {
    NativeHandle h;
    h.glfw = glfw;
    if (glfw) {
        h.display = glfwGetX11Display();
        h.xwindow = glfwGetX11Window(glfw);
    }
    return h;
}

void WindowCore::updateGeometry() {
    if (!glfw) return;
    int x = 0, y = 0, w = 0, h = 0, l = 0, t = 0, r = 0, b = 0;
    glfwGetWindowPos(glfw, &x, &y);
    glfwGetWindowSize(glfw, &w, &h);
    if (!undecorated) glfwGetWindowFrameSize(glfw, &l, &t, &r, &b);
    NativeGeometry g;
    std::function<void(const NativeHandle&, const NativeGeometry&)> hook;
    {
        std::lock_guard lock(mu);
        bool changedGeo = geo.contentX != x || geo.contentY != y || geo.contentWidth != w || geo.contentHeight != h;
        geo.contentX = x;
        geo.contentY = y;
        geo.contentWidth = w;
        geo.contentHeight = h;
        geo.frameKnown = undecorated || (l | t | r | b) != 0;
        geo.frameLeft = l;
        geo.frameTop = t;
        geo.frameRight = r;
        geo.frameBottom = b;
        geo.valid = geo.mapped && !geo.iconified;
        if (changedGeo) geo.configureSerial++;
        if (visible.load() && geo.valid) rememberedPos = std::make_pair(x - l, y - t);
        g = geo;
        hook = changedGeo ? configureHook : nullptr;
    }
    if (!undecorated && (l | t | r | b) != 0) {
        app.lastFrameLeft = l;
        app.lastFrameTop = t;
        app.lastFrameRight = r;
        app.lastFrameBottom = b;
    }
    if (hook) hook(handle(), g);
}

void WindowCore::create() {
    if (glfw) return;
    SizeF sz, min;
    std::string t;
    ResourcePtr ic;
    {
        std::lock_guard lock(mu);
        sz = size;
        min = minSize;
        t = title;
        ic = icon;
    }
    if (sz.width < 1 || sz.height < 1) sz = {std::max(min.width, 320.f), std::max(min.height, 240.f)};
    sz.width = std::max(sz.width, min.width);
    sz.height = std::max(sz.height, min.height);
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    if (undecorated) {
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    }
    const float scale = pixelScale();
    int w = pixelsOf(sz.width, scale), h = pixelsOf(sz.height, scale);
    glfw = glfwCreateWindow(w, h, t.c_str(), nullptr, app.shareWindow);
    if (!glfw && undecorated) {
        core::logf("kit: transparent window unavailable, using an ordinary one for {}", core::quote(t));
        glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_FALSE);
        glfw = glfwCreateWindow(w, h, t.c_str(), nullptr, app.shareWindow);
    }
    if (!glfw) {
        core::logf("kit: cannot create window {}", core::quote(t));
        return;
    }
    transparent = glfwGetWindowAttrib(glfw, GLFW_TRANSPARENT_FRAMEBUFFER) == GLFW_TRUE;
    {
        std::lock_guard lock(mu);
        size = {static_cast<float>(w) / scale, static_cast<float>(h) / scale};
    }
    glfwSetWindowUserPointer(glfw, this);
    glfwSetWindowPosCallback(glfw, onPos);
    glfwSetWindowSizeCallback(glfw, onSize);
    glfwSetWindowCloseCallback(glfw, onClose);
    glfwSetWindowFocusCallback(glfw, onFocus);
    glfwSetWindowIconifyCallback(glfw, onIconify);
    glfwSetWindowRefreshCallback(glfw, onRefresh);
    glfwSetCursorPosCallback(glfw, onCursor);
    glfwSetCursorEnterCallback(glfw, onEnter);
    glfwSetMouseButtonCallback(glfw, onButton);
    glfwSetScrollCallback(glfw, onScroll);
    glfwSetKeyCallback(glfw, onKey);
    glfwSetCharCallback(glfw, onChar);
    nativeWidth = w;
    nativeHeight = h;
    app.makeCurrent(glfw);
    glfwSwapInterval(0);
    ctx = ImGui::CreateContext(app.fonts.atlas());
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.ClipboardUserData = glfw;
    io.GetClipboardTextFn = clipboardGet;
    io.SetClipboardTextFn = clipboardSet;
    setupKeyMap(io);
    applyStyle(*app.currentTheme());
    if (!ic) {
        std::lock_guard lock(app.mu);
        ic = app.icon;
    }
    if (ic) {
        if (auto img = DecodeImage(*ic, 64, 64)) {
            GLFWimage gi{(*img)->width, (*img)->height, const_cast<unsigned char*>((*img)->rgba.data())};
            glfwSetWindowIcon(glfw, 1, &gi);
        }
    }
}

void WindowCore::show() {
    if (closed.load()) return;
    create();
    if (!glfw) return;
    std::optional<std::pair<int, int>> pos;
    bool center = false;
    std::string t;
    {
        std::lock_guard lock(mu);
        t = title;
        pos = pendingPos;
        pendingPos.reset();
        center = centerPending;
        centerPending = false;
        if (!pos) pos = rememberedPos;
    }
    visible = true;
    glfwSetWindowTitle(glfw, t.c_str());
    int fl = undecorated ? 0 : app.lastFrameLeft, ft = undecorated ? 0 : app.lastFrameTop;
    if (center && !pos) {
        GLFWmonitor* mon = glfwGetPrimaryMonitor();
        int mx = 0, my = 0, mw = 0, mh = 0;
        if (mon) glfwGetMonitorWorkarea(mon, &mx, &my, &mw, &mh);
        int w = 0, h = 0;
        glfwGetWindowSize(glfw, &w, &h);
        int ow = w + (undecorated ? 0 : app.lastFrameLeft + app.lastFrameRight);
        int oh = h + (undecorated ? 0 : app.lastFrameTop + app.lastFrameBottom);
        pos = std::make_pair(mx + std::max(0, (mw - ow) / 2), my + std::max(0, (mh - oh) / 2));
    }
    if (pos) glfwSetWindowPos(glfw, pos->first + fl, pos->second + ft);
    glfwShowWindow(glfw);
    {
        std::lock_guard lock(mu);
        geo.mapped = true;
        geo.iconified = false;
    }
    updateGeometry();
    if (pos) {
        // The window manager may have placed the frame elsewhere; the remembered position wins.
        std::lock_guard lock(mu);
        rememberedPos = pos;
    }
    ready = true;
    std::function<void(const NativeHandle&)> hook;
    {
        std::lock_guard lock(mu);
        hook = mapHook;
    }
    if (hook) hook(handle());
    extraFrames = 3;
    damage.invalidate();
    askDrawableSize = true;
    markDirty();
}

void WindowCore::hide() {
    if (!glfw) {
        visible = false;
        return;
    }
    updateGeometry();
    glfwHideWindow(glfw);
    visible = false;
    dropFrame();
    std::lock_guard lock(mu);
    geo.mapped = false;
    geo.valid = false;
}

void WindowCore::destroy() {
    ready = false;
    visible = false;
    dropFrame();
    if (ctx) {
        ImGui::DestroyContext(ctx);
        ctx = nullptr;
    }
    if (memoryPutGc) {
        if (Display* dpy = glfwGetX11Display()) XFreeGC(dpy, static_cast<GC>(memoryPutGc));
        memoryPutGc = nullptr;
    }
    memoryPut = 0;
    kept = PresentCache{};
    if (cpuImage) {
        auto* img = static_cast<XImage*>(cpuImage);
        img->data = nullptr;
        XDestroyImage(img);
        cpuImage = nullptr;
    }
    cpuPixels = {};
    cpuShapesDrawn = {};
    cpuWidth = cpuHeight = 0;
    cpuPixelsCurrent = false;
    if (glfw) {
        app.contextGone(glfw);
        glfwDestroyWindow(glfw);
        glfw = nullptr;
        app.makeCurrent(app.shareWindow);
    }
    std::lock_guard lock(mu);
    mapHook = nullptr;
    configureHook = nullptr;
    resizeEndHook = nullptr;
    geo = NativeGeometry{};
}

bool WindowCore::wantsFrame() const {
    return dirty.load() || extraFrames > 0 || animating.load() || resizeEdges != 0;
}

void WindowCore::applyMinSize() {
    SizeF min;
    {
        std::lock_guard lock(mu);
        min = minSize;
    }
    if (min == appliedMinSize) return;
    appliedMinSize = min;
    const float s = pixelScale();
    int mw = std::max(1, pixelsOf(std::ceil(min.width), s, true));
    int mh = std::max(1, pixelsOf(std::ceil(min.height), s, true));
    glfwSetWindowSizeLimits(glfw, mw, mh, GLFW_DONT_CARE, GLFW_DONT_CARE);
    int w = 0, h = 0;
    glfwGetWindowSize(glfw, &w, &h);
    if (w < mw || h < mh) glfwSetWindowSize(glfw, std::max(w, mw), std::max(h, mh));
}

void WindowCore::handleEdges(ImGuiIO& io, int w, int h) {
    constexpr float kBand = 10;
    bool down = buttonHeld[0];
    if (resizeEdges != 0) {
        double cx = 0, cy = 0;
        glfwGetCursorPos(glfw, &cx, &cy);
        int px = 0, py = 0;
        glfwGetWindowPos(glfw, &px, &py);
        double rootX = px + cx, rootY = py + cy;
        int dx = static_cast<int>(rootX - resizeStartCursorX), dy = static_cast<int>(rootY - resizeStartCursorY);
        int nx = resizeStartX, ny = resizeStartY, nw = resizeStartW, nh = resizeStartH;
        const float s = pixelScale();
        int minW = std::max(1, static_cast<int>(appliedMinSize.width * s)), minH = std::max(1, static_cast<int>(appliedMinSize.height * s));
        if (resizeEdges & 1) {
            nw = std::max(minW, resizeStartW - dx);
            nx = resizeStartX + (resizeStartW - nw);
        }
        if (resizeEdges & 2) nw = std::max(minW, resizeStartW + dx);
        if (resizeEdges & 4) {
            nh = std::max(minH, resizeStartH - dy);
            ny = resizeStartY + (resizeStartH - nh);
        }
        if (resizeEdges & 8) nh = std::max(minH, resizeStartH + dy);
        if (nx != px || ny != py) glfwSetWindowPos(glfw, nx, ny);
       
        if (nw != w || nh != h) glfwSetWindowSize(glfw, nw, nh);
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        io.MouseDown[0] = false;
        if (!down) {
            resizeEdges = 0;
            std::function<void(const NativeHandle&)> hook;
            {
                std::lock_guard lock(mu);
                hook = resizeEndHook;
            }
            if (hook) hook(handle());
        }
        return;
    }
    ImVec2 m = io.MousePos;
    int edges = 0;
    if (m.x > -FLT_MAX / 2 && m.x >= 0 && m.y >= 0 && m.x < w && m.y < h) {
        if (m.x < kBand) edges |= 1;
        if (m.x >= w - kBand) edges |= 2;
        if (m.y < kBand) edges |= 4;
        if (m.y >= h - kBand) edges |= 8;
    }
    if (edges != hoverEdges) {
        hoverEdges = edges;
        GLFWcursor* cur = nullptr;
        if ((edges & 3) && (edges & 12)) cur = app.cursors[3];
        else if (edges & 3) cur = app.cursors[1];
        else if (edges & 12) cur = app.cursors[2];
        glfwSetCursor(glfw, cur);
    }
    if (edges != 0 && pressLatch[0]) {
        resizeEdges = edges;
        int px = 0, py = 0;
        glfwGetWindowPos(glfw, &px, &py);
        resizeStartCursorX = px + m.x;
        resizeStartCursorY = py + m.y;
        resizeStartX = px;
        resizeStartY = py;
        resizeStartW = w;
        resizeStartH = h;
        pressLatch[0] = false;
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        io.MouseDown[0] = false;
    }
}

void dispatchPointer(WindowCore& w, ImGuiIO& io);

std::uint64_t WindowCore::settleSignature() const {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    auto bits = [](float f) {
        std::uint32_t u = 0;
        std::memcpy(&u, &f, sizeof u);
        return std::uint64_t{u};
    };
    for (ImGuiWindow* win : g.Windows) {
        if (!win->Active) continue;
        mix(win->ID);
        mix(bits(win->Pos.x) << 32 | bits(win->Pos.y));
        mix(bits(win->Size.x) << 32 | bits(win->Size.y));
    }
    mix(g.HoveredId);
    mix(g.ActiveId);
    mix(g.HoveredWindow ? g.HoveredWindow->ID : 0);
    return h;
}

// The pointer in root coordinates through a connection of its own (any thread, no main-thread
// round trip); nullopt without a display.
std::optional<std::pair<int, int>> queryRootPointer() {
    static std::mutex mu;
    static Display* own = nullptr;
    std::lock_guard lock(mu);
    if (!own) own = XOpenDisplay(nullptr);
    if (!own) return std::nullopt;
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(own, DefaultRootWindow(own), &root, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return std::pair{rx, ry};
}

namespace {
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
}  // namespace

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
    // The drawn rectangles below are framebuffer pixels only where a unit is one pixel.
    if (whole || objects.empty() || !copySubBuffer() || pixelScale() != 1) return std::nullopt;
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

void WindowCore::frame() {
    if (!glfw || !ctx) return;
    if (layoutGeneration.load() == 0) return;  // nothing laid out yet: keep the first frame whole
    // A change of the content is one frame; ImGui's late hover is settled after the frame
    // (settleSignature) only where the frame moved what hover is computed from.
    dirty = false;
    heldSince = {};
    framesBuilt++;
    // A frame the CPU draws needs no GL context of its own: no switch, no round trip to X.
    const bool cpu = cpuDrawsNext();
    if (!cpu) app.makeCurrent(glfw);
    ImGui::SetCurrentContext(ctx);
    applyMinSize();
    ImGuiIO& io = ImGui::GetIO();
    // The size to draw at, without a round trip to X in most frames. The GL driver sizes its back
    // buffer after the drawable when it first draws after a swap, asking X for the size; a partial
    // frame copies rectangles of that buffer, and one drawn at another size could copy from outside
    // it (an X error). So the first frame after a swap (or a show) asks X for the size too; other
    // frames keep the last frame's size, unless a configure event told of a new one: then the
    // driver is made to learn it first (a swap of the last frame, which shows what is shown), the
    // size is asked of X, and the frame, at a new size, is drawn whole. On X the window and its
    // framebuffer have the same size.
    // A frame the CPU draws is drawn at the size the last configure event gave, and a GL frame
    // after it asks X again.
    const bool sizeTold = configuredWidth > 0 && configuredHeight > 0 &&
                          (configuredWidth != drawnWidth || configuredHeight != drawnHeight);
    configuredWidth = configuredHeight = 0;
    if (cpu) {
        drawnWidth = nativeWidth;
        drawnHeight = nativeHeight;
        askDrawableSize = true;
    } else {
        if (!askDrawableSize && sizeTold && drawnWidth > 0 && drawnHeight > 0) {
            glfwSwapBuffers(glfw);
            askDrawableSize = true;
        }
        if (askDrawableSize || drawnWidth <= 0 || drawnHeight <= 0) {
            glfwGetFramebufferSize(glfw, &drawnWidth, &drawnHeight);
            askDrawableSize = false;
        }
    }
    const int fbw = drawnWidth, fbh = drawnHeight;
    const int w = fbw, h = fbh;
    // ImGui lays out and takes input in units; its draw data reaches the framebuffer scaled.
    const float scale = pixelScale();
    io.DisplaySize = ImVec2(static_cast<float>(w) / scale, static_cast<float>(h) / scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    io.FontGlobalScale = 1 / scale;
    Clock::time_point now = Clock::now();
    float dt = lastFrame.time_since_epoch().count() == 0 ? 1.f / 60 : std::chrono::duration<float>(now - lastFrame).count();
    io.DeltaTime = std::max(dt, 1e-4f);
    lastFrame = now;
    // A region frame only while the atlas keeps its texels: new ones may change any text.
    std::optional<Region> region = regionOfRepaints(fbw, fbh);
    if (app.fonts.textureStale || !app.fonts.textureId || !app.fonts.texelsAdded.empty() || cpu) region.reset();
    // Button changes reach ImGui one per frame and button, each where it happened: a press at the
    // pointer position of the press, a release at that of the release, even when the pointer has
    // moved on (or left the window) since; the movement shows in the next frame. A press and a
    // release between two frames take two frames, so a press and release inside a button is a
    // click whatever the pointer does next. A press that arrived after a release ImGui has not
    // seen yet waits one frame, so that the release registers and the press counts as a new one.
    ImVec2 pointerNow = io.MousePos;
    std::optional<ImVec2> seenAt;
    bool carryPress[5] = {};
    for (int i = 0; i < 5; i++) {
        if (releaseSeen[i]) releasePending[i] = true;
        bool imguiDown = io.MouseDownDuration[i] >= 0;
        if (releasePending[i] && imguiDown) {
            io.MouseDown[i] = false;
            releasePending[i] = false;
            carryPress[i] = pressLatch[i];
            if (i < 3 && !seenAt) seenAt = releasePos[i];
            continue;
        }
        // A release of a press ImGui never saw (an edge resize took it) is nothing to deliver.
        if (!pressLatch[i]) releasePending[i] = false;
        if (pressLatch[i]) {
            io.MouseDown[i] = true;
            if (i < 3 && !seenAt) seenAt = pressPos[i];
            continue;
        }
        io.MouseDown[i] = buttonHeld[i];
    }
    bool pressMoved = seenAt && (seenAt->x != pointerNow.x || seenAt->y != pointerNow.y);
    if (seenAt) io.MousePos = *seenAt;
    std::vector<int> latched, carried;
    for (int k : keyLatch) {
        bool released = std::find(keyReleaseSeen.begin(), keyReleaseSeen.end(), k) != keyReleaseSeen.end();
        if (io.KeysDownDuration[k] >= 0 && released) {
            io.KeysDown[k] = false;
            carried.push_back(k);
            continue;
        }
        io.KeysDown[k] = true;
        latched.push_back(k);
    }
    keyLatch = carried;
    keyReleaseSeen.clear();
    for (int i = 0; i < 5; i++) releaseSeen[i] = false;
    if (undecorated) handleEdges(io, w, h);
    for (int i = 0; i < 5; i++) pressLatch[i] = carryPress[i];
    auto any = [](const bool(&flags)[5]) { return std::any_of(std::begin(flags), std::end(flags), [](bool b) { return b; }); };
    if (!carried.empty() || any(carryPress) || any(releasePending)) extraFrames = std::max(extraFrames, 2);
    if (io.Fonts->Fonts.Size == 0) return;
    if (app.fonts.textureStale || !app.fonts.textureId || !app.fonts.texelsAdded.empty()) app.makeAnyCurrent();
    if (app.fonts.textureStale || !app.fonts.textureId) {
        unsigned char* px = nullptr;
        int tw = 0, th = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &tw, &th);
        if (app.fonts.textureId) deleteTexture(app.fonts.textureId);
        ImageData img;
        img.width = tw;
        img.height = th;
        img.rgba.assign(px, px + static_cast<size_t>(tw) * th * 4);
        app.fonts.textureId = uploadTexture(img);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(app.fonts.textureId)));
        app.fonts.textureStale = false;
        app.fonts.texelsAdded = {};
    } else if (!app.fonts.texelsAdded.empty()) {
        unsigned char* px = nullptr;
        int tw = 0, th = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &tw, &th);
        const auto& r = app.fonts.texelsAdded;
        updateTexels(app.fonts.textureId, px, tw, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
        app.fonts.texelsAdded = {};
    }
    auto theme = app.currentTheme();
    ImGui::NewFrame();
    ImGui::PushFont(app.fonts.font(FontFace::Regular, theme->Size("text") * scale));
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    constexpr ImGuiWindowFlags kRoot = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                       ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse |
                                       ImGuiWindowFlags_NoNavFocus;
    ObjectPtr c;
    std::vector<ObjectPtr> ov;
    std::optional<core::Rgba> clear, key;
    {
        std::lock_guard lock(mu);
        c = content;
        ov = overlays;
        clear = clearColor;
        key = colorKey;
    }
    // A region frame keeps the pointer targets and the test driver's record of the last whole
    // one: nothing moved since.
    std::vector<ImVec4> regionArea;
    if (region) {
        const ImVec2 scale = io.DisplayFramebufferScale;
        for (const PixelRect& r : region->drawn)
            regionArea.emplace_back(r.x / scale.x, r.y / scale.y, (r.x + r.w) / scale.x, (r.y + r.h) / scale.y);
    } else {
        targets.clear();
    }
    updatedAreas.clear();
    const bool recordingFrames = app.recordFrames.load();
    FrameRecord* rec = nullptr;
    if (recordingFrames && !region) {
        recording = FrameRecord{};
        rec = &recording;
    }
    // Images drawn in a frame the CPU draws are read from memory, not uploaded.
    app.textures.cpuFrame = cpu;
    ImGui::Begin("##root", nullptr, kRoot);
    DrawContext dc{*this, app, *theme};
    dc.dl = ImGui::GetWindowDrawList();
    dc.colorKey = key;
    dc.targets = region ? nullptr : &targets;
    dc.record = rec;
    dc.region = region ? &regionArea : nullptr;
    if (rec) dc.layer = rec->addLayer("content");
    if (c) dc.drawChild(*c);
    ImGui::End();
    for (size_t i = 0; i < ov.size(); i++) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        std::string id = "##overlay" + std::to_string(i);
        ImGui::Begin(id.c_str(), nullptr, kRoot & ~ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        DrawContext oc{*this, app, *theme};
        oc.dl = ImGui::GetWindowDrawList();
        oc.colorKey = key;
        oc.targets = &targets;
        oc.record = rec;
        if (rec) oc.layer = rec->addLayer("overlay");
        oc.drawChild(*ov[i]);
        ImGui::End();
    }
    DrawContext top{*this, app, *theme};
    top.colorKey = key;
    top.targets = region ? nullptr : &targets;
    top.record = rec;
    drawDialogs(*this, top);
    drawPopups(*this, top);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    if (!region) dispatchPointer(*this, io);
    app.textures.cpuFrame = false;
    ImGui::Render();
    for (int k : latched)
        if (!keyHeld[k]) io.KeysDown[k] = false;
    for (int i = 0; i < 5; i++)
        if (!buttonHeld[i]) io.MouseDown[i] = false;
    if (pressMoved && resizeEdges == 0) {
        io.MousePos = pointerNow;
        extraFrames = std::max(extraFrames, 2);
    }

    core::Rgba bg = clear.value_or(theme->Color("background", ThemeVariant::Light));
    if (!transparent.load()) bg.a = 255;
    opaqueClear = bg.a == 255 ? std::optional<ImU32>(IM_COL32(bg.r, bg.g, bg.b, 255)) : std::nullopt;
    // Creating a window or a context on this pass may have left Xlib's default handler in place.
    keepXErrorHandler();
    const std::uint64_t backgroundKey = (std::uint64_t{bg.r} << 24) | (bg.g << 16) | (bg.b << 8) | bg.a;
    // Premultiplied clear: a transparent framebuffer composites as premultiplied alpha.
    const std::uint32_t premultiplied = (std::uint32_t{bg.a} << 24) | ((bg.r * bg.a + 127) / 255 << 16) |
                                        ((bg.g * bg.a + 127) / 255 << 8) | ((bg.b * bg.a + 127) / 255);
    const bool drawnByCpu = cpu && presentByCpu(ImGui::GetDrawData(), fbw, fbh, backgroundKey, premultiplied);
    if (cpu) cpuRefusals = drawnByCpu ? 0 : std::min(cpuRefusals + 1, 6);
    if (cpu && !drawnByCpu) {
        // GL draws this frame whole: its back buffer does not hold what the CPU put. The CPU
        // tries again after a while, longer each time in a row it could not.
        cpuRefusedUntil = Clock::now() + std::chrono::milliseconds(250) * (1 << cpuRefusals);
        damage.invalidate();
        app.makeCurrent(glfw);
        glfwGetFramebufferSize(glfw, &drawnWidth, &drawnHeight);
        askDrawableSize = false;
    }
    if (!drawnByCpu) {
        // What GL draws is not in the pixels the CPU keeps: its next frame is drawn whole.
        cpuPixelsCurrent = false;
        glViewport(0, 0, fbw, fbh);
        float a = bg.a / 255.f;
        glClearColor(bg.r / 255.f * a, bg.g / 255.f * a, bg.b / 255.f * a, a);
    }
    if (drawnByCpu) {
        // Drawn and put to the window (presentByCpu).
    } else if (region) {
        const std::vector<PixelRect> changed = regionPixels(*region, fbw, fbh);
        if (!changed.empty()) {
            // Pixels kept from earlier frames stand in for GL where they all are (PresentCache);
            // else GL draws the rectangles, and what it drew is kept for the frames to come.
            std::vector<PresentCache::Piece> pieces;
            if (!putKeptPixels(ImGui::GetDrawData(), fbw, fbh, changed, pieces)) {
                presentRects(ImGui::GetDrawData(), fbw, fbh, changed);
                if (!pieces.empty()) kept.keep(pieces, fbh);
            }
            regionFrames++;
        }
        damage.forget(changed);
        // A picture updated in place outside the rectangles (none should be: a picture that
        // changes is repainted) is shown by a whole frame next.
        const ImVec2 scale = io.DisplayFramebufferScale;
        for (const ImVec4& u : updatedAreas) {
            const bool inside = std::any_of(changed.begin(), changed.end(), [&](const PixelRect& r) {
                return u.x * scale.x >= r.x && u.y * scale.y >= r.y && u.z * scale.x <= r.x + r.w && u.w * scale.y <= r.y + r.h;
            });
            if (inside) continue;
            damage.invalidate();
            markDirty();
            break;
        }
        updatedAreas.clear();
    } else {
        present(ImGui::GetDrawData(), fbw, fbh, backgroundKey);
    }
    if (rec) publishFrame();
    else if (recordingFrames && region) countFrame();
    // ImGui picks the hovered window at the start of a frame from the windows of the frame
    // before, and widgets see the hovered and active item of the frame before: when this frame
    // opened, closed or moved a layer or changed those items, one more frame settles them.
    // Otherwise (a meter's bar, a label's text) the frame already shows what the next would.
    if (std::uint64_t settle = region ? lastSettleSignature : settleSignature(); settle != lastSettleSignature) {
        lastSettleSignature = settle;
        extraFrames = std::max(extraFrames, 2);
    }
    if (extraFrames > 0) extraFrames--;
    // ImGui settles hover and activation one frame late: keep drawing while a pop-up or drag is
    // in progress.
    if (ImGui::IsAnyItemActive() || ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId)) {
        if (extraFrames < 1) extraFrames = 1;
    }
    if (drawnLayoutGeneration != layoutGeneration.load()) {
        drawnLayoutGeneration = layoutGeneration.load();
    }
}

}  // namespace detail

// ---- Window ----

Window::Window(detail::AppCore& app, std::string title, bool undecorated)
    : m_core(std::make_unique<detail::WindowCore>(app, std::move(title), undecorated)) {}

Window::~Window() {
    ObjectPtr c;
    {
        std::lock_guard lock(m_core->mu);
        c = m_core->content;
    }
    if (c) c->setOwner(nullptr);
}

void Window::SetTitle(std::string title) {
    detail::noteText(title);
    {
        std::lock_guard lock(m_core->mu);
        m_core->title = title;
    }
    auto self = shared_from_this();
    m_core->app.postMain([self, title] {
        if (self->m_core->glfw) glfwSetWindowTitle(self->m_core->glfw, title.c_str());
    });
}

std::string Window::Title() const {
    std::lock_guard lock(m_core->mu);
    return m_core->title;
}

void Window::SetIcon(ResourcePtr icon) {
    {
        std::lock_guard lock(m_core->mu);
        m_core->icon = icon;
    }
    auto self = shared_from_this();
    m_core->app.postMain([self, icon] {
        if (!self->m_core->glfw || !icon) return;
        if (auto img = DecodeImage(*icon, 64, 64)) {
            GLFWimage gi{(*img)->width, (*img)->height, const_cast<unsigned char*>((*img)->rgba.data())};
            glfwSetWindowIcon(self->m_core->glfw, 1, &gi);
        }
    });
}

void Window::SetContent(ObjectPtr content) {
    ObjectPtr old;
    {
        std::lock_guard lock(m_core->mu);
        old = m_core->content;
        m_core->content = content;
    }
    if (old && old != content) old->setOwner(nullptr);
    if (content) {
        content->setParent(nullptr);
        content->setOwner(m_core.get());
    }
    m_core->requestLayout();
}

ObjectPtr Window::Content() const {
    std::lock_guard lock(m_core->mu);
    return m_core->content;
}

void Window::Refresh() {
    m_core->requestLayout();
    m_core->markDirty();
}

void Window::Resize(SizeF size) {
    {
        std::lock_guard lock(m_core->mu);
        size.width = std::max(size.width, m_core->minSize.width);
        size.height = std::max(size.height, m_core->minSize.height);
        m_core->size = size;
    }
    auto self = shared_from_this();
    m_core->app.postMain([self, size] {
        const float s = self->m_core->pixelScale();
        if (self->m_core->glfw)
            glfwSetWindowSize(self->m_core->glfw, detail::pixelsOf(size.width, s), detail::pixelsOf(size.height, s));
    });
    m_core->requestLayout();
}

SizeF WindowCanvas::Size() const { return m_window.core().canvasSize(); }

float Window::PixelScale() const { return m_core->pixelScale(); }

SizeF Window::LeastSize() const {
    std::lock_guard lock(m_core->mu);
    return m_core->minSize;
}

PointF WindowCanvas::AbsolutePositionOf(const CanvasObject& obj) const {
    PointF p{0, 0};
    for (const CanvasObject* o = &obj; o; o = o->parent()) {
        PointF q = o->Position();
        p.x += q.x;
        p.y += q.y;
    }
    return p;
}

void Window::Show() {
    auto self = shared_from_this();
    m_core->visible = true;
    if (m_core->layoutGeneration.load() > 0) {
        m_core->requestLayout();
        m_core->app.postMain([self] { self->m_core->show(); });
        return;
    }
    // Never laid out: the layout comes first, so that the native window opens at its least size
    // instead of growing to it after its first frames (and moving everything drawn in them).
    m_core->app.postUI([self] {
        if (!self->m_core->visible.load()) return;
        self->m_core->layoutPass();
        self->m_core->app.postMain([self] {
            if (self->m_core->visible.load()) self->m_core->show();
        });
    });
}

void Window::Hide() {
    auto self = shared_from_this();
    m_core->visible = false;
    m_core->app.postMain([self] { self->m_core->hide(); });
}

void Window::Close() {
    if (m_core->closed.exchange(true)) return;
    auto self = shared_from_this();
    m_core->app.postMain(
        [self] {
            self->m_core->destroy();
            std::function<void()> onClosed;
            {
                std::lock_guard lock(self->m_core->mu);
                onClosed = self->m_core->onClosed;
            }
            if (onClosed) self->m_core->app.postUI(onClosed);
            self->m_core->app.windowClosed(self);
        },
        [self] { self->m_core->app.windowClosed(self); });
}

bool Window::Visible() const { return m_core->visible.load(); }
bool Window::Closed() const { return m_core->closed.load(); }

void Window::RequestFocus() {
    auto self = shared_from_this();
    m_core->app.postMain([self] {
        if (self->m_core->glfw && self->m_core->visible.load()) glfwFocusWindow(self->m_core->glfw);
    });
}

void Window::CenterOnScreen() {
    {
        std::lock_guard lock(m_core->mu);
        m_core->centerPending = true;
    }
    auto self = shared_from_this();
    m_core->app.postMain([self] {
        auto& c = *self->m_core;
        if (!c.glfw || !c.visible.load()) return;
        {
            std::lock_guard lock(c.mu);
            c.centerPending = false;
        }
        GLFWmonitor* mon = glfwGetPrimaryMonitor();
        int mx = 0, my = 0, mw = 0, mh = 0;
        if (mon) glfwGetMonitorWorkarea(mon, &mx, &my, &mw, &mh);
        int w = 0, h = 0;
        glfwGetWindowSize(c.glfw, &w, &h);
        int l = 0, t = 0, r = 0, b = 0;
        if (!c.undecorated) glfwGetWindowFrameSize(c.glfw, &l, &t, &r, &b);
        int x = mx + std::max(0, (mw - (w + l + r)) / 2), y = my + std::max(0, (mh - (h + t + b)) / 2);
        glfwSetWindowPos(c.glfw, x + l, y + t);
    });
}

void Window::SetPositionBeforeShow(int x, int y) {
    bool shown = false;
    {
        std::lock_guard lock(m_core->mu);
        shown = m_core->ready.load() && m_core->visible.load();
        if (!shown) m_core->pendingPos = std::make_pair(x, y);
    }
    if (shown) SetPosition(x, y);
}

void Window::SetPosition(int x, int y) {
    auto self = shared_from_this();
    m_core->app.postMain([self, x, y] {
        auto& c = *self->m_core;
        if (!c.glfw || !c.visible.load()) {
            std::lock_guard lock(c.mu);
            c.pendingPos = std::make_pair(x, y);
            return;
        }
        int l = 0, t = 0, r = 0, b = 0;
        if (!c.undecorated) glfwGetWindowFrameSize(c.glfw, &l, &t, &r, &b);
        glfwSetWindowPos(c.glfw, x + l, y + t);
        std::lock_guard lock(c.mu);
        c.rememberedPos = std::make_pair(x, y);
    });
}

void Window::BringToFront() {
    auto self = shared_from_this();
    m_core->app.postMain([self] {
        if (self->m_core->glfw && self->m_core->visible.load()) {
            glfwShowWindow(self->m_core->glfw);
            glfwFocusWindow(self->m_core->glfw);
        }
    });
}

std::optional<PointF> Window::NativePosition() const {
    std::lock_guard lock(m_core->mu);
    if (!m_core->geo.valid) return std::nullopt;
    return PointF{static_cast<float>(m_core->geo.contentX - m_core->geo.frameLeft),
                  static_cast<float>(m_core->geo.contentY - m_core->geo.frameTop)};
}

std::optional<SizeF> Window::OuterSize() const {
    std::lock_guard lock(m_core->mu);
    if (!m_core->geo.valid) return std::nullopt;
    const auto& g = m_core->geo;
    return SizeF{static_cast<float>(g.contentWidth + g.frameLeft + g.frameRight),
                 static_cast<float>(g.contentHeight + g.frameTop + g.frameBottom)};
}

void Window::SetCloseIntercept(std::function<void()> fn) {
    std::lock_guard lock(m_core->mu);
    m_core->closeIntercept = std::move(fn);
}

void Window::SetOnClosed(std::function<void()> fn) {
    std::lock_guard lock(m_core->mu);
    m_core->onClosed = std::move(fn);
}

void Window::AddOverlay(ObjectPtr overlay) {
    if (!overlay) return;
    overlay->setParent(nullptr);
    overlay->setOwner(m_core.get());
    {
        std::lock_guard lock(m_core->mu);
        m_core->overlays.push_back(overlay);
    }
    m_core->requestLayout();
    RequestFocus();
}

void Window::RemoveOverlay(const ObjectPtr& overlay) {
    {
        std::lock_guard lock(m_core->mu);
        std::erase(m_core->overlays, overlay);
    }
    if (overlay) overlay->setOwner(nullptr);
    m_core->markDirty();
}

void Window::SetClearColor(std::optional<core::Rgba> c) {
    {
        std::lock_guard lock(m_core->mu);
        m_core->clearColor = c;
    }
    m_core->markDirty();
}

void Window::SetColorKey(std::optional<core::Rgba> key) {
    {
        std::lock_guard lock(m_core->mu);
        m_core->colorKey = key;
    }
    m_core->markDirty();
}

void Window::SetAnimating(bool on) {
    m_core->animating = on;
    m_core->markDirty();
}

bool Window::nativeReady() const { return m_core->ready.load(); }
bool Window::createdUndecorated() const { return m_core->undecorated; }
bool Window::transparentFramebuffer() const { return m_core->transparent.load(); }

void Window::runNative(std::function<void(const NativeHandle&)> fn, std::function<void(NativeUnavailable)> unavailable) {
    // A thread of another owner (a drag layer's hover poll) may still ask while the window's last
    // holder lets it go: the window is then gone, not an error of the caller.
    auto self = weak_from_this().lock();
    if (!self) {
        if (unavailable) unavailable(NativeUnavailable::NotCreated);
        return;
    }
    auto sharedUnavailable = std::make_shared<std::function<void(NativeUnavailable)>>(std::move(unavailable));
    m_core->app.postMain(
        [self, fn = std::move(fn), sharedUnavailable] {
            auto& c = *self->m_core;
            if (!c.glfw || !c.ready.load()) {
                if (*sharedUnavailable) (*sharedUnavailable)(NativeUnavailable::NotCreated);
                return;
            }
            fn(c.handle());
        },
        [sharedUnavailable] {
            if (*sharedUnavailable) (*sharedUnavailable)(NativeUnavailable::Terminated);
        });
}

NativeGeometry Window::nativeGeometry() const {
    std::lock_guard lock(m_core->mu);
    return m_core->geo;
}

void Window::setMapHook(std::function<void(const NativeHandle&)> hook) {
    std::lock_guard lock(m_core->mu);
    m_core->mapHook = std::move(hook);
}

void Window::setConfigureHook(std::function<void(const NativeHandle&, const NativeGeometry&)> hook) {
    std::lock_guard lock(m_core->mu);
    m_core->configureHook = std::move(hook);
}

void Window::setResizeEndHook(std::function<void(const NativeHandle&)> hook) {
    std::lock_guard lock(m_core->mu);
    m_core->resizeEndHook = std::move(hook);
}

}  // namespace orvanta::kit
