/*
 * Lets code written against the plain sink interfaces drive real kit widgets. Each sink shares
 * ownership of its widget and passes calls straight on, keeping no other state. The widget must be
 * non-null at construction, as it cannot be supplied later.
 */
#pragma once
// The widget sinks over the toolkit's label, button and select.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/widget_sinks.hpp"

namespace orvanta::kit {
// Names are enough here because a shared_ptr can hold an incomplete type; the calls into the
// widgets need the full classes from kit/widgets.hpp.
class Button;
class Label;
class Select;
}  // namespace orvanta::kit

namespace orvanta::console {

class KitLabelSink final : public TextSink {
public:
    explicit KitLabelSink(std::shared_ptr<kit::Label> label) : m_label(std::move(label)) {}
    void SetText(std::string text) override;
    // Returned by reference, so copy the pointer to keep the label beyond the sink's life.
    const std::shared_ptr<kit::Label>& label() const { return m_label; }

private:
    std::shared_ptr<kit::Label> m_label;
};

class KitButtonSink final : public ButtonSink {
public:
    explicit KitButtonSink(std::shared_ptr<kit::Button> button) : m_button(std::move(button)) {}
    void SetText(std::string text) override;
    void SetImportance(ButtonImportance importance) override;
    void Refresh() override;

private:
    std::shared_ptr<kit::Button> m_button;
};

class KitSelectSink final : public SelectSink {
public:
    explicit KitSelectSink(std::shared_ptr<kit::Select> select) : m_select(std::move(select)) {}
    void SetOptions(std::vector<std::string> options) override;
    std::vector<std::string> Options() const override;
    void SetSelected(const std::string& v) override;
    void SetSelectedSilently(const std::string& v) override;
    void ClearSelected() override;
    std::string Selected() const override;
    void SetEnabled(bool enabled) override;
    void SetPlaceholder(std::string text) override;
    void SetOnChanged(std::function<void(const std::string&)> fn) override;
    void Refresh() override;

private:
    std::shared_ptr<kit::Select> m_select;
};

}  // namespace orvanta::console
