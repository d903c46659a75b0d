/*
 * Carries language choices from the widgets and dialogs into the shared LanguageState, the
 * preferences, the fonts and the language windows. The speaker select and the recognition dialog
 * both end in applySourceLanguage; the target dialog edits a separate TargetLanguageDraft whose
 * language choices reach the state only through confirmTargetLanguages. Both routes change the
 * state first, then save it, redraw the selected-languages line, queue the window sync and
 * schedule a new translation. buildLanguageDialogs wires the callbacks, which hold plain pointers
 * to the LanguageDialogs object.
 */
#include "console/controls/language_dialogs.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "console/controls/display_fonts.hpp"
#include "console/controls/language_policy.hpp"
#include "console/controls/language_state.hpp"
#include "core/strings.hpp"
#include "display/windows/window_op_queue.hpp"
#include "kit/widgets.hpp"

namespace orvanta::console {

// Estimates the size from the first row alone, with fallbacks when there is no row to measure. For
// 21 rows in 2 columns and a first row of 300 by 40, the row height is 46 and 11 rows per column
// are clamped to 10, giving a height of 484; the column width is 312, giving 624 + 12 + 24 = 660.
kit::SizeF targetDialogScrollSize(int rowCount, int columns, kit::SizeF firstRowMin) {
    float rowHeight = (rowCount == 0 || firstRowMin.height <= 0) ? 46 : firstRowMin.height + 6;
    // Rounds up so that a partly filled last line still counts; a column count of 0 avoids the
    // division and puts the rows in one column.
    int perColumn = columns > 0 ? (rowCount + columns - 1) / columns : rowCount;
    // Short lists still reserve four rows of height, and beyond ten rows the list scrolls instead
    // of growing the dialog.
    perColumn = std::clamp(perColumn, 4, 10);
    float height = rowHeight * static_cast<float>(perColumn) + 24;
    float colWidth = (rowCount == 0 || firstRowMin.width <= 0) ? 320 : firstRowMin.width + 12;
    colWidth = std::clamp(colWidth, 280.f, 380.f);
    float width = colWidth * static_cast<float>(columns) + 12.f * static_cast<float>(columns - 1) + 24;
    width = std::clamp(width, 660.f, 1120.f);
    return {width, height};
}

void LanguageDialogs::refreshSelectedLanguagesLine() {
    if (!selectedLanguagesLine) return;
    selectedLanguagesLine->SetSegments(
        {kit::RichTextSegment{m_deps.languages.selectedLanguagesLine(), "foreground", true, "subHeadingText", true}});
    selectedLanguagesLine->Refresh();
}

// Everything that depends on the outgoing speaker p is read or saved before setSourceLang replaces
// it. The steps after that work on the new speaker n, with p kept for the cleanup and the window
// title.
void LanguageDialogs::applySourceLanguage(const std::string& n) {
    auto& ls = m_deps.languages;
    std::string p = ls.currentSourceLang();
    // Must be computed while p is still the speaker: it tells whether the user had picked no real
    // translation target.
    bool onlySpeaker = ls.targetsExceptSource(p).empty();
    ls.rememberPreviousSource(p);
    if (m_deps.saveSpeakerWindowState) m_deps.saveSpeakerWindowState(std::string(core::trim(p)));
    ls.setSourceLang(n);  // takes the write side of languageLock
    m_deps.applySubtitleStyles();
    m_deps.clearInput();
    ls.syncSourceIntoTargets();
    // The sync has just added n, but p is still in the set and would now count as a target. With
    // only 中文 selected, a switch to 英语 gives {中文, 英语}; dropping 中文 keeps the selection at "no
    // target" as before. When other targets existed, p stays selected and becomes a target itself.
    if (onlySpeaker && !sameLanguage(p, n)) ls.deselectLanguage(p);
    LanguageState::saveSourceLang(m_deps.prefs, n);
    ls.saveTargetLangs(m_deps.prefs);
    refreshSelectedLanguagesLine();
    if (m_deps.refreshSpeakerWindowTitle) m_deps.refreshSpeakerWindowTitle(p);
    // n is captured by value so that the operation does not depend on the caller's string, while
    // this is a plain pointer, so the object must live until the queue has run it.
    m_deps.windowOps.Do("sync_language_windows:source_lang_changed", [this, n] {
        if (m_deps.syncLanguageWindows) m_deps.syncLanguageWindows();
        if (m_deps.restoreSpeakerWindowForKey) m_deps.restoreSpeakerWindowForKey(n);
    });
    m_deps.scheduleTranslationDebounced();
}

// Asks before switching only when there is text to lose; if either hook is unset the switch
// happens at once. The equality test also ends the call early should a programmatic SetSelected of
// the current speaker report a change.
void LanguageDialogs::onSpeakerLanguageSelected(const std::string& l) {
    std::string current = m_deps.languages.currentSourceLang();
    if (l == current) return;
    if (m_deps.hasSourceText && m_deps.hasSourceText() && m_deps.confirm) {
        m_deps.confirm("切换演讲者语言", "切换语言将清空当前所有识别和翻译内容，确定切换吗？", [this, l, current](bool ok) {
            if (ok) {
                applySourceLanguage(l);
                return;
            }
            // On refusal the select already shows l while the state still holds current, so it is
            // put back, provided current is one of its options.
            auto opts = m_deps.speakerSelect.Options();
            if (std::find(opts.begin(), opts.end(), current) != opts.end()) m_deps.speakerSelect.SetSelected(current);
        });
        return;
    }
    applySourceLanguage(l);
}

// Keeps the draft in step with one checkbox and enforces the account cap while ticking. Unticking
// is not limited.
void LanguageDialogs::onTargetChecked(TargetLanguageDraft& d, kit::Check& box, const std::string& label, bool checked) {
    if (!checked) {
        d.draft.erase(label);
        return;
    }
    int cap = m_deps.currentLanguageCap ? m_deps.currentLanguageCap() : -1;
    // The speaker's language does not use up the cap. With a cap of 2, speaker 中文 and draft {中文,
    // 英语, 泰语}, the count is 2, so ticking 日语 is refused while ticking 中文 would still pass.
    if (cap >= 0) {
        std::string speaker = m_deps.languages.currentSourceLang();
        int count = 0;
        for (const auto& e : d.draft)
            if (!sameLanguage(e, speaker)) ++count;
        if (!sameLanguage(label, speaker) && count >= cap) {
            // The label has not been inserted yet, so if this reports a change, the resulting
            // erase finds nothing to remove.
            box.SetChecked(false);
            if (m_deps.information)
                m_deps.information("已达等级上限",
                                   fmt::format("您当前等级最多可选 {} 个翻译语言，如需更多请联系管理员升级账户权限。", cap));
            return;
        }
    }
    d.draft.insert(label);
}

// Builds the editable copy behind the dialog. The fonts are reloaded first, because the names and
// the per-label choices below are read from them.
std::shared_ptr<TargetLanguageDraft> LanguageDialogs::openTargetLanguageDraft() {
    m_deps.fonts.loadDisplayFontOptions();
    m_deps.fonts.reloadLanguageFontConfig();
    auto d = std::make_shared<TargetLanguageDraft>();
    for (const auto& e : m_deps.languages.selectedSet()) d->draft.insert(e);
    d->labels = m_deps.languages.supportedTargetOrder();
    for (const auto& label : d->labels) d->fontChoice[label] = m_deps.fonts.languageFontLabel(label);
    const auto& names = m_deps.fonts.names();
    // The checkboxes and selects belong to the draft, so their callbacks take a plain pointer; a
    // shared one would make the draft own itself and never be freed. Whoever shows the widgets has
    // to keep the draft alive.
    TargetLanguageDraft* raw = d.get();
    for (const auto& label : d->labels) {
        auto box = std::make_shared<kit::Check>(label);
        // Set before the callback is attached, so that filling in the initial ticks does not run
        // the cap check or open its message.
        box->SetChecked(d->draft.contains(label));
        kit::Check* boxRaw = box.get();
        box->SetOnChanged([this, raw, boxRaw, label](bool on) { onTargetChecked(*raw, *boxRaw, label, on); });

        std::string fontLabel = d->fontChoice[label];
        bool known = std::find(names.begin(), names.end(), fontLabel) != names.end();
        auto options = names;
        // A configured font that is missing from the current list is added to this row's options,
        // so it can still be shown and kept.
        if (!fontLabel.empty() && fontLabel != kDefaultFontName && !known) options.push_back(fontLabel);
        auto select = std::make_shared<kit::Select>(options);
        select->SetPlaceholder("(Select one)");
        select->SetOnChanged([raw, label](const std::string& v) { raw->fontChoice[label] = v; });
        if (known)
            select->SetSelected(fontLabel);
        else if (fontLabel.empty() || fontLabel == kDefaultFontName)
            select->SetSelected(std::string(kDefaultFontName));
        else
            select->SetSelected(fontLabel);
        d->checks.push_back(std::move(box));
        d->fontSelects.push_back(std::move(select));
    }
    return d;
}

// Commits the draft. Unticking the speaker's own language has no lasting effect, since the rebuild
// puts it back: speaker 中文 with draft {英语} ends as {中文, 英语}.
void LanguageDialogs::confirmTargetLanguages(const TargetLanguageDraft& d) {
    auto& ls = m_deps.languages;
    std::string s = ls.currentSourceLang();
    ls.replaceTargetSet(std::vector<std::string>(d.draft.begin(), d.draft.end()), s);
    ls.syncSourceIntoTargets();
    // Only the first failure is kept for the status line; the loop goes on, so one label that
    // cannot be saved does not stop the others.
    std::optional<core::Error> fontNotSaved;
    for (const auto& label : d.labels) {
        auto it = d.fontChoice.find(label);
        auto st = m_deps.fonts.setLanguageFont(label, it == d.fontChoice.end() ? std::string_view{} : std::string_view(it->second));
        if (!st && !fontNotSaved) fontNotSaved = st.error();
    }
    // Runs after the loop above so that the new font choices have been handed over before any of
    // them is resolved.
    if (m_deps.restyleLanguageDisplay)
        for (const auto& label : d.labels) m_deps.restyleLanguageDisplay(label, m_deps.fonts.resolveLanguageFont(label));
    ls.saveTargetLangs(m_deps.prefs);
    if (fontNotSaved) setStatus(m_deps.status, failureStatus("保存语言字体失败", fontNotSaved->text()));
    refreshSelectedLanguagesLine();
    // The speaker does not change here, so there is no previous language to pass.
    if (m_deps.refreshSpeakerWindowTitle) m_deps.refreshSpeakerWindowTitle("");
    m_deps.windowOps.Do("sync_language_windows:target_lang_dialog_confirm", [this] {
        if (m_deps.syncLanguageWindows) m_deps.syncLanguageWindows();
    });
    m_deps.scheduleTranslationDebounced();
}

// Lays the draft's rows out in columns and commits only when the dialog is accepted; cancelling
// drops the draft.
void LanguageDialogs::showTargetLanguageDialog() {
    auto d = openTargetLanguageDraft();
    std::vector<kit::ObjectPtr> rows;
    for (std::size_t i = 0; i < d->checks.size(); ++i) rows.push_back(kit::NewGrid(2, {d->checks[i], d->fontSelects[i]}));
    int columns = rows.size() < 24 ? 2 : 3;
    std::vector<kit::Objects> cols(static_cast<std::size_t>(columns));
    // Deals the rows out in turn, so the label order reads across rather than down. With 21 rows
    // and 2 columns, the first column gets rows 0, 2, 4 and so on (11 rows) and the second gets
    // 10.
    for (std::size_t i = 0; i < rows.size(); ++i) cols[i % static_cast<std::size_t>(columns)].push_back(rows[i]);
    kit::Objects colBoxes;
    for (auto& c : cols) colBoxes.push_back(kit::NewVBox(std::move(c)));
    auto scroll = std::make_shared<kit::Scroll>(kit::NewGrid(columns, std::move(colBoxes)));
    kit::SizeF first = rows.empty() ? kit::SizeF{} : rows.front()->MinSize();
    scroll->SetMinSize(targetDialogScrollSize(static_cast<int>(rows.size()), columns, first));
    if (!m_deps.customConfirm) return;
    // Capturing d keeps the draft alive as long as the dialog holds this callback, which the plain
    // pointers in the row callbacks rely on.
    m_deps.customConfirm("选择目标语言", scroll, [this, d](bool ok) {
        if (ok) confirmTargetLanguages(*d);
    });
}

// Collects the selected languages other than the speaker's, then moves earlier speakers to the
// front, latest first, and leaves the rest in supported order. With speaker 中文, targets 英语, 泰语, 日语
// and earlier speakers 日语, 中文, the result is 日语, 英语, 泰语.
std::vector<std::string> LanguageDialogs::recognitionLanguageCandidates() const {
    const auto& ls = m_deps.languages;
    std::string s = ls.currentSourceLang();
    std::vector<std::string> candidates;
    std::set<std::string, std::less<>> keys;
    for (const auto& t : ls.selectedTargets()) {
        std::string c(core::trim(t));
        if (c.empty() || sameLanguage(c, s)) continue;
        // The insert fails for a key already seen, so two labels of one language yield a single
        // candidate.
        if (!keys.insert(normalizedLangKey(c)).second) continue;
        candidates.push_back(c);
    }
    std::vector<std::string> ordered;
    std::vector<bool> used(candidates.size(), false);
    std::set<std::string, std::less<>> usedKeys;
    for (const auto& prev : ls.previousSourceLangs()) {
        std::string key = normalizedLangKey(prev);
        if (key.empty() || usedKeys.contains(key)) continue;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!used[i] && normalizedLangKey(candidates[i]) == key) {
                used[i] = true;
                usedKeys.insert(key);
                ordered.push_back(candidates[i]);
                break;
            }
        }
    }
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (!used[i]) ordered.push_back(candidates[i]);
    return ordered;
}

