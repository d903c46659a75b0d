#pragma once
// The sensitive-word window "敏感词配置" and the replacement-rule window "替换词配置": each edit
// replaces the shared list, saves it to its preference at once, redraws the list, tells the
// console and reports in the status line.
#include <functional>
#include <memory>
#include <string>

#include "console/control_deps.hpp"
#include "core/prefs.hpp"
#include "pipeline/protected_text.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::kit {
class Button;
class CanvasObject;
class Container;
class Entry;
class Label;
class Window;
}  // namespace orvanta::kit

namespace orvanta::console {

struct sensitiveWordsConfigParams {
    pipeline::SharedSensitiveWords& Words;
    core::PreferenceStore& Preferences;
    std::string PrefKey{core::prefkeys::kSensitiveWords};
    console::StatusFn StatusFn;
    std::function<void()> OnChanged;
};

struct replacementRulesConfigParams {
    pipeline::SharedReplacementRules& Rules;
    core::PreferenceStore& Preferences;
    std::string PrefKey{core::prefkeys::kReplacementRules};
    console::StatusFn StatusFn;
    std::function<void()> OnChanged;
};

class SensitiveWordsForm {
public:
    explicit SensitiveWordsForm(sensitiveWordsConfigParams params);

    std::shared_ptr<kit::CanvasObject> content() const { return m_content; }
    const std::shared_ptr<kit::Entry>& inputEntry() const { return m_input; }
    const std::shared_ptr<kit::Entry>& searchEntry() const { return m_search; }
    const std::shared_ptr<kit::Label>& countLabel() const { return m_count; }
    // The words the list shows now, in list order.
    const std::vector<std::string>& shownWords() const { return m_shown; }

    void add();                                // "添加敏感词"
    void removeListed();                       // "删除指定词"
    void clearAll();                           // "清空全部"
    void removeRow(const std::string& word);  // a row's "删除"
    void refreshList();

private:
    void commit(pipeline::SensitiveWordList words, bool clearInput, std::string statusText);
    void status(std::string text) const;

    sensitiveWordsConfigParams m_p;
    std::shared_ptr<kit::Entry> m_input, m_search;
    std::shared_ptr<kit::Label> m_count;
    std::shared_ptr<kit::Container> m_list;
    std::vector<std::string> m_shown;
    std::shared_ptr<kit::CanvasObject> m_content;
};

class ReplacementRulesForm {
public:
    explicit ReplacementRulesForm(replacementRulesConfigParams params);

    std::shared_ptr<kit::CanvasObject> content() const { return m_content; }
    const std::shared_ptr<kit::Entry>& fromEntry() const { return m_from; }
    const std::shared_ptr<kit::Entry>& toEntry() const { return m_to; }
    const std::shared_ptr<kit::Entry>& searchEntry() const { return m_search; }
    const std::shared_ptr<kit::Label>& countLabel() const { return m_count; }
    const pipeline::ReplacementRuleList& shownRules() const { return m_shown; }

    void add();
    void removeMatching();
    void clearAll();
    void removeRow(const pipeline::replacementRule& rule);
    void refreshList();

private:
    void commit(pipeline::ReplacementRuleList rules, bool clearInput, std::string statusText);
    void status(std::string text) const;

    replacementRulesConfigParams m_p;
    std::shared_ptr<kit::Entry> m_from, m_to, m_search;
    std::shared_ptr<kit::Label> m_count;
    std::shared_ptr<kit::Container> m_list;
    pipeline::ReplacementRuleList m_shown;
    std::shared_ptr<kit::CanvasObject> m_content;
};

// The console's toggleSensitiveWordsWindow / toggleReplacementRulesWindow (behind the buttons
// "敏感词配置" and "替换词配置") pass these builders to their toggleWindowManager, with the shared
// lists, the preference store, a status function writing statusLabel and refreshSubtitleDisplays
// as OnChanged.
std::shared_ptr<kit::Window> createSensitiveWordsConfigWindow(const NewWindowFn& newWindow,
                                                              sensitiveWordsConfigParams params);
std::shared_ptr<kit::Window> createReplacementRulesConfigWindow(const NewWindowFn& newWindow,
                                                                replacementRulesConfigParams params);

}  // namespace orvanta::console
