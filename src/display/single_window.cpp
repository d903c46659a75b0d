/*
 * Stacks one source row and one row per language in a single borderless window, and keeps their
 * order, the window's width and its position in the preference store. Rebuild merges the current
 * order with the wanted keys and creates or drops rows; layoutLocked then places the cells and
 * sizes the window to their total height. The window is created by the first Show, so rows may be
 * built before it exists. Shared state sits behind m_mu, and methods whose names end in Locked
 * expect the caller to hold it. Text updates find a row under the lock and write to its display
 * after releasing it.
 */
#include "display/single_window.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/strings.hpp"
#include "display/window_geometry.hpp"
#include "kit/app.hpp"

namespace orvanta::display {
namespace {

constexpr std::string_view kPrefEnabled = "single_window_mode_enabled";
constexpr std::string_view kPrefWidth = "single_window_width";
constexpr std::string_view kPrefOpacity = "single_window_opacity";
constexpr std::string_view kPrefTransparent = "single_window_background_transparent";
constexpr std::string_view kPrefOrder = "single_window_order";
constexpr std::string_view kPrefPosX = "single_window_pos_x";
constexpr std::string_view kPrefPosY = "single_window_pos_y";

// NaN, infinity, zero and negative lengths are unusable, and the upper bound keeps roundLength's
// cast to int in range.
bool usableLength(float v) { return std::isfinite(v) && v > 0 && v < 100000; }
// Adding a half before truncation rounds positive lengths to the nearest pixel: 640.4 gives 640
// and 640.5 gives 641.
int roundLength(float v) { return static_cast<int>(v + 0.5f); }

// The divider bar, 60 px narrower than its cell and centred in it. The cell asks for no more than
// the window's least width: asking for the full width would forbid the operator to narrow the
// window once it was widened (the toolkit keeps windows at least as large as their content).
class CentredBarLayout : public kit::LayoutPolicy {
public:
    void Layout(const kit::Objects& objects, kit::SizeF size) override {
        // A cell 640 px wide gets a bar of 580 px starting at x = 30; a cell of 60 px or less
        // still gets a bar 1 px wide.
        float barWidth = std::max(1.0f, size.width - 60);
        for (const auto& o : objects) {
            o->Move({(size.width - barWidth) / 2, 0});
            o->Resize({barWidth, kSingleWindowDividerHeight});
        }
    }
    kit::SizeF MinSize(const kit::Objects&) override { return {kSingleWindowMinWidth, kSingleWindowDividerHeight}; }
};

// The outer size and bounds go through the platform layer and can report failure, while
// resizeCanvas uses the kit's own Resize; resizeWindowLocked falls back from the former to the
// latter.
class KitSingleWindowHandle final : public SingleWindowHandle {
public:
    explicit KitSingleWindowHandle(kit::WindowPtr w) : m_w(std::move(w)) {}
    kit::WindowPtr kitWindow() const override { return m_w; }
    void setContent(kit::ObjectPtr content) override { m_w->SetContent(std::move(content)); }
    void setCloseIntercept(std::function<void()> fn) override { m_w->SetCloseIntercept(std::move(fn)); }
    void show() override { m_w->Show(); }
    void hide() override { m_w->Hide(); }
    void resizeCanvas(kit::SizeF size) override { m_w->Resize(size); }
    core::Status setOuterSize(int width, int height) override {
        return platform::SetOuterSize(m_w.get(), width, height);
    }
    core::Status setOuterBounds(int x, int y, int width, int height) override {
        return platform::SetOuterBounds(m_w.get(), x, y, width, height);
    }
    core::Result<platform::x11::Point> position() override { return platform::GetPosition(m_w.get()); }
    core::Result<platform::OuterSize> outerSize() override { return platform::GetOuterSize(m_w.get()); }
    core::Status setBorderless(bool on) override { return platform::SetBorderless(m_w.get(), on); }
    core::Status setAlwaysOnTop(bool on) override { return platform::SetAlwaysOnTop(m_w.get(), on); }
    core::Status setColorKey(core::Rgba colour, bool on) override {
        return platform::SetColorKey(m_w.get(), colour, on);
    }
    core::Status bringToFront() override { return platform::BringToFront(m_w.get()); }
    core::Status setPositionSmooth(int x, int y) override { return setWindowPositionSmooth(m_w.get(), x, y); }

private:
    kit::WindowPtr m_w;
};

}  // namespace

// Writes one key per line in display order. The source row's key is the empty string, which would
// look like a blank line, so the marker stands for it: {"", "en"} becomes the marker, a newline
// and "en".
std::string encodeSingleWindowOrder(const std::vector<std::string>& keys) {
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += '\n';
        out += keys[i].empty() ? std::string(kSingleWindowSourceMarker) : keys[i];
    }
    return out;
}

