/*
 * Runs the start-up steps in order inside the panic guard and then stays in the event loop until
 * the application ends. The steps share the shell, the slots and the pump: the application comes
 * first because the preferences and the window are taken from it, and the UI task queue runs
 * before the geometry step starts its background task.
 */
#include "console/app.hpp"

#include "console/icons.hpp"
#include "console/main_window_geometry.hpp"
#include "console/startup.hpp"
#include "core/log.hpp"

namespace orvanta::console {

void Startup::step01ArmPanicGuard() {
    // appPanicGuard wraps the whole routine in run(); nothing to arm beyond it.
}

void Startup::step02CreateApplication() {
    shell.app = kit::App::New(kAppID);
    shell.appIcon = loadAppIconResource(iconSearchBases());
    if (shell.appIcon) shell.app->SetIcon(shell.appIcon);
    shell.prefs = &shell.app->Preferences();
}

void Startup::step04CreateMainWindow() {
    shell.mainWindow = shell.app->NewWindow(kMainWindowTitle);
    if (shell.appIcon) shell.mainWindow->SetIcon(shell.appIcon);
}

void Startup::step05PostSlotsAndSafeGo() {
    // The post slot and the diagnostics-log slot exist (empty) from here on.
    shell.safeGo = core::safeGoFunc();
}

void Startup::step09UiTaskQueues() {
    // Posted work reaches the pump through this slot, and setRunOnUI takes the same way as
    // Essential work, so both must be set before anything posts.
    slots.post.set([this](std::string_view source, std::function<void()> fn, core::TaskKind kind) {
        pump.postUI(source, std::move(fn), kind);
    });
    setRunOnUI([this](std::function<void()> fn) { slots.post("generic", std::move(fn), core::TaskKind::Essential); });
    pump.start();
}

void Startup::step27MainWindowGeometry() {
    MainWindowGeometry g = readMainWindowGeometry(*shell.prefs);
    shell.mainWindow->Resize({static_cast<float>(g.width), static_cast<float>(g.height)});
    if (!g.hasPosition) return;
    kit::WindowPtr window = shell.mainWindow;
    int x = g.x, y = g.y;
    // The window is shown only in step 33, so the move is left to a background task that reports
    // kWindowNotReady while there is no native window. It captures the window and the coordinates
    // by value because this method does not wait for it.
    shell.safeGo("apply_window_options_later", [window, x, y] {
        (void)runWindowSetupStep(*window, "main_window_position", [&]() -> core::Status {
            if (!window->nativeReady()) return core::fail(kWindowNotReady);
            window->SetPosition(x, y);
            return {};
        });
    });
}

void Startup::shutdownCleanup() {
    // Stopping the pump is the last step of the cleanup: no UI task runs after it.
    pump.stop();
}

void Startup::onMainWindowClose() {
    // The state is saved first, while the window is still open.
    saveMainWindowState(*shell.prefs, *shell.mainWindow);
    shutdownCleanup();
    shell.app->Quit();
}

void Startup::step29CloseHandling() {
    shell.mainWindow->SetCloseIntercept([this] { onMainWindowClose(); });
}

core::Status Startup::step33ShowAndRun() {
    shell.mainWindow->Show();
    return shell.app->Run();
}

core::Status Startup::run() {
    core::Status result;
    core::appPanicGuard([&] {
        step01ArmPanicGuard();
        step02CreateApplication();
        step04CreateMainWindow();
        step05PostSlotsAndSafeGo();
        step09UiTaskQueues();
        step27MainWindowGeometry();
        step29CloseHandling();
        result = step33ShowAndRun();
    });
    return result;
}

core::Status Run() {
    // Every long-lived object lives until the process ends.
    static Startup* startup = new Startup();
    // The Startup is not deleted, so the callbacks that captured this keep a valid pointer.
    return startup->run();
}

}  // namespace orvanta::console
