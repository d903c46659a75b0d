/*
 * Wires the pipeline together: the scheduler's state changes and the trigger's firings are routed
 * to the dispatch, and callbacks the caller left unset get defaults. The wiring lambdas reach the
 * parts through this, so they must not run before construction ends.
 */
#include "pipeline/text_pipeline.hpp"

#include <ctime>

#include <fmt/format.h>

namespace orvanta::pipeline {

// localtime_r writes into the local buffer, where localtime would share one between threads.
std::string localClockText(const core::Clock& clock) {
    std::time_t t = std::chrono::system_clock::to_time_t(clock.wallNow());
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:02d}:{:02d}:{:02d}", local.tm_hour, local.tm_min, local.tm_sec);
}

TextPipeline::TextPipeline(PipelineDeps deps)
    : m_deps(std::move(deps)),
      m_profiles(m_deps.profiles ? m_deps.profiles : &activeDisplayProfiles()),
      m_cueStore(NewProjCueStore(m_deps.initialMaxCues, m_deps.clock)),
      m_scheduler(std::make_unique<TranslationScheduler>(
          [this](TranslationState state) { m_dispatch.showTranslationState(state); }, m_deps.clock)),
      m_trigger(std::make_unique<TranslationTrigger>(
          [this](const TriggerReason& reason) { m_dispatch.onTranslationTrigger(reason); },
          [this](std::function<void()> fn) { m_deps.safeGo("translation_trigger", std::move(fn)); })),
      m_intake(*this),
      m_dispatch(*this),
      m_requests(*this),
      m_results(*this),
      m_audience(*this),
      m_reset(*this) {
    // The trigger's lambda reads safeGo when it runs, so filling it here is early enough. It must
    // precede the next line, which copies it.
    if (!m_deps.safeGo) m_deps.safeGo = core::safeGoFunc();
    if (!m_deps.requestTasks) m_deps.requestTasks = m_deps.safeGo;
    m_dispatch.translateNowSlot().set([this] { m_dispatch.translateNow(); });
}

DisplayMode TextPipeline::displayMode() const {
    return m_deps.displayMode ? m_deps.displayMode() : DisplayMode::FollowRead;
}

// With no callback set, translation counts as on.
bool TextPipeline::translateEnabled() const {
    return m_deps.translateEnabled ? m_deps.translateEnabled() : true;
}

}  // namespace orvanta::pipeline
