#pragma once
// The two frames of the console's sections: a plain card with its title and accent bar above it,
// and a foldable card whose header row carries the fold button.
#include <memory>
#include <string>

#include "kit/object.hpp"

namespace orvanta::kit {
class Button;
class Container;
class Scroll;
}  // namespace orvanta::kit

namespace orvanta::console {

inline constexpr const char* kFoldShownIcon = "arrowDropDown";
inline constexpr const char* kFoldHiddenIcon = "arrowDropUp";

// Filled once the console's scroll area exists, so that cards can be built before it.
struct ScrollHolder {
    std::shared_ptr<kit::Scroll> scroll;
};

// Title, accent bar, spacer 6, card with content, spacer 4, divider.
kit::ObjectPtr sectionCard(const std::string& title, kit::ObjectPtr content);

class CollapsibleSectionCard {
public:
    CollapsibleSectionCard(const std::string& title, kit::ObjectPtr content, bool expanded,
                           std::shared_ptr<ScrollHolder> scroll);
    kit::ObjectPtr object() const { return m_object; }
    bool expanded() const { return m_expanded; }
    const std::shared_ptr<kit::Button>& foldButton() const { return m_fold; }
    const std::shared_ptr<kit::Container>& body() const { return m_body; }
    // The fold button's handler (UI thread).
    void toggle();

private:
    bool m_expanded;
    std::shared_ptr<kit::Button> m_fold;
    std::shared_ptr<kit::Container> m_body;
    std::shared_ptr<ScrollHolder> m_scroll;
    kit::ObjectPtr m_object;
};

std::shared_ptr<CollapsibleSectionCard> collapsibleSectionCard(const std::string& title, kit::ObjectPtr content,
                                                               bool expanded, std::shared_ptr<ScrollHolder> scroll);

// A fixed spacer of n: n wide, 1 high.
kit::ObjectPtr fixedSpacer(float n);

}  // namespace orvanta::console
