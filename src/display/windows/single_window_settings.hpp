#pragma once
// The window "单窗口模式设置": the row order of the single combined window and its transparent
// background. It keeps no state of its own; every change goes straight to the manager.
#include <memory>
#include <string>
#include <vector>

#include "display/windows/single_window.hpp"
#include "kit/layouts.hpp"
#include "kit/widgets.hpp"
#include "kit/window.hpp"

namespace orvanta::kit {
class App;
}

namespace orvanta::display {

class SingleWindowSettingsView {
public:
    struct Line {
        std::string key;
        std::shared_ptr<kit::Label> label;
        std::shared_ptr<kit::Button> up;
        std::shared_ptr<kit::Button> down;
    };

    explicit SingleWindowSettingsView(SingleWindowManagerPtr manager);

    kit::ObjectPtr content() const { return m_content; }
    // Reads the manager's order again.
    void rebuildList();
    // "上移" / "下移" of the line at position i (from 0).
    void moveUp(std::size_t i);
    void moveDown(std::size_t i);

    std::vector<Line> lines() const;
    std::vector<kit::ObjectPtr> listObjects() const;
    std::shared_ptr<kit::Check> transparentCheck() const { return m_transparent; }

private:
    void swapAndStore(std::size_t a, std::size_t b);

    SingleWindowManagerPtr m_manager;
    kit::ContainerPtr m_list;
    std::shared_ptr<kit::Check> m_transparent;
    kit::ObjectPtr m_content;
    mutable std::mutex m_mu;  // m_lines
    std::vector<Line> m_lines;
};

// The window of 420 x 520; the parent is not used (the toggle manager places the window).
kit::WindowPtr showSingleWindowSettings(kit::App& app, const kit::WindowPtr& parent, SingleWindowManagerPtr manager);

}  // namespace orvanta::display
