/*
 * Forwards each sink call to the kit widget behind it. The label is refreshed with every new text,
 * while the button and the select leave Refresh to the caller, who can make several changes before
 * one refresh.
 */
#include "console/kit_widget_sinks.hpp"

#include "kit/widgets.hpp"

namespace orvanta::console {

void KitLabelSink::SetText(std::string text) {
    m_label->SetText(std::move(text));
    m_label->Refresh();
}

void KitButtonSink::SetText(std::string text) { m_button->SetText(std::move(text)); }
void KitButtonSink::SetImportance(ButtonImportance importance) {
    // Any importance other than High becomes Medium, so a further console level would need its own
    // case here to look different.
    m_button->SetImportance(importance == ButtonImportance::High ? kit::Importance::High : kit::Importance::Medium);
}
void KitButtonSink::Refresh() { m_button->Refresh(); }

void KitSelectSink::SetOptions(std::vector<std::string> options) { m_select->SetOptions(std::move(options)); }
std::vector<std::string> KitSelectSink::Options() const { return m_select->Options(); }
void KitSelectSink::SetSelected(const std::string& v) { m_select->SetSelected(v); }
void KitSelectSink::SetSelectedSilently(const std::string& v) { m_select->SetSelectedSilently(v); }
void KitSelectSink::ClearSelected() { m_select->ClearSelected(); }
std::string KitSelectSink::Selected() const { return m_select->Selected(); }
void KitSelectSink::SetEnabled(bool enabled) {
    if (enabled)
        m_select->Enable();
    else
        m_select->Disable();
}
void KitSelectSink::SetPlaceholder(std::string text) { m_select->SetPlaceholder(std::move(text)); }
void KitSelectSink::SetOnChanged(std::function<void(const std::string&)> fn) { m_select->SetOnChanged(std::move(fn)); }
void KitSelectSink::Refresh() { m_select->Refresh(); }

}  // namespace orvanta::console