std::vector<std::string> decodeSingleWindowOrder(std::string_view text) {
    std::vector<std::string> keys;
    // Blank text, as when nothing has been stored yet, gives no keys; the next Rebuild adds the
    // source row.
    if (core::trim(text).empty()) return keys;
    for (auto& line : core::split(text, "\n")) {
        if (line == kSingleWindowSourceMarker) {
            keys.emplace_back();
            continue;
        }
        if (core::trim(line).empty()) continue;
        keys.push_back(std::move(line));
    }
    return keys;
}

// Keeps the stored order for keys still wanted, puts the source row first if it was missing, and
// appends new keys in the order given. Stored {"en", "fr"} with wanted {"fr", "de"} gives {"",
// "fr", "de"}.
std::vector<std::string> reconcileSingleWindowOrder(const std::vector<std::string>& stored,
                                                    const std::vector<std::string>& wanted) {
    std::set<std::string> allowed(wanted.begin(), wanted.end());
    // The source row is kept at its stored place even when the caller does not list it.
    allowed.insert(std::string());
    std::vector<std::string> order;
    std::set<std::string> seen;
    // The insertion into seen fails for a repeated key, so its first occurrence fixes its place
    // and a row cannot appear twice.
    for (const auto& k : stored)
        if (allowed.contains(k) && seen.insert(k).second) order.push_back(k);
    if (!seen.contains(std::string())) {
        order.insert(order.begin(), std::string());
        seen.insert(std::string());
    }
    for (const auto& k : wanted)
        if (seen.insert(k).second) order.push_back(k);
    return order;
}

core::Rgba singleWindowRowBackground(double opacity) {
    // Non-finite values are replaced first because clamp does not filter out NaN. The floor of
    // 0.05 leaves an alpha of 12 (12.75 truncated), so a row never vanishes completely; 0.7 gives
    // 178.
    double o = std::clamp(std::isfinite(opacity) ? opacity : 1.0, 0.05, 1.0);
    core::Rgba c = kSingleWindowRowBackground;
    c.a = static_cast<std::uint8_t>(255.0 * o);
    return c;
}

// The height offered by the parent is ignored, so a row keeps exactly the height that layoutLocked
// adds to its total.
void FixedHeightLayout::Layout(const kit::Objects& objects, kit::SizeF size) {
    for (const auto& o : objects) {
        o->Move({0, 0});
        o->Resize({size.width, m_height});
    }
}

kit::SizeF FixedHeightLayout::MinSize(const kit::Objects& objects) {
    float w = 0;
    for (const auto& o : objects) w = std::max(w, o->MinSize().width);
    return {w, m_height};
}

SingleWindowHandlePtr kitSingleWindowHandle(kit::WindowPtr window) {
    if (!window) return nullptr;
    return std::make_shared<KitSingleWindowHandle>(std::move(window));
}

