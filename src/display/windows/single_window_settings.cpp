/*
 * Builds a settings panel whose list mirrors the manager's row order, one line of caption and two
 * move buttons per row, with a checkbox for the transparent background below it. A button press
 * swaps two neighbours in a newly read copy of the order, hands the whole order back to the
 * manager and then builds the list again from what the manager reports. The checkbox goes to the
 * manager directly and leaves the list alone.
 */
#include "display/windows/single_window_settings.hpp"

#include <fmt/format.h>

#include "kit/app.hpp"

namespace orvanta::display {

SingleWindowSettingsView::SingleWindowSettingsView(SingleWindowManagerPtr manager) : m_manager(std::move(manager)) {
    auto title = std::make_shared<kit::Label>("单窗口模式设置");
    title->SetAlignment(kit::TextAlign::Center);
    title->SetBold(true);
    m_list = kit::NewVBox({});
    auto scroll = std::make_shared<kit::Scroll>(m_list);
    scroll->SetMinSize({0, 280});
    m_transparent = std::make_shared<kit::Check>("窗口背景透明");
    // The starting state is not a change.
    m_transparent->SetChecked(m_manager && m_manager->TransparentBackground());
    m_transparent->SetOnChanged([this](bool checked) {
        if (m_manager) m_manager->SetTransparentBackground(checked);
    });
    m_content = kit::NewPadded(kit::NewVBox({title, std::make_shared<kit::Separator>(), scroll,
                                             std::make_shared<kit::Separator>(), m_transparent}));
    rebuildList();
}

// The button handlers capture a position, not a key, so the list has to be built again after each
// reorder for captions and positions to agree. A null manager gives an empty order, so the loop
// body, which dereferences it, does not run.
void SingleWindowSettingsView::rebuildList() {
    std::vector<std::string> order = m_manager ? m_manager->Order() : std::vector<std::string>{};
    kit::Objects objects{std::make_shared<kit::Label>("行顺序（从上到下 = 窗口里第一行到最后一行）"),
                         std::make_shared<kit::Separator>()};
    std::vector<Line> lines;
    for (std::size_t i = 0; i < order.size(); ++i) {
        Line line;
        line.key = order[i];
        line.label = std::make_shared<kit::Label>(fmt::format("第 {} 行：{}", i + 1, m_manager->DisplayLabel(order[i])));
        line.up = std::make_shared<kit::Button>("上移", [this, i] { moveUp(i); });
        line.down = std::make_shared<kit::Button>("下移", [this, i] { moveDown(i); });
        if (i == 0) line.up->Disable();
        if (i + 1 == order.size()) line.down->Disable();
        objects.push_back(kit::NewBorder(nullptr, nullptr, nullptr, kit::NewHBox({line.up, line.down}), {line.label}));
        lines.push_back(std::move(line));
    }
    {
        // The lock covers just the swap of m_lines, which lines() copies under the same mutex.
        std::lock_guard lock(m_mu);
        m_lines = std::move(lines);
    }
    m_list->SetObjects(std::move(objects));
    m_list->Refresh();
}

void SingleWindowSettingsView::swapAndStore(std::size_t a, std::size_t b) {
    if (!m_manager) return;
    // A fresh copy: the order may have changed since the list was built.
    std::vector<std::string> order = m_manager->Order();
    // With a list built from three rows and an order now down to two, moving position 1 down asks
    // for 1 and 2; as 2 is out of range, nothing is stored and the list is refreshed.
    if (a >= order.size() || b >= order.size()) {
        rebuildList();
        return;
    }
    std::swap(order[a], order[b]);
    m_manager->SetOrder(order);
    rebuildList();
}

void SingleWindowSettingsView::moveUp(std::size_t i) {
    if (i == 0) return;
    swapAndStore(i - 1, i);
}

// For the last row i + 1 equals the order's size, which the range check in swapAndStore turns
// away.
void SingleWindowSettingsView::moveDown(std::size_t i) { swapAndStore(i, i + 1); }

std::vector<SingleWindowSettingsView::Line> SingleWindowSettingsView::lines() const {
    std::lock_guard lock(m_mu);
    return m_lines;
}

std::vector<kit::ObjectPtr> SingleWindowSettingsView::listObjects() const { return m_list->GetObjects(); }

kit::WindowPtr showSingleWindowSettings(kit::App& app, const kit::WindowPtr& parent, SingleWindowManagerPtr manager) {
    (void)parent;
    auto view = std::make_shared<SingleWindowSettingsView>(std::move(manager));
    auto window = app.NewWindow("单窗口模式设置");
    window->Resize({420, 520});
    window->SetContent(view->content());
    // The widgets' handlers point into the view: it lives as long as the window does.
    window->SetOnClosed([view] {});
    return window;
}

}  // namespace orvanta::display
