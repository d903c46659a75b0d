/*
 * Runs a kit window as a GLFW window with an ImGui context of its own, and lets other threads
 * steer it. GLFW callbacks find the window's core through the user pointer and feed input,
 * geometry and expose events into it. Window's setters store the wanted state under the core's
 * mutex and post the GLFW work to the main thread, while layout runs on the UI thread and
 * publishes the minimum size that the native side enforces. The native handle and the ImGui
 * context exist from create() until destroy(). Hooks are copied under the mutex and run after it
 * is released.
 */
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
// The callbacks use the result without a null check: create() sets the user pointer before it
// registers them.
WindowCore* coreOf(GLFWwindow* g) { return static_cast<WindowCore*>(glfwGetWindowUserPointer(g)); }

// Runs fn with this window's ImGui context current, then puts back the previous one, since an
// event for one window can arrive while another's context is current. Without a context, so before
// create() or after destroy(), fn is not run at all.
void withContext(WindowCore& w, const std::function<void(ImGuiIO&)>& fn) {
    if (!w.ctx) return;
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(w.ctx);
    fn(ImGui::GetIO());
    ImGui::SetCurrentContext(prev);
}

// Asks for several frames rather than one, because ImGui settles hover and focus over successive
// frames after an input. wantsFrame() stays true while extraFrames is above zero.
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
        std::lock_guard lock(w.mu);
        // A zero size is ignored, so the last usable size stays in place for layout and for a
        // later create().
        if (width > 0 && height > 0) w.size = {static_cast<float>(width), static_cast<float>(height)};
    }
    if (width > 0 && height > 0) {
        w.configuredWidth = width;
        w.configuredHeight = height;
        w.nativeWidth = width;
        w.nativeHeight = height;
    }
    // Runs after the block above has released mu, because updateGeometry() locks it itself.
    w.updateGeometry();
    w.requestLayout();
    w.markDirty();
}
void onClose(GLFWwindow* g) {
    WindowCore& w = *coreOf(g);
    // GLFW raises the close flag before it calls this. Clearing it leaves the decision to the
    // intercept or to Close().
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
    // An intercept replaces the close: the window stays open unless the handler calls Close()
    // itself. It is posted, so it runs on the UI thread and not inside the GLFW callback.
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
        // While iconified the geometry counts as unusable, so NativePosition() and OuterSize()
        // return nullopt.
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
    // The pointer is parked off the window only when nothing is in progress. During an edge
    // resize, with a press still latched or with the left button held, the position stays, so a
    // drag that leaves the window goes on.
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
// Keys and characters are passed on even while the driver owns the pointer; only the pointer
// handlers test driverPointer.
void onKey(GLFWwindow* g, int key, int, int action, int mods) { coreOf(g)->inputKey(key, action, mods); }
void onChar(GLFWwindow* g, unsigned int c) { coreOf(g)->inputChar(c); }

// inputKey() stores key states under raw GLFW key codes, and this table tells ImGui which index
// stands for which of its named keys. A key ImGui must act on by name needs an entry here.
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

// The user argument is io.ClipboardUserData, which create() sets to the GLFW window. GLFW owns the
// returned string, so ImGui must not free it.
const char* clipboardGet(void* user) { return glfwGetClipboardString(static_cast<GLFWwindow*>(user)); }
void clipboardSet(void* user, const char* text) { glfwSetClipboardString(static_cast<GLFWwindow*>(user), text); }

// Writes into the style of the current ImGui context, so the window's context must be current when
// this is called. Colours come from the theme's light variant.
void applyStyle(const Theme& theme) {
    ImGuiStyle& s = ImGui::GetStyle();
    // Fills the whole colour table first; entries not assigned below keep ImGui's light defaults.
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
    // Hovered and active frames get the idle colour, so an input's background does not change
    // under the pointer.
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
    // Fully transparent, so a child region shows what is drawn behind it.
    s.Colors[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    s.Colors[ImGuiCol_Separator] = c("separator");
    s.Colors[ImGuiCol_TextSelectedBg] = c("selection");
    s.Colors[ImGuiCol_ModalWindowDimBg] = c("shadow");
}
}  // namespace

// ---- WindowCore ----

WindowCore::WindowCore(AppCore& a, std::string t, bool undec)
    : appKept(a.shared_from_this()), app(a), undecorated(undec), title(std::move(t)) {}

void WindowCore::inputCursor(double x, double y) {
    // Kept apart from io.MousePos because inputButton() needs the last reported position, while
    // handleEdges() and onEnter() may overwrite the one in io.
    lastCursor = ImVec2(static_cast<float>(x), static_cast<float>(y));
    withContext(*this, [&](ImGuiIO& io) { io.MousePos = lastCursor; });
    int cx = 0, cy = 0;
    {
        std::lock_guard lock(mu);
        cx = geo.contentX;
        cy = geo.contentY;
    }
    // Floor and not a plain cast, since the pointer can be left of or above the content. With
    // contentX 100 and x -0.5 this gives 99, where truncation would give 100.
    setCursorCache(cx + static_cast<int>(std::floor(x)), cy + static_cast<int>(std::floor(y)));
    inputArrived(*this);
}

// Records a button event twice: as the current state, and as latches with positions. A click
// pressed and released between two frames leaves io.MouseDown false again, so only the latch still
// shows that it happened.
void WindowCore::inputButton(int button, int action) {
    // Keeps the index inside the five buttons that ImGui tracks.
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
        // Added and not assigned, so several wheel events between two frames sum up. ImGui clears
        // both values at the end of a frame.
        io.MouseWheelH += static_cast<float>(dx);
        io.MouseWheel += static_cast<float>(dy);
    });
    inputArrived(*this);
}