SingleWindowManagerPtr newSingleWindowManager(kit::App* app, kit::WindowPtr parent, core::PreferenceStore* prefs,
                                              SingleWindowCallbacks callbacks, SingleWindowEnvironment env) {
    return std::make_shared<SingleWindowManager>(app, std::move(parent), prefs, std::move(callbacks),
                                                 std::move(env));
}

SingleWindowManager::SingleWindowManager(kit::App* app, kit::WindowPtr parent, core::PreferenceStore* prefs,
                                         SingleWindowCallbacks callbacks, SingleWindowEnvironment env)
    : m_app(app), m_parent(std::move(parent)), m_prefs(prefs), m_cb(std::move(callbacks)), m_env(std::move(env)) {
    // Without a store the members keep their declared defaults, and the setters test m_prefs again
    // before writing.
    if (!m_prefs) return;
    m_enabled = m_prefs->getBool(kPrefEnabled, false);
    // A stored width below the least one is raised here, and resolveWidthLocked applies the same
    // floor at each layout.
    m_width = std::max(kSingleWindowMinWidth, static_cast<float>(m_prefs->getInt(kPrefWidth, 640)));
    m_opacity = m_prefs->getDouble(kPrefOpacity, 0.7);
    m_transparentBg = m_prefs->getBool(kPrefTransparent, false);
    m_order = decodeSingleWindowOrder(m_prefs->getString(kPrefOrder, ""));
}

bool SingleWindowManager::Enabled() const {
    std::lock_guard lock(m_mu);
    return m_enabled;
}

bool SingleWindowManager::Shown() const {
    std::lock_guard lock(m_mu);
    return m_shown;
}

bool SingleWindowManager::TransparentBackground() const {
    std::lock_guard lock(m_mu);
    return m_transparentBg;
}

// Only records the flag; it neither shows nor hides the window. Rebuild, RefreshStyles and Show
// read it before they act.
void SingleWindowManager::SetEnabled(bool on) {
    {
        std::lock_guard lock(m_mu);
        m_enabled = on;
    }
    if (m_prefs) m_prefs->setBool(kPrefEnabled, on);
}

float SingleWindowManager::resolveWidthLocked() const { return std::max(kSingleWindowMinWidth, m_width); }

// Asks the callback for the key's style with m_mu held, or takes a default style when there is no
// callback.
SourceStreamStyle SingleWindowManager::rowStyleLocked(const std::string& key) const {
    SourceStreamStyle style = m_cb.styleFor ? m_cb.styleFor(key) : SourceStreamStyle{};
    style.backgroundColor.a = 0;  // the row's own rectangle paints the background
    return style;
}

// In transparent mode the rows must have exactly the colour that applyTransparentBackground hands
// to the native window as its key, so m_opacity plays no part then.
core::Rgba SingleWindowManager::rowBackgroundLocked() const {
    return m_transparentBg ? singleWindowColorKey : singleWindowRowBackground(m_opacity);
}

// Derives the height from the style the display now holds: 2 visible lines of 30 px with a padding
// of 8 give 2 * 30 + 2 * 8 = 76. The cell is replaced, so layoutLocked must follow, or the rows
// box would keep the old one.
void SingleWindowManager::rebuildCellLocked(Row& row) {
    SourceStreamStyle style = row.display->GetStyle();
    row.height = row.display->model().lineHeight() * static_cast<float>(style.visibleLines) + 2 * style.padding;
    row.cell = kit::NewCustom(std::make_shared<FixedHeightLayout>(row.height), {kit::NewStack({row.bg, row.display})});
}

// The style must be set before rebuildCellLocked, which reads the line height, line count and
// padding back from the display.
SingleWindowManager::Row SingleWindowManager::buildRow(const std::string& key) {
    Row row;
    row.key = key;
    row.display = m_env.clock ? SourceStreamDisplay::New(*m_env.clock) : SourceStreamDisplay::New();
    row.display->SetReveal(true);
    row.display->SetStyle(rowStyleLocked(key));
    row.bg = std::make_shared<kit::Rectangle>(rowBackgroundLocked());
    rebuildCellLocked(row);
    return row;
}

