#pragma once
// The long-lived objects of the start-up routine, grouped by subsystem. Each step of the routine is
// a member function; closures that are needed before they exist are reached through the slots.
#include <functional>
#include <memory>
#include <string>

#include "console/ui_tasks.hpp"
#include "core/error.hpp"
#include "core/slot.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"
#include "kit/app.hpp"
#include "kit/resource.hpp"
#include "kit/window.hpp"

namespace orvanta::console {

inline constexpr const char* kAppID = "com.orvanta";
inline constexpr const char* kMainWindowTitle = "Quellin - 主控制台";

using PostFn = void(std::string_view source, std::function<void()> fn, core::TaskKind kind);

// The late-bound slots; each is created empty before its users and filled by a later step.
struct StartupSlots {
    core::Slot<PostFn> post;                          // step 5, filled in step 9
    core::Slot<void(std::string_view line)> diagLog;  // step 5, never filled
    core::Slot<void()> restoreWindows;                // step 6, filled in step 30
    core::Slot<void()> loginShow, loginHide, loginReset;  // step 6, filled in step 31
    core::Slot<void()> clearInput;                    // step 11, filled in step 25
    core::Slot<void()> applySubtitleStyles;           // step 13, filled in step 19
    core::Slot<void()> refreshCaptureButton;          // step 14
    core::Slot<void()> refreshASRButton;              // step 16, filled in step 22
    core::Slot<void()> refreshProjectionButton, refreshBackgroundWindowButton;  // step 19
    core::Slot<void()> refreshSourceStreamDisplay;    // step 19, filled in step 20
    core::Slot<void()> refreshSelectedLanguagesLine;  // step 19, filled in step 21
    core::Slot<void()> startASR, stopASR, restartASR;  // step 19, filled in step 22
    core::Slot<void()> translateNow, scheduleTranslationDebounced;  // step 20
};

// Subsystem 1's shell: the application, its preferences, the icon and the main window.
struct Shell {
    std::shared_ptr<kit::App> app;
    core::PreferenceStore* prefs = nullptr;
    kit::ResourcePtr appIcon;
    kit::WindowPtr mainWindow;
    core::SafeGo safeGo;
};

class Startup {
public:
    // Runs the steps in order and the event loop; returns when the loop has ended.
    core::Status run();

    // The steps (numbered as in the start-up order).
    void step01ArmPanicGuard();
    void step02CreateApplication();
    void step04CreateMainWindow();
    void step05PostSlotsAndSafeGo();
    void step09UiTaskQueues();
    void step27MainWindowGeometry();
    void step29CloseHandling();
    core::Status step33ShowAndRun();

    // The close path: onMainWindowClose and the part of shutdownCleanup that exists.
    void onMainWindowClose();
    void shutdownCleanup();

    Shell shell;
    StartupSlots slots;
    UiTaskPump pump;
};

}  // namespace orvanta::console
