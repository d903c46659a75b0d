/*
 * Edits the hot-word list as text and pushes a saved list to the engines. The toggle first checks
 * that an engine exists, then hands the window manager a factory that collects the engines' update
 * functions and builds a form in a new window. A save parses the text, puts the words in the
 * shared Qwen record, writes them to disk and then updates the engines that are present, in that
 * order. The form holds that record by reference, so a window opened later starts from the same
 * words.
 */
#include "console/recognition/hotword_window.hpp"

#include <utility>

#include <fmt/format.h>

#include "asr/qwen_realtime_engine.hpp"
#include "core/strings.hpp"
#include "display/windows/toggle_window_manager.hpp"
#include "kit/layouts.hpp"
#include "kit/widgets.hpp"
#include "kit/window.hpp"

namespace orvanta::console {

std::vector<std::string> parseHotwordLines(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& line : core::split(text, "\n")) {
        // The trimmed view is copied into a string of its own. The lines " a ", "", "b" and "a"
        // give {"a", "b", "a"}.
        std::string_view t = core::trim(line);
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

HotwordForm::HotwordForm(Deps deps) : m_d(std::move(deps)) {
    const auto words = m_d.record.Hotwords.value_or(std::vector<std::string>{});
    m_entry = std::make_shared<kit::Entry>(kit::EntryKind::MultiLine);
    m_entry->SetWrapping(kit::Wrapping::Word);
    m_entry->SetText(core::join(words, "\n"));
    m_entry->SetPlaceholder("每行一个热词，例如：\n泰国\n曼谷\n芭提雅");
    m_count = std::make_shared<kit::Label>(fmt::format("当前热词数：{}", words.size()));
    // Both buttons capture the bare form pointer, so the form must live as long as they can be
    // pressed; createHotwordConfigWindow() ties it to the window for that.
    m_save = std::make_shared<kit::Button>("保存热词", [this] { save(); });
    m_save->SetImportance(kit::Importance::High);
    m_clear = std::make_shared<kit::Button>("清空", [this] { clear(); });

    auto note = std::make_shared<kit::Label>(
        "这份热词对当前选中的 ASR 引擎生效：Qwen3-ASR、Qwen-Audio-3.0 效果最直接；Fun-ASR-Realtime "
        "官方不支持即时热词，改走上下文增强，效果通常弱一些，但同样有帮助。");
    note->SetWrapping(kit::Wrapping::Word);
    auto top = kit::NewVBox({std::make_shared<kit::Label>("热词列表（每行一个，用于提升 ASR 识别准确率）"), note, m_count});
    m_content = kit::NewBorder(top, kit::NewHBox({m_save, m_clear}), nullptr, nullptr,
                               {std::make_shared<kit::Scroll>(m_entry)});
}

void HotwordForm::status(std::string text) const {
    if (m_d.onStatus) m_d.onStatus(std::move(text));
}

void HotwordForm::save() {
    auto words = parseHotwordLines(m_entry->GetText());
    auto failed = [&](const std::string& why) {
        status(fmt::format("日志：热词保存失败 count={} err={}", words.size(), why));
        status("状态：保存热词配置失败 - " + why);
    };
    if (m_d.loadError) {
        // The record in memory is the empty one of the failed load: writing it would turn the
        // Qwen engine off and lose every other setting of the file.
        failed(fmt::format("asr_qwen.json 启动时未能加载（{}），为保护其中的设置未写入，请修复该文件后重新启动",
                           m_d.loadError->text()));
        return;
    }
    m_d.record.Hotwords = words;
    // A failed write returns here, so neither engine nor the count label is updated.
    if (auto st = asr::SaveQwenRealtimeKeys(m_d.path, m_d.record, asr::kQwenHotwordKeys); !st) return failed(st.error().text());
    if (m_d.updateQwen) m_d.updateQwen(words);
    if (m_d.updateDashScope) m_d.updateDashScope(words);
    m_count->SetText(fmt::format("当前热词数：{}", words.size()));
    status(fmt::format("日志：热词已保存 count={}", words.size()));
    status("状态：热词已保存，下次识别会话生效");
}

// Empties only the entry and the count. The record, the file and the engines keep their words
// until save() runs, which then stores an empty list.
void HotwordForm::clear() {
    m_entry->SetText("");
    m_count->SetText("当前热词数：0");
    status("日志：热词输入框已清空");
}

// Without a real engine the result is an empty function, which save() skips. Otherwise it holds a
// bare pointer, so the engine must outlive the form.
HotwordsFn qwenHotwordsOf(ConsoleQwenEngine* engine) {
    auto* real = engine ? engine->realEngine() : nullptr;
    if (!real) return {};
    return [real](const std::vector<std::string>& words) { real->UpdateHotwords(words); };
}

HotwordsFn dashScopeHotwordsOf(ConsoleInferenceEngine* engine) {
    if (!engine) return {};
    return [engine](const std::vector<std::string>& words) { engine->UpdateHotwords(words); };
}

std::shared_ptr<kit::Window> createHotwordConfigWindow(const NewWindowFn& newWindow, HotwordForm::Deps deps) {
    if (!newWindow) return nullptr;
    auto form = std::make_shared<HotwordForm>(std::move(deps));
    auto w = newWindow("热词配置");
    if (!w) return nullptr;
    w->Resize({560, 480});
    w->SetContent(form->content());
    // The handler does nothing when called; its capture is the shared pointer that keeps the form
    // alive after this function returns.
    w->SetOnClosed([form] {});
    return w;
}

void HotwordWindow::toggleHotwordConfigWindow() {
    if (!m_d.engines.qwenEngine() && !m_d.engines.dashScopeEngine()) {
        m_d.statusLabel.SetText("状态：当前没有已启用的 ASR 引擎，热词配置不可用");
        return;
    }
    m_d.manager.Toggle(std::function<kit::WindowPtr()>([this] {
        // Status texts go through the UI task queue and are moved into the task, since it may run
        // after the form's call has ended.
        StatusFn onStatus = [this](std::string text) {
            m_d.ui.post("hotword_status", [this, text = std::move(text)] { m_d.statusLabel.SetText(text); });
        };
        return createHotwordConfigWindow(m_d.newWindow, {m_d.engines.qwenASRSettings,
                                                         qwenHotwordsOf(m_d.engines.qwenEngine()),
                                                         dashScopeHotwordsOf(m_d.engines.dashScopeEngine()),
                                                         std::move(onStatus),
                                                         {},
                                                         m_d.engines.qwenLoadError});
    }));
}

}  // namespace orvanta::console