kit::ObjectPtr SingleWindowManager::dividerCell() const {
    auto bar = std::make_shared<kit::Rectangle>(kSingleWindowDividerColor);
    return kit::NewCustom(std::make_shared<CentredBarLayout>(), {bar});
}

// Returns false only when the native resize failed and is worth another try; having no rows box
// yet counts as done. Three rows of 76 px make 228 px plus two divider heights.
bool SingleWindowManager::layoutLocked() {
    if (!m_rowsBox) return true;
    kit::Objects objects;
    float total = 0;
    for (std::size_t i = 0; i < m_order.size(); ++i) {
        auto it = m_rows.find(m_order[i]);
        // A key without a row adds neither a cell nor height. SetOrder can bring in such keys,
        // since it builds no rows.
        if (it == m_rows.end()) continue;
        // A divider goes above every row except the one the order starts with.
        if (i != 0) {
            objects.push_back(dividerCell());
            total += kSingleWindowDividerHeight;
        }
        objects.push_back(it->second.cell);
        total += it->second.height;
    }
    m_layoutHeight = total;
    m_rowsBox->SetObjects(std::move(objects));
    m_rowsBox->Refresh();
    return resizeWindowLocked(resolveWidthLocked(), total);
}

// Gives the window its outer size, together with a restored position if one is waiting. Unusable
// lengths, such as the height 0 of a layout without rows, leave the window as it is and count as
// success.
bool SingleWindowManager::resizeWindowLocked(float width, float height) {
    if (!m_win || !usableLength(width) || !usableLength(height)) return true;
    int w = roundLength(width), h = roundLength(height);
    if (!m_hasPendingPos) {
        // Repeating the size applied last is skipped, which spares a native call when a layout
        // changes nothing.
        if (m_hasAppliedSize && w == m_lastAppliedWidth && h == m_lastAppliedHeight) return true;
        if (!m_win->setOuterSize(w, h)) {
            // The canvas resize is a stopgap. The last applied size is not updated on this path,
            // so a later attempt is not mistaken for a repeat and skipped.
            m_win->resizeCanvas({width, height});
            return false;
        }
    } else {
        // Position and size go in one call, and the flag is cleared only on success, so a failed
        // attempt leaves the position for the next layout.
        if (!m_win->setOuterBounds(m_pendingPosX, m_pendingPosY, w, h)) {
            m_win->resizeCanvas({width, height});
            return false;
        }
        m_hasPendingPos = false;
    }
    m_lastAppliedWidth = w;
    m_lastAppliedHeight = h;
    m_hasAppliedSize = true;
    return true;
}

// Creates the window once; later calls return at once. The environment's factory takes precedence
// over the app, and with neither m_win stays null and Show stops before its native steps.
void SingleWindowManager::ensureWindowLocked() {
    if (m_win) return;
    if (m_env.createWindow) {
        m_win = m_env.createWindow(std::string(kSingleWindowTitle));
    } else if (m_app) {
        m_win = kitSingleWindowHandle(m_app->CreateUndecoratedWindow(std::string(kSingleWindowTitle)));
    }
    if (!m_win) return;
    m_rowsBox = kit::NewCustom(kit::VBoxLayout(0), {});
    // The manager owns the window and the window holds these callbacks, so strong references would
    // keep both alive for ever. weak_from_this works only on a manager owned by a shared_ptr, as
    // newSingleWindowManager makes it.
    std::weak_ptr<SingleWindowManager> weak = weak_from_this();
    auto onDragCommit = [weak] {
        if (auto self = weak.lock()) self->saveDragPosition();
    };
    m_win->setContent(m_env.buildRoot ? m_env.buildRoot(m_win->kitWindow(), m_rowsBox, onDragCommit) : kit::ObjectPtr(m_rowsBox));
    m_win->setCloseIntercept([weak] {
        if (auto self = weak.lock()) self->Hide();
    });
    (void)m_win->setBorderless(true);
    if (m_cb.onManualResize)
        m_cb.onManualResize(m_win->kitWindow(), [weak] {
            if (auto self = weak.lock()) self->handleManualResize();
        });
}