void WindowCore::inputKey(int key, int action, int mods) {
    // GLFW reports a key it does not know as -1, which would index before the start of the arrays.
    if (key < 0 || key >= 512) return;
    if (action == GLFW_PRESS) keyLatch.push_back(key);
    if (action == GLFW_RELEASE) keyReleaseSeen.push_back(key);
    // A repeat leaves the held state and the latches alone and only refreshes the modifiers below.
    if (action != GLFW_REPEAT) keyHeld[key] = action == GLFW_PRESS;
    withContext(*this, [&](ImGuiIO& io) {
        if (action == GLFW_PRESS) io.KeysDown[key] = true;
        if (action == GLFW_RELEASE) io.KeysDown[key] = false;
        // Modifiers come from the event's own mask and not from tracked key presses, so they are
        // set anew with each key event.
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

void WindowCore::requestLayout() {
    // Merges bursts: while one pass is queued, further requests return here, and the queued pass
    // reads the latest state when it runs.
    if (layoutQueued.exchange(true)) return;
    // Weak, so a queued pass does not keep a window alive; if the window is gone, the task does
    // nothing.
    std::weak_ptr<Window> weak = self;
    app.postUI([weak] {
        if (auto w = weak.lock()) {
            // Cleared before the pass and not after it, so a change made while layoutPass() runs
            // can queue another one. Otherwise that request would be lost.
            w->core().layoutQueued = false;
            w->core().layoutPass();
        }
    });
}

// Takes a snapshot under mu, lays the objects out without the lock, then publishes the result. The
// lock is not held across MinSize() and Resize() because they run the objects' own code.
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
        // The content never gets less than its own minimum. A 300x200 window with a 400x100
        // minimum gives content of 400x200, which overhangs until applyMinSize() widens the
        // window.
        c->Resize({std::max(sz.width, min.width), std::max(sz.height, min.height)});
        relayout(*c);
    }
    for (auto& o : ov) {
        o->Move({0, 0});
        // Overlays cover exactly the window, whatever their own minimum is, and do not add to
        // minSize.
        o->Resize(sz);
        relayout(*o);
    }
    layoutDialogs(*this, sz);
    {
        std::lock_guard lock(mu);
        // Without content this is 0x0, which lifts the previous limit.
        minSize = min;
    }
    // A value above zero tells Show() that minSize is known, so it need not wait for a first
    // layout.
    layoutGeneration++;
    markDirty();
}

// Bundles the raw native identifiers. They hold only until destroy(), so a receiver must not keep
// them longer.
NativeHandle WindowCore::handle() const {
    NativeHandle h;
    h.glfw = glfw;
    if (glfw) {
        h.display = glfwGetX11Display();
        h.xwindow = glfwGetX11Window(glfw);
    }
    return h;
}

// Reads the native state without the lock, publishes it under mu, then calls the configure hook
// with a copy. Does nothing without a native window.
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
        // Only the content's position and size count as a change; new frame extents alone neither
        // raise the serial nor call the hook.
        bool changedGeo = geo.contentX != x || geo.contentY != y || geo.contentWidth != w || geo.contentHeight != h;
        geo.contentX = x;
        geo.contentY = y;
        geo.contentWidth = w;
        geo.contentHeight = h;
        // Four zero extents on a decorated window are taken as not yet reported, and not as a
        // window without a frame.
        geo.frameKnown = undecorated || (l | t | r | b) != 0;
        geo.frameLeft = l;
        geo.frameTop = t;
        geo.frameRight = r;
        geo.frameBottom = b;
        geo.valid = geo.mapped && !geo.iconified;
        if (changedGeo) geo.configureSerial++;
        // Stores the outer corner, while GLFW reports the content's. With x 105 and a left frame
        // of 5, 100 is remembered.
        if (visible.load() && geo.valid) rememberedPos = std::make_pair(x - l, y - t);
        g = geo;
        hook = changedGeo ? configureHook : nullptr;
    }
    if (!undecorated && (l | t | r | b) != 0) {
        // Shared through the app because a window's own extents are not known before it is mapped;
        // show() uses these to place the next one.
        app.lastFrameLeft = l;
        app.lastFrameTop = t;
        app.lastFrameRight = r;
        app.lastFrameBottom = b;
    }
    if (hook) hook(handle(), g);
}

