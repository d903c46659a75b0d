#pragma once
// The UI-task queues as the console uses them: postUI, the package-wide runOnUI hook and the pump
// animation that drains the queues on every toolkit animation tick.
#include <functional>
#include <memory>
#include <string_view>

#include "core/ui_tasks.hpp"
#include "kit/app.hpp"

namespace orvanta::console {

class UiTaskPump {
public:
    UiTaskPump();
    // Posts a named task; any thread.
    void postUI(std::string_view source, std::function<void()> fn, core::TaskKind kind = core::TaskKind::Essential);
    core::UITaskQueues& queues() { return m_queues; }
    // uiPumpAnimation: 2 ms, repeating, tick = one pump pass. Needs the kit application.
    void start();
    void stop();
    bool running() const;

private:
    core::UITaskQueues m_queues;
    std::shared_ptr<kit::Animation> m_animation;
};

// runOnUI: posts with the source name "generic" once the start-up routine has set the hook;
// before that it runs fn directly.
void setRunOnUI(std::function<void(std::function<void()>)> hook);
void runOnUI(std::function<void()> fn);

}  // namespace orvanta::console