// Recolours the existing rectangles in place; heights do not change, so no layout is needed.
void SingleWindowManager::applyOpacityLocked() {
    core::Rgba c = rowBackgroundLocked();
    for (auto& [key, row] : m_rows) {
        row.bg->SetFillColor(c);
        row.bg->Refresh();
    }
}

void SingleWindowManager::Rebuild(const std::vector<std::string>& keys) {
    std::lock_guard lock(m_mu);
    if (!m_enabled) return;
    m_order = reconcileSingleWindowOrder(m_order, keys);
    if (m_prefs) m_prefs->setString(kPrefOrder, encodeSingleWindowOrder(m_order));
    // Rows that already exist are left alone, so their displays keep the text they show when
    // languages are added or reordered.
    for (const auto& k : m_order)
        if (!m_rows.contains(k)) m_rows.emplace(k, buildRow(k));
    std::set<std::string> wanted(m_order.begin(), m_order.end());
    // Rows whose key left the order are dropped; the source row stays, because the reconciled
    // order always contains it.
    std::erase_if(m_rows, [&](const auto& entry) { return !wanted.contains(entry.first); });
    layoutLocked();
}

// A new style can change the line height, line count or padding, so each cell is rebuilt and the
// window is then resized to the new total.
void SingleWindowManager::RefreshStyles() {
    std::lock_guard lock(m_mu);
    if (!m_enabled || m_rows.empty()) return;
    core::Rgba bg = rowBackgroundLocked();
    for (auto& [key, row] : m_rows) {
        row.display->SetStyle(rowStyleLocked(key));
        row.bg->SetFillColor(bg);
        row.bg->Refresh();
        rebuildCellLocked(row);
    }
    layoutLocked();
}

// Runs after the window is shown and again from the ensureVisible callback, so its steps must bear
// repetition. The caller must have released m_mu, since applyAlwaysOnTop and
// applyTransparentBackground lock it themselves.
void SingleWindowManager::nativeStepsAfterShow(const SingleWindowHandlePtr& handle) {
    kit::WindowPtr kw = handle->kitWindow();
    (void)handle->setBorderless(true);
    if (m_cb.applyBorderless) m_cb.applyBorderless(kw);
    applyAlwaysOnTop();
    applyTransparentBackground();
    if (m_cb.retryLayout) {
        std::weak_ptr<SingleWindowManager> weak = weak_from_this();
        // The callback returns true when no further attempt is needed, which includes the manager
        // being gone, and false while the native resize still fails.
        m_cb.retryLayout(kw, [weak] {
            auto self = weak.lock();
            if (!self) return true;
            std::lock_guard lock(self->m_mu);
            return self->layoutLocked();
        });
    }
    (void)handle->bringToFront();
}

void SingleWindowManager::Show() {
    SingleWindowHandlePtr handle;
    long long x = -1, y = -1;
    {
        std::lock_guard lock(m_mu);
        if (!m_enabled) return;
        if (m_prefs) {
            x = m_prefs->getInt(kPrefPosX, -1);
            y = m_prefs->getInt(kPrefPosY, -1);
        }
        // The default of -1 stands for no stored position; both coordinates must be non-negative
        // to be used. The pending position is set before the layout so that the layout can apply
        // it along with the size.
        if (x >= 0 && y >= 0) {
            m_pendingPosX = static_cast<int>(x);
            m_pendingPosY = static_cast<int>(y);
            m_hasPendingPos = true;
        }
        ensureWindowLocked();
        layoutLocked();
        m_shown = true;
        handle = m_win;
    }
    if (!handle) return;
    // The position is requested again outside the lock, which also covers a layout that could not
    // apply the bounds.
    if (x >= 0 && y >= 0) (void)handle->setPositionSmooth(static_cast<int>(x), static_cast<int>(y));
    handle->show();
    nativeStepsAfterShow(handle);
    if (m_cb.ensureVisible) {
        std::weak_ptr<SingleWindowManager> weak = weak_from_this();
        m_cb.ensureVisible(
            handle->kitWindow(), "single_window_show",
            [weak] {
                auto self = weak.lock();
                return self && self->Enabled() && self->Shown();
            },
            [weak, handle] {
                if (auto self = weak.lock()) self->nativeStepsAfterShow(handle);
            });
    }
}