// Switches without the question that onSpeakerLanguageSelected asks, as the user has already
// confirmed a dialog.
void LanguageDialogs::confirmRecognitionLanguage(const std::string& selection) {
    std::string sel(core::trim(selection));
    if (sel.empty() || sameLanguage(sel, m_deps.languages.currentSourceLang())) return;
    // Applied before the select is moved, so that a change reported by SetSelected finds the new
    // speaker already current and does not start a second switch.
    applySourceLanguage(sel);
    auto opts = m_deps.speakerSelect.Options();
    if (std::find(opts.begin(), opts.end(), sel) != opts.end()) m_deps.speakerSelect.SetSelected(sel);
    m_deps.status.SetText("状态：识别语言已切换为 " + sel);
    m_deps.status.Refresh();
}

void LanguageDialogs::showRecognitionLanguageDialog() {
    auto candidates = recognitionLanguageCandidates();
    if (candidates.empty()) {
        m_deps.status.SetText("状态：没有可切换的目标语言，请先在目标语言中勾选");
        m_deps.status.Refresh();
        return;
    }
    auto radio = std::make_shared<kit::RadioGroup>(candidates);
    // Preselects the most recent earlier speaker that is still ticked, if there is one, which
    // makes switching back and forth quick. The empty case has returned above, so front is valid.
    radio->SetSelected(candidates.front());
    auto box = kit::NewVBox({std::make_shared<kit::Label>("请选择新的识别语言（来自已勾选目标语言）"), radio});
    if (!m_deps.customConfirm) return;
    m_deps.customConfirm("切换识别语言", box, [this, radio](bool ok) {
        if (ok) confirmRecognitionLanguage(radio->Selected());
    });
}