// Builds the hidden native window, its callbacks and its ImGui context; a second call returns at
// once. On failure glfw stays null, which show() checks for.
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
    // A window that was never given a size opens at 320x240, or larger if its minimum asks for it.
    if (sz.width < 1 || sz.height < 1) sz = {std::max(min.width, 320.f), std::max(min.height, 240.f)};
    sz.width = std::max(sz.width, min.width);
    sz.height = std::max(sz.height, min.height);
    // Hints are global to GLFW and stick between calls, so without this reset the undecorated
    // hints of one window would carry over to the next.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    if (undecorated) {
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    }
    int w = static_cast<int>(std::lround(sz.width)), h = static_cast<int>(std::lround(sz.height));
    // Created in one share group with shareWindow, so GL objects such as textures can be used from
    // either context.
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
    // Records what was granted and not what was asked for, since the retry above or the platform
    // may have dropped transparency.
    transparent = glfwGetWindowAttrib(glfw, GLFW_TRANSPARENT_FRAMEBUFFER) == GLFW_TRUE;
    {
        std::lock_guard lock(mu);
        // Writes back the rounded size, so the stored size matches the native one: 300.6 becomes
        // 301.
        size = {static_cast<float>(w), static_cast<float>(h)};
    }
    // Must come before the callbacks are registered, because each of them goes through this
    // pointer.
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
    // Acts on the current context, hence the makeCurrent() before it. With 0 a swap does not wait
    // for the display's refresh, so one window does not hold up the thread for the others.
    glfwSwapInterval(0);
    // A context given an atlas does not own it, so destroying this window's context leaves the
    // fonts in place.
    ctx = ImGui::CreateContext(app.fonts.atlas());
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    // A null name stops ImGui from writing its settings file to the working directory; the same
    // goes for the log file below.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // A blinking cursor would need new frames without any input.
    io.ConfigInputTextCursorBlink = false;
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.ClipboardUserData = glfw;
    io.GetClipboardTextFn = clipboardGet;
    io.SetClipboardTextFn = clipboardSet;
    setupKeyMap(io);
    applyStyle(*app.currentTheme());
    if (!ic) {
        // Only app.mu is held here: the window's own icon was copied earlier and mu released, so
        // the two locks are not nested.
        std::lock_guard lock(app.mu);
        ic = app.icon;
    }
    if (ic) {
        if (auto img = DecodeImage(*ic, 64, 64)) {
            // GLFW copies the pixels during the call, so pointing at the short-lived decoded image
            // is enough. The cast is needed because GLFWimage takes a non-const pointer and does
            // not write through it.
            GLFWimage gi{(*img)->width, (*img)->height, const_cast<unsigned char*>((*img)->rgba.data())};
            glfwSetWindowIcon(glfw, 1, &gi);
        }
    }
}