void SingleWindowManager::Hide() {
    SingleWindowHandlePtr handle;
    {
        std::lock_guard lock(m_mu);
        // Cleared before the window is hidden, so the condition given to ensureVisible is already
        // false by then.
        m_shown = false;
        handle = m_win;
    }
    if (!handle) return;
    // The position is read before hiding, for the next Show; if it cannot be read, the stored one
    // stays.
    if (auto pos = handle->position(); pos && m_prefs) {
        m_prefs->setInt(kPrefPosX, pos->x);
        m_prefs->setInt(kPrefPosY, pos->y);
    }
    if (m_cb.bumpVisibilityGen) m_cb.bumpVisibilityGen(handle->kitWindow());
    handle->hide();
}

// Called at the end of a drag through the callback given to buildRoot, so the new place is stored
// without waiting for Hide.
void SingleWindowManager::saveDragPosition() {
    SingleWindowHandlePtr handle = window();
    if (!handle) return;
    if (auto pos = handle->position(); pos && m_prefs) {
        m_prefs->setInt(kPrefPosX, pos->x);
        m_prefs->setInt(kPrefPosY, pos->y);
    }
}

void SingleWindowManager::handleManualResize() {
    // A layout holds m_mu while it waits for the main thread to apply a native resize, so the
    // main thread must never wait for m_mu: from there the work moves to the UI thread.
    if (m_app && m_app->OnMainThread()) {
        std::weak_ptr<SingleWindowManager> weak = weak_from_this();
        m_app->RunOnUI([weak] {
            if (auto self = weak.lock()) self->handleManualResize();
        });
        return;
    }
    SingleWindowHandlePtr handle = window();
    if (!handle) return;
    auto size = handle->outerSize();
    // An unreadable size or one below the least width is ignored, leaving both m_width and the
    // store unchanged.
    if (!size || size->width < kSingleWindowMinWidth) return;
    bool changed = false;
    {
        std::lock_guard lock(m_mu);
        // Only the width is taken over; the layout sets the height back to the rows' total. A
        // difference under 1 px is ignored, so the manager's own resize to 640 does not start
        // another layout when it is reported back.
        if (std::abs(static_cast<float>(size->width) - m_width) >= 1) {
            m_width = static_cast<float>(size->width);
            changed = true;
            layoutLocked();
        }
    }
    if (changed && m_prefs) m_prefs->setInt(kPrefWidth, size->width);
}

// The handle and flag are copied under the lock and used after it, so m_mu is free during the
// native call. The call is made for off as well, to remove a key set earlier.
void SingleWindowManager::applyTransparentBackground() {
    SingleWindowHandlePtr handle;
    bool on = false;
    {
        std::lock_guard lock(m_mu);
        handle = m_win;
        on = m_transparentBg;
    }
    if (!handle) return;
    (void)handle->setColorKey(singleWindowColorKey, on);
    if (m_cb.applyColorKey) m_cb.applyColorKey(handle->kitWindow(), singleWindowColorKey, on);
}

