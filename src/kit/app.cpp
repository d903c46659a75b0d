#include "kit/app.hpp"

#include <algorithm>
#include <GLFW/glfw3.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/tasks.hpp"
#include "kit/detail/core.hpp"
#include "kit/detail/test_driver.hpp"

// The X connection's descriptor for the main loop's wait. Xlib last, its macros undone: they
// collide with names of this file.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#undef Status
#undef Bool
#undef None
#undef Success

extern char** environ;

namespace orvanta::kit {
namespace {
std::atomic<App*> g_current{nullptr};
// The current application's core, for the threads that reach it through currentApp(): a thread
// that found it keeps it whole while the application ends beside it.
std::mutex g_currentCoreMu;
std::weak_ptr<detail::AppCore> g_currentCore;
}  // namespace

namespace detail {

std::shared_ptr<AppCore> currentApp() {
    std::lock_guard lock(g_currentCoreMu);
    return g_currentCore.lock();
}

void postUI(std::function<void()> fn) {
    if (auto app = currentApp()) app->postUI(std::move(fn));
}

void noteText(std::string_view text) {
    if (auto app = currentApp()) app->fonts.noteText(text);
}

std::shared_ptr<Theme> theme() {
    if (auto app = currentApp()) return app->currentTheme();
    static auto fallback = std::make_shared<DefaultTheme>();
    return fallback;
}

void relayout(CanvasObject& obj) {
    obj.layoutChildren();
    Objects children;
    obj.collectChildren(children);
    for (auto& c : children)
        if (c) relayout(*c);
}

AppCore::AppCore(std::string appId)
    : id(std::move(appId)),
      prefs(FilePreferenceStore::fileFor(id)),
      theme(std::make_shared<DefaultTheme>()),
      m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (m_wakeFd < 0) core::logf("kit: eventfd failed: {}", std::strerror(errno));
}

AppCore::~AppCore() {
    end();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void AppCore::end() {
    std::deque<MainTask> mainLeft;
    {
        std::lock_guard lock(m_mainMu);
        terminated = true;
        mainLeft.swap(m_mainQueue);
    }
    for (auto& t : mainLeft)
        if (t.dropped) t.dropped();
    mainLeft.clear();
    // Taken out under the lock, let go after it: a task's captures may post as they go.
    std::deque<std::function<void()>> uiLeft;
    std::vector<std::shared_ptr<Animation>> animations;
    {
        std::lock_guard lock(m_uiMu);
        m_uiStop = true;
        uiLeft.swap(m_uiQueue);
        animations.swap(m_animations);
    }
    m_uiCv.notify_all();
    uiLeft.clear();
    animations.clear();
    if (m_uiThread.joinable()) {
        if (m_uiThread.get_id() == std::this_thread::get_id())
            m_uiThread.detach();  // the last holder let go in a UI callback: the loop ends after it
        else
            m_uiThread.join();
    }
    std::vector<WindowPtr> ws;
    {
        std::lock_guard lock(mu);
        ws.swap(windows);
    }
}

std::shared_ptr<Theme> AppCore::currentTheme() const {
    std::lock_guard lock(mu);
    return theme;
}

// The main loop sleeps in poll() on the X connection and on this eventfd. The wake never goes
// through the X server: an event posted there from another thread can be read into Xlib's queue
// behind the loop's back and then sleep there unseen, while a write to the eventfd always leaves
// the descriptor readable until the loop reads it.
void AppCore::wake() {
    wakesPosted.fetch_add(1, std::memory_order_relaxed);
    if (m_wakePending.exchange(true)) return;
    if (m_wakeFd < 0) return;
    const std::uint64_t one = 1;
    while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Sleeps until an X event, a wake or the deadline (none: no deadline), and never longer than
// kIdleRecheck. Main thread, GLFW up.
//
// The descriptor tells only of bytes nobody has read yet. An event that Xlib or XCB already took
// off the socket lies in memory and leaves the descriptor quiet; a sleep on the descriptor alone
// then lasts until the next byte comes, which on an idle console with nobody at the mouse may be
// never, and a close sent then is not seen. Two ways put an event there:
// - this thread's own round trips (a frame's or a GL call's reply wait reads whatever came before
//   the reply): XEventsQueued after a flush, asked right before the sleep, moves XCB's queue into
//   Xlib's and counts it, and nothing on this thread touches the connection between that and the
//   sleep;
// - a write on the connection from any other thread while this one sleeps: XCB reads what has
//   come in whenever it writes. No code of ours does that (every X call on this connection runs on
//   this thread), but a library could; no sleep outlasts kIdleRecheck, so such an event waits at
//   most that long.
void AppCore::waitForWork(std::optional<Clock::time_point> deadline) {
    Display* dpy = glfwGetX11Display();
    if (!dpy || XEventsQueued(dpy, QueuedAfterFlush) > 0) {
        glfwPollEvents();
        keepXErrorHandler();
        return;
    }
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    const nfds_t n = m_wakeFd >= 0 ? 2 : 1;
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = deadline && *deadline < now + kIdleRecheck ? *deadline : now + kIdleRecheck;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
    if (left < std::chrono::microseconds(500)) left = std::chrono::microseconds(500);
    timespec ts{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    int rc = ::ppoll(fds, n, &ts, nullptr);
    if (rc > 0 && n == 2 && (fds[1].revents & POLLIN)) {
        std::uint64_t count = 0;
        while (::read(m_wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        wakesSeen.fetch_add(1, std::memory_order_relaxed);
    }
    glfwPollEvents();
    keepXErrorHandler();
}

void AppCore::postMain(std::function<void()> fn, std::function<void()> dropped) {
    {
        std::lock_guard lock(m_mainMu);
        if (!terminated.load()) {
            m_mainQueue.push_back({std::move(fn), std::move(dropped)});
            fn = nullptr;
        }
    }
    if (fn == nullptr) {
        wake();
        return;
    }
    // The loop has ended: nothing will run it.
    if (dropped) dropped();
}

void AppCore::drainMain() {
    std::deque<MainTask> tasks;
    {
        std::lock_guard lock(m_mainMu);
        tasks.swap(m_mainQueue);
    }
    for (auto& t : tasks) {
        if (t.fn) core::runGuarded("kit main-thread task", t.fn);
    }
}

void AppCore::postUI(std::function<void()> fn) {
    {
        std::lock_guard lock(m_uiMu);
        if (m_uiStop) return;
        m_uiQueue.push_back(std::move(fn));
    }
    m_uiCv.notify_one();
}

void AppCore::addAnimation(std::shared_ptr<Animation> a) {
    {
        std::lock_guard lock(m_uiMu);
        if (terminated.load()) return;  // never ticked again
        for (auto& x : m_animations)
            if (x == a) return;
        m_animations.push_back(std::move(a));
        m_animWake = true;
    }
    m_uiCv.notify_one();
}

void AppCore::pokeAnimations() {
    {
        std::lock_guard lock(m_uiMu);
        m_animWake = true;
    }
    m_uiCv.notify_one();
}

void AppCore::removeAnimation(Animation* a) {
    std::lock_guard lock(m_uiMu);
    std::erase_if(m_animations, [a](const std::shared_ptr<Animation>& x) { return x.get() == a; });
}

// A change made by a UI task or an animation tick wants a frame that waits for the task's end
// anyway (holdFrames). So the end wakes the loop (uiIdle), once for all of the task's changes,
// instead of the first change waking it only to find the task still running and sleep again.
// Once a task has run two frame intervals its changes wake the loop at once, and the hold's
// bound has its frames drawn while it runs; a change it made before that is drawn then too, or
// at the latest when the loop's sleep runs out (kIdleRecheck).
void AppCore::wakeForFrame() {
    if (uiBusy.load() && std::this_thread::get_id() == uiThreadId.load() &&
        Clock::now() - uiBusySince < 2 * kFrameInterval) {
        framesHeld = true;
        return;
    }
    wake();
}

void AppCore::uiIdle() {
    uiBusy = false;
    if (framesHeld.exchange(false)) wake();
}

bool AppCore::holdFrames(WindowCore& w, Clock::time_point now) {
    auto hold = [&] {
        if (w.heldSince == Clock::time_point{}) w.heldSince = now;
        return true;
    };
    // Held for at most three frame intervals, so that a long task does not stop the drawing.
    if (w.heldSince != Clock::time_point{} && now - w.heldSince > 3 * kFrameInterval) return false;
    // The layout pass marks the window for redraw when it is done, which wakes us.
    if (w.layoutQueued.load()) return hold();
    if (!uiBusy.load()) return false;
    framesHeld = true;
    // The task may have ended before it could see the hold: then nothing would wake us.
    if (uiBusy.load()) return hold();
    framesHeld = false;
    return false;
}

void AppCore::uiLoop(std::function<void()> start) {
    uiThreadId.store(std::this_thread::get_id());
    if (start) core::runGuarded("kit start function", start);
    Clock::time_point nextTick = Clock::now();
    std::unique_lock lock(m_uiMu);
    for (;;) {
        if (m_uiStop) break;
        if (m_uiQueue.empty()) {
            // An animation with nothing pending (the console's task pump between posts) does not
            // wake this thread 60 times a second; the poke that makes its work pending takes the
            // lock held from this check to the wait, so it cannot come between them unseen.
            const bool due = std::any_of(m_animations.begin(), m_animations.end(),
                                         [](const std::shared_ptr<Animation>& a) { return a->wantsTick(); });
            if (!due)
                m_uiCv.wait(lock, [&] { return m_uiStop || !m_uiQueue.empty() || m_animWake; });
            else
                m_uiCv.wait_until(lock, nextTick, [&] { return m_uiStop || !m_uiQueue.empty(); });
            m_animWake = false;
            if (m_uiStop) break;
        }
        std::deque<std::function<void()>> tasks;
        tasks.swap(m_uiQueue);
        lock.unlock();
        uiBusySince = Clock::now();
        uiBusy = true;
        for (auto& t : tasks) core::runGuarded("kit ui callback", t);
        tasks.clear();
        uiIdle();
        lock.lock();
        Clock::time_point now = Clock::now();
        if (!m_animations.empty() && now >= nextTick) {
            auto anims = m_animations;
            lock.unlock();
            uiBusySince = now;
            uiBusy = true;
            std::vector<Animation*> finished;
            for (auto& a : anims) {
                if (!a->wantsTick()) continue;
                bool more = true;
                core::runGuarded("kit animation tick", [&] { more = a->tickAt(now); });
                if (!more) finished.push_back(a.get());
            }
            anims.clear();
            uiIdle();
            lock.lock();
            for (Animation* f : finished)
                std::erase_if(m_animations, [f](const std::shared_ptr<Animation>& x) { return x.get() == f; });
            nextTick += kFrameInterval;
            // After a stall, tick again one frame from now rather than catching up in a burst.
            if (nextTick < now) nextTick = now + kFrameInterval;
        }
    }
    m_uiDone = true;
    uiThreadStopped.store(true);
    m_uiDoneCv.notify_all();
}

WindowPtr AppCore::newWindow(std::string title, bool undecorated) {
    if (title.empty()) title = "kit";
    fonts.noteText(title);
    WindowPtr w(new Window(*this, std::move(title), undecorated));
    w->core().self = w;
    w->core().serial = nextWindowSerial++;
    std::lock_guard lock(mu);
    windows.push_back(w);
    return w;
}

void AppCore::windowClosed(const WindowPtr& w) {
    bool none = false;
    {
        std::lock_guard lock(mu);
        std::erase(windows, w);
        none = windows.empty();
    }
    // Closing the last window ends the application.
    if (none) quit();
}

void AppCore::relayoutAll() {
    std::vector<WindowPtr> ws;
    {
        std::lock_guard lock(mu);
        ws = windows;
    }
    for (auto& w : ws) w->core().requestLayout();
}

void AppCore::redrawAll() {
    std::vector<WindowPtr> ws;
    {
        std::lock_guard lock(mu);
        ws = windows;
    }
    for (auto& w : ws) w->core().markDirty();
}

void AppCore::quit() {
    quitRequested = true;
    wake();
}

namespace {
void glfwError(int code, const char* text) { core::logf("kit: glfw error {}: {}", code, text ? text : ""); }
}  // namespace

core::Status AppCore::run(std::function<void()> start) {
    mainThread.store(std::this_thread::get_id());
    glfwSetErrorCallback(glfwError);
    const bool rasteriserThreads = chooseSoftwareRasteriserThreads();
    if (!glfwInit()) {
        softwareRasteriserThreadsChosen(rasteriserThreads);
        return core::fail("kit: cannot open the display (glfwInit failed)");
    }
    {
        std::lock_guard lock(wakeMu);
        glfwUp = true;
    }
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    shareWindow = glfwCreateWindow(16, 16, "kit", nullptr, nullptr);
    if (!shareWindow) {
        softwareRasteriserThreadsChosen(rasteriserThreads);
        glfwTerminate();
        glfwUp = false;
        return core::fail("kit: cannot create an OpenGL 2.1 context");
    }
    makeCurrent(shareWindow);
    keepXErrorHandler();
    softwareRasteriserThreadsChosen(rasteriserThreads);
    glfwSwapInterval(0);
    cursors[0] = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
    cursors[1] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
    cursors[2] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
    cursors[3] = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
    fonts.rebuildIfStale(*currentTheme());

    running = true;
    driver = TestDriver::startFromEnvironment(*this);
    if (m_uiThread.joinable()) m_uiThread.join();  // left behind by an earlier run
    m_uiThread = std::thread([this, start = std::move(start)]() mutable { uiLoop(std::move(start)); });
    mainLoop();
    running = false;
    // The way out is timed step by step: an exit that lags after a close is told by where.
    const Clock::time_point loopEnded = Clock::now();
    if (driver) driver->stop();

    // The UI thread may be blocked in a callback; give it a while, then leave it behind.
    bool uiDone = false;
    {
        std::unique_lock lock(m_uiMu);
        m_uiStop = true;
        m_uiCv.notify_all();
        uiDone = m_uiDoneCv.wait_for(lock, std::chrono::seconds(3), [&] { return m_uiDone; });
        m_uiQueue.clear();
        m_animations.clear();
    }
    // A UI thread left behind still runs on this object when its callback returns: the
    // application's end (~AppCore) waits for it.
    if (uiDone) m_uiThread.join();

    std::vector<WindowPtr> ws;
    {
        std::lock_guard lock(mu);
        ws = windows;
    }
    drainMain();
    for (auto& w : ws) w->core().destroy();
    textures.releaseAll();
    if (fonts.textureId) deleteTexture(fonts.textureId);
    fonts.textureId = 0;
    for (auto* c : cursors)
        if (c) glfwDestroyCursor(c);
    contextGone(shareWindow);
    glfwDestroyWindow(shareWindow);
    shareWindow = nullptr;
    {
        std::lock_guard lock(m_mainMu);
        terminated = true;
    }
    {
        std::lock_guard lock(wakeMu);
        glfwUp = false;
        glfwTerminate();
    }
    // Whatever was queued after the last drain never runs: tell its owners.
    std::deque<MainTask> left;
    {
        std::lock_guard lock(m_mainMu);
        left.swap(m_mainQueue);
    }
    for (auto& t : left)
        if (t.dropped) t.dropped();
    const Clock::time_point windowsClosed = Clock::now();
    prefs.Flush();
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    core::logf("kit: exit: windows closed in {} ms, preferences written in {} ms", ms(windowsClosed - loopEnded),
               ms(Clock::now() - windowsClosed));
    return {};
}

namespace {
// The pointer in root coordinates, shared with native window control.
std::mutex g_cursorMu;
CursorPosition g_cursor;
}  // namespace

std::optional<std::pair<int, int>> queryRootPointer();

void setCursorCache(int x, int y) {
    std::lock_guard lock(g_cursorMu);
    g_cursor = {true, x, y};
}

void AppCore::makeCurrent(GLFWwindow* w) {
    if (!w || w == currentContext) return;
    glfwMakeContextCurrent(w);
    currentContext = w;
}

void AppCore::makeAnyCurrent() {
    if (!currentContext) makeCurrent(shareWindow);
}

void AppCore::contextGone(GLFWwindow* w) {
    if (w != currentContext) return;
    glfwMakeContextCurrent(nullptr);
    currentContext = nullptr;
}

void AppCore::mainLoop() {
    while (!quitRequested.load()) {
        m_wakePending = false;
        keepXErrorHandler();
        drainMain();
        if (quitRequested.load()) break;
        if (fonts.rebuildIfStale(*currentTheme())) {
            relayoutAll();
            redrawAll();
        }
        std::vector<WindowPtr> ws;
        {
            std::lock_guard lock(mu);
            ws = windows;
        }
        Clock::time_point now = Clock::now();
        // Every window that wants a frame is drawn on one tick, at most one tick a frame interval:
        // the subtitle windows revealing together cost one wake-up of this thread a frame, not
        // one each at its own phase. A tick after a pause of the drawing comes at once.
        const Clock::time_point passStart = now;
        const bool tick = now >= frameDue;
        bool drew = false, wanted = false;
        std::optional<Clock::time_point> next;
        for (auto& w : ws) {
            auto& c = w->core();
            if (!c.glfw || !c.visible.load()) continue;
            if (!c.wantsFrame()) continue;
            // A frame waits for the UI task that is changing what it shows and for the layout pass
            // it asked for: one frame for all of its changes, not one for the first few and
            // another for the rest.
            if (holdFrames(c, now)) {
                // Woken when the task or the pass ends; at the latest when the hold runs out.
                auto due = c.heldSince + 3 * kFrameInterval + std::chrono::milliseconds(1);
                if (!next || due < *next) next = due;
                continue;
            }
            if (tick) {
                c.frame();
                drew = true;
                now = Clock::now();
            }
            if (c.wantsFrame()) wanted = true;
        }
        if (pixelsPut) {
            // The pixels every window put this tick go out together, not waited for.
            pixelsPut = false;
            if (Display* dpy = glfwGetX11Display()) XFlush(dpy);
        }
        if (drew) {
            // Kept in phase while the frames keep up; after a stall, one interval from this tick
            // rather than a burst to catch up.
            frameDue += kFrameInterval;
            if (frameDue <= passStart) frameDue = passStart + kFrameInterval;
        }
        if (wanted && (!next || frameDue < *next)) next = frameDue;
        textures.endFrame();
        if (quitRequested.load()) break;
        if (m_wakePending.load()) continue;
        if (next && *next <= Clock::now()) {
            glfwPollEvents();
            keepXErrorHandler();
        } else {
            waitForWork(next);
        }
    }
}

}  // namespace detail

CursorPosition cursorPosition() {
    // Asked of X when asked for, unless the test driver holds a button of its own pointer, whose
    // position the motion it sends has put in the cache.
    auto app = detail::currentApp();
    if (!app || !app->syntheticPointerHeld.load())
        if (auto p = detail::queryRootPointer()) detail::setCursorCache(p->first, p->second);
    std::lock_guard lock(detail::g_cursorMu);
    return detail::g_cursor;
}

// ---- App ----

App::App(std::string id) : m_core(std::make_shared<detail::AppCore>(std::move(id))) {}

std::shared_ptr<App> App::New(std::string id) {
    std::shared_ptr<App> app(new App(std::move(id)));
    g_current.store(app.get());
    {
        std::lock_guard lock(g_currentCoreMu);
        g_currentCore = app->m_core;
    }
    return app;
}

// The core lives on while a window of it is held; ended here, it takes no more work.
App::~App() {
    App* self = this;
    g_current.compare_exchange_strong(self, nullptr);
    {
        std::lock_guard lock(g_currentCoreMu);
        if (g_currentCore.lock() == m_core) g_currentCore.reset();
    }
    m_core->end();
}

App* App::Current() { return g_current.load(); }
const std::string& App::ID() const { return m_core->id; }
core::PreferenceStore& App::Preferences() { return m_core->prefs; }
bool App::PreferencesKeptAsDamaged() const { return m_core->prefs.KeepingDamagedFile(); }
void App::SetPreferenceWriteFailureHandler(
    std::function<void(const std::filesystem::path& file, const core::Error& why)> handler) {
    m_core->prefs.SetWriteFailureHandler(std::move(handler));
}

void App::SetIcon(ResourcePtr icon) {
    std::lock_guard lock(m_core->mu);
    m_core->icon = std::move(icon);
}

ResourcePtr App::Icon() const {
    std::lock_guard lock(m_core->mu);
    return m_core->icon;
}

std::shared_ptr<Theme> App::GetTheme() const { return m_core->currentTheme(); }

void App::SetTheme(std::shared_ptr<Theme> theme) {
    {
        std::lock_guard lock(m_core->mu);
        m_core->theme = std::move(theme);
    }
    m_core->fonts.themeChanged();
    m_core->postMain([core = m_core.get()] {
        core->fonts.rebuildIfStale(*core->currentTheme());
        core->relayoutAll();
        core->redrawAll();
    });
    m_core->relayoutAll();
}

WindowPtr App::NewWindow(std::string title) { return m_core->newWindow(std::move(title), false); }
WindowPtr App::CreateUndecoratedWindow(std::string title) { return m_core->newWindow(std::move(title), true); }
core::Status App::Run(std::function<void()> start) { return m_core->run(std::move(start)); }
void App::Quit() { m_core->quit(); }
void App::RunOnUI(std::function<void()> fn) { m_core->postUI(std::move(fn)); }
bool App::OnUIThread() const { return m_core->uiThreadId.load() == std::this_thread::get_id(); }
bool App::OnMainThread() const { return m_core->mainThread.load() == std::this_thread::get_id(); }

void ExpectUIThread(std::string_view what) {
    auto app = detail::currentApp();
    if (!app) return;
    std::thread::id ui = app->uiThreadId.load();
    if (ui == std::thread::id{} || ui == std::this_thread::get_id() || !app->uiThreadRunning()) return;
    static const bool abortOnFault = [] {
        const char* mode = std::getenv("ORVANTA_UI_THREAD_CHECKS");
        return mode && std::string_view(mode) == "abort";
    }();
    if (abortOnFault) {
        core::logf("ui_thread_violation what={}\n{}", core::quote(what), core::stackTrace());
        std::abort();
    }
    static std::mutex mu;
    static std::set<std::string, std::less<>> reported;
    {
        std::lock_guard lock(mu);
        if (!reported.emplace(what).second) return;
    }
    core::logf("ui_thread_violation what={}\n{}", core::quote(what), core::stackTrace());
}

// ---- Animation ----

Animation::Animation(std::chrono::steady_clock::duration duration, std::function<void(float)> tick, bool repeat)
    : m_duration(duration), m_tick(std::move(tick)), m_repeat(repeat) {}

void Animation::Start() {
    auto app = detail::currentApp();
    if (!app) return;
    m_start = std::chrono::steady_clock::now();
    m_running = true;
    app->addAnimation(shared_from_this());
}

void Animation::Poke() {
    if (auto app = detail::currentApp()) app->pokeAnimations();
}

void Animation::Stop() {
    m_running = false;
    if (auto app = detail::currentApp()) app->removeAnimation(this);
}

bool Animation::tickAt(std::chrono::steady_clock::time_point now) {
    if (!m_running.load()) return false;
    double total = std::chrono::duration<double>(m_duration).count();
    double elapsed = std::chrono::duration<double>(now - m_start).count();
    float progress = 1;
    if (total > 0) {
        if (m_repeat)
            progress = static_cast<float>(std::fmod(elapsed, total) / total);
        else
            progress = static_cast<float>(std::min(1.0, elapsed / total));
    }
    if (m_tick) m_tick(progress);
    if (!m_repeat && progress >= 1) {
        m_running = false;
        return false;
    }
    return m_running.load();
}

// ---- helpers ----

core::Status OpenURL(const std::string& url) {
    if (url.empty()) return core::fail("open url: empty url");
    pid_t pid = 0;
    std::string prog = "xdg-open";
    char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (rc != 0) return core::fail("xdg-open failed: " + std::string(strerror(rc)));
    // Reap it in the background so no zombie is left.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return {};
}

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p.parent_path();
}

std::filesystem::path HomeFolder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    return {};
}

}  // namespace orvanta::kit