// Creates the native window if needed, places it and maps it. Position is chosen in this order: a
// pending one, the remembered one, then centring if it was asked for. With none of them the window
// system decides.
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
        // Both requests are used up by this show; a later one falls back to rememberedPos.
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
        // Centres the outer size. On a 1920 wide work area, an 800 wide window with 5 of frame on
        // each side gives (1920 - 810) / 2 = 555. The lower bound of 0 keeps an oversized window's
        // corner on the work area.
        pos = std::make_pair(mx + std::max(0, (mw - ow) / 2), my + std::max(0, (mh - oh) / 2));
    }
    // pos names the frame's outer corner but GLFW places the content, so the expected frame
    // extents are added.
    if (pos) glfwSetWindowPos(glfw, pos->first + fl, pos->second + ft);
    glfwShowWindow(glfw);
    {
        std::lock_guard lock(mu);
        // Set before updateGeometry(), which derives geo.valid from these two flags.
        geo.mapped = true;
        geo.iconified = false;
    }
    updateGeometry();
    if (pos) {
        // The window manager may have placed the frame elsewhere; the remembered position wins.
        std::lock_guard lock(mu);
        rememberedPos = pos;
    }
    // Raised before the map hook runs, so code that the hook starts through runNative() finds the
    // window ready.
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
    // Takes a last reading while the window is still mapped; the flags below then mark the
    // geometry as unusable.
    updateGeometry();
    glfwHideWindow(glfw);
    visible = false;
    dropFrame();
    std::lock_guard lock(mu);
    geo.mapped = false;
    geo.valid = false;
}

// Releases what hangs on the window before the window itself, and resets the fields so that
// nothing points at freed objects.
void WindowCore::destroy() {
    // Lowered first, so a task posted through runNative() that runs later reports NotCreated.
    ready = false;
    visible = false;
    dropFrame();
    if (ctx) {
        ImGui::DestroyContext(ctx);
        // From here on withContext() does nothing, so a late event cannot reach the freed context.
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
        // XDestroyImage also frees the image's data pointer. It is cleared first, so only the
        // image structure is released.
        img->data = nullptr;
        XDestroyImage(img);
        cpuImage = nullptr;
    }
    cpuPixels = {};
    cpuShapesDrawn = {};
    cpuWidth = cpuHeight = 0;
    cpuPixelsCurrent = false;
    if (glfw) {
        // Called while the window's GL context still exists, so this has to stay ahead of
        // glfwDestroyWindow().
        app.contextGone(glfw);
        glfwDestroyWindow(glfw);
        glfw = nullptr;
        // Destroying the window leaves no context current; this gives later GL calls one again.
        app.makeCurrent(app.shareWindow);
    }
    std::lock_guard lock(mu);
    // Dropping the hooks also releases whatever they captured.
    mapHook = nullptr;
    configureHook = nullptr;
    resizeEndHook = nullptr;
    geo = NativeGeometry{};
}

// An edge resize keeps frames coming on its own, because handleEdges() reads the pointer once per
// call and does not wait for events.
bool WindowCore::wantsFrame() const {
    return dirty.load() || extraFrames > 0 || animating.load() || resizeEdges != 0;
}

// Hands the minimum found by layout to the window system. The native window must exist, as glfw is
// not checked here.
void WindowCore::applyMinSize() {
    SizeF min;
    {
        std::lock_guard lock(mu);
        min = minSize;
    }
    if (min == appliedMinSize) return;
    appliedMinSize = min;
    // Rounded up, so content needing 100.2 gets 101 and is not cut; the floor of 1 covers an empty
    // window, as GLFW does not accept a zero limit.
    int mw = std::max(1, static_cast<int>(std::ceil(min.width)));
    int mh = std::max(1, static_cast<int>(std::ceil(min.height)));
    glfwSetWindowSizeLimits(glfw, mw, mh, GLFW_DONT_CARE, GLFW_DONT_CARE);
    int w = 0, h = 0;
    glfwGetWindowSize(glfw, &w, &h);
    // Enlarges only the dimension that is too small: 300x200 under a 400x150 minimum becomes
    // 400x200.
    if (w < mw || h < mh) glfwSetWindowSize(glfw, std::max(w, mw), std::max(h, mh));
}