void SingleWindowManager::applyAlwaysOnTop() {
    SingleWindowHandlePtr handle = window();
    // Without the callback the window's stacking state is left untouched.
    if (!handle || !m_cb.alwaysOnTop) return;
    (void)handle->setAlwaysOnTop(m_cb.alwaysOnTop());
}

// The rows are repainted before the native colour key changes, so the key finds its colour already
// in place when switched on.
void SingleWindowManager::SetTransparentBackground(bool on) {
    {
        std::lock_guard lock(m_mu);
        m_transparentBg = on;
        applyOpacityLocked();
    }
    if (m_prefs) m_prefs->setBool(kPrefTransparent, on);
    applyTransparentBackground();
}

std::vector<std::string> SingleWindowManager::Order() const {
    std::lock_guard lock(m_mu);
    return m_order;
}

// Takes the keys as given, without reconciling them or building rows; it rearranges the rows that
// exist and stores the order.
void SingleWindowManager::SetOrder(const std::vector<std::string>& keys) {
    std::lock_guard lock(m_mu);
    m_order = keys;
    if (m_prefs) m_prefs->setString(kPrefOrder, encodeSingleWindowOrder(m_order));
    layoutLocked();
}

std::string SingleWindowManager::DisplayLabel(std::string_view key) const {
    return m_cb.displayLabel ? m_cb.displayLabel(key) : std::string(key);
}

// Returns null for an unknown key. The shared pointer keeps the display alive for the caller even
// if Rebuild drops the row meanwhile.
SourceStreamDisplayPtr SingleWindowManager::displayFor(const std::string& key) const {
    std::lock_guard lock(m_mu);
    auto it = m_rows.find(key);
    return it == m_rows.end() ? nullptr : it->second.display;
}

void SingleWindowManager::UpdateSource(const std::string& committed, const std::string& live) {
    if (auto d = displayFor(std::string())) d->SetStreaming(committed, live);
}

void SingleWindowManager::ClearSource() {
    if (auto d = displayFor(std::string())) d->SetStreaming("", "");
}

void SingleWindowManager::UpdateLang(const std::string& language, const std::vector<std::string>& cues,
                                     const std::string& live) {
    // The empty key belongs to the source row, so an empty language would overwrite the source
    // text.
    if (language.empty()) return;
    if (auto d = displayFor(language)) d->SetStreamingLockedCues(cues, live);
}

void SingleWindowManager::ClearLang(const std::string& language) {
    if (language.empty()) return;
    if (auto d = displayFor(language)) d->SetStreamingLockedCues({}, "");
}

float SingleWindowManager::width() const {
    std::lock_guard lock(m_mu);
    return m_width;
}

double SingleWindowManager::opacity() const {
    std::lock_guard lock(m_mu);
    return m_opacity;
}

SingleWindowHandlePtr SingleWindowManager::window() const {
    std::lock_guard lock(m_mu);
    return m_win;
}

SourceStreamDisplayPtr SingleWindowManager::rowDisplay(std::string_view key) const {
    return displayFor(std::string(key));
}

std::optional<float> SingleWindowManager::rowHeight(std::string_view key) const {
    std::lock_guard lock(m_mu);
    auto it = m_rows.find(std::string(key));
    if (it == m_rows.end()) return std::nullopt;
    return it->second.height;
}

std::optional<core::Rgba> SingleWindowManager::rowBackground(std::string_view key) const {
    std::lock_guard lock(m_mu);
    auto it = m_rows.find(std::string(key));
    if (it == m_rows.end()) return std::nullopt;
    return it->second.bg->FillColor();
}

// Before the window is first created there is no rows box, and the list is empty even if rows have
// been built.
kit::Objects SingleWindowManager::rowsBoxObjects() const {
    std::lock_guard lock(m_mu);
    return m_rowsBox ? m_rowsBox->GetObjects() : kit::Objects{};
}

float SingleWindowManager::layoutHeight() const {
    std::lock_guard lock(m_mu);
    return m_layoutHeight;
}

}  // namespace orvanta::display
