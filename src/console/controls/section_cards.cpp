/*
 * Builds the titled blocks of the console, each closed by a thin divider, in a fixed and a
 * foldable form. The foldable one keeps its state in m_expanded, and toggle brings the icon, the
 * body's visibility and the surrounding scroll area in line with it. collapsibleSectionCard
 * connects the fold button, which the constructor alone does not do.
 */
#include "console/controls/section_cards.hpp"

#include "kit/canvas.hpp"
#include "kit/layouts.hpp"
#include "kit/widgets.hpp"

namespace orvanta::console {
namespace {

constexpr core::Rgba kTitleColor{255, 255, 255, 255};
constexpr core::Rgba kAccentColor{120, 160, 255, 255};
constexpr core::Rgba kDividerColor{64, 64, 64, 255};

kit::ObjectPtr sectionTitle(const std::string& title) {
    auto text = std::make_shared<kit::Text>(title, kTitleColor);
    text->SetBold(true);
    text->SetTextSize(21);
    return text;
}

kit::ObjectPtr filledRect(core::Rgba color, kit::SizeF min) {
    auto rect = std::make_shared<kit::Rectangle>(color);
    rect->SetMinSize(min);
    return rect;
}

kit::ObjectPtr accentBar() { return filledRect(kAccentColor, {84, 3}); }
kit::ObjectPtr divider() { return filledRect(kDividerColor, {1, 1}); }

}  // namespace

kit::ObjectPtr fixedSpacer(float n) { return std::make_shared<kit::FixedSpacer>(n, 1.f); }

// The title and accent bar stand above the card, whose own title is left empty; the collapsible
// form puts them inside it.
kit::ObjectPtr sectionCard(const std::string& title, kit::ObjectPtr content) {
    auto card = std::make_shared<kit::Card>("", std::move(content));
    return kit::NewVBox({sectionTitle(title), accentBar(), fixedSpacer(6), card, fixedSpacer(4), divider()});
}

CollapsibleSectionCard::CollapsibleSectionCard(const std::string& title, kit::ObjectPtr content, bool expanded,
                                               std::shared_ptr<ScrollHolder> scroll)
    : m_expanded(expanded), m_scroll(std::move(scroll)) {
    m_body = kit::NewVBox({std::move(content)});
    m_fold = std::make_shared<kit::Button>("");
    // The ID is derived from the title, so two cards with the same title would share it.
    m_fold->SetID("fold:" + title);
    m_fold->SetImportance(kit::Importance::Low);
    m_fold->SetThemeIcon(expanded ? kFoldShownIcon : kFoldHiddenIcon);
    // The icon and the visibility start from the same flag as m_expanded, so the first toggle goes
    // the right way.
    if (!expanded) m_body->Hide();
    auto header = kit::NewHBox({sectionTitle(title), std::make_shared<kit::Spacer>(), m_fold});
    auto card = std::make_shared<kit::Card>("", kit::NewVBox({header, accentBar(), fixedSpacer(6), m_body}));
    m_object = kit::NewVBox({card, fixedSpacer(4), divider()});
}

// Flips the recorded state first and then adjusts the widgets; the visibility tests skip a Hide or
// Show that would change nothing.
void CollapsibleSectionCard::toggle() {
    bool wasExpanded = m_expanded;
    m_expanded = !m_expanded;
    if (wasExpanded) {
        m_fold->SetThemeIcon(kFoldHiddenIcon);
        m_fold->Refresh();
        if (m_body->Visible()) m_body->Hide();
    } else {
        m_fold->SetThemeIcon(kFoldShownIcon);
        m_fold->Refresh();
        if (!m_body->Visible()) m_body->Show();
    }
    // The body's height has changed, so the scroll area is refreshed. The holder is read at each
    // toggle, which lets its scroll be filled in after the card is built; a null holder or scroll
    // is skipped.
    if (m_scroll && m_scroll->scroll) m_scroll->scroll->Refresh();
}

std::shared_ptr<CollapsibleSectionCard> collapsibleSectionCard(const std::string& title, kit::ObjectPtr content,
                                                               bool expanded, std::shared_ptr<ScrollHolder> scroll) {
    auto card = std::make_shared<CollapsibleSectionCard>(title, std::move(content), expanded, std::move(scroll));
    // The card owns the button, so a shared pointer in its callback would form a cycle. The
    // widgets do not keep the card alive either: the caller must hold the returned pointer, or
    // tapping does nothing.
    std::weak_ptr<CollapsibleSectionCard> weak = card;
    card->foldButton()->SetOnTapped([weak] {
        if (auto c = weak.lock()) c->toggle();
    });
    return card;
}

}  // namespace orvanta::console