// Wires the object after construction, since the callbacks need its final address. They capture a
// plain pointer, so the caller must keep the returned object alive for as long as the select, the
// slot or the buttons can fire.
std::shared_ptr<LanguageDialogs> buildLanguageDialogs(LanguageDialogsDeps deps) {
    auto c = std::make_shared<LanguageDialogs>(std::move(deps));
    LanguageDialogs* self = c.get();
    self->m_deps.speakerSelect.SetOnChanged([self](const std::string& l) { self->onSpeakerLanguageSelected(l); });
    // Must exist before the refresh that follows, which does nothing while the line is null.
    self->selectedLanguagesLine = std::make_shared<kit::RichText>();
    self->refreshSelectedLanguagesLine();
    self->m_deps.refreshSelectedLanguagesLine.set([self] { self->refreshSelectedLanguagesLine(); });
    self->targetsButton = std::make_shared<kit::Button>("多选", [self] { self->showTargetLanguageDialog(); });
    self->recognitionButton =
        std::make_shared<kit::Button>("切换识别语言", [self] { self->showRecognitionLanguageDialog(); });
    if (self->m_deps.setIcon) {
        self->m_deps.setIcon(*self->targetsButton, "emoji_layers.svg", "content-add");
        self->m_deps.setIcon(*self->recognitionButton, "emoji_cycle_blue_button.svg", "view-refresh");
    }
    return c;
}

}  // namespace orvanta::console