// Lets the user resize the window by dragging a band along its border. Edges are bits: 1 left, 2
// right, 4 top, 8 bottom. While a drag runs, the first half applies it and returns; otherwise the
// second half tracks hovering and starts a drag.
void WindowCore::handleEdges(ImGuiIO& io, int w, int h) {
    constexpr float kBand = 10;
    bool down = buttonHeld[0];
    if (resizeEdges != 0) {
        double cx = 0, cy = 0;
        glfwGetCursorPos(glfw, &cx, &cy);
        int px = 0, py = 0;
        glfwGetWindowPos(glfw, &px, &py);
        // Measured in root coordinates, because dragging the left or top edge moves the window
        // itself and a window-relative position would shift with it.
        double rootX = px + cx, rootY = py + cy;
        int dx = static_cast<int>(rootX - resizeStartCursorX), dy = static_cast<int>(rootY - resizeStartCursorY);
        int nx = resizeStartX, ny = resizeStartY, nw = resizeStartW, nh = resizeStartH;
        int minW = std::max(1, static_cast<int>(appliedMinSize.width)), minH = std::max(1, static_cast<int>(appliedMinSize.height));
        if (resizeEdges & 1) {
            nw = std::max(minW, resizeStartW - dx);
            // Keeps the right edge fixed even when the minimum stops the drag. From x 100 and
            // width 300, a dx of 250 with minW 200 gives width 200 and x 200, so the right edge
            // stays at 400.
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
        // Hides pointer and button from ImGui during the drag, so no widget is hovered or pressed
        // by it.
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        io.MouseDown[0] = false;
        // Checked after the geometry was applied, so the release still gets its final size before
        // the end hook runs.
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
        // A corner sets two bits: a pointer at 4,4 gives 1 | 4 = 5 and resizes both ways.
        if (m.x < kBand) edges |= 1;
        if (m.x >= w - kBand) edges |= 2;
        if (m.y < kBand) edges |= 4;
        if (m.y >= h - kBand) edges |= 8;
    }
    // Touches the cursor only when the edge changes, not on every call. A null cursor restores the
    // default one.
    if (edges != hoverEdges) {
        hoverEdges = edges;
        GLFWcursor* cur = nullptr;
        if ((edges & 3) && (edges & 12)) cur = app.cursors[3];
        else if (edges & 3) cur = app.cursors[1];
        else if (edges & 12) cur = app.cursors[2];
        glfwSetCursor(glfw, cur);
    }
    // Starts on the latched press, so a press that began and ended between frames counts too.
    // Clearing the latch below uses the press up, and it is not also taken as a click.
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

// Folds the ImGui windows' places and the hovered and active items into one number; equal results
// from two frames mean that none of these changed, barring a hash collision. This window's context
// must be current.
std::uint64_t WindowCore::settleSignature() const {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    auto bits = [](float f) {
        std::uint32_t u = 0;
        // Hashes the exact bit pattern, so a move by a fraction of a pixel still changes the
        // result.
        std::memcpy(&u, &f, sizeof u);
        return std::uint64_t{u};
    };
    for (ImGuiWindow* win : g.Windows) {
        // Windows not submitted this frame are skipped, so a popup that closes changes the
        // signature.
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
    // The connection is shared by all callers, and the mutex lets one thread at a time use it.
    static std::mutex mu;
    static Display* own = nullptr;
    std::lock_guard lock(mu);
    // Opened on first use and kept. If opening fails, the next call tries again.
    if (!own) own = XOpenDisplay(nullptr);
    if (!own) return std::nullopt;
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // Fails when the pointer is on another screen of the display, which also yields nullopt.
    if (!XQueryPointer(own, DefaultRootWindow(own), &root, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return std::pair{rx, ry};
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
    // Other holders may keep the content alive after the window, and its owner pointer would then
    // lead to a destroyed core.
    if (c) c->setOwner(nullptr);
}

void Window::SetTitle(std::string title) {
    detail::noteText(title);
    {
        std::lock_guard lock(m_core->mu);
        m_core->title = title;
    }
    // The posted task holds the window, so m_core is still there when it runs.
    auto self = shared_from_this();
    m_core->app.postMain([self, title] {
        // Without a native window the stored title is enough, since show() applies it.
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
        // A null icon is stored but leaves a live window's icon as it is.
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
    // The old content is released before the new one is attached. Setting the same object again
    // skips this step.
    if (old && old != content) old->setOwner(nullptr);
    if (content) {
        // Content is the root of its tree; AbsolutePositionOf() stops climbing here.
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
        // Clamped to the minimum of the latest layout; before the first one the initial minSize
        // applies.
        size.width = std::max(size.width, m_core->minSize.width);
        size.height = std::max(size.height, m_core->minSize.height);
        m_core->size = size;
    }
    auto self = shared_from_this();
    m_core->app.postMain([self, size] {
        // Without a native window only the stored size changes, and create() picks it up.
        if (self->m_core->glfw)
            glfwSetWindowSize(self->m_core->glfw, static_cast<int>(std::lround(size.width)),
                              static_cast<int>(std::lround(size.height)));
    });
    m_core->requestLayout();
}

SizeF WindowCanvas::Size() const { return m_window.core().canvasSize(); }

// Adds up the positions from the object to its root, each being relative to its parent: 5,5 inside
// a container at 10,20 gives 15,25.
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
    // Set on the caller's thread, so Visible() is true before the native window appears.
    m_core->visible = true;
    if (m_core->layoutGeneration.load() > 0) {
        m_core->requestLayout();
        m_core->app.postMain([self] { self->m_core->show(); });
        return;
    }
    // Never laid out: the layout comes first, so that the native window opens at its least size
    // instead of growing to it after its first frames (and moving everything drawn in them).
    m_core->app.postUI([self] {
        // Hide() may have run while this task was queued. The main-thread task below tests again
        // for the same reason.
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
    // Only the first call gets through. closed also makes the core's show() return early, so a
    // closed window does not come back.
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
            // Posted after destroy(), so the handler runs on the UI thread and not in this task.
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
        // Stays set if the window is not shown yet; show() then centres it, unless it has a
        // pending or remembered position.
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
        // Uses the window's own frame extents, which are known now that it is shown. The sum
        // centres the outer size, and l and t below turn its corner into the content's.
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
    // Called outside the lock, as the window is already up and can be moved directly.
    if (shown) SetPosition(x, y);
}

void Window::SetPosition(int x, int y) {
    auto self = shared_from_this();
    m_core->app.postMain([self, x, y] {
        auto& c = *self->m_core;
        if (!c.glfw || !c.visible.load()) {
            // Kept for the next show(), where it takes precedence over the remembered position.
            std::lock_guard lock(c.mu);
            c.pendingPos = std::make_pair(x, y);
            return;
        }
        int l = 0, t = 0, r = 0, b = 0;
        if (!c.undecorated) glfwGetWindowFrameSize(c.glfw, &l, &t, &r, &b);
        glfwSetWindowPos(c.glfw, x + l, y + t);
        std::lock_guard lock(c.mu);
        // Stores the requested outer corner, so hiding and showing the window brings it back
        // there.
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
    // The outer corner: content at 105 with a left frame of 5 gives 100, the same convention
    // SetPosition() takes.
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
    // An empty function removes the intercept, and a close request then closes the window again.
    m_core->closeIntercept = std::move(fn);
}

void Window::SetOnClosed(std::function<void()> fn) {
    std::lock_guard lock(m_core->mu);
    m_core->onClosed = std::move(fn);
}

void Window::AddOverlay(ObjectPtr overlay) {
    if (!overlay) return;
    overlay->setParent(nullptr);
    // Attached before it enters the list, so a layout pass on another thread does not meet an
    // overlay without an owner.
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
    // A redraw is enough: overlays do not affect the size of the content or of each other.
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
    // While on, wantsFrame() stays true by itself. Marking dirty also draws one more frame after
    // switching off.
    m_core->markDirty();
}

// True from the first show() until destroy(). Hiding the window does not lower it, so runNative()
// also works on a hidden window.
bool Window::nativeReady() const { return m_core->ready.load(); }
bool Window::createdUndecorated() const { return m_core->undecorated; }
bool Window::transparentFramebuffer() const { return m_core->transparent.load(); }

// Runs fn on the main thread with the native handle, or calls unavailable with the reason. fn is
// called without a test and must not be empty; unavailable may be.
void Window::runNative(std::function<void(const NativeHandle&)> fn, std::function<void(NativeUnavailable)> unavailable) {
    // A thread of another owner (a drag layer's hover poll) may still ask while the window's last
    // holder lets it go: the window is then gone, not an error of the caller.
    auto self = weak_from_this().lock();
    if (!self) {
        if (unavailable) unavailable(NativeUnavailable::NotCreated);
        return;
    }
    // Shared because either of the two tasks below may need it, and it can be moved into only one.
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
    // Returns a copy taken under the lock, so its fields belong together; configureSerial tells
    // whether it has changed since.
    return m_core->geo;
}

void Window::setMapHook(std::function<void(const NativeHandle&)> hook) {
    std::lock_guard lock(m_core->mu);
    // Called by show() once the window is mapped; a hook set later waits for the next show().
    m_core->mapHook = std::move(hook);
}

void Window::setConfigureHook(std::function<void(const NativeHandle&, const NativeGeometry&)> hook) {
    std::lock_guard lock(m_core->mu);
    m_core->configureHook = std::move(hook);
}

void Window::setResizeEndHook(std::function<void(const NativeHandle&)> hook) {
    std::lock_guard lock(m_core->mu);
    // Called once per border drag, when the button is found released.
    m_core->resizeEndHook = std::move(hook);
}

}  // namespace orvanta::kit
