#pragma once
// The hot-word window "热词配置": one list of hot words for every engine, kept in asr_qwen.json,
// edited here, saved, and pushed to both engines.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/qwen_config.hpp"
#include "console/recognition/asr_engines.hpp"
#include "console/recognition/asr_settings_windows.hpp"
#include "console/controls/translator_holder.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::display {
class ToggleWindowManager;
}

namespace orvanta::kit {
class Button;
class CanvasObject;
class Entry;
class Label;
class Window;
}  // namespace orvanta::kit

namespace orvanta::console {

// Lines split at LF, trimmed, empty ones dropped; order and duplicates kept.
std::vector<std::string> parseHotwordLines(std::string_view text);

using HotwordsFn = std::function<void(const std::vector<std::string>&)>;

class HotwordForm {
public:
    struct Deps {
        asr::QwenRealtimeConfig& record;  // the start-up's qwenASRSettings
        HotwordsFn updateQwen;            // empty: no Qwen engine
        HotwordsFn updateDashScope;       // empty: no DashScope engine
        StatusFn onStatus;
        std::string path;  // empty: asr_qwen.json in the settings folder
        // Why asr_qwen.json did not load at start-up (the record is then empty): a save is refused,
        // so the operator's file is never replaced by an empty record.
        std::optional<core::Error> loadError = std::nullopt;
    };
    explicit HotwordForm(Deps deps);

    std::shared_ptr<kit::CanvasObject> content() const { return m_content; }
    const std::shared_ptr<kit::Entry>& entry() const { return m_entry; }
    const std::shared_ptr<kit::Label>& countLabel() const { return m_count; }
    const std::shared_ptr<kit::Button>& saveButton() const { return m_save; }
    const std::shared_ptr<kit::Button>& clearButton() const { return m_clear; }
    // "保存热词" and "清空".
    void save();
    void clear();

private:
    void status(std::string text) const;

    Deps m_d;
    std::shared_ptr<kit::Entry> m_entry;
    std::shared_ptr<kit::Label> m_count;
    std::shared_ptr<kit::Button> m_save, m_clear;
    std::shared_ptr<kit::CanvasObject> m_content;
};

HotwordsFn qwenHotwordsOf(ConsoleQwenEngine* engine);
HotwordsFn dashScopeHotwordsOf(ConsoleInferenceEngine* engine);

std::shared_ptr<kit::Window> createHotwordConfigWindow(const NewWindowFn& newWindow, HotwordForm::Deps deps);

struct HotwordWindowDeps {
    NewWindowFn newWindow;
    display::ToggleWindowManager& manager;  // hotwordWindowManager, parent: the console window
    AsrEngines& engines;
    TextSink& statusLabel;
    core::TaskSink& ui;
};

// The start-up builds this with the settings windows and gives the button "热词识别优化"
// toggleHotwordConfigWindow.
class HotwordWindow {
public:
    explicit HotwordWindow(HotwordWindowDeps deps) : m_d(std::move(deps)) {}
    void toggleHotwordConfigWindow();

private:
    HotwordWindowDeps m_d;
};

}  // namespace orvanta::console
