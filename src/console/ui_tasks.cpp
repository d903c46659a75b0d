#include "console/ui_tasks.hpp"

#include <chrono>
#include <mutex>

namespace orvanta::console {

// The pump ticks with the toolkit's animations, but only while a task waits: each post pokes it,
// so an idle console's UI thread sleeps instead of draining empty queues 60 times a second.
UiTaskPump::UiTaskPump()
    : m_animation(std::make_shared<kit::Animation>(std::chrono::milliseconds(2), [this](float) { m_queues.pump(); }, true)) {
    m_animation->SetWorkPending([this] { return m_queues.depth() > 0; });
    m_queues.setOnQueued([weak = std::weak_ptr<kit::Animation>(m_animation)] {
        if (auto a = weak.lock()) a->Poke();
    });
}

void UiTaskPump::postUI(std::string_view source, std::function<void()> fn, core::TaskKind kind) {
    m_queues.post(source, std::move(fn), kind);
}

void UiTaskPump::start() { m_animation->Start(); }
void UiTaskPump::stop() { m_animation->Stop(); }
bool UiTaskPump::running() const { return m_animation->Running(); }

namespace {
std::mutex g_hookMu;
std::function<void(std::function<void()>)> g_runOnUI;
}  // namespace

void setRunOnUI(std::function<void(std::function<void()>)> hook) {
    std::lock_guard lock(g_hookMu);
    g_runOnUI = std::move(hook);
}

void runOnUI(std::function<void()> fn) {
    if (!fn) return;
    std::function<void(std::function<void()>)> hook;
    {
        std::lock_guard lock(g_hookMu);
        hook = g_runOnUI;
    }
    if (hook) hook(std::move(fn));
    else fn();
}

}  // namespace orvanta::console
