/*
 * Two forms edit lists that are shared with the rest of the program. An edit copies the current
 * list, changes the copy and hands it to the form's commit, which puts it in place of the old one
 * and redraws; edits that would change nothing stop earlier with a status text. Searching ignores
 * letter case, while adding and deleting compare the text exactly. The widgets' handlers hold a
 * bare pointer to their form, and the window keeps that form alive.
 */
#include "console/controls/filter_windows.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "kit/layouts.hpp"
#include "kit/widgets.hpp"
#include "kit/window.hpp"
#include "textfix/case_fold.hpp"

namespace orvanta::console {

namespace {

// Blank lines vanish and the rest lose their outer blanks, so " a ", "" and "b" become "a" and
// "b". Order and duplicates are kept; the callers deal with those.
std::vector<std::string> trimmedLines(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& line : core::split(text, "\n")) {
        std::string_view t = core::trim(line);
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

std::string trimmedText(const std::shared_ptr<kit::Entry>& e) { return std::string(core::trim(e->GetText())); }

std::shared_ptr<kit::Container> newList() { return kit::NewVBox({}); }

std::shared_ptr<kit::CanvasObject> scrolled(const std::shared_ptr<kit::Container>& list) {
    auto s = std::make_shared<kit::Scroll>(list);
    // Only the height has a minimum. A long list scrolls inside it and does not push the window
    // taller.
    s->SetMinSize({0, 220});
    return s;
}

template <class Form>
std::shared_ptr<kit::Window> windowAround(const NewWindowFn& newWindow, std::string title, std::shared_ptr<Form> form) {
    // Gives null when there is no builder or it makes no window; the form is then released on
    // return.
    if (!newWindow) return nullptr;
    auto w = newWindow(std::move(title));
    if (!w) return nullptr;
    w->Resize({640, 520});
    w->SetContent(form->content());
    // Code that later replaces this handler must keep the form alive in another way, since the
    // buttons inside the window still call into it.
    w->SetOnClosed([form] {});  // the window's handler owns the form: it lives as long as the window
    return w;
}

}  // namespace

// ---- sensitive words ----

SensitiveWordsForm::SensitiveWordsForm(sensitiveWordsConfigParams params) : m_p(std::move(params)) {
    m_input = std::make_shared<kit::Entry>(kit::EntryKind::MultiLine);
    m_input->SetWrapping(kit::Wrapping::Word);
    m_input->SetPlaceholder("每行输入一个敏感词，点击添加敏感词保存");
    m_search = std::make_shared<kit::Entry>(kit::EntryKind::SingleLine);
    m_search->SetPlaceholder("输入关键词查询历史敏感词");
    // The list is filtered again on each change of the search text, without a button.
    m_search->SetOnChanged([this](const std::string&) { refreshList(); });
    m_count = std::make_shared<kit::Label>();
    m_list = newList();
    auto buttons = kit::NewGrid(3, {std::make_shared<kit::Button>("添加敏感词", [this] { add(); }),
                                    std::make_shared<kit::Button>("删除指定词", [this] { removeListed(); }),
                                    std::make_shared<kit::Button>("清空全部", [this] { clearAll(); })});
    m_content = kit::NewVBox({std::make_shared<kit::Label>("新增敏感词"), m_input, buttons,
                              std::make_shared<kit::Separator>(), std::make_shared<kit::Label>("查询历史敏感词"),
                              m_search, m_count, scrolled(m_list)});
    // Comes last because it uses the search field, the count label and the list, which must all
    // exist by now.
    refreshList();
}

void SensitiveWordsForm::status(std::string text) const {
    if (m_p.StatusFn) m_p.StatusFn(std::move(text));
}

void SensitiveWordsForm::refreshList() {
    // Loaded once, so that the rows and the total in the count label come from the same list.
    const auto words = m_p.Words.load();
    // Letter case is ignored in every script ("é" finds "École", "strasse" finds "Straße").
    const std::string query(core::trim(m_search->GetText()));
    m_shown.clear();
    kit::Objects rows;
    for (const auto& w : *words) {
        if (!textfix::containsCaseFolded(w, query)) continue;
        m_shown.push_back(w);
        // The button keeps its own copy of the word, not a position, so it still deletes the right
        // word after the shared list has been changed elsewhere.
        auto del = std::make_shared<kit::Button>("删除", [this, w] { removeRow(w); });
        rows.push_back(kit::NewBorder(nullptr, nullptr, nullptr, del, {std::make_shared<kit::Label>(w)}));
    }
    // The first number is the whole list and the second the filtered rows: with 5 words of which 2
    // match, it shows 5 and 2.
    m_count->SetText(fmt::format("已录入 {} 个敏感词，当前匹配 {} 个", words->size(), m_shown.size()));
    m_list->SetObjects(std::move(rows));
    m_list->Refresh();
}

void SensitiveWordsForm::commit(pipeline::SensitiveWordList words, bool clearInput, std::string statusText) {
    // The shared list is replaced first, since refreshList reads it back and an OnChanged listener
    // should find the new words there. The list is copied here because it is still needed for
    // saving.
    m_p.Words.store(words);
    pipeline::saveSensitiveWords(&m_p.Preferences, m_p.PrefKey, words);
    if (clearInput) m_input->SetText("");
    refreshList();
    if (m_p.OnChanged) m_p.OnChanged();
    status(std::move(statusText));
}

void SensitiveWordsForm::add() {
    auto words = *m_p.Words.load();
    // Seeding the set with the current words lets one insert test catch both words already stored
    // and repeats within the input. The comparison is exact, so "Abc" and "abc" are two words.
    std::set<std::string> known(words.begin(), words.end());
    std::size_t added = 0;
    for (auto& line : trimmedLines(m_input->GetText())) {
        if (!known.insert(line).second) continue;
        words.push_back(std::move(line));
        ++added;
    }
    if (added == 0) return status("状态：没有新增敏感词");
    // Taken before the move, as the order in which call arguments are evaluated is not fixed. The
    // status gives the new total, not the number added: "a" stored and "a", "b", "b" entered adds
    // 1 and reports 2.
    const std::size_t total = words.size();
    commit(std::move(words), true, fmt::format("状态：已保存 {} 个敏感词", total));
}

void SensitiveWordsForm::removeListed() {
    const auto lines = trimmedLines(m_input->GetText());
    if (lines.empty()) return status("状态：请先输入要删除的敏感词");
    auto words = *m_p.Words.load();
    // Whole words are compared with exact case, so a word found by the search may need its stored
    // spelling here.
    const std::set<std::string> drop(lines.begin(), lines.end());
    const std::size_t before = words.size();
    std::erase_if(words, [&](const std::string& w) { return drop.contains(w); });
    // Lines that match nothing are passed over without notice as long as another line removed
    // something; the status reports the number really removed.
    const std::size_t removed = before - words.size();
    if (removed == 0) return status("状态：未找到指定的敏感词");
    commit(std::move(words), true, fmt::format("状态：已删除 {} 个敏感词", removed));
}

void SensitiveWordsForm::clearAll() {
    // An empty list is neither stored nor saved again, and the input text stays.
    if (m_p.Words.load()->empty()) return status("状态：当前没有敏感词可清空");
    commit({}, true, "状态：已清空全部敏感词");
}

void SensitiveWordsForm::removeRow(const std::string& word) {
    auto words = *m_p.Words.load();
    // Removes every equal entry, and gives 0 when the word has gone since the row was drawn. The
    // word may belong to the row's button, which commit replaces, so do not use it after commit.
    const std::size_t removed = std::erase(words, word);
    if (removed == 0) return status("状态：未找到指定的敏感词");
    // Deleting by row leaves the input field alone, so text being typed there is not lost.
    commit(std::move(words), false, fmt::format("状态：已删除 {} 个敏感词", removed));
}

// ---- replacement rules ----

ReplacementRulesForm::ReplacementRulesForm(replacementRulesConfigParams params) : m_p(std::move(params)) {
    m_from = std::make_shared<kit::Entry>(kit::EntryKind::SingleLine);
    m_from->SetPlaceholder("原词");
    m_to = std::make_shared<kit::Entry>(kit::EntryKind::SingleLine);
    m_to->SetPlaceholder("替换后词");
    m_search = std::make_shared<kit::Entry>(kit::EntryKind::SingleLine);
    m_search->SetPlaceholder("输入关键词查询历史替换词");
    // This form takes one pair at a time from two single-line fields, where the word form takes
    // many lines at once.
    m_search->SetOnChanged([this](const std::string&) { refreshList(); });
    m_count = std::make_shared<kit::Label>();
    m_list = newList();
    auto buttons = kit::NewGrid(3, {std::make_shared<kit::Button>("添加替换词", [this] { add(); }),
                                    std::make_shared<kit::Button>("删除指定词", [this] { removeMatching(); }),
                                    std::make_shared<kit::Button>("清空全部", [this] { clearAll(); })});
    m_content = kit::NewVBox({std::make_shared<kit::Label>("新增替换词"), kit::NewGrid(2, {m_from, m_to}), buttons,
                              std::make_shared<kit::Separator>(), std::make_shared<kit::Label>("查询历史替换词"),
                              m_search, m_count, scrolled(m_list)});
    refreshList();
}

void ReplacementRulesForm::status(std::string text) const {
    if (m_p.StatusFn) m_p.StatusFn(std::move(text));
}

void ReplacementRulesForm::refreshList() {
    const auto rules = m_p.Rules.load();
    // Letter case is ignored in every script ("é" finds "École", "strasse" finds "Straße").
    const std::string query(core::trim(m_search->GetText()));
    m_shown.clear();
    kit::Objects rows;
    for (const auto& r : *rules) {
        // A rule is shown when either side matches: "cat -> dog" is found by "cat" as well as by
        // "DOG".
        if (!textfix::containsCaseFolded(r.From, query) && !textfix::containsCaseFolded(r.To, query)) continue;
        m_shown.push_back(r);
        // The whole rule is copied into the handler, because the original word alone could fit
        // several rules.
        auto del = std::make_shared<kit::Button>("删除", [this, r] { removeRow(r); });
        rows.push_back(
            kit::NewBorder(nullptr, nullptr, nullptr, del, {std::make_shared<kit::Label>(r.From + " -> " + r.To)}));
    }
    m_count->SetText(fmt::format("已录入 {} 条替换规则，当前匹配 {} 条", rules->size(), m_shown.size()));
    m_list->SetObjects(std::move(rows));
    m_list->Refresh();
}

void ReplacementRulesForm::commit(pipeline::ReplacementRuleList rules, bool clearInput, std::string statusText) {
    // Same order as in the word form: the shared list must be current before the redraw and before
    // OnChanged.
    m_p.Rules.store(rules);
    pipeline::saveReplacementRules(&m_p.Preferences, m_p.PrefKey, rules);
    if (clearInput) {
        m_from->SetText("");
        m_to->SetText("");
    }
    refreshList();
    if (m_p.OnChanged) m_p.OnChanged();
    status(std::move(statusText));
}

void ReplacementRulesForm::add() {
    const std::string f = trimmedText(m_from), t = trimmedText(m_to);
    // Only the original word is required; a rule with an empty replacement is accepted and stored.
    if (f.empty()) return status("状态：替换词不能为空");
    auto rules = *m_p.Rules.load();
    const pipeline::replacementRule rule{f, t};
    // Uses the same equality as removeRow, so a rule refused here as present is one that removeRow
    // would delete.
    if (std::find(rules.begin(), rules.end(), rule) != rules.end()) return status("状态：替换规则已存在");
    rules.push_back(rule);
    const std::size_t total = rules.size();
    commit(std::move(rules), true, fmt::format("状态：已保存 {} 条替换规则", total));
}

void ReplacementRulesForm::removeMatching() {
    const std::string f = trimmedText(m_from), t = trimmedText(m_to);
    if (f.empty()) return status("状态：请先输入要删除的原词");
    auto rules = *m_p.Rules.load();
    // An empty replacement field widens the deletion to all rules for that original word. With "a
    // -> b" and "a -> c", entering just "a" removes both, while "a" and "c" remove only the
    // second.
    const std::size_t removed =
        std::erase_if(rules, [&](const pipeline::replacementRule& r) { return r.From == f && (t.empty() || r.To == t); });
    if (removed == 0) return status("状态：未找到指定的替换词");
    commit(std::move(rules), true, fmt::format("状态：已删除 {} 条替换规则", removed));
}

void ReplacementRulesForm::clearAll() {
    // Stops before commit when there is nothing to clear, so no save and no OnChanged call take
    // place.
    if (m_p.Rules.load()->empty()) return status("状态：当前没有替换词可清空");
    commit({}, true, "状态：已清空全部替换词");
}

void ReplacementRulesForm::removeRow(const pipeline::replacementRule& rule) {
    auto rules = *m_p.Rules.load();
    // As in the word form, the rule may live in the button that commit replaces, so it is read
    // only before that call.
    const std::size_t removed = std::erase(rules, rule);
    if (removed == 0) return status("状态：未找到指定的替换词");
    commit(std::move(rules), false, fmt::format("状态：已删除 {} 条替换规则", removed));
}

std::shared_ptr<kit::Window> createSensitiveWordsConfigWindow(const NewWindowFn& newWindow,
                                                              sensitiveWordsConfigParams params) {
    // The form reads the shared list while it is being built, before newWindow is called, so the
    // window opens with its rows filled. The result is null if no window could be made.
    return windowAround(newWindow, "敏感词配置", std::make_shared<SensitiveWordsForm>(std::move(params)));
}

std::shared_ptr<kit::Window> createReplacementRulesConfigWindow(const NewWindowFn& newWindow,
                                                                replacementRulesConfigParams params) {
    // The params hold references to the shared rules and the preference store, so both must
    // outlive the window.
    return windowAround(newWindow, "替换词配置", std::make_shared<ReplacementRulesForm>(std::move(params)));
}

}  // namespace orvanta::console
